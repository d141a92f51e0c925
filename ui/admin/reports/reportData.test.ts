// The reports' rows over a real SQLite file (the till offline): their sales and the shift summary
// come to the same cents for one shift inside one business day; a new range never shows the rows
// of the one before as its own.
import { renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { offlineTillPerTest } from './testing/offlineTill';

const till = offlineTillPerTest();

const at = (day: string, hour: number, minute = 0) => {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(y, m - 1, d, hour, minute).toISOString();
};

const DAY = '2026-12-10';
const SHIFT = 'shift-1';

// [id, amount as stored, method, status]: split halves, text amounts, half cents, odd amounts.
const payments: [string, unknown, string, string][] = [
  ['p1', 100.1, 'cash', 'paid'],
  ['p2', '50.05', 'telebirr', 'paid'],
  ['p3', 0.105, 'cash', 'paid'],
  // pending cash is settled by the payments service on read; a pending transfer waits
  ['p4', 999, 'telebirr', 'pending'],
  ['p5', 'abc', 'cash', 'paid'],
  ['p6', 12.345, 'Telebirr', 'paid'],
];
// [id, amount_cents as stored, method, status]
const deliveryPayments: [string, unknown, string, string][] = [
  ['d1', 12345, 'Cash', 'paid'],
  ['d2', '99.6', 'telebirr', 'paid'],
  ['d3', 500, 'cash', 'pending'],
];

async function seed() {
  const { bulkUpsertRows } = till.layer.rows;
  await bulkUpsertRows('orders', [
    { id: 'o1', status: 'done', payment_status: 'paid', total_amount: 150.15, created_at: at(DAY, 11), synced: 1 },
    { id: 'o5', status: 'pending', type: 'delivery', total_amount: 200, created_at: at(DAY, 19), synced: 1 },
    { id: 'o9', status: 'done', payment_status: 'paid', total_amount: 70, created_at: at('2026-12-12', 12), synced: 1 },
  ]);
  await bulkUpsertRows('deliveryOrderDetails', [{ id: 'dd5', order_id: 'o5', status: 'delivered', synced: 1 }]);
  await bulkUpsertRows(
    'payments',
    [
      ...payments.map(([id, amount, payment_method, status], i) => ({ id, order_id: 'o1', amount, payment_method, status, shift_id: SHIFT, paid_at: at(DAY, 12, i) })),
      // another shift on another day: neither counts it
      { id: 'p9', order_id: 'o9', amount: 70, payment_method: 'cash', status: 'paid', shift_id: 'shift-2', paid_at: at('2026-12-12', 12) },
    ].map((p) => ({ ...p, synced: 1 })),
  );
  await bulkUpsertRows(
    'deliveryPayments',
    deliveryPayments.map(([id, amount_cents, method, status], i) => ({ id, order_id: 'o5', amount_cents, method, status, shift_id: SHIFT, paid_at: at(DAY, 20, i), synced: 1 })),
  );
}

describe('sales of the reports against the shift summary', () => {
  it('come to the same cents in total, in cash and per method', async () => {
    await seed();
    const { buildShiftSummary } = await import('../../services/shifts');
    const { loadReportRows } = await import('./reportData');
    const { salesByDay, salesByMethod } = await import('./figures');
    const summary = await buildShiftSummary(SHIFT);
    const rows = await loadReportRows(DAY, DAY);
    const [day] = salesByDay(rows.payments, rows.orders, DAY, DAY, 6);
    const cents = (birr: number) => Math.round(birr * 100);

    expect(day.totalCents).toBe(cents(summary.sales_total));
    // The shift's cash holds the couriers' cash, as the day's does; so does each method.
    expect(day.byMethod.cash).toBe(cents(summary.cash_sales));
    const everyMethod = Object.fromEntries(salesByMethod(rows.payments, DAY, DAY, 6).map((m) => [m.method, m.cents]));
    const summaryByMethod = Object.entries(summary.by_method).reduce<Record<string, number>>((out, [k, v]) => {
      out[k.toLowerCase()] = (out[k.toLowerCase()] ?? 0) + cents(v.total);
      return out;
    }, {});
    expect(everyMethod).toEqual(summaryByMethod);
    // and the figures themselves: 100.10 + 50.05 + 0.11 + 0 + 12.35, then 123.45 + 1.00
    expect(day.totalCents).toBe(10010 + 5005 + 11 + 0 + 1235 + 12345 + 100);
  });
});

describe('the report data of a range', () => {
  it('shows the placeholders from the first render of a new range until its rows are in', async () => {
    await seed();
    const { useReportData } = await import('./reportData');
    const seen: { from: string; loading: boolean; payments: number }[] = [];
    const { result, rerender } = renderHook(
      ({ from, to }) => {
        const data = useReportData(from, to);
        seen.push({ from, loading: data.loading, payments: data.payments.length });
        return data;
      },
      { initialProps: { from: DAY, to: DAY } },
    );
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current.payments.length).toBeGreaterThan(0);
    seen.length = 0;
    rerender({ from: '2026-12-12', to: '2026-12-12' });
    expect(seen[0]).toMatchObject({ from: '2026-12-12', loading: true });
    await waitFor(() => expect(result.current.loading).toBe(false));
  });

  it('a failed load ends the placeholders with its message, for its range only', async () => {
    const { services } = await import('../../data/serviceRegistry');
    const { useReportData, REPORT_LOAD_FAILED } = await import('./reportData');
    const getAll = vi.spyOn(services.orders, 'getAll').mockRejectedValueOnce(new Error('disk gone'));
    const { result, rerender } = renderHook(({ from }) => useReportData(from, from), { initialProps: { from: DAY } });
    await waitFor(() => expect(result.current.error).toBe(REPORT_LOAD_FAILED));
    expect(result.current.loading).toBe(false);
    getAll.mockRestore();
    rerender({ from: '2026-12-12' });
    expect(result.current.error).toBeNull();
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current.error).toBeNull();
  });
});

describe('the figures of a range added up by the database', () => {
  it("paint the till's rows and read them again on a local change", async () => {
    await seed();
    const { LOCAL_DATA_CHANGED_EVENT } = await import('../../data/cashierOrderScope');
    const { readSalesFigures, useReportFigures } = await import('./reportData');
    const { result } = renderHook(() => useReportFigures(DAY, DAY, readSalesFigures, { days: [], methods: [], open: {} }));
    expect(result.current.loading).toBe(true);
    await waitFor(() => expect(result.current.refreshing || result.current.loading).toBe(false));
    const before = result.current.figures.days[0].totalCents;
    expect(before).toBe(10010 + 5005 + 11 + 0 + 1235 + 12345 + 100);
    await till.layer.rows.upsertRow('payments', { id: 'p-new', order_id: 'o1', amount: 10, payment_method: 'cash', status: 'paid', paid_at: at(DAY, 13), synced: 1 });
    window.dispatchEvent(new Event(LOCAL_DATA_CHANGED_EVENT));
    await waitFor(() => expect(result.current.figures.days[0].totalCents).toBe(before + 1000));
    expect(result.current.figures.methods.find((m) => m.method === 'cash')?.count).toBeGreaterThan(0);
  });
});
