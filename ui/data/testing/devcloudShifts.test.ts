// devcloud's shift reads as a real process: one shift by id, the open shift's takings from the
// records stamped with it, and the previous shift's hand-over as things stand now.
import { beforeEach, describe, expect, it } from 'vitest';
import { devcloudPerFile } from './devcloudPerFile';

const cloud = devcloudPerFile();
let token: string;

beforeEach(async () => {
  token = (await cloud.enroll()).token;
});

const call = (method: string, route: string, body?: unknown) => cloud.api(method, route, { token, body });

async function openShift(id: string, cashier: string, name: string, openedAt = '2026-01-05T06:00:00.000Z') {
  const r = await call('POST', '/shifts/open', { id, cashier_id: cashier, cashier_name: name, opened_at: openedAt });
  expect(r.status).toBe(201);
  return r.body.shift;
}

describe('one shift by id', () => {
  it('answers it with the takings stamped with it, and 404 for a shift it does not hold', async () => {
    await openShift('s-1', 'user-cashier', 'Dawit Haile');
    await call('POST', '/orders/sync', { orders: [{ id: 'o-del', type: 'delivery', status: 'pending', total_amount: 60, items: [] }] });
    const payments = [
      { id: 'p-1', order_id: 'o-1', amount: 100.5, payment_method: 'cash', status: 'paid', shift_id: 's-1' },
      { id: 'p-2', order_id: 'o-2', amount: 50, payment_method: 'telebirr', status: 'paid', shift_id: 's-1' },
      { id: 'p-3', order_id: 'o-3', amount: 30, payment_method: 'cash', status: 'pending', shift_id: 's-1' },
      { id: 'p-4', order_id: 'o-4', amount: 999, payment_method: 'cash', status: 'paid', shift_id: 's-other' },
    ];
    for (const p of payments) expect((await call('POST', '/payments', p)).status).toBe(201);
    expect((await call('POST', '/orders/o-del/delivery-payments', { id: 'dp-1', amount_cents: 6000, method: 'cash', shift_id: 's-1' })).status).toBe(201);
    expect((await call('POST', '/expenses', { id: 'e-1', amount: 12, amount_cents: 50, payment_method: 'cash', shift_id: 's-1' })).status).toBe(201);

    const r = await call('GET', '/shifts/s-1');
    expect(r.status).toBe(200);
    expect(r.body.data.shift).toMatchObject({ id: 's-1', shift_number: 1, status: 'open', cashier_name: 'Dawit Haile', device_name: 'Test till' });
    // Takings: 100.50 cash + 50 telebirr + 60 cash on a delivery; 12.50 spent in cash.
    const summary = r.body.data.shift.summary;
    // Cash and the methods are the drawer's, the courier's 60 included; the delivery line shows it apart.
    expect(summary.by_method).toEqual({ cash: { count: 2, total: 160.5 }, telebirr: { count: 1, total: 50 } });
    expect(summary.delivery).toEqual({ count: 1, total: 60, cash: 60 });
    expect([summary.sales_total, summary.payment_count, summary.cash_sales, summary.net_cash, summary.handover_out]).toEqual([210.5, 2, 160.5, 148, 0]);
    expect([summary.expense_total, summary.expense_count, summary.cash_expenses]).toEqual([12.5, 1, 12.5]);
    // The same figures with the current shift.
    const current = await call('GET', '/shifts/current?cashier_id=user-cashier');
    expect(current.body.data.shift.summary.sales_total).toBe(210.5);

    const missing = await call('GET', '/shifts/nope');
    expect(missing.status).toBe(404);
    expect(missing.body.message).toBe('Shift not found');
  });
});

describe('the previous shift\'s hand-over', () => {
  it('follows the orders settled since: paid with their collectors, cancelled, still pending; totals recounted', async () => {
    await openShift('s-sara', 'user-sara', 'Sara Tadesse');
    const row = (id: string, total: number, outstanding: number) => ({
      id, order_number: 1, total, outstanding, state: 'pending', outstanding_now: outstanding, collected_here: 0, collected_by: [],
    });
    const handover = {
      at: '2026-01-05T08:00:00.000Z', order_count: 4, outstanding: 330, pending_count: 4, pending_outstanding: 330,
      paid_count: 0, cancelled_count: 0, collected_here: 0, collected_here_count: 0,
      orders: [row('o-7', 200, 150), row('o-9', 60, 60), row('o-11', 40, 40), row('o-x', 80, 80)],
    };
    const closed = await call('POST', '/shifts/sync', {
      shifts: [{ id: 's-sara', cashier_id: 'user-sara', status: 'closed', opened_at: '2026-01-05T06:00:00.000Z', closed_at: '2026-01-05T08:00:00.000Z', handover }],
    });
    expect(closed.body.data.persisted_ids).toEqual(['s-sara']);
    await openShift('s-dawit', 'user-cashier', 'Dawit Haile', '2026-01-05T08:05:00.000Z');
    await call('POST', '/orders/sync', {
      orders: [
        { id: 'o-7', status: 'done', payment_status: 'paid', total_amount: 200, items: [] },
        { id: 'o-9', status: 'done', payment_status: 'paid', total_amount: 60, items: [] },
        { id: 'o-11', status: 'cancelled', payment_status: 'pending', total_amount: 40, items: [] },
        { id: 'o-x', status: 'pending', payment_status: 'pending', total_amount: 80, items: [] },
      ],
      payments: [
        { id: 'p-7a', order_id: 'o-7', amount: 50, status: 'paid', shift_id: 's-sara' },
        { id: 'p-7b', order_id: 'o-7', amount: 150, status: 'paid', shift_id: 's-dawit' },
        { id: 'p-9', order_id: 'o-9', amount: 60, status: 'paid', shift_id: null },
        { id: 'p-x', order_id: 'o-x', amount: 80, status: 'pending', shift_id: 's-dawit' },
      ],
    });

    const current = (await call('GET', '/shifts/current?cashier_id=user-cashier')).body.data;
    for (const h of [current.previous.handover, current.shift.previous.handover, (await call('GET', '/shifts/s-sara')).body.data.shift.handover]) {
      expect(h.orders.map((o: Record<string, unknown>) => [o.id, o.state, o.outstanding_now, o.collected_here, o.collected_by])).toEqual([
        ['o-7', 'paid', 0, 150, [{ shift_id: 's-sara', shift_number: 1, cashier_name: 'Sara Tadesse' }, { shift_id: 's-dawit', shift_number: 2, cashier_name: 'Dawit Haile' }]],
        ['o-9', 'paid', 0, 60, [{ shift_id: null, shift_number: null, cashier_name: null }]],
        ['o-11', 'cancelled', 0, 0, []],
        ['o-x', 'pending', 80, 0, []],
      ]);
      expect(h).toMatchObject({ order_count: 4, outstanding: 330, pending_count: 1, pending_outstanding: 80, paid_count: 2, cancelled_count: 1, collected_here: 210, collected_here_count: 2 });
    }
  });
});

describe('courier cash', () => {
  it.each([
    ['the method key with the courier apart', { method: 'cash', courier_name: 'Yonas' }],
    ['the older "Cash (name)" form', { method: 'Cash (Yonas)' }],
  ])('counts a delivery paid in cash to a courier as cash, stored as %s', async (_name, form) => {
    await openShift('s-c', 'user-cashier', 'Dawit Haile');
    await call('POST', '/orders/sync', { orders: [{ id: 'o-d', type: 'delivery', status: 'pending', total_amount: 155, items: [] }, { id: 'o-c', status: 'done', total_amount: 10, items: [] }] });
    expect((await call('POST', '/payments', { id: 'p-c', order_id: 'o-c', amount: 10, payment_method: 'cash', status: 'paid', shift_id: 's-c' })).status).toBe(201);
    expect((await call('POST', '/orders/o-d/delivery-payments', { id: 'dp-c', amount_cents: 15500, shift_id: 's-c', ...form })).status).toBe(201);
    expect((await call('POST', '/expenses', { id: 'e-c', amount: 250, payment_method: 'cash', shift_id: 's-c' })).status).toBe(201);
    const summary = (await call('GET', '/shifts/s-c')).body.data.shift.summary;
    expect(summary.delivery).toEqual({ count: 1, total: 155, cash: 155 });
    // 10 at the till and 155 from the courier: cash, counted once; less 250 spent in cash.
    expect([summary.cash_sales, summary.by_method.cash]).toEqual([165, { count: 2, total: 165 }]);
    expect(summary.net_cash).toBe(-85);
    const z = (await call('GET', '/orders/z-report')).body.data.zReport;
    expect(z.payment_breakdown).toEqual([{ method: 'cash', count: 2, amount: 165, percentage: 100 }]);
    expect(z.summary.gross_sales).toBe(165);
  });
});
