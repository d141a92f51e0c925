// The cashier home over real SQLite and the station's real print queue (its printer scripted):
// hide mode, hidden amounts, the table filter against the figures, the status header and the
// failed-print alert for till orders with UUID ids.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState, useSyncExternalStore } from 'react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { manualTimers, type ManualTimers } from '../../data/testing/manualTimers';
import { printingLayer, type PrintingLayer } from '../../printing/testing/printingLayer';
import type { CashierDashboard, CashierStats, Row } from './dashboardTypes';

// ---- Test doubles of the dashboard hooks (the only doubles here) -------------------------------
// The dashboard's lists come from `home.set`; the figures hook keeps its own day and table filter
// and derives the waiting total from the lists, as the real one does.
const home = vi.hoisted(() => {
  const listeners = new Set<() => void>();
  const state = { dashboard: null as unknown as CashierDashboard, today: { paymentsProcessed: 0, totalRevenue: 0, allCashiersRevenue: 0 } };
  return {
    state,
    listeners,
    set(over: Partial<CashierDashboard>) {
      state.dashboard = { ...state.dashboard, ...over };
      for (const fn of [...listeners]) fn();
    },
  };
});

vi.mock('./useCashierDashboard', () => ({
  useCashierDashboard: () =>
    useSyncExternalStore(
      (fn) => {
        home.listeners.add(fn);
        return () => home.listeners.delete(fn);
      },
      () => home.state.dashboard,
    ),
}));

vi.mock('./useCashierStats', () => ({
  useCashierStats: ({ ordersForPayment }: { ordersForPayment: Row[] }): CashierStats => {
    const [statsRange, setStatsRange] = useState<'today' | 'yesterday'>('today');
    const [tableNumberFilter, setTableNumberFilter] = useState('');
    const total = (o: Row | null | undefined) => (typeof o?.total_amount === 'number' ? o.total_amount : 0);
    return {
      statsRange,
      setStatsRange,
      statsRangeLabel: statsRange === 'today' ? "Today's" : "Yesterday's",
      tableNumberFilter,
      setTableNumberFilter,
      formatCurrency: (v) => `${(Number(v) || 0).toLocaleString('en-US')} Birr`,
      getItemSubtotalBirr: (i) => Number((i as Row)?.subtotal) || 0,
      getOrderUnitBreakdown: (o) => ({ items: Array.isArray(o?.items) ? o!.items : [], subtotal: 0 }),
      getOrderSubtotalForUnitAndMenuItem: total,
      getPaymentAmountForSelection: (p) => Number(p?.amount) || 0,
      getDateBoundsForStatsRange: () => ({ from: new Date(), to: new Date() }),
      filteredRecentPayments: [],
      pendingOrdersTotalBirr: ordersForPayment.reduce((s, o) => s + total(o), 0),
      todayStats: home.state.today,
    };
  },
}));

function dashboard(orders: Row[], over: Partial<CashierDashboard> = {}): CashierDashboard {
  const none = new Set<string>();
  return {
    loading: false,
    dashboardData: { pendingPayments: [], recentPayments: [], ordersForPayment: orders, paymentsAll: [] },
    syncStatus: { online: true, syncing: false, unsyncedCount: 0 },
    orderDetailsById: {},
    orderIndex: { byId: new Map(), byRemoteId: new Map(), byLocalId: new Map() },
    expandedRecentPaymentIds: none,
    loadingRecentPaymentOrderIds: none,
    refreshDashboardData: vi.fn(async () => undefined),
    handleManualSync: vi.fn(async () => undefined),
    toggleRecentPaymentDetails: () => undefined,
    ordersForPaymentSorted: orders,
    paymentMethod: 'cash',
    setPaymentMethod: () => undefined,
    confirmProcessPaymentOrder: null,
    showConfirmProcessPaymentModal: false,
    setShowConfirmProcessPaymentModal: () => undefined,
    isBlockingPaymentUi: false,
    processingOrders: none,
    settlingBatch: false,
    batchProgress: null,
    showSettleTableModal: false,
    setShowSettleTableModal: vi.fn((open: boolean) => home.set({ showSettleTableModal: open })),
    openProcessPaymentConfirm: () => undefined,
    confirmCashPayment: () => undefined,
    handleConfirmProcessPaymentYes: async () => undefined,
    handleSettleOrders: async () => undefined,
    ...over,
  };
}
// ------------------------------------------------------------------------------------------------

const UUID = '3f0c9a52-1b7e-4c1d-9a0e-5d2f8b6c4e10';
let t: PrintingLayer;
let timers: ManualTimers;

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  (window as { isSyncOnline?: boolean }).isSyncOnline = false;
  t = await printingLayer(['Kitchen']);
  t.registry.setMainPrinter('Kitchen');
  timers = manualTimers(Date.now());
  home.state.today = { paymentsProcessed: 0, totalRevenue: 0, allCashiersRevenue: 0 };
  home.state.dashboard = dashboard([]);
});
afterEach(() => {
  cleanup();
  delete (window as { isSyncOnline?: boolean }).isSyncOnline;
  vi.restoreAllMocks();
  t?.dispose();
});

async function openHome() {
  const { AuthProvider } = await import('../../data/AuthProvider');
  const { createAuthSession } = await import('../../data/authSession');
  const session = await import('../../data/session');
  const { CashierShiftProvider } = await import('../shift/shiftContext');
  const { CashierHome } = await import('./CashierHome');
  session.setSessionUser({ id: 'c1', username: 'cashier', full_name: 'Test Cashier', role: 'cashier' } as never);
  const auth = createAuthSession(() => ({ logout: async () => ({}) }) as never);
  const quiet = () => () => undefined;
  const deps = {
    realtime: { subscribeNewOrder: quiet, subscribeOrderUpdated: quiet, subscribeItemsAdded: quiet, subscribeReprint: quiet, subscribeReconnect: quiet },
    sync: { sync: async () => true },
    notify: { success: () => undefined, error: () => undefined, loading: () => undefined },
    timers,
  };
  const shifts = { current: async () => ({ enabled: false, shift: null, previous: null }), setActiveShiftId: () => undefined };
  render(
    <MemoryRouter initialEntries={['/dashboard']}>
      <AuthProvider session={auth}>
        <t.queue.CashierPrintingProvider deps={deps}>
          <CashierShiftProvider source={shifts} timers={timers}>
            <CashierHome />
          </CashierShiftProvider>
        </t.queue.CashierPrintingProvider>
      </AuthProvider>
    </MemoryRouter>,
  );
}

const order = (id: string, over: Row = {}): Row => ({ id, status: 'pending', payment_status: 'pending', created_by_id: 'w1', ...over });
const figure = (title: string) => screen.getByText(title).parentElement!.textContent!.slice(title.length);
const tableBox = () => screen.getByRole('textbox', { name: 'Table number' }) as HTMLInputElement;

// One poll of the print queue ends when it has set its next timer.
async function printCycle(first = false) {
  if (!first) act(() => timers.advance(2_000));
  await waitFor(() => expect(timers.pending().length).toBe(1));
}

async function storeUnprinted() {
  await t.put('orders', {
    id: UUID,
    order_number: 41,
    table_number: '7',
    status: 'pending',
    payment_status: 'pending',
    created_at: new Date().toISOString(),
    items: [{ id: 'i1', menu_item_name: 'Shiro', quantity: 1, subtotal: 90 }],
    is_printed: 0,
    synced: 0,
  });
  t.printers.refuse.set('Kitchen', 'Out of paper');
}

describe('failed prints', () => {
  it('two failures show nothing, the third lists the till order by its number; Retry now prints it', async () => {
    await storeUnprinted();
    await openHome();
    await printCycle(true);
    screen.getByText('Printer offline');
    await printCycle();
    expect(screen.queryByRole('alert', { name: 'Failed prints' })).toBeNull();
    await printCycle();
    const alert = await screen.findByRole('alert', { name: 'Failed prints' });
    await waitFor(() => expect(within(alert).getByText(/^Order /).textContent).toBe('Order #41 · Table 7'));
    expect(alert.textContent).toContain('1 order failed to print');
    expect(alert.textContent).toContain('3 attempts');
    expect(alert.textContent).toContain('— Printing failed on "Kitchen": Out of paper');
    expect(alert.textContent).not.toContain(UUID);

    t.printers.refuse.clear();
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry now' }));
    await waitFor(() => expect(screen.queryByRole('alert', { name: 'Failed prints' })).toBeNull());
    expect(t.printers.jobsFor('Kitchen')).toHaveLength(1);
    await waitFor(() => screen.getByText('Printer ready'));
  });

  it('hide mode keeps the alert and shows no amount, list or figure, even while loading', async () => {
    localStorage.setItem('cashier_hide_mode_v1', '1');
    home.state.dashboard = dashboard([order('a', { order_number: 1, total_amount: 50 })], { loading: true });
    home.state.today = { paymentsProcessed: 4, totalRevenue: 200, allCashiersRevenue: 300 };
    await storeUnprinted();
    await openHome();
    for (const first of [true, false, false]) await printCycle(first);
    await screen.findByRole('alert', { name: 'Failed prints' });
    screen.getByRole('link', { name: 'New Order' });
    expect(screen.getByRole('link', { name: 'Quick Order' }).getAttribute('href')).toBe('/dashboard/cashier/quick-order');
    expect(screen.getByRole('link', { name: 'New Order' }).getAttribute('href')).toBe('/dashboard/cashier/select-waiter');
    const body = document.body.textContent ?? '';
    expect(body).not.toMatch(/Birr|payments|revenue|Ready for payment/);
    act(() => home.set({ loading: false }));
    expect(document.body.textContent).not.toMatch(/Birr|payments|revenue|Ready for payment/);

    const unhide = screen.getByRole('button', { name: 'Show everything' });
    expect(unhide.getAttribute('title')).toBe('Show orders, payments and totals again');
    fireEvent.click(unhide);
    expect(localStorage.getItem('cashier_hide_mode_v1')).toBe('0');
    await screen.findByRole('heading', { level: 1, name: 'Cashier Dashboard' });
    screen.getByRole('region', { name: 'Ready for payment' });
    expect(figure("Today's payments")).toBe('4');
  });

  it('while loading, placeholders stand for the header and the cards', async () => {
    home.state.dashboard = dashboard([order('a', { total_amount: 50 })], { loading: true });
    await openHome();
    screen.getByRole('heading', { level: 1, name: 'Cashier Dashboard' });
    expect(document.body.textContent).not.toMatch(/Birr|Ready for payment/);
  });
});

describe('amounts and the table filter', () => {
  const orders = [
    order('a', { order_number: 1, table_number: 'B3', total_amount: 40 }),
    order('b', { order_number: 2, table_number: '12', total_amount: 1200 }),
    order('c', { order_number: 3, total_amount: 'n/a', items: 'garbage', updated_at: 'never' }),
  ];

  it('hidden amounts mask every amount but the payments count, and the waiting card counts the orders', async () => {
    home.state.dashboard = dashboard(orders);
    home.state.today = { paymentsProcessed: 3, totalRevenue: 150.5, allCashiersRevenue: 900 };
    await openHome();
    expect(figure("Today's revenue")).toBe('900 BirrYou: 150.5 Birr');
    expect(figure('Waiting to be paid')).toBe('1,240 Birr');
    fireEvent.click(screen.getByRole('button', { name: 'Hide amounts' }));
    expect(localStorage.getItem('cashier_hide_amounts_v1')).toBe('1');
    expect(figure("Today's payments")).toBe('3');
    expect(figure("Today's revenue")).toBe('••••• BirrYou: ••••• Birr');
    expect(figure('Waiting to be paid')).toBe('••••• Birr3 orders');
    fireEvent.change(tableBox(), { target: { value: 'b3' } });
    expect(screen.getByRole('group', { name: 'Table filter' }).textContent).toContain('Total due ••••• Birr');
    const body = document.body.textContent ?? '';
    expect(body.replace(/••••• Birr/g, '')).not.toMatch(/Birr/);
    const show = screen.getByRole('button', { name: 'Show amounts' });
    expect(show.getAttribute('title')).toBe('Show Birr amounts again');
    fireEvent.click(show);
    expect(figure('Waiting to be paid')).toBe('1,240 Birr');
  });

  it('the waiting card ignores the table filter; Total due follows it; settling opens for the table', async () => {
    home.state.dashboard = dashboard(orders);
    await openHome();
    fireEvent.change(tableBox(), { target: { value: '12' } });
    expect(screen.getByRole('group', { name: 'Table filter' }).textContent).toContain('Total due 1,200 Birr');
    expect(figure('Waiting to be paid')).toBe('1,240 Birr');
    fireEvent.click(screen.getByRole('button', { name: 'Confirm all payments for Table 12' }));
    expect(home.state.dashboard.setShowSettleTableModal).toHaveBeenCalledWith(true);
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('Table 12');
    expect(dialog.textContent).toContain('#2 · Table 12');
    expect(dialog.textContent).not.toContain('#1');
  });

  it('a filter whose last order is paid clears itself', async () => {
    home.state.dashboard = dashboard(orders);
    await openHome();
    fireEvent.change(tableBox(), { target: { value: 'B3' } });
    screen.getByRole('group', { name: 'Table filter' });
    const rest = orders.filter((o) => o.id !== 'a');
    act(() => home.set({ dashboardData: { ...home.state.dashboard.dashboardData, ordersForPayment: rest }, ordersForPaymentSorted: rest }));
    await waitFor(() => expect(screen.queryByRole('group', { name: 'Table filter' })).toBeNull());
    expect(tableBox().value).toBe('');
    expect(within(screen.getByRole('list', { name: 'Orders waiting for payment' })).getAllByRole('listitem', { name: /^Order / })).toHaveLength(2);
  });

  it('odd rows from the lists render as far as they can be read; the day switch renames the figures', async () => {
    const odd = [null, 'junk', 7, { total_amount: 'x', table_number: {}, items: { not: 'a list' } }, order('z', { order_number: 9, total_amount: 30, created_at: 'never' })] as unknown as Row[];
    home.state.dashboard = dashboard(odd);
    home.state.today = { paymentsProcessed: Number.NaN, totalRevenue: 'x' as never, allCashiersRevenue: null as never };
    await openHome();
    expect(figure("Today's payments")).toBe('0');
    expect(figure("Today's revenue")).toBe('0 BirrYou: 0 Birr');
    const list = within(screen.getByRole('list', { name: 'Orders waiting for payment' })).getAllByRole('listitem', { name: /^Order / });
    expect(list).toHaveLength(2);
    expect(screen.queryByRole('textbox', { name: 'Table number' })).toBeNull();
    const day = screen.getByRole('group', { name: 'Stats day' });
    fireEvent.click(within(day).getByRole('button', { name: 'Yesterday' }));
    expect(within(day).getByRole('button', { name: 'Yesterday' }).getAttribute('aria-pressed')).toBe('true');
    screen.getByText("Yesterday's payments");
  });

  it('a dashboard refresh event runs a full refresh', async () => {
    await openHome();
    act(() => void window.dispatchEvent(new Event('cashier:refresh-dashboard')));
    expect(home.state.dashboard.refreshDashboardData).toHaveBeenCalledWith({ localOnly: false });
  });

  it('the blocking layer covers the screen while a payment is written', async () => {
    home.state.dashboard = dashboard(orders, { isBlockingPaymentUi: true });
    await openHome();
    expect(screen.getAllByRole('alert').some((a) => a.textContent === 'Processing payment...')).toBe(true);
  });
});

describe('the status header', () => {
  it.each([
    [{ online: false, syncing: false, unsyncedCount: 2 }, ['Offline mode', 'Printer ready', '2 unsynced'], null],
    [{ online: true, syncing: false, unsyncedCount: 0 }, ['Online', 'Printer ready'], 'Sync now'],
    [{ online: true, syncing: false, unsyncedCount: 3 }, ['Online', 'Printer ready', '3 unsynced'], 'Sync now (3)'],
    [{ online: true, syncing: true, unsyncedCount: 'junk' as never }, ['Online', 'Printer ready'], 'Syncing...'],
  ])('%j shows %j and the button %j', async (syncStatus, pills, button) => {
    home.state.dashboard = dashboard([], { syncStatus });
    await openHome();
    const header = screen.getByRole('heading', { level: 1, name: 'Cashier Dashboard' }).parentElement!;
    const status = within(header).getByLabelText('Till status');
    const shown = [...status.children].filter((c) => c.tagName === 'SPAN').map((c) => c.textContent);
    expect(shown).toEqual(pills);
    const sync = within(status).queryByRole('button');
    expect(sync?.textContent ?? null).toBe(button);
    if (sync && button === 'Sync now (3)') {
      fireEvent.click(sync);
      expect(home.state.dashboard.handleManualSync).toHaveBeenCalledTimes(1);
    }
    if (button === 'Syncing...') expect((sync as HTMLButtonElement).disabled).toBe(true);
  });
});
