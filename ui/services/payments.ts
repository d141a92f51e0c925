// The payments service: one live payment per order, the payment and the order it closes written
// together, local first with the push to the cloud in the background, and the reads screens use.
import { birrOf } from '../data/money';
import { and, eq, inArray, sql } from 'drizzle-orm';
import {
  api,
  failureMessage,
  failureStatus,
  HEALTH_PROBE_TIMEOUT_MS,
  isOnline,
  isRetryableError,
  localAnswer,
  localEnvelope,
  localFailure,
  localNotFound,
  type ApiResponse,
} from '../data/apiClient';
import { newLocalId, readRowById, readRows, readRowsWhere, readUnsyncedRows, type Entity } from '../data/rows';
import { notify } from '../data/notify';
import { orderDisplayNumber } from '../data/orderLabels';
import { logWarn } from '../data/safeLog';
import { isCancelledStatus } from '../data/statusWords';
import { noteRefused } from '../data/syncRefusals';
import { payments as paymentsTable } from '../data/schema';
import { readCloudPages } from './cloudPages';
import { pushUnsyncedOrders } from './orderSync';
import { crossTill } from './crossTill';
import { isOrganizationOrder } from './orderCommon';
import { getActiveShiftId, noteShiftSalesChanged } from './shifts';
import { checkForPayment, fixReference, recentChecks, resendQueuedFixes } from './paymentVerification';
import { withOrderLock, withOrderLocks, withPaymentLock, type OrderRowsTx, type OrderRowWrite } from './orderRows';
import { cloudHasPayment, entityOf, isLivePayment, lower, metaOf, noteSentToCloud, nowIso, sendsSoFar, sentSince } from './paymentRows';
import { cashierNameOf, paymentTaker, takenHere, TAKER_MEMBERS } from './paymentTaker';
import { isVoidedStatus } from '../data/statusWords';

export { setPaymentsClock } from './paymentRows';

export const PAYMENT_STATUSES = ['pending', 'paid', 'cancelled'] as const;
export type PaymentStatus = (typeof PAYMENT_STATUSES)[number];
export const HISTORY_DEFAULT_DAYS = 60;
export const UNRECONCILED_METHOD = 'unreconciled';
// How often one push goes round again when the payment changed while it was on its way.
const PUSH_ROUNDS = 3;
// Cloud payments merged per read and write of the local table.
const MERGE_SLICE = 500;

const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export interface PaymentRequest {
  order_id?: unknown;
  client_order_id?: unknown;
  amount?: unknown;
  payment_method?: unknown;
  status?: unknown;
  processed_by?: unknown;
  reference?: unknown;
  reference_batch?: unknown;
  description?: unknown;
  shift_id?: unknown;
  meta?: unknown;
  _from_peer?: boolean;
  [member: string]: unknown;
}

export interface PaymentChange {
  status?: unknown;
  processed_by?: unknown;
  _from_peer?: boolean;
  [member: string]: unknown;
}

export type PaymentAnswer = ApiResponse<{ payment: Entity; [member: string]: unknown }>;
export type PushOutcome = 'pushed' | 'done' | 'offline' | 'retry' | 'refused' | 'unconfirmed' | 'changed';

// ---- settings the rest of the till plugs in ------------------------------------------------

// Payments are stamped with the open shift unless a test supplies another source.
let shiftSource: () => string | null = getActiveShiftId;

// The open shift whose id new payments carry when the request names none.
export function setPaymentShiftSource(source: (() => string | null) | null): void {
  shiftSource = source ?? getActiveShiftId;
}

// ---- small helpers -------------------------------------------------------------------------

function text(v: unknown): string {
  if (typeof v === 'string') return v.trim();
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return '';
}

function optionalText(v: unknown): string | undefined {
  const t = text(v);
  return t === '' ? undefined : t;
}

function money(v: unknown): number | null {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) && n >= 0 ? birrOf(n) : null;
}

function statusOf(v: unknown, fallback: PaymentStatus | null): PaymentStatus {
  if (v === undefined || v === null || v === '') {
    if (fallback) return fallback;
    throw localFailure(400, 'Payment status is required.');
  }
  const s = lower(v) as PaymentStatus;
  if (!PAYMENT_STATUSES.includes(s)) throw localFailure(400, 'Invalid payment status.');
  return s;
}

// The order a request pays: its order id, else the order of a phone's client order id in UUID
// form (whose lower-case text is that order's id).
export function orderIdOfRequest(request: PaymentRequest): string {
  const direct = text(request.order_id);
  if (direct) return direct;
  const client = text(request.client_order_id);
  return UUID_RE.test(client) ? client.toLowerCase() : '';
}

function bodyPayload(body: unknown): Entity | null {
  const b = body as { data?: unknown; payment?: unknown } | null;
  const inner = b?.data as { payment?: unknown } | undefined;
  const p = (inner && typeof inner === 'object' && inner.payment) || b?.payment;
  return p && typeof p === 'object' && !Array.isArray(p) ? (p as Entity) : null;
}

function saveFailure(error: unknown): Error {
  const reason = error instanceof Error ? error.message : String(error);
  return localFailure(500, `The payment could not be saved on this till: ${reason}`);
}

async function livePaymentOf(orderId: string, tx?: OrderRowsTx): Promise<Entity | null> {
  const rows = tx ? await tx.paymentsOf([orderId]) : await readRowsWhere('payments', eq(paymentsTable.order_id, orderId));
  return rows.find(isLivePayment) ?? null;
}

function isPaidOrder(order: Entity | null): boolean {
  return !!order && lower(order.status) === 'done' && lower(order.payment_status) === 'paid';
}

// The order as a payment leaves it. An order this till does not hold gets a placeholder that
// the cloud's copy replaces when it is pulled; the placeholder is never pushed.
function paidOrder(order: Entity | null, orderId: string, at: string): Entity {
  if (order) return { ...entityOf(order), status: 'done', payment_status: 'paid', updated_at: at, synced: 0 };
  return {
    id: orderId,
    status: 'done',
    payment_status: 'paid',
    created_at: at,
    updated_at: at,
    synced: 1,
    meta: { placeholder: true },
  };
}

// The order once its payment no longer pays it.
function reopenedOrder(order: Entity, at: string): Entity {
  const status = lower(order.status) === 'done' ? 'pending' : order.status;
  return { ...entityOf(order), status, payment_status: 'pending', updated_at: at, synced: 0 };
}

// Orders whose only change is the payment the cloud is about to take. The cloud does not close
// an order because it took a payment, so once the payment is in, the paid order is pushed right
// after it (and marked synced only when the cloud has stored it). payment id -> order id.
const orderFollowsPayment = new Map<string, string>();

function rememberOrderFollows(paymentId: string, order: Entity | null, wasSynced: boolean): void {
  if (order && wasSynced) orderFollowsPayment.set(paymentId, String(order.id));
  else orderFollowsPayment.delete(paymentId);
}

async function pushFollowingOrder(paymentId: string): Promise<void> {
  const orderId = orderFollowsPayment.get(paymentId);
  if (!orderId) return;
  orderFollowsPayment.delete(paymentId);
  try {
    await pushUnsyncedOrders([orderId]);
  } catch (error) {
    logWarn('[payments] The paid order could not be pushed after its payment; it goes with the next orders push', error);
  }
}

// ---- the wire form and the push -------------------------------------------------------------

// One payment as the cloud takes it.
export function toPaymentPayload(p: Entity): Entity {
  const out: Entity = {
    id: String(p.id),
    order_id: p.order_id === undefined || p.order_id === null ? null : String(p.order_id),
    amount: money(p.amount) ?? 0,
    payment_method: p.payment_method ?? 'cash',
    status: p.status,
    paid_at: p.actual_paid_at ?? p.paid_at,
  };
  const created = p.actual_paid_at ?? p.created_at;
  if (created) out.created_at = created;
  for (const key of ['processed_by', 'shift_id', 'description', 'reference', 'reference_batch', ...TAKER_MEMBERS]) {
    const v = p[key];
    if (v !== undefined && v !== null && v !== '') out[key] = v;
  }
  // The owner sees the mark in the cloud; a marked payment is a second real one, kept beside the first.
  if (p.duplicate_payment === true) out.duplicate_payment = true;
  return out;
}

const background = new Set<Promise<unknown>>();

async function sendPayment(row: Entity): Promise<ApiResponse> {
  const id = encodeURIComponent(String(row.id));
  if (row.peer_uploaded === true) {
    // The cloud has the payment: send the change, not the payment again.
    if (lower(row.status) === 'paid') {
      return api.post(`/payments/${id}/confirm`, { processed_by: row.processed_by ?? null });
    }
    return api.patch(`/payments/${id}/status`, { status: row.status });
  }
  return api.post('/payments', toPaymentPayload(row));
}

async function pushOnce(id: string): Promise<PushOutcome> {
  const row = await readRowById('payments', id);
  if (!row || Number(row.synced) === 1 || crossTill().isPeerOnlyRow(row)) return 'done';
  if (!isOnline()) return 'offline';
  let answered: Entity | null;
  try {
    answered = bodyPayload((await sendPayment(row)).data);
  } catch (error) {
    if (isRetryableError(error)) {
      logWarn('[payments] Push failed; the payment stays unsynced and is sent again later', error);
      return 'retry';
    }
    logWarn(`[payments] The cloud refused payment ${id}: ${failureMessage(error) ?? 'no reason given'}; kept unsynced`);
    await noteRefused('payment', id, error);
    // Once marked, a refusal sent again needs no second look at the cloud.
    if (isOtherPaymentRefusal(error) && row.duplicate_payment !== true) await checkCloudPaidTwice(row);
    return 'refused';
  }
  // Only a payment the cloud names counts as stored.
  if (!answered || String(answered.id) !== id) {
    logWarn(`[payments] The cloud did not confirm payment ${id}; kept unsynced for retry`);
    return 'unconfirmed';
  }
  return withPaymentLock(id, async (tx, now) => {
    if (!now || Number(now.synced) === 1) return 'done';
    if (now.peer_v !== row.peer_v) return 'changed';
    const marked = answered.duplicate_payment === true ? { [MARK_SENT]: true } : {};
    await tx.write([{ table: 'payments', row: { ...now, ...marked, synced: 1 } }]);
    noteSentToCloud(id);
    return 'pushed' as const;
  }).then(async (outcome) => {
    if (outcome === 'pushed') {
      await pushFollowingOrder(id);
      noteShiftSalesChanged();
    }
    return outcome;
  });
}

async function pushRounds(id: string): Promise<PushOutcome> {
  let outcome: PushOutcome = 'changed';
  for (let i = 0; i < PUSH_ROUNDS && outcome === 'changed'; i++) outcome = await pushOnce(id);
  return outcome;
}

let pushChain: Promise<unknown> = Promise.resolve();

// Sends one stored payment to the cloud when it waits for it. Pushes run one after another in
// the order they were asked for, so the cloud learns that an order's payment was cancelled
// before it is sent the payment that replaces it.
export function pushPayment(paymentId: string): Promise<PushOutcome> {
  const id = String(paymentId);
  const run = pushChain.then(
    () => pushRounds(id),
    () => pushRounds(id),
  );
  pushChain = run.catch(() => undefined);
  return run;
}

function pushInBackground(id: string): void {
  if (!isOnline()) return;
  const p = pushPayment(id).catch((error) => {
    logWarn('[payments] Background push failed; kept unsynced', error);
    return 'retry' as PushOutcome;
  });
  background.add(p);
  void p.finally(() => background.delete(p));
}

// Resolves once every background push started so far has settled.
export async function settlePaymentPushes(): Promise<void> {
  while (background.size > 0) await Promise.allSettled([...background]);
}

// Sends every unsynced payment of this till; the number the cloud confirmed.
export async function pushUnsyncedPayments(): Promise<number> {
  if (!isOnline()) return 0;
  let pushed = 0;
  for (const row of await readUnsyncedRows('payments')) {
    if (crossTill().isPeerOnlyRow(row)) continue;
    if ((await pushPayment(String(row.id))) === 'pushed') pushed++;
  }
  await pushPaidTwiceMarks();
  return pushed;
}

// ---- an order paid on two tills at once ---------------------------------------------------------

// How long a paid-twice warning stays up.
export const PAID_TWICE_TOAST_MS = 15_000;

export function paidTwiceAtOnceText(order: Entity | null): string {
  const label = order ? orderDisplayNumber(order) : 'an order';
  return `Order ${label} was paid on two tills at the same moment. Check whether the customer paid twice — the owner will see it as "Paid twice?".`;
}

// One warning per order and page life, whichever way the second payment was found.
const toldPaidTwice = new Set<string>();

export function tellPaidTwiceOnce(orderId: string, text: string): void {
  if (toldPaidTwice.has(orderId)) return;
  toldPaidTwice.add(orderId);
  notify.error(text, { id: `paid-twice-${orderId}`, duration: PAID_TWICE_TOAST_MS });
}

// The cloud keeps one live payment per order: it refuses another with this answer.
function isOtherPaymentRefusal(error: unknown): boolean {
  return failureStatus(error) === 400 && /already exists/i.test(failureMessage(error) ?? '');
}

// The cloud took another till's payment for this order first (both tills online at the same
// moment): its payment is pulled here, both are marked, this cashier is told, and the other
// tills are nudged to pull this one, so their cashiers are told as well.
async function checkCloudPaidTwice(row: Entity): Promise<void> {
  const orderId = text(row.order_id);
  if (!orderId) return;
  try {
    const order = await readRowById('orders', orderId);
    const since = text(order?.created_at).slice(0, 10);
    await pullHistory(since ? { date_from: since } : historyParams({}));
    const marked = await markPaidTwice([orderId]);
    if (!marked.has(orderId)) return;
    // Marked, it is a second real payment the cloud keeps beside the first.
    pushInBackground(String(row.id));
    tellPaidTwiceOnce(orderId, paidTwiceAtOnceText(order));
    crossTill().nudgePeers();
  } catch (error) {
    logWarn(`[payments] Could not look up the cloud's payment of order ${orderId}`, error);
  }
}

// ---- writes ---------------------------------------------------------------------------------

const createsInFlight = new Map<string, Promise<PaymentAnswer>>();
const actionsInFlight = new Map<string, Promise<PaymentAnswer>>();

function joinInFlight(map: Map<string, Promise<PaymentAnswer>>, key: string, work: () => Promise<PaymentAnswer>): Promise<PaymentAnswer> {
  const running = map.get(key);
  if (running) return running;
  const run = work().finally(() => {
    if (map.get(key) === run) map.delete(key);
  });
  map.set(key, run);
  return run;
}

function requestMembers(request: PaymentRequest): Entity {
  const {
    _from_peer: _peer,
    client_order_id: _client,
    id: _id,
    synced: _synced,
    raw_json: _raw,
    peer_v: _v,
    peer_uploaded: _up,
    peer_origin: _origin,
    ...rest
  } = request;
  return rest;
}

async function createOnce(orderId: string, request: PaymentRequest): Promise<PaymentAnswer> {
  const amount = money(request.amount);
  if (amount === null) throw localFailure(400, 'The payment amount must be a number of at least 0.');
  const status = statusOf(request.status, 'paid');
  const existing = await livePaymentOf(orderId);
  if (existing) return localAnswer({ payment: existing, existing: true });

  const order = await readRowById('orders', orderId);
  // Who took it travels with the payment, also to the till that took the order; a payment
  // another till forwarded says who took it there.
  const taker = request._from_peer ? {} : await takenHere(request.processed_by);
  if (order && !request._from_peer) {
    // Booked on the shift of the cashier taking the money here, not on the other till's.
    const shiftId = optionalText(request.shift_id) ?? shiftSource() ?? null;
    const remote = await crossTill().payOnOriginTill(order, { ...requestMembers(request), ...taker, order_id: orderId, shift_id: shiftId });
    if (remote?.existing) return localAnswer({ payment: remote.payment, existing: true, forwarded: true });
    if (remote) return localAnswer({ payment: remote.payment, forwarded: true });
  }

  await crossTill().reservePaymentHold(order ?? { id: orderId });
  try {
    return await withOrderLock(orderId, async (tx) => {
      // Another write may have paid the order while the hold was being taken.
      const raced = await livePaymentOf(orderId, tx);
      if (raced) return localAnswer({ payment: raced, existing: true });
      const current = await tx.order(orderId);
      const at = nowIso();
      const reference = optionalText(request.reference);
      const meta = request.meta && typeof request.meta === 'object' && !Array.isArray(request.meta) ? (request.meta as Entity) : {};
      const payment: Entity = {
        ...requestMembers(request),
        id: newLocalId(),
        order_id: orderId,
        amount,
        payment_method: optionalText(request.payment_method) ?? 'cash',
        status,
        processed_by: optionalText(request.processed_by),
        reference,
        reference_batch: optionalText(request.reference_batch),
        description: optionalText(request.description),
        // A payment another till forwarded carries its own cashier's shift, or none.
        shift_id: request._from_peer ? optionalText(request.shift_id) : (optionalText(request.shift_id) ?? shiftSource() ?? undefined),
        // The time the payment is made, not the order's.
        paid_at: at,
        created_at: at,
        updated_at: at,
        verification_status: reference ? 'pending' : undefined,
        ...taker,
        meta,
        synced: 0,
      };
      const writes: OrderRowWrite[] = [{ table: 'payments', row: payment }];
      const closesOrder = status === 'paid' && !isPaidOrder(current);
      if (closesOrder) writes.push({ table: 'orders', row: paidOrder(current, orderId, at) });
      try {
        await tx.write(writes);
      } catch (error) {
        throw saveFailure(error);
      }
      rememberOrderFollows(String(payment.id), closesOrder ? current : null, Number(current?.synced) === 1);
      return localAnswer({ payment: (await readRowById('payments', String(payment.id))) ?? payment }, 201);
    });
  } finally {
    crossTill().releasePaymentHold(orderId);
  }
}

async function create(request: PaymentRequest): Promise<PaymentAnswer> {
  if (!request || typeof request !== 'object') throw localFailure(400, 'A payment needs the order it pays.');
  const orderId = orderIdOfRequest(request);
  if (!orderId) throw localFailure(400, 'A payment needs the order it pays.');
  // Concurrent attempts for one order (also replays of one client order id) share one call;
  // only the first one made the payment, the others are told it exists.
  const joined = createsInFlight.has(orderId);
  const answer = await joinInFlight(createsInFlight, orderId, () => createOnce(orderId, request));
  if (joined && answer.data.data?.payment) return localAnswer({ ...answer.data.data, existing: true });
  if (answer.status === 201) pushInBackground(String(answer.data.data?.payment?.id));
  return answer;
}

async function readPayment(paymentId: unknown): Promise<{ id: string; payment: Entity }> {
  const id = text(paymentId);
  if (!id) throw localFailure(400, 'A payment id is required.');
  const payment = await readRowById('payments', id);
  if (!payment) throw localFailure(404, 'Payment not found locally');
  return { id, payment };
}

// Marks a stored payment paid and its order done and paid, in one batch.
async function markPaidLocally(id: string, processedBy: unknown): Promise<Entity> {
  const cashier = await cashierNameOf(processedBy);
  return withPaymentLock(id, async (tx, payment) => {
    if (!payment) throw localFailure(404, 'Payment not found locally');
    if (isCancelledStatus(payment.status)) throw localFailure(400, 'A cancelled payment cannot be confirmed.');
    const orderId = text(payment.order_id);
    const order = orderId ? await tx.order(orderId) : null;
    const at = nowIso();
    const next: Entity = {
      ...payment,
      status: 'paid',
      processed_by: optionalText(processedBy) ?? payment.processed_by,
      processed_by_name: cashier ?? payment.processed_by_name,
      confirmed_at: at,
      updated_at: at,
      synced: 0,
    };
    const writes: OrderRowWrite[] = [{ table: 'payments', row: next }];
    const closesOrder = !!orderId && !isPaidOrder(order);
    if (closesOrder) writes.push({ table: 'orders', row: paidOrder(order, orderId, at) });
    try {
      await tx.write(writes);
    } catch (error) {
      throw saveFailure(error);
    }
    rememberOrderFollows(id, closesOrder ? order : null, Number(order?.synced) === 1);
    return (await readRowById('payments', id)) ?? next;
  });
}

async function forwarded(id: string, fallback: Entity): Promise<PaymentAnswer> {
  return localAnswer({ payment: (await readRowById('payments', id)) ?? fallback, forwarded: true });
}

async function confirmOnce(paymentId: unknown, change: PaymentChange): Promise<PaymentAnswer> {
  const { id, payment } = await readPayment(paymentId);
  if (!change._from_peer) {
    const { _from_peer: _f, ...data } = change;
    if (await crossTill().forwardPaymentAction(payment, 'confirm_payment', data)) return forwarded(id, payment);
  }
  const stored = await markPaidLocally(id, change.processed_by);
  pushInBackground(id);
  return localAnswer({ payment: stored });
}

// Rejects when the local batch or the forwarding to the owning till fails; a push to the cloud
// that fails or cannot start (offline) leaves the payment unsynced and still resolves.
async function confirm(paymentId: unknown, change: PaymentChange = {}): Promise<PaymentAnswer> {
  return joinInFlight(actionsInFlight, `confirm:${text(paymentId)}`, () => confirmOnce(paymentId, change ?? {}));
}

async function updateStatus(paymentId: unknown, change: PaymentChange | string): Promise<PaymentAnswer> {
  const data: PaymentChange = typeof change === 'string' ? { status: change } : { ...(change ?? {}) };
  const status = statusOf(data.status, null);
  const { id, payment } = await readPayment(paymentId);
  if (!data._from_peer) {
    const { _from_peer: _f, ...rest } = data;
    if (await crossTill().forwardPaymentAction(payment, 'payment_status', { ...rest, status })) return forwarded(id, payment);
  }
  if (status === 'paid') {
    const stored = await markPaidLocally(id, data.processed_by);
    pushInBackground(id);
    return localAnswer({ payment: stored });
  }
  const stored = await withPaymentLock(id, async (tx, now) => {
    if (!now) throw localFailure(404, 'Payment not found locally');
    const orderId = text(now.order_id);
    if (isCancelledStatus(now.status) && status !== 'cancelled' && orderId) {
      const live = await livePaymentOf(orderId, tx);
      if (live && String(live.id) !== id) throw localFailure(400, 'A payment for this order already exists.');
    }
    const at = nowIso();
    const next: Entity = { ...now, status, updated_at: at, synced: 0 };
    if (status === 'cancelled') next.cancelled_at = at;
    const writes: OrderRowWrite[] = [{ table: 'payments', row: next }];
    const order = orderId ? await tx.order(orderId) : null;
    if (order && lower(order.payment_status) === 'paid') {
      // The order stays paid only while another of its payments is paid.
      const others = (await tx.paymentsOf([orderId])).filter(
        (p) => String(p.id) !== id && isLivePayment(p) && lower(p.status) === 'paid',
      );
      if (others.length === 0) writes.push({ table: 'orders', row: reopenedOrder(order, at) });
    }
    try {
      await tx.write(writes);
    } catch (error) {
      throw saveFailure(error);
    }
    orderFollowsPayment.delete(id);
    return (await readRowById('payments', id)) ?? next;
  });
  pushInBackground(id);
  return localAnswer({ payment: stored });
}

// Cash changes hands at once: a cash payment left pending is settled (with its order). Rows of
// another till that has not uploaded them are that till's to change.
async function settlePendingCash(): Promise<number> {
  const pending = await readRowsWhere('payments', eq(paymentsTable.status, 'pending'));
  let settled = 0;
  for (const p of pending) {
    if (lower(p.payment_method) !== 'cash' || crossTill().isPeerOnlyRow(p)) continue;
    try {
      await markPaidLocally(String(p.id), undefined);
      pushInBackground(String(p.id));
      settled++;
    } catch (error) {
      logWarn('[payments] Could not settle a pending cash payment', error);
    }
  }
  return settled;
}

// ---- reads ----------------------------------------------------------------------------------

function daysAgo(days: number): string {
  const d = new Date(nowIso());
  d.setDate(d.getDate() - days);
  return d.toISOString().slice(0, 10);
}

function historyParams(filter: Record<string, unknown>): Record<string, unknown> {
  const params: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(filter ?? {})) if (v !== undefined && v !== null && v !== '') params[k] = v;
  if (!params.date_from && !params.date_to && !params.limit && !params.page) params.date_from = daysAgo(HISTORY_DEFAULT_DAYS);
  return params;
}

// Marks every live payment of an order that has two or more (tills that could not reach each
// other both took it) as `duplicate_payment`, for the owner; answers the orders' live payments
// so marked. Runs under the orders' locks.
async function markPaidTwiceAmong(tx: OrderRowsTx, rows: Entity[]): Promise<Map<string, Entity[]>> {
  const byOrder = new Map<string, Entity[]>();
  for (const p of rows) {
    if (!isLivePayment(p) || text(p.id) === '' || text(p.order_id) === '') continue;
    byOrder.set(String(p.order_id), [...(byOrder.get(String(p.order_id)) ?? []), p]);
  }
  const marked = new Map<string, Entity[]>();
  for (const [orderId, live] of byOrder) {
    if (new Set(live.map((p) => String(p.id))).size < 2) continue;
    for (const p of live) {
      if (p.duplicate_payment === true) continue;
      // The mark is no new version of the payment: each till marks what it holds.
      await tx.write([{ table: 'payments', row: { ...entityOf(p), duplicate_payment: true, _peer_merge: true } }]);
    }
    marked.set(orderId, live);
  }
  return marked;
}

// These orders' payments checked for a payment taken twice; answers the orders that were, with
// their live payments. The orders are read a bounded number per statement.
export async function markPaidTwice(orderIds: string[]): Promise<Map<string, Entity[]>> {
  const marked = await withOrderLocks(orderIds, async (tx) => markPaidTwiceAmong(tx, await tx.paymentsOf(orderIds)));
  if (marked.size > 0) sendMarksInBackground();
  return marked;
}

// ---- the paid-twice mark to the cloud -------------------------------------------------------

// Set once the cloud is known to hold a payment's paid-twice mark.
export const MARK_SENT = 'duplicate_payment_sent';

// A payment not yet in the cloud takes its mark with it; one the cloud has (this till's, or
// another till's the cloud took) gets the mark on its own. Either till of the two may send it:
// marking twice changes nothing.
async function sendMark(row: Entity): Promise<'sent' | 'retry' | 'refused'> {
  const id = String(row.id);
  let answered: Entity | null;
  try {
    answered = bodyPayload((await api.post(`/payments/${encodeURIComponent(id)}/paid-twice`, {})).data);
  } catch (error) {
    if (isRetryableError(error)) return 'retry';
    logWarn(`[payments] The cloud did not take the paid-twice mark of payment ${id}: ${failureMessage(error) ?? 'no reason given'}`);
    return 'refused';
  }
  if (answered?.duplicate_payment !== true) return 'refused';
  await withPaymentLock(id, async (tx, now) => {
    if (!now || now[MARK_SENT] === true) return;
    // No new version of the payment: only this till needs to know the mark went.
    await tx.write([{ table: 'payments', row: { ...now, [MARK_SENT]: true, _peer_merge: true } }]);
  });
  return 'sent';
}

let marksRun: Promise<number> | null = null;

// Sends every paid-twice mark the cloud is not known to hold; the number it took.
export function pushPaidTwiceMarks(): Promise<number> {
  if (!isOnline()) return Promise.resolve(0);
  if (marksRun) return marksRun;
  const run = (async () => {
    const waiting = await readRowsWhere(
      'payments',
      and(sql`json_extract(${paymentsTable.raw_json}, '$.duplicate_payment') = 1`, sql`coalesce(json_extract(${paymentsTable.raw_json}, '$.${sql.raw(MARK_SENT)}'), 0) <> 1`),
    );
    let sent = 0;
    for (const row of waiting) {
      if (!cloudHasPayment(row) || !isOnline()) continue;
      const outcome = await sendMark(row);
      if (outcome === 'retry') break;
      if (outcome === 'sent') sent++;
    }
    return sent;
  })().finally(() => {
    marksRun = null;
  });
  marksRun = run;
  return run;
}

function sendMarksInBackground(): void {
  if (!isOnline()) return;
  const p = Promise.resolve()
    .then(() => (marksRun ?? Promise.resolve(0)).then(() => pushPaidTwiceMarks()))
    .catch((error) => {
      logWarn('[payments] Paid-twice marks not sent; they go with the next sync', error);
      return 0;
    });
  background.add(p);
  void p.finally(() => background.delete(p));
}

// Cloud payments into the local table; a payment this till changed and has not pushed keeps the
// till's copy. A placeholder written by recovery goes once the order's real payment is known.
// Only the local rows of the payments (and orders) at hand are read. The cloud's copy lacks what
// only the tills keep (the version, the paid-twice mark), and a second live payment of an order
// the cloud took from another till is marked here.
// A cloud page read before this till pushed a payment (or corrected its reference) holds an older
// copy than the till's: a pull merges only payments not sent since it started.
async function mergeCloudPayments(list: Entity[], pushesBefore: number): Promise<void> {
  // A payment names the order it pays; one that names none is no payment of this till's.
  const valid = list.filter((p) => text(p.id) !== '' && text(p.order_id) !== '');
  for (let i = 0; i < valid.length; i += MERGE_SLICE) {
    const slice = valid.slice(i, i + MERGE_SLICE);
    await withOrderLocks(new Set(slice.map((p) => text(p.order_id))), (tx) => mergeSlice(tx, slice, pushesBefore));
  }
}

async function mergeSlice(tx: OrderRowsTx, slice: Entity[], pushesBefore: number): Promise<void> {
  const ids = [...new Set(slice.map((p) => String(p.id)))];
  const locals = new Map((await readRowsWhere('payments', inArray(paymentsTable.id, ids))).map((r) => [String(r.id), r]));
  const incoming = slice
    .filter((p) => {
      const local = locals.get(String(p.id));
      if (sentSince(String(p.id), pushesBefore)) return false;
      return !local || Number(local.synced) === 1;
    })
    .map((p): Entity => {
      const local = locals.get(String(p.id));
      const kept: Entity = {};
      if (local?.peer_v !== undefined) kept.peer_v = local.peer_v;
      if (local?.duplicate_payment === true) kept.duplicate_payment = true;
      if (local?.[MARK_SENT] === true || p.duplicate_payment === true) kept[MARK_SENT] = true;
      for (const k of TAKER_MEMBERS) if ((p[k] === undefined || p[k] === null) && local?.[k] !== undefined && local?.[k] !== null) kept[k] = local[k];
      return { ...p, ...kept, id: String(p.id), synced: 1, peer_uploaded: true };
    });
  await tx.writePulled('payments', incoming);
  const paidOrders = [...new Set(incoming.filter(isLivePayment).map((p) => String(p.order_id)))];
  if (paidOrders.length === 0) return;
  const ofOrders = await tx.paymentsOf(paidOrders);
  const stale = ofOrders.filter((r) => metaOf(r).recovered_locally === true);
  await tx.deleteRows('payments', stale);
  const gone = new Set(stale.map((r) => String(r.id)));
  if ((await markPaidTwiceAmong(tx, ofOrders.filter((r) => !gone.has(String(r.id))))).size > 0) sendMarksInBackground();
}

// One pull of the cloud's history per query at a time: a screen opened again while its last
// pull still pages joins it instead of asking every page once more.
const historyPulls = new Map<string, Promise<unknown>>();

function pullHistory(params: Record<string, unknown>): Promise<unknown> {
  const key = JSON.stringify(Object.entries(params).sort(([a], [b]) => a.localeCompare(b)));
  const running = historyPulls.get(key);
  if (running) return running;
  // Page by page, so the payments past the cloud's first page reach the till too.
  const pushesBefore = sendsSoFar();
  const pull = readCloudPages('/payments/history', params, 'payments', (rows) => mergeCloudPayments(rows, pushesBefore)).finally(() => {
    if (historyPulls.get(key) === pull) historyPulls.delete(key);
  });
  historyPulls.set(key, pull);
  return pull;
}

// The cloud's payment history of this filter merged into the local rows (when online), and the
// pending cash settled: what a read of the local payments needs first.
export async function refreshHistory(filter: Record<string, unknown> = {}, options: { localOnly?: boolean } = {}): Promise<void> {
  if (!options?.localOnly && isOnline()) {
    try {
      await pullHistory(historyParams(filter ?? {}));
    } catch (error) {
      logWarn('[payments] Could not load the payment history; answering the local payments', error);
    }
  }
  await settlePendingCash();
}

async function getAll(filter: Record<string, unknown> = {}, options: { localOnly?: boolean } = {}): Promise<ApiResponse<{ payments: Entity[] }>> {
  await refreshHistory(filter, options);
  return localAnswer({ payments: await readRows('payments') });
}

// The cloud's copy of a payment with what this till knows of it and the cloud may not hold yet:
// the paid-twice mark (sent once the cloud is reachable) and who took it.
function withWhatTillsKnow(answer: ApiResponse, local: Entity | null): ApiResponse {
  const cloud = bodyPayload(answer.data);
  if (!cloud || !local) return answer;
  const known: Entity = {};
  if (local.duplicate_payment === true) known.duplicate_payment = true;
  for (const k of TAKER_MEMBERS) if (cloud[k] === undefined || cloud[k] === null) if (local[k] !== undefined && local[k] !== null) known[k] = local[k];
  if (Object.keys(known).length === 0) return answer;
  const payment = { ...cloud, ...known };
  const body = (answer.data ?? {}) as Entity;
  const inner = body.data && typeof body.data === 'object' ? (body.data as Entity) : {};
  return { ...answer, data: { ...body, data: { ...inner, payment }, payment } } as unknown as ApiResponse;
}

async function getById(paymentId: unknown): Promise<ApiResponse> {
  const id = text(paymentId);
  if (!id) return localNotFound('Payment not found');
  if (isOnline()) {
    try {
      return withWhatTillsKnow(await api.get(`/payments/${encodeURIComponent(id)}`, { timeout: HEALTH_PROBE_TIMEOUT_MS }), await readRowById('payments', id));
    } catch (error) {
      if (failureStatus(error) !== 404) logWarn('[payments] Could not read the payment from the cloud; answering the local copy', error);
    }
  }
  const local = await readRowById('payments', id);
  if (!local) return localNotFound('Payment not found');
  return localEnvelope({ status: 'success', data: local, payment: local });
}

// One of the live payments of an order paid twice, as the screens that show the mark list it.
export interface PaidTwicePayment {
  id: string;
  amount: number;
  method: string;
  at: string | null;
  till: string | null;
  cashier: string | null;
}

// The live payments of an order when it has two or more (marked "Paid twice?"), each with who
// took it; none otherwise.
async function paidTwiceOf(orderId: unknown): Promise<PaidTwicePayment[]> {
  const id = text(orderId);
  if (!id) return [];
  const live = (await readRowsWhere('payments', eq(paymentsTable.order_id, id))).filter((p) => isLivePayment(p) && text(p.id) !== '');
  if (live.length < 2) return [];
  const rows = await Promise.all(
    live.map(async (p): Promise<PaidTwicePayment> => {
      const taker = paymentTaker(p);
      return {
        id: String(p.id),
        amount: money(p.amount) ?? 0,
        method: text(p.payment_method) || 'cash',
        at: optionalText(p.paid_at) ?? optionalText(p.created_at) ?? null,
        till: taker.till,
        cashier: taker.cashier ?? (await cashierNameOf(p.processed_by)),
      };
    }),
  );
  return rows.sort((a, b) => (a.at ?? '').localeCompare(b.at ?? '') || a.id.localeCompare(b.id));
}

async function getPending(): Promise<ApiResponse<{ payments: Entity[] }>> {
  await settlePendingCash();
  return localAnswer({ payments: await readRowsWhere('payments', eq(paymentsTable.status, 'pending')) });
}

// ---- recovery -------------------------------------------------------------------------------

// Paid orders left without a payment (a write cut short in an earlier version) get a placeholder
// payment, so the till does not take payment for them again; placeholders whose order is gone
// are removed. Placeholders stay on the till: the cloud has the real payment or none.
export async function recoverOrphanedLocalPayments(): Promise<{ recovered: number; discarded: number }> {
  // Every order it may touch is locked, then read again under the locks.
  const ids = new Set([...(await readRows('orders')).map((o) => text(o.id)), ...(await readRows('payments')).map((p) => text(p.order_id))]);
  return withOrderLocks(ids, async (tx) => {
    const orders = await readRows('orders');
    const payments = (await readRows('payments')).filter((p) => tx.orderIds.has(text(p.order_id)));
    const orderIds = new Set(orders.map((o) => String(o.id)));
    const paidFor = new Set(payments.filter(isLivePayment).map((p) => String(p.order_id)));
    // A delivery settled through the courier's payments is paid without a till payment.
    for (const d of await readRows('deliveryPayments')) if (!isCancelledStatus(d.status)) paidFor.add(text(d.order_id));
    const gone = payments.filter((p) => metaOf(p).recovered_locally === true && !orderIds.has(String(p.order_id)));
    await tx.deleteRows('payments', gone);
    const at = nowIso();
    const placeholders: OrderRowWrite[] = [];
    for (const o of orders) {
      if (!tx.orderIds.has(text(o.id))) continue;
      if (lower(o.payment_status) !== 'paid' || isVoidedStatus(o.status)) continue;
      if (paidFor.has(String(o.id)) || crossTill().isPeerOnlyRow(o)) continue;
      // An organization order is settled on credit: a placeholder would count the credit as takings.
      if (isOrganizationOrder(o)) continue;
      placeholders.push({
        table: 'payments',
        row: {
          id: newLocalId(),
          order_id: String(o.id),
          amount: money(o.total_amount) ?? money(o.total) ?? 0,
          payment_method: UNRECONCILED_METHOD,
          status: 'paid',
          paid_at: (o.updated_at as string) ?? (o.created_at as string) ?? at,
          created_at: at,
          updated_at: at,
          meta: { recovered_locally: true },
          synced: 1,
        },
      });
    }
    // One batch per placeholder: one bad order does not keep the others unrecovered.
    let recovered = 0;
    for (const w of placeholders) {
      try {
        await tx.write([w]);
        recovered++;
      } catch (error) {
        logWarn('[payments] Could not record a placeholder payment', error);
      }
    }
    return { recovered, discarded: gone.length };
  });
}

// ---- adapter and facade ---------------------------------------------------------------------

export const paymentsAdapter = {
  getAll,
  refreshHistory,
  getById,
  getPending,
  create,
  confirm,
  updateStatus,
  recentChecks,
  checkForPayment,
  fixReference,
  resendQueuedFixes,
  recoverOrphanedLocalPayments,
  pushUnsyncedPayments,
  paidTwiceOf,
};

export type PaymentsAdapter = typeof paymentsAdapter;

export class PaymentFacade {
  constructor(private readonly adapter: PaymentsAdapter) {}

  getAll(filter?: Record<string, unknown>, options?: { localOnly?: boolean }) {
    return this.adapter.getAll(filter, options);
  }

  refreshHistory(filter?: Record<string, unknown>, options?: { localOnly?: boolean }) {
    return this.adapter.refreshHistory(filter, options);
  }

  getById(id: unknown) {
    return this.adapter.getById(id);
  }

  getPending() {
    return this.adapter.getPending();
  }

  create(request: PaymentRequest) {
    return this.adapter.create(request);
  }

  confirm(id: unknown, change?: PaymentChange) {
    return this.adapter.confirm(id, change);
  }

  updateStatus(id: unknown, change: PaymentChange | string) {
    return this.adapter.updateStatus(id, change);
  }

  recentChecks() {
    return this.adapter.recentChecks();
  }

  checkForPayment(id: unknown) {
    return this.adapter.checkForPayment(id);
  }

  fixReference(id: unknown, reference: unknown, user?: { id?: unknown; name?: unknown } | null) {
    return this.adapter.fixReference(id, reference, user);
  }

  recoverOrphanedLocalPayments() {
    return this.adapter.recoverOrphanedLocalPayments();
  }

  paidTwiceOf(orderId: unknown) {
    return this.adapter.paidTwiceOf(orderId);
  }
}
