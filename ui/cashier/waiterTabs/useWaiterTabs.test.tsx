// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The waiter tabs' data over real SQLite and a devcloud: what each waiter owes, one order paid
// at a time (success only when the payment exists and is confirmed), settle-all with an order
// held by another till, and the refresh timers held back while orders are being settled.
import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../data/testing/deferred';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { captureToasts } from '../../data/testing/toastLog';
import { manualTimers, type ManualTimers } from '../../data/testing/manualTimers';
import { DAY_START_HOUR_KEY } from '../../data/businessDay';
import { opsLayerPerTest } from '../../services/testing/opsLayer';
import type { Rec } from '../values';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'cashier');
const CASHIER = { id: 'user-cashier', role: 'cashier' };
const ABEBE = 'user-abebe';
const SARA = 'user-sara';

let hookModule: typeof import('./useWaiterTabs');
let rules: typeof import('./waiterTabsRules');
let cross: typeof import('../../services/crossTill');
let paymentsModule: typeof import('../../services/payments');
let services: typeof import('../../data/serviceRegistry').services;
let toasts: string[];
let timers: ManualTimers;

beforeEach(async () => {
  hookModule = await import('./useWaiterTabs');
  rules = await import('./waiterTabsRules');
  cross = await import('../../services/crossTill');
  paymentsModule = await import('../../services/payments');
  services = (await import('../../data/serviceRegistry')).services;
  toasts = await captureToasts();
  startBusinessDayTwelveHoursAgo();
  timers = manualTimers(NOW);
  await cloud.clearLog();
});
afterEach(async () => {
  cleanup();
  cross?.setCrossTill(cross.localOnlyCrossTill);
  await cloud.clearFaults();
  await paymentsModule?.settlePaymentPushes();
});

// The tabs count by this clock. Today's business day is made to begin twelve hours before it (in
// each test's fresh storage), so orders placed minutes earlier are today's whatever the hour.
const NOW = Date.now();
const startBusinessDayTwelveHoursAgo = () => localStorage.setItem(DAY_START_HOUR_KEY, String((new Date(NOW).getHours() + 12) % 24));
const minutesAgo = (n: number) => new Date(NOW - n * 60_000).toISOString();

async function seedOrder(id: string, extra: Rec = {}) {
  await t.rows.upsertRow('orders', {
    id,
    status: 'pending',
    payment_status: 'pending',
    type: 'cafe',
    employee_id: ABEBE,
    waiter_id: ABEBE,
    table_number: '4',
    total_amount: 100,
    created_at: minutesAgo(30),
    items: [{ id: `${id}-i1`, menu_item_id: 'm1', menu_item_name: 'Macchiato', quantity: 2, subtotal: 100 }],
    synced: 1,
    ...extra,
  });
}

const quietEngine = { subscribe: () => () => undefined };

async function mount(args: Partial<Parameters<typeof hookModule.useWaiterTabs>[0]> = {}) {
  const hook = renderHook(() => hookModule.useWaiterTabs({ user: CASHIER, timers, now: () => NOW, engine: quietEngine, ...args }));
  await waitFor(() => expect(hook.result.current.loading).toBe(false));
  await waitFor(() => expect(hook.result.current.employees.length).toBeGreaterThan(0));
  return hook;
}

async function pick(h: Awaited<ReturnType<typeof mount>>, id: string, openCount: number) {
  act(() => h.result.current.setSelectedEmployeeId(id));
  await waitFor(() => expect(h.result.current.loading).toBe(false));
  await waitFor(() => expect(h.result.current.ordersForPaymentSorted).toHaveLength(openCount));
}

const shown = (h: Awaited<ReturnType<typeof mount>>) => h.result.current.ordersForPaymentSorted.map((o) => o.id);
const localPayments = (orderId: string) => t.local('payments', 'order_id = ?', orderId);

describe('what each waiter owes', () => {
  it('counts an order taken for another waiter for both, the header once; the waiter section as it loads', async () => {
    await seedOrder('o-own', { created_at: minutesAgo(10) });
    await seedOrder('o-shared', { employee_id: SARA, waiter_id: ABEBE, total_amount: '50', table_number: '2', created_at: minutesAgo(40), items: [] });
    await seedOrder('o-paid', { status: 'done', payment_status: 'paid', total_amount: 70, created_at: minutesAgo(20) });
    await seedOrder('o-delivery', { type: 'delivery', delivery_method_id: 'dm1', total_amount: 900 });
    const getById = vi.spyOn(services.orders, 'getById');
    const h = await mount();
    await waitFor(() => expect(Object.keys(h.result.current.owedByEmployee).sort()).toEqual([ABEBE, SARA]));
    expect(h.result.current.owedByEmployee).toEqual({ [ABEBE]: { count: 2, total: 150 }, [SARA]: { count: 1, total: 50 } });
    expect(rules.openTabsSummary(h.result.current.allOpenOrders)).toEqual({ total: 150, waiters: 2 });
    expect(h.result.current.employees.map((w) => w.full_name).sort()).toEqual(['Abebe Kebede', 'Sara Tadesse']);

    await pick(h, ABEBE, 2);
    // Oldest first; the order without lines is fetched once.
    expect(shown(h)).toEqual(['o-shared', 'o-own']);
    expect(h.result.current.tableSummaries).toEqual([
      { table_number: '2', count: 1, total: 50 },
      { table_number: '4', count: 1, total: 100 },
    ]);
    expect(h.result.current.pendingSettleTotal).toBe(150);
    await waitFor(() => expect(h.result.current.getOrderItemsForRow(h.result.current.ordersForPaymentSorted[0])).toHaveLength(0));
    await waitFor(() => expect(h.result.current.loadingOrderIds.size).toBe(0));
    expect(getById.mock.calls.map((c) => c[0])).toEqual(['o-shared']);
    await waitFor(() => expect(h.result.current.employeeStats).toEqual({ ordersCreated: 3, settled: 1, grossSettled: 70 }));
    expect(h.result.current.employeeOrders.map((o) => o.id)).toEqual(['o-own', 'o-paid', 'o-shared']);

    act(() => h.result.current.setSelectedTable('2'));
    expect(shown(h)).toEqual(['o-shared']);
    expect(h.result.current.pendingSettleTotal).toBe(50);
  });
});

describe('settling one order', () => {
  it.each([
    ['cash', 'cash', [], 'ok: Payment confirmed', 'paid'],
    ['a non-cash method records pending, then confirms', 'telebirr', [], 'ok: Payment confirmed', 'pending'],
    ['a paid payment already stored', 'cash', ['paid'], expect.stringMatching(/^error: Paid on this till( by .+)? at \d\d:\d\d$/), null],
    ['a pending payment already stored is confirmed', 'cash', ['pending'], 'ok: Payment confirmed', null],
  ])('%s', async (_name, method, stored, toast, createdAs) => {
    await seedOrder('o1');
    const h = await mount();
    await pick(h, ABEBE, 1);
    // Paid or begun elsewhere after the list was read.
    for (const status of stored) await services.payments.create({ order_id: 'o1', amount: 100, payment_method: 'cash', status });
    const create = vi.spyOn(services.payments, 'create');
    const confirm = vi.spyOn(services.payments, 'confirm');
    await act(() => h.result.current.handleProcessPayment(h.result.current.ordersForPaymentSorted[0], method, { reference: 'REF1', reference_batch: 'b1' }));
    expect(toasts).toEqual([toast]);
    if (createdAs) expect(create.mock.calls[0][0]).toMatchObject({ order_id: 'o1', status: createdAs, payment_method: method, processed_by: 'user-cashier', reference: 'REF1', reference_batch: 'b1' });
    expect(localPayments('o1')).toMatchObject([{ status: 'paid' }]);
    expect(confirm).toHaveBeenCalledTimes(stored[0] === 'paid' ? 0 : 1);
    expect(h.result.current.processingOrders.size).toBe(0);
    await waitFor(() => expect(shown(h)).toEqual([]));
  });

  it('an answer without a payment id is a failure, and the order comes back', async () => {
    await seedOrder('o1');
    vi.spyOn(services.payments, 'create').mockResolvedValue({ status: 200, data: { status: 'success', data: {} } } as never);
    const confirm = vi.spyOn(services.payments, 'confirm');
    const h = await mount();
    await pick(h, ABEBE, 1);
    await act(() => h.result.current.handleProcessPayment(h.result.current.ordersForPaymentSorted[0]));
    expect(toasts).toEqual(['error: Failed to create payment record']);
    expect(confirm).not.toHaveBeenCalled();
    await waitFor(() => expect(shown(h)).toEqual(['o1']));
  });

  it('the dialog: opened for an order, confirmed with the chosen method, closed', async () => {
    await seedOrder('o1');
    const h = await mount();
    await pick(h, ABEBE, 1);
    const order = h.result.current.ordersForPaymentSorted[0];
    act(() => h.result.current.openProcessPaymentConfirm(order));
    expect(h.result.current).toMatchObject({ showProcessPaymentConfirmModal: true, confirmProcessPaymentOrder: { id: 'o1' } });
    act(() => h.result.current.setPaymentMethod('telebirr'));
    act(() => h.result.current.handleProcessPaymentYes({}));
    expect(h.result.current).toMatchObject({ showProcessPaymentConfirmModal: false, confirmProcessPaymentOrder: null });
    await waitFor(() => expect(toasts).toEqual(['ok: Payment confirmed']));
    expect(localPayments('o1')).toMatchObject([{ status: 'paid', payment_method: 'telebirr' }]);
  });
});

describe('settle all', () => {
  const FIVE = ['o1', 'o2', 'o3', 'o4', 'o5'];

  it('five orders, one held by another till: "Settled 4, 1 failed"', async () => {
    for (const [i, id] of FIVE.entries()) await seedOrder(id, { created_at: minutesAgo(50 - i) });
    cross.setCrossTill({
      ...cross.localOnlyCrossTill,
      reservePaymentHold: async (order) => {
        if (order.id === 'o3') throw new cross.PaymentHoldError('Another till is taking this payment');
      },
    });
    const create = vi.spyOn(services.payments, 'create');
    const h = await mount();
    await pick(h, ABEBE, 5);
    act(() => h.result.current.openSettleAllConfirm());
    expect(h.result.current.showSettleAllModal).toBe(true);
    await act(() => h.result.current.handleSettleAll({}));
    expect(toasts).toEqual(['plain: Settled 4, 1 failed']);
    expect(create.mock.calls.map((c) => c[0].order_id)).toEqual(FIVE);
    for (const id of ['o1', 'o2', 'o4', 'o5']) expect(localPayments(id)).toMatchObject([{ status: 'paid', processed_by: 'user-cashier' }]);
    expect(localPayments('o3')).toEqual([]);
    expect(h.result.current).toMatchObject({ settlingAll: false, settleAllProgress: null, showSettleAllModal: false });
    // The order held elsewhere is still open after the reload.
    await waitFor(() => expect(shown(h)).toEqual(['o3']));
  });

  it('all five failing: the plural error', async () => {
    for (const id of FIVE) await seedOrder(id);
    cross.setCrossTill({
      ...cross.localOnlyCrossTill,
      reservePaymentHold: async () => {
        throw new cross.PaymentHoldError('Another till is taking this payment');
      },
    });
    const h = await mount();
    await pick(h, ABEBE, 5);
    await act(() => h.result.current.handleSettleAll({}));
    expect(toasts).toEqual(['error: Failed to settle 5 payments']);
    await waitFor(() => expect(shown(h)).toHaveLength(5));
  });

  it('refresh timers are skipped while settling and run again afterwards', async () => {
    await seedOrder('o1', { created_at: minutesAgo(40) });
    await seedOrder('o2', { created_at: minutesAgo(30) });
    const original = services.payments.create.bind(services.payments);
    const gate = deferred();
    const started = deferred();
    vi.spyOn(services.payments, 'create').mockImplementation(async (request) => {
      started.resolve(undefined);
      await gate.promise;
      return original(request);
    });
    const h = await mount();
    await pick(h, ABEBE, 2);
    const reads = vi.spyOn(services.orders, 'getOrdersForPayment');
    const getAll = vi.spyOn(services.orders, 'getAll');
    let run: Promise<void> = Promise.resolve();
    act(() => {
      run = h.result.current.handleSettleAll({});
    });
    await started.promise;
    expect(h.result.current.settleAllProgress).toEqual({ done: 0, total: 2 });
    act(() => timers.advance(hookModule.WAITER_TABS_FULL_REFRESH_MS));
    expect(reads).not.toHaveBeenCalled();
    expect(getAll).not.toHaveBeenCalled();
    expect(shown(h)).toEqual(['o2']);
    gate.resolve(undefined);
    await act(() => run);
    expect(toasts).toEqual(['ok: Settled 2 payments']);
    reads.mockClear();
    act(() => timers.advance(hookModule.WAITER_TABS_OPEN_REFRESH_MS));
    // Everyone's open orders and the selected waiter's.
    await waitFor(() => expect(reads.mock.calls.map((c) => c[0])).toEqual([undefined, { employee_id: ABEBE }]));
  });
});
