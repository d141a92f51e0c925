// The orders service: online first against the cloud, the local database as the fallback and
// as the till's own record. New orders and changes are written locally unsynced and pushed in
// the background; reads answer from the local tables after refreshing them when online.
import { and, eq, sql, type SQL } from 'drizzle-orm';
import type { SQLiteColumn } from 'drizzle-orm/sqlite-core';
import { api, HEALTH_PROBE_TIMEOUT_MS, isOnline, localAnswer, localEnvelope, localFailure, localNotFound, type ApiResponse } from '../data/apiClient';
import { businessDayEnd, businessDayStart, currentBusinessDayKey, rangeBoundMs } from '../data/businessDay';
import { buildOfflineTicket } from '../data/offlineTicket';
import { recordPeerChanges } from '../data/peerJournal';
import { newLocalId, readRowById, readRows, readRowsByIds, readRowsWhere, type Entity } from '../data/rows';
import { logWarn } from '../data/safeLog';
import { getSessionUser } from '../data/session';
import { itemAdditions as itemAdditionsTable, orderColumns, orders as ordersTable } from '../data/schema';
import { closedOrderFailure, closedOrderText } from './closedOrders';
import { readCloudPages } from './cloudPages';
import { crossTill } from './crossTill';
import { announceOrgCreditChange } from './orgCredit';
import { ticketPrinting, type TicketPrintOptions } from './ticketPrinting';
import { anyTicketPrinted, writeTicketMarks, type TicketMark } from './ticketPrints';
import {
  CLOSED_FOR_PAYMENT,
  hasValue,
  inBackground,
  isDeliveryOrder,
  isOpenForPayment,
  isOrganizationOrder,
  itemsOf,
  lineTotal,
  lower,
  metaOf,
  money,
  now,
  nowIsoText,
  serialized,
  settingIsTrue,
  userNames,
  withStaffNames,
  FIRST_TICKET_ADDITIONS,
  type Order,
} from './orderCommon';
import {
  activeShiftId,
  addDeliveryPayment,
  deliveryDetailsOf,
  getDeliveries,
  getSavedAddresses,
  newDeliveryDetails,
  placeName,
  refreshDeliveries,
  rememberAddress,
  updateDeliveryDetails,
} from './orderDelivery';
import { getOrderNumberResetAt, noteOrderNumber, noteOrderNumberResetAt, numberNewOrder } from './orderNumbering';
import { changeOrder, changeOrderChild, isPrintedOrder, refuseIfPassed, withOrderLock, type WriteDeadline } from './orderRows';
import { checkOrderStock } from './orderStock';
import { PRINT_TILL_MEMBER, printedByStamp, printedHere, printStampForNewOrder, TAKEN_ON_TILL_MEMBER } from './printOwner';
import {
  answerMember,
  extractAssignedOrderNumbers,
  extractAssignedOrgOrderNumbers,
  extractPersistedOrderIds,
  extractPersistedPaymentIds,
  fetchCloudOrder,
  isAddItemsOrderMissing,
  markItemAdditionRejected,
  markItemAdditionSynced,
  normalizeOrderPayload,
  persistServerItemAddition,
  persistServerOrders,
  pushPendingItemAdditions,
  pushPendingItemAdditionsDetailed,
  pushPendingItemCancellations,
  pushUnsyncedOrders,
  syncBulk,
} from './orderSync';
import { CANCELLED_SPELLINGS_SQL, isCancelledStatus } from '../data/statusWords';

export const TABLE_REQUIRED_MESSAGE = 'Table selection is required to create an order.';
export const Z_REPORT_OFFLINE_MESSAGE = 'Z-report requires online connection to backend';
export const ORG_CONFIRM_OFFLINE_MESSAGE = "Confirming an organization order's payment requires an online connection.";
export const ORG_CONFIRM_UNSYNCED_MESSAGE = 'This order has changes that are not in the cloud yet. Sync first, then retry.';
export const NEGATIVE_TOTAL_MESSAGE = "An order's total can't be below 0.";
export const CANCELLATION_PRINT_WINDOW_MS = 24 * 3_600_000;
export const ORDER_FETCH_TIMEOUT_MS = HEALTH_PROBE_TIMEOUT_MS;
const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const UNPRINTED_STATUSES = ['pending', 'preparing', 'ready'];
// A paid order still waits for its tickets; one closed longer ago than this is history.
const PAID_UNPRINTED_STATUSES = ['done', 'completed', 'paid'];
export const PAID_UNPRINTED_WINDOW_MS = 24 * 3_600_000;
export { FIRST_TICKET_ADDITIONS } from './orderCommon';
// What a status change may set beside the status.
const STATUS_CHANGE_MEMBERS = ['payment_status', 'cancel_reason', 'cancelled_by', 'updated_by', 'reason'];

function rawOf(row: Entity): Entity {
  const { raw_json: _raw, ...rest } = row;
  return rest;
}

function textOrNull(v: unknown): string | null {
  if (v === undefined || v === null) return null;
  const t = String(v).trim();
  return t === '' ? null : t;
}

function hasTable(v: unknown): boolean {
  const t = textOrNull(v);
  return t !== null && t !== '0';
}

function isTrue(v: unknown): boolean {
  return v === true || v === 1 || v === '1' || v === 'true';
}

function answerBody<T extends Entity>(payload: T, status = 200): ApiResponse<T> {
  // The payload's keys inside `data` and beside `status`, as callers read either.
  return localEnvelope<T>({ status: 'success', ...payload, data: payload }, status);
}

async function localOrders(): Promise<Order[]> {
  return (await readRows('orders')).map(rawOf);
}

const DAY_MS = 86_400_000;

// The orders stored with a creation time near [fromMs, toMs]: the indexed text column picks them
// with a day's margin (times written with an offset sort by their local date), and the caller
// keeps the exact range by the parsed time.
async function localOrdersCreatedNear(fromMs: number, toMs: number, also: SQL = sql`1 = 1`): Promise<Order[]> {
  const from = new Date(fromMs - DAY_MS).toISOString();
  const to = new Date(toMs + DAY_MS).toISOString();
  return (await readRowsWhere(ordersTable, sql`${ordersTable.created_at} >= ${from} AND ${ordersTable.created_at} <= ${to} AND ${also}`)).map(rawOf);
}

// Rows that may hold a cancellation (of the order or of an item): the word is in the record or
// the status column. The exact rule runs on these few in script.
const MAYBE_CANCELLED = sql`(instr(lower(${ordersTable.raw_json}), 'cancel') > 0 OR instr(lower(coalesce(${ordersTable.status}, '')), 'cancel') > 0)`;

// ---- reads ----------------------------------------------------------------------------------

export interface OrderFilter {
  exclude_delivery?: unknown;
  exclude_organization?: unknown;
  employee_id?: unknown;
  type?: unknown;
  date_from?: unknown;
  date_to?: unknown;
  [key: string]: unknown;
}

function matchesFilter(order: Order, f: OrderFilter): boolean {
  const created = Date.parse(String(order.created_at ?? ''));
  const from = hasValue(f.date_from) ? rangeBoundMs(f.date_from, false) : NaN;
  const to = hasValue(f.date_to) ? rangeBoundMs(f.date_to, true) : NaN;
  if (Number.isFinite(from) && !(created >= from)) return false;
  if (Number.isFinite(to) && !(created <= to)) return false;
  if (isTrue(f.exclude_delivery) && isDeliveryOrder(order)) return false;
  if (isTrue(f.exclude_organization) && isOrganizationOrder(order)) return false;
  if (hasValue(f.employee_id)) {
    const e = String(f.employee_id);
    if (String(order.employee_id ?? '') !== e && String(order.waiter_id ?? '') !== e) return false;
  }
  if (hasValue(f.type) && String(order.type ?? '') !== String(f.type)) return false;
  return true;
}

function newestFirst(a: Order, b: Order): number {
  return String(b.created_at ?? '').localeCompare(String(a.created_at ?? ''));
}

async function pushBeforeRead(): Promise<void> {
  try {
    await pushUnsyncedOrders();
  } catch (e) {
    logWarn('[orders] Push before refresh failed; local orders stay unsynced', e);
  }
}

// Refreshes running, by their filter: a screen opened again while its last refresh still pages
// joins it instead of asking every page once more.
const runningRefreshes = new Map<string, Promise<Order[]>>();
const runningMerges = new Map<string, Promise<unknown>>();

function joined<T>(running: Map<string, Promise<T>>, f: OrderFilter, start: () => Promise<T>): Promise<T> {
  const key = JSON.stringify(Object.entries(f).filter(([, v]) => hasValue(v)).sort(([a], [b]) => a.localeCompare(b)));
  const current = running.get(key);
  if (current) return current;
  const next = start().finally(() => {
    if (running.get(key) === next) running.delete(key);
  });
  running.set(key, next);
  return next;
}

// The cloud's orders of this filter merged into the local rows (when online), page by page; answers
// the cloud's orders. A failure part-way keeps the pages merged before it.
export function refreshFromCloud(filter: OrderFilter = {}): Promise<Order[]> {
  const f = filter ?? {};
  if (!isOnline()) return Promise.resolve([]);
  return joined(runningRefreshes, f, () => pullOrders(f, true));
}

// The same merge for a screen that reads the stored rows afterwards: the cloud's pages are not kept.
export function mergeFromCloud(filter: OrderFilter = {}): Promise<unknown> {
  const f = filter ?? {};
  if (!isOnline()) return Promise.resolve();
  return joined(runningMerges, f, () => pullOrders(f, false));
}

async function pullOrders(f: OrderFilter, keep: boolean): Promise<Order[]> {
  const cloudOnly: Order[] = [];
  await pushBeforeRead();
  try {
    const params: Entity = {};
    for (const [k, v] of Object.entries(f)) if (hasValue(v)) params[k] = v;
    let first = true;
    await readCloudPages(
      '/orders',
      params,
      'orders',
      async (list, res) => {
        if (first) noteOrderNumberResetAt(answerMember(res, 'order_number_reset_at'));
        first = false;
        await persistServerOrders(list);
        if (keep) for (const o of list) if (hasValue(o.id)) cloudOnly.push(o as Order);
      },
      ORDER_FETCH_TIMEOUT_MS,
    );
  } catch {
    // the local orders answer, with the cloud's pages merged before the failure
  }
  return cloudOnly;
}

export async function getAll(filter: OrderFilter = {}): Promise<ApiResponse<Order[]>> {
  const f = filter ?? {};
  const cloudOnly = await refreshFromCloud(f);
  const local = (await localOrders()).filter((o) => matchesFilter(o, f));
  const seen = new Set(local.map((o) => String(o.id)));
  const extra = cloudOnly.filter((o) => !seen.has(String(o.id)) && matchesFilter(o, { ...f, date_from: undefined, date_to: undefined }));
  const list = [...local, ...extra].sort(newestFirst);
  return localEnvelope<Order[]>({ status: 'success', data: list, orders: list });
}

export async function getById(orderId: unknown): Promise<ApiResponse<Entity>> {
  const id = String(orderId ?? '');
  let row = id ? await readRowById('orders', id) : null;
  if ((!row || itemsOf(row).length === 0) && id && isOnline()) {
    await fetchCloudOrder(id);
    row = await readRowById('orders', id);
  }
  if (!row) return localNotFound('Order not found offline') as ApiResponse<never>;
  const order = withStaffNames(rawOf(row), await userNames());
  return answerBody({ order });
}

// A member as the order reads it (raw_json over the column), trimmed and lower-cased, '' when missing.
function storedMemberLower(member: string, column: SQL | SQLiteColumn = sql`NULL`): SQL {
  const raw = ordersTable.raw_json;
  const path = `$.${member}`;
  return sql`coalesce(lower(trim(CASE WHEN json_valid(${raw}) THEN (CASE WHEN json_type(${raw}, ${path}) IS NOT NULL THEN json_extract(${raw}, ${path}) ELSE ${column} END) ELSE ${column} END)), '')`;
}

// The orders that may still be open, picked by the database; isOpenForPayment has the last word.
// The cashier home asks every few seconds, and reading every order of the last days each time
// holds up the page's other calls to the till (peer calls among them) while the answer travels.
async function ordersMaybeOpenForPayment(): Promise<Order[]> {
  const closed = sql.join(CLOSED_FOR_PAYMENT.map((s) => sql`${s}`), sql`, `);
  // The index on the payment state leaves out the paid history first (a row stored exactly
  // "paid" is paid by the rule too); the rule itself then looks only at what is left.
  const unpaid = orderColumns.payment_status;
  const rows = await readRowsWhere(
    ordersTable,
    sql`(${unpaid} < 'paid' OR ${unpaid} > 'paid' OR ${unpaid} IS NULL) AND ${storedMemberLower('status', ordersTable.status)} NOT IN (${closed}) AND ${storedMemberLower('payment_status')} <> 'paid'`,
  );
  return rows.map(rawOf);
}

export async function getOrdersForPayment(filter: OrderFilter = {}): Promise<ApiResponse<{ orders: Order[] }>> {
  const f = filter ?? {};
  const names = await userNames();
  const list = (await ordersMaybeOpenForPayment())
    .filter(isOpenForPayment)
    .filter((o) => matchesFilter(o, f))
    .map((o) => withStaffNames(o, names))
    .sort(newestFirst);
  return answerBody({ orders: list });
}

export async function getCancelledToday(): Promise<Order[]> {
  const day = currentBusinessDayKey();
  const from = businessDayStart(day).getTime();
  const to = businessDayEnd(day).getTime();
  return (await localOrdersCreatedNear(from, to, MAYBE_CANCELLED))
    .filter((o) => {
      const t = Date.parse(String(o.created_at ?? ''));
      return t >= from && t <= to;
    })
    .filter((o) => isCancelledStatus(o.status) || itemsOf(o).some((i) => isCancelledStatus(i.status)))
    .sort(newestFirst);
}

export async function getZReport(params: { start_date?: unknown; end_date?: unknown } = {}): Promise<ApiResponse> {
  if (!isOnline()) throw new Error(Z_REPORT_OFFLINE_MESSAGE);
  const query: Entity = {};
  if (hasValue(params?.start_date)) query.start_date = params.start_date;
  if (hasValue(params?.end_date)) query.end_date = params.end_date;
  return api.get('/orders/z-report', { params: query });
}

// ---- creation -------------------------------------------------------------------------------

export function orderIdFromClientOrderId(value: unknown): string | null {
  const t = typeof value === 'string' ? value.trim() : '';
  return UUID_RE.test(t) ? t.toLowerCase() : null;
}

async function findByClientOrderId(clientOrderId: string): Promise<Order | null> {
  const rows = await readRowsWhere(ordersTable, sql`${orderColumns.client_order_id} = ${clientOrderId}`);
  return rows[0] ? rawOf(rows[0]) : null;
}

function replayAnswer(order: Order): ApiResponse<Entity> {
  return localEnvelope({ status: 'success', data: order as never, replayed: true }, 200);
}

function cleanItem(raw: unknown, index: number): Entity {
  if (!raw || typeof raw !== 'object') throw localFailure(400, `Item ${index + 1} is not valid.`, { error: 'invalid_request' });
  const item = raw as Entity;
  const quantity = Number(item.quantity);
  if (!Number.isFinite(quantity) || quantity <= 0) throw localFailure(400, `Item ${index + 1} has an invalid quantity.`, { error: 'invalid_request' });
  const unit = Number(item.unit_price ?? 0);
  if (!Number.isFinite(unit) || unit < 0) throw localFailure(400, `Item ${index + 1} has an invalid price.`, { error: 'invalid_request' });
  const subtotal = hasValue(item.subtotal) && Number.isFinite(Number(item.subtotal)) ? money(item.subtotal) : money(unit * quantity);
  return {
    ...item,
    id: hasValue(item.id) ? String(item.id) : newLocalId(),
    menu_item_id: item.menu_item_id ?? null,
    menu_item_name: item.menu_item_name ?? item.name ?? null,
    quantity,
    unit_price: unit,
    list_unit_price: hasValue(item.list_unit_price) ? Number(item.list_unit_price) : unit,
    subtotal,
    main_category: item.main_category ?? null,
    item_type: item.item_type ?? null,
    note: item.note ?? null,
    status: item.status ?? 'pending',
  };
}

// Only the organization's own rows are read.
async function nextOrgOrderNumber(organizationId: string): Promise<number> {
  let max = 0;
  for (const o of (await readRowsWhere(ordersTable, eq(ordersTable.organization_id, organizationId))).map(rawOf)) {
    if (String(o.organization_id ?? '') !== organizationId) continue;
    const n = Number(o.org_order_number);
    if (Number.isSafeInteger(n) && n > max) max = n;
  }
  return max + 1;
}

const creating = new Map<string, Promise<ApiResponse<Entity>>>();

// What a caller (a phone, a peer, a screen) may not decide about a new order: the till's own
// bookkeeping and what the service assigns.
const ASSIGNED_MEMBERS = [
  'synced', 'raw_json', 'peer_v', 'peer_uploaded', 'peer_origin', '_peer_merge', 'is_printed', 'status', 'payment_status',
  'order_number', 'org_order_number', 'till_code', 'till_order_number', 'created_at', 'updated_at',
];
const ASSIGNED_META = ['is_printed', 'printed_at_till', FIRST_TICKET_ADDITIONS, 'pending_additions', 'pending_item_cancellations', 'applied_addition_ids', 'sync_backoff', 'till_code', 'till_order_number', PRINT_TILL_MEMBER, TAKEN_ON_TILL_MEMBER];

function callerFields(payload: Entity): { fields: Entity; meta: Entity } {
  const fields: Entity = {};
  for (const [k, v] of Object.entries(payload)) if (!ASSIGNED_MEMBERS.includes(k) && k !== 'meta') fields[k] = v;
  const meta: Entity = { ...metaOf(payload) };
  for (const k of ASSIGNED_META) delete meta[k];
  return { fields, meta };
}

interface CheckedNew {
  items: Entity[];
  clientOrderId: string | null;
  delivery: boolean;
  organization: boolean;
  takeaway: boolean;
}

// What a new order is checked against before it is numbered (stored copies, its lines, the
// table rule, the stock): none of it needs the other creations to wait.
async function checkNew(payload: Entity, id: string): Promise<{ replay: ApiResponse<Entity> } | CheckedNew> {
  const existing = await readRowById('orders', id);
  if (existing) return { replay: replayAnswer(rawOf(existing)) };
  const clientOrderId = textOrNull(payload.client_order_id);
  if (clientOrderId && !orderIdFromClientOrderId(clientOrderId)) {
    const same = await findByClientOrderId(clientOrderId);
    if (same) return { replay: replayAnswer(same) };
  }
  if (!Array.isArray(payload.items) || payload.items.length === 0) {
    throw localFailure(400, 'An order needs at least one item.', { error: 'invalid_request' });
  }
  const items = payload.items.map(cleanItem);
  if (hasValue(payload.total_amount) && Number(payload.total_amount) < 0) {
    throw localFailure(400, NEGATIVE_TOTAL_MESSAGE, { error: 'invalid_request' });
  }
  const delivery = lower(payload.type) === 'delivery' || hasValue(payload.delivery_method_id);
  const organization = hasValue(payload.organization_id);
  const takeaway = isTrue(payload.is_takeaway);
  if (!delivery && !organization && !takeaway && !hasTable(payload.table_number) && (await settingIsTrue('force_table_selection'))) {
    throw localFailure(400, TABLE_REQUIRED_MESSAGE, { error: 'table_required' });
  }
  const shortfall = await checkOrderStock(items);
  if (shortfall) throw shortfall;
  return { items, clientOrderId, delivery, organization, takeaway };
}

async function writeNew(payload: Entity, id: string, checked: CheckedNew, deadline: WriteDeadline | null): Promise<ApiResponse<Entity>> {
  const { items, clientOrderId, delivery, organization, takeaway } = checked;
  // Stored meanwhile under the same id by a caller that named it otherwise.
  const existing = await readRowById('orders', id);
  if (existing) return replayAnswer(rawOf(existing));
  // Numbering notes the number it hands out: an order given up on takes none.
  refuseIfPassed(deadline);
  const at = now();
  const stamp = at.toISOString();
  const online = isOnline();
  const numbering = await numberNewOrder(online, at);
  const employee = payload.employee_id ?? payload.waiter_id ?? null;
  const total = Number(payload.total_amount);
  const caller = callerFields(payload);
  const order: Order = {
    ...caller.fields,
    id,
    client_order_id: clientOrderId ?? undefined,
    employee_id: employee,
    waiter_id: payload.waiter_id ?? employee,
    cashier_id: payload.cashier_id ?? null,
    created_by_id: payload.created_by_id ?? getSessionUser()?.id ?? null,
    type: delivery ? 'delivery' : (payload.type ?? 'dine_in'),
    items,
    total_amount: Number.isFinite(total) ? money(total) : lineTotal(items),
    table_number: delivery ? null : (textOrNull(payload.table_number) ?? null),
    is_takeaway: delivery ? false : takeaway,
    status: 'pending',
    payment_status: delivery ? null : 'pending',
    is_printed: 0,
    is_price_override: organization ? isTrue(payload.is_price_override) : undefined,
    shift_id: payload.shift_id ?? activeShiftId(),
    ...numbering,
    meta: { ...caller.meta, till_code: numbering.till_code, till_order_number: numbering.till_order_number, ...printStampForNewOrder() },
    created_at: stamp,
    updated_at: stamp,
    synced: 0,
  };
  if (organization) {
    order.organization_id = String(payload.organization_id);
    order.org_order_number = await nextOrgOrderNumber(String(payload.organization_id));
    order.meta = {
      ...(order.meta as Entity),
      org_customer_name: payload.org_customer_name ?? undefined,
      org_customer_phone: payload.org_customer_phone ?? undefined,
      org_customer_notes: payload.org_customer_notes ?? undefined,
    };
  }
  if (delivery) {
    const place = await placeName(payload.delivery_place_id);
    order.delivery_place_name = place ?? undefined;
    await withOrderLock(id, (tx) =>
      tx.write([
        { table: 'orders', row: order },
        { table: 'deliveryOrderDetails', row: newDeliveryDetails(order, place, stamp) },
      ]),
      deadline,
    );
    await rememberAddress({
      phone: payload.recipient_phone,
      address: payload.delivery_address,
      recipient_name: payload.recipient_name,
      place_id: payload.delivery_place_id,
      place_name: place,
      at: stamp,
    }).catch(() => undefined);
  } else {
    await withOrderLock(id, (tx) => tx.write([{ table: 'orders', row: order }]), deadline);
  }
  inBackground(() => pushUnsyncedOrders([id]));
  const stored = await readRowById('orders', id);
  return localEnvelope({ status: 'success', data: (stored ? rawOf(stored) : order) as never }, 201);
}

export interface CreateOptions {
  // Nothing is written once it has passed (a phone request the hub gave up on).
  deadline?: WriteDeadline | null;
}

export function createCafe(payload: Entity, options: CreateOptions = {}): Promise<ApiResponse<Entity>> {
  const input = payload && typeof payload === 'object' ? payload : {};
  const fromClient = orderIdFromClientOrderId(input.client_order_id);
  const clientKey = textOrNull(input.client_order_id);
  const id = fromClient ?? (hasValue(input.id) ? String(input.id) : newLocalId());
  const key = fromClient ?? (clientKey ? `client:${clientKey}` : id);
  const running = creating.get(key);
  if (running) return running.then((res) => (res.status === 201 ? replayAnswer(res.data.data as Order) : res));
  const deadline = options.deadline ?? null;
  const p = checkNew(input, id).then((checked) =>
    // Numbering reads the highest number and writes the next: one numbering and write at a time.
    'replay' in checked ? checked.replay : serialized('orders:create', () => writeNew(input, id, checked, deadline)),
  );
  creating.set(key, p);
  const clear = () => {
    if (creating.get(key) === p) creating.delete(key);
  };
  p.then(clear, clear);
  return p;
}

// ---- changes --------------------------------------------------------------------------------

async function localOrFetched(id: string): Promise<Order | null> {
  let row = await readRowById('orders', id);
  if (!row && isOnline()) {
    await fetchCloudOrder(id);
    row = await readRowById('orders', id);
  }
  return row ? rawOf(row) : null;
}

function peerRefusal(e: unknown): Error {
  return e instanceof Error ? e : new Error(String(e));
}

export interface AddItemsInput {
  items?: unknown;
  updated_by?: unknown;
  addition_id?: unknown;
  _from_peer?: boolean;
  // Nothing is written or forwarded once it has passed.
  deadline?: WriteDeadline | null;
}

async function additionApplied(order: Order, additionId: string): Promise<boolean> {
  for (const applied of [metaOf(order).applied_addition_ids, order.applied_addition_ids]) {
    if (Array.isArray(applied) && applied.map(String).includes(additionId)) return true;
  }
  const row = await readRowById('itemAdditions', additionId);
  if (!row) return false;
  // Writing it would replace another order's addition.
  if (String(row.order_id) !== String(order.id)) throw localFailure(409, 'This addition id belongs to another order.', { error: 'invalid_request' });
  return true;
}

function mergeLines(existing: Entity[], added: Entity[]): Entity[] {
  const out = existing.map((i) => ({ ...i }));
  for (const item of added) {
    const same = out.find((l) => !isCancelledStatus(l.status) && hasValue(l.menu_item_id) && l.menu_item_id === item.menu_item_id);
    if (same) {
      same.quantity = (Number(same.quantity) || 0) + (Number(item.quantity) || 0);
      same.subtotal = money(money(same.subtotal) + money(item.subtotal));
    } else out.push({ ...item });
  }
  return out;
}

export async function addItems(orderId: unknown, input: AddItemsInput = {}): Promise<ApiResponse<Entity>> {
  const id = String(orderId ?? '');
  const order = id ? await localOrFetched(id) : null;
  if (!order) return localNotFound('Order not found locally') as ApiResponse<never>;
  const rawItems = Array.isArray(input.items) ? input.items : [];
  const givenId = textOrNull(input.addition_id);
  if (rawItems.length === 0) return answerBody({ addition_id: givenId });
  // A repeat of an addition already applied is answered as before, whatever the order's state.
  const closed = closedOrderText(order);
  if (closed && !(givenId && (await additionApplied(rawOf(order), givenId)))) throw closedOrderFailure(closed);
  if (!input._from_peer) {
    refuseIfPassed(input.deadline);
    const forwarded = await crossTill().forwardToOriginTill(order, 'add_items', {
      order_id: id,
      items: rawItems,
      addition_id: givenId,
      updated_by: input.updated_by ?? null,
    });
    if (forwarded !== null) return answerBody({ addition_id: givenId, forwarded: true });
  }
  const items = rawItems.map(cleanItem);
  const additionId = givenId ?? newLocalId();
  // One addition id at a time as well: the same id sent for two orders at once would otherwise
  // pass both checks and the second write replace the first order's addition row.
  const written = await serialized(`addition:${additionId}`, () => withOrderLock(id, async (tx) => {
    const current = await tx.order(id);
    if (!current) throw localFailure(404, 'Order not found locally');
    const base = current;
    if (await additionApplied(base, additionId)) return null;
    // Paid, cancelled or confirmed since it was read (a payment, a peer's merge, a pull).
    const closedNow = closedOrderText(base);
    if (closedNow) throw closedOrderFailure(closedNow);
    const at = nowIsoText();
    const merged = mergeLines(itemsOf(base), items);
    const meta = metaOf(base);
    const applied = Array.isArray(meta.applied_addition_ids) ? (meta.applied_addition_ids as unknown[]).map(String) : [];
    const queue = Array.isArray(meta.pending_additions) ? (meta.pending_additions as Entity[]) : [];
    // A total set by hand grows by what is added; otherwise the lines make the total.
    const total = isTrue(base.is_price_override) ? money(money(base.total_amount) + lineTotal(items)) : lineTotal(merged);
    // Nothing of the order printed yet: its first tickets carry these items, once.
    const firstTickets = !isPrintedOrder(base) && !(await anyTicketPrinted(id));
    const covered = Array.isArray(meta[FIRST_TICKET_ADDITIONS]) ? (meta[FIRST_TICKET_ADDITIONS] as unknown[]).map(String) : [];
    const next: Order = {
      ...base,
      items: merged,
      total_amount: total,
      updated_at: at,
      synced: 0,
      meta: {
        ...meta,
        ...(firstTickets ? { [FIRST_TICKET_ADDITIONS]: [...covered, additionId] } : {}),
        applied_addition_ids: [...applied, additionId],
        pending_additions: [...queue, { addition_id: additionId, items, updated_by: input.updated_by ?? null, added_at: at }],
      },
    };
    await tx.write([
      { table: 'orders', row: next },
      {
        table: 'itemAdditions',
        row: { id: additionId, order_id: id, items, added_by: input.updated_by ?? null, added_at: at, printed: 0, synced: 0 },
      },
    ]);
    return { order: (await tx.order(id))!, wasSynced: Number(current.synced) === 1 };
  }, input.deadline));
  // The other tills get the addition as they get the order: the one that prints it may be another.
  if (written) recordPeerChanges([{ table: 'itemAdditions', id: additionId }]);
  if (written) inBackground(() => pushAddition(written.order, written.wasSynced));
  return answerBody({ addition_id: additionId });
}

// An order the cloud has takes the addition on its own (other tills' additions stay); one it
// lacks goes up whole, the addition with it.
async function pushAddition(order: Order, wasSynced: boolean): Promise<void> {
  if (!isOnline()) return;
  if (!order.peer_uploaded) {
    await pushUnsyncedOrders([String(order.id)]);
    return;
  }
  const { order: after, cloudOrder } = await pushPendingItemAdditionsDetailed(order);
  const queue = metaOf(after).pending_additions;
  if (!cloudOrder || (Array.isArray(queue) && queue.length > 0)) return;
  // Other changes were waiting besides the addition: the order goes up whole.
  if (!wasSynced) {
    await pushUnsyncedOrders([String(order.id)]);
    return;
  }
  await changeOrder(order.id, (fresh) => {
    const local = fresh;
    // Only the addition changed the order since it was last in step with the cloud.
    const queued = (m: unknown) => Array.isArray(m) && m.length > 0;
    const lm = metaOf(local);
    const onlyAddition =
      Number(fresh.synced) === 0 && local.updated_at === order.updated_at && !queued(lm.pending_additions) && !queued(lm.pending_item_cancellations);
    if (!onlyAddition) return null;
    const meta = { ...metaOf(cloudOrder), ...metaOf(local) };
    return { ...local, items: cloudOrder.items ?? local.items, total_amount: cloudOrder.total_amount ?? local.total_amount, meta, synced: 1 };
  });
}

export async function cancelItem(orderId: unknown, itemId: unknown, userId?: unknown, quantity?: unknown, fromPeer = false): Promise<ApiResponse<Entity>> {
  const id = String(orderId ?? '');
  const order = id ? await localOrFetched(id) : null;
  if (!order) throw localFailure(404, 'Order not found locally');
  if (!fromPeer) {
    const forwarded = await crossTill()
      .forwardToOriginTill(order, 'cancel_item', { order_id: id, item_id: String(itemId), updated_by: userId ?? null, quantity: quantity ?? null })
      .catch((e) => {
        throw peerRefusal(e);
      });
    if (forwarded !== null) return answerBody({ order: (forwarded.order as Entity) ?? order, forwarded: true });
  }
  const next = await withOrderLock(id, async (tx) => {
    const base = await tx.order(id);
    if (!base) throw localFailure(404, 'Order not found locally');
    const items = itemsOf(base).map((i) => ({ ...i }));
    const item = items.find((i) => String(i.id) === String(itemId));
    if (!item) throw localFailure(404, 'Item not found on this order');
    if (isCancelledStatus(item.status)) return base;
    const qty = Number(item.quantity) || 0;
    const wanted = quantity === undefined || quantity === null || quantity === '' ? qty : Number(quantity);
    if (!Number.isFinite(wanted) || wanted <= 0) throw localFailure(400, 'Quantity to cancel must be positive.');
    const at = nowIsoText();
    const by = userId ?? null;
    if (wanted >= qty) Object.assign(item, { status: 'cancelled', cancelled_at: at, cancelled_by: by });
    else {
      const unit = qty > 0 ? money(item.subtotal) / qty : 0;
      item.quantity = qty - wanted;
      item.subtotal = money(unit * (qty - wanted));
      items.push({ ...item, id: newLocalId(), quantity: wanted, subtotal: money(unit * wanted), status: 'cancelled', cancelled_at: at, cancelled_by: by });
    }
    const meta = metaOf(base);
    const queue = Array.isArray(meta.pending_item_cancellations) ? (meta.pending_item_cancellations as Entity[]) : [];
    const updated: Order = {
      ...base,
      items,
      total_amount: lineTotal(items),
      updated_at: at,
      synced: 0,
      // The cloud has the line only when it has the order.
      meta: base.peer_uploaded ? { ...meta, pending_item_cancellations: [...queue, { cancellation_id: newLocalId(), item_id: String(itemId), quantity: Math.min(wanted, qty), updated_by: by, at }] } : meta,
    };
    await tx.write([{ table: 'orders', row: updated }]);
    return (await tx.order(id))!;
  });
  if (isOnline()) {
    try {
      const after = await pushPendingItemCancellations(next);
      await pushUnsyncedOrders([String(after.id)]);
    } catch (e) {
      logWarn('[orders] Item cancellation stays queued for the next push', e);
    }
  }
  const stored = await readRowById('orders', id);
  return answerBody({ order: stored ? rawOf(stored) : next });
}

export async function updateStatus(orderId: unknown, change: unknown): Promise<ApiResponse<Entity>> {
  const id = String(orderId ?? '');
  const data: Entity = typeof change === 'string' ? { status: change } : change && typeof change === 'object' ? { ...(change as Entity) } : {};
  const fromPeer = data._from_peer === true;
  delete data._from_peer;
  const status = textOrNull(data.status);
  if (!status) throw localFailure(400, 'A status is required.');
  const order = id ? await localOrFetched(id) : null;
  if (!order) throw localFailure(404, 'Order not found locally');
  if (!fromPeer) {
    const forwarded = await crossTill().forwardToOriginTill(order, 'update_status', { order_id: id, status_data: data });
    if (forwarded !== null) return answerBody({ order: (forwarded.order as Entity) ?? order, forwarded: true });
  }
  const next = await withOrderLock(id, async (tx) => {
    const current = await tx.order(id);
    if (!current) throw localFailure(404, 'Order not found locally');
    const at = nowIsoText();
    const updated: Order = { ...current, status, updated_at: at, synced: 0 };
    for (const k of STATUS_CHANGE_MEMBERS) if (data[k] !== undefined) updated[k] = data[k];
    if (isCancelledStatus(status) && !hasValue(updated.cancelled_at)) updated.cancelled_at = at;
    await tx.write([{ table: 'orders', row: updated }]);
    return (await tx.order(id))!;
  });
  if (isOnline()) {
    try {
      await pushUnsyncedOrders([id]);
    } catch (e) {
      logWarn('[orders] Status change stays unsynced for the next push', e);
    }
  }
  const stored = await readRowById('orders', id);
  return answerBody({ order: stored ? rawOf(stored) : next });
}

async function hasUnpushedChanges(id: string): Promise<boolean> {
  const row = id ? await readRowById('orders', id) : null;
  if (!row) return false;
  const meta = metaOf(rawOf(row));
  const queued = (q: unknown) => Array.isArray(q) && q.length > 0;
  return Number(row.synced) === 0 || queued(meta.pending_additions) || queued(meta.pending_item_cancellations);
}

export async function confirmOrganizationPayment(orderId: unknown, confirmedBy: unknown): Promise<ApiResponse> {
  if (!isOnline()) throw new Error(ORG_CONFIRM_OFFLINE_MESSAGE);
  const id = String(orderId ?? '');
  // The charge is the cloud's copy: this till's changes to the order must be there first.
  if (await hasUnpushedChanges(id)) {
    await pushUnsyncedOrders([id]).catch((e) => logWarn('[orders] Push before confirming failed', e));
    if (await hasUnpushedChanges(id)) throw localFailure(409, ORG_CONFIRM_UNSYNCED_MESSAGE, { error: 'unsynced_changes' });
  }
  const res = await api.post(`/orders/${encodeURIComponent(id)}/organization-payment/confirm`, { confirmed_by: confirmedBy ?? null });
  const order = answerMember(res, 'order');
  if (order && typeof order === 'object') await persistServerOrders([order]).catch(() => undefined);
  const orgId = textOrNull((order as Entity | null)?.organization_id ?? (await readRowById('orders', id))?.organization_id);
  announceOrgCreditChange({ organization_id: orgId, order_id: id });
  return res;
}

// ---- printing state -------------------------------------------------------------------------

export async function getUnprinted(): Promise<ApiResponse<{ orders: Order[] }>> {
  // The print queue asks every few seconds: the database leaves out what is printed. A paid
  // order still waits for its tickets until they print or it is cancelled.
  const candidates = await readRowsWhere(ordersTable, sql`coalesce(${ordersTable.is_printed}, 0) <> 1`);
  const since = now().getTime() - PAID_UNPRINTED_WINDOW_MS;
  const list = candidates
    .map(rawOf)
    .filter((o) => {
      const status = lower(o.status);
      if (UNPRINTED_STATUSES.includes(status)) return true;
      if (!PAID_UNPRINTED_STATUSES.includes(status)) return false;
      const t = Date.parse(String(o.created_at ?? ''));
      return Number.isFinite(t) && t >= since;
    })
    .filter((o) => !isTrue(o.is_printed) && !isTrue(metaOf(o).is_printed))
    .sort((a, b) => String(a.created_at ?? '').localeCompare(String(b.created_at ?? '')));
  return localAnswer({ orders: list });
}

export async function markPrinted(orderId: unknown): Promise<void> {
  await recordOrderTickets(orderId, orderId, [], { complete: true });
}

export interface OrderTicketsRecord {
  // Every ticket of the print key has now left for its printer.
  complete: boolean;
  // The additions the printed tickets carried (null: not an order's own tickets).
  carried?: readonly string[] | null;
}

// The marks of an order's tickets and the order's own print state, written together under the
// order's lock, so an addition made meanwhile sees either both or neither.
export async function recordOrderTickets(printKey: unknown, orderId: unknown, marks: readonly TicketMark[], record: OrderTicketsRecord): Promise<void> {
  const id = String(orderId ?? '');
  if (!id) return;
  const isOrderKey = String(printKey ?? '') === id;
  let relayed = false;
  await withOrderLock(id, async (tx) => {
    await writeTicketMarks(printKey, id, marks, now().getTime());
    if (!isOrderKey) return;
    const o = await tx.order(id);
    if (!o) return;
    const meta = metaOf(o);
    const changes: Entity = {};
    const metaChanges: Entity = {};
    if (record.carried && marks.length > 0 && Array.isArray(meta[FIRST_TICKET_ADDITIONS])) {
      // An addition made while these tickets were drawn is not on them: it prints on its own.
      const carried = new Set(record.carried.map(String));
      const kept = (meta[FIRST_TICKET_ADDITIONS] as unknown[]).map(String).filter((a) => carried.has(a));
      if (kept.length !== (meta[FIRST_TICKET_ADDITIONS] as unknown[]).length) metaChanges[FIRST_TICKET_ADDITIONS] = kept;
    }
    if (record.complete && !isPrintedOrder(o)) {
      changes.is_printed = 1;
      Object.assign(metaChanges, { is_printed: 1, ...printedByStamp() });
    }
    if (Object.keys(changes).length === 0 && Object.keys(metaChanges).length === 0) return;
    // `synced` stays as it is: printing is this till's business.
    const marked: Entity = { ...o, ...changes, meta: { ...meta, ...metaChanges }, updated_at: nowIsoText(), synced: o.synced ?? 0 };
    await tx.write([{ table: 'orders', row: marked }]);
    relayed = printedHere(marked) && !!marked.peer_origin && marked.peer_uploaded !== true;
  });
  // Another till's order keeps its version, but the other tills hear of its print mark.
  if (relayed) recordPeerChanges([{ table: 'orders', id }]);
}

// Each with `first_tickets` when its items go out on the order's first tickets: "waiting" until
// those printed, then "printed".
export async function getUnprintedItemAdditions(): Promise<ApiResponse<Entity>> {
  const rows = (await readRowsWhere(itemAdditionsTable, eq(itemAdditionsTable.printed, 0))).map(rawOf);
  const orderIds = [...new Set(rows.map((r) => String(r.order_id ?? '')).filter(Boolean))];
  const owners = new Map((await readRowsByIds('orders', orderIds)).map((o) => [String(o.id), rawOf(o)]));
  // Each with its `order` (null while the order has not reached this till): the till that prints
  // the order prints its additions.
  const list = rows.map((r) => {
    const order = owners.get(String(r.order_id ?? '')) ?? null;
    const covered = order ? metaOf(order)[FIRST_TICKET_ADDITIONS] : null;
    if (!Array.isArray(covered) || !covered.map(String).includes(String(r.id))) return { ...r, order };
    return { ...r, order, first_tickets: isPrintedOrder(order) ? 'printed' : 'waiting' };
  });
  return localAnswer({ itemAdditions: list }) as ApiResponse<Entity>;
}

// The mark names the till that printed, and reaches the other tills, so that none prints it again.
export async function markItemAdditionPrinted(additionId: unknown): Promise<void> {
  let marked = false;
  const stored = await changeOrderChild('itemAdditions', additionId, (row) => {
    if (isTrue(row.printed)) return null;
    marked = true;
    return { ...row, printed: 1, ...printedByStamp(), synced: row.synced ?? 0 };
  });
  if (marked && stored) recordPeerChanges([{ table: 'itemAdditions', id: String(stored.id) }]);
}

function withinPrintWindow(when: unknown): boolean {
  const t = Date.parse(String(when ?? ''));
  return Number.isFinite(t) && now().getTime() - t <= CANCELLATION_PRINT_WINDOW_MS;
}

export async function getPendingCancellationPrints(): Promise<ApiResponse<{ orders: Order[] }>> {
  if (!(await settingIsTrue('print_cancelled_order_tickets'))) return localAnswer({ orders: [] as Order[] });
  const rows = await readRowsWhere(ordersTable, and(sql`lower(trim(coalesce(${ordersTable.status}, ''))) IN ${sql.raw(CANCELLED_SPELLINGS_SQL)}`, eq(ordersTable.is_printed, 1)));
  const list = rows.map(rawOf).filter((o) => withinPrintWindow(o.updated_at ?? o.created_at));
  return localAnswer({ orders: list });
}

export async function getPendingItemCancellationPrints(): Promise<ApiResponse<{ items: Entity[] }>> {
  if (!(await settingIsTrue('print_cancelled_order_tickets'))) return localAnswer({ items: [] as Entity[] });
  const out: Entity[] = [];
  for (const o of await localOrders()) {
    if (!isTrue(o.is_printed) || isCancelledStatus(o.status)) continue;
    for (const item of itemsOf(o)) {
      if (!isCancelledStatus(item.status)) continue;
      if (!withinPrintWindow(item.cancelled_at ?? o.updated_at)) continue;
      out.push({ order_id: o.id, order_number: o.order_number ?? null, item });
    }
  }
  return localAnswer({ items: out });
}

export async function getTicketPayload(orderId: unknown): Promise<ApiResponse<Entity>> {
  const row = await readRowById('orders', String(orderId ?? ''));
  if (!row) return localNotFound('Ticket payload not found locally') as ApiResponse<never>;
  const order = rawOf(row);
  const names = await userNames();
  const waiter = order.waiter_id ?? order.employee_id;
  const waiterName = (hasValue(waiter) && names.get(String(waiter))) || String(order.waiter_name ?? '');
  return answerBody({ payload: buildOfflineTicket(order, waiterName) });
}

// ---- tickets (installed by the printing feature) ----------------------------------------------

export function printOrderNative(orderId: unknown, preferredPrinter?: unknown, department?: unknown, options?: TicketPrintOptions): Promise<boolean> {
  return ticketPrinting().printOrderNative(orderId, preferredPrinter, department, options);
}

export function printAddedItemsNative(orderId: unknown, items: unknown, preferredPrinter?: unknown, options?: TicketPrintOptions): Promise<boolean> {
  return ticketPrinting().printAddedItemsNative(orderId, items, preferredPrinter, options);
}

export function printCancelledOrderNative(orderId: unknown, preferredPrinter?: unknown, options?: TicketPrintOptions): Promise<boolean> {
  return ticketPrinting().printCancelledOrderNative(orderId, preferredPrinter, options);
}

export function printCancelledItemNative(orderId: unknown, itemId: unknown, preferredPrinter?: unknown, options?: TicketPrintOptions): Promise<boolean> {
  return ticketPrinting().printCancelledItemNative(orderId, itemId, preferredPrinter, options);
}

export function testPrintNative(printer?: unknown): Promise<boolean> {
  return ticketPrinting().testPrintNative(printer);
}

// ---- the adapter and the facade -------------------------------------------------------------

export const ordersAdapter = {
  getAll,
  refreshFromCloud,
  getById,
  getOrdersForPayment,
  getCancelledToday,
  getZReport,
  createCafe,
  addItems,
  cancelItem,
  updateStatus,
  getSavedAddresses,
  getDeliveries,
  refreshDeliveries,
  updateDeliveryDetails,
  addDeliveryPayment,
  deliveryDetailsOf,
  confirmOrganizationPayment,
  getUnprinted,
  markPrinted,
  getUnprintedItemAdditions,
  markItemAdditionPrinted,
  getPendingCancellationPrints,
  getPendingItemCancellationPrints,
  getTicketPayload,
  printOrderNative,
  printAddedItemsNative,
  printCancelledOrderNative,
  printCancelledItemNative,
  testPrintNative,
  syncBulk,
  normalizeOrderPayload,
  extractPersistedOrderIds,
  extractPersistedPaymentIds,
  extractAssignedOrderNumbers,
  extractAssignedOrgOrderNumbers,
  noteOrderNumber,
  noteOrderNumberResetAt,
  getOrderNumberResetAt,
  pushUnsyncedOrders,
  pushPendingItemAdditions,
  pushPendingItemCancellations,
  isAddItemsOrderMissing,
  markItemAdditionSynced,
  markItemAdditionRejected,
  persistServerOrders,
  persistServerItemAddition,
};

export type OrdersAdapter = typeof ordersAdapter;

export class OrderFacade {
  constructor(private readonly adapter: OrdersAdapter = ordersAdapter) {}
  getAll(filter?: OrderFilter) {
    return this.adapter.getAll(filter);
  }
  refreshFromCloud(filter?: OrderFilter) {
    return this.adapter.refreshFromCloud(filter);
  }
  refreshDeliveries(params?: Entity) {
    return this.adapter.refreshDeliveries(params);
  }
  getById(id: unknown) {
    return this.adapter.getById(id);
  }
  getOrdersForPayment(filter?: OrderFilter) {
    return this.adapter.getOrdersForPayment(filter);
  }
  getCancelledToday() {
    return this.adapter.getCancelledToday();
  }
  getZReport(params?: { start_date?: unknown; end_date?: unknown }) {
    return this.adapter.getZReport(params);
  }
  // One operation under two names.
  create(order: Entity) {
    return this.adapter.createCafe(order);
  }
  createCafe(order: Entity) {
    return this.adapter.createCafe(order);
  }
  addItems(orderId: unknown, input: AddItemsInput) {
    return this.adapter.addItems(orderId, input);
  }
  cancelItem(orderId: unknown, itemId: unknown, userId?: unknown, quantity?: unknown, fromPeer?: boolean) {
    return this.adapter.cancelItem(orderId, itemId, userId, quantity, fromPeer);
  }
  updateStatus(orderId: unknown, change: unknown) {
    return this.adapter.updateStatus(orderId, change);
  }
  getSavedAddresses(phone: unknown) {
    return this.adapter.getSavedAddresses(phone);
  }
  getDeliveries(params?: Entity) {
    return this.adapter.getDeliveries(params);
  }
  updateDeliveryDetails(orderId: unknown, patch: Entity) {
    return this.adapter.updateDeliveryDetails(orderId, patch);
  }
  addDeliveryPayment(orderId: unknown, input: Entity) {
    return this.adapter.addDeliveryPayment(orderId, input);
  }
  confirmOrganizationPayment(orderId: unknown, confirmedBy: unknown) {
    return this.adapter.confirmOrganizationPayment(orderId, confirmedBy);
  }
  getUnprinted() {
    return this.adapter.getUnprinted();
  }
  markPrinted(orderId: unknown) {
    return this.adapter.markPrinted(orderId);
  }
  getUnprintedItemAdditions() {
    return this.adapter.getUnprintedItemAdditions();
  }
  markItemAdditionPrinted(additionId: unknown) {
    return this.adapter.markItemAdditionPrinted(additionId);
  }
  getPendingCancellationPrints() {
    return this.adapter.getPendingCancellationPrints();
  }
  getPendingItemCancellationPrints() {
    return this.adapter.getPendingItemCancellationPrints();
  }
  getTicketPayload(orderId: unknown) {
    return this.adapter.getTicketPayload(orderId);
  }
  printOrderNative(orderId: unknown, preferredPrinter?: unknown, department?: unknown, options?: TicketPrintOptions) {
    return this.adapter.printOrderNative(orderId, preferredPrinter, department, options);
  }
  printAddedItemsNative(orderId: unknown, items: unknown, preferredPrinter?: unknown, options?: TicketPrintOptions) {
    return this.adapter.printAddedItemsNative(orderId, items, preferredPrinter, options);
  }
  printCancelledOrderNative(orderId: unknown, preferredPrinter?: unknown, options?: TicketPrintOptions) {
    return this.adapter.printCancelledOrderNative(orderId, preferredPrinter, options);
  }
  printCancelledItemNative(orderId: unknown, itemId: unknown, preferredPrinter?: unknown, options?: TicketPrintOptions) {
    return this.adapter.printCancelledItemNative(orderId, itemId, preferredPrinter, options);
  }
  testPrintNative(printer?: unknown) {
    return this.adapter.testPrintNative(printer);
  }
  syncBulk(body: { orders?: Entity[]; payments?: Entity[] }) {
    return this.adapter.syncBulk(body);
  }
}
