// What the orders page shows for a choice of filters and a page: the rows of that page, the day
// strip's counts, the header's totals, the tiles' figures and the payments of the shown rows.
// Asked of the database (sqlOrderView); a till whose rows the database cannot read as the script
// does (times in another form, a cashier kept to their own orders) counts them in script over
// the whole lists (scriptOrderView), the same rules either way.
import { businessDayEnd, businessDayKeyOf, businessDayStart, currentBusinessDate } from '../../data/businessDay';
import { centsToBirr } from '../../data/money';
import { dayFigures, methodKeyOf, type DayFigures } from '../../data/dayFigures';
import {
  keptAmong,
  listedDayCounts,
  listedSearchRows,
  listPage,
  listTotals,
  tillTakings,
  type DayCounts,
  type MethodChoice,
  type OrderListFilter,
} from '../../services/orderList';
import {
  NOT_PAID_KEY,
  dayScopeOf,
  filterOrderList,
  orderPageFigures,
  pageSlice,
  paidPaymentAggregates,
  searchMatchesOrder,
  shiftDateKey,
  type FigureRowsLoaded,
  type OrderFilters,
  type OrderPageFigures,
  type PaidAggregates,
  type Row,
  type Totals,
  type UsersMap,
} from './orderListRules';

export interface OrderListView {
  rows: Row[];
  page: number;
  totalPages: number;
  // Every order the filters keep (the rows of all pages).
  total: number;
  countsByDate: Record<string, number>;
  totalVisible: number;
  all: Totals;
  notPaid: Totals;
  figures: OrderPageFigures;
  // The paid payments of the shown rows.
  paid: PaidAggregates;
  // The methods the paid payments of orders were taken by, in the order first met.
  metMethods: string[];
}

export interface ViewQuery {
  filters: OrderFilters;
  page: number;
  size: number;
  usersMap: UsersMap;
  floorDate: string | null;
  today?: string;
}

// The business days the day strip counts: today and the previous ones it may show.
export const STRIP_DAYS = 7;

function stripDayKeys(): string[] {
  const base = currentBusinessDate();
  return Array.from({ length: STRIP_DAYS }, (_, n) => shiftDateKey(base, n));
}

function figureTotals(f: Pick<DayFigures, 'byMethod'>): Record<string, Totals> {
  const out: Record<string, Totals> = {};
  for (const [k, m] of Object.entries(f.byMethod)) out[k] = { amount: centsToBirr(m.cents), count: m.count };
  return out;
}

function metMethodsOf(paymentsByOrderId: Record<string, { method: string }[]>): string[] {
  const met = new Set<string>();
  for (const entries of Object.values(paymentsByOrderId)) for (const e of entries) met.add(e.method);
  return [...met];
}

// ---- in script, over the whole lists ------------------------------------------------------------

export interface LoadedLists {
  orders: Row[];
  // The paid payments of every order (paidPaymentAggregates of the stored payments).
  paid: PaidAggregates;
  figureRows: FigureRowsLoaded;
}

export function scriptOrderView(lists: LoadedLists, q: ViewQuery): OrderListView {
  const today = q.today ?? businessDayKeyOf();
  const all = lists.paid;
  const list = filterOrderList(lists.orders, all.paidOrderIdSet, all.paymentsByOrderId, q.filters, q.usersMap, q.floorDate, today);
  const figures = orderPageFigures(lists.figureRows, lists.orders, all.paidOrderIdSet, q.filters, q.usersMap, q.floorDate, today);
  const shown = pageSlice(list.filteredOrders, q.page, q.size);
  return {
    rows: shown.rows,
    page: shown.page,
    totalPages: shown.totalPages,
    total: list.filteredOrders.length,
    countsByDate: list.countsByDate,
    totalVisible: Object.values(list.countsByDate).reduce((n, c) => n + c, 0),
    all: list.all,
    notPaid: list.notPaid,
    figures,
    paid: { paidOrderIdSet: all.paidOrderIdSet, paymentsByOrderId: all.paymentsByOrderId, paidPaymentsByOrderId: all.paidPaymentsByOrderId },
    metMethods: metMethodsOf(all.paymentsByOrderId),
  };
}

// ---- in the database ----------------------------------------------------------------------------

// What a view reads once per load, not per filter; asked beside the view's own statements.
export interface LoadFacts {
  // The couriers' payments and the organization orders, for the tiles (few rows).
  deliveryPayments: Promise<Row[]>;
  organizationOrders: Promise<Row[]>;
  // The stored methods of paid payments, first met first.
  paidMethods: Promise<unknown[]>;
  // The searchable members of the listed orders, read on the first search.
  searchRows: () => Promise<Row[]>;
  // The day strip's counts for these business days (they do not follow the filters).
  dayCounts: (days: string[]) => Promise<DayCounts>;
}

// The day strip's counts, asked once per load and strip.
export function dayCountsOnce(floor: number | null): (days: string[]) => Promise<DayCounts> {
  let last: { key: string; counts: Promise<DayCounts> } | null = null;
  return (days) => {
    const key = days.join(',');
    if (last?.key !== key) {
      const counts = listedDayCounts(
        floor,
        days.map((k) => ({ from: businessDayStart(k).getTime(), to: businessDayEnd(k).getTime() })),
      );
      last = { key, counts };
      // A failed read is asked again next time.
      counts.catch(() => {
        if (last?.counts === counts) last = null;
      });
    }
    return last.counts;
  };
}

function lower(v: string): string {
  return v.trim().toLowerCase();
}

export function isNarrowed(filters: OrderFilters): boolean {
  const type = lower(filters.filterType);
  return lower(filters.searchTerm) !== '' || filters.filterStatus !== 'all' || (type !== '' && type !== 'all') || filters.filterPlacedBy !== 'all';
}

export async function sqlOrderView(q: ViewQuery, facts: LoadFacts): Promise<OrderListView> {
  const today = q.today ?? businessDayKeyOf();
  const { filters } = q;
  const floor = q.floorDate ? businessDayStart(q.floorDate).getTime() : null;
  const dayKey = filters.selectedDate === 'today' ? today : filters.selectedDate;
  const day = dayKey === 'all' ? null : { from: businessDayStart(dayKey).getTime(), to: businessDayEnd(dayKey).getTime() };
  const term = lower(filters.searchTerm);
  let ids: string[] | null = null;
  if (term) ids = (await facts.searchRows()).filter((o) => searchMatchesOrder(o, term, q.usersMap)).map((o) => String(o.id));
  const f: OrderListFilter = { floor, day, status: filters.filterStatus, type: filters.filterType, placedBy: filters.filterPlacedBy, ids };

  const method: MethodChoice =
    filters.filterMethod === 'all'
      ? { kind: 'all' }
      : filters.filterMethod === NOT_PAID_KEY
        ? { kind: 'unpaid' }
        : { kind: 'paid-with', methods: (await facts.paidMethods).filter((m) => methodKeyOf(m) === filters.filterMethod) };

  const scope = dayScopeOf(filters.selectedDate, q.floorDate, today);
  const narrowed = isNarrowed(filters) ? { ...f, day: null } : null;
  const strip = stripDayKeys();
  const w = { from: scope.from === undefined || scope.from === null ? null : +scope.from, to: scope.to === undefined || scope.to === null ? null : +scope.to };
  const keptOfDeliveries = async (f: OrderListFilter) => {
    const ids = [...new Set((await facts.deliveryPayments).map((p) => String(p.order_id ?? '').trim()).filter(Boolean))];
    return keptAmong(f, ids);
  };
  const [totals, page, counts, till, keptDelivery, deliveryPayments, organizationOrders, paidMethods] = await Promise.all([
    listTotals(f),
    listPage(f, method, q.page, q.size),
    facts.dayCounts(strip),
    tillTakings(w, narrowed),
    narrowed ? keptOfDeliveries(narrowed) : Promise.resolve(null),
    facts.deliveryPayments,
    facts.organizationOrders,
    facts.paidMethods,
  ]);
  const paid = paidPaymentAggregates(page.payments);

  // The couriers' part by the figures rule itself; the till's part as the database added it up.
  const deliveryScope = keptDelivery ? { ...scope, payment: (p: Row) => keptDelivery.has(String(p.order_id ?? '').trim()) } : scope;
  const delivery = dayFigures({ deliveryPayments, orders: organizationOrders }, deliveryScope);
  const byMethod: DayFigures['byMethod'] = {};
  let salesCents = 0;
  let paymentCount = 0;
  for (const t of till) {
    const m = (byMethod[methodKeyOf(t.method)] ??= { cents: 0, count: 0 });
    m.cents += t.cents;
    m.count += t.count;
    salesCents += t.cents;
    paymentCount += t.count;
  }
  for (const [key, d] of Object.entries(delivery.byMethod)) {
    const m = (byMethod[key] ??= { cents: 0, count: 0 });
    m.cents += d.cents;
    m.count += d.count;
  }
  salesCents += delivery.salesCents;
  paymentCount += delivery.paymentCount;

  const countsByDate: Record<string, number> = {};
  strip.forEach((k, i) => {
    if (counts.counts[i] > 0) countsByDate[k] = counts.counts[i];
  });
  const met = new Set<string>();
  for (const m of paidMethods) met.add(methodKeyOf(m));
  return {
    rows: page.rows as Row[],
    page: page.page,
    totalPages: Math.max(1, Math.ceil(page.total / (Number.isInteger(q.size) && q.size > 0 ? q.size : 10))),
    total: page.total,
    countsByDate,
    totalVisible: counts.total,
    all: { count: totals.count, amount: centsToBirr(totals.cents) },
    notPaid: { count: totals.pendingCount, amount: centsToBirr(totals.pendingCents) },
    figures: {
      sales: { amount: centsToBirr(salesCents), count: paymentCount },
      methodTotals: figureTotals({ byMethod }),
      organization: { amount: centsToBirr(delivery.organization.cents), count: delivery.organization.count },
    },
    paid,
    metMethods: [...met],
  };
}

export { listedSearchRows };
