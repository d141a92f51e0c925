// What the waiter phones may do with orders through the hub: sign in by PIN, place an order, add
// items to one of their own orders, and list their orders. Every payload member is outside
// input: anything missing or mistyped is refused with the phone API's own error, never thrown.
import { and, eq, gte, or } from 'drizzle-orm';
import { checkWaiterPin } from '../data/auth';
import { businessDateOf, businessDayEnd, businessDayStart } from '../data/businessDay';
import { readRowById, readRowsWhere, type Entity } from '../data/rows';
import { orders as ordersTable } from '../data/schema';
import { isCancelledStatus } from '../data/statusWords';
import { isTruthyFlag } from '../services/cloudPayload';
import { addItems, createCafe } from '../services/orders';
import { settingsApi } from '../services/settings';
import { bridgeTimers, getAllowedMap, getMenuMap, getStation, hasCatalogMaps, sleep } from './bridgeState';
import { publishLanCatalog } from './catalog';
import { LanRequestError } from './errors';
import { asRecord, dedupeInFlight, reportLanPrintOutcome, toLanRequestError, type RequestDeadline } from './requestKit';

export const STATION_NOT_READY = "The cashier station isn't signed in, so tickets can't print. Ask the cashier to sign in.";
export const MENU_UNREADABLE = "The cashier can't read its menu right now. Try again in a moment.";
// The hub's own text for a phone that must slow down.
export const TOO_MANY_PINS = 'Too many wrong PINs. Wait a few minutes and try again.';
export const ADDITION_PRINT_PASSES = 8;
export const ADDITION_PRINT_PASS_MS = 1_000;
export const MY_ORDERS_MAX_DAYS = 31;
const DAY_MS = 86_400_000;

// ---- reading the payload ----

type Rec = Record<string, unknown>;


// A string or a finite number as text; anything else is absent.
function textOf(v: unknown): string | null {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return null;
}

function trimmedText(v: unknown): string {
  return (textOf(v) ?? '').trim();
}

function cut(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length > max ? chars.slice(0, max).join('') : text;
}

// A price as a decimal: a number, or a text that reads as one; anything else is 0.
function decimal(v: unknown): number {
  if (typeof v === 'number') return Number.isFinite(v) ? v : 0;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v.trim());
    return Number.isFinite(n) ? n : 0;
  }
  return 0;
}

function hasValue(v: unknown): boolean {
  return v !== undefined && v !== null && v !== '';
}

function ownerOf(order: Entity): string | null {
  for (const k of ['waiter_id', 'employee_id', 'created_by_id']) {
    if (hasValue(order[k])) return String(order[k]);
  }
  return null;
}

// The waiter the hub took from the phone's session.
function waiterIdOf(payload: Rec): string {
  const id = trimmedText(asRecord(payload.waiter).id);
  if (!id) throw new LanRequestError(401, 'session_expired', 'Please sign in again');
  return id;
}

function metaOf(order: Entity): Rec {
  if (typeof order.meta === 'string') {
    try {
      return asRecord(JSON.parse(order.meta));
    } catch {
      return {};
    }
  }
  return asRecord(order.meta);
}

// ---- what phones see of an order ----

export function toPhoneOrder(order: Entity): Rec {
  const nullable = (k: string) => (order[k] === undefined ? null : order[k]);
  const table = hasValue(order.table_number) ? String(order.table_number) : null;
  const total = decimal(order.total_amount);
  const items = Array.isArray(order.items) ? order.items : [];
  const out: Rec = {
    id: String(order.id ?? ''),
    order_number: nullable('order_number'),
    daily_number: nullable('daily_number'),
    org_order_number: nullable('org_order_number'),
    till_code: nullable('till_code'),
    till_order_number: nullable('till_order_number'),
    table_number: nullable('table_number'),
    order_type_label: table !== null ? `Table ${table}` : 'Take Away',
    total_amount: total,
    status: hasValue(order.status) ? order.status : 'pending',
    created_at: order.created_at ?? null,
    waiter_receipt: metaOf(order).waiter_receipt ?? null,
    items: items.map((raw) => {
      const item = asRecord(raw);
      const department = [item.department, item.main_category, item.item_type].find((v) => hasValue(v)) ?? 'cafe';
      return { ...item, department };
    }),
  };
  if (hasValue(order.payment_status)) out.payment_status = order.payment_status;
  return out;
}

export function canAddItems(order: Entity): boolean {
  if (hasValue(order.delivery_method_id)) return false;
  const payment = String(order.payment_status ?? '').toLowerCase();
  if (payment === 'paid' || isCancelledStatus(order.payment_status)) return false;
  const status = hasValue(order.status) ? String(order.status).toLowerCase() : 'pending';
  return status === 'pending' || status === 'done';
}

// ---- order lines ----

export interface LanOrderLine {
  menu_item_id: string;
  menu_item_name: string;
  quantity: number;
  unit_price: number;
  subtotal: number;
  main_category: string;
  item_type: string;
  note?: string;
}

const quoted = (name: string) => `"${name}"`;

// Checks the phone's lines against the published menu, first failing line first; the lines are
// rebuilt from the catalog, never taken from the phone.
export function validateLanItems(lines: unknown[], waiterId: string): LanOrderLine[] {
  const menu = getMenuMap();
  const allowed = getAllowedMap().get(waiterId);
  return lines.map((raw) => {
    const line = asRecord(raw);
    const item = menu.get(textOf(line.menu_item_id) ?? '');
    if (!item) {
      const name = typeof line.menu_item_name === 'string' && line.menu_item_name !== '' ? line.menu_item_name : 'An item';
      throw new LanRequestError(409, 'menu_changed', `${quoted(name)} is no longer on the menu`);
    }
    if (allowed && !allowed.has(item.id)) {
      throw new LanRequestError(403, 'item_not_allowed', `${quoted(item.name)} isn't on your menu. Ask the owner if you need it.`);
    }
    const q = typeof line.quantity === 'number' || typeof line.quantity === 'string' ? Math.floor(Number(line.quantity)) : NaN;
    if (!Number.isFinite(q) || q < 1 || q > 999) {
      throw new LanRequestError(400, 'invalid_request', `Bad quantity for ${item.name}`);
    }
    if (Math.abs(decimal(line.unit_price) - item.price) > 0.001) {
      throw new LanRequestError(409, 'menu_changed', `The price of ${item.name} changed`);
    }
    const out: LanOrderLine = {
      menu_item_id: item.id,
      menu_item_name: item.name,
      quantity: q,
      unit_price: item.price,
      subtotal: Math.round(item.price * q * 100) / 100,
      main_category: item.department,
      item_type: item.department,
    };
    const note = typeof line.note === 'string' ? cut(line.note.trim(), 200) : '';
    if (note) out.note = note;
    return out;
  });
}

const sumOf = (lines: LanOrderLine[]) => Math.round(lines.reduce((s, l) => s + l.subtotal, 0) * 100) / 100;

function requireStation() {
  if (!getStation()) throw new LanRequestError(503, 'station_not_ready', STATION_NOT_READY);
}

// An empty price list is built first; a menu never read yet is not an empty menu.
async function ensureMenu(): Promise<void> {
  if (!hasCatalogMaps() || getMenuMap().size === 0) await publishLanCatalog();
  if (!hasCatalogMaps()) throw new LanRequestError(503, 'station_not_ready', MENU_UNREADABLE);
}

// Names the order changed, so the cashier's home reads only that order again.
function refreshDashboard(orderId: string) {
  if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent('cashier:refresh-dashboard', { detail: { orderIds: [orderId] } }));
}

// ---- sign-in ----

function fullNameOf(user: Entity): string {
  const full = typeof user.full_name === 'string' ? user.full_name.trim() : '';
  if (full) return full;
  const joined = [user.first_name, user.last_name].map((v) => (typeof v === 'string' ? v.trim() : '')).filter(Boolean).join(' ');
  return joined || String(user.username ?? '');
}

export async function handleVerifyPin(payload: unknown): Promise<unknown> {
  const p = asRecord(payload);
  const userId = trimmedText(p.user_id);
  const pin = typeof p.pin === 'string' ? p.pin : '';
  if (!userId || !pin) throw new LanRequestError(400, 'invalid_request', 'user_id and pin are required');
  const check = await checkWaiterPin(userId, pin, { phoneWithoutFailures: p.clean_phone === true });
  if (!check.user) {
    if (check.waitMs > 0) {
      throw new LanRequestError(429, 'too_many_attempts', TOO_MANY_PINS, { retry_after: Math.ceil(check.waitMs / 1000) });
    }
    throw new LanRequestError(401, 'invalid_pin', 'Wrong PIN');
  }
  const user = check.user;
  return { id: String(user.id), full_name: fullNameOf(user), username: String(user.username ?? ''), role: String(user.role ?? '') };
}

// ---- new orders ----

export async function handleCreateOrder(payload: unknown, deadline?: RequestDeadline): Promise<unknown> {
  const p = asRecord(payload);
  const waiterId = waiterIdOf(p);
  const input = asRecord(p.input);
  const clientId = trimmedText(input.client_order_id).toLowerCase();
  // Joined per waiter: another waiter's equal id must meet the owner check, not this answer.
  const key = clientId ? `order:${waiterId}:${clientId}` : null;
  return dedupeInFlight(key, (d) => createLanOrder(waiterId, input, clientId, d), deadline);
}

async function createLanOrder(waiterId: string, input: Rec, clientId: string, deadline: RequestDeadline): Promise<unknown> {
  requireStation();
  if (!Array.isArray(input.items) || input.items.length === 0) {
    throw new LanRequestError(400, 'invalid_request', 'An order needs at least one item');
  }
  await ensureMenu();
  const lines = validateLanItems(input.items, waiterId);
  const tableText = input.table_number === undefined || input.table_number === null ? '' : cut(trimmedText(input.table_number), 50);
  const table = tableText || null;
  const notes = typeof input.notes === 'string' ? cut(input.notes.trim(), 300) : '';
  const order: Entity = {
    employee_id: waiterId,
    waiter_id: waiterId,
    created_by_id: waiterId,
    type: 'cafe',
    order_type_label: table ? `Table ${table}` : 'Take Away',
    items: lines,
    total_amount: sumOf(lines),
  };
  if (clientId) order.client_order_id = clientId;
  if (notes) order.notes = notes;
  if (table) order.table_number = table;
  else if (input.is_takeaway === true) order.is_takeaway = true;

  let body: Rec;
  try {
    // A stored order with this id is answered whatever the clock; a new one is written only in time.
    body = asRecord((await createCafe(order, { deadline })).data);
  } catch (e) {
    throw toLanRequestError(e);
  }
  const created = asRecord(body.data);
  if (!hasValue(created.id)) throw new LanRequestError(500, 'http', 'The order could not be saved on the cashier');
  const owner = ownerOf(created);
  if (body.replayed && owner !== null && owner !== waiterId) {
    throw new LanRequestError(409, 'invalid_request', 'That order id is already in use. Please send the order again.');
  }
  const orderId = String(created.id);
  refreshDashboard(orderId);
  void reportLanPrintOutcome(orderId, async () => {
    const station = getStation();
    return station ? station.printOrder(orderId) : false;
  });
  return { order: toPhoneOrder(created), print: 'queued' };
}

// ---- added items ----

export async function handleAddItems(payload: unknown, deadline?: RequestDeadline): Promise<unknown> {
  const p = asRecord(payload);
  const waiterId = waiterIdOf(p);
  const orderId = trimmedText(p.order_id);
  const input = asRecord(p.input);
  const requestId = trimmedText(input.client_request_id);
  const key = requestId ? `add:${waiterId}:${orderId}:${requestId}` : null;
  return dedupeInFlight(key, (d) => addLanItems(waiterId, orderId, input, requestId, d), deadline);
}

const ORDER_GONE = 'That order is no longer on this till';

async function addLanItems(waiterId: string, orderId: string, input: Rec, requestId: string, deadline: RequestDeadline): Promise<unknown> {
  requireStation();
  const row = orderId ? await readRowById('orders', orderId) : null;
  if (!row) throw new LanRequestError(404, 'not_found', ORDER_GONE);
  const owner = ownerOf(row);
  if (owner !== null && owner !== waiterId) {
    throw new LanRequestError(403, 'not_your_order', 'You can only add items to your own orders');
  }
  if (!canAddItems(row)) {
    throw new LanRequestError(409, 'order_closed', 'This order is already paid or closed. Start a new order instead.');
  }
  if (!Array.isArray(input.items) || input.items.length === 0) {
    throw new LanRequestError(400, 'invalid_request', 'Add at least one item');
  }
  await ensureMenu();
  const lines = validateLanItems(input.items, waiterId);

  let additionId: string | null = null;
  try {
    const res = await addItems(orderId, { items: lines, updated_by: waiterId, addition_id: requestId || undefined, deadline });
    const body = asRecord(res.data);
    if (res.status >= 400) {
      // The service's own code stays; only an answer without one reads as a missing order.
      const code = typeof body.error === 'string' && body.error ? body.error : 'not_found';
      const message = typeof body.message === 'string' && body.message ? body.message : ORDER_GONE;
      throw new LanRequestError(res.status, code, message);
    }
    const given = body.addition_id ?? asRecord(body.data).addition_id;
    additionId = hasValue(given) ? String(given) : null;
  } catch (e) {
    throw toLanRequestError(e);
  }

  refreshDashboard(orderId);
  void reportLanPrintOutcome(orderId, () => printAddition(additionId));
  const after = await readRowById('orders', orderId);
  return { order: toPhoneOrder(after ?? row), added_total: sumOf(lines), print: 'queued' };
}

// The station prints additions from its own queue; this watches for the one just written.
async function printAddition(additionId: string | null): Promise<boolean> {
  for (let pass = 1; pass <= ADDITION_PRINT_PASSES; pass++) {
    const station = getStation();
    if (!station) return false;
    await station.printAdditions();
    if (!additionId) return true;
    const row = await readRowById('itemAdditions', additionId);
    if (!row || Number(row.printed) === 1) return true;
    if (pass < ADDITION_PRINT_PASSES) await sleep(ADDITION_PRINT_PASS_MS);
  }
  return false;
}

// ---- the waiter's orders ----

const DAY_KEY = /^\d{4}-\d{2}-\d{2}$/;
const validDay = (v: unknown): v is string => typeof v === 'string' && DAY_KEY.test(v);

export async function handleMyOrders(payload: unknown): Promise<unknown> {
  const p = asRecord(payload);
  const waiterId = trimmedText(p.waiter_id);
  if (!waiterId) throw new LanRequestError(401, 'session_expired', 'Please sign in again');
  const today = businessDateOf(bridgeTimers().now());
  const first = validDay(p.from) ? p.from : p.date;
  let start = businessDayStart(validDay(first) ? first : today).getTime();
  const last = [p.to, p.from, p.date].find(validDay) ?? today;
  const end = businessDayEnd(last).getTime() + 1;
  start = Math.max(start, end - MY_ORDERS_MAX_DAYS * DAY_MS);
  let lookback: number | undefined;
  try {
    lookback = await settingsApi.getLocalHistoryLookbackDays('cafe_waiter');
  } catch {
    lookback = undefined;
  }
  if (typeof lookback === 'number' && Number.isFinite(lookback)) {
    const from = new Date(today.getFullYear(), today.getMonth(), today.getDate() - Math.max(0, Math.floor(lookback)));
    start = Math.max(start, businessDayStart(from).getTime());
  }
  const startIso = new Date(start).toISOString();
  const endIso = new Date(end).toISOString();
  const rows = await readRowsWhere(
    ordersTable,
    and(or(eq(ordersTable.waiter_id, waiterId), eq(ordersTable.created_by_id, waiterId)), gte(ordersTable.created_at, startIso)),
  );
  const kept = rows.filter((r) => typeof r.created_at === 'string' && r.created_at >= startIso && r.created_at < endIso);
  kept.sort((a, b) => (String(a.created_at) < String(b.created_at) ? 1 : String(a.created_at) > String(b.created_at) ? -1 : 0));
  return {
    orders: kept.map((row) => {
      const out = toPhoneOrder(row);
      if (isTruthyFlag(row.is_printed) || isTruthyFlag(metaOf(row).is_printed)) out.print_status = 'printed';
      out.can_add_items = canAddItems(row);
      out.notes = hasValue(row.notes) ? row.notes : null;
      out.department_count = 1;
      return out;
    }),
  };
}
