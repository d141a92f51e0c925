// One stored business day read by every screen's figures reader: the cashier home, the shift
// summary, the admin home, the reports page, the payments page and the Z-report must give the same
// cents for the day's sales, for cash and for each other method. The day holds a table order, a
// quick order, a delivery paid in cash to its courier (one stored the old way, "Cash (name)"),
// organization orders confirmed and not, a staff meal, an expense, cash and mobile payments.
import { beforeEach, describe, expect, it } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { opsLayerPerTest } from '../../services/testing/opsLayer';
import * as day from './testing/oneStoredDay';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'admin');

const { DAY, KEY, SHIFT, at, EXPECTED } = day;
const seedDay = () => day.seedDay((table, row) => t.rows.upsertRow(table, row));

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
    // The confirmed organization order is charged to the credit, apart from sales and cash.
    expect(rule.organization).toEqual({ cents: EXPECTED.organization, count: 1 });

    // The shift summary (shift report, shift bar): the shift's stamped rows.
    const shift = await t.shifts.buildShiftSummary(SHIFT);
    expect(Math.round(shift.sales_total * 100)).toBe(EXPECTED.sales);
    // Its cash and each method are the rule's: the couriers' cash is in them, counted once.
    expect(Math.round(shift.cash_sales * 100)).toBe(rule.cashCents);
    expect(Math.round(shift.by_method.cash.total * 100)).toBe(rule.cashCents);
    expect(Math.round(shift.delivery.cash * 100)).toBe(rule.delivery.cashCents);
    expect(Math.round(shift.net_cash * 100)).toBe(rule.netCashCents);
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

    // The orders page's tiles over its own reads: every payment, the couriers', the organization
    // orders; its list (no deliveries, no organization orders) does not narrow the day's figures.
    const { orderPageFigures } = await import('../orders/orderListRules');
    const { readOrganizationOrders } = await import('../../data/organizationOrderRows');
    const listed = orders.filter((o) => !o.organization_id && o.type !== 'delivery');
    const figureRows = { payments, deliveryPayments: deliveryPaymentsOf(deliveries.data.data!.orders), orders: await readOrganizationOrders() };
    const noFilters = { searchTerm: '', filterStatus: 'all', filterType: 'all', filterPlacedBy: 'all', filterMethod: 'all', selectedDate: KEY };
    const tiles = orderPageFigures(figureRows, listed, new Set(), noFilters, buildUsersMap([]), null, KEY);
    expect([tiles.sales.amount, tiles.methodTotals.cash.amount, tiles.methodTotals.telebirr.amount, tiles.organization.amount].map((b) => Math.round(b * 100))).toEqual([
      EXPECTED.sales,
      EXPECTED.cash,
      EXPECTED.telebirr,
      EXPECTED.organization,
    ]);
    // Narrowed to take-away orders, only the quick order's payment counts; the couriers' go with their orders.
    const takeaway = orderPageFigures(figureRows, listed, new Set(), { ...noFilters, filterType: 'takeaway' }, buildUsersMap([]), null, KEY);
    expect([takeaway.sales.amount, Object.keys(takeaway.methodTotals)]).toEqual([120.5, ['telebirr']]);

    // The payments page over its own reads: its list stays the till's payments, its figures are
    // the rule's, the couriers' payments included; a search narrows them to the listed payments.
    const { paymentPageFigures } = await import('../orders/orderListRules');
    const users = buildUsersMap([]);
    const rows = payments.map((p) => paymentListRow(p, orders.find((o) => o.id === p.order_id) ?? null, false, users));
    const payFilters = { searchTerm: '', filterStatus: 'all', filterMethod: 'all', selectedDate: KEY, customFrom: KEY, customTo: KEY };
    const payFigureRows = { ...figureRows, orders: [...figureRows.orders, ...orders] };
    const list = filterPaymentRows(rows, payFilters, { id: 'user-admin', role: 'admin' }, KEY);
    const payPage = paymentPageFigures(payFigureRows, rows, payFilters, { id: 'user-admin', role: 'admin' }, null, KEY);
    expect([payPage.collected, payPage.methodTotals.cash.amount, payPage.methodTotals.telebirr.amount].map((b) => Math.round(b * 100))).toEqual([rule.salesCents, rule.cashCents, EXPECTED.telebirr]);
    expect(list.filteredRows.map((r) => r.key).sort()).toEqual(['p-late', 'p-org', 'p-pending', 'p-quick', 'p-table']);
    // The same day as a custom range, and the cashier's own part (every payment of the day is theirs).
    const range = paymentPageFigures(payFigureRows, rows, { ...payFilters, selectedDate: 'custom' }, { id: 'user-cashier', role: 'cashier' }, null, KEY);
    expect([range.collected, range.myCollected, range.myMethodTotals?.cash.amount].map((b) => Math.round((b ?? 0) * 100))).toEqual([rule.salesCents, rule.salesCents, rule.cashCents]);
    const searched = paymentPageFigures(payFigureRows, rows, { ...payFilters, searchTerm: rows.find((r) => r.key === 'p-quick')!.orderLabel }, null, null, KEY);
    expect(Math.round(searched.collected * 100)).toBe(EXPECTED.telebirr);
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
    expect(Math.round(shift.cash_sales * 100)).toBe(EXPECTED.cash);
    expect(Math.round(shift.by_method.cash.total * 100)).toBe(EXPECTED.cash);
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
