// The UI's half of the hub's request bridge: every `lan://request` is answered exactly once with
// `lan_respond`, from the same services the cashier uses. Also tells the hub whether a cashier
// station can print, and passes printing outcomes and table calls on to the phones.
import { notify } from '../data/notify';
import { realtimeClient, type RealtimeClient, type Unsubscribe } from '../data/realtimeClient';
import { invoke, isDesktopShell, listen, type NativeEvent } from '../platform/native';
import { WriteDeadlinePassed } from '../services/orderRows';
import { getPrintStation, subscribePrintStation, type PrintStation } from '../services/printStation';
import {
  handleAckWaiterCall,
  handleChangePin,
  handleOnlineAccess,
  handleUpdateProfile,
  handleVerifyReceipt,
  handleWaiterCalls,
} from './accountHandlers';
import { isBridgeStarted, markBridgeStarted, rememberStation } from './bridgeState';
import { publishLanCatalog, registerCatalogTriggers } from './catalog';
import { LanRequestError, type BridgeFailureBody } from './errors';
import { handleAddItems, handleCreateOrder, handleMyOrders, handleVerifyPin } from './orderHandlers';
import { answerPeerCall, startPeerSync } from './peerSync';
import { asRecord, emitLanEvent, RequestDeadline, toLanRequestError } from './requestKit';

export { dedupeInFlight, reportLanPrintOutcome, toLanRequestError } from './requestKit';

// The deadline is the moment the hub stops waiting; a handler that writes hands it to the writer.
export type LanRequestHandler = (payload: unknown, deadline: RequestDeadline) => Promise<unknown>;

// A call from another till of the branch; what it throws goes back to that till as a refusal.
function handlePeerCall(payload: unknown): Promise<unknown> {
  const p = asRecord(payload);
  return answerPeerCall({ kind: typeof p.kind === 'string' ? p.kind : '', from: typeof p.from === 'string' ? p.from : '', body: p.body });
}

export const LAN_REQUEST_HANDLERS: Readonly<Record<string, LanRequestHandler>> = {
  waiter_calls: handleWaiterCalls,
  ack_waiter_call: handleAckWaiterCall,
  online_access: handleOnlineAccess,
  verify_pin: handleVerifyPin,
  create_order: handleCreateOrder,
  add_items: handleAddItems,
  my_orders: handleMyOrders,
  update_profile: handleUpdateProfile,
  change_pin: handleChangePin,
  verify_receipt: handleVerifyReceipt,
  peer: handlePeerCall,
};


// A JSON value as the command carries it: undefined answers go as null.
function jsonBody(v: unknown): unknown {
  return v === undefined ? null : v;
}

async function refuse(reqId: string, e: unknown): Promise<void> {
  const err = toLanRequestError(e);
  const body: BridgeFailureBody = { error: err.code, message: err.message, extra: err.extra };
  try {
    await invoke('lan_respond', { reqId, ok: false, status: err.status, body });
  } catch {
    // the hub answers the phone with its own time-out
  }
}

// One bridged request: looked up by kind, run, answered once.
export async function dispatchLanRequest(event: unknown): Promise<void> {
  const e = asRecord(event);
  const reqId = typeof e.req_id === 'string' ? e.req_id : '';
  // Without an id there is nobody to answer; the hub times the request out.
  if (!reqId) return;
  const kind = typeof e.kind === 'string' ? e.kind : String(e.kind ?? '');
  const handler = Object.prototype.hasOwnProperty.call(LAN_REQUEST_HANDLERS, kind) ? LAN_REQUEST_HANDLERS[kind] : undefined;
  if (!handler) {
    await refuse(reqId, new LanRequestError(404, 'not_found', `Unknown request ${kind}`));
    return;
  }
  // The hub gave up on it while it waited here: nothing is carried out. The refusal only keeps
  // the one-answer rule; the hub has already answered the phone the same.
  const deadline = RequestDeadline.of(e.wait_ends_at_ms);
  if (deadline.passed()) {
    await refuse(reqId, new WriteDeadlinePassed());
    return;
  }
  let answer: unknown;
  try {
    answer = await handler(e.payload, deadline);
  } catch (err) {
    await refuse(reqId, err);
    return;
  }
  try {
    await invoke('lan_respond', { reqId, ok: true, body: jsonBody(answer) });
  } catch (err) {
    await refuse(reqId, err);
  }
}

// ---- the station ----

export function setStationReady(station: PrintStation | null): void {
  rememberStation(station);
  if (!isBridgeStarted()) return;
  invoke('lan_set_station_ready', { ready: station !== null }).catch(() => undefined);
}

// ---- table calls ----

export function forwardWaiterCallsToPhones(realtime: Pick<RealtimeClient, 'subscribeWaiterCalls'> = realtimeClient): Unsubscribe {
  return realtime.subscribeWaiterCalls(
    (call) => {
      void emitLanEvent({ type: 'waiter_call', call: jsonBody(call) });
    },
    (call) => {
      void emitLanEvent({ type: 'waiter_call_closed', call: jsonBody(call) });
    },
  );
}

// ---- pairing ----

export const PAIRED_TOAST_MS = 6_000;
// Pairings within this time of the first one share its toast: a PIN tried on many phones at once
// must not bury the cashier's screen.
export const PAIRING_BURST_MS = 60_000;
export const PAIRED_TOAST_ID = 'lan-device-paired';

function pairedPhone(payload: unknown): { name: string; by: string; isNew: boolean } {
  const p = asRecord(payload);
  const name = typeof p.name === 'string' && p.name.trim() ? p.name.trim() : 'Waiter phone';
  const by = typeof p.by === 'string' && p.by.trim() ? p.by.trim() : 'a waiter';
  return { name, by, isNew: p.new === true };
}

export function devicePairedText(payload: unknown): string {
  const { name, by, isNew } = pairedPhone(payload);
  const head = isNew ? 'New waiter phone connected' : 'Waiter phone re-paired';
  return `${head}: ${name} (${by}). You can remove it in Printer Settings → Waiter phones.`;
}

export function devicesPairedText(count: number, latest: unknown): string {
  const { name, by } = pairedPhone(latest);
  return `${count} waiter phones paired in the last minute, the latest ${name} (${by}). You can remove them in Printer Settings → Waiter phones.`;
}

let pairingBurst: { startedAt: number; count: number } | null = null;

// One toast per burst of pairings, its text updated in place with the count.
export function showDevicePaired(payload: unknown, now: number = Date.now()): void {
  if (!pairingBurst || now - pairingBurst.startedAt >= PAIRING_BURST_MS || now < pairingBurst.startedAt) {
    pairingBurst = { startedAt: now, count: 0 };
  }
  pairingBurst.count += 1;
  const message = pairingBurst.count === 1 ? devicePairedText(payload) : devicesPairedText(pairingBurst.count, payload);
  notify.success(message, { id: PAIRED_TOAST_ID, duration: PAIRED_TOAST_MS });
}

// ---- start ----

export interface LanBridgeOptions {
  realtime?: Pick<RealtimeClient, 'subscribeWaiterCalls'>;
}

export async function startLanBridge(options: LanBridgeOptions = {}): Promise<void> {
  if (isBridgeStarted() || !isDesktopShell()) return;
  markBridgeStarted();
  await startPeerSync();
  rememberStation(getPrintStation());
  subscribePrintStation((station) => setStationReady(station));
  await listen('lan://request', (e: NativeEvent) => {
    void dispatchLanRequest(e.payload);
  });
  await listen('lan://device-paired', (e: NativeEvent) => {
    showDevicePaired(e.payload);
  });
  forwardWaiterCallsToPhones(options.realtime);
  registerCatalogTriggers();
  setStationReady(getPrintStation());
  await publishLanCatalog();
}
