// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The cashier home's data over real SQLite and a devcloud: details fetched once per load of the
// lists, overlapping refreshes, and the payment operations (double clicks, batches with a till
// holding an order, failed confirmations, payments taken offline).
import { act, cleanup, render, renderHook, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../data/testing/deferred';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { captureToasts } from '../../data/testing/toastLog';
import { manualTimers } from '../../data/testing/manualTimers';
import { opsLayerPerTest } from '../../services/testing/opsLayer';
import type { CashierDashboard, Row } from './dashboardTypes';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'cashier');
const CASHIER = { id: 'user-cashier', role: 'cashier' };

let hookModule: typeof import('./useCashierDashboard');
let cross: typeof import('../../services/crossTill');
let paymentsModule: typeof import('../../services/payments');
let services: typeof import('../../data/serviceRegistry').services;
let toasts: string[];

beforeEach(async () => {
  hookModule = await import('./useCashierDashboard');
  cross = await import('../../services/crossTill');
  paymentsModule = await import('../../services/payments');
  services = (await import('../../data/serviceRegistry')).services;
  toasts = await captureToasts();
  await cloud.clearLog();
});
afterEach(async () => {
  cleanup();
  cross?.setCrossTill(cross.localOnlyCrossTill);
  await cloud.clearFaults();
  await paymentsModule?.settlePaymentPushes();
});

const ORDER_TIME = new Date(Date.now() - 3_600_000).toISOString();

async function seedOrder(id: string, extra: Row = {}) {
  await t.rows.upsertRow('orders', {
    id,
    status: 'pending',
    payment_status: 'pending',
    type: 'cafe',
    table_number: '4',
    total_amount: 120,
    created_at: ORDER_TIME,
    items: [{ id: `${id}-i1`, menu_item_id: 'm1', menu_item_name: 'Macchiato', quantity: 2, subtotal: 120 }],
    synced: 1,
    ...extra,
  });
}

type Seen = { current: CashierDashboard; history: CashierDashboard[] };

async function mount(args: Partial<Parameters<typeof hookModule.useCashierDashboard>[0]> = {}): Promise<Seen> {
  const history: CashierDashboard[] = [];
  const timers = manualTimers();
  const { result } = renderHook(() => {
    const value = hookModule.useCashierDashboard({ user: CASHIER, timers, ...args });
    history.push(value);
    return value;
  });
  await waitFor(() => expect(result.current.loading).toBe(false));
  // The full refresh that follows the local one asks the cloud for payments.
  await waitFor(async () => expect((await requests('/payments/history')).length).toBeGreaterThan(0));
  return {
    get current() {
      return result.current;
    },
    history,
  };
}

async function requests(pathPart: string, method = 'GET') {
  return (await cloud.log()).filter((e) => e.method === method && e.path.includes(pathPart));
}

const listed = (h: Seen) => h.current.dashboardData.ordersForPayment.map((o) => o.id);
const localPayments = (orderId: string) => t.local('payments', 'order_id = ?', orderId);

describe('order details', () => {
  it('fetches each order without lines once per load of the lists; an unknown order is a 404, not asked again', async () => {
    await seedOrder('o-lines');
    await seedOrder('o-bare', { items: [] });
    await seedOrder('o-paid', { status: 'done', payment_status: 'paid' });
    // A payment only the cloud knows, for an order nobody has.
    const token = t.enrollment.getDeviceToken()!;
    const ghost = await cloud.api('POST', '/payments', {
      token,
      body: { id: 'pay-ghost', order_id: 'o-ghost', amount: 0, payment_method: 'cash', status: 'paid', processed_by: 'user-cashier' },
    });
    expect(ghost.status).toBe(201);
    const getById = vi.spyOn(services.orders, 'getById');
    const callsFor = (id: string) => getById.mock.calls.filter((c) => c[0] === id).length;

    const h = await mount();
    // The cloud's payment is stored, and the home shows it among the recent payments.
    await waitFor(() => expect(t.local('payments', 'id = ?', 'pay-ghost')).toHaveLength(1));
    act(() => h.current.showRecentPayments(t.local('payments', 'id = ?', 'pay-ghost')));
    await waitFor(() => expect(h.current.orderDetailsById['o-bare']).toBeDefined());
    await waitFor(async () => expect((await requests('/orders/o-ghost')).length).toBeGreaterThan(0));
    expect(callsFor('o-lines')).toBe(0);
    const bare = callsFor('o-bare');
    const ghostCalls = callsFor('o-ghost');
    // Two loads so far at most: the local one and the full one.
    expect(bare).toBeGreaterThanOrEqual(1);
    expect(bare).toBeLessThanOrEqual(2);
    expect((await requests('/orders/o-ghost')).every((e) => e.status === 404)).toBe(true);

    // Opening a payment's row fetches its order and grows the cache; the lists are not reloaded,
    // so nothing is asked again.
    act(() => h.current.toggleRecentPaymentDetails({ id: 'pay-x', order_id: 'o-paid', amount: 120 }));
    expect(h.current.expandedRecentPaymentIds.has('pay-x')).toBe(true);
    expect(h.current.loadingRecentPaymentOrderIds.has('o-paid')).toBe(true);
    await waitFor(() => expect(h.current.loadingRecentPaymentOrderIds.size).toBe(0));
    expect(h.current.orderDetailsById['o-paid']).toMatchObject({ id: 'o-paid', waiter_name: 'Unknown' });
    expect(h.current.orderIndex.byId.get('o-paid')).toBeDefined();
    expect(callsFor('o-bare')).toBe(bare);
    expect(callsFor('o-ghost')).toBe(ghostCalls);
    // A failed fetch leaves no entry; the row closes again on a second toggle.
    act(() => h.current.toggleRecentPaymentDetails({ id: 'pay-ghost', order_id: 'o-ghost' }));
    await waitFor(() => expect(h.current.loadingRecentPaymentOrderIds.size).toBe(0));
    expect(h.current.orderDetailsById['o-ghost']).toBeUndefined();
    act(() => h.current.toggleRecentPaymentDetails({ id: 'pay-x' }));
    expect(h.current.expandedRecentPaymentIds.has('pay-x')).toBe(false);

    const before = callsFor('o-bare');
    const ghostAsked = (await requests('/orders/o-ghost')).length;
    await act(() => h.current.refreshDashboardData({ localOnly: true }));
    await waitFor(() => expect(callsFor('o-bare')).toBe(before + 1));
    await waitFor(async () => expect((await requests('/orders/o-ghost')).length).toBe(ghostAsked + 1));
    await waitFor(() => expect(getById.mock.settledResults.every((r) => r.type !== 'incomplete')).toBe(true));
    expect(callsFor('o-lines')).toBe(0);
  });
});

describe('refreshes', () => {
  it("passes its own localOnly to the payments' refresh", async () => {
    const getAll = vi.spyOn(services.payments, 'refreshHistory');
    const h = await mount();
    expect(getAll.mock.calls.map((c) => c[1])).toEqual([{ localOnly: true }, { localOnly: false }]);
    await act(() => h.current.refreshDashboardData({ localOnly: true }));
    expect(getAll.mock.calls.at(-1)![1]).toEqual({ localOnly: true });
  });

  it('reloads local rows every 10 minutes and with the cloud every hour, until unmounted', async () => {
    const getAll = vi.spyOn(services.payments, 'refreshHistory');
    const timers = manualTimers();
    const { result, unmount } = renderHook(() => hookModule.useCashierDashboard({ user: CASHIER, timers }));
    await waitFor(() => expect(getAll).toHaveBeenCalledTimes(2));
    await waitFor(() => expect(result.current.loading).toBe(false));
    const modes = () => getAll.mock.calls.slice(2).map((c) => c[1]?.localOnly);
    act(() => timers.advance(hookModule.DASHBOARD_LOCAL_REFRESH_MS));
    await waitFor(() => expect(modes()).toEqual([true]));
    act(() => timers.advance(hookModule.DASHBOARD_FULL_REFRESH_MS - hookModule.DASHBOARD_LOCAL_REFRESH_MS));
    // Five more local reloads and the hourly full one.
    await waitFor(() => expect(modes()).toHaveLength(7));
    expect(modes().filter((m) => m === false)).toHaveLength(1);
    unmount();
    expect(timers.pending()).toEqual([]);
  });

  it.each([
    ['offline', { online: false, syncing: false }, ['error: App is offline. Cannot sync. Please check internet connection.'], 0],
    ['a sync already running', { online: true, syncing: true }, [], 0],
    ['the cycle fails', { online: true, syncing: false, fails: true }, ['loading: Synchronizing data...', 'error: Failed to sync. Please try again.'], 1],
    [
      'the cloud does not answer',
      { online: true, syncing: false, cloudDown: true },
      ['loading: Synchronizing data...', 'error: The cloud could not be reached. 2 changes not sent: 1 shift, 1 payment.'],
      1,
    ],
  ])('manual sync, %s', async (_name, status, expected, cycles) => {
    const listeners = new Set<(s: unknown) => void>();
    const engine = {
      subscribe: (l: (s: unknown) => void) => {
        listeners.add(l);
        l({ ...status, unsyncedCount: 3 });
        return () => listeners.delete(l);
      },
      syncReport: vi.fn(async () =>
        'cloudDown' in status
          ? {
              state: 'incomplete',
              cloudReachable: false,
              tasks: [
                { name: 'cashier_shifts', pushed: 0, failed: false, remaining: 1 },
                { name: 'payments', pushed: 0, failed: true, remaining: 1 },
                { name: 'expenses', pushed: 0, failed: false, remaining: 0 },
              ],
              pushed: 0,
              remaining: 2,
            }
          : { state: 'fails' in status ? 'failed' : 'complete', cloudReachable: true, tasks: [], pushed: 0, remaining: 0 },
      ),
      notifyListeners: () => undefined,
    };
    const h = await mount({ engine: engine as never });
    expect(h.current.syncStatus).toEqual({ online: status.online, syncing: status.syncing, unsyncedCount: 3 });
    await act(() => h.current.handleManualSync());
    expect(toasts).toEqual(expected);
    expect(engine.syncReport).toHaveBeenCalledTimes(cycles);
  });

  it.each([
    ['the payload', { data: { data: { orders: [{ id: 'o9' }] } } }, ['o9']],
    ['the top of the body', { data: { orders: [{ id: 'o9' }, 'junk'] } }, ['o9']],
    ['no list in the body', { data: { status: 'success' } }, []],
    ['no body at all', null, []],
    ['a failed call keeps the last list', 'reject', ['o1']],
  ])('orders for payment read from %s', async (_name, answer, expected) => {
    await seedOrder('o1');
    const real = services.orders;
    let odd = false;
    const orders = {
      getById: (id: unknown) => real.getById(id),
      getOrdersForPayment: async () => {
        if (!odd) return real.getOrdersForPayment();
        if (answer === 'reject') throw new Error('read failed');
        return answer;
      },
    };
    const h = await mount({ services: { payments: services.payments, orders } as never });
    await waitFor(() => expect(listed(h)).toEqual(['o1']));
    odd = true;
    await act(() => h.current.refreshDashboardData({ localOnly: true }));
    expect(listed(h)).toEqual(expected);
  });

  it('an older refresh that ends after a newer one does not bring back an order just paid', async () => {
    await seedOrder('o1');
    await seedOrder('o2', { created_at: new Date(Date.now() - 60_000).toISOString() });
    const real = services.orders;
    let gate: ReturnType<typeof deferred> | null = null;
    const readStarted = deferred();
    const orders = {
      getById: (id: unknown) => real.getById(id),
      getOrdersForPayment: async () => {
        const answer = await real.getOrdersForPayment();
        const held = gate;
        if (held) {
          gate = null;
          readStarted.resolve(undefined);
          await held.promise;
        }
        return answer;
      },
    };
    const h = await mount({ services: { payments: services.payments, orders } as never });
    await waitFor(() => expect(listed(h)).toEqual(['o2', 'o1']));
    expect(h.current.ordersForPaymentSorted.map((o) => o.id)).toEqual(['o2', 'o1']);

    const release = deferred();
    gate = release;
    let older: Promise<void> = Promise.resolve();
    act(() => {
      older = h.current.refreshDashboardData({ localOnly: false });
    });
    await readStarted.promise;
    await act(() => h.current.handleConfirmProcessPaymentYes(h.current.dashboardData.ordersForPayment.find((o) => o.id === 'o1')!, 'cash', {}));
    expect(listed(h)).toEqual(['o2']);
    release.resolve(undefined);
    await act(() => older);
    expect(listed(h)).toEqual(['o2']);
    expect(toasts).toContain('ok: Payment confirmed successfully!');
  });
});

describe('taking one payment', () => {
  it('a double click writes one payment; the screen blocks at once and no other dialog opens meanwhile', async () => {
    await seedOrder('o1');
    await seedOrder('o2');
    const h = await mount();
    await waitFor(() => expect(listed(h).sort()).toEqual(['o1', 'o2']));
    const o1 = h.current.dashboardData.ordersForPayment.find((o) => o.id === 'o1')!;
    const o2 = h.current.dashboardData.ordersForPayment.find((o) => o.id === 'o2')!;
    act(() => h.current.openProcessPaymentConfirm(o1));
    expect(h.current.showConfirmProcessPaymentModal).toBe(true);
    // An order without an id is never taken, and leaves the screen usable.
    act(() => h.current.confirmCashPayment({ total_amount: 5 }, 'cash', {}));
    expect(h.current.isBlockingPaymentUi).toBe(false);

    act(() => {
      h.current.confirmCashPayment(o1, 'cash', {});
      // Rendered before any work starts.
      expect(h.current.isBlockingPaymentUi).toBe(true);
      expect(h.current.showConfirmProcessPaymentModal).toBe(false);
      h.current.confirmCashPayment(o1, 'cash', {});
      void h.current.handleConfirmProcessPaymentYes(o1, 'cash', {});
      h.current.openProcessPaymentConfirm(o2);
    });
    expect(h.current.confirmProcessPaymentOrder).toBeNull();
    expect(h.current.processingOrders.has('o1')).toBe(true);
    expect(listed(h)).toEqual(['o2']);
    await waitFor(() => expect(h.current.isBlockingPaymentUi).toBe(false));
    await waitFor(() => expect(toasts).toContain('ok: Payment confirmed successfully!'));
    expect(toasts.filter((x) => x.startsWith('ok:'))).toHaveLength(1);
    expect(h.current.processingOrders.size).toBe(0);
    expect(localPayments('o1')).toHaveLength(1);
    expect(localPayments('o1')[0]).toMatchObject({ status: 'paid', processed_by: 'user-cashier', amount: 120, payment_method: 'cash' });
    expect(h.current.dashboardData.recentPayments[0]).toMatchObject({ order_id: 'o1', status: 'paid' });
    expect(listed(h)).toEqual(['o2']);
    await paymentsModule.settlePaymentPushes();
    expect(t.cloudRows("SELECT id FROM payments WHERE order_id = 'o1'")).toHaveLength(1);
  });

  it.each([
    // Paid on another screen of this till after the list was read: the refusal names that payment.
    ['a paid payment already stored', expect.stringMatching(/^error: Paid on this till( by .+)? at \d\d:\d\d$/)],
    ['a pending payment already stored', 'ok: Payment confirmed successfully!'],
    ['the owning till answers "already exists"', 'error: Payment already created for this order'],
    // A refusal across tills says which till has the order, in its own words.
    ['the owning till cannot be reached', 'error: The till that took this order cannot be reached'],
    ['the confirmation cannot be forwarded', 'error: The till that took this order cannot be reached'],
    ['another till holds the order', 'error: Till B is taking payment for this order right now.'],
  ])('%s: only "%s"', async (situation, toast) => {
    await seedOrder('o1');
    const h = await mount();
    await waitFor(() => expect(listed(h)).toEqual(['o1']));
    const order = h.current.dashboardData.ordersForPayment[0];
    const { localFailure } = await import('../../data/apiClient');
    if (situation.endsWith('already stored')) {
      await services.payments.create({ order_id: 'o1', amount: 120, payment_method: 'cash', status: situation.includes('pending') ? 'pending' : 'paid' });
    } else if (situation.includes('already exists')) {
      cross.setCrossTill({ ...cross.localOnlyCrossTill, payOnOriginTill: async () => Promise.reject(localFailure(400, 'A payment for this order already exists')) });
    } else if (situation.includes('holds')) {
      cross.setCrossTill({ ...cross.localOnlyCrossTill, reservePaymentHold: async () => Promise.reject(new cross.PaymentHoldError('Till B is taking payment for this order right now.')) });
    } else if (situation.includes('cannot be reached')) {
      cross.setCrossTill({ ...cross.localOnlyCrossTill, payOnOriginTill: async () => Promise.reject(new cross.PeerForwardError('The till that took this order cannot be reached')) });
    } else {
      cross.setCrossTill({ ...cross.localOnlyCrossTill, forwardPaymentAction: async () => Promise.reject(new cross.PeerForwardError('The till that took this order cannot be reached')) });
    }
    await act(() => h.current.handleConfirmProcessPaymentYes(order, 'cash', {}));
    expect(toasts).toEqual([toast]);
    expect(h.current.isBlockingPaymentUi).toBe(false);
    expect(h.current.processingOrders.size).toBe(0);
    if (situation.includes('cannot be reached') || situation.includes('holds')) expect(listed(h)).toEqual(['o1']);
    // The stored payment is the one that pays the order: confirmed, never a second one.
    if (situation.endsWith('already stored')) expect(localPayments('o1')).toMatchObject([{ status: 'paid' }]);
  });

  it('offline, the payment is written locally and pushed once when the cloud is back', async () => {
    await seedOrder('o1');
    const h = await mount();
    await waitFor(() => expect(listed(h)).toEqual(['o1']));
    await cloud.fault({ mode: 'down', method: '*' });
    await act(() => h.current.handleConfirmProcessPaymentYes(h.current.dashboardData.ordersForPayment[0], 'cash', {}));
    expect(toasts).toEqual(['ok: Payment confirmed successfully!']);
    await paymentsModule.settlePaymentPushes();
    expect(localPayments('o1')).toMatchObject([{ status: 'paid', synced: 0 }]);
    expect(t.cloudRows("SELECT id FROM payments WHERE order_id = 'o1'")).toHaveLength(0);

    await cloud.clearFaults();
    await cloud.clearLog();
    toasts.length = 0;
    await act(() => h.current.handleManualSync());
    expect(toasts).toEqual(['loading: Synchronizing data...', 'ok: Synchronization completed successfully!']);
    await paymentsModule.settlePaymentPushes();
    const id = String(localPayments('o1')[0].id);
    expect(t.cloudRows("SELECT id FROM payments WHERE order_id = 'o1'").map((r) => r.id)).toEqual([id]);
    expect(localPayments('o1')[0].synced).toBe(1);
    // One upload of the payment after the cloud came back.
    const carrying = (await cloud.log()).filter((e) => e.method === 'POST' && JSON.stringify(e.body ?? null).includes(id));
    expect(carrying.map((e) => e.status)).toEqual([200]);
  });
});

describe('settling several orders', () => {
  it.each([
    ['cash', 'paid', {}],
    ['telebirr', 'pending', { reference: 'CE12ABC3D4', reference_batch: 'batch-1' }],
  ])('%s: the second order held by another till ends "Settled 2, 1 failed"', async (method, createdAs, payload) => {
    for (const id of ['o1', 'o2', 'o3']) await seedOrder(id);
    cross.setCrossTill({
      ...cross.localOnlyCrossTill,
      reservePaymentHold: async (order) => {
        if (order.id === 'o2') throw new cross.PaymentHoldError('Another till is taking this payment');
      },
    });
    const original = services.payments.create.bind(services.payments);
    const lastGate = deferred();
    const create = vi.spyOn(services.payments, 'create').mockImplementation(async (request) => {
      if (request.order_id === 'o3') await lastGate.promise;
      return original(request);
    });
    const confirm = vi.spyOn(services.payments, 'confirm');
    const h = await mount();
    await waitFor(() => expect(listed(h).sort()).toEqual(['o1', 'o2', 'o3']));
    const batch = ['o1', 'o2', 'o3'].map((id) => h.current.dashboardData.ordersForPayment.find((o) => o.id === id)!);
    act(() => h.current.setShowSettleTableModal(true));
    let run: Promise<void> = Promise.resolve();
    act(() => {
      run = h.current.handleSettleOrders(batch, method, payload);
    });
    await waitFor(() => expect(h.current.batchProgress).toEqual({ done: 2, total: 3 }));
    expect(h.current).toMatchObject({ settlingBatch: true, showSettleTableModal: true });
    // Each order leaves the list as it is taken.
    expect(listed(h)).toEqual([]);
    lastGate.resolve(undefined);
    await act(() => run);

    expect(toasts).toEqual(['plain: Settled 2, 1 failed']);
    expect(create.mock.calls.map((c) => [c[0].order_id, c[0].status, c[0].payment_method])).toEqual(
      ['o1', 'o2', 'o3'].map((id) => [id, createdAs, method]),
    );
    for (const id of ['o1', 'o3']) {
      expect(localPayments(id)).toHaveLength(1);
      expect(localPayments(id)[0]).toMatchObject({ status: 'paid', processed_by: 'user-cashier', ...payload });
    }
    expect(confirm.mock.calls).toEqual(['o1', 'o3'].map((id) => [localPayments(id)[0].id, { processed_by: 'user-cashier' }]));
    expect(localPayments('o2')).toHaveLength(0);
    expect(listed(h)).toEqual(['o2']);
    expect(h.current).toMatchObject({ settlingBatch: false, batchProgress: null, showSettleTableModal: false });
  });

  it('counts an order already paid as settled, and tells when nothing settled', async () => {
    for (const id of ['o1', 'o2', 'o3']) await seedOrder(id);
    const h = await mount();
    await waitFor(() => expect(listed(h).sort()).toEqual(['o1', 'o2', 'o3']));
    const byId = (id: string) => h.current.dashboardData.ordersForPayment.find((o) => o.id === id)!;
    const [o1, o2, o3] = ['o1', 'o2', 'o3'].map(byId);
    await services.payments.create({ order_id: 'o1', amount: 120, payment_method: 'cash', status: 'paid' });
    await act(() => h.current.handleSettleOrders([o1, o2, 'junk' as never], 'cash', {}));
    expect(toasts).toEqual(['ok: Settled 2 payments']);
    expect(localPayments('o1')).toHaveLength(1);

    toasts.length = 0;
    cross.setCrossTill({ ...cross.localOnlyCrossTill, forwardPaymentAction: async () => Promise.reject(new cross.PeerForwardError('unreachable')) });
    await act(() => h.current.handleSettleOrders([o3], 'cash', {}));
    expect(toasts).toEqual(['error: Failed to settle 1 payment']);
    await act(() => h.current.handleSettleOrders([], 'cash', {}));
    expect(toasts).toEqual(['error: Failed to settle 1 payment']);
  });
});

describe('the payment dialog of the home, one order after another', () => {
  // The home's hook and its dialog as the cashier home mounts them, keyed by the real keyboard.
  let dialogs: typeof import('../payments/CashierDialogs');
  beforeEach(async () => {
    dialogs = await import('../payments/CashierDialogs');
  });
  function Home({ seen }: { seen: { current: CashierDashboard | null } }) {
    const dashboard = hookModule.useCashierDashboard({ user: CASHIER, timers: manualTimers() });
    seen.current = dashboard;
    return <dialogs.CashierDialogs payment={dashboard} />;
  }

  it('opens on cash after a Telebirr payment, and Enter pays at once', async () => {
    await seedOrder('o1');
    await seedOrder('o2', { total_amount: 80 });
    const seen: { current: CashierDashboard | null } = { current: null };
    render(<Home seen={seen} />);
    await waitFor(() => expect(seen.current!.dashboardData.ordersForPayment.map((o) => o.id).sort()).toEqual(['o1', 'o2']));
    const user = userEvent.setup();
    const checked = () => screen.getAllByRole('radio').find((r) => r.getAttribute('aria-checked') === 'true')?.getAttribute('aria-label');
    const pick = (id: string) => act(() => seen.current!.openProcessPaymentConfirm(seen.current!.dashboardData.ordersForPayment.find((o) => o.id === id)!));

    pick('o1');
    await screen.findAllByRole('radio');
    await waitFor(() => expect(checked()).toBe('Cash'));
    await user.keyboard('2');
    await waitFor(() => expect(checked()).toBe('Telebirr'));
    await waitFor(() => expect(document.activeElement?.id).toBe('payment-reference'));
    await user.keyboard('ce12abc3d4{Enter}');
    await waitFor(() => expect(localPayments('o1')).toMatchObject([{ status: 'paid', payment_method: 'telebirr', reference: 'CE12ABC3D4' }]));
    await waitFor(() => expect(seen.current!.isBlockingPaymentUi).toBe(false));

    pick('o2');
    await screen.findAllByRole('radio');
    await waitFor(() => expect(checked()).toBe('Cash'));
    // The first focus is the dialog's own, so Enter confirms instead of closing it.
    expect(document.activeElement).toBe(screen.getByRole('dialog'));
    await user.keyboard('{Enter}');
    await waitFor(() => expect(localPayments('o2')).toMatchObject([{ status: 'paid', payment_method: 'cash', amount: 80 }]));
    expect(toasts.filter((x) => x === 'ok: Payment confirmed successfully!')).toHaveLength(2);
  });
});
