// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The orders and payments hooks over real SQLite and a devcloud: the window asked of the cloud,
// rows past the look-back, the cashier scope, late answers and odd stored rows.
import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../data/testing/deferred';
import { manualTimers } from '../../data/testing/manualTimers';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { captureToasts } from '../../data/testing/toastLog';
import { opsLayerPerTest } from '../../services/testing/opsLayer';
import type { Row } from './orderListRules';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'cashier');
const CASHIER = { id: 'user-cashier', role: 'cashier', username: 'cashier' };

let orderHook: typeof import('./useOrderData');
let paymentHook: typeof import('./usePaymentData');
let filtered: typeof import('./useFilteredOrders');
let listHook: typeof import('./useOrderList');
let rules: typeof import('./orderListRules');
let settings: typeof import('../../services/settings');
let services: typeof import('../../data/serviceRegistry').services;
let wrapper: (p: { children?: ReactNode }) => ReactNode;
let toasts: string[];

beforeEach(async () => {
  orderHook = await import('./useOrderData');
  paymentHook = await import('./usePaymentData');
  filtered = await import('./useFilteredOrders');
  listHook = await import('./useOrderList');
  rules = await import('./orderListRules');
  settings = await import('../../services/settings');
  services = (await import('../../data/serviceRegistry')).services;
  const { AuthProvider } = await import('../../data/AuthProvider');
  const session = t.authSession.createAuthSession(() => ({}) as never);
  wrapper = ({ children }) => <AuthProvider session={session}>{children}</AuthProvider>;
  toasts = await captureToasts();
  await t.rows.upsertRow('users', { id: 'user-cashier', username: 'cashier', full_name: 'Dawit Haile', role: 'cashier' });
  await t.rows.upsertRow('users', { id: 'user-other', username: 'other', first_name: 'Meron', last_name: 'Ayele', role: 'cashier' });
  await cloud.clearLog();
});
afterEach(async () => {
  cleanup();
  await cloud.clearFaults();
});

// Noon of the business date `n` days back: inside that business day whatever the start hour.
function daysBack(n: number): string {
  const base = new Date();
  base.setHours(base.getHours() - 6);
  return new Date(base.getFullYear(), base.getMonth(), base.getDate() - n, 12).toISOString();
}

async function seedOrder(id: string, extra: Row = {}) {
  await t.rows.upsertRow('orders', {
    id,
    order_number: Number(id.replace(/\D/g, '')) || 1,
    status: 'pending',
    payment_status: 'pending',
    type: 'cafe',
    total_amount: 100,
    created_at: daysBack(0),
    cashier_id: 'user-cashier',
    items: [{ id: `${id}-1`, menu_item_id: 'item-tea', quantity: 2, subtotal: 100 }],
    synced: 1,
    ...extra,
  });
}

async function seedPayment(id: string, orderId: string, extra: Row = {}) {
  await t.rows.upsertRow('payments', {
    id,
    order_id: orderId,
    amount: 100,
    payment_method: 'cash',
    status: 'paid',
    processed_by: 'user-cashier',
    created_at: daysBack(0),
    paid_at: daysBack(0),
    synced: 1,
    ...extra,
  });
}

const lookback = (map: Record<string, number>) => settings.writeSetting('role_history_lookback', JSON.stringify(map));

async function requests(pathPart: string) {
  return (await cloud.log()).filter((e) => e.method === 'GET' && e.path.endsWith(pathPart));
}

function mountOrders(user: Row = CASHIER) {
  return renderHook(
    (props: { user: Row }) => {
      const data = orderHook.useOrderData(props.user);
      const lists = filtered.useFilteredOrders(
        data.orders,
        data.paidOrderIdSet,
        data.paymentsByOrderId,
        { searchTerm: '', filterStatus: 'all', filterType: 'all', filterPlacedBy: 'all', filterMethod: 'all', selectedDate: 'all' },
        props.user,
        data.usersMap,
        data.floorDate,
      );
      return { data, lists };
    },
    { wrapper, initialProps: { user } },
  );
}

const ids = (rows: Row[]) => rows.map((r) => String(r.id)).sort();

describe('useOrderData', () => {
  it('asks from the floor date and leaves out an order three business days back under a look-back of 2', async () => {
    await lookback({ cashier: 2 });
    await seedOrder('o1');
    await seedOrder('o2', { created_at: daysBack(2) });
    await seedOrder('o3', { created_at: daysBack(3) });
    await seedPayment('p1', 'o1', { payment_method: 'Cash', amount: 60 });
    await seedPayment('p2', 'o1', { payment_method: 'telebirr', amount: '40', verification_status: 'rejected', reference: 'T1' });
    const { result } = mountOrders();
    await waitFor(() => expect(result.current.data.loading).toBe(false));
    await waitFor(() => expect(result.current.data.paidOrderIdSet.has('o1')).toBe(true));
    const { data, lists } = result.current;
    const floor = rules.floorDateKey(2)!;
    expect(data.lookbackDays).toBe(2);
    expect(data.floorDate).toBe(floor);
    expect(ids(data.orders)).toEqual(['o1', 'o2']);
    expect(Object.values(lists.countsByDate).reduce((a, b) => a + b, 0)).toBe(2);
    expect(lists.methodTotals).toEqual({ cash: { amount: 60, count: 1 }, telebirr: { amount: 40, count: 1 } });
    expect(data.checkByOrderId.o1).toMatchObject({ paymentId: 'p2', status: 'rejected', count: 1 });
    expect(data.usersMap['user-other']).toEqual({ name: 'Meron Ayele', role: 'cashier' });
    expect(data.paymentMethods.map((m) => m.key)).toEqual(['cash', 'telebirr', 'cbe']);

    const orders = await requests('/orders');
    expect(orders.length).toBeGreaterThan(0);
    expect(orders.every((e) => e.query.date_from === floor && e.query.exclude_delivery === '1' && e.query.exclude_organization === '1')).toBe(true);
    expect((await requests('/payments/history')).every((e) => e.query.date_from === floor)).toBe(true);

    act(() => data.patchOrderPayment('o1', 'p2', { verification_status: 'verified' }));
    expect(result.current.data.checkByOrderId.o1).toMatchObject({ paymentId: 'p2', status: 'verified' });
  });

  it('sends no floor date for a role without a limit', async () => {
    await lookback({ cashier: 2 });
    await seedOrder('o1', { created_at: daysBack(9) });
    t.signIn('admin');
    const getAll = vi.spyOn(services.payments, 'getAll');
    const { result } = mountOrders({ id: 'user-admin', role: 'admin' });
    await waitFor(() => expect(result.current.data.loading).toBe(false));
    await waitFor(() => expect(getAll).toHaveBeenCalled());
    expect(result.current.data.floorDate).toBeNull();
    expect(ids(result.current.data.orders)).toContain('o1');
    const orders = await requests('/orders');
    expect(orders.length).toBeGreaterThan(0);
    expect(orders.every((e) => !('date_from' in e.query))).toBe(true);
    expect(getAll.mock.calls.every((c) => c.length === 0)).toBe(true);
  });

  it("hides another cashier's orders when cashiers are kept apart", async () => {
    await settings.writeSetting('cashier_orders_shared', 'false');
    await seedOrder('o1');
    await seedOrder('o2', { cashier_id: 'user-other' });
    await seedOrder('o3', { cashier_id: null, created_by_id: 'user-other', waiter_id: 'user-abebe' });
    await seedOrder('o4', { cashier_id: null, waiter_id: 'user-abebe', employee_id: 'user-abebe' });
    const { result } = mountOrders();
    await waitFor(() => expect(result.current.data.loading).toBe(false));
    expect(ids(result.current.data.orders)).toEqual(['o1', 'o4']);
  });

  it('keeps the latest-started load when an earlier one answers late', async () => {
    await seedOrder('o1');
    const real = services.orders.getAll.bind(services.orders);
    const gate = deferred<void>();
    const spy = vi.spyOn(services.orders, 'getAll');
    spy.mockImplementationOnce(async (f) => {
      const stale = await real(f);
      await gate.promise;
      return stale;
    });
    const { result } = mountOrders();
    await waitFor(() => expect(spy).toHaveBeenCalledTimes(1));
    await seedOrder('o2');
    act(() => result.current.data.reload());
    await waitFor(() => expect(ids(result.current.data.orders)).toEqual(['o1', 'o2']));
    expect(result.current.data.loading).toBe(false);
    await act(async () => {
      gate.resolve();
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(ids(result.current.data.orders)).toEqual(['o1', 'o2']);
  });

  it('reports a failed load once and keeps the list', async () => {
    await seedOrder('o1');
    const { result } = mountOrders();
    await waitFor(() => expect(ids(result.current.data.orders)).toEqual(['o1']));
    vi.spyOn(services.orders, 'getAll').mockRejectedValueOnce(new Error('disk gone'));
    act(() => result.current.data.reload());
    await waitFor(() => expect(toasts).toContain('error: Failed to load orders'));
    await waitFor(() => expect(result.current.data.loading).toBe(false));
    expect(ids(result.current.data.orders)).toEqual(['o1']);
  });

  it('counts a list that is no list as empty and an amount that is no number as 0', async () => {
    vi.spyOn(services.orders, 'getAll').mockResolvedValue({ data: { status: 'success', data: { orders: 'garbage' } } } as never);
    vi.spyOn(services.payments, 'getAll').mockResolvedValue({
      data: { data: { payments: [{ id: 'p', order_id: 'o', status: 'paid', amount: 'lots', payment_method: 'cash' }, 'x'] } },
    } as never);
    const { result } = mountOrders();
    await waitFor(() => expect(result.current.data.paidOrderIdSet.has('o')).toBe(true));
    expect(result.current.data.orders).toEqual([]);
    expect(result.current.data.paymentsByOrderId.o).toEqual([{ method: 'cash', amount: 0 }]);
  });
});

const ALL_DAYS = { searchTerm: '', filterStatus: 'all', filterType: 'all', filterPlacedBy: 'all', filterMethod: 'all', selectedDate: 'all' };

function mountList(user: Row = CASHIER, filters = ALL_DAYS) {
  return renderHook((props: { user: Row; filters: typeof ALL_DAYS }) => listHook.useOrderList(props.user, props.filters, 1, 10), { wrapper, initialProps: { user, filters } });
}

const shownIds = (v: { rows: Row[] } | null) => (v?.rows ?? []).map((r) => String(r.id));

describe('useOrderList', () => {
  it('reads the page from the database, asks the cloud for the window, and reads again after a reload', async () => {
    await lookback({ cashier: 2 });
    await seedOrder('o1');
    await seedOrder('o2', { created_at: daysBack(1), status: 'cancelled' });
    await seedOrder('o3', { created_at: daysBack(3) });
    await seedPayment('p1', 'o1', { payment_method: 'telebirr', amount: 60, verification_status: 'rejected', reference: 'T1' });
    const { result } = mountList();
    await waitFor(() => expect(result.current.loading).toBe(false));
    await waitFor(() => expect(result.current.view?.paid.paidOrderIdSet.has('o1')).toBe(true));
    const v = result.current.view!;
    expect(shownIds(v)).toEqual(['o1', 'o2']);
    expect(v.totalVisible).toBe(2);
    expect(v.all).toEqual({ count: 2, amount: 100 });
    expect(v.figures.methodTotals).toEqual({ telebirr: { amount: 60, count: 1 } });
    expect(result.current.checkByOrderId.o1).toMatchObject({ paymentId: 'p1', status: 'rejected' });
    await waitFor(async () => expect((await requests('/orders')).length).toBeGreaterThan(0));
    expect((await requests('/orders')).every((e) => e.query.date_from === rules.floorDateKey(2) && e.query.exclude_delivery === '1')).toBe(true);

    act(() => result.current.patchOrderPayment('o1', 'p1', { verification_status: 'verified' }));
    expect(result.current.checkByOrderId.o1).toMatchObject({ paymentId: 'p1', status: 'verified' });

    await seedOrder('o4', { created_at: new Date(Date.parse(daysBack(0)) + 60_000).toISOString() });
    act(() => result.current.reload());
    await waitFor(() => expect(shownIds(result.current.view)).toEqual(['o4', 'o1', 'o2']));
  });

  it('counts in script a till holding an order time only the script reads, showing the same rows', async () => {
    await seedOrder('o1');
    const local = new Date(Date.parse(daysBack(0)) + 60_000);
    const pad = (n: number) => String(n).padStart(2, '0');
    // A local time without a zone: the script reads it, the database would not.
    const text = `${local.getFullYear()}-${pad(local.getMonth() + 1)}-${pad(local.getDate())} ${pad(local.getHours())}:${pad(local.getMinutes())}:00`;
    await seedOrder('o2', { created_at: text });
    const { result } = mountList({ id: 'user-admin', role: 'admin' });
    t.signIn('admin');
    await waitFor(() => expect(result.current.loading).toBe(false));
    await waitFor(() => expect(shownIds(result.current.view)).toEqual(['o2', 'o1']));
    expect(result.current.view!.totalVisible).toBe(2);
  });

  it("keeps another cashier's orders out when cashiers are kept apart", async () => {
    await settings.writeSetting('cashier_orders_shared', 'false');
    await seedOrder('o1');
    await seedOrder('o2', { cashier_id: 'user-other' });
    const { result } = mountList();
    await waitFor(() => expect(result.current.loading).toBe(false));
    await waitFor(() => expect(shownIds(result.current.view)).toEqual(['o1']));
  });
});

describe('useFilteredOrders', () => {
  afterEach(() => vi.useRealTimers());

  it('moves "today" to the new business day on the first render after the roll-over', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-03-10T13:00:00'));
    const orders = [
      { id: 'o-10', status: 'pending', total_amount: 10, created_at: new Date('2026-03-10T12:00:00').toISOString() },
      { id: 'o-11', status: 'pending', total_amount: 20, created_at: new Date('2026-03-11T12:00:00').toISOString() },
    ];
    const filters = { searchTerm: '', filterStatus: 'all', filterType: 'all', filterPlacedBy: 'all', filterMethod: 'all', selectedDate: 'today' };
    const [paidIds, byOrder, users] = [new Set<string>(), {}, {}];
    const { result, rerender } = renderHook(() => filtered.useFilteredOrders(orders, paidIds, byOrder, filters, null, users, null));
    expect(ids(result.current.filteredOrders)).toEqual(['o-10']);
    vi.setSystemTime(new Date('2026-03-11T13:00:00'));
    rerender();
    expect(ids(result.current.filteredOrders)).toEqual(['o-11']);
  });
});

function mountPayments() {
  return renderHook(() => paymentHook.usePaymentData(), { wrapper });
}

describe('usePaymentData', () => {
  it('a page left open over the roll-over shows the new day\'s payments', async () => {
    const timers = manualTimers(Date.now());
    await seedOrder('o1', { status: 'done', payment_status: 'paid' });
    await seedOrder('o2', { status: 'done', payment_status: 'paid', created_at: daysBack(-1) });
    await seedPayment('p-today', 'o1');
    await seedPayment('p-tomorrow', 'o2', { created_at: daysBack(-1), paid_at: daysBack(-1) });
    const { result } = renderHook(() => paymentHook.usePaymentData(timers), { wrapper });
    const keys = () => result.current.filteredRows.map((x) => x.key);
    await waitFor(() => expect(keys()).toEqual(['p-today']));
    act(() => timers.advance(24 * 3600_000));
    await waitFor(() => expect(keys()).toEqual(['p-tomorrow']));
  });

  it('joins payments and unpaid orders of the window; a row without a valid time drops out under a floor date', async () => {
    await lookback({ cashier: 2 });
    await seedOrder('o1', { status: 'done', payment_status: 'paid', table_number: '7' });
    await seedOrder('o2');
    await seedOrder('o3', { created_at: daysBack(3) });
    await seedPayment('p1', 'o1', { amount: 'abc' });
    await seedPayment('p2', 'o3', { created_at: daysBack(3), paid_at: daysBack(3) });
    await seedPayment('p3', 'ghost', { created_at: 'garbage', paid_at: 'never' });
    await seedPayment('p4', 'o1', { processed_by: 'user-other' });
    const { result } = mountPayments();
    await waitFor(() => expect(result.current.loading).toBe(false));
    await waitFor(() => expect(result.current.totalVisible).toBeGreaterThan(0));
    const r = result.current;
    const floor = rules.floorDateKey(2)!;
    expect(r.floorDate).toBe(floor);
    expect(r.filteredRows.map((x) => x.key)).toEqual(['p1', 'p4', 'ORDER-o2']);
    expect(r.filteredRows[0]).toMatchObject({ amount: 0, table: '7', itemCount: 2, state: 'paid', method: 'cash' });
    expect(r.awaiting).toEqual({ amount: 100, count: 1 });
    expect(r.myCollected).toBe(0);
    expect(r.collected).toBe(100);
    const asked = await requests('/payments/history');
    expect(asked.length).toBeGreaterThan(0);
    expect(asked.every((e) => e.query.date_from === floor)).toBe(true);
    expect((await requests('/orders')).every((e) => e.query.date_from === floor)).toBe(true);

    // A custom From before the floor still asks from the floor.
    await cloud.clearLog();
    act(() => {
      r.setCustomFrom(rules.shiftDateKey(new Date(`${floor}T12:00:00`), 5));
      r.setSelectedDate('custom');
    });
    await waitFor(async () => expect((await requests('/payments/history')).length).toBeGreaterThan(0));
    expect((await requests('/payments/history')).every((e) => e.query.date_from === floor && e.query.date_to === r.customTo)).toBe(true);
  });

  it("hides another cashier's payments and orders when cashiers are kept apart", async () => {
    await settings.writeSetting('cashier_orders_shared', 'false');
    await seedOrder('o1', { status: 'done', payment_status: 'paid' });
    await seedOrder('o2', { cashier_id: 'user-other', status: 'done', payment_status: 'paid' });
    await seedOrder('o3', { cashier_id: 'user-other' });
    await seedPayment('p1', 'o1');
    await seedPayment('p2', 'o2', { processed_by: 'user-other' });
    const { result } = mountPayments();
    await waitFor(() => expect(result.current.loading).toBe(false));
    await waitFor(() => expect(result.current.totalVisible).toBe(1));
    expect(result.current.filteredRows.map((x) => x.key)).toEqual(['p1']);
  });

  it('keeps the latest-started load when the window moves while a load is out', async () => {
    await seedOrder('o1', { status: 'done', payment_status: 'paid' });
    await seedPayment('p1', 'o1');
    const gate = deferred<void>();
    const real = services.payments.getAll.bind(services.payments);
    const spy = vi.spyOn(services.payments, 'getAll');
    spy.mockImplementationOnce(async () => {
      await gate.promise;
      return { data: { data: { payments: [] } } } as never;
    });
    const { result } = mountPayments();
    await waitFor(() => expect(spy).toHaveBeenCalledTimes(1));
    act(() => result.current.setSelectedDate('all'));
    act(() => result.current.setSelectedDate('custom'));
    spy.mockImplementation((...a) => real(...a));
    await waitFor(() => expect(result.current.filteredRows.map((x) => x.key)).toEqual(['p1']));
    await act(async () => {
      gate.resolve();
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(result.current.filteredRows.map((x) => x.key)).toEqual(['p1']);
    expect(result.current.loading).toBe(false);
  });

  it('reports a failed load and keeps the rows shown', async () => {
    await seedOrder('o1', { status: 'done', payment_status: 'paid' });
    await seedPayment('p1', 'o1');
    const { result } = mountPayments();
    await waitFor(() => expect(result.current.filteredRows.map((x) => x.key)).toEqual(['p1']));
    vi.spyOn(services.orders, 'getOrdersForPayment').mockRejectedValueOnce(new Error('disk gone'));
    act(() => result.current.setSelectedDate('custom'));
    await waitFor(() => expect(toasts).toContain('error: Failed to load payments'));
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current.filteredRows.map((x) => x.key)).toEqual(['p1']);
  });

  it('opens the details of a row and of an awaiting order, and patches the loaded payment', async () => {
    await seedOrder('o1', { status: 'done', payment_status: 'paid' });
    await seedOrder('o2');
    await seedPayment('p1', 'o1');
    const { result } = mountPayments();
    await waitFor(() => expect(result.current.filteredRows.length).toBe(2));
    const [paid, awaiting] = result.current.filteredRows;
    act(() => result.current.openView(paid));
    expect(result.current.viewOpen).toBe(true);
    expect(result.current.viewLoading).toBe(true);
    await waitFor(() => expect(result.current.viewLoading).toBe(false));
    expect(result.current.viewPayment).toMatchObject({ id: 'p1' });
    expect(result.current.viewOrder).toMatchObject({ id: 'o1' });
    act(() => result.current.patchPayment('p1', { reference: 'FT1', verification_status: 'pending' }));
    expect(result.current.viewPayment).toMatchObject({ reference: 'FT1' });
    expect(result.current.filteredRows[0].payment).toMatchObject({ reference: 'FT1' });

    act(() => result.current.openView(awaiting));
    await waitFor(() => expect(result.current.viewLoading).toBe(false));
    expect(result.current.viewPayment).toMatchObject({ id: 'ORDER-o2', status: 'pending' });
    expect(result.current.viewOrder).toMatchObject({ id: 'o2' });
  });

  it('shows the last page when a reload leaves fewer pages than the one shown', async () => {
    for (let i = 1; i <= 25; i++) {
      await seedOrder(`o${i}`, { status: 'done', payment_status: 'paid' });
      await seedPayment(`p${i}`, `o${i}`);
    }
    const { result } = mountPayments();
    await waitFor(() => expect(result.current.totalPages).toBe(3));
    act(() => result.current.setPage(3));
    expect(result.current.pageRows).toHaveLength(5);
    act(() => result.current.setSearchTerm('#1'));
    // o1, o10-o19: 11 rows, two pages; the search went back to page 1.
    expect(result.current.page).toBe(1);
    act(() => result.current.setPage(9));
    expect(result.current.page).toBe(2);
    expect(result.current.pageRows).toHaveLength(1);
  });
});
