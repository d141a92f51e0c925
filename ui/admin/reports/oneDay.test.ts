// One stored business day read by every screen's figures reader: the cashier home, the shift
// summary, the admin home, the reports page, the payments page and the Z-report must give the same
// cents for the day's sales, for cash and for each other method. The day holds a table order, a
// quick order, a delivery paid in cash to its courier (one stored the old way, "Cash (name)"),
// organization orders confirmed and not, a staff meal, an expense, cash and mobile payments.
import { beforeEach, describe, expect, it } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { opsLayerPerTest } from '../../services/testing/opsLayer';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'admin');

// A business day far from midnight in any zone the tests run in; the day starts at 06:00.
const DAY = new Date(2026, 4, 12, 12, 0);
const KEY = '2026-05-12';
const at = (h: number, m = 0) => new Date(2026, 4, 12, h, m).toISOString();
const SHIFT = 'shift-day';

// The day in cents, as the cashier would count the drawer and the phone.
const EXPECTED = {
  // 250 table cash + 120.50 quick telebirr + 155 courier cash + 80 courier cash (old form) + 40 table cash after midnight
  sales: 25000 + 12050 + 15500 + 8000 + 4000,
  cash: 25000 + 15500 + 8000 + 4000,
  telebirr: 12050,
  expense: 3000,
};

async function seedDay() {
  const put = (table: string, row: Record<string, unknown>) => t.rows.upsertRow(table, { synced: 0, ...row });
  const order = (id: string, extra: Record<string, unknown>) =>
    put('orders', { id, status: 'done', payment_status: 'paid', items: [], shift_id: SHIFT, created_at: at(10), ...extra });
  await Promise.all([
    order('o-table', { table_number: '4', total_amount: 250 }),
    order('o-quick', { type: 'takeaway', total_amount: 120.5 }),
    order('o-open', { table_number: '6', status: 'pending', payment_status: 'pending', total_amount: 77 }),
    order('o-late', { table_number: '2', total_amount: 40, created_at: at(23) }),
    order('o-del', { type: 'delivery', status: 'pending', payment_status: 'pending', total_amount: 155 }),
    order('o-del-old', { type: 'delivery', status: 'pending', payment_status: 'pending', total_amount: 80 }),
    // Organization orders: one confirmed (charged to credit), one waiting; neither is a takings.
    order('o-org-ok', { organization_id: 'org-1', org_order_number: 1, payment_status: 'paid', organization_payment_confirmed: true, total_amount: 555 }),
    order('o-org-wait', { organization_id: 'org-1', org_order_number: 2, status: 'pending', payment_status: 'pending', total_amount: 300 }),
    // Yesterday's order paid before today's start hour does not count.
    order('o-early', { table_number: '1', total_amount: 999, created_at: at(5) }),
  ]);
  await Promise.all([
    put('deliveryOrderDetails', { id: 'd-1', order_id: 'o-del', status: 'delivered', courier_name: 'Yonas', updated_at: at(10) }),
    put('deliveryOrderDetails', { id: 'd-2', order_id: 'o-del-old', status: 'delivered', courier_name: 'Hana', updated_at: at(10) }),
    put('payments', { id: 'p-table', order_id: 'o-table', amount: 250, payment_method: 'cash', status: 'paid', shift_id: SHIFT, processed_by: 'user-cashier', created_at: at(11) }),
    put('payments', { id: 'p-quick', order_id: 'o-quick', amount: 120.5, payment_method: 'telebirr', reference: 'CE12AB34', status: 'paid', shift_id: SHIFT, processed_by: 'user-cashier', created_at: at(11, 30) }),
    // After midnight, before the start hour: still this business day.
    put('payments', { id: 'p-late', order_id: 'o-late', amount: 40, payment_method: 'cash', status: 'paid', shift_id: SHIFT, processed_by: 'user-cashier', created_at: new Date(2026, 4, 13, 2, 0).toISOString() }),
    put('payments', { id: 'p-early', order_id: 'o-early', amount: 999, payment_method: 'cash', status: 'paid', shift_id: 'shift-before', processed_by: 'user-cashier', created_at: at(5, 30) }),
    // A mobile payment still waiting on an open order is no takings yet.
    put('payments', { id: 'p-pending', order_id: 'o-open', amount: 77, payment_method: 'telebirr', status: 'pending', shift_id: SHIFT, created_at: at(11) }),
    // A payment row on an organization order (a till that took one): credit, never cash.
    put('payments', { id: 'p-org', order_id: 'o-org-ok', amount: 555, payment_method: 'cash', status: 'paid', shift_id: SHIFT, processed_by: 'user-cashier', created_at: at(12) }),
    put('deliveryPayments', { id: 'dp-new', order_id: 'o-del', amount_cents: 15500, method: 'cash', courier_name: 'Yonas', status: 'paid', shift_id: SHIFT, processed_by: 'user-cashier', paid_at: at(13), created_at: at(13) }),
    put('deliveryPayments', { id: 'dp-old', order_id: 'o-del-old', amount_cents: 8000, method: 'Cash (Hana)', status: 'paid', shift_id: SHIFT, processed_by: 'user-cashier', paid_at: at(14), created_at: at(14) }),
    put('expenses', { id: 'e-1', total: 30, amount: 30, payment_method: 'cash', category: 'Supplies', shift_id: SHIFT, created_at: at(15) }),
    // A staff meal is no sale.
    put('staffMeals', { id: 'meal-1', consumer_id: 'user-cashier', value_cents: 6000, charged_cents: 0, shift_id: SHIFT, eaten_at: at(13), created_at: at(13) }),
  ]);
}

beforeEach(async () => {
  (await import('../../data/businessDay')).setDayStartHour(6);
  t.setOnline(false);
  await seedDay();
});

describe('one stored day, every reader', () => {
  it('gives the same cents for sales, cash and each method on every screen', async () => {
    const { businessDayEnd, businessDayStart } = await import('../../data/businessDay');
    const { dayFigures, deliveryPaymentsOf } = await import('../../data/dayFigures');
    const { todayStats } = await import('../../cashier/home/dashboardRules');
    const { buildUsersMap, filterPaymentRows, paymentListRow } = await import('../orders/orderListRules');
    const { todayFigures } = await import('../home/AdminHome');
    const { salesByDay, salesByMethod } = await import('./figures');
    const { loadReportRows } = await import('./reportData');
    const [payments, deliveryPayments, orders, expenses] = await Promise.all(['payments', 'deliveryPayments', 'orders', 'expenses'].map((n) => t.rows.readRows(n)));
    const bounds = { from: businessDayStart(DAY), to: businessDayEnd(DAY) };

    // The rule itself over the stored rows.
    const rule = dayFigures({ payments, deliveryPayments, orders, expenses }, bounds);
    expect([rule.salesCents, rule.cashCents, rule.byMethod.telebirr?.cents, rule.expenseCents]).toEqual([EXPECTED.sales, EXPECTED.cash, EXPECTED.telebirr, EXPECTED.expense]);
    expect(rule.netCashCents).toBe(EXPECTED.cash - EXPECTED.expense);

    // The shift summary (shift report, shift bar): the shift's stamped rows.
    const shift = await t.shifts.buildShiftSummary(SHIFT);
    expect(Math.round(shift.sales_total * 100)).toBe(EXPECTED.sales);
    expect(Math.round((shift.cash_sales + shift.delivery.cash) * 100)).toBe(EXPECTED.cash);
    expect(Math.round(shift.net_cash * 100)).toBe(EXPECTED.cash - EXPECTED.expense);
    expect(Math.round(shift.by_method.telebirr.total * 100)).toBe(EXPECTED.telebirr);

    // The report pages' rows (reports page, its workbook and the admin home read these).
    const report = await loadReportRows(KEY, KEY);
    const [day] = salesByDay(report.payments, report.orders, KEY, KEY, 6);
    expect([day.totalCents, day.byMethod.cash, day.byMethod.telebirr]).toEqual([EXPECTED.sales, EXPECTED.cash, EXPECTED.telebirr]);
    const methods = Object.fromEntries(salesByMethod(report.payments, KEY, KEY, 6, report.orders).map((m) => [m.method, m.cents]));
    expect(methods).toEqual({ cash: EXPECTED.cash, telebirr: EXPECTED.telebirr });
    expect(todayFigures(report.payments, report.orders, expenses, KEY, 6).salesCents).toBe(EXPECTED.sales);

    // The cashier home: the till's payments and the couriers' of the same day.
    const deliveries = await t.registry.services.orders.getDeliveries({});
    const home = todayStats(payments, 'user-cashier', bounds, deliveryPaymentsOf(deliveries.data.data!.orders), orders);
    expect(Math.round(home.allCashiersRevenue * 100)).toBe(EXPECTED.sales);
    expect(Math.round(home.totalRevenue * 100)).toBe(EXPECTED.sales);

    // The payments page's totals over the till's payment rows of the day: the rule's till part.
    const till = dayFigures({ payments, orders }, bounds);
    const users = buildUsersMap([]);
    const rows = payments.map((p) => paymentListRow(p, orders.find((o) => o.id === p.order_id) ?? null, false, users));
    const page = filterPaymentRows(rows, { searchTerm: '', filterStatus: 'all', filterMethod: 'all', selectedDate: KEY, customFrom: KEY, customTo: KEY }, { id: 'user-admin', role: 'admin' }, KEY);
    expect(Math.round(page.collected * 100)).toBe(till.salesCents);
    expect(Math.round(page.methodTotals.cash.amount * 100)).toBe(till.cashCents);
  });

  it('the cloud counts the same day the same way: the shift and the Z-report of its business day', async () => {
    t.setOnline(true);
    const token = t.enrollment.getDeviceToken()!;
    const call = (method: string, route: string, body?: unknown) => cloud.api(method, route, { token, body });
    await call('POST', '/shifts/open', { id: SHIFT, cashier_id: 'user-cashier', cashier_name: 'Dawit Haile', opened_at: at(6, 30) });
    const [orders, payments, deliveryPayments, expenses] = await Promise.all(['orders', 'payments', 'deliveryPayments', 'expenses'].map((n) => t.rows.readRows(n)));
    const plain = (r: Record<string, unknown>) => {
      const { raw_json: _r, synced: _s, ...rest } = r;
      return rest;
    };
    expect((await call('POST', '/orders/sync', { orders: orders.map(plain), payments: payments.map(plain) })).status).toBe(200);
    for (const p of deliveryPayments) {
      const r = await call('POST', `/orders/${p.order_id}/delivery-payments`, { ...plain(p), paid_at: p.paid_at });
      expect(r.status).toBe(201);
    }
    for (const e of expenses) expect((await call('POST', '/expenses', { id: e.id, amount: 30, payment_method: 'cash', shift_id: SHIFT, created_at: e.created_at })).status).toBe(201);

    const shift = (await call('GET', `/shifts/${SHIFT}`)).body.data.shift.summary;
    expect(Math.round(shift.net_cash * 100)).toBe(EXPECTED.cash - EXPECTED.expense);
    expect(shift.delivery).toEqual({ count: 2, total: 235, cash: 235 });

    const { businessDayEnd, businessDayStart } = await import('../../data/businessDay');
    const from = businessDayStart(DAY).toISOString();
    const to = businessDayEnd(DAY).toISOString();
    const z = (await call('GET', `/orders/z-report?start_date=${encodeURIComponent(from)}&end_date=${encodeURIComponent(to)}`)).body.data.zReport;
    expect(Math.round(z.summary.gross_sales * 100)).toBe(EXPECTED.sales);
    const byMethod = Object.fromEntries(z.payment_breakdown.map((p: { method: string; amount: number }) => [p.method, Math.round(p.amount * 100)]));
    expect(byMethod).toEqual({ cash: EXPECTED.cash, telebirr: EXPECTED.telebirr });
    // Each share is of the gross shown above it.
    const shares = z.payment_breakdown.map((p: { percentage: number }) => p.percentage);
    expect(shares.reduce((a: number, b: number) => a + b, 0)).toBeCloseTo(100, 1);
  });
});
