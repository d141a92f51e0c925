// Orders: the bulk sync tills push their orders and payments with, single reads and lists,
// item additions, status changes, deliveries with their payments and the customers' addresses,
// organization payment confirmation and the Z-report. Every write is keyed by the till's ids, so
// a retried push is stored once and answered like the first one.
import type { Store } from '../db.ts';
import { takings } from '../figures.ts';
import { HttpError, isObject } from '../http.ts';
import type { RouteContext, Router } from '../router.ts';
import { newId } from '../secrets.ts';
import { DEMO } from '../seed.ts';
import { takeStockForOrder } from '../stock.ts';
import { ADMIN_ROLES, findUser } from '../users.ts';
import { checkPushedPayment } from './payments.ts';

type Obj = Record<string, unknown>;

const MAX_ID = 100;
const MAX_BATCH = 500;
const MAX_ITEMS = 500;
const CLOSED_STATUSES = ['paid', 'done', 'completed'];
const MAX_ORDERS_LIMIT = 2000;
// Without a `limit` the whole list, unless DEVCLOUD_ORDERS_PAGE_LIMIT plays a cloud that pages it.
const ORDERS_PAGE_LIMIT = Math.max(Number(process.env.DEVCLOUD_ORDERS_PAGE_LIMIT) || 0, 0) || null;

interface OrderRow {
  id: string;
  business_id: string;
  branch_id: string | null;
  order_number: number | null;
  org_order_number: number | null;
  organization_id: string | null;
  status: string | null;
  created_at: string | null;
  updated_at: string;
  raw_json: string;
}

function parse(text: string | null | undefined): Obj {
  if (!text) return {};
  try {
    const v = JSON.parse(text);
    return isObject(v) ? v : {};
  } catch {
    return {};
  }
}

function validId(v: unknown): v is string {
  return typeof v === 'string' && v.trim() !== '' && v.length <= MAX_ID;
}

function money(v: unknown): number {
  const n = Number(v);
  return Number.isFinite(n) ? Math.round(n * 100) / 100 : 0;
}

function textOrNull(v: unknown, max = 500): string | null {
  if (v === undefined || v === null) return null;
  const t = String(v).trim();
  return t === '' ? null : t.slice(0, max);
}

function findOrder(store: Store, businessId: string, id: string): OrderRow | undefined {
  return store.db.prepare('SELECT * FROM cloud_orders WHERE business_id = ? AND id = ?').get(businessId, id) as OrderRow | undefined;
}

function orderIdTaken(store: Store, id: string): boolean {
  return !!store.db.prepare('SELECT 1 FROM cloud_orders WHERE id = ?').get(id);
}

function nextNumber(store: Store, businessId: string, series: string): number {
  const row = store.db
    .prepare('SELECT last_number FROM order_counters WHERE business_id = ? AND series = ?')
    .get(businessId, series) as { last_number: number } | undefined;
  const next = (row?.last_number ?? 0) + 1;
  store.db
    .prepare(
      `INSERT INTO order_counters (business_id, series, last_number) VALUES (?, ?, ?)
       ON CONFLICT (business_id, series) DO UPDATE SET last_number = excluded.last_number`,
    )
    .run(businessId, series, next);
  return next;
}

function deliveryOf(store: Store, orderId: string): Obj | null {
  const row = store.db.prepare('SELECT raw_json FROM order_delivery_details WHERE order_id = ?').get(orderId) as
    | { raw_json: string }
    | undefined;
  return row ? parse(row.raw_json) : null;
}

function deliveryPaymentsOf(store: Store, orderId: string): Obj[] {
  const rows = store.db
    .prepare('SELECT raw_json FROM order_delivery_payments WHERE order_id = ? ORDER BY created_at DESC')
    .all(orderId) as { raw_json: string }[];
  return rows.map((r) => parse(r.raw_json));
}

// The order as the cloud answers it.
function orderRecord(row: OrderRow): Obj {
  const o = parse(row.raw_json);
  return {
    ...o,
    id: row.id,
    order_number: row.order_number,
    org_order_number: row.org_order_number,
    organization_id: row.organization_id,
    status: row.status ?? o.status ?? 'pending',
    created_at: row.created_at ?? o.created_at,
    updated_at: row.updated_at,
  };
}

function cleanItems(items: unknown): Obj[] {
  if (!Array.isArray(items)) throw new HttpError(400, 'items must be a list');
  if (items.length > MAX_ITEMS) throw new HttpError(400, 'Too many items');
  return items.map((raw, i) => {
    if (!isObject(raw)) throw new HttpError(400, `Item ${i + 1} is not an object`);
    const quantity = Number(raw.quantity);
    if (!Number.isFinite(quantity) || quantity <= 0 || quantity > 999) throw new HttpError(400, `Item ${i + 1} has an invalid quantity`);
    const unit = Number(raw.unit_price ?? 0);
    if (!Number.isFinite(unit) || unit < 0) throw new HttpError(400, `Item ${i + 1} has an invalid price`);
    const subtotal = raw.subtotal === undefined || raw.subtotal === null ? unit * quantity : Number(raw.subtotal);
    return { ...raw, id: validId(raw.id) ? raw.id : newId(), quantity, unit_price: unit, subtotal: money(subtotal) };
  });
}

function isCancelledLine(item: Obj): boolean {
  return String(item.status ?? '').toLowerCase() === 'cancelled';
}

function lineTotal(items: Obj[]): number {
  return money(items.filter((i) => !isCancelledLine(i)).reduce((s, i) => s + (Number(i.subtotal) || 0), 0));
}

// Adds lines to an order's items: into the open line of the same menu item, else appended.
function mergeLines(existing: Obj[], added: Obj[]): Obj[] {
  const out = existing.map((i) => ({ ...i }));
  for (const item of added) {
    const same = out.find((l) => !isCancelledLine(l) && l.menu_item_id !== undefined && l.menu_item_id === item.menu_item_id);
    if (same) {
      same.quantity = (Number(same.quantity) || 0) + (Number(item.quantity) || 0);
      same.subtotal = money((Number(same.subtotal) || 0) + (Number(item.subtotal) || 0));
    } else out.push({ ...item });
  }
  return out;
}

// A total set by hand: additions raise it by what they add instead of the line sum replacing it.
function isPriceOverride(o: Obj): boolean {
  return o.is_price_override === true || o.is_price_override === 1 || o.is_price_override === '1' || o.is_price_override === 'true';
}

function isClosed(o: Obj): boolean {
  return CLOSED_STATUSES.includes(String(o.status ?? '').toLowerCase()) || String(o.payment_status ?? '').toLowerCase() === 'paid';
}

function rememberAddress(store: Store, businessId: string, d: Obj, at: string): void {
  const phone = textOrNull(d.recipient_phone, 40);
  const address = textOrNull(d.address ?? d.delivery_address, 300);
  if (!phone || !address) return;
  store.db
    .prepare(
      `INSERT INTO delivery_addresses (business_id, phone, address, recipient_name, place_id, place_name, last_used_at)
       VALUES (?, ?, ?, ?, ?, ?, ?)
       ON CONFLICT (business_id, phone, address) DO UPDATE SET
         recipient_name = excluded.recipient_name, place_id = excluded.place_id,
         place_name = excluded.place_name, last_used_at = excluded.last_used_at`,
    )
    .run(businessId, phone, address, textOrNull(d.recipient_name, 200), textOrNull(d.place_id ?? d.delivery_place_id, MAX_ID), textOrNull(d.place_name, 200), at);
}

function storeAddition(store: Store, businessId: string, orderId: string, addition: Obj, at: string): void {
  store.db
    .prepare(
      `INSERT INTO order_item_additions (id, order_id, business_id, created_at, raw_json) VALUES (?, ?, ?, ?, ?)
       ON CONFLICT (id) DO NOTHING`,
    )
    .run(addition.id, orderId, businessId, textOrNull(addition.added_at, 40) ?? at, JSON.stringify({ ...addition, order_id: orderId }));
}

function appliedAdditions(o: Obj): string[] {
  return Array.isArray(o.applied_addition_ids) ? (o.applied_addition_ids as unknown[]).filter(validId) : [];
}

function appliedCancellations(o: Obj): string[] {
  return Array.isArray(o.applied_cancellation_ids) ? (o.applied_cancellation_ids as unknown[]).filter(validId) : [];
}

function writeOrder(store: Store, row: OrderRow, o: Obj, at: string): OrderRow {
  const next: OrderRow = {
    ...row,
    status: textOrNull(o.status, 40) ?? row.status ?? 'pending',
    organization_id: textOrNull(o.organization_id, MAX_ID) ?? row.organization_id,
    updated_at: at,
    raw_json: JSON.stringify(o),
  };
  store.db
    .prepare(
      `UPDATE cloud_orders SET status = @status, organization_id = @organization_id, org_order_number = @org_order_number,
         updated_at = @updated_at, raw_json = @raw_json WHERE id = @id`,
    )
    .run(next);
  return next;
}

// Stores one pushed order (new, or a newer copy of a known one) and answers its numbers. A
// known order keeps the numbers it was given the first time.
// A paid order goes back to unpaid only once every payment the cloud holds for it is cancelled;
// a confirmed organization order, which has none, stays paid.
function reopenedByCancellation(store: Store, orderId: string, before: Obj): boolean {
  if (before.organization_payment_confirmed) return false;
  const rows = store.db.prepare('SELECT raw_json FROM payments WHERE order_id = ?').all(orderId) as { raw_json: string }[];
  return rows.length > 0 && rows.every((r) => String(parse(r.raw_json).status ?? '').toLowerCase() === 'cancelled');
}

function upsertPushedOrder(ctx: RouteContext, raw: Obj, at: string, refuse: (message: string) => void = () => undefined): OrderRow | null {
  const { store, device } = ctx;
  if (!validId(raw.id)) {
    refuse('Order id is missing or too long');
    return null;
  }
  const id = raw.id;
  let items: Obj[];
  try {
    items = cleanItems(raw.items ?? []);
  } catch (e) {
    refuse(e instanceof Error ? e.message : 'Invalid items');
    return null;
  }
  const additions = Array.isArray(raw.item_additions) ? (raw.item_additions as unknown[]).filter(isObject) : [];
  const { item_additions: _a, item_cancellation_ids: cancelIds, order_number: _n, org_order_number: _on, ...rest } = raw;
  const existing = findOrder(store, device.business_id, id);
  if (!existing && orderIdTaken(store, id)) {
    refuse('Order id is already in use');
    return null;
  }
  const applied = new Set(existing ? appliedAdditions(parse(existing.raw_json)) : []);
  for (const a of additions) if (validId(a.id)) applied.add(a.id);
  const before = existing ? parse(existing.raw_json) : {};
  // Additions the cloud applied that the pushing till has not seen (another till's) stay on
  // the order: the till's copy of the items lacks them.
  if (raw.total_amount !== undefined && raw.total_amount !== null && Number(raw.total_amount) < 0) {
    refuse('total_amount must not be negative');
    return null;
  }
  let remerged = false;
  let remergedAmount = 0;
  const known = new Set<string>([...additions.map((a) => String(a.id)), ...appliedAdditions(raw), ...appliedAdditions(isObject(raw.meta) ? raw.meta : {})]);
  for (const addId of appliedAdditions(before)) {
    if (known.has(addId)) continue;
    const row = store.db.prepare('SELECT raw_json FROM order_item_additions WHERE id = ? AND order_id = ?').get(addId, id) as { raw_json: string } | undefined;
    const added = row ? parse(row.raw_json).items : undefined;
    if (Array.isArray(added)) {
      const lines = added.filter(isObject);
      items = mergeLines(items, lines);
      remerged = true;
      remergedAmount += lineTotal(lines);
    }
  }
  const cancelled = new Set(appliedCancellations(before));
  if (Array.isArray(cancelIds)) for (const c of cancelIds) if (validId(c)) cancelled.add(c);
  const override = isPriceOverride({ ...before, ...rest });
  const given = raw.total_amount === undefined || raw.total_amount === null ? null : money(raw.total_amount);
  let total: number;
  if (given === null) total = lineTotal(items);
  else if (!remerged) total = given;
  else total = override ? money(given + remergedAmount) : lineTotal(items);
  const o: Obj = {
    ...before,
    ...rest,
    id,
    items,
    total_amount: total,
    applied_addition_ids: [...applied],
    applied_cancellation_ids: [...cancelled],
  };
  // What only the cloud decides stays the cloud's.
  for (const k of ['organization_payment_confirmed', 'organization_payment_confirmed_at', 'organization_payment_confirmed_by', 'organization_charge']) {
    if (before[k] !== undefined) o[k] = before[k];
  }
  if (before.payment_status === 'paid' && o.payment_status !== 'paid' && !reopenedByCancellation(store, id, before)) {
    // An older copy from a till that had not seen the payment: the order stays paid.
    o.payment_status = 'paid';
    if (isClosed({ status: before.status }) && !isClosed({ status: o.status }) && String(o.status ?? '').toLowerCase() !== 'cancelled') {
      o.status = before.status;
    }
  }
  let row: OrderRow;
  if (existing) {
    row = writeOrder(store, existing, o, at);
  } else {
    const orgId = textOrNull(raw.organization_id, MAX_ID);
    row = {
      id,
      business_id: device.business_id,
      branch_id: device.branch_id,
      order_number: nextNumber(store, device.business_id, 'orders'),
      org_order_number: orgId ? nextNumber(store, device.business_id, `org:${orgId}`) : null,
      organization_id: orgId,
      status: textOrNull(raw.status, 40) ?? 'pending',
      created_at: textOrNull(raw.created_at, 40) ?? at,
      updated_at: at,
      raw_json: JSON.stringify(o),
    };
    store.db
      .prepare(
        `INSERT INTO cloud_orders (id, business_id, branch_id, order_number, org_order_number, organization_id, status, created_at, updated_at, raw_json)
         VALUES (@id, @business_id, @branch_id, @order_number, @org_order_number, @organization_id, @status, @created_at, @updated_at, @raw_json)`,
      )
      .run(row);
    takeStockForOrder(store, device.business_id, o, at);
  }
  for (const a of additions) if (validId(a.id)) storeAddition(store, device.business_id, id, a, at);
  const isDelivery = o.type === 'delivery' || !!o.delivery_method_id;
  if (isDelivery && !deliveryOf(store, id)) {
    const d: Obj = {
      id: newId(),
      order_id: id,
      method_id: textOrNull(o.delivery_method_id, MAX_ID),
      method_name: textOrNull(o.order_type_label, 200),
      address: textOrNull(o.delivery_address, 300),
      place_id: textOrNull(o.delivery_place_id, MAX_ID),
      place_name: textOrNull(o.delivery_place_name, 200),
      recipient_name: textOrNull(o.recipient_name, 200),
      recipient_phone: textOrNull(o.recipient_phone, 40),
      courier_name: null,
      courier_phone: null,
      fee_cents: 0,
      status: 'pending',
      notes: null,
      delivered_at: null,
    };
    store.db
      .prepare('INSERT INTO order_delivery_details (order_id, business_id, updated_at, raw_json) VALUES (?, ?, ?, ?)')
      .run(id, device.business_id, at, JSON.stringify(d));
    rememberAddress(store, device.business_id, d, at);
  }
  return row;
}

function storePayment(ctx: RouteContext, raw: Obj, at: string): boolean {
  if (!validId(raw.id)) return false;
  const orderId = textOrNull(raw.order_id, MAX_ID);
  const existing = ctx.store.db.prepare('SELECT raw_json, created_at FROM payments WHERE id = ?').get(raw.id) as
    | { raw_json: string; created_at: string | null }
    | undefined;
  const before = existing ? parse(existing.raw_json) : {};
  const merged: Obj = { ...before, ...raw, business_id: ctx.device.business_id };
  // The paid-twice mark, once set, stays (a till's older copy may lack it).
  if (before.duplicate_payment === true) merged.duplicate_payment = true;
  ctx.store.db
    .prepare(
      `INSERT INTO payments (id, order_id, raw_json, created_at, updated_at) VALUES (?, ?, ?, ?, ?)
       ON CONFLICT (id) DO UPDATE SET order_id = excluded.order_id, raw_json = excluded.raw_json, updated_at = excluded.updated_at`,
    )
    .run(raw.id, orderId, JSON.stringify(merged), existing?.created_at ?? textOrNull(raw.created_at, 40) ?? at, at);
  checkPushedPayment(ctx.store, ctx.device, raw.id, at);
  return true;
}

function requireOrder(ctx: RouteContext): OrderRow {
  const row = findOrder(ctx.store, ctx.device.business_id, ctx.params.id);
  if (!row) throw new HttpError(404, 'Order not found');
  return row;
}

function dateBound(v: string | null, end: boolean): number | null {
  if (!v) return null;
  const day = /^\d{4}-\d{2}-\d{2}$/.test(v);
  const ms = Date.parse(day ? `${v}T${end ? '23:59:59.999' : '00:00:00.000'}` : v);
  return Number.isFinite(ms) ? ms : null;
}

function inRange(created: unknown, from: number | null, to: number | null): boolean {
  const ms = Date.parse(String(created ?? ''));
  if (!Number.isFinite(ms)) return from === null && to === null;
  return (from === null || ms >= from) && (to === null || ms <= to);
}

function flag(v: string | null): boolean {
  return v === 'true' || v === '1';
}

function listOrders(ctx: RouteContext): Obj[] {
  const q = ctx.query;
  const rows = ctx.store.db
    .prepare('SELECT * FROM cloud_orders WHERE business_id = ? ORDER BY created_at DESC')
    .all(ctx.device.business_id) as OrderRow[];
  const from = dateBound(q.get('date_from'), false);
  const to = dateBound(q.get('date_to'), true);
  const employee = q.get('employee_id');
  const type = q.get('type');
  return rows
    .map(orderRecord)
    .filter((o) => inRange(o.created_at, from, to))
    .filter((o) => !flag(q.get('exclude_delivery')) || (o.type !== 'delivery' && !o.delivery_method_id))
    .filter((o) => !flag(q.get('exclude_organization')) || !o.organization_id)
    .filter((o) => !employee || o.employee_id === employee || o.waiter_id === employee)
    .filter((o) => !type || o.type === type);
}

function addItems(ctx: RouteContext, reconcile: boolean) {
  const body = isObject(ctx.body) ? ctx.body : {};
  const at = ctx.now().toISOString();
  return ctx.store.tx(() => {
    const row = findOrder(ctx.store, ctx.device.business_id, ctx.params.id);
    // The till keeps the addition queued until it has pushed the order itself.
    if (!row) return { body: { status: 'success', message: 'Order not found; push the order first', data: { order: null }, order: null } };
    const items = cleanItems(body.items ?? []);
    const additionId = validId(body.addition_id) ? body.addition_id : newId();
    const o = parse(row.raw_json);
    const applied = appliedAdditions(o);
    if (applied.includes(additionId)) {
      const current = orderRecord(row);
      return { body: { status: 'success', data: { addition_id: additionId, order: current, replayed: true } } };
    }
    const owner = ctx.store.db.prepare('SELECT order_id FROM order_item_additions WHERE id = ?').get(additionId) as { order_id: string } | undefined;
    if (owner && owner.order_id !== row.id) throw new HttpError(409, 'This addition id belongs to another order');
    if (!reconcile && isClosed(o)) throw new HttpError(400, 'This order has already been paid');
    const merged = mergeLines(Array.isArray(o.items) ? (o.items as Obj[]) : [], items);
    const total = isPriceOverride(o) ? money(money(o.total_amount) + lineTotal(items)) : lineTotal(merged);
    const next: Obj = { ...o, items: merged, total_amount: total, applied_addition_ids: [...applied, additionId] };
    const written = writeOrder(ctx.store, { ...row, org_order_number: row.org_order_number }, next, at);
    storeAddition(ctx.store, ctx.device.business_id, row.id, {
      id: additionId,
      items,
      added_by: textOrNull(body.updated_by, MAX_ID),
      added_at: at,
      printed_at_till: body.printed_at_till === true,
      reconciled: reconcile || undefined,
    }, at);
    return { body: { status: 'success', data: { addition_id: additionId, order: orderRecord(written) } } };
  });
}

// The day's takings as the back office reads them: figures, payments by method, sales by
// employee and by category, and the cancelled orders.
function zReport(ctx: RouteContext): Obj {
  const from = dateBound(ctx.query.get('start_date'), false);
  const to = dateBound(ctx.query.get('end_date'), true);
  const businessId = ctx.device.business_id;
  const all = (ctx.store.db.prepare('SELECT * FROM cloud_orders WHERE business_id = ?').all(businessId) as OrderRow[]).map(orderRecord);
  const orders = all.filter((o) => inRange(o.created_at, from, to));
  // The takings are the payments made within the period (till and delivery), whatever day their
  // orders were placed; organization orders are charged to credit and are no takings.
  const ids = new Set(all.map((o) => String(o.id)));
  const orgIds = new Set(all.filter((o) => (o.organization_id ?? '') !== '').map((o) => String(o.id)));
  const paidAt = (p: Obj) => p.paid_at || p.actual_paid_at || p.created_at;
  const payments = (ctx.store.db.prepare('SELECT order_id, raw_json, created_at FROM payments').all() as { order_id: string | null; raw_json: string; created_at: string | null }[])
    .map((r): Obj => {
      const p = parse(r.raw_json);
      return { ...p, order_id: r.order_id ?? p.order_id, created_at: p.created_at ?? r.created_at };
    })
    // Scoped by the business's orders: payments written by other areas carry no business id.
    .filter((p) => ids.has(String(p.order_id)) && inRange(paidAt(p), from, to));
  const deliveryPayments = (ctx.store.db.prepare('SELECT raw_json, created_at FROM order_delivery_payments WHERE business_id = ?').all(businessId) as { raw_json: string; created_at: string | null }[])
    .map((r): Obj => {
      const p = parse(r.raw_json);
      return { ...p, created_at: p.created_at ?? r.created_at };
    })
    .filter((p) => inRange(paidAt(p), from, to));
  const taken = takings(payments, deliveryPayments, orgIds);
  const names = new Map<string, string>();
  const employeeName = (o: Obj): string => {
    if (typeof o.employee_name === 'string' && o.employee_name.trim()) return o.employee_name;
    const id = String(o.employee_id ?? o.waiter_id ?? o.cashier_id ?? '');
    if (!id) return 'Unknown';
    if (!names.has(id)) names.set(id, findUser(ctx.store, businessId, id)?.full_name ?? 'Unknown');
    return names.get(id)!;
  };
  const cancelled = orders.filter((o) => String(o.status).toLowerCase() === 'cancelled');
  const live = orders.filter((o) => String(o.status).toLowerCase() !== 'cancelled');
  const byEmployee = new Map<string, { orders_count: number; total_sales: number }>();
  const byCategory = new Map<string, { count: number; amount: number }>();
  for (const o of live) {
    const name = employeeName(o);
    const e = byEmployee.get(name) ?? { orders_count: 0, total_sales: 0 };
    byEmployee.set(name, { orders_count: e.orders_count + 1, total_sales: money(e.total_sales + money(o.total_amount)) });
    for (const i of Array.isArray(o.items) ? (o.items as Obj[]) : []) {
      if (isCancelledLine(i)) continue;
      const category = String(i.main_category ?? i.category ?? 'other').toLowerCase();
      const c = byCategory.get(category) ?? { count: 0, amount: 0 };
      byCategory.set(category, { count: c.count + (Number(i.quantity) || 0), amount: money(c.amount + money(i.subtotal)) });
    }
  }
  // The sales are the takings, so each method's share is of the figure it is shown against.
  const gross = taken.cents / 100;
  return {
    summary: { total_orders: live.length, gross_sales: gross, refunds: 0, net_sales: gross },
    period_start: from === null ? null : new Date(from).toISOString(),
    period_end: to === null ? null : new Date(to).toISOString(),
    report_date: ctx.now().toISOString(),
    payment_breakdown: [...taken.byMethod].map(([method, m]) => ({
        method,
        count: m.count,
        amount: m.cents / 100,
        percentage: taken.cents > 0 ? Math.round((m.cents / taken.cents) * 100_000) / 1000 : 0,
      })),
    employee_activity: [...byEmployee].map(([employee_name, e]) => ({ employee_name, ...e })),
    category_breakdown: [...byCategory].map(([category, c]) => ({ category, ...c })),
    voided_transactions: cancelled.map((o) => ({
      order_id: o.order_number ?? o.id,
      employee_name: employeeName(o),
      amount: money(o.total_amount),
      created_at: o.created_at ?? null,
    })),
  };
}

function deliveryList(ctx: RouteContext): Obj[] {
  const rows = ctx.store.db
    .prepare(
      `SELECT o.* FROM cloud_orders o JOIN order_delivery_details d ON d.order_id = o.id
        WHERE o.business_id = ? ORDER BY o.created_at DESC`,
    )
    .all(ctx.device.business_id) as OrderRow[];
  const from = dateBound(ctx.query.get('date_from'), false);
  const to = dateBound(ctx.query.get('date_to'), true);
  return rows
    .map((r): Obj => ({ ...orderRecord(r), delivery: deliveryOf(ctx.store, r.id), delivery_payments: deliveryPaymentsOf(ctx.store, r.id) }))
    .filter((o) => inRange(o.created_at, from, to));
}

const DELIVERY_STATUSES = ['pending', 'delivered', 'cancelled'];
const DELIVERY_PAYMENT_STATUSES = ['pending', 'paid', 'cancelled'];

export function registerOrders(router: Router): void {
  router.post('/api/orders/sync', (ctx) => {
    const body = isObject(ctx.body) ? ctx.body : {};
    const orders = Array.isArray(body.orders) ? body.orders : [];
    const payments = Array.isArray(body.payments) ? body.payments : [];
    if (orders.length + payments.length > MAX_BATCH) throw new HttpError(413, 'Too many records in one push');
    const at = ctx.now().toISOString();
    return ctx.store.tx(() => {
      const persisted: string[] = [];
      const numbers: Obj[] = [];
      const rejected: Obj[] = [];
      for (const raw of orders) {
        if (!isObject(raw)) continue;
        const row = upsertPushedOrder(ctx, raw, at, (message) => rejected.push({ id: validId(raw.id) ? raw.id : null, message }));
        if (!row) continue;
        persisted.push(row.id);
        numbers.push({ id: row.id, order_number: row.order_number, org_order_number: row.org_order_number });
      }
      const paymentIds: string[] = [];
      for (const raw of payments) if (isObject(raw) && storePayment(ctx, raw, at)) paymentIds.push(String(raw.id));
      return {
        body: {
          status: 'success',
          data: { persisted_ids: persisted, payments_persisted_ids: paymentIds, orders: numbers, rejected, order_number_reset_at: null },
        },
      };
    });
  });

  router.post('/api/orders', (ctx) => {
    if (!isObject(ctx.body) || !validId(ctx.body.id)) throw new HttpError(400, 'Order id is required');
    cleanItems(ctx.body.items ?? []);
    const at = ctx.now().toISOString();
    const row = ctx.store.tx(() =>
      upsertPushedOrder(ctx, ctx.body as Obj, at, (message) => {
        throw new HttpError(400, message, { error: 'invalid_request' });
      }),
    );
    if (!row) throw new HttpError(400, 'Order could not be stored');
    return { status: 201, body: { status: 'success', data: { order: orderRecord(row) } } };
  });

  router.get('/api/orders', (ctx) => {
    const orders = listOrders(ctx);
    const limit = Number(ctx.query.get('limit')) || ORDERS_PAGE_LIMIT;
    if (!limit) return { body: { status: 'success', data: { orders, count: orders.length } } };
    const size = Math.min(Math.max(limit, 1), MAX_ORDERS_LIMIT);
    const page = Math.max(Number(ctx.query.get('page')) || 1, 1);
    const slice = orders.slice((page - 1) * size, page * size);
    return { body: { status: 'success', data: { orders: slice, count: orders.length, page } } };
  });

  router.get('/api/orders/z-report', (ctx) => ({ body: { status: 'success', data: { zReport: zReport(ctx) } } }));

  router.get('/api/orders/deliveries', (ctx) => {
    const orders = deliveryList(ctx);
    return { body: { status: 'success', data: { orders, count: orders.length } } };
  });

  router.get('/api/orders/delivery-addresses', (ctx) => {
    const phone = (ctx.query.get('phone') ?? '').trim();
    const rows = phone
      ? (ctx.store.db
          .prepare(
            `SELECT address, recipient_name, place_id, place_name, last_used_at FROM delivery_addresses
              WHERE business_id = ? AND phone = ? ORDER BY last_used_at DESC LIMIT 20`,
          )
          .all(ctx.device.business_id, phone) as Obj[])
      : [];
    return { body: { status: 'success', data: { addresses: rows } } };
  });

  router.get('/api/orders/item-additions', (ctx) => {
    const from = dateBound(ctx.query.get('date_from'), false);
    const rows = ctx.store.db
      .prepare('SELECT raw_json, created_at FROM order_item_additions WHERE business_id = ? ORDER BY created_at')
      .all(ctx.device.business_id) as { raw_json: string; created_at: string }[];
    const itemAdditions = rows.filter((r) => inRange(r.created_at, from, null)).map((r) => parse(r.raw_json));
    return { body: { status: 'success', data: { itemAdditions } } };
  });

  router.get('/api/orders/:id', (ctx) => ({ body: { status: 'success', data: { order: orderRecord(requireOrder(ctx)) } } }));

  router.post('/api/orders/:id/items', (ctx) => addItems(ctx, false));
  router.post('/api/orders/:id/items/reconcile', (ctx) => addItems(ctx, true));

  router.delete('/api/orders/:id/items/:itemId/cancel', (ctx) => {
    const body = isObject(ctx.body) ? ctx.body : {};
    const at = ctx.now().toISOString();
    return ctx.store.tx(() => {
      const row = requireOrder(ctx);
      const o = parse(row.raw_json);
      const cancellationId = validId(body.cancellation_id) ? body.cancellation_id : null;
      const applied = appliedCancellations(o);
      // A re-sent cancellation is answered without cancelling again.
      if (cancellationId && applied.includes(cancellationId)) {
        return { body: { status: 'success', data: { order: orderRecord(row), replayed: true } } };
      }
      const items = Array.isArray(o.items) ? (o.items as Obj[]).map((i) => ({ ...i })) : [];
      const item = items.find((i) => String(i.id) === ctx.params.itemId);
      if (!item) throw new HttpError(404, 'Item not found on this order');
      if (!isCancelledLine(item)) {
        const qty = Number(item.quantity) || 0;
        const cancelQty = body.quantity === undefined || body.quantity === null ? qty : Math.min(qty, Number(body.quantity) || 0);
        if (cancelQty <= 0) throw new HttpError(400, 'Quantity to cancel must be positive');
        if (cancelQty >= qty) {
          Object.assign(item, { status: 'cancelled', cancelled_at: at, cancelled_by: textOrNull(body.updated_by, MAX_ID) });
        } else {
          const unit = qty > 0 ? (Number(item.subtotal) || 0) / qty : 0;
          item.quantity = qty - cancelQty;
          item.subtotal = money(unit * (qty - cancelQty));
          items.push({ ...item, id: `${item.id}:c:${at}`, quantity: cancelQty, subtotal: money(unit * cancelQty), status: 'cancelled', cancelled_at: at });
        }
      }
      const appliedNext = cancellationId ? [...applied, cancellationId] : applied;
      const written = writeOrder(ctx.store, row, { ...o, items, total_amount: lineTotal(items), applied_cancellation_ids: appliedNext }, at);
      return { body: { status: 'success', data: { order: orderRecord(written) } } };
    });
  });

  const setStatus = (ctx: RouteContext) => {
    const body = isObject(ctx.body) ? ctx.body : {};
    const status = textOrNull(body.status, 40);
    if (!status) throw new HttpError(400, 'Status is required');
    const at = ctx.now().toISOString();
    return ctx.store.tx(() => {
      const row = requireOrder(ctx);
      const o = parse(row.raw_json);
      const next: Obj = { ...o, status };
      if (body.payment_status !== undefined) next.payment_status = textOrNull(body.payment_status, 40);
      if (body.cancel_reason !== undefined) next.cancel_reason = textOrNull(body.cancel_reason);
      const written = writeOrder(ctx.store, row, next, at);
      return { body: { status: 'success', data: { order: orderRecord(written) } } };
    });
  };
  router.put('/api/orders/:id/status', setStatus);
  router.patch('/api/orders/:id/status', setStatus);

  router.put('/api/orders/:id/delivery', (ctx) => {
    const body = isObject(ctx.body) ? ctx.body : {};
    const at = ctx.now().toISOString();
    return ctx.store.tx(() => {
      const row = requireOrder(ctx);
      const before = deliveryOf(ctx.store, row.id) ?? { id: newId(), order_id: row.id, status: 'pending', fee_cents: 0 };
      const next: Obj = { ...before };
      for (const k of ['courier_name', 'courier_phone', 'address', 'place_id', 'place_name', 'recipient_name', 'recipient_phone', 'notes']) {
        if (body[k] !== undefined) next[k] = textOrNull(body[k]);
      }
      if (body.fee_cents !== undefined) {
        const fee = Math.round(Number(body.fee_cents));
        if (!Number.isFinite(fee) || fee < 0) throw new HttpError(400, 'Invalid delivery fee');
        next.fee_cents = fee;
      }
      if (body.status !== undefined) {
        const s = String(body.status);
        if (!DELIVERY_STATUSES.includes(s)) throw new HttpError(400, 'Invalid delivery status.');
        next.status = s;
        next.delivered_at = s === 'delivered' ? (before.status === 'delivered' ? before.delivered_at : at) : null;
      }
      ctx.store.db
        .prepare(
          `INSERT INTO order_delivery_details (order_id, business_id, updated_at, raw_json) VALUES (?, ?, ?, ?)
           ON CONFLICT (order_id) DO UPDATE SET updated_at = excluded.updated_at, raw_json = excluded.raw_json`,
        )
        .run(row.id, ctx.device.business_id, at, JSON.stringify(next));
      rememberAddress(ctx.store, ctx.device.business_id, next, at);
      return { body: { status: 'success', data: { delivery: next } } };
    });
  });

  router.post('/api/orders/:id/delivery-payments', (ctx) => {
    const body = isObject(ctx.body) ? ctx.body : {};
    const at = ctx.now().toISOString();
    return ctx.store.tx(() => {
      const row = requireOrder(ctx);
      const id = validId(body.id) ? body.id : newId();
      const known = ctx.store.db.prepare('SELECT raw_json, order_id FROM order_delivery_payments WHERE id = ?').get(id) as
        | { raw_json: string; order_id: string }
        | undefined;
      if (known) {
        if (known.order_id !== row.id) throw new HttpError(409, 'This payment id belongs to another order');
        return { body: { status: 'success', data: { delivery_payment: parse(known.raw_json), replayed: true } } };
      }
      const amount = Math.round(Number(body.amount_cents));
      if (!Number.isFinite(amount) || amount <= 0) throw new HttpError(400, 'Invalid delivery payment amount.');
      const status = body.status === undefined ? 'paid' : String(body.status);
      if (!DELIVERY_PAYMENT_STATUSES.includes(status)) throw new HttpError(400, 'Invalid delivery payment status.');
      const payment: Obj = {
        id,
        order_id: row.id,
        amount_cents: amount,
        method: textOrNull(body.method, 60) ?? 'cash',
        courier_name: textOrNull(body.courier_name, 120),
        notes: textOrNull(body.notes),
        status,
        processed_by: textOrNull(body.processed_by, MAX_ID),
        shift_id: textOrNull(body.shift_id, MAX_ID),
        paid_at: status === 'paid' ? (textOrNull(body.paid_at, 40) ?? at) : null,
        created_at: at,
      };
      ctx.store.db
        .prepare('INSERT INTO order_delivery_payments (id, order_id, business_id, created_at, raw_json) VALUES (?, ?, ?, ?, ?)')
        .run(id, row.id, ctx.device.business_id, at, JSON.stringify(payment));
      return { status: 201, body: { status: 'success', data: { delivery_payment: payment } } };
    });
  });

  router.post('/api/orders/:id/organization-payment/confirm', (ctx) => {
    const body = isObject(ctx.body) ? ctx.body : {};
    const at = ctx.now().toISOString();
    return ctx.store.tx(() => {
      const row = requireOrder(ctx);
      if (!row.organization_id) throw new HttpError(400, 'This is not an organization order');
      const who = validId(body.confirmed_by) ? findUser(ctx.store, ctx.device.business_id, body.confirmed_by) : undefined;
      if (!who || who.is_active !== 1 || !ADMIN_ROLES.includes(who.role)) {
        throw new HttpError(403, 'Only an owner or administrator may confirm organization payments');
      }
      const o = parse(row.raw_json);
      if (o.organization_payment_confirmed) throw new HttpError(400, 'This order payment is already confirmed');
      // A till may have cancelled it after the owner's list was loaded: nothing to charge.
      if ([o.status, o.payment_status].some((v) => String(v ?? '').toLowerCase() === 'cancelled')) {
        throw new HttpError(400, 'This order was cancelled');
      }
      // The charge is the total at confirmation: the organization's balance counts it.
      const next: Obj = {
        ...o,
        payment_status: 'paid',
        organization_charge: money(o.total_amount),
        organization_payment_confirmed: true,
        organization_payment_confirmed_at: at,
        organization_payment_confirmed_by: who.id,
      };
      const written = writeOrder(ctx.store, row, next, at);
      return { body: { status: 'success', message: 'Organization payment confirmed', data: { order: orderRecord(written) } } };
    });
  });
}

// Admin route: a waiter's order placed for a branch (the demo branch unless `branch_id`), stored
// as a pushed order and announced with `new_order` to the branch's tills, so flows have orders
// before the till's own order entry takes them. `quiet` stores without announcing.
export function registerOrdersDev(router: Router): void {
  router.post('/__dev/orders', (ctx) => {
    if (!isObject(ctx.body)) throw new HttpError(400, 'An order object is required');
    const { branch_id: branchField, quiet, ...order } = ctx.body;
    if (!validId(order.id)) throw new HttpError(400, 'Order id is required');
    const branch = textOrNull(branchField, MAX_ID) ?? DEMO.branch.id;
    const owner = ctx.store.db.prepare('SELECT business_id FROM branches WHERE id = ?').get(branch) as { business_id: string } | undefined;
    if (!owner) throw new HttpError(404, 'Branch not found');
    const at = ctx.now().toISOString();
    const device = { id: '', business_id: owner.business_id, branch_id: branch, device_name: null, enrolled_at: at };
    const row = ctx.store.tx(() =>
      upsertPushedOrder({ ...ctx, device }, order, at, (message) => {
        throw new HttpError(400, message);
      }),
    );
    if (!row) throw new HttpError(400, 'Order could not be stored');
    const stored = orderRecord(row);
    const delivered = quiet === true ? 0 : ctx.realtime.emit('new_order', { order: stored }, { branch });
    return { status: 201, body: { status: 'success', data: { order: stored }, delivered } };
  });
}
