// Deliveries: the details of a delivery order, its payments, and the customers' address
// history that later orders for the same phone are offered from.
import { centsOf } from '../data/money';
import { desc, eq, inArray, sql } from 'drizzle-orm';
import { api, failureStatus, HEALTH_PROBE_TIMEOUT_MS, isOnline, localAnswer, localFailure, type ApiResponse } from '../data/apiClient';
import { getDb } from '../data/db';
import { newLocalId, READ_BY_IDS_BATCH_SIZE, readRowById, readRows, readRowsByIds, readRowsWhere, upsertRowsIfPushed, type Entity } from '../data/rows';
import { deliveryAddresses, deliveryOrderDetails, deliveryPayments, orders as ordersTable } from '../data/schema';
import { logWarn } from '../data/safeLog';
import { getSessionUser } from '../data/session';
import {
  hasValue,
  inBackground,
  lower,
  nowIsoText,
  readSetting,
  userNames,
  withStaffNames,
  type Order,
} from './orderCommon';
import { changeOrderChild, withOrderLock } from './orderRows';
import { answerMember, persistServerOrders, pushUnsyncedOrders } from './orderSync';
import { timeMs } from './serviceKit';
import { getActiveShiftId } from './shifts';
import { checkPhone } from './textRules';

export const SAVED_ADDRESS_LIMIT = 5;
export const DELIVERY_STATUSES = ['pending', 'delivered', 'cancelled'];
export const DELIVERY_PAYMENT_STATUSES = ['pending', 'paid', 'cancelled'];
const DETAIL_FIELDS = ['courier_name', 'courier_phone', 'address', 'place_id', 'recipient_name', 'recipient_phone', 'notes'];

export interface SavedAddress {
  address: string;
  recipient_name: string | null;
  place_id: string | null;
  place_name: string | null;
}

// Orders carry the open shift's id unless a test supplies another source.
let shiftIdSource: () => string | null = getActiveShiftId;

export function setOrderShiftSource(fn: (() => string | null) | null): void {
  shiftIdSource = fn ?? getActiveShiftId;
}

export function activeShiftId(): string | null {
  try {
    return shiftIdSource() ?? null;
  } catch {
    return null;
  }
}

function rawOf(row: Entity): Entity {
  const { raw_json: _raw, ...rest } = row;
  return rest;
}

function textOrNull(v: unknown): string | null {
  if (v === undefined || v === null) return null;
  const t = String(v).trim();
  return t === '' ? null : t;
}

export async function deliveryDetailsOf(orderId: string): Promise<Entity | null> {
  const rows = await readRowsWhere(deliveryOrderDetails, eq(deliveryOrderDetails.order_id, orderId));
  return rows[0] ? rawOf(rows[0]) : null;
}

async function cachedPlaces(): Promise<Entity[]> {
  const raw = await readSetting('delivery_places_cache');
  if (!raw) return [];
  try {
    const v = JSON.parse(raw);
    const list = Array.isArray(v) ? v : Array.isArray(v?.places) ? v.places : [];
    return list.filter((p: unknown) => p && typeof p === 'object');
  } catch {
    return [];
  }
}

export async function placeName(placeId: unknown): Promise<string | null> {
  if (!hasValue(placeId)) return null;
  const place = (await cachedPlaces()).find((p) => String(p.id) === String(placeId));
  return place && hasValue(place.name) ? String(place.name) : null;
}

// Adds (or refreshes) one phone's address in the local history.
export async function rememberAddress(entry: { phone: unknown; address: unknown; recipient_name?: unknown; place_id?: unknown; place_name?: unknown; at?: string }): Promise<void> {
  const phone = textOrNull(entry.phone);
  const address = textOrNull(entry.address);
  if (!phone || !address) return;
  const db = await getDb();
  const existing = (await db.select().from(deliveryAddresses).where(eq(deliveryAddresses.phone, phone))) as Entity[];
  const same = existing.find((r) => lower(r.address) === lower(address));
  const values = {
    id: same ? String(same.id) : newLocalId(),
    phone,
    address,
    recipient_name: textOrNull(entry.recipient_name),
    place_id: textOrNull(entry.place_id),
    place_name: textOrNull(entry.place_name),
    last_used_at: entry.at ?? nowIsoText(),
  };
  const { id: _id, ...set } = values;
  await db.insert(deliveryAddresses).values(values).onConflictDoUpdate({ target: deliveryAddresses.id, set });
}

async function localAddresses(phone: string): Promise<SavedAddress[]> {
  const db = await getDb();
  const rows = (await db
    .select()
    .from(deliveryAddresses)
    .where(eq(deliveryAddresses.phone, phone))
    .orderBy(desc(deliveryAddresses.last_used_at))
    .limit(SAVED_ADDRESS_LIMIT)) as Entity[];
  return rows.map((r) => ({
    address: String(r.address),
    recipient_name: (r.recipient_name as string | null) ?? null,
    place_id: (r.place_id as string | null) ?? null,
    place_name: (r.place_name as string | null) ?? null,
  }));
}

export async function getSavedAddresses(phone: unknown): Promise<SavedAddress[]> {
  const p = textOrNull(phone);
  if (!p) return [];
  try {
    if (isOnline()) {
      try {
        const res = await api.get('/orders/delivery-addresses', { params: { phone: p }, timeout: HEALTH_PROBE_TIMEOUT_MS });
        const list = answerMember(res, 'addresses');
        if (Array.isArray(list)) {
          const out: SavedAddress[] = [];
          for (const a of list) {
            if (!a || typeof a !== 'object' || !hasValue((a as Entity).address)) continue;
            const e = a as Entity;
            const saved: SavedAddress = {
              address: String(e.address),
              recipient_name: textOrNull(e.recipient_name),
              place_id: textOrNull(e.place_id),
              place_name: textOrNull(e.place_name),
            };
            out.push(saved);
            await rememberAddress({ phone: p, ...saved, at: typeof e.last_used_at === 'string' ? e.last_used_at : undefined }).catch(() => undefined);
          }
          return out;
        }
      } catch {
        // the local history answers
      }
    }
    return await localAddresses(p);
  } catch {
    return [];
  }
}

// A new delivery order's details, as stored with the order.
export function newDeliveryDetails(order: Order, placeNameText: string | null, at: string): Entity {
  return {
    id: newLocalId(),
    order_id: order.id,
    method_id: order.delivery_method_id ?? null,
    method_name: order.order_type_label ?? null,
    address: textOrNull(order.delivery_address),
    place_id: textOrNull(order.delivery_place_id),
    place_name: placeNameText,
    recipient_name: textOrNull(order.recipient_name),
    recipient_phone: textOrNull(order.recipient_phone),
    courier_name: null,
    courier_phone: null,
    fee_cents: 0,
    status: 'pending',
    notes: null,
    delivered_at: null,
    created_at: at,
    updated_at: at,
    synced: 0,
  };
}

function paidCents(payments: Entity[]): number {
  return payments.filter((p) => lower(p.status) === 'paid').reduce((s, p) => s + Math.round(Number(p.amount_cents) || 0), 0);
}

function totalCents(order: Order): number {
  return centsOf(order.total_amount);
}

// Makes sure the cloud knows the order before a change to its delivery goes there.
async function ensureOrderUploaded(orderId: string): Promise<void> {
  const order = await readRowById('orders', orderId);
  if (order && !order.peer_uploaded) await pushUnsyncedOrders([orderId]);
}

export async function pushDeliveryDetails(orderId: string): Promise<boolean> {
  if (!isOnline()) return false;
  const details = await deliveryDetailsOf(orderId);
  if (!details || Number(details.synced) === 1) return false;
  await ensureOrderUploaded(orderId);
  const body: Entity = { fee_cents: details.fee_cents ?? 0, status: details.status ?? 'pending' };
  for (const k of DETAIL_FIELDS) body[k] = details[k] ?? null;
  try {
    await api.put(`/orders/${encodeURIComponent(orderId)}/delivery`, body);
  } catch (e) {
    logWarn('[sync] Failed to push delivery details; kept unsynced', e);
    return false;
  }
  // Changed while the push was on its way: that change goes out next time.
  let marked = false;
  await changeOrderChild('deliveryOrderDetails', details.id, (fresh) => {
    if (fresh.updated_at !== details.updated_at) return null;
    marked = true;
    return { ...fresh, synced: 1 };
  });
  return marked;
}

export async function pushDeliveryPayment(id: string): Promise<boolean> {
  if (!isOnline()) return false;
  const row = await readRowById('deliveryPayments', id);
  if (!row || Number(row.synced) === 1) return false;
  const p = rawOf(row);
  const orderId = String(p.order_id);
  await ensureOrderUploaded(orderId);
  const body: Entity = {
    id: p.id,
    amount_cents: p.amount_cents,
    method: p.method,
    courier_name: p.courier_name ?? null,
    notes: p.notes ?? null,
    status: p.status,
    processed_by: p.processed_by ?? null,
  };
  if (hasValue(p.shift_id)) body.shift_id = p.shift_id;
  // Taken while the cloud was out of reach, the money still counts for when it came in.
  if (hasValue(p.paid_at)) body.paid_at = p.paid_at;
  try {
    await api.post(`/orders/${encodeURIComponent(orderId)}/delivery-payments`, body);
    let marked = false;
    await changeOrderChild('deliveryPayments', id, (fresh) => {
      if (fresh.updated_at !== p.updated_at) return null;
      marked = true;
      return { ...fresh, synced: 1 };
    });
    return marked;
  } catch (e) {
    if (failureStatus(e) === 400) {
      const message = (e as { response?: { data?: { message?: unknown } } }).response?.data?.message;
      await changeOrderChild('deliveryPayments', id, (fresh) => ({ ...fresh, synced: 1, rejected: true, rejected_reason: typeof message === 'string' && message ? message : 'Rejected by server' }));
      logWarn('[sync] Delivery payment was rejected; will not retry', e);
    } else logWarn('[sync] Failed to push delivery payment; kept unsynced', e);
    return false;
  }
}

export async function updateDeliveryDetails(orderId: unknown, patch: Entity = {}): Promise<ApiResponse<{ delivery: Entity }>> {
  const id = String(orderId ?? '');
  return withOrderLock(id, async (tx) => {
    const order = await readRowById('orders', id);
    if (!order) throw localFailure(404, 'Order not found locally');
    if (patch.status !== undefined && !DELIVERY_STATUSES.includes(String(patch.status))) {
      throw localFailure(400, 'Invalid delivery status.');
    }
    for (const [k, label] of [['recipient_phone', 'Customer phone'], ['courier_phone', 'Courier phone']] as const) {
      const refused = patch[k] === undefined ? undefined : checkPhone(patch[k], label).error;
      if (refused) throw localFailure(400, refused);
    }
    const at = nowIsoText();
    const before = (await deliveryDetailsOf(id)) ?? newDeliveryDetails(rawOf(order), null, at);
    const next: Entity = { ...before };
    for (const k of DETAIL_FIELDS) if (patch[k] !== undefined) next[k] = textOrNull(patch[k]);
    if (patch.place_id !== undefined) next.place_name = await placeName(next.place_id);
    if (patch.fee_cents !== undefined) {
      const fee = Math.round(Number(patch.fee_cents));
      if (!Number.isFinite(fee) || fee < 0) throw localFailure(400, 'Invalid delivery fee.');
      next.fee_cents = fee;
    }
    if (patch.status !== undefined) {
      next.status = String(patch.status);
      next.delivered_at = next.status === 'delivered' ? at : null;
    }
    next.updated_at = at;
    next.synced = 0;
    await tx.write([{ table: 'deliveryOrderDetails', row: { ...next, order_id: id } }]);
    await rememberAddress({ phone: next.recipient_phone, address: next.address, recipient_name: next.recipient_name, place_id: next.place_id, place_name: next.place_name, at }).catch(() => undefined);
    inBackground(() => pushDeliveryDetails(id));
    return localAnswer({ delivery: next });
  });
}

export const DELIVERY_METHOD_MISSING = 'Say how the payment came in.';

export async function addDeliveryPayment(orderId: unknown, input: Entity = {}): Promise<ApiResponse<{ delivery_payment: Entity }>> {
  const id = String(orderId ?? '');
  return withOrderLock(id, async (tx) => {
    const order = await readRowById('orders', id);
    if (!order) throw localFailure(404, 'Order not found locally');
    const status = input.status === undefined || input.status === null ? 'paid' : String(input.status);
    if (!DELIVERY_PAYMENT_STATUSES.includes(status)) throw localFailure(400, 'Invalid delivery payment status.');
    const amount = Math.round(Number(input.amount_cents));
    if (!Number.isFinite(amount) || amount <= 0) throw localFailure(400, 'Invalid delivery payment amount.');
    // A method given as blank text is a method the user left out, not cash.
    if (typeof input.method === 'string' && input.method.trim() === '') throw localFailure(400, DELIVERY_METHOD_MISSING);
    const existing = (await readRowsWhere(deliveryPayments, eq(deliveryPayments.order_id, id))).map(rawOf);
    if (status === 'paid') {
      const total = totalCents(order);
      if (total > 0 && paidCents(existing) >= total) throw localFailure(400, 'This order is already fully paid.');
    }
    const at = nowIsoText();
    const user = getSessionUser();
    const payment: Entity = {
      id: newLocalId(),
      order_id: id,
      amount_cents: amount,
      method: textOrNull(input.method) ?? 'cash',
      courier_name: textOrNull(input.courier_name),
      notes: textOrNull(input.notes),
      status,
      processed_by: user?.id ?? null,
      shift_id: activeShiftId(),
      paid_at: status === 'paid' ? at : null,
      created_at: at,
      updated_at: at,
      synced: 0,
    };
    await tx.write([{ table: 'deliveryPayments', row: payment }]);
    inBackground(() => pushDeliveryPayment(String(payment.id)));
    return localAnswer({ delivery_payment: payment }, 201);
  });
}

// Pulls the cloud's delivery orders with their details and payments; rejects when it cannot.
export async function refreshDeliveries(params: Entity = {}): Promise<number> {
  const res = await api.get('/orders/deliveries', { params, timeout: HEALTH_PROBE_TIMEOUT_MS });
  const list = answerMember(res, 'orders');
  if (!Array.isArray(list)) return 0;
  const orders = list.filter((o) => o && typeof o === 'object' && hasValue((o as Entity).id)) as Entity[];
  await persistServerOrders(orders.map(({ delivery: _d, delivery_payments: _p, ...o }) => o));
  const orderIds = [...new Set(orders.map((o) => String(o.id)))];
  const localDetails = new Map<string, Entity>();
  for (let i = 0; i < orderIds.length; i += READ_BY_IDS_BATCH_SIZE) {
    const rows = await readRowsWhere(deliveryOrderDetails, inArray(deliveryOrderDetails.order_id, orderIds.slice(i, i + READ_BY_IDS_BATCH_SIZE)));
    for (const r of rows) localDetails.set(String(r.order_id), r);
  }
  const cloudPayments = orders.flatMap((o) =>
    (Array.isArray(o.delivery_payments) ? (o.delivery_payments as unknown[]) : [])
      .filter((p): p is Entity => !!p && typeof p === 'object' && hasValue((p as Entity).id))
      .map((p) => ({ p, orderId: String(o.id) })),
  );
  const localPayments = new Map((await readRowsByIds('deliveryPayments', [...new Set(cloudPayments.map(({ p }) => String(p.id)))])).map((r) => [String(r.id), r]));
  // Keyed by id, so an id the cloud sends twice is written once (the last, as row by row).
  const details = new Map<string, Entity>();
  for (const o of orders) {
    const d = o.delivery as Entity | null | undefined;
    if (!d || typeof d !== 'object') continue;
    const local = localDetails.get(String(o.id));
    if (local && Number(local.synced) !== 1) continue;
    const id = String(local?.id ?? (hasValue(d.id) ? d.id : newLocalId()));
    details.set(id, { ...d, id, order_id: String(o.id), synced: 1 });
  }
  const payments = new Map<string, Entity>();
  for (const { p, orderId } of cloudPayments) {
    const local = localPayments.get(String(p.id));
    if (local && Number(local.synced) === 0) continue;
    payments.set(String(p.id), { ...(local ? rawOf(local) : {}), ...p, order_id: orderId, synced: 1 });
  }
  // A change made here since the reads above stays: the writes re-check that the row is pushed.
  await upsertRowsIfPushed('deliveryOrderDetails', [...details.values()]);
  await upsertRowsIfPushed('deliveryPayments', [...payments.values()]);
  return orders.length;
}

// Rows pulled from the cloud keep the cloud's time text (another offset than ours), so times are
// compared parsed; unreadable ones go last.
export function newestFirst(a: Entity, b: Entity): number {
  const x = timeMs(a.created_at);
  const y = timeMs(b.created_at);
  const okX = Number.isFinite(x);
  const okY = Number.isFinite(y);
  if (okX && okY) return y - x;
  return okX === okY ? 0 : okX ? -1 : 1;
}

function groupByOrder(rows: Entity[]): Map<string, Entity[]> {
  const out = new Map<string, Entity[]>();
  for (const r of rows) {
    const key = String(r.order_id);
    const list = out.get(key);
    if (list) list.push(r);
    else out.set(key, [r]);
  }
  return out;
}

export async function getDeliveries(params: Entity = {}, options: { localOnly?: boolean } = {}): Promise<ApiResponse<{ orders: Entity[]; count: number }>> {
  if (!options?.localOnly && isOnline()) {
    try {
      await refreshDeliveries(params);
    } catch {
      // the local copy answers
    }
  }
  // The database picks the orders that have delivery details; the loop below still decides.
  const [deliveryOrders, details, payments, materials, names] = await Promise.all([
    readRowsWhere(ordersTable, sql`${ordersTable.id} IN (SELECT ${deliveryOrderDetails.order_id} FROM ${deliveryOrderDetails})`),
    readRows('deliveryOrderDetails'),
    readRows('deliveryPayments'),
    readRows('deliveryMaterials').catch(() => [] as Entity[]),
    userNames(),
  ]);
  const detailByOrder = new Map(details.map((d) => [String(d.order_id), rawOf(d)]));
  const paymentsByOrder = groupByOrder(payments);
  const materialsByOrder = groupByOrder(materials);
  const out: Entity[] = [];
  for (const row of deliveryOrders) {
    const order = rawOf(row);
    const d = detailByOrder.get(String(order.id));
    if (!d) continue;
    const own = (paymentsByOrder.get(String(order.id)) ?? [])
      .map((p): Entity => ({ ...rawOf(p), processed_by_name: (hasValue(p.processed_by) && names.get(String(p.processed_by))) || null }))
      .sort(newestFirst);
    const paid = paidCents(own);
    const total = totalCents(order);
    out.push({
      ...withStaffNames(order, names),
      delivery: {
        id: d.id,
        method_id: d.method_id ?? null,
        method_name: d.method_name ?? null,
        courier_name: d.courier_name ?? null,
        courier_phone: d.courier_phone ?? null,
        address: d.address ?? null,
        place_id: d.place_id ?? null,
        place_name: d.place_name ?? null,
        recipient_name: d.recipient_name ?? null,
        recipient_phone: d.recipient_phone ?? null,
        fee_cents: d.fee_cents ?? 0,
        status: d.status ?? 'pending',
        notes: d.notes ?? null,
        delivered_at: d.delivered_at ?? null,
      },
      delivery_payments: own,
      delivery_materials: (materialsByOrder.get(String(order.id)) ?? []).map(rawOf),
      delivery_payment_summary: { paid_cents: paid, is_paid: total > 0 ? paid >= total : paid > 0 },
    });
  }
  out.sort(newestFirst);
  return localAnswer({ orders: out, count: out.length });
}
