// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The cashier home over its real hooks, real SQLite, a devcloud and the station's real print
// queue (its printer scripted): hide mode, hidden amounts, the table filter against the figures,
// paying one order and settling a table, the status header and the failed-print alert for till
// orders with UUID ids.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../data/testing/deferred';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { manualTimers, type ManualTimers } from '../../data/testing/manualTimers';
import { printingLayer, type PrintingLayer } from '../../printing/testing/printingLayer';
import type { FreshCloudLayer } from '../../data/testing/cloudLayer';
import type { Row } from './dashboardTypes';
import { cashierHomeFrame } from './testing/homeFrame';

const cloud = devcloudPerFile();
const UUID = '3f0c9a52-1b7e-4c1d-9a0e-5d2f8b6c4e10';
const ORDER_TIME = new Date(Date.now() - 3_600_000).toISOString();
let t: PrintingLayer & FreshCloudLayer;
let timers: ManualTimers;
let services: typeof import('../../data/serviceRegistry').services;
let paymentsModule: typeof import('../../services/payments');
let toasts: string[];
let me: { id: string; role: string; username: string; full_name: string };

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  t = (await printingLayer(['Kitchen'], cloud)) as PrintingLayer & FreshCloudLayer;
  t.registry.setMainPrinter('Kitchen');
  const u = cloud.demo.users.find((x) => x.username === 'cashier')!;
  me = { id: u.id, role: u.role, username: u.username, full_name: u.full_name };
  t.session.setSessionUser(me as never);
  services = (await import('../../data/serviceRegistry')).services;
  paymentsModule = await import('../../services/payments');
  const { notify } = await import('../../data/notify');
  toasts = [];
  vi.spyOn(notify, 'success').mockImplementation((m) => void toasts.push(`ok: ${m}`));
  vi.spyOn(notify, 'error').mockImplementation((m) => void toasts.push(`error: ${m}`));
  vi.spyOn(notify, 'message').mockImplementation((m) => void toasts.push(`plain: ${m}`));
  vi.spyOn(notify, 'loading').mockImplementation(() => '');
  vi.spyOn(notify, 'dismiss').mockImplementation(() => undefined);
  timers = manualTimers(Date.now());
  await cloud.clearLog();
});
afterEach(async () => {
  cleanup();
  await cloud.clearFaults();
  await paymentsModule?.settlePaymentPushes();
  vi.restoreAllMocks();
  t?.dispose();
});

async function openHome() {
  const { AuthProvider } = await import('../../data/AuthProvider');
  const { createAuthSession } = await import('../../data/authSession');
  const { CashierHome } = await import('./CashierHome');
  const auth = createAuthSession(() => ({ logout: async () => ({}) }) as never);
  render(
    <MemoryRouter initialEntries={['/dashboard']}>
      <AuthProvider session={auth}>{await cashierHomeFrame(t.queue, timers, <CashierHome />)}</AuthProvider>
    </MemoryRouter>,
  );
}

// The home once its lists are read (the ready panel stands in place of its placeholder).
async function openLoadedHome() {
  await openHome();
  await screen.findByRole('region', { name: 'Ready for payment' });
}

async function seedOrder(id: string, extra: Row = {}) {
  await t.put('orders', {
    id,
    status: 'pending',
    payment_status: 'pending',
    type: 'cafe',
    created_by_id: 'w1',
    created_at: ORDER_TIME,
    is_printed: 1,
    synced: 1,
    ...extra,
  });
}

// A paid payment only the cloud knows: the full refresh brings it in.
async function cloudPayment(id: string, amount: number, processedBy: string) {
  const token = t.enrollment.getDeviceToken()!;
  const res = await cloud.api('POST', '/payments', {
    token,
    body: { id, order_id: `order-of-${id}`, amount, payment_method: 'cash', status: 'paid', processed_by: processedBy },
  });
  expect(res.status).toBe(201);
}

// The orders read is held until the test lets go, so the screen stays loading.
function holdOrdersRead() {
  const gate = deferred();
  const real = services.orders.getOrdersForPayment.bind(services.orders);
  vi.spyOn(services.orders, 'getOrdersForPayment').mockImplementation(async (...args) => {
    await gate.promise;
    return real(...args);
  });
  return () => gate.resolve(undefined);
}

const figure = (title: string) => screen.getByText(title).parentElement!.textContent!.slice(title.length);
const tableBox = () => screen.getByRole('textbox', { name: 'Table number' }) as HTMLInputElement;
// The dialog's confirm button, once the payment methods are loaded.
async function confirmButton(dialog: HTMLElement) {
  const button = within(dialog).getByRole('button', { name: /^Confirm / }) as HTMLButtonElement;
  await waitFor(() => expect(button.disabled).toBe(false));
  return button;
}
const waitingCards = () => within(screen.getByRole('list', { name: 'Orders waiting for payment' })).getAllByRole('listitem', { name: /^Order / });
const localPayments = (orderId: string) =>
  (t.bridge.connection().prepare('SELECT raw_json FROM payments WHERE order_id = ?').all(orderId) as { raw_json: string }[]).map((r) => JSON.parse(r.raw_json));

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
    await screen.findByText('Printer offline');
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
    await seedOrder('a', { order_number: 1, total_amount: 50 });
    await cloudPayment('pay-1', 200, me.id);
    const release = holdOrdersRead();
    await storeUnprinted();
    await openHome();
    for (const first of [true, false, false]) await printCycle(first);
    await screen.findByRole('alert', { name: 'Failed prints' });
    expect(screen.getByRole('link', { name: 'Quick Order' }).getAttribute('href')).toBe('/dashboard/cashier/quick-order');
    expect(screen.getByRole('link', { name: 'New Order' }).getAttribute('href')).toBe('/dashboard/cashier/select-waiter');
    const hidden = /Birr|payments|revenue|Ready for payment/;
    expect(document.body.textContent).not.toMatch(hidden);
    release();
    await waitFor(() => expect(vi.mocked(services.orders.getOrdersForPayment).mock.calls.length).toBeGreaterThanOrEqual(2));
    expect(document.body.textContent).not.toMatch(hidden);

    const unhide = screen.getByRole('button', { name: 'Show everything' });
    expect(unhide.getAttribute('title')).toBe('Show orders, payments and totals again');
    fireEvent.click(unhide);
    expect(localStorage.getItem('cashier_hide_mode_v1')).toBe('0');
    await screen.findByRole('heading', { level: 1, name: 'Cashier Dashboard' });
    screen.getByRole('region', { name: 'Ready for payment' });
    await waitFor(() => expect(figure("Today's payments")).toBe('1'));
  });

  it('while loading, placeholders stand for the header and the cards', async () => {
    await seedOrder('a', { order_number: 1, total_amount: 50 });
    const release = holdOrdersRead();
    await openHome();
    screen.getByRole('heading', { level: 1, name: 'Cashier Dashboard' });
    expect(document.body.textContent).not.toMatch(/Birr|Ready for payment/);
    release();
    await screen.findByRole('region', { name: 'Ready for payment' });
    expect(waitingCards()).toHaveLength(1);
  });
});

describe('amounts and the table filter', () => {
  async function seedThree() {
    await seedOrder('a', { order_number: 1, table_number: 'B3', total_amount: 40, items: [{ id: 'a1', menu_item_name: 'Tea', quantity: 1, subtotal: 40 }] });
    await seedOrder('b', { order_number: 2, table_number: '12', total_amount: 1200, items: [{ id: 'b1', menu_item_name: 'Tibs', quantity: 2, subtotal: 1200 }] });
    await seedOrder('c', { order_number: 3, total_amount: 'n/a', items: 'garbage', updated_at: 'never' });
  }

  it('hidden amounts mask every amount but the payments count, and the waiting card counts the orders', async () => {
    await seedThree();
    await cloudPayment('pay-mine', 150.5, me.id);
    await cloudPayment('pay-other', 749.5, 'user-someone-else');
    await openLoadedHome();
    await waitFor(() => expect(figure("Today's revenue")).toBe('900.00 BirrYou: 150.50 Birr'));
    expect(figure("Today's payments")).toBe('1');
    expect(figure('Waiting to be paid')).toBe('1,240.00 Birr');
    fireEvent.click(screen.getByRole('button', { name: 'Hide amounts' }));
    expect(localStorage.getItem('cashier_hide_amounts_v1')).toBe('1');
    expect(figure("Today's payments")).toBe('1');
    expect(figure("Today's revenue")).toBe('••••• BirrYou: ••••• Birr');
    expect(figure('Waiting to be paid')).toBe('••••• Birr3 orders');
    fireEvent.change(tableBox(), { target: { value: 'b3' } });
    expect(screen.getByRole('group', { name: 'Table filter' }).textContent).toContain('Total due ••••• Birr');
    expect((document.body.textContent ?? '').replace(/••••• Birr/g, '')).not.toMatch(/Birr/);
    const show = screen.getByRole('button', { name: 'Show amounts' });
    expect(show.getAttribute('title')).toBe('Show Birr amounts again');
    fireEvent.click(show);
    expect(figure('Waiting to be paid')).toBe('1,240.00 Birr');
  });

  it('the waiting card ignores the table filter; Total due follows it; the table is settled through its dialog', async () => {
    await seedThree();
    await openLoadedHome();
    fireEvent.change(tableBox(), { target: { value: '12' } });
    expect(screen.getByRole('group', { name: 'Table filter' }).textContent).toContain('Total due 1,200.00 Birr');
    expect(figure('Waiting to be paid')).toBe('1,240.00 Birr');
    fireEvent.click(screen.getByRole('button', { name: 'Confirm all payments for Table 12' }));
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('Table 12');
    expect(dialog.textContent).toContain('#2 · Table 12');
    expect(dialog.textContent).not.toContain('#1');
    fireEvent.click(await confirmButton(dialog));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(toasts).toEqual(['ok: Settled 1 payment']);
    expect(localPayments('b')).toMatchObject([{ status: 'paid', amount: 1200, processed_by: me.id, payment_method: 'cash' }]);
    expect(localPayments('a')).toEqual([]);
    // The table has no order left: the filter clears and the others stay waiting.
    await waitFor(() => expect(screen.queryByRole('group', { name: 'Table filter' })).toBeNull());
    expect(waitingCards()).toHaveLength(2);
  });

  it('Confirm pays one order behind the blocking layer; a filter whose last order is paid clears itself', async () => {
    await seedThree();
    const write = deferred();
    const create = services.payments.create.bind(services.payments);
    const creates = vi.spyOn(services.payments, 'create').mockImplementation(async (request) => {
      await write.promise;
      return create(request);
    });
    await openLoadedHome();
    fireEvent.change(tableBox(), { target: { value: 'B3' } });
    const group = screen.getByRole('group', { name: 'Table filter' });
    expect(group.textContent).toContain('1 order attached to this table');
    fireEvent.click(within(waitingCards()[0]).getByRole('button', { name: 'Confirm' }));
    const dialog = await screen.findByRole('dialog');
    const pay = await confirmButton(dialog);
    fireEvent.click(pay);
    fireEvent.click(pay);
    const blocking = () => screen.queryAllByRole('alert').find((a) => a.textContent === 'Processing payment...');
    await waitFor(() => expect(blocking()).toBeDefined());
    expect(toasts).toEqual([]);
    write.resolve(undefined);
    await waitFor(() => expect(toasts).toEqual(['ok: Payment confirmed successfully!']));
    await waitFor(() => expect(blocking()).toBeUndefined());
    expect(creates).toHaveBeenCalledTimes(1);
    expect(localPayments('a')).toMatchObject([{ status: 'paid', amount: 40, processed_by: me.id }]);
    await waitFor(() => expect(screen.queryByRole('group', { name: 'Table filter' })).toBeNull());
    expect(tableBox().value).toBe('');
    expect(waitingCards()).toHaveLength(2);
  });

  it('odd rows from the services and odd stored payments render as far as they can be read; the day switch renames the figures', async () => {
    // The local store normalises what it keeps, so shapes like these only come from an answer.
    const odd = [null, 'junk', 7, { total_amount: 'x', table_number: {}, items: { not: 'a list' } }, { id: 'z', order_number: 9, status: 'pending', total_amount: 30, created_at: 'never' }];
    vi.spyOn(services.orders, 'getOrdersForPayment').mockResolvedValue({ data: { data: { orders: odd } } } as never);
    await t.put('payments', { id: 'odd-1', order_id: 'z', status: 'paid', amount: 'x', created_at: 'never', synced: 1 });
    await t.put('payments', { id: 'odd-2', order_id: 'z', status: 'paid', amount: 30, created_at: {}, paid_at: [], synced: 1 });
    await openLoadedHome();
    expect(figure("Today's payments")).toBe('0');
    expect(figure("Today's revenue")).toBe('0.00 BirrYou: 0.00 Birr');
    expect(waitingCards()).toHaveLength(2);
    expect(screen.queryByRole('textbox', { name: 'Table number' })).toBeNull();
    const day = screen.getByRole('group', { name: 'Stats day' });
    fireEvent.click(within(day).getByRole('button', { name: 'Yesterday' }));
    expect(within(day).getByRole('button', { name: 'Yesterday' }).getAttribute('aria-pressed')).toBe('true');
    screen.getByText("Yesterday's payments");
  });

  it('a dashboard refresh event runs a full refresh', async () => {
    const refresh = vi.spyOn(services.payments, 'refreshHistory');
    await openLoadedHome();
    await waitFor(() => expect(refresh.mock.calls.some((c) => c[1]?.localOnly === false)).toBe(true));
    const before = refresh.mock.calls.length;
    act(() => void window.dispatchEvent(new Event('cashier:refresh-dashboard')));
    await waitFor(() => expect(refresh.mock.calls.slice(before).map((c) => c[1])).toContainEqual({ localOnly: false }));
  });

  it('an event naming its orders and payments shows them without reading every list again', async () => {
    await seedOrder('a', { order_number: 1, table_number: '4', total_amount: 40, items: [{ id: 'a1', menu_item_name: 'Tea', quantity: 1, subtotal: 40 }] });
    const refresh = vi.spyOn(services.payments, 'refreshHistory');
    const lists = vi.spyOn(services.orders, 'getOrdersForPayment');
    await openLoadedHome();
    await waitFor(() => expect(refresh.mock.calls.some((c) => c[1]?.localOnly === false)).toBe(true));
    await waitFor(() => expect(waitingCards()).toHaveLength(1));
    const [refreshes, reads] = [refresh.mock.calls.length, lists.mock.calls.length];

    // A phone's new order.
    await seedOrder('b', { order_number: 2, table_number: '5', total_amount: 25, created_at: new Date().toISOString(), items: [{ id: 'b1', menu_item_name: 'Coffee', quantity: 1, subtotal: 25 }] });
    act(() => void window.dispatchEvent(new CustomEvent('cashier:refresh-dashboard', { detail: { orderIds: ['b'] } })));
    await waitFor(() => expect(waitingCards().map((li) => li.getAttribute('aria-label'))).toEqual(['Order #2', 'Order #1']));
    expect(figure('Waiting to be paid')).toBe('65.00 Birr');

    // Another till's payment of the first.
    const at = new Date().toISOString();
    await seedOrder('a', { order_number: 1, status: 'completed', payment_status: 'paid', total_amount: 40 });
    await t.put('payments', { id: 'pay-a', order_id: 'a', amount: 40, payment_method: 'cash', status: 'paid', processed_by: me.id, paid_at: at, created_at: at, synced: 1 });
    act(() => void window.dispatchEvent(new CustomEvent('local-data-changed', { detail: { orderIds: ['a'], paymentIds: ['pay-a'] } })));
    await waitFor(() => expect(waitingCards().map((li) => li.getAttribute('aria-label'))).toEqual(['Order #2']));
    await waitFor(() => expect(figure("Today's payments")).toBe('1'));
    expect(figure("Today's revenue")).toBe('40.00 BirrYou: 40.00 Birr');
    expect([refresh.mock.calls.length, lists.mock.calls.length]).toEqual([refreshes, reads]);
  });
});

describe('the status header', () => {
  // A printer set here whose last job went through.
  async function printedOnKitchen() {
    localStorage.setItem('app_main_printer', 'Kitchen');
    (await import('../../printing/printOutcomes')).recordPrintOutcome('Kitchen', true);
  }

  async function header(syncStatus: unknown, onManualSync = () => undefined, qzStatus: unknown = { connected: true, error: null }) {
    const { AuthProvider } = await import('../../data/AuthProvider');
    const { createAuthSession } = await import('../../data/authSession');
    const { CashierShiftProvider } = await import('../shift/shiftContext');
    const { CashierStatusHeader } = await import('./CashierStatusHeader');
    const auth = createAuthSession(() => ({ logout: async () => ({}) }) as never);
    const shifts = { current: async () => ({ enabled: false, shift: null, previous: null }), setActiveShiftId: () => undefined };
    render(
      <MemoryRouter>
        <AuthProvider session={auth}>
          <CashierShiftProvider source={shifts} timers={timers}>
            <CashierStatusHeader qzStatus={qzStatus as never} syncStatus={syncStatus as never} onManualSync={onManualSync} />
          </CashierShiftProvider>
        </AuthProvider>
      </MemoryRouter>,
    );
    return screen.getByLabelText('Till status');
  }

  it.each([
    [{ online: false, syncing: false, unsyncedCount: 2 }, ['Offline mode', 'Printer ready', '2 unsynced'], null],
    [{ online: true, syncing: false, unsyncedCount: 0 }, ['Online', 'Printer ready'], 'Sync now'],
    [{ online: true, syncing: false, unsyncedCount: 3 }, ['Online', 'Printer ready', '3 unsynced'], 'Sync now (3)'],
    [{ online: true, syncing: true, unsyncedCount: 'junk' }, ['Online', 'Printer ready'], 'Syncing...'],
  ])('%j shows %j and the button %j', async (syncStatus, pills, button) => {
    await printedOnKitchen();
    const onManualSync = vi.fn();
    const status = await header(syncStatus, onManualSync);
    const shown = [...status.children].filter((c) => c.tagName === 'SPAN').map((c) => c.textContent);
    expect(shown).toEqual(pills);
    const sync = within(status).queryByRole('button') as HTMLButtonElement | null;
    expect(sync?.textContent ?? null).toBe(button);
    if (sync) fireEvent.click(sync);
    expect(onManualSync).toHaveBeenCalledTimes(button?.startsWith('Sync now') ? 1 : 0);
  });

  it.each([
    { name: 'no printer set, nothing printed', set: {}, outcomes: [], connected: true, pill: 'Printer offline' },
    { name: 'a printer set that has not printed yet', set: { app_main_printer: 'Kitchen' }, outcomes: [], connected: true, pill: 'Printer offline' },
    { name: 'its last job went through', set: { app_main_printer: 'Kitchen' }, outcomes: [['Kitchen', true]], connected: true, pill: 'Printer ready' },
    {
      name: 'its last job failed (also after a restart)',
      set: { app_main_printer: 'Kitchen' },
      outcomes: [['Kitchen', true], ['Kitchen', false]],
      connected: true,
      pill: 'Printer offline',
    },
    {
      name: 'a failed job before a good one',
      set: { app_main_printer: 'Kitchen' },
      outcomes: [['Kitchen', false], ['Kitchen', true]],
      connected: true,
      pill: 'Printer ready',
    },
    {
      name: 'a routed department printer whose last job failed, the main printer fine',
      set: { app_main_printer: 'Kitchen', app_printer_department_map: JSON.stringify({ drinks: { printer: 'Bar', stations: [] } }) },
      outcomes: [['Bar', false], ['Kitchen', true]],
      connected: true,
      pill: 'Printer offline',
    },
    {
      name: 'a printer no longer used here that failed does not count',
      set: { app_main_printer: 'Kitchen' },
      outcomes: [['Old bar', false], ['Kitchen', true]],
      connected: true,
      pill: 'Printer ready',
    },
    { name: 'printed, but the queue has just reported a failure', set: { app_main_printer: 'Kitchen' }, outcomes: [['Kitchen', true]], connected: false, pill: 'Printer offline' },
  ] as const)('printer pill: $name', async ({ set, outcomes, connected, pill }) => {
    for (const [k, v] of Object.entries(set)) localStorage.setItem(k, v);
    const { recordPrintOutcome } = await import('../../printing/printOutcomes');
    outcomes.forEach(([target, ok], i) => recordPrintOutcome(target, ok, 1_000 + i));
    const status = await header({ online: true, syncing: false, unsyncedCount: 0 }, undefined, { connected, error: null });
    expect(within(status).queryByText(pill)).not.toBeNull();
  });

  it('the printer pill follows a job that goes through while the home is open', async () => {
    localStorage.setItem('app_main_printer', 'Kitchen');
    const { recordPrintOutcome } = await import('../../printing/printOutcomes');
    recordPrintOutcome('Kitchen', false);
    const status = await header({ online: true, syncing: false, unsyncedCount: 0 });
    within(status).getByText('Printer offline');
    act(() => recordPrintOutcome('Kitchen', true));
    await waitFor(() => within(status).getByText('Printer ready'));
  });

  it('on the home, an order not yet pushed counts as unsynced', async () => {
    await seedOrder('a', { order_number: 1, total_amount: 50, synced: 0 });
    await openLoadedHome();
    const status = screen.getByLabelText('Till status');
    await waitFor(() => expect(status.textContent).toContain('1 unsynced'));
    within(status).getByRole('button', { name: 'Sync now (1)' });
  });
});
