// The cashier home's figures and list rules, over loose rows from the local database and the
// cloud: a row that is not a record, an amount or a date that cannot be read counts as nothing
// (0, undated), never as an error.
import { businessDateOf, businessDayEnd, businessDayStart } from '../../data/businessDay';
import { dayFigures, paymentCentsOf } from '../../data/dayFigures';
import type { DayTakings, TakingsGroup } from '../../data/dayTakings';
import { centsToBirr } from '../../data/money';
import { bodyMember } from '../../services/serviceKit';
import { itemSubtotal, orderItems } from '../payments/orderLines';
import { numberOf, parsedJson, recordOf, recordsOf, textOf } from '../values';
import type { OrderIndex, OrderUnitBreakdown, Row, StatsRange } from './dashboardTypes';
import { isCancelledStatus } from '../../data/statusWords';

export const RECENT_PAYMENTS_LIMIT = 10;

function metaOf(row: Row): Row | null {
  return recordOf(parsedJson(row.meta));
}

// The order a list row stands for: `order_id`, the nested order's id, the meta's order id, the
// row's own id.
export function orderKeyOf(row: unknown): string | null {
  const r = recordOf(row);
  if (!r) return null;
  return paymentOrderKeyOf(r) ?? textOf(r.id);
}

// The same for a payment, whose own id is never its order's.
export function paymentOrderKeyOf(payment: unknown): string | null {
  const p = recordOf(payment);
  if (!p) return null;
  const meta = metaOf(p);
  return textOf(p.order_id) ?? textOf(recordOf(p.order)?.id) ?? textOf(meta?.orderId) ?? textOf(meta?.order_id);
}

// Epoch milliseconds of a stored time; null when it cannot be read.
export function timeOf(value: unknown): number | null {
  let ms: number;
  if (value instanceof Date) ms = value.getTime();
  else if (typeof value === 'number') ms = value;
  else if (typeof value === 'string' && value.trim() !== '') ms = Date.parse(value.trim());
  else return null;
  return Number.isFinite(ms) ? ms : null;
}

function orderTime(order: Row): number | null {
  return timeOf(order.created_at) ?? timeOf(order.updated_at);
}

function compareIdsDescending(a: unknown, b: unknown): number {
  const na = numberOf(a);
  const nb = numberOf(b);
  if (na !== null && nb !== null) return nb - na;
  if (na !== null) return -1;
  if (nb !== null) return 1;
  return String(textOf(b) ?? '').localeCompare(String(textOf(a) ?? ''));
}

// Newest first; orders without a readable date after every dated one, the larger id first.
export function sortOrdersForPayment(orders: unknown): Row[] {
  return recordsOf(orders).sort((a, b) => {
    const ta = orderTime(a);
    const tb = orderTime(b);
    if (ta !== null && tb !== null) return tb - ta;
    if (ta !== null) return -1;
    if (tb !== null) return 1;
    return compareIdsDescending(a.id, b.id);
  });
}

export function emptyOrderIndex(): OrderIndex {
  return { byId: new Map(), byRemoteId: new Map(), byLocalId: new Map() };
}

export function buildOrderIndex(cache: Record<string, Row> | null | undefined): OrderIndex {
  const index = emptyOrderIndex();
  for (const order of Object.values(cache ?? {})) {
    const o = recordOf(order);
    if (!o) continue;
    const id = textOf(o.id);
    if (id) index.byId.set(id, o);
    const remote = textOf(o.remote_id);
    if (remote) index.byRemoteId.set(remote, o);
    for (const local of [textOf(o.localId), textOf(o.order_local_id)]) if (local) index.byLocalId.set(local, o);
  }
  return index;
}

// The cached details of an order key: under the key itself, else by any of the order's ids.
export function cachedOrderOf(key: string | null, cache: Record<string, Row> | null | undefined, index?: OrderIndex): Row | null {
  if (!key) return null;
  const direct = recordOf(cache?.[key]);
  if (direct) return direct;
  if (!index) return null;
  return index.byId.get(key) ?? index.byRemoteId.get(key) ?? index.byLocalId.get(key) ?? null;
}

function asDate(now: Date | number | undefined): Date {
  const d = now instanceof Date ? new Date(now.getTime()) : new Date(now ?? Date.now());
  return Number.isNaN(d.getTime()) ? new Date() : d;
}

// One whole business day: from its start hour to a millisecond before the next day's.
export function statsRangeBounds(range: StatsRange, now?: Date | number): { from: Date; to: Date } {
  const day = businessDateOf(asDate(now));
  if (range === 'yesterday') day.setDate(day.getDate() - 1);
  return { from: businessDayStart(day), to: businessDayEnd(day) };
}

export function statsRangeLabel(range: StatsRange): string {
  return range === 'yesterday' ? "Yesterday's" : "Today's";
}

export function paymentAmount(payment: unknown): number {
  return numberOf(recordOf(payment)?.amount) ?? 0;
}

function idText(v: unknown): string {
  return textOf(v) ?? '';
}

export function namesWhoTook(payments: readonly Row[]): boolean {
  return payments.some((p) => idText(p.processed_by) !== '');
}

// Whether the payments SQLite added up (those the cashier may see) name who took them.
export function takingsNameWhoTook(takings: DayTakings, keep: (payments: Row[]) => Row[] = (l) => l): boolean {
  const groups = takings.groups.filter((g) => g.rows > 0 && keep([{ processed_by: g.processed_by, processed_by_role: g.processed_by_role }]).length > 0);
  return namesWhoTook(groups) || namesWhoTook(keep(recordsOf(takings.loose)));
}

// A payment of the cashier's, given whether the payments name who took them.
export function isOwnPayment(payment: Row, userId: unknown, named: boolean): boolean {
  const me = idText(userId);
  return !named || (me !== '' && idText(payment.processed_by) === me);
}

// When the rows say who processed them, the cashier's own are theirs; when none does, all are.
export function ownPayments(payments: unknown, userId: unknown): Row[] {
  const list = recordsOf(payments);
  if (!namesWhoTook(list)) return list;
  const me = idText(userId);
  return list.filter((p) => me !== '' && idText(p.processed_by) === me);
}

function within(value: unknown, bounds: { from: Date; to: Date }): boolean {
  const t = timeOf(value);
  return t !== null && t >= bounds.from.getTime() && t <= bounds.to.getTime();
}

export interface TodayStats {
  paymentsProcessed: number;
  totalRevenue: number;
  allCashiersRevenue: number;
}

// The day's figures rule over the visible payments of the range (the till's and the couriers'),
// of an amount above 0; the cashier's own are those rule 8 names.
export function todayStats(payments: unknown, userId: unknown, bounds: { from: Date; to: Date }, deliveryPayments: unknown = [], orders: unknown = []): TodayStats {
  const all = recordsOf(payments);
  const delivery = recordsOf(deliveryPayments);
  const rows = { payments: all, deliveryPayments: delivery, orders: recordsOf(orders) };
  const positive = (p: Row) => paymentCentsOf(p) > 0;
  // Whether rows name who processed them is decided over every payment, not only the day's paid
  // ones: a day without names must not count everyone's takings as the cashier's.
  const mine = new Set(ownPayments([...all, ...delivery], userId));
  const everyone = dayFigures(rows, { from: bounds.from, to: bounds.to, payment: positive });
  const own = dayFigures(rows, { from: bounds.from, to: bounds.to, payment: (p) => positive(p) && mine.has(p) });
  return { paymentsProcessed: own.paymentCount, totalRevenue: centsToBirr(own.salesCents), allCashiersRevenue: centsToBirr(everyone.salesCents) };
}

// The same figures from the takings SQLite added up by who took them (and the payments it handed
// back whole), over the payments the cashier may see (`keep`, the order scope's filter).
export function todayStatsOfTakings(
  takings: DayTakings,
  userId: unknown,
  bounds: { from: Date; to: Date },
  deliveryPayments: unknown = [],
  orders: unknown = [],
  keep: (payments: Row[]) => Row[] = (l) => l,
): TodayStats {
  const groups = takings.groups.filter((g) => keep([{ processed_by: g.processed_by, processed_by_role: g.processed_by_role }]).length > 0);
  const loose = keep(recordsOf(takings.loose));
  const delivery = recordsOf(deliveryPayments);
  // Decided over every payment and the couriers', as the loop does.
  const named = takingsNameWhoTook(takings, keep) || namesWhoTook(delivery);
  const isMine = (by: unknown) => isOwnPayment({ processed_by: by }, userId, named);
  const rest = { payments: loose, deliveryPayments: delivery, orders: recordsOf(orders) };
  const positive = (p: Row) => paymentCentsOf(p) > 0;
  const everyone = dayFigures(rest, { from: bounds.from, to: bounds.to, payment: positive });
  const own = dayFigures(rest, { from: bounds.from, to: bounds.to, payment: (p) => positive(p) && isMine(p.processed_by) });
  const sum = (list: TakingsGroup[], key: 'cents' | 'count') => list.reduce((n, g) => n + g[key], 0);
  const ownGroups = groups.filter((g) => isMine(g.processed_by));
  return {
    paymentsProcessed: own.paymentCount + sum(ownGroups, 'count'),
    totalRevenue: centsToBirr(own.salesCents + sum(ownGroups, 'cents')),
    allCashiersRevenue: centsToBirr(everyone.salesCents + sum(groups, 'cents')),
  };
}

// The cashier's payments of the range, newest first. A payment without an amount stays listed
// while its order's details are unknown: opening the row is how the cashier learns what it was.
export function filteredRecentPayments(
  payments: unknown,
  userId: unknown,
  bounds: { from: Date; to: Date },
  cache: Record<string, Row> | null | undefined,
  index?: OrderIndex,
): Row[] {
  // Rows come in the order they were stored: of two written in the same moment the later is newer.
  return ownPayments(payments, userId)
    .filter((p) => within(p.created_at, bounds))
    .filter((p) => paymentAmount(p) > 0 || !cachedOrderOf(paymentOrderKeyOf(p), cache, index))
    .map((p, at) => ({ p, at }))
    .sort((a, b) => (timeOf(b.p.created_at) ?? 0) - (timeOf(a.p.created_at) ?? 0) || b.at - a.at)
    .slice(0, RECENT_PAYMENTS_LIMIT)
    .map(({ p }) => p);
}

// The lines of an order: those of its fetched details when they have any, else its own.
export function orderUnitBreakdown(order: unknown, cache: Record<string, Row> | null | undefined, index?: OrderIndex): OrderUnitBreakdown {
  const o = recordOf(order);
  if (!o) return { items: [], subtotal: 0 };
  const cachedItems = recordsOf(orderItems(cachedOrderOf(orderKeyOf(o), cache, index)));
  const items = cachedItems.length > 0 ? cachedItems : recordsOf(orderItems(o));
  const subtotal = items
    .filter((item) => !isCancelledStatus(item.status))
    .reduce((total, item) => {
      const amount = itemSubtotal(item);
      return amount > 0 ? total + amount : total;
    }, 0);
  return { items, subtotal };
}

export function orderSubtotal(order: unknown, cache: Record<string, Row> | null | undefined, index?: OrderIndex): number {
  const o = recordOf(order);
  if (!o) return 0;
  return numberOf(o.total_amount) ?? orderUnitBreakdown(o, cache, index).subtotal;
}

export function pendingOrdersTotalBirr(orders: unknown, cache: Record<string, Row> | null | undefined, index?: OrderIndex): number {
  return recordsOf(orders).reduce((total, o) => total + orderSubtotal(o, cache, index), 0);
}

// The list a service answer carries under `key`: in the payload first, then at the top of the
// body; only its records.
export function answerList(answer: unknown, key: string): Row[] | null {
  const body = recordOf(recordOf(answer)?.data);
  if (!body) return null;
  const payload = body.data;
  if (Array.isArray(payload)) return recordsOf(payload);
  const inner = recordOf(payload)?.[key];
  if (Array.isArray(inner)) return recordsOf(inner);
  if (Array.isArray(body[key])) return recordsOf(body[key]);
  return [];
}

// A member of a service answer's payload (`data.data`, else `data`).
export function answerMember(answer: unknown, key: string): unknown {
  return bodyMember(recordOf(answer)?.data, key);
}
