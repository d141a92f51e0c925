// The orders' road to the cloud and back: the wire form of /orders/sync, the pushes of unsynced
// orders and queued item changes, and merging what the cloud sends into the local tables.
import { inArray } from 'drizzle-orm';
import { api, failureStatus, HEALTH_PROBE_TIMEOUT_MS, isDefiniteRefusal, isOnline, type ApiResponse } from '../data/apiClient';
import { readRowById, readRowsByIds, readRowsWhere, readUnsyncedRows, type Entity } from '../data/rows';
import { itemAdditions, payments as paymentsTable } from '../data/schema';
import { logWarn } from '../data/safeLog';
import { noteRefused, noteRefusedList } from '../data/syncRefusals';
import { FIRST_TICKET_ADDITIONS, metaOf, nowIsoText, type Order } from './orderCommon';
import { changeOrder, changeOrderChild, isPrintedOrder, keepPrintedAndPaid, locallyPaidOrders, sameOrderAs, unchangedSincePush, withOrderLock, withOrderLocks } from './orderRows';
import { noteOrderNumber, noteOrderNumberResetAt } from './orderNumbering';
import { isLivePayment, lower } from './paymentRows';
import { isCancelledStatus } from '../data/statusWords';

export const ORDER_PUSH_BATCH_SIZE = 50;
export const ORDER_SYNC_TIMEOUT_MS = 30_000;

// Members the cloud never needs: local bookkeeping.
const LOCAL_ONLY_MEMBERS = ['synced', 'raw_json', 'peer_v', 'peer_uploaded', 'peer_origin', '_peer_merge', 'waiter_name', 'employee_name'];
const LOCAL_ONLY_META = ['pending_additions', 'pending_item_cancellations', 'sync_backoff'];

export interface PendingAddition {
  addition_id: string;
  items: Entity[];
  updated_by?: unknown;
  added_at?: string;
}

export interface PendingCancellation {
  cancellation_id?: string;
  item_id: string;
  quantity?: number;
  updated_by?: unknown;
  at?: string;
}

function hasText(v: unknown): boolean {
  return typeof v === 'string' && v !== '';
}

function rawOf(row: Entity): Entity {
  const { raw_json: _raw, ...rest } = row;
  return rest;
}

// Additions applied to this copy of the order: its own record of them, or still queued.
function heldAdditionIds(order: Order): Set<string> {
  const meta = metaOf(order);
  const ids = new Set<string>();
  for (const list of [meta.applied_addition_ids, order.applied_addition_ids]) {
    if (Array.isArray(list)) for (const v of list) if (v !== null && v !== undefined && v !== '') ids.add(String(v));
  }
  for (const e of pendingAdditions(order)) ids.add(String(e.addition_id));
  return ids;
}

export function normalizeOrderPayload(order: Order, additions: Entity[] = []): Entity {
  const wire: Entity = {};
  for (const [k, v] of Object.entries(order)) if (!LOCAL_ONLY_MEMBERS.includes(k) && v !== undefined) wire[k] = v;
  const meta = { ...metaOf(order) };
  for (const k of LOCAL_ONLY_META) delete meta[k];
  wire.meta = meta;
  const total = Number(order.total_amount);
  wire.total_amount = Number.isFinite(total) ? total : 0;
  wire.items = Array.isArray(order.items) ? order.items : [];
  // The items already carry these cancellations; the ids let the cloud tell a re-sent one.
  wire.item_cancellation_ids = pendingCancellations(order)
    .map((c) => c.cancellation_id)
    .filter((v): v is string => typeof v === 'string' && v !== '');
  // Only the additions these items hold: the cloud counts a listed addition as present in the
  // items sent, so one pulled from another till would be dropped from the cloud's order.
  const held = heldAdditionIds(order);
  wire.item_additions = additions
    .filter((a) => a && a.order_id === order.id && (Number(a.synced) === 0 || held.has(String(a.id))))
    .map((a) => ({ id: a.id, items: Array.isArray(a.items) ? a.items : [], added_by: a.added_by ?? null, added_at: a.added_at ?? null }));
  return wire;
}

export async function syncBulk(body: { orders?: Entity[]; payments?: Entity[] }): Promise<ApiResponse> {
  return api.post('/orders/sync', { orders: body.orders ?? [], payments: body.payments ?? [] }, { timeout: ORDER_SYNC_TIMEOUT_MS });
}

// The body of a cloud answer (an ApiResponse, or the body itself) and the member holding a key:
// the body's `data` first, else the body.
function answerMember(answer: unknown, key: string): unknown {
  const a = answer as { data?: unknown; status?: unknown; headers?: unknown } | null;
  const body = a && typeof a === 'object' && typeof a.status === 'number' && 'data' in a ? a.data : answer;
  if (!body || typeof body !== 'object') return undefined;
  const inner = (body as { data?: unknown }).data;
  if (inner && typeof inner === 'object' && key in (inner as object)) return (inner as Entity)[key];
  return (body as Entity)[key];
}

function idSet(list: unknown): Set<string> | null {
  if (!Array.isArray(list)) return null;
  return new Set(list.filter((v) => v !== null && v !== undefined && v !== '').map(String));
}

export function extractPersistedOrderIds(answer: unknown): Set<string> | null {
  return idSet(answerMember(answer, 'persisted_ids'));
}

export function extractPersistedPaymentIds(answer: unknown): Set<string> | null {
  return idSet(answerMember(answer, 'payments_persisted_ids'));
}

function assigned(answer: unknown, field: string): Map<string, number> {
  const out = new Map<string, number>();
  const list = answerMember(answer, 'orders');
  if (!Array.isArray(list)) return out;
  for (const e of list) {
    if (!e || typeof e !== 'object') continue;
    const id = (e as Entity).id;
    const n = Number((e as Entity)[field]);
    if (id === undefined || id === null || id === '' || !Number.isSafeInteger(n) || n <= 0) continue;
    out.set(String(id), n);
  }
  return out;
}

export function extractAssignedOrderNumbers(answer: unknown): Map<string, number> {
  return assigned(answer, 'order_number');
}

export function extractAssignedOrgOrderNumbers(answer: unknown): Map<string, number> {
  return assigned(answer, 'org_order_number');
}

export function isAddItemsOrderMissing(answer: unknown): boolean {
  const a = answer as { data?: unknown; status?: unknown } | null;
  const body = a && typeof a === 'object' && typeof a.status === 'number' && 'data' in a ? a.data : answer;
  if (!body || typeof body !== 'object') return false;
  const inner = (body as { data?: unknown }).data;
  const holder = inner && typeof inner === 'object' && 'order' in (inner as object) ? (inner as Entity) : (body as Entity);
  if (!('order' in holder)) return false;
  const o = holder.order;
  return o === null || o === undefined || (typeof o === 'object' && Object.keys(o as object).length === 0);
}

export async function additionsOf(orderIds: string[]): Promise<Entity[]> {
  if (orderIds.length === 0) return [];
  return readRowsWhere(itemAdditions, inArray(itemAdditions.order_id, orderIds));
}

export async function markItemAdditionSynced(id: unknown): Promise<void> {
  await changeOrderChild('itemAdditions', id, (row) => (Number(row.synced) === 1 ? null : { ...row, synced: 1 }));
}

export async function markItemAdditionRejected(id: unknown, reason: unknown): Promise<void> {
  await changeOrderChild('itemAdditions', id, (row) => ({
    ...row,
    synced: 1,
    rejected: true,
    rejected_reason: reason === undefined || reason === null ? null : String(reason),
    reconcile_attempted: true,
  }));
}

function pendingAdditions(order: Order): PendingAddition[] {
  const q = metaOf(order).pending_additions;
  return Array.isArray(q) ? (q as PendingAddition[]).filter((e) => e && e.addition_id) : [];
}

function pendingCancellations(order: Order): PendingCancellation[] {
  const q = metaOf(order).pending_item_cancellations;
  return Array.isArray(q) ? (q as PendingCancellation[]).filter((e) => e && e.item_id) : [];
}

// Takes the entries that reached the cloud out of the stored order's queue (the stored copy,
// not the one the push started from: it may have changed meanwhile).
function dropFromQueue(orderId: string, member: 'pending_additions' | 'pending_item_cancellations', done: (e: Entity) => boolean): Promise<Order | null> {
  return changeOrder(orderId, (current) => {
    const meta = metaOf(current);
    const queue = Array.isArray(meta[member]) ? (meta[member] as Entity[]) : [];
    const left = queue.filter((e) => !done(e));
    return left.length === queue.length ? null : { ...current, meta: { ...meta, [member]: left } };
  });
}

export interface AdditionPushResult {
  order: Order;
  // The order as the cloud answered the last accepted addition.
  cloudOrder: Order | null;
}

export async function pushPendingItemAdditionsDetailed(order: Order): Promise<AdditionPushResult> {
  const queue = pendingAdditions(order);
  if (queue.length === 0 || !isOnline()) return { order, cloudOrder: null };
  const pushed = new Set<string>();
  let cloudOrder: Order | null = null;
  for (const entry of queue) {
    try {
      const res = await api.post(`/orders/${encodeURIComponent(String(order.id))}/items`, {
        items: entry.items,
        updated_by: entry.updated_by ?? null,
        addition_id: entry.addition_id,
      });
      if (isAddItemsOrderMissing(res)) continue;
      pushed.add(entry.addition_id);
      await markItemAdditionSynced(entry.addition_id);
      const o = answerMember(res, 'order');
      if (o && typeof o === 'object') cloudOrder = o as Order;
    } catch (e) {
      logWarn('[Orders PendingAdditions] Repair push failed; kept pending for next cycle', e);
      if (isDefiniteRefusal(e) && failureStatus(e) !== 404) await noteRefused('item_addition', entry.addition_id, e);
    }
  }
  if (pushed.size === 0) return { order, cloudOrder: null };
  const next = await dropFromQueue(String(order.id), 'pending_additions', (e) => pushed.has(String(e.addition_id)));
  return { order: next ?? order, cloudOrder };
}

export async function pushPendingItemAdditions(order: Order): Promise<Order> {
  return (await pushPendingItemAdditionsDetailed(order)).order;
}

export async function pushPendingItemCancellations(order: Order): Promise<Order> {
  const queue = pendingCancellations(order);
  if (queue.length === 0 || !isOnline()) return order;
  const pushed = new Set<PendingCancellation>();
  for (const entry of queue) {
    try {
      await api.delete(`/orders/${encodeURIComponent(String(order.id))}/items/${encodeURIComponent(entry.item_id)}/cancel`, {
        data: { quantity: entry.quantity ?? null, updated_by: entry.updated_by ?? null, cancellation_id: entry.cancellation_id ?? null },
      });
      pushed.add(entry);
    } catch (e) {
      // The cloud no longer knows the line: the order's own push carries its state.
      if (failureStatus(e) === 404) pushed.add(entry);
      else logWarn('[Orders PendingAdditions] Repair push failed; kept pending for next cycle', e);
    }
  }
  if (pushed.size === 0) return order;
  const key = (e: Entity) => `${e.cancellation_id ?? ''}|${e.item_id}|${e.at ?? ''}`;
  const done = new Set([...pushed].map((e) => key(e as unknown as Entity)));
  return (await dropFromQueue(String(order.id), 'pending_item_cancellations', (e) => done.has(key(e)))) ?? order;
}

// Keeps what only this till knows: its print state, its queues and its paid state.
function keepLocalState(cloud: Order, local: Order | null, paidHere: boolean): Order {
  if (!local) return { ...cloud, is_printed: cloud.is_printed ?? 0 };
  const localMeta = metaOf(local);
  const meta: Entity = { ...metaOf(cloud) };
  for (const k of ['is_printed', 'printed_at_till', FIRST_TICKET_ADDITIONS, ...LOCAL_ONLY_META]) if (localMeta[k] !== undefined) meta[k] = localMeta[k];
  // The cloud's copy never unprints the order here; printed there, it was printed by the till
  // that prints it.
  const printed = isPrintedOrder(cloud) ? 1 : 0;
  return keepPrintedAndPaid({ ...cloud, meta: printed ? { ...meta, is_printed: 1 } : meta, is_printed: printed }, local, paidHere);
}

// Who hears that cloud orders were stored here: the print queue prints them at once rather than
// on its next round.
const storedListeners = new Set<() => void>();

export function subscribeServerOrdersStored(fn: () => void): () => void {
  storedListeners.add(fn);
  return () => {
    storedListeners.delete(fn);
  };
}

// Cloud orders into the local table, many per write: the local rows of a slice are read at once
// and the merged rows written in one batch.
const PERSIST_SLICE = 500;

export async function persistServerOrders(list: unknown): Promise<number> {
  if (!Array.isArray(list)) return 0;
  const cloudOrders: Order[] = [];
  for (const raw of list) {
    if (!raw || typeof raw !== 'object') continue;
    const cloud = raw as Order;
    if (cloud.id === undefined || cloud.id === null || cloud.id === '') continue;
    noteOrderNumber(cloud.order_number, cloud.created_at);
    cloudOrders.push({ ...cloud, id: String(cloud.id) });
  }
  let stored = 0;
  for (let i = 0; i < cloudOrders.length; i += PERSIST_SLICE) {
    const slice = cloudOrders.slice(i, i + PERSIST_SLICE);
    const ids = [...new Set(slice.map((o) => String(o.id)))];
    // Read and written under the orders' locks: a print mark, a payment or an addition lands
    // before the read or after the write, never in between.
    stored += await withOrderLocks(ids, async (tx) => {
      const locals = new Map((await tx.orders(ids)).map((r) => [String(r.id), r]));
      const paidHere = await locallyPaidOrders(tx, locals);
      const writes: Entity[] = [];
      for (const cloud of slice) {
        const local = locals.get(String(cloud.id)) ?? null;
        // Local changes not yet pushed win until they are.
        if (local && Number(local.synced) === 0) continue;
        const row = { ...keepLocalState(cloud, local, paidHere.has(String(cloud.id))), synced: 1 };
        // An order the till already holds as the cloud has it is not written again (nor sent to
        // the other tills as a change).
        if (local && sameOrderAs(row, local)) continue;
        writes.push(row);
      }
      return (await tx.writeOrdersIfPushed(writes)).length;
    });
  }
  if (stored > 0) {
    for (const fn of [...storedListeners]) {
      try {
        fn();
      } catch {
        // one listener's failure does not keep the others from hearing it
      }
    }
  }
  return stored;
}

export async function persistServerItemAddition(addition: unknown): Promise<string | null> {
  if (!addition || typeof addition !== 'object') return null;
  const a = addition as Entity;
  if (a.id === undefined || a.id === null || a.id === '') return null;
  const before = await readRowById('itemAdditions', a.id);
  const orderId = before?.order_id ?? a.order_id;
  return withOrderLock(orderId, async (tx) => {
    // Read again under the lock: a print mark made meanwhile stays.
    const local = await tx.row('itemAdditions', a.id);
    const [id] = await tx.write([
      {
        table: 'itemAdditions',
        row: { ...(local ?? {}), ...a, id: String(a.id), order_id: local?.order_id ?? a.order_id, printed: local ? (local.printed ?? 0) : 0, synced: 1 },
      },
    ]);
    return id;
  });
}

// After the cloud stored an order: its number, the queued changes it still lacks, and synced 1
// unless the row changed after the push read it or something stays queued.
export async function confirmPushed(sent: Order, additionIds: string[], number: number | undefined, orgNumber: number | undefined): Promise<void> {
  const id = String(sent.id);
  noteOrderNumber(number ?? sent.order_number, sent.created_at);
  const before = await readRowById('orders', id);
  if (!before) return;
  for (const a of additionIds) await markItemAdditionSynced(a);
  let current = await dropFromQueue(id, 'pending_additions', (e) => additionIds.includes(String(e.addition_id)));
  if (!current) return;
  // The pushed items already hold the cancellations queued when the push read the order.
  const sentCancellations = new Set(pendingCancellations(sent).map((c) => String(c.cancellation_id ?? '')));
  current = (await dropFromQueue(id, 'pending_item_cancellations', (e) => hasText(e.cancellation_id) && sentCancellations.has(String(e.cancellation_id)))) ?? current;
  current = await pushPendingItemAdditions(current);
  current = await pushPendingItemCancellations(current);
  const meta = metaOf(current);
  const queued =
    (Array.isArray(meta.pending_additions) && meta.pending_additions.length > 0) ||
    (Array.isArray(meta.pending_item_cancellations) && meta.pending_item_cancellations.length > 0);
  await changeOrder(id, (base) => {
    // Changed after the push read it (a payment, a print mark, an addition, a merge): that
    // change has not reached the cloud, so the row stays unsynced.
    const inStep = unchangedSincePush(sent, base);
    const { sync_backoff: _b, ...metaRest } = metaOf(base);
    return {
      ...base,
      meta: inStep ? metaRest : metaOf(base),
      order_number: number ?? base.order_number,
      org_order_number: orgNumber ?? base.org_order_number ?? null,
      synced: inStep && !queued ? 1 : 0,
    };
  });
}

export interface OrderPushResult {
  sent: number;
  confirmed: number;
  skipped: string[];
}

// What an unpaid copy of an order may tell the cloud. One whose payment is paid here was
// overtaken by that payment: it goes as paid, never setting the paid order back to unpaid. One
// reopened by a cancellation the cloud has not had waits until that cancellation has gone.
export interface UnpaidCopies {
  held: Set<string>;
  paidHere: Set<string>;
}

export async function unpaidCopiesOf(rows: Entity[]): Promise<UnpaidCopies> {
  const unpaid = new Map(rows.filter((r) => lower(r.payment_status) !== 'paid').map((r) => [String(r.id), r]));
  const out: UnpaidCopies = { held: new Set(), paidHere: new Set() };
  if (unpaid.size === 0) return out;
  for (const p of await readRowsWhere('payments', inArray(paymentsTable.order_id, [...unpaid.keys()]))) {
    const orderId = String(p.order_id);
    if (lower(p.status) === 'paid' && isLivePayment(p)) out.paidHere.add(orderId);
    else if (isCancelledStatus(p.status) && Number(p.synced) === 0 && unpaid.get(orderId)?.peer_uploaded === true) out.held.add(orderId);
  }
  for (const id of out.paidHere) out.held.delete(id);
  if (out.held.size > 0) logWarn(`[sync] Holding back ${out.held.size} reopened order(s) until their cancelled payments have reached the cloud`);
  return out;
}

// The wire forms of a slice, an order this till holds a paid payment for sent as paid.
export function orderWires(slice: Order[], additions: Entity[], copies: UnpaidCopies): Entity[] {
  return slice.map((o) => {
    const wire = normalizeOrderPayload(o, additions);
    if (!copies.paidHere.has(String(o.id))) return wire;
    return { ...wire, payment_status: 'paid', status: isCancelledStatus(wire.status) ? wire.status : 'done' };
  });
}

let pushChain: Promise<unknown> = Promise.resolve();

// Pushes the unsynced orders (all, or those named), 50 per call. Only the orders the cloud lists
// as stored are confirmed: an answer without the list stored nothing. One push runs at a time.
export function pushUnsyncedOrders(onlyIds?: string[]): Promise<OrderPushResult> {
  const run = async (): Promise<OrderPushResult> => {
    const result: OrderPushResult = { sent: 0, confirmed: 0, skipped: [] };
    if (!isOnline()) return result;
    // Named orders are read by id: a push per new order must not read every unsynced one.
    let rows = onlyIds
      ? (await readRowsByIds('orders', [...new Set(onlyIds.map(String))])).filter((r) => r.synced !== null && Number(r.synced) === 0).map(rawOf)
      : (await readUnsyncedRows('orders')).map(rawOf);
    // A row another till has not uploaded is that till's to push.
    rows = rows.filter((r) => !(r.peer_origin && !r.peer_uploaded));
    const copies = await unpaidCopiesOf(rows);
    rows = rows.filter((r) => !copies.held.has(String(r.id)));
    for (let i = 0; i < rows.length; i += ORDER_PUSH_BATCH_SIZE) {
      const slice = rows.slice(i, i + ORDER_PUSH_BATCH_SIZE);
      const additions = (await additionsOf(slice.map((o) => String(o.id)))).map(rawOf);
      const res = await syncBulk({ orders: orderWires(slice, additions, copies), payments: [] });
      result.sent += slice.length;
      noteOrderNumberResetAt(answerMember(res, 'order_number_reset_at'));
      await noteRefusedList('order', answerMember(res, 'rejected'));
      const persisted = extractPersistedOrderIds(res) ?? new Set<string>();
      const numbers = extractAssignedOrderNumbers(res);
      const orgNumbers = extractAssignedOrgOrderNumbers(res);
      for (const o of slice) {
        const id = String(o.id);
        if (!persisted.has(id)) {
          result.skipped.push(id);
          continue;
        }
        const ids = additions.filter((a) => a.order_id === id).map((a) => String(a.id));
        await confirmPushed(o, ids, numbers.get(id), orgNumbers.get(id));
        result.confirmed++;
      }
    }
    if (result.skipped.length > 0) {
      logWarn(`[sync] Backend skipped ${result.skipped.length} order(s); kept unsynced for retry with backoff`);
    }
    return result;
  };
  const p = pushChain.then(run, run);
  pushChain = p.catch(() => undefined);
  return p;
}

// The cloud's copy of one order, stored locally; null when the cloud lacks it or cannot be asked.
export async function fetchCloudOrder(id: string): Promise<Order | null> {
  if (!isOnline()) return null;
  try {
    const res = await api.get(`/orders/${encodeURIComponent(id)}`, { timeout: HEALTH_PROBE_TIMEOUT_MS });
    const o = answerMember(res, 'order');
    if (!o || typeof o !== 'object' || String((o as Entity).id) !== id) return null;
    await persistServerOrders([o]);
    return o as Order;
  } catch {
    return null;
  }
}

export function nowStamp(): string {
  return nowIsoText();
}

export { answerMember };
