// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The shift service against a real devcloud: opening online, refused, unanswered and offline,
// the current shift, closing with its hand-over and summary, and the push.
import { describe, expect, it, vi } from 'vitest';
import { type FaultRule } from '../../devcloud/testing/devcloud.mjs';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { opsLayerPerTest } from './testing/opsLayer';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'cashier');

const CASHIER = 'user-cashier';
const openInput = { cashier_id: CASHIER, cashier_name: 'Dawit Haile', open_note: '  keys under the till  ' };

function cloudShifts() {
  return t.cloudRows('SELECT id, shift_number, status, cashier_id FROM cashier_shifts ORDER BY shift_number');
}

describe('opening a shift', () => {
  it('online: the cloud numbers the shift, this till keeps it synced, and current answers it', async () => {
    const shift = await t.shifts.shiftsService.open(openInput);
    expect(shift).toMatchObject({ cashier_id: CASHIER, status: 'open', shift_number: 1, open_note: 'keys under the till', device_name: 'Test till' });
    expect(cloudShifts()).toEqual([{ id: shift.id, shift_number: 1, status: 'open', cashier_id: CASHIER }]);
    expect(t.local('cashierShifts')).toMatchObject([{ id: shift.id, synced: 1, shift_number: 1 }]);
    const current = await t.shifts.shiftsService.current(CASHIER);
    expect(current.enabled).toBe(true);
    expect(current.shift).toMatchObject({ id: shift.id, status: 'open', summary: { sales_total: 0 } });
    expect(current.previous).toBeNull();
  });

  it('shows a refusal and stores nothing: already open elsewhere, or any other definite answer', async () => {
    const first = await t.shifts.shiftsService.open(openInput);
    // The same cashier's shift is already open in the cloud (from another till, say).
    t.bridge.connection().prepare('DELETE FROM cashierShifts').run();
    const err = await t.shifts.shiftsService.open(openInput).catch((e) => e);
    expect(err).toBeInstanceOf(t.shifts.ShiftAlreadyOpenError);
    expect(err.message).toBe('You already have shift #1 open on Test till. Close it before starting a new one.');
    expect(err.shift).toMatchObject({ id: first.id, shift_number: 1, device_name: 'Test till' });
    expect(t.local('cashierShifts')).toEqual([]);

    const refusals: [FaultRule, string][] = [
      [{ method: 'POST', path: '/api/shifts/open', status: 403, body: { status: 'error', message: 'Shifts are locked for this branch' } }, 'Shifts are locked for this branch'],
      [{ method: 'POST', path: '/api/shifts/open', status: 400, body: { status: 'error' } }, 'Could not start the shift.'],
    ];
    for (const [fault, message] of refusals) {
      await cloud.fault(fault);
      const e = await t.shifts.shiftsService.open({ ...openInput, cashier_id: 'user-admin' }).catch((x) => x);
      expect(e).toBeInstanceOf(t.shifts.ShiftRefusedError);
      expect(e.message).toBe(message);
      await cloud.clearFaults();
    }
    expect(t.local('cashierShifts')).toEqual([]);
    expect(cloudShifts()).toHaveLength(1);
  });

  it('opens on this till when no answer comes (dropped, 5xx, 429, time limit), and the push makes it the cloud\'s', async () => {
    const cases: [string, FaultRule][] = [
      ['dropped', { mode: 'down', method: 'POST', path: '/api/shifts/open' }],
      ['503', { method: 'POST', path: '/api/shifts/open', status: 503 }],
      ['500', { method: 'POST', path: '/api/shifts/open', status: 500 }],
      ['429', { method: 'POST', path: '/api/shifts/open', status: 429 }],
      ['time limit', { mode: 'hang', method: 'POST', path: '/api/shifts/open' }],
    ];
    const cashiers = ['user-cashier', 'user-admin', 'user-abebe', 'user-sara', 'user-cashier'];
    const opened: string[] = [];
    for (const [i, [name, fault]] of cases.entries()) {
      await cloud.clearFaults();
      for (const row of t.local('cashierShifts')) await t.rows.upsertRow('cashierShifts', { ...row, status: 'closed' });
      await cloud.fault(fault);
      // A hung call ends at the service's time limit, made short here.
      t.shifts.setShiftRequestTimeout(fault.mode === 'hang' ? 300 : null);
      const shift = await t.shifts.shiftsService.open({ ...openInput, cashier_id: cashiers[i] });
      t.shifts.setShiftRequestTimeout(null);
      expect(shift, name).toMatchObject({ status: 'open', synced: 0, shift_number: null });
      expect(t.local('cashierShifts', 'id = ?', shift.id), name).toHaveLength(1);
      opened.push(shift.id);
    }
    await cloud.clearFaults();
    // The cashier's first shift, closed here, went with its close before their second opened.
    expect(cloudShifts().map((s) => [s.id, s.status])).toEqual([[opened[0], 'closed']]);
    expect(await t.shifts.countUnsyncedShifts()).toBe(4);
    expect(await t.shifts.pushUnsyncedShifts()).toBe(4);
    expect(await t.shifts.countUnsyncedShifts()).toBe(0);
    expect(cloudShifts()).toHaveLength(5);
    expect(t.local('cashierShifts').every((s) => Number.isInteger(s.shift_number))).toBe(true);
  });

  it('a lost answer and a retry make one shift: the cloud knows it by the till\'s id', async () => {
    t.loseNextAnswer('/shifts/open');
    const shift = await t.shifts.shiftsService.open(openInput);
    expect(shift).toMatchObject({ synced: 0 });
    // The cloud did open it.
    expect(cloudShifts()).toEqual([{ id: shift.id, shift_number: 1, status: 'open', cashier_id: CASHIER }]);
    // Pressing again: the cloud refuses a second shift for the cashier.
    await expect(t.shifts.shiftsService.open(openInput)).rejects.toBeInstanceOf(t.shifts.ShiftAlreadyOpenError);
    // The push and the next look-up find the same shift.
    expect(await t.shifts.pushUnsyncedShifts()).toBe(1);
    const current = await t.shifts.shiftsService.current(CASHIER);
    expect(current.shift).toMatchObject({ id: shift.id, shift_number: 1 });
    expect(cloudShifts()).toHaveLength(1);
    expect(t.local('cashierShifts')).toMatchObject([{ id: shift.id, synced: 1, shift_number: 1 }]);
  });

  it('offline: opens here, one open shift per cashier, and current answers from this till', async () => {
    await t.shifts.shiftsService.current(CASHIER); // stores the shifts-enabled flag
    t.setOnline(false);
    await cloud.clearLog();
    const shift = await t.shifts.shiftsService.open(openInput);
    expect(shift).toMatchObject({ status: 'open', synced: 0 });
    const again = await t.shifts.shiftsService.open(openInput).catch((e) => e);
    expect(again).toBeInstanceOf(t.shifts.ShiftAlreadyOpenError);
    expect(again.message).toBe('You already have shift #— open on Test till. Close it before starting a new one.');
    expect(await t.shifts.shiftsService.current(CASHIER)).toMatchObject({ enabled: true, shift: { id: shift.id }, previous: null });
    expect((await cloud.log()).filter((e) => e.path.includes('/shifts'))).toEqual([]);
  });
});

describe('the current shift', () => {
  it('keeps a shift opened here and not pushed yet, and closes local ones the cloud closed', async () => {
    const pushed = await t.shifts.shiftsService.open(openInput);
    // Closed in the cloud (from another till): this till still has it open.
    await t.shifts.shiftsService.close(pushed.id);
    for (const row of t.local('cashierShifts')) await t.rows.upsertRow('cashierShifts', { ...row, status: 'open', closed_at: null, synced: 1 });
    const res = await t.shifts.shiftsService.current(CASHIER);
    expect(res.shift).toBeNull();
    expect(t.local('cashierShifts', 'id = ?', pushed.id)).toMatchObject([{ status: 'closed', synced: 1 }]);
    expect(res.previous).toMatchObject({ id: pushed.id, status: 'closed' });

    t.setOnline(false);
    const offline = await t.shifts.shiftsService.open(openInput);
    t.setOnline(true);
    const now = await t.shifts.shiftsService.current(CASHIER);
    expect(now.shift).toMatchObject({ id: offline.id, synced: 0 });
  });

  it('falls back to this till on cloud errors, and says when shifts are off', async () => {
    const shift = await t.shifts.shiftsService.open(openInput);
    await t.shifts.shiftsService.current(CASHIER);
    await cloud.fault({ method: 'GET', path: '/api/shifts/current', status: 500 });
    expect(await t.shifts.shiftsService.current(CASHIER)).toMatchObject({ enabled: true, shift: { id: shift.id } });
    await cloud.clearFaults();
    await cloud.fault({
      method: 'GET',
      path: '/api/shifts/current',
      status: 200,
      body: { status: 'success', data: { enabled: false, shift: null, previous: null } },
    });
    expect(await t.shifts.shiftsService.current(CASHIER)).toMatchObject({ enabled: false });
    t.setOnline(false);
    expect((await t.shifts.shiftsService.current(CASHIER)).enabled).toBe(false);
  });
});

describe('closing a shift', () => {
  function seedOrders(shiftId: string) {
    const put = (table: string, row: Record<string, unknown>) => t.rows.upsertRow(table, { synced: 1, ...row });
    return Promise.all([
      put('users', { id: 'user-abebe', username: 'abebe', full_name: 'Abebe Kebede', role: 'cafe_waiter' }),
      put('orders', { id: 'o-dine', order_number: 7, table_number: 3, waiter_id: 'user-abebe', status: 'pending', payment_status: 'pending', total_amount: 200, created_at: '2026-01-01T09:00:00.000Z' }),
      put('orders', { id: 'o-part', order_number: 5, status: 'pending', payment_status: 'pending', total_amount: 150.5, created_at: '2026-01-01T08:00:00.000Z' }),
      put('orders', { id: 'o-paid', status: 'done', payment_status: 'paid', total_amount: 90, created_at: '2026-01-01T08:30:00.000Z' }),
      put('orders', { id: 'o-cancel', status: 'cancelled', payment_status: 'pending', total_amount: 40 }),
      // Ended in the other words for it: none is handed over.
      ...['canceled', ' Canceled ', 'refunded', 'voided', 'void', 'deleted'].map((status, i) =>
        put('orders', { id: `o-ended-${i}`, status, payment_status: 'pending', total_amount: 40 + i, created_at: '2026-01-01T07:00:00.000Z' }),
      ),
      put('orders', { id: 'o-delivery', type: 'delivery', status: 'pending', payment_status: 'pending', total_amount: 60 }),
      put('orders', { id: 'o-method', delivery_method_id: 'dm-1', status: 'pending', payment_status: 'pending', total_amount: 60 }),
      put('orders', { id: 'o-org', organization_id: 'org-1', status: 'pending', payment_status: 'pending', total_amount: 70 }),
      put('payments', { id: 'p-part', order_id: 'o-part', amount: 50.25, payment_method: 'cash', status: 'paid', shift_id: shiftId }),
      put('payments', { id: 'p-paid', order_id: 'o-paid', amount: 90, payment_method: 'telebirr', status: 'paid', shift_id: shiftId }),
      put('payments', { id: 'p-pending', order_id: 'o-dine', amount: 200, payment_method: 'cash', status: 'pending', shift_id: shiftId }),
      put('payments', { id: 'p-other', order_id: 'o-x', amount: 999, payment_method: 'cash', status: 'paid', shift_id: 'another' }),
      put('deliveryPayments', { id: 'dp-1', order_id: 'o-delivery', amount_cents: 6000, method: 'Cash', status: 'paid', shift_id: shiftId }),
      put('expenses', { id: 'e-1', total: 30, payment_method: 'cash', shift_id: shiftId }),
      put('expenses', { id: 'e-2', total: 12.5, payment_method: 'telebirr', shift_id: shiftId }),
    ]);
  }

  it('hands over the unpaid dine-in orders and sums what the shift took and spent', async () => {
    const shift = await t.shifts.shiftsService.open(openInput);
    await seedOrders(shift.id);
    const closed = await t.shifts.shiftsService.close(shift.id, { close_note: 'all good' });
    expect(closed).toMatchObject({ status: 'closed', close_note: 'all good', synced: 1 });
    const h = closed.handover!;
    expect(h.orders.map((o) => [o.id, o.total, o.outstanding, o.state, o.waiter_name])).toEqual([
      ['o-part', 150.5, 100.25, 'pending', null],
      ['o-dine', 200, 200, 'pending', 'Abebe Kebede'],
    ]);
    expect(h).toMatchObject({ order_count: 2, outstanding: 300.25, pending_count: 2, pending_outstanding: 300.25, paid_count: 0, cancelled_count: 0, collected_here: 0, collected_here_count: 0 });
    expect(closed.summary).toEqual({
      sales_total: 200.25,
      payment_count: 2,
      // The courier's 60 in cash is cash of the drawer, listed on the delivery line as well.
      cash_sales: 110.25,
      by_method: { cash: { count: 2, total: 110.25 }, telebirr: { count: 1, total: 90 } },
      delivery: { count: 1, total: 60, cash: 60 },
      expense_total: 42.5,
      expense_count: 2,
      cash_expenses: 30,
      net_cash: 80.25,
      handover_out: 300.25,
    });
    expect(cloudShifts()).toMatchObject([{ id: shift.id, status: 'closed' }]);

    // The next cashier sees it as the previous shift, without what this till knows as a
    // delivery order now.
    await t.rows.upsertRow('orders', { id: 'o-dine', type: 'delivery', status: 'pending', payment_status: 'pending', total_amount: 200, synced: 1 });
    const next = await t.shifts.shiftsService.current('user-admin');
    expect(next.previous).toMatchObject({ id: shift.id, handover: { order_count: 1, pending_count: 1, outstanding: 100.25 } });
    expect((next.previous!.handover as { orders: { id: string }[] }).orders.map((o) => o.id)).toEqual(['o-part']);
  });

  it('offline: closes here and the push sends the close later', async () => {
    const shift = await t.shifts.shiftsService.open(openInput);
    t.setOnline(false);
    const closed = await t.shifts.shiftsService.close(shift.id);
    expect(closed).toMatchObject({ status: 'closed', synced: 0 });
    // Until then the cloud's open copy does not reopen it here.
    t.setOnline(true);
    expect((await t.shifts.shiftsService.current(CASHIER)).shift).toBeNull();
    expect(t.local('cashierShifts', 'id = ?', shift.id)).toMatchObject([{ status: 'closed', synced: 0 }]);
    expect(await t.shifts.pushUnsyncedShifts()).toBe(1);
    expect(cloudShifts()).toMatchObject([{ id: shift.id, status: 'closed' }]);
    await expect(t.shifts.shiftsService.close('nope')).rejects.toThrow('That shift is not on this till.');
  });

  it('a close waits for a reading of the cloud under way, so the cloud\'s open copy cannot land over it', async () => {
    const shift = await t.shifts.shiftsService.open(openInput);
    await cloud.fault({ mode: 'hold', method: 'GET', path: '/api/shifts/current' });
    const reading = t.shifts.shiftsService.current(CASHIER);
    await vi.waitFor(async () => expect(await cloud.held()).toBe(1));
    const closing = t.shifts.shiftsService.close(shift.id, { close_note: 'drawer counted' });
    await new Promise((r) => setTimeout(r, 200));
    expect(t.local('cashierShifts', 'id = ?', shift.id)).toMatchObject([{ status: 'open' }]);
    await cloud.release();
    expect((await reading).shift).toMatchObject({ id: shift.id, status: 'open' });
    expect(await closing).toMatchObject({ status: 'closed', close_note: 'drawer counted' });
    const [row] = t.local('cashierShifts', 'id = ?', shift.id);
    expect(row).toMatchObject({ status: 'closed', synced: 1 });
    expect(JSON.parse(String(row.raw_json ?? '{}')).handover ?? row.handover).toBeTruthy();
    expect(cloudShifts()).toMatchObject([{ id: shift.id, status: 'closed' }]);
  });
});

describe('pushShifts', () => {
  it('sends nothing for no rows, and marks only what the cloud persisted', async () => {
    await cloud.clearLog();
    expect(await t.shifts.pushShifts([])).toBe(0);
    expect(await t.shifts.pushShifts(null)).toBe(0);
    expect((await cloud.log()).filter((e) => e.path.includes('/shifts'))).toEqual([]);
    t.setOnline(false);
    await t.shifts.shiftsService.open(openInput);
    await t.rows.upsertRow('cashierShifts', { id: 'bad', cashier_id: 'nobody', status: 'open', opened_at: '2026-01-01T00:00:00.000Z', synced: 0 });
    t.setOnline(true);
    expect(await t.shifts.pushUnsyncedShifts()).toBe(1);
    expect(t.local('cashierShifts', 'synced = 0').map((s) => s.id)).toEqual(['bad']);
  });
});

it('stamps new records with the active shift id', () => {
  t.shifts.setActiveShiftId('s-1');
  expect(t.shifts.getActiveShiftId()).toBe('s-1');
  t.shifts.setActiveShiftId(null);
  expect(t.shifts.getActiveShiftId()).toBeNull();
});

describe('one shift by id', () => {
  it('this till\'s row first, else the cloud\'s stored here so that close accepts it; null when none knows it', async () => {
    const mine = await t.shifts.shiftsService.open(openInput);
    await cloud.clearLog();
    expect(await t.shifts.shiftsService.getById(mine.id)).toMatchObject({ id: mine.id, synced: 1 });
    expect((await cloud.log()).filter((e) => e.path.includes('/shifts'))).toEqual([]);

    t.bridge.connection().prepare('DELETE FROM cashierShifts').run();
    expect(await t.shifts.shiftsService.getById(mine.id)).toMatchObject({ id: mine.id, status: 'open', shift_number: 1, device_name: 'Test till' });
    expect(t.local('cashierShifts')).toMatchObject([{ id: mine.id, synced: 1 }]);
    expect(await t.shifts.shiftsService.close(mine.id)).toMatchObject({ status: 'closed', synced: 1 });

    expect(await t.shifts.shiftsService.getById('nope')).toBeNull();
    expect(await t.shifts.shiftsService.getById('')).toBeNull();
  });

  it('closes a shift opened on another till with the takings the cloud counted there', async () => {
    const other = (await cloud.enroll()).token;
    const call = (method: string, route: string, body: unknown) => cloud.api(method, route, { token: other, body });
    expect((await call('POST', '/shifts/open', { id: 's-far', cashier_id: CASHIER, cashier_name: 'Dawit Haile' })).status).toBe(201);
    for (const p of [
      { id: 'p-far-1', order_id: 'o-far-1', amount: 100.5, payment_method: 'cash', status: 'paid', shift_id: 's-far' },
      { id: 'p-far-2', order_id: 'o-far-2', amount: 50, payment_method: 'telebirr', status: 'paid', shift_id: 's-far' },
    ])
      expect((await call('POST', '/payments', p)).status).toBe(201);
    await t.rows.upsertRow('orders', { id: 'o-here', status: 'pending', payment_status: 'pending', total_amount: 40, synced: 1 });

    expect(await t.shifts.shiftsService.getById('s-far')).toMatchObject({ id: 's-far', status: 'open' });
    const closed = await t.shifts.shiftsService.close('s-far');
    expect(closed.summary).toMatchObject({ sales_total: 150.5, payment_count: 2, cash_sales: 100.5, net_cash: 100.5, handover_out: 40 });
    expect(closed.handover).toMatchObject({ order_count: 1, outstanding: 40 });
  });

  it('offline or unanswered it cannot tell; a refusal says why', async () => {
    const cases: [string, () => Promise<unknown>, unknown, string][] = [
      ['offline', async () => t.setOnline(false), t.shifts.ShiftOfflineError, 'This shift was opened on another till. It can be closed once this till is online.'],
      ['503', () => cloud.fault({ method: 'GET', path: '/api/shifts/s-x', status: 503 }), t.shifts.ShiftOfflineError, 'This shift was opened on another till. It can be closed once this till is online.'],
      ['403', () => cloud.fault({ method: 'GET', path: '/api/shifts/s-x', status: 403, body: { status: 'error', message: 'Not your branch' } }), t.shifts.ShiftRefusedError, 'Not your branch'],
    ];
    for (const [name, arrange, type, message] of cases) {
      await arrange();
      const e = await t.shifts.shiftsService.getById('s-x').catch((x) => x);
      expect(e, name).toBeInstanceOf(type);
      expect(e.message, name).toBe(message);
      t.setOnline(true);
      await cloud.clearFaults();
    }
  });
});
