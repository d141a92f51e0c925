// What every waiter owes and how their orders are listed, over loose rows from the local store
// and the cloud: a row that is not a record, an amount or a time that cannot be read counts as
// nothing (0, undated, last), never as an error.
import { getRoleDisplayName } from '../../data/auth';
import { formatDayMonth, formatTime } from '../../data/dateTime';
import { birrOf, centsOf, centsToBirr, sumBirr } from '../../data/money';
import { timeOf } from '../home/dashboardRules';
import { tableSummariesOf as homeTableSummaries, type TableSummary } from '../home/tableFilter';
import { orderItems } from '../payments/orderLines';
import { numberOf, recordOf, recordsOf, textOf, type Rec } from '../values';
import { isVoidedStatus } from '../../data/statusWords';

export type WaiterTabsRange = 'today' | 'yesterday' | 'week' | 'month';

export const WAITER_TABS_RANGES: { value: WaiterTabsRange; label: string }[] = [
  { value: 'today', label: 'Today' },
  { value: 'yesterday', label: 'Yesterday' },
  { value: 'week', label: 'Week' },
  { value: 'month', label: 'Month' },
];

export interface Waiter {
  id: string;
  username: string;
  full_name: string;
  role: string;
  is_active: boolean;
}

export interface OwedEntry {
  count: number;
  total: number;
}

export type OwedByEmployee = Record<string, OwedEntry>;

export interface EmployeeStats {
  ordersCreated: number;
  settled: number;
  grossSettled: number;
}

export type WaiterSort = 'owed' | 'name';
export type { TableSummary };

export function orderTotalOf(order: unknown): number {
  return birrOf(recordOf(order)?.total_amount);
}

export function normalizeStatus(value: unknown): string {
  return (typeof value === 'string' ? value : '').toLowerCase().replace(/[^a-z]/g, '');
}

function toWaiter(raw: unknown): Waiter | null {
  const u = recordOf(raw);
  const id = textOf(u?.id);
  if (!u || !id) return null;
  const username = textOf(u.username) ?? '';
  return {
    id,
    username,
    full_name: textOf(u.full_name) ?? textOf(u.name) ?? username,
    role: textOf(u.role) ?? '',
    is_active: u.is_active !== false,
  };
}

// The waiters of a `getWaiters` answer: `users` in the payload, else `users` or `waiters` in the body.
export function waitersOfAnswer(answer: unknown): Waiter[] {
  const body = recordOf(recordOf(answer)?.data);
  const payload = recordOf(body?.data);
  const list = Array.isArray(payload?.users) ? payload!.users : Array.isArray(body?.users) ? body!.users : body?.waiters;
  const seen = new Set<string>();
  return recordsOf(list).flatMap((u) => {
    const w = toWaiter(u);
    if (!w || seen.has(w.id)) return [];
    seen.add(w.id);
    return [w];
  });
}

// The `orders` of an answer: in the payload, else in the body, else a payload that is itself the list.
export function ordersOfAnswer(answer: unknown): Rec[] {
  const body = recordOf(recordOf(answer)?.data);
  if (!body) return [];
  const payload = body.data;
  const inner = recordOf(payload)?.orders;
  if (Array.isArray(inner)) return recordsOf(inner);
  if (Array.isArray(body.orders)) return recordsOf(body.orders);
  return recordsOf(payload);
}

function waiterIdsOf(order: Rec): string[] {
  const ids = [textOf(order.employee_id), textOf(order.waiter_id)].filter((x): x is string => x !== null);
  return [...new Set(ids)];
}

// Each waiter named on an order (as taker or as waiter) owes it.
export function owedByEmployee(orders: unknown): OwedByEmployee {
  const owed: OwedByEmployee = {};
  for (const order of recordsOf(orders)) {
    const amount = orderTotalOf(order);
    for (const id of waiterIdsOf(order)) {
      const entry = (owed[id] ??= { count: 0, total: 0 });
      entry.count += 1;
      entry.total = sumBirr([entry.total, amount]);
    }
  }
  return owed;
}

// The page header: an order counted for two waiters is still one order owed. Orders that name
// no waiter are in no tab and so not in the header either.
export function openTabsSummary(orders: unknown): { total: number; waiters: number } {
  const seen = new Set<string>();
  let total = 0; // cents
  for (const order of recordsOf(orders)) {
    if (waiterIdsOf(order).length === 0) continue;
    const id = textOf(order.id);
    if (id !== null) {
      if (seen.has(id)) continue;
      seen.add(id);
    }
    total += centsOf(recordOf(order)?.total_amount);
  }
  return { total: centsToBirr(total), waiters: Object.keys(owedByEmployee(orders)).length };
}

export function filterWaiters(waiters: readonly Waiter[], search: string): Waiter[] {
  const q = String(search ?? '').trim().toLowerCase();
  if (!q) return [...waiters];
  return waiters.filter((w) => w.full_name.toLowerCase().includes(q) || w.username.toLowerCase().includes(q));
}

const byName = (a: Waiter, b: Waiter) => a.full_name.localeCompare(b.full_name);

export function sortWaiters(waiters: readonly Waiter[], sort: WaiterSort, owed: OwedByEmployee): Waiter[] {
  const list = [...waiters];
  if (sort === 'name') return list.sort(byName);
  const total = (w: Waiter) => owed[w.id]?.total ?? 0;
  return list.sort((a, b) => total(b) - total(a) || byName(a, b));
}

function orderTime(order: Rec): number | null {
  return timeOf(order.created_at) ?? timeOf(order.updated_at);
}

function tableOf(order: Rec): string | null {
  return textOf(order.table_number);
}

// Oldest first; orders without a readable time after every dated one.
export function ordersForPaymentSorted(orders: unknown, selectedTable: string): Rec[] {
  const table = String(selectedTable ?? '').trim();
  return recordsOf(orders)
    .filter((o) => !table || tableOf(o) === table)
    .map((o, i) => ({ o, i, t: orderTime(o) }))
    .sort((a, b) => {
      if (a.t !== null && b.t !== null) return a.t - b.t || a.i - b.i;
      if (a.t !== null) return -1;
      if (b.t !== null) return 1;
      return a.i - b.i;
    })
    .map((x) => x.o);
}

// The home's table summaries, over whatever the list holds.
export function tableSummariesOf(orders: unknown): TableSummary[] {
  return homeTableSummaries(recordsOf(orders));
}

export function sumTotals(orders: unknown): number {
  return sumBirr(recordsOf(orders).map((o) => o.total_amount));
}

type Bounds = { from: Date; to: Date } | null;

function withinBounds(order: Rec, bounds: Bounds): boolean {
  if (!bounds) return true;
  const t = timeOf(order.created_at);
  return t !== null && t >= bounds.from.getTime() && t <= bounds.to.getTime();
}

export function isSettled(order: Rec): boolean {
  return ['completed', 'paid', 'done'].includes(normalizeStatus(order.status)) || normalizeStatus(order.payment_status) === 'paid';
}

export function employeeStatsOf(orders: unknown, bounds: Bounds): EmployeeStats {
  const inRange = recordsOf(orders).filter((o) => withinBounds(o, bounds));
  const settled = inRange.filter(isSettled);
  return { ordersCreated: inRange.length, settled: settled.length, grossSettled: sumTotals(settled) };
}

// The waiter's orders of the range, newest first.
export function activityRows(orders: unknown, bounds: Bounds): Rec[] {
  return recordsOf(orders)
    .filter((o) => withinBounds(o, bounds) && (bounds !== null || timeOf(o.created_at) !== null))
    .sort((a, b) => (timeOf(b.created_at) ?? 0) - (timeOf(a.created_at) ?? 0));
}

export type ActivityStatus = 'cancelled' | 'paid' | 'pending';

export function activityStatus(order: unknown): ActivityStatus {
  const o = recordOf(order) ?? {};
  const status = normalizeStatus(o.status);
  if (isVoidedStatus(status)) return 'cancelled';
  if (normalizeStatus(o.payment_status) === 'paid' || ['paid', 'completed', 'done'].includes(status)) return 'paid';
  return 'pending';
}

export function orderPlaceLabel(order: unknown): string {
  const o = recordOf(order) ?? {};
  const label = textOf(o.order_type_label);
  if (label) return label;
  const table = tableOf(o);
  return table ? `Table ${table}` : 'Take Away';
}

function wholeQuantity(value: unknown): number {
  const n = numberOf(value);
  return n === null ? 1 : Math.trunc(n);
}

export function formatOrderItemsPreview(items: unknown): string {
  const list = recordsOf(items);
  if (list.length === 0) return '';
  const shown = list
    .slice(0, 3)
    .flatMap((item) => {
      const name = textOf(item.menu_item_name) ?? textOf(item.name);
      return name ? [`${wholeQuantity(item.quantity)}x ${name}`] : [];
    })
    .join(', ');
  return list.length > 3 ? `${shown} +${list.length - 3} more` : shown;
}

export interface CardLine {
  key: string;
  quantity: number;
  name: string;
  amount: number;
}

export function cardLines(items: unknown): CardLine[] {
  return recordsOf(items).map((item, i) => ({
    key: textOf(item.id) ?? String(i),
    quantity: wholeQuantity(item.quantity),
    name: textOf(item.menu_item_name) ?? textOf(item.name) ?? 'Item',
    amount: numberOf(item.subtotal) ?? numberOf(item.total_price) ?? 0,
  }));
}

// The lines of a card: those of the fetched details when they have any, else the order's own.
export function itemsForRow(order: unknown, details: Record<string, Rec>): unknown[] {
  const id = textOf(recordOf(order)?.id);
  const fetched = id ? orderItems(details[id]) : [];
  if (fetched.length > 0) return fetched;
  return orderItems(order);
}

export function initialsOf(name: unknown): string {
  const words = (typeof name === 'string' ? name : '').trim().split(/\s+/).filter(Boolean);
  const letters = words.map((w) => [...w][0] ?? '').join('');
  const shown = [...letters].slice(0, 2).join('').toUpperCase();
  return shown || '?';
}

export function roleLabel(role: unknown): string {
  return getRoleDisplayName(textOf(role) || 'waiter');
}

export function elapsedSince(createdAt: unknown, now: number): string {
  const t = timeOf(createdAt);
  if (t === null || !Number.isFinite(now)) return '';
  const minutes = Math.max(0, Math.floor((now - t) / 60_000));
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `${hours} h` : `${hours} h ${rest} min`;
}

// Hours and minutes; over a week or a month also the short month and day.
export function activityTime(createdAt: unknown, range: WaiterTabsRange): string {
  const t = timeOf(createdAt);
  if (t === null) return '';
  const d = new Date(t);
  const time = formatTime(d);
  if (range !== 'week' && range !== 'month') return time;
  return `${formatDayMonth(d)} ${time}`;
}
