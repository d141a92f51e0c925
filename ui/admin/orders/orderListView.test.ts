// The orders page asked of the database against the same page counted in script over the whole
// lists, on a generated fortnight in a real SQLite file: orders either side of the business day's
// start, cancelled, refunded and paid ones, organization orders and deliveries (left out of the
// list, their payments out of the tiles), times with another offset or none readable, amounts as
// numbers, decimal text and junk, and payments paid on another day than their order.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshDataLayer, type FreshDataLayer } from '../../data/testing/dataLayer';
import type { OrderFilters, Row, UsersMap } from './orderListRules';

let layer: FreshDataLayer;
let view: typeof import('./orderListView');
let orders: typeof import('../../services/orders');
let businessDay: typeof import('../../data/businessDay');
let rules: typeof import('./orderListRules');

const HOUR = 3_600_000;
const USERS: UsersMap = { 'u-sara': { name: 'Sara Tadesse', role: 'waiter' }, 'u-dawit': { name: 'Dawit Haile', role: 'cashier' } };
const STATUSES = ['pending', 'completed', 'cancelled', 'paid', 'Voided ', 'preparing', 'done', 'refunded'];
const TYPES = ['cafe', 'bakery', 'restaurant', 'barista', ' Cafe', 'delivery', null];
const AMOUNTS: unknown[] = [120, '85.50', 42.005, 'abc', '', 0, 19.99, '-5', true, ' 7.25 '];
const METHODS: unknown[] = ['cash', 'telebirr', 'Cash (Abebe)', ' CBE ', null, 'cash'];

// A time `hours` from the start of the business day `daysBack` ago, written in one of the forms
// the till and the cloud write (or none readable).
function timeText(n: number, daysBack: number, hours: number): unknown {
  const base = businessDay.businessDayStart(businessDay.formatDateKey(new Date(businessDay.currentBusinessDate().getTime() - daysBack * 24 * HOUR)));
  const ms = base.getTime() + hours * HOUR;
  if (n % 37 === 5) return null;
  if (n % 41 === 7) return 'not a time';
  if (n % 9 === 4) {
    const d = new Date(ms + 3 * HOUR);
    return `${d.toISOString().slice(0, 19)}+03:00`;
  }
  return new Date(ms).toISOString();
}

async function seed(count: number) {
  const os: Row[] = [];
  const ps: Row[] = [];
  for (let n = 0; n < count; n++) {
    const daysBack = n % 12;
    // Either side of the day's start: a millisecond before or after, or well inside the day.
    const hours = [0, -1 / HOUR, 23.99, 12, 5.5, 1 / HOUR][n % 6];
    const status = STATUSES[n % STATUSES.length];
    const o: Row = {
      id: `o-${String(n).padStart(4, '0')}`,
      order_number: n % 13 === 0 ? null : 1000 + n,
      status,
      payment_status: n % 7 === 0 ? 'paid' : n % 11 === 0 ? 'refunded' : 'pending',
      type: TYPES[n % TYPES.length],
      table_number: n % 5 === 0 ? null : String(n % 17),
      waiter_id: n % 4 === 0 ? 'u-sara' : n % 4 === 1 ? 'u-gone' : null,
      employee_name: n % 4 === 2 ? 'Abebe Kebede' : undefined,
      cashier_id: n % 6 === 0 ? 'u-dawit' : undefined,
      // Every twelfth order carries a cashier's id beside its creator's, the waiter's.
      created_by_id: n % 8 === 3 || n % 12 === 0 ? 'u-sara' : undefined,
      order_source: n % 19 === 0 ? 'owner' : undefined,
      total_amount: AMOUNTS[n % AMOUNTS.length],
      created_at: timeText(n, daysBack, hours),
      items: [{ id: `i-${n}`, name: 'Tea', quantity: 1 + (n % 3), unit_price: 40 }],
    };
    if (n % 23 === 3) o.organization_id = 'org-1';
    if (n % 29 === 2) o.delivery_method_id = 'dm-1';
    if (n % 31 === 9) o.till_code = 'B';
    if (n % 31 === 9) o.till_order_number = 7;
    os.push(o);
    // Most orders that are paid have a payment; some are paid on the next day, some twice.
    if (n % 3 !== 1) {
      const paidLater = n % 10 === 0 ? 20 : 0.5;
      const p: Row = {
        id: `p-${n}`,
        order_id: o.id,
        status: n % 17 === 0 ? 'pending' : n % 13 === 0 ? 'deleted' : n % 19 === 4 ? ' Paid' : 'paid',
        payment_method: METHODS[n % METHODS.length],
        method: n % METHODS.length === 4 ? 'telebirr' : undefined,
        amount: AMOUNTS[(n + 3) % AMOUNTS.length],
        created_at: timeText(n + 1, daysBack, hours + paidLater),
      };
      if (n % 14 === 0) p.paid_at = timeText(n + 2, daysBack, hours + 2);
      if (n % 15 === 0) p.amount_cents = n % 2 ? '1250' : 999;
      if (n % 27 === 0) p.organization_id = 'org-2';
      ps.push(p);
      if (n % 16 === 0) ps.push({ ...p, id: `p-${n}-b`, payment_method: 'telebirr', amount: 10 });
    }
  }
  await layer.rows.bulkUpsertRows('orders', os);
  await layer.rows.bulkUpsertRows('payments', ps);
}

const DELIVERY_PAYMENTS: Row[] = [
  { id: 'dp-1', order_id: 'o-0002', status: 'paid', method: 'Cash (Abebe)', amount_cents: 5000, created_at: new Date().toISOString(), delivery: true },
  { id: 'dp-2', order_id: 'o-0031', status: 'paid', method: 'telebirr', amount_cents: 2500, created_at: new Date(Date.now() - 26 * HOUR).toISOString(), delivery: true },
];

async function both(filters: Partial<OrderFilters>, { page = 1, floorDate = null as string | null } = {}) {
  const f: OrderFilters = { searchTerm: '', filterStatus: 'all', filterType: 'all', filterPlacedBy: 'all', filterMethod: 'all', selectedDate: 'today', ...filters };
  const params: Record<string, string> = { exclude_delivery: '1', exclude_organization: '1' };
  if (floorDate) params.date_from = floorDate;
  const listed = (await orders.getAll(params)).data as unknown as { orders: Row[] };
  const payments = await layer.rows.readRows('payments');
  const organizationOrders = (await layer.rows.readRows('orders')).filter((o) => o.organization_id !== null && o.organization_id !== undefined);
  const q = { filters: f, page, size: 10, usersMap: USERS, floorDate };
  const script = view.scriptOrderView({ orders: listed.orders, paid: rules.paidPaymentAggregates(payments), figureRows: { payments, deliveryPayments: DELIVERY_PAYMENTS, orders: organizationOrders } }, q);
  const { paidPaymentMethods } = await import('../../services/orderList');
  const fromSql = await view.sqlOrderView(q, {
    deliveryPayments: Promise.resolve(DELIVERY_PAYMENTS),
    organizationOrders: Promise.resolve(organizationOrders),
    paidMethods: paidPaymentMethods(),
    searchRows: () => view.listedSearchRows(floorDate ? businessDay.businessDayStart(floorDate).getTime() : null),
    dayCounts: view.dayCountsOnce(floorDate ? businessDay.businessDayStart(floorDate).getTime() : null),
  });
  return { script, fromSql };
}

// What the page shows of a view: the shown rows and their payments, the counts the strip shows,
// every total.
function shown(v: Awaited<ReturnType<typeof both>>['script']) {
  const keys = Array.from({ length: 7 }, (_, n) => businessDay.formatDateKey(new Date(businessDay.currentBusinessDate().getFullYear(), businessDay.currentBusinessDate().getMonth(), businessDay.currentBusinessDate().getDate() - n)));
  const ids = v.rows.map((o) => String(o.id));
  return {
    rows: v.rows,
    page: v.page,
    totalPages: v.totalPages,
    total: v.total,
    strip: keys.map((k) => v.countsByDate[k] ?? 0),
    totalVisible: v.totalVisible,
    all: { count: v.all.count, amount: Math.round(v.all.amount * 100) },
    notPaid: { count: v.notPaid.count, amount: Math.round(v.notPaid.amount * 100) },
    figures: v.figures,
    paidIds: ids.filter((id) => v.paid.paidOrderIdSet.has(id)),
    methods: ids.map((id) => v.paid.paymentsByOrderId[id] ?? []),
    entries: ids.map((id) => v.paid.paidPaymentsByOrderId[id] ?? []),
    metMethods: v.metMethods,
  };
}

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  layer = await freshDataLayer();
  await layer.db.getDb();
  (window as { isSyncOnline?: boolean }).isSyncOnline = false;
  businessDay = await import('../../data/businessDay');
  orders = await import('../../services/orders');
  view = await import('./orderListView');
  rules = await import('./orderListRules');
  await seed(600);
});
afterEach(() => {
  delete (window as { isSyncOnline?: boolean }).isSyncOnline;
  vi.restoreAllMocks();
  layer?.dispose();
});

const dayBack = (n: number) => () => businessDay.formatDateKey(new Date(businessDay.currentBusinessDate().getFullYear(), businessDay.currentBusinessDate().getMonth(), businessDay.currentBusinessDate().getDate() - n));

const CASES: [string, () => Partial<OrderFilters>, { page?: number; floor?: number }?][] = [
  ['today', () => ({})],
  ['all days', () => ({ selectedDate: 'all' })],
  ['all days, page 3', () => ({ selectedDate: 'all' }), { page: 3 }],
  ['all days, past the last page', () => ({ selectedDate: 'all', filterStatus: 'voided' }), { page: 99 }],
  ['yesterday', () => ({ selectedDate: dayBack(1)() })],
  ['five days back', () => ({ selectedDate: dayBack(5)() })],
  ['paid', () => ({ filterStatus: 'paid', selectedDate: 'all' })],
  ['pending today', () => ({ filterStatus: 'pending' })],
  ['voided', () => ({ filterStatus: 'voided', selectedDate: 'all' })],
  ['cafe (with bakery)', () => ({ filterType: 'cafe', selectedDate: 'all' })],
  ['restaurant', () => ({ filterType: 'Restaurant', selectedDate: 'all' })],
  ['placed by the cashier', () => ({ filterPlacedBy: 'cashier', selectedDate: 'all' })],
  ['placed by a waiter', () => ({ filterPlacedBy: 'waiter' })],
  ['placed by the owner', () => ({ filterPlacedBy: 'owner', selectedDate: 'all' })],
  ['not paid', () => ({ filterMethod: '__not_paid__', selectedDate: 'all' })],
  ['paid with cash (courier cash too)', () => ({ filterMethod: 'cash', selectedDate: 'all' })],
  ['paid with telebirr today', () => ({ filterMethod: 'telebirr' })],
  ['paid with an unknown method', () => ({ filterMethod: 'unknown', selectedDate: 'all' })],
  ['search by number', () => ({ searchTerm: '104', selectedDate: 'all' })],
  ['search by waiter name', () => ({ searchTerm: ' sara ' })],
  ['search by a name only on the order', () => ({ searchTerm: 'abebe', selectedDate: 'all' })],
  ['search by till number', () => ({ searchTerm: 'b-7', selectedDate: 'all' })],
  ['search and status', () => ({ searchTerm: '1', filterStatus: 'paid', selectedDate: 'all' })],
  ['everything at once', () => ({ filterStatus: 'pending', filterType: 'cafe', filterPlacedBy: 'waiter', filterMethod: '__not_paid__', selectedDate: 'all' })],
  ['with a floor two days back', () => ({ selectedDate: 'all' }), { floor: 2 }],
  ['with a floor, today', () => ({}), { floor: 2 }],
  ['with a floor, searched', () => ({ searchTerm: 'sara', selectedDate: 'all' }), { floor: 3 }],
];

describe('the orders page asked of the database', () => {
  it.each(CASES)('shows what the script shows: %s', async (_, filters, opts) => {
    const floorDate = opts?.floor === undefined ? null : dayBack(opts.floor)();
    const { script, fromSql } = await both(filters(), { page: opts?.page ?? 1, floorDate });
    expect(shown(fromSql)).toEqual(shown(script));
  });

  it('sees every generated kind of row in the cases', async () => {
    const { script } = await both({ selectedDate: 'all' });
    expect(script.total).toBeGreaterThan(300);
    expect(script.notPaid.count).toBeGreaterThan(20);
    expect(Object.keys(script.figures.methodTotals).length).toBeGreaterThan(2);
  });
});
