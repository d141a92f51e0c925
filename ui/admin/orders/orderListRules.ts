// Pure rules of the orders and payments lists: keys, names, derived state, totals, tiles and the
// two filter pipelines. Input comes from stored and cloud rows, so every field is read defensively.
import { formatDayMonth } from '../../data/dateTime';
import { dayFigures, methodKeyOf, type DayFigures, type FigureScope } from '../../data/dayFigures';
import { birrOf, centsToBirr, sumBirr } from '../../data/money';
import { businessDayEnd, businessDayKeyOf, businessDayStart, currentBusinessDate, formatDateKey, parseDateKey } from '../../data/businessDay';
import { creatorId, displayStatus, orderDisplayNumber, orderSource } from '../../data/orderLabels';
import { methodName } from '../../components/paymentMethodNames';
import { verificationSeverity } from '../../cashier/public';
import { paymentTaker, paymentTakerLine, personName } from '../../services/paymentTaker';
import { isCancelledStatus, isVoidedStatus } from '../../data/statusWords';

export type Row = Record<string, any>;
export interface PaymentMethodOption { key: string; label: string; isActive: boolean; verificationProvider: string | null }
export interface UserEntry { name: string; role: string }
export type UsersMap = Record<string, UserEntry>;
export interface MethodAmount { method: string; amount: number }
export interface PaidPaymentEntry {
  id: string;
  payment_method: string;
  status: unknown;
  reference: string | null;
  verification_status: string | null;
  paid_at: string | null;
}
export interface CheckSummary { paymentId: string; status: string; reference: string | null; paidAt: string | null; count: number }
export interface Totals { amount: number; count: number }
export type DerivedStatus = 'voided' | 'paid' | 'pending';
export interface MethodStyle { label: string; color: string }
export type MethodStyles = Record<string, MethodStyle>;
export interface SummaryTile { key: string; label: string; color: string; amount: number; count: number; unit?: string; mine?: Totals }
export interface PaymentListRow {
  key: string;
  payment: Row;
  order: Row | null;
  awaiting: boolean;
  orderLabel: string;
  table: string | null;
  waiter: string;
  itemCount: number | null;
  cancelledItemCount: number;
  method: string | null;
  state: 'paid' | 'pending' | 'deleted';
  amount: number;
  when: string | null;
  dateKey: string;
  // Another till also took payment for this order ("Paid twice?").
  paidTwice: boolean;
  // The till and cashier that took this payment ("Till B · Hana"), when known.
  takenBy: string | null;
}
export const ALL_TILE_COLOR = '#18181b';
export const UNPAID_TILE_COLOR = '#b91c1c';
export const NO_STYLE_COLOR = '#a1a1aa';
export const METHOD_PALETTE = ['#15803d', '#2563eb', '#7c3aed', '#c2410c', '#0e7490', '#be185d', '#4d7c0f', '#a16207'] as const;
export const NOT_PAID_KEY = '__not_paid__';
export const AWAITING_KEY = '__awaiting__';
export const ORDER_ROW_PREFIX = 'ORDER-';

const PAID = ['paid', 'completed', 'done'];
const UNLIMITED_ROLES = ['admin', 'owner', 'business_admin', 'super_admin'];

const zero = (): Totals => ({ amount: 0, count: 0 });

function isRecord(v: unknown): v is Row {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function lower(v: unknown): string {
  return typeof v === 'string' ? v.trim().toLowerCase() : v === null || v === undefined ? '' : String(v).trim().toLowerCase();
}

function idText(v: unknown): string {
  return v === null || v === undefined ? '' : String(v).trim();
}

function textOrNull(v: unknown): string | null {
  if (v === null || v === undefined) return null;
  const s = String(v);
  return s === '' ? null : s;
}

export function listOf(v: unknown): Row[] {
  return Array.isArray(v) ? v.filter(isRecord) : [];
}

// A count (never money): parseFloat semantics, but anything that is not a finite number counts as 0.
function countOf(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' ? parseFloat(v) : NaN;
  return Number.isFinite(n) ? n : 0;
}

// The business day of a time, or '' when the value is no readable time (unlike businessDayKeyOf,
// which would count such a row as today).
export function dayKeyOfTime(v: unknown): string {
  if (typeof v === 'number') return Number.isFinite(v) ? businessDayKeyOf(v) : '';
  if (typeof v !== 'string' || v.trim() === '') return '';
  return Number.isNaN(Date.parse(v)) ? '' : businessDayKeyOf(v);
}

function timeMs(v: unknown): number {
  const ms = typeof v === 'number' ? v : typeof v === 'string' ? Date.parse(v) : NaN;
  return Number.isFinite(ms) ? ms : -Infinity;
}

// Newest first; equal (or unreadable) times keep their order.
export function sortNewestFirst<T>(rows: T[], timeOf: (row: T) => unknown): T[] {
  return rows
    .map((row, i) => ({ row, i, ms: timeMs(timeOf(row)) }))
    .sort((a, b) => (a.ms === b.ms ? a.i - b.i : b.ms - a.ms))
    .map((x) => x.row);
}

export function isBackOfficeRole(role: unknown): boolean {
  const r = lower(role);
  return r === 'admin' || r === 'cashier';
}

export function isUnlimitedRole(role: unknown): boolean {
  return UNLIMITED_ROLES.includes(lower(role));
}

// ---- methods ----------------------------------------------------------------------------------

// The day's figures rule's method key: courier cash ("Cash (name)") is cash.
export const methodKey = methodKeyOf;

export function paymentMethodOptions(methods: unknown): PaymentMethodOption[] {
  const out: PaymentMethodOption[] = [];
  for (const m of listOf(methods)) {
    const name = typeof m.name === 'string' ? m.name : m.name === null || m.name === undefined ? '' : String(m.name);
    if (!name.trim()) continue;
    out.push({
      key: methodKey(name),
      label: typeof m.display_name === 'string' && m.display_name.trim() ? m.display_name : methodName(name),
      isActive: !(m.is_active === false || m.is_active === 0),
      verificationProvider: textOrNull(m.verification_provider),
    });
  }
  return out;
}

export function methodProviders(options: PaymentMethodOption[]): Record<string, string | null> {
  const out: Record<string, string | null> = {};
  for (const o of options) if (!(o.key in out)) out[o.key] = o.verificationProvider;
  return out;
}

export function methodStyles(options: PaymentMethodOption[], metKeys: Iterable<string>): MethodStyles {
  const styles: MethodStyles = {};
  let next = 0;
  const add = (key: string, label: string) => {
    if (key in styles) return;
    styles[key] = { label, color: METHOD_PALETTE[next % METHOD_PALETTE.length] };
    next += 1;
  };
  for (const o of options) add(o.key, o.label);
  for (const key of metKeys) add(key, methodName(key));
  return styles;
}

export function methodTiles(args: {
  styles: MethodStyles;
  options: PaymentMethodOption[];
  totals: Record<string, Totals>;
  all: { label: string; amount: number; count: number; unit: string; mine?: Totals };
  unpaid: { key: '__not_paid__' | '__awaiting__'; label: string; amount: number; count: number; unit: string };
  unit: string;
  mine?: Record<string, Totals> | null;
}): SummaryTile[] {
  const active = new Set(args.options.filter((o) => o.isActive).map((o) => o.key));
  const tiles: SummaryTile[] = [{ key: 'all', color: ALL_TILE_COLOR, ...args.all }];
  for (const [key, style] of Object.entries(args.styles)) {
    const t = args.totals[key];
    if (!active.has(key) && !(t && t.count > 0)) continue;
    const tile: SummaryTile = { key, label: style.label, color: style.color, amount: t?.amount ?? 0, count: t?.count ?? 0, unit: args.unit };
    if (args.mine) tile.mine = args.mine[key] ?? zero();
    tiles.push(tile);
  }
  tiles.push({ color: UNPAID_TILE_COLOR, ...args.unpaid });
  return tiles;
}

// ---- users and waiters ------------------------------------------------------------------------

function rawOf(row: Row): Row {
  if (typeof row.raw_json !== 'string') return row;
  try {
    const parsed = JSON.parse(row.raw_json);
    return isRecord(parsed) ? { ...row, ...parsed } : row;
  } catch {
    return row;
  }
}

function nonEmpty(v: unknown): string {
  return typeof v === 'string' ? v.trim() : '';
}

export function userDisplayName(user: Row): string {
  return personName(user) ?? 'Employee';
}

export function buildUsersMap(userRows: unknown): UsersMap {
  const map: UsersMap = {};
  for (const row of listOf(userRows)) {
    const user = rawOf(row);
    const id = idText(user.id);
    if (!id) continue;
    map[id] = { name: userDisplayName(user), role: typeof user.role === 'string' ? user.role : '' };
  }
  return map;
}

const UNKNOWN_NAME = 'unknown';

function knownName(v: unknown): string {
  const t = nonEmpty(v);
  return t.toLowerCase() === UNKNOWN_NAME ? '' : t;
}

export function waiterName(order: Row, usersMap: UsersMap): string {
  const id = [order?.waiter_id, order?.employee_id, order?.created_by_id].map(idText).find(Boolean);
  const known = id ? usersMap[id]?.name : undefined;
  if (known) return known;
  return knownName(order?.employee_name) || knownName(order?.waiter_name);
}

// Who placed the order, by name: its creator (the cashier for a cashier's order), else the waiter
// when the waiter placed it. A creator whose name is not known here is not swapped for the waiter.
export function placedByName(order: Row, usersMap: UsersMap): string | null {
  const creator = creatorId(order);
  const taker = [order?.waiter_id, order?.employee_id].map(idText).find(Boolean) ?? '';
  if (creator) {
    const name = usersMap[creator]?.name || knownName(order?.placed_by_name) || knownName(order?.created_by_name) || knownName(order?.cashier_name);
    if (name) return name;
    if (creator !== taker) return null;
  } else {
    const name = knownName(order?.placed_by_name) || knownName(order?.cashier_name);
    if (name) return name;
  }
  return (taker && usersMap[taker]?.name) || knownName(order?.waiter_name) || knownName(order?.employee_name) || null;
}

// ---- paid state and aggregates -----------------------------------------------------------------

export function derivedOrderStatus(order: Row, paidOrderIdSet: Set<string>): DerivedStatus {
  const status = lower(order?.status);
  if (isVoidedStatus(status)) return 'voided';
  if (paidOrderIdSet.has(idText(order?.id)) || PAID.includes(status) || lower(order?.payment_status) === 'paid') return 'paid';
  return 'pending';
}

export interface PaidAggregates {
  paidOrderIdSet: Set<string>;
  paymentsByOrderId: Record<string, MethodAmount[]>;
  paidPaymentsByOrderId: Record<string, PaidPaymentEntry[]>;
}

export function paidPaymentAggregates(payments: unknown): PaidAggregates {
  const paidOrderIdSet = new Set<string>();
  const paymentsByOrderId: Record<string, MethodAmount[]> = {};
  const paidPaymentsByOrderId: Record<string, PaidPaymentEntry[]> = {};
  for (const p of listOf(payments)) {
    const orderId = idText(p.order_id);
    if (!orderId || lower(p.status) !== 'paid') continue;
    paidOrderIdSet.add(orderId);
    const rawMethod = p.payment_method ?? p.method;
    const key = methodKey(rawMethod);
    const list = (paymentsByOrderId[orderId] ??= []);
    const entry = list.find((e) => e.method === key);
    if (entry) entry.amount = sumBirr([entry.amount, p.amount]);
    else list.push({ method: key, amount: birrOf(p.amount) });
    const id = idText(p.id);
    if (!id) continue;
    (paidPaymentsByOrderId[orderId] ??= []).push({
      id,
      payment_method: typeof rawMethod === 'string' ? rawMethod : '',
      status: p.status,
      reference: textOrNull(p.reference),
      verification_status: textOrNull(p.verification_status),
      paid_at: textOrNull(p.paid_at) ?? textOrNull(p.created_at),
    });
  }
  return { paidOrderIdSet, paymentsByOrderId, paidPaymentsByOrderId };
}

export function checkSummary(entries: PaidPaymentEntry[]): CheckSummary | null {
  let worst: PaidPaymentEntry | null = null;
  let count = 0;
  for (const e of entries) {
    if (!e.verification_status) continue;
    count += 1;
    if (!worst || verificationSeverity(e.verification_status) > verificationSeverity(worst.verification_status)) worst = e;
  }
  if (!worst) return null;
  return { paymentId: worst.id, status: worst.verification_status ?? '', reference: worst.reference, paidAt: worst.paid_at, count };
}

export function checkSummaries(byOrder: Record<string, PaidPaymentEntry[]>): Record<string, CheckSummary> {
  const out: Record<string, CheckSummary> = {};
  for (const [orderId, entries] of Object.entries(byOrder)) {
    const s = checkSummary(entries);
    if (s) out[orderId] = s;
  }
  return out;
}

export function patchPaidPayments(
  byOrder: Record<string, PaidPaymentEntry[]>,
  orderId: string,
  paymentId: string,
  patch: Partial<PaidPaymentEntry>,
): Record<string, PaidPaymentEntry[]> {
  const list = byOrder[orderId];
  if (!list || !list.some((e) => e.id === paymentId)) return byOrder;
  return { ...byOrder, [orderId]: list.map((e) => (e.id === paymentId ? { ...e, ...patch, id: e.id } : e)) };
}

// ---- days and paging ---------------------------------------------------------------------------

export function shiftDateKey(base: Date, daysBack: number): string {
  return formatDateKey(new Date(base.getFullYear(), base.getMonth(), base.getDate() - daysBack));
}

export function floorDateKey(lookbackDays: number | null): string | null {
  if (lookbackDays === null || typeof lookbackDays !== 'number' || !Number.isFinite(lookbackDays) || lookbackDays < 0) return null;
  return shiftDateKey(currentBusinessDate(), Math.floor(lookbackDays));
}

export function shortDayLabel(dayKey: string): string {
  const d = parseDateKey(dayKey);
  if (Number.isNaN(d.getTime())) return dayKey;
  return `${d.toLocaleDateString('en-GB', { weekday: 'short' })} ${formatDayMonth(d)}`;
}

export function dayLabel(dayKey: string): string {
  if (dayKey === 'today') return 'Today';
  if (dayKey === 'all') return 'All visible days';
  return shortDayLabel(dayKey);
}

export function pageSlice<T>(rows: T[], page: number, pageSize: number): { rows: T[]; page: number; totalPages: number } {
  const size = Number.isInteger(pageSize) && pageSize > 0 ? pageSize : 10;
  const totalPages = Math.max(1, Math.ceil(rows.length / size));
  const wanted = Number.isFinite(page) ? Math.floor(page) : 1;
  const current = Math.min(Math.max(1, wanted), totalPages);
  return { rows: rows.slice((current - 1) * size, current * size), page: current, totalPages };
}

function addTo(totals: Record<string, Totals>, key: string, amount: number) {
  const t = (totals[key] ??= zero());
  t.amount += amount;
  t.count += 1;
}

// ---- the orders pipeline -----------------------------------------------------------------------

export interface OrderFilters {
  searchTerm: string;
  filterStatus: string;
  filterType: string;
  filterPlacedBy: string;
  filterMethod: string;
  selectedDate: string;
}

export interface OrderPipelineResult {
  filteredOrders: Row[];
  countsByDate: Record<string, number>;
  methodTotals: Record<string, Totals>;
  notPaid: Totals;
  all: Totals;
}

export function searchMatchesOrder(order: Row, term: string, usersMap: UsersMap): boolean {
  if (orderDisplayNumber(order).toLowerCase().includes(term)) return true;
  if (order.order_number !== null && order.order_number !== undefined && String(order.order_number).includes(term)) return true;
  if (lower(order.table_number).includes(term) && order.table_number !== null && order.table_number !== undefined) return true;
  return waiterName(order, usersMap).toLowerCase().includes(term);
}

export function filterOrderList(
  orders: unknown,
  paidOrderIdSet: Set<string>,
  paymentsByOrderId: Record<string, MethodAmount[]>,
  filters: OrderFilters,
  usersMap: UsersMap,
  floorDate: string | null,
  today: string = businessDayKeyOf(),
): OrderPipelineResult {
  let list = listOf(orders).map((o) => ({ o, day: dayKeyOfTime(o.created_at) }));
  if (floorDate) list = list.filter((x) => x.day !== '' && x.day >= floorDate);

  const countsByDate: Record<string, number> = {};
  for (const x of list) if (x.day) countsByDate[x.day] = (countsByDate[x.day] ?? 0) + 1;

  const day = filters.selectedDate === 'today' ? today : filters.selectedDate;
  if (day !== 'all') list = list.filter((x) => x.day === day);

  const term = lower(filters.searchTerm);
  if (term) list = list.filter((x) => searchMatchesOrder(x.o, term, usersMap));

  const status = (o: Row) => derivedOrderStatus(o, paidOrderIdSet);
  if (filters.filterStatus !== 'all') list = list.filter((x) => status(x.o) === filters.filterStatus);

  const type = lower(filters.filterType);
  if (type && type !== 'all') {
    list = list.filter((x) => {
      const t = lower(x.o.type);
      return type === 'cafe' ? t === 'cafe' || t === 'bakery' : t === type;
    });
  }

  if (filters.filterPlacedBy !== 'all') list = list.filter((x) => orderSource(x.o) === filters.filterPlacedBy);

  const sorted = sortNewestFirst(
    list.map((x) => x.o),
    (o) => o.created_at,
  );

  const all = zero();
  const notPaid = zero();
  const methodTotals: Record<string, Totals> = {};
  for (const o of sorted) {
    const s = status(o);
    const amount = birrOf(o.total_amount);
    all.count += 1;
    if (s !== 'voided') all.amount += amount;
    if (s === 'pending') {
      notPaid.amount += amount;
      notPaid.count += 1;
    }
    for (const e of paymentsByOrderId[idText(o.id)] ?? []) addTo(methodTotals, e.method, e.amount);
  }

  let filteredOrders = sorted;
  if (filters.filterMethod === NOT_PAID_KEY) filteredOrders = sorted.filter((o) => status(o) === 'pending');
  else if (filters.filterMethod !== 'all') {
    filteredOrders = sorted.filter((o) => (paymentsByOrderId[idText(o.id)] ?? []).some((e) => e.method === filters.filterMethod));
  }
  return { filteredOrders, countsByDate, methodTotals, notPaid, all };
}

// ---- the orders page's day figures --------------------------------------------------------------

// What the day's figures are counted over: every payment the till holds, the couriers' payments,
// and the organization orders (so the rule knows their payments for credit).
export interface FigureRowsLoaded {
  payments: Row[];
  deliveryPayments: Row[];
  orders: Row[];
}

export interface OrderPageFigures {
  // The day's sales: what the "All orders" tile shows.
  sales: Totals;
  methodTotals: Record<string, Totals>;
  // Charged to organizations' credit: never a sale, never cash.
  organization: Totals;
}

// The business day (or the visible days) a day key of the orders page stands for.
export function dayScopeOf(selectedDate: string, floorDate: string | null, today: string = businessDayKeyOf()): FigureScope {
  if (selectedDate === 'all') return floorDate ? { from: businessDayStart(floorDate) } : {};
  const key = selectedDate === 'today' ? today : selectedDate;
  return { from: businessDayStart(key), to: businessDayEnd(key) };
}

function figureTotals(f: DayFigures): Record<string, Totals> {
  const out: Record<string, Totals> = {};
  for (const [k, m] of Object.entries(f.byMethod)) out[k] = { amount: centsToBirr(m.cents), count: m.count };
  return out;
}

// The orders page's sales, cash and other methods by the day's figures rule, as every other screen
// counts them: payments by when they were paid, couriers' cash as cash, organization orders left
// out. While the list is narrowed (search, status, type, placed by), only the payments of the
// orders it keeps count; couriers' payments then drop out with their orders.
export function orderPageFigures(
  rows: FigureRowsLoaded,
  orders: unknown,
  paidOrderIdSet: Set<string>,
  filters: OrderFilters,
  usersMap: UsersMap,
  floorDate: string | null,
  today: string = businessDayKeyOf(),
): OrderPageFigures {
  const scope: FigureScope = { ...dayScopeOf(filters.selectedDate, floorDate, today) };
  const narrowed = lower(filters.searchTerm) !== '' || filters.filterStatus !== 'all' || (lower(filters.filterType) !== '' && lower(filters.filterType) !== 'all') || filters.filterPlacedBy !== 'all';
  if (narrowed) {
    const kept = filterOrderList(orders, paidOrderIdSet, {}, { ...filters, filterMethod: 'all', selectedDate: 'all' }, usersMap, floorDate, today);
    const ids = new Set(kept.filteredOrders.map((o) => idText(o.id)).filter(Boolean));
    scope.payment = (p) => ids.has(idText(p.order_id));
  }
  const f = dayFigures({ payments: rows.payments, deliveryPayments: rows.deliveryPayments, orders: rows.orders }, scope);
  return {
    sales: { amount: centsToBirr(f.salesCents), count: f.paymentCount },
    methodTotals: figureTotals(f),
    organization: { amount: centsToBirr(f.organization.cents), count: f.organization.count },
  };
}

// ---- the payments pipeline ---------------------------------------------------------------------

export function paymentDateWindow(
  selectedDate: string,
  customFrom: string,
  customTo: string,
  floorDate: string | null,
): { date_from?: string; date_to?: string } {
  const window: { date_from?: string; date_to?: string } = {};
  const custom = selectedDate === 'custom';
  if (custom && customFrom && (!floorDate || customFrom >= floorDate)) window.date_from = customFrom;
  else if (floorDate) window.date_from = floorDate;
  if (custom && customTo) window.date_to = customTo;
  return window;
}

function itemQuantities(order: Row): { live: number; cancelled: number } {
  let live = 0;
  let cancelled = 0;
  for (const item of listOf(order.items)) {
    const q = countOf(item.quantity);
    if (isCancelledStatus(item.status)) cancelled += q;
    else live += q;
  }
  return { live, cancelled };
}

function firstTime(...values: unknown[]): string | null {
  for (const v of values) {
    if (typeof v === 'string' && v.trim() !== '') return v;
    if (typeof v === 'number' && Number.isFinite(v)) return new Date(v).toISOString();
  }
  return null;
}

export function paymentListRow(payment: Row, order: Row | null, awaiting: boolean, usersMap: UsersMap): PaymentListRow {
  const label = order ? orderDisplayNumber(order) : orderDisplayNumber({ order_number: payment.order_number, id: payment.order_id });
  const counts = order ? itemQuantities(order) : { live: 0, cancelled: 0 };
  const when = firstTime(order?.created_at, payment.paid_at, payment.created_at);
  return {
    key: idText(payment.id),
    payment,
    order,
    awaiting,
    orderLabel: label,
    table: textOrNull(order?.table_number) ?? textOrNull(payment.table_number),
    waiter: waiterName(order ?? payment, usersMap),
    itemCount: order ? counts.live : null,
    cancelledItemCount: Math.max(counts.cancelled, countOf(payment.cancelled_item_count)),
    method: awaiting ? null : methodKey(payment.payment_method),
    state: awaiting ? 'pending' : displayStatus(payment.status),
    amount: birrOf(payment.amount),
    when,
    dateKey: dayKeyOfTime(when),
    paidTwice: !awaiting && payment.duplicate_payment === true,
    takenBy: awaiting ? null : paymentTakerLine(paymentTaker(payment, (id) => usersMap[id]?.name)),
  };
}

// Every payment joined to its order and one awaiting row per unpaid order, limited to the floor
// date and sorted newest first (payment rows before awaiting rows on equal times).
export function visiblePaymentRows(
  payments: unknown,
  orders: unknown,
  unpaidOrders: unknown,
  usersMap: UsersMap,
  floorDate: string | null,
): PaymentListRow[] {
  const byId = new Map<string, Row>();
  for (const o of listOf(orders)) if (idText(o.id)) byId.set(idText(o.id), o);
  const unpaid = listOf(unpaidOrders);
  for (const o of unpaid) if (idText(o.id) && !byId.has(idText(o.id))) byId.set(idText(o.id), o);

  const rows: PaymentListRow[] = [];
  for (const p of listOf(payments)) {
    const orderId = idText(p.order_id);
    if (!orderId) continue;
    rows.push(paymentListRow(p, byId.get(orderId) ?? null, false, usersMap));
  }
  for (const o of unpaid) {
    const orderId = idText(o.id);
    if (!orderId) continue;
    const pseudo = { id: ORDER_ROW_PREFIX + orderId, order_id: o.id, amount: o.total_amount, status: 'pending', created_at: o.created_at };
    rows.push(paymentListRow(pseudo, byId.get(orderId) ?? o, true, usersMap));
  }
  const kept = floorDate ? rows.filter((r) => r.dateKey !== '' && r.dateKey >= floorDate) : rows;
  // Awaiting rows come after every payment row, so a stable sort keeps them behind on a tie.
  return sortNewestFirst(kept, (r) => r.when);
}

export interface PaymentFilterInput {
  searchTerm: string;
  filterStatus: string;
  filterMethod: string;
  selectedDate: string;
  customFrom: string;
  customTo: string;
}

export interface PaymentPipelineResult {
  filteredRows: PaymentListRow[];
  countsByDate: Record<string, number>;
  totalVisible: number;
  methodTotals: Record<string, Totals>;
  collected: number;
  myMethodTotals: Record<string, Totals> | null;
  myCollected: number | null;
  awaiting: Totals;
  paymentCount: number;
  statusCounts: Record<string, number>;
}

export function filterPaymentRows(
  visible: PaymentListRow[],
  filters: PaymentFilterInput,
  user: Row | null,
  today: string = businessDayKeyOf(),
): PaymentPipelineResult {
  const countsByDate: Record<string, number> = {};
  for (const r of visible) if (r.dateKey) countsByDate[r.dateKey] = (countsByDate[r.dateKey] ?? 0) + 1;

  let rows = visible;
  const day = filters.selectedDate;
  if (day === 'custom') {
    const from = filters.customFrom;
    const to = filters.customTo;
    if (from || to) rows = rows.filter((r) => r.dateKey !== '' && (!from || r.dateKey >= from) && (!to || r.dateKey <= to));
  } else if (day !== 'all') {
    const key = day === 'today' ? today : day;
    rows = rows.filter((r) => r.dateKey === key);
  }

  const term = lower(filters.searchTerm);
  if (term) rows = rows.filter((r) => [r.orderLabel, r.table ?? '', r.waiter].some((v) => v.toLowerCase().includes(term)));

  const isCashier = user?.role === 'cashier';
  const me = idText(user?.id);
  const awaiting = zero();
  let paymentCount = 0;
  const paid: Row[] = [];
  const orders: Row[] = [];
  for (const r of rows) {
    if (r.awaiting) {
      awaiting.amount += r.amount;
      awaiting.count += 1;
      continue;
    }
    paymentCount += 1;
    if (r.state !== 'paid') continue;
    // The row's own reading of the state and amount, counted by the day's figures rule.
    paid.push({ ...r.payment, status: 'paid', amount: r.amount, amount_cents: undefined, payment_method: r.method ?? 'unknown' });
    if (r.order) orders.push(r.order);
  }
  const everyone = dayFigures({ payments: paid, orders });
  const methodTotals = figureTotals(everyone);
  const collected = centsToBirr(everyone.salesCents);
  const mine = isCashier ? dayFigures({ payments: paid, orders }, { payment: (p) => me !== '' && idText(p.processed_by) === me }) : null;
  const myMethodTotals: Record<string, Totals> | null = mine ? figureTotals(mine) : null;
  const myCollected: number | null = mine ? centsToBirr(mine.salesCents) : null;

  if (filters.filterMethod === AWAITING_KEY) rows = rows.filter((r) => r.awaiting);
  else if (filters.filterMethod !== 'all') rows = rows.filter((r) => r.method === filters.filterMethod);

  const statusCounts: Record<string, number> = { all: rows.length, paid: 0, pending: 0, deleted: 0 };
  for (const r of rows) statusCounts[r.state] += 1;

  if (filters.filterStatus !== 'all') rows = rows.filter((r) => r.state === filters.filterStatus);

  return {
    filteredRows: rows,
    countsByDate,
    totalVisible: visible.length,
    methodTotals,
    collected,
    myMethodTotals,
    myCollected,
    awaiting,
    paymentCount,
    statusCounts,
  };
}

// ---- the payments page's day figures ------------------------------------------------------------

export interface PaymentPageFigures {
  methodTotals: Record<string, Totals>;
  collected: number;
  myMethodTotals: Record<string, Totals> | null;
  myCollected: number | null;
}

// The business days the payments page's day choice stands for ("custom": from and to, either open).
export function paymentDayScopeOf(filters: PaymentFilterInput, floorDate: string | null, today: string = businessDayKeyOf()): FigureScope {
  if (filters.selectedDate !== 'custom') return dayScopeOf(filters.selectedDate, floorDate, today);
  const scope: FigureScope = {};
  if (filters.customFrom) scope.from = businessDayStart(filters.customFrom);
  else if (floorDate) scope.from = businessDayStart(floorDate);
  if (filters.customTo) scope.to = businessDayEnd(filters.customTo);
  return scope;
}

// The payments page's collected amount and method totals by the day's figures rule, as every other
// screen counts them: the till's payments and the couriers', by when they were paid; payments of
// organization orders left out. A search narrows them to the payments the list keeps, so the
// couriers' (never listed) then drop out. For a cashier, the cashier's own part as well.
export function paymentPageFigures(
  rows: FigureRowsLoaded,
  visible: PaymentListRow[],
  filters: PaymentFilterInput,
  user: Row | null,
  floorDate: string | null,
  today: string = businessDayKeyOf(),
): PaymentPageFigures {
  const scope = paymentDayScopeOf(filters, floorDate, today);
  if (lower(filters.searchTerm) !== '') {
    const kept = filterPaymentRows(visible, { ...filters, filterMethod: 'all', filterStatus: 'all' }, null, today).filteredRows;
    const ids = new Set(kept.filter((r) => !r.awaiting).map((r) => idText(r.payment.id)).filter(Boolean));
    scope.payment = (p) => ids.has(idText(p.id));
  }
  const input = { payments: rows.payments, deliveryPayments: rows.deliveryPayments, orders: rows.orders };
  const everyone = dayFigures(input, scope);
  const me = idText(user?.id);
  const mine =
    user?.role === 'cashier'
      ? dayFigures(input, { ...scope, payment: (p) => me !== '' && idText(p.processed_by) === me && (!scope.payment || scope.payment(p)) })
      : null;
  return {
    methodTotals: figureTotals(everyone),
    collected: centsToBirr(everyone.salesCents),
    myMethodTotals: mine ? figureTotals(mine) : null,
    myCollected: mine ? centsToBirr(mine.salesCents) : null,
  };
}

// ---- answers of the services -------------------------------------------------------------------

function bodyOf(res: unknown): unknown {
  return isRecord(res) && 'data' in res ? res.data : res;
}

// The orders of a `getAll` answer: data.orders, else orders, else data, else the body itself.
export function ordersOfAnswer(res: unknown): Row[] {
  const body = bodyOf(res);
  if (Array.isArray(body)) return listOf(body);
  if (!isRecord(body)) return [];
  const data = body.data;
  if (isRecord(data) && 'orders' in data) return listOf(data.orders);
  if ('orders' in body) return listOf(body.orders);
  if (data !== undefined) return listOf(data);
  return [];
}

// A named list of an answer: inside data, else at the top of the body.
export function memberListOfAnswer(res: unknown, member: string): Row[] {
  const body = bodyOf(res);
  if (!isRecord(body)) return [];
  if (isRecord(body.data) && member in body.data) return listOf(body.data[member]);
  return listOf(body[member]);
}

// A named record of an answer: inside data, else at the top of the body; the body itself when it
// is the record (offline payment look-ups answer the row as `data`).
export function memberRecordOfAnswer(res: unknown, member: string): Row | null {
  const body = bodyOf(res);
  if (!isRecord(body)) return null;
  if (isRecord(body.data) && isRecord(body.data[member])) return body.data[member];
  if (isRecord(body[member])) return body[member];
  if (isRecord(body.data) && isRecord(body.data.data) && isRecord(body.data.data[member])) return body.data.data[member];
  return null;
}
