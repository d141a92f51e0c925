// Cashier shifts: the cashier's current shift and the one closed before it, opening (online
// first, on this till when the cloud gives no answer), closing with the hand-over and summary
// records, the pushes of shifts written here, and the shift id that new records are stamped with.
import { api, failureMessage, failureStatus, isDefiniteRefusal, isOnline } from '../data/apiClient';
import { getEnrollment } from '../data/deviceEnrollment';
import { newLocalId, readRowById, readRows, readRowsWhere, readUnsyncedRows, upsertRow, type Entity } from '../data/rows';
import { logWarn } from '../data/safeLog';
import { dayFigures } from '../data/dayFigures';
import { noteRefusedList } from '../data/syncRefusals';
import { cashierShifts } from '../data/schema';
import { eq } from 'drizzle-orm';
import {
  bodyMember,
  fromCents,
  isRecord,
  plainEntity,
  readLocalSetting,
  serviceNowIso,
  textOrNull,
  toCents,
  toNumber,
  writeLocalSetting,
} from './serviceKit';
import { isVoidedStatus } from '../data/statusWords';

export const SHIFTS_ENABLED_SETTING = 'cashier_shifts_enabled';
export const SHIFT_SYNC_BATCH_SIZE = 50;
export const DEFAULT_SHIFT_REQUEST_TIMEOUT_MS = 8_000;

let requestTimeoutMs = DEFAULT_SHIFT_REQUEST_TIMEOUT_MS;

// How long a shift call waits for the cloud before it counts as unanswered.
export function setShiftRequestTimeout(ms: number | null): void {
  requestTimeoutMs = ms ?? DEFAULT_SHIFT_REQUEST_TIMEOUT_MS;
}

export type Shift = Entity & {
  id: string;
  shift_number?: number | null;
  cashier_id: string;
  cashier_name?: string | null;
  device_name?: string | null;
  status: 'open' | 'closed' | string;
  opened_at: string;
  closed_at?: string | null;
  summary?: ShiftSummary;
  handover?: Handover;
  previous?: Entity | null;
};

export interface HandoverOrder {
  id: string;
  order_number: unknown;
  till_code: unknown;
  till_order_number: unknown;
  table_number: unknown;
  waiter_name: string | null;
  created_at: unknown;
  total: number;
  outstanding: number;
  state: 'pending' | 'paid' | 'cancelled' | string;
  outstanding_now: number;
  collected_here: number;
  collected_by: { shift_id: string | null; shift_number: unknown; cashier_name: unknown }[];
  [member: string]: unknown;
}

export interface Handover {
  at: string;
  order_count: number;
  outstanding: number;
  pending_count: number;
  pending_outstanding: number;
  paid_count: number;
  cancelled_count: number;
  collected_here: number;
  collected_here_count: number;
  orders: HandoverOrder[];
}

export interface ShiftSummary {
  sales_total: number;
  payment_count: number;
  cash_sales: number;
  by_method: Record<string, { count: number; total: number }>;
  delivery: { count: number; total: number; cash: number };
  expense_total: number;
  expense_count: number;
  cash_expenses: number;
  net_cash: number;
  handover_out: number;
}

export interface CurrentShift {
  enabled: boolean;
  shift: Shift | null;
  previous: Entity | null;
}

// The cloud says this cashier already has a shift open (here or on another device).
export class ShiftAlreadyOpenError extends Error {
  readonly shift: Entity;
  constructor(shift: Entity | null | undefined) {
    const s = shift ?? {};
    const number = s.shift_number === undefined || s.shift_number === null || s.shift_number === '' ? '—' : String(s.shift_number);
    const device = textOrNull(s.device_name) ?? 'another device';
    super(`You already have shift #${number} open on ${device}. Close it before starting a new one.`);
    this.name = 'ShiftAlreadyOpenError';
    this.shift = {
      id: s.id,
      shift_number: s.shift_number ?? null,
      device_name: s.device_name ?? null,
      opened_at: s.opened_at ?? null,
    };
  }
}

// The cloud still counts as open a shift this till has closed, because the close has not reached
// it yet; the cashier waits for it rather than closing the shift again.
export class ShiftCloseNotTakenError extends Error {
  readonly shift: Entity;
  constructor(shift: Entity) {
    super('The close of your last shift has not reached the cloud yet. Try again in a moment.');
    this.name = 'ShiftCloseNotTakenError';
    this.shift = shift;
  }
}

// The cloud looked at the request and refused it; nothing was stored.
export class ShiftRefusedError extends Error {
  readonly status: number;
  constructor(status: number, message: string) {
    super(message);
    this.name = 'ShiftRefusedError';
    this.status = status;
  }
}

// The shift is neither on this till nor reachable now: it can be fetched once the till is online.
export class ShiftOfflineError extends Error {
  constructor() {
    super('This shift was opened on another till. It can be closed once this till is online.');
    this.name = 'ShiftOfflineError';
  }
}

export const shiftRoute = (id: string) => `/shifts/${encodeURIComponent(id)}`;

// ---- active shift -----------------------------------------------------------------------------

let activeShiftId: string | null = null;

export function setActiveShiftId(id: string | null | undefined): void {
  activeShiftId = textOrNull(id);
}

export function getActiveShiftId(): string | null {
  return activeShiftId;
}

// The open shift's sales are the cloud's sum of what it has received, so a screen showing them
// reads again once a payment has reached the cloud, not when it was only written here.
const salesListeners = new Set<() => void>();

export function onShiftSalesChanged(listener: () => void): () => void {
  salesListeners.add(listener);
  return () => void salesListeners.delete(listener);
}

export function noteShiftSalesChanged(): void {
  for (const l of [...salesListeners]) {
    try {
      l();
    } catch (e) {
      logWarn('[shifts] A sales listener failed', e);
    }
  }
}

// ---- local rows -------------------------------------------------------------------------------

function isOpen(s: Entity): boolean {
  return s.status === 'open';
}

function byOpenedDesc(a: Entity, b: Entity): number {
  return String(b.opened_at ?? '').localeCompare(String(a.opened_at ?? ''));
}

async function localShiftsOf(cashierId: string): Promise<Shift[]> {
  const rows = await readRowsWhere(cashierShifts, eq(cashierShifts.cashier_id, cashierId));
  return (rows as Shift[]).sort(byOpenedDesc);
}

// Reading the cloud's current shift stores the cloud's copy; an open or a close on this till must
// not land between that read and that write, or the older copy overwrites it. One at a time.
let shiftWork: Promise<unknown> = Promise.resolve();
function oneShiftChangeAtATime<T>(work: () => Promise<T>): Promise<T> {
  const run = shiftWork.then(work, work);
  shiftWork = run.catch(() => undefined);
  return run;
}

async function storeShift(shift: Entity): Promise<Shift> {
  await upsertRow(cashierShifts, shift);
  return ((await readRowById(cashierShifts, shift.id)) ?? shift) as Shift;
}

// The shift as this till hands it out.
function outward(s: Entity | null): Shift | null {
  return s ? (plainEntity(s) as Shift) : null;
}

async function latestLocalClosed(): Promise<Shift | null> {
  const rows = (await readRows(cashierShifts)) as Shift[];
  const closed = rows.filter((s) => s.status === 'closed');
  closed.sort((a, b) => String(b.closed_at ?? '').localeCompare(String(a.closed_at ?? '')));
  return closed[0] ?? null;
}

async function closeLocally(s: Shift, synced: number): Promise<void> {
  await upsertRow(cashierShifts, { ...s, status: 'closed', closed_at: s.closed_at ?? serviceNowIso(), synced });
}

// ---- hand-over and summary --------------------------------------------------------------------

function isDineIn(order: Entity): boolean {
  const type = String(order.type ?? order.order_type ?? '').toLowerCase();
  if (type === 'delivery') return false;
  if (textOrNull(order.delivery_method_id) !== null) return false;
  if (textOrNull(order.organization_id) !== null) return false;
  return true;
}

function isPaidOrder(order: Entity): boolean {
  return order.payment_status === 'paid' || order.status === 'paid';
}

function userName(u: Entity | undefined): string | null {
  if (!u) return null;
  return textOrNull(u.full_name) ?? textOrNull(u.name) ?? textOrNull(u.username);
}

function sumCents(values: number[]): number {
  return values.reduce((a, b) => a + b, 0);
}

// The totals of a hand-over from its orders.
export function recountHandover(at: string, orders: HandoverOrder[]): Handover {
  const pending = orders.filter((o) => (o.state ?? 'pending') === 'pending');
  const collected = orders.filter((o) => toNumber(o.collected_here) > 0);
  return {
    at,
    order_count: orders.length,
    outstanding: fromCents(sumCents(orders.map((o) => toCents(o.outstanding)))),
    pending_count: pending.length,
    pending_outstanding: fromCents(sumCents(pending.map((o) => toCents(o.outstanding_now ?? o.outstanding)))),
    paid_count: orders.filter((o) => o.state === 'paid').length,
    cancelled_count: orders.filter((o) => o.state === 'cancelled').length,
    collected_here: fromCents(sumCents(collected.map((o) => toCents(o.collected_here)))),
    collected_here_count: collected.length,
    orders,
  };
}

// The dine-in orders left unpaid and not cancelled at `at`, oldest first, with what is owed.
export async function buildHandover(at: string): Promise<Handover> {
  const [orders, payments, users] = await Promise.all([readRows('orders'), readRows('payments'), readRows('users')]);
  const paidCents = new Map<string, number>();
  for (const p of payments) {
    if (p.status !== 'paid') continue;
    const id = String(p.order_id ?? '');
    paidCents.set(id, (paidCents.get(id) ?? 0) + toCents(p.amount));
  }
  const usersById = new Map(users.map((u) => [String(u.id), u]));
  const left = orders
    .filter((o) => !isVoidedStatus(o.status) && !isPaidOrder(o) && isDineIn(o))
    .sort((a, b) => String(a.created_at ?? '').localeCompare(String(b.created_at ?? '')));
  const rows: HandoverOrder[] = left.map((o) => {
    const totalCents = toCents(o.total_amount ?? o.total);
    const outstanding = fromCents(Math.max(0, totalCents - (paidCents.get(String(o.id)) ?? 0)));
    return {
      id: String(o.id),
      order_number: o.order_number ?? null,
      till_code: o.till_code ?? null,
      till_order_number: o.till_order_number ?? null,
      table_number: o.table_number ?? null,
      waiter_name: textOrNull(o.waiter_name) ?? userName(usersById.get(String(o.waiter_id ?? ''))),
      created_at: o.created_at ?? null,
      total: fromCents(totalCents),
      outstanding,
      state: 'pending',
      outstanding_now: outstanding,
      collected_here: 0,
      collected_by: [],
    };
  });
  return recountHandover(at, rows);
}

// A previous shift as the cashier may see it: its hand-over without the orders that this till
// knows as delivery or organization orders, totals counted again.
export async function trimPreviousShift(previous: Entity): Promise<Entity> {
  const handover = previous.handover;
  if (!isRecord(handover) || !Array.isArray(handover.orders)) return previous;
  const local = new Map((await readRows('orders')).map((o) => [String(o.id), o]));
  const kept = (handover.orders as HandoverOrder[]).filter((o) => {
    if (!isRecord(o)) return false;
    const mine = local.get(String(o.id));
    return isDineIn(o) && (!mine || isDineIn(mine));
  });
  const at = typeof handover.at === 'string' ? handover.at : String(previous.closed_at ?? '');
  return { ...previous, handover: { ...handover, ...recountHandover(at, kept) } };
}

// What a shift took and spent, from the records stamped with its id on this till, counted by the
// day's figures rule (courier cash is cash; organization orders are no takings).
export async function buildShiftSummary(shiftId: string, handover?: Handover | null): Promise<ShiftSummary> {
  const [payments, deliveryPayments, expenses, orders] = await Promise.all([
    readRows('payments'),
    readRows('deliveryPayments'),
    readRows('expenses'),
    readRows('orders'),
  ]);
  const f = dayFigures({ payments, deliveryPayments, expenses, orders }, { shiftId });
  // Cash and each method are the drawer's: a courier's cash is cash like the till's. The delivery
  // line shows the couriers' part of them.
  const out: ShiftSummary['by_method'] = {};
  for (const [k, v] of Object.entries(f.byMethod)) out[k] = { count: v.count, total: fromCents(v.cents) };
  return {
    sales_total: fromCents(f.salesCents),
    payment_count: f.till.count,
    cash_sales: fromCents(f.cashCents),
    by_method: out,
    delivery: { count: f.delivery.count, total: fromCents(f.delivery.cents), cash: fromCents(f.delivery.cashCents) },
    expense_total: fromCents(f.expenseCents),
    expense_count: f.expenseCount,
    cash_expenses: fromCents(f.cashExpenseCents),
    net_cash: fromCents(f.netCashCents),
    handover_out: handover ? handover.outstanding : 0,
  };
}

function countedRecords(summary: unknown): number {
  if (!isRecord(summary)) return -1;
  const delivery = isRecord(summary.delivery) ? toNumber(summary.delivery.count) : 0;
  return toNumber(summary.payment_count) + delivery;
}

// At closing the till's own figures hold unless the cloud's count at least as many records.
export function chooseClosingSummary(local: unknown, cloud: unknown): unknown {
  if (!isRecord(cloud)) return local;
  if (!isRecord(local)) return cloud;
  return countedRecords(cloud) >= countedRecords(local) ? cloud : local;
}

// A shift opened on another till took its payments there: the cloud's copy stored with it counts
// them, this till's records do not. What it left unpaid is taken here, now.
function closingSummary(local: ShiftSummary, stored: unknown, handover: Handover): ShiftSummary {
  const chosen = chooseClosingSummary(local, stored);
  return chosen === local ? local : { ...(chosen as ShiftSummary), handover_out: handover.outstanding };
}

// ---- cloud form -------------------------------------------------------------------------------

function wireShift(s: Entity): Entity {
  const { synced: _s, raw_json: _r, previous: _p, ...rest } = s;
  return rest;
}

function sameContent(a: Entity, b: Entity): boolean {
  return JSON.stringify(wireShift(a)) === JSON.stringify(wireShift(b));
}

// ---- the service ------------------------------------------------------------------------------

async function currentFromCloud(cashierId: string): Promise<CurrentShift> {
  const res = await api.get('/shifts/current', { params: { cashier_id: cashierId }, timeout: requestTimeoutMs });
  const enabled = bodyMember(res.data, 'enabled') === true;
  await writeLocalSetting(SHIFTS_ENABLED_SETTING, enabled ? 'true' : 'false');
  const cloudShift = bodyMember(res.data, 'shift');
  const cloudPrevious = bodyMember(res.data, 'previous');
  const localOpen = (await localShiftsOf(cashierId)).filter(isOpen);

  let shift: Shift | null = null;
  if (isRecord(cloudShift) && textOrNull(cloudShift.id)) {
    const id = String(cloudShift.id);
    const mine = await readRowById(cashierShifts, id);
    if (mine && Number(mine.synced) === 0) {
      // Changed here and not pushed yet (closed offline, say): this till's copy holds.
      const merged = await storeShift({ ...mine, shift_number: cloudShift.shift_number ?? mine.shift_number ?? null });
      shift = isOpen(merged) ? { ...merged, summary: cloudShift.summary as ShiftSummary, previous: cloudShift.previous as Entity } : null;
    } else {
      const { previous: _p, summary: _sum, ...kept } = cloudShift;
      await storeShift({ ...kept, synced: 1 });
      // The cloud's copy is the pushed one: the banner must not call it unsynced.
      shift = { ...(cloudShift as Shift), synced: 1 };
    }
    for (const other of localOpen) if (other.id !== id) await closeLocally(other, Number(other.synced) === 0 ? 0 : 1);
  } else {
    // The cloud has none open: a shift opened here and not pushed yet is still this cashier's.
    const keep = localOpen.find((s) => Number(s.synced) === 0) ?? null;
    for (const other of localOpen) if (other !== keep) await closeLocally(other, Number(other.synced) === 0 ? 0 : 1);
    shift = keep;
  }
  if (shift && isRecord(shift.previous)) shift = { ...shift, previous: await trimPreviousShift(shift.previous) };
  const previous = isRecord(cloudPrevious) ? await trimPreviousShift(cloudPrevious) : null;
  return { enabled, shift: outward(shift), previous };
}

async function currentFromLocal(cashierId: string): Promise<CurrentShift> {
  const enabled = (await readLocalSetting(SHIFTS_ENABLED_SETTING)) === 'true';
  const open = (await localShiftsOf(cashierId)).filter(isOpen);
  const closed = await latestLocalClosed();
  return {
    enabled,
    shift: outward(open[0] ?? null),
    previous: closed ? await trimPreviousShift(plainEntity(closed)) : null,
  };
}

export interface OpenShiftInput {
  cashier_id: unknown;
  cashier_name?: unknown;
  open_note?: unknown;
}

export interface CloseShiftInput {
  close_note?: unknown;
  closed_by?: unknown;
}

async function pushShifts(rows: Entity[] | null | undefined): Promise<number> {
  if (!rows || rows.length === 0) return 0;
  const sent = rows.map((r) => plainEntity(r));
  const res = await api.post('/shifts/sync', { shifts: sent.map(wireShift) }, { timeout: requestTimeoutMs });
  const ids = bodyMember(res.data, 'persisted_ids');
  // Only what the cloud names is stored; an answer without the list stored nothing.
  const persisted = new Set(Array.isArray(ids) ? ids.map(String) : []);
  const list = bodyMember(res.data, 'shifts');
  const cloudById = new Map<string, Entity>();
  if (Array.isArray(list)) for (const s of list) if (isRecord(s) && s.id !== undefined) cloudById.set(String(s.id), s);
  let count = 0;
  for (const s of sent) {
    const id = String(s.id);
    if (!persisted.has(id)) continue;
    const now = await readRowById(cashierShifts, id);
    // Changed while the push was under way: it goes again next time.
    if (now && !sameContent(plainEntity(now), s)) continue;
    const cloud = cloudById.get(id);
    const base = now ?? s;
    const shiftNumber = cloud?.shift_number ?? base.shift_number ?? null;
    const summary = base.status === 'closed' ? chooseClosingSummary(base.summary, cloud?.summary) : base.summary;
    await upsertRow(cashierShifts, { ...plainEntity(base), shift_number: shiftNumber, summary, synced: 1 });
    count++;
  }
  const skipped = sent.filter((s) => !persisted.has(String(s.id))).length;
  await noteRefusedList('shift', bodyMember(res.data, 'rejected'));
  if (skipped > 0) logWarn(`[sync] Backend didn't confirm ${skipped} shift(s); kept unsynced for retry`);
  return count;
}

async function openShift(input: OpenShiftInput): Promise<Shift> {
  const cashierId = textOrNull(input?.cashier_id);
  if (!cashierId) throw new Error('A signed-in cashier is required to start a shift.');
  const shift: Entity = {
    id: newLocalId(),
    shift_number: null,
    cashier_id: cashierId,
    cashier_name: textOrNull(input.cashier_name),
    device_name: getEnrollment()?.deviceName ?? null,
    status: 'open',
    opened_at: serviceNowIso(),
    closed_at: null,
    open_note: textOrNull(input.open_note),
    close_note: null,
  };
  if (isOnline()) {
    // A shift closed here while offline is still open in the cloud until its close arrives:
    // sent first, it no longer stands in the way of the new one.
    await sendPendingCloses(cashierId);
    try {
      const res = await api.post('/shifts/open', wireShift(shift), { timeout: requestTimeoutMs });
      const cloud = bodyMember(res.data, 'shift');
      const stored = await storeShift({ ...shift, ...(isRecord(cloud) ? cloud : {}), synced: 1 });
      return outward(stored)!;
    } catch (e) {
      if (failureStatus(e) === 409) {
        const open = bodyMember((e as { response?: { data?: unknown } }).response?.data, 'shift');
        const mine = isRecord(open) && textOrNull(open.id) ? await readRowById(cashierShifts, String(open.id)) : null;
        // Closed on this till already: offering to close it again would lead nowhere.
        if (mine && mine.status === 'closed') throw new ShiftCloseNotTakenError(outward(mine)!);
        throw new ShiftAlreadyOpenError(isRecord(open) ? open : null);
      }
      if (isDefiniteRefusal(e)) {
        throw new ShiftRefusedError(failureStatus(e) ?? 400, failureMessage(e) ?? 'Could not start the shift.');
      }
      logWarn('[shifts] No answer from the cloud; opening the shift on this till', e);
    }
  }
  // Without the cloud this till is the judge: one open shift per cashier here.
  const already = (await localShiftsOf(cashierId)).find(isOpen);
  if (already) throw new ShiftAlreadyOpenError(already);
  return outward(await storeShift({ ...shift, synced: 0 }))!;
}

async function sendPendingCloses(cashierId: string): Promise<void> {
  const closes = (await localShiftsOf(cashierId)).filter((s) => !isOpen(s) && Number(s.synced) === 0);
  if (closes.length === 0) return;
  try {
    await pushShifts(closes);
  } catch (e) {
    logWarn('[shifts] Could not send the shifts closed on this till before opening a new one', e);
  }
}

// Closes a shift of this till: the hand-over and the summary are taken now, the shift is stored
// closed and pushed at once when online (left for the sync engine otherwise).
async function closeShift(shiftId: unknown, input: CloseShiftInput = {}): Promise<Shift> {
  const id = textOrNull(shiftId);
  const shift = id ? await readRowById(cashierShifts, id) : null;
  if (!shift) throw new Error('That shift is not on this till.');
  if (shift.status === 'closed') return outward(shift)!;
  const at = serviceNowIso();
  const handover = await buildHandover(at);
  const summary = closingSummary(await buildShiftSummary(String(shift.id), handover), shift.summary, handover);
  const closed = await storeShift({
    ...plainEntity(shift),
    status: 'closed',
    closed_at: at,
    close_note: textOrNull(input.close_note),
    closed_by: textOrNull(input.closed_by),
    handover,
    summary,
    synced: 0,
  });
  if (isOnline()) {
    try {
      await pushShifts([closed]);
    } catch (e) {
      logWarn('[shifts] Could not push the closed shift; kept for the next sync', e);
    }
  }
  return outward((await readRowById(cashierShifts, String(shift.id))) ?? closed)!;
}

export const shiftsService = {
  // The cashier's state: on cloud errors the local data answers instead.
  async current(cashierId: unknown): Promise<CurrentShift> {
    const id = textOrNull(cashierId);
    if (!id) return { enabled: (await readLocalSetting(SHIFTS_ENABLED_SETTING)) === 'true', shift: null, previous: null };
    if (isOnline()) {
      try {
        return await oneShiftChangeAtATime(() => currentFromCloud(id));
      } catch (e) {
        logWarn('[shifts] Could not load the current shift from the cloud; using this till', e);
      }
    }
    return currentFromLocal(id);
  },

  // Opens a shift. The cloud's refusal is shown (409: already open); only when no answer comes
  // (network, time limit, 408/429/5xx) or offline does the shift open on this till. The local id
  // goes with the request, so a shift whose answer was lost is the same shift when pushed later.
  open(input: OpenShiftInput): Promise<Shift> {
    return oneShiftChangeAtATime(() => openShift(input));
  },

  close(shiftId: unknown, input: CloseShiftInput = {}): Promise<Shift> {
    return oneShiftChangeAtATime(() => closeShift(shiftId, input));
  },

  // One shift by id: this till's row, else the cloud's (a shift opened on another till), stored
  // here as synced so that `close` accepts it. Null when neither knows it; offline or without
  // an answer it fails with ShiftOfflineError, a refusal with ShiftRefusedError.
  async getById(shiftId: unknown): Promise<Shift | null> {
    const id = textOrNull(shiftId);
    if (!id) return null;
    const mine = await readRowById(cashierShifts, id);
    if (mine) return outward(mine);
    if (!isOnline()) throw new ShiftOfflineError();
    let cloud: unknown;
    try {
      const res = await api.get(shiftRoute(id), { timeout: requestTimeoutMs });
      cloud = bodyMember(res.data, 'shift');
    } catch (e) {
      if (failureStatus(e) === 404) return null;
      if (isDefiniteRefusal(e)) throw new ShiftRefusedError(failureStatus(e) ?? 400, failureMessage(e) ?? 'Could not load the shift.');
      throw new ShiftOfflineError();
    }
    if (!isRecord(cloud) || textOrNull(cloud.id) !== id || !textOrNull(cloud.cashier_id)) return null;
    const { previous: _p, ...kept } = cloud;
    return outward(await storeShift({ ...kept, synced: 1 }));
  },

  setActiveShiftId,
  getActiveShiftId,
  onShiftSalesChanged,
  pushShifts,
  buildHandover,
  buildShiftSummary,
};

export { pushShifts };

// Every unsynced shift, in batches of 50; the number the cloud confirmed.
export async function pushUnsyncedShifts(): Promise<number> {
  const rows = await readUnsyncedRows(cashierShifts);
  let count = 0;
  for (let i = 0; i < rows.length; i += SHIFT_SYNC_BATCH_SIZE) count += await pushShifts(rows.slice(i, i + SHIFT_SYNC_BATCH_SIZE));
  return count;
}

export async function countUnsyncedShifts(): Promise<number> {
  return (await readUnsyncedRows(cashierShifts)).length;
}
