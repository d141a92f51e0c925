// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The shift-start screen, the banner and the shift report over real SQLite and a devcloud: the
// accept online and offline, a shift already open elsewhere and closed through the report, the
// cloud's refusals, the hand-over taken over, the figures (hidden or shown) and the close.
import { formatTime } from '../../data/dateTime';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { manualTimers, type ManualTimers } from '../../data/testing/manualTimers';
import { opsLayerPerTest } from '../../services/testing/opsLayer';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'cashier');

let toasts: string[];
let timers: ManualTimers;

beforeEach(async () => {
  const { notify } = await import('../../data/notify');
  toasts = [];
  timers = manualTimers();
  vi.spyOn(notify, 'success').mockImplementation((m) => void toasts.push(`ok: ${m}`));
  vi.spyOn(notify, 'error').mockImplementation((m) => void toasts.push(`error: ${m}`));
});
afterEach(() => cleanup());

function Where() {
  const l = useLocation();
  return <p data-testid="where">{l.pathname + l.search}</p>;
}

async function openTill(path = '/dashboard') {
  const { AuthProvider } = await import('../../data/AuthProvider');
  const { createAuthSession } = await import('../../data/authSession');
  const { CashierShiftGate, CashierShiftProvider } = await import('./shiftContext');
  const { ShiftStatusBanner } = await import('./ShiftStatusBanner');
  const { ShiftReportPage } = await import('./ShiftReportPage');
  const auth = createAuthSession(() => ({ logout: async () => ({}) }) as never);
  render(
    <MemoryRouter initialEntries={[path]}>
      <AuthProvider session={auth}>
        <CashierShiftProvider timers={timers}>
          <CashierShiftGate>
            <Routes>
              <Route path="/dashboard" element={<><ShiftStatusBanner /><p>Cashier home</p></>} />
              <Route path="/dashboard/cashier/shift" element={<ShiftReportPage />} />
            </Routes>
          </CashierShiftGate>
          <Where />
        </CashierShiftProvider>
      </AuthProvider>
    </MemoryRouter>,
  );
  await waitFor(() => expect(screen.queryByTestId('loading-screen')).toBeNull());
}

const where = () => screen.getByTestId('where').textContent;
const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const startScreen = () => screen.queryByRole('heading', { name: 'Accept your shift' });
const banner = () => screen.getByRole('region', { name: 'Shift' }).textContent;
const takingOver = () => screen.getByText((_, el) => el?.tagName === 'P' && !!el.textContent?.startsWith('Taking over from')).textContent;
const handoverRows = () => within(screen.getByRole('list', { name: 'Handed-over orders' })).getAllByRole('listitem');
const hhmm = (text: string | null | undefined) => String(text ?? '').replace(/\d\d:\d\d(\s?[AP]M)?/g, 'HH:MM');
const time = (iso: unknown) => formatTime(iso);
const cloudShift = (id: string) => t.cloudRows('SELECT id, status, data FROM cashier_shifts WHERE id = ?', id)[0];

// Sara's shift, closed with the dine-in orders given left unpaid (one partly paid on it).
async function previousShift(orders: 'four' | 'one' | 'none') {
  const sara = await t.shifts.shiftsService.open({ cashier_id: 'user-sara', cashier_name: 'Sara Tadesse' });
  const put = (table: string, row: Record<string, unknown>) => t.rows.upsertRow(table, { synced: 1, ...row });
  const rows: Record<string, unknown>[] = [
    { id: 'o-x', status: 'pending', payment_status: 'pending', total_amount: 80, created_at: '2026-01-05T06:40:00.000Z' },
  ];
  if (orders === 'four') {
    rows.push(
      { id: 'o-7', order_number: 7, table_number: 3, waiter_name: 'Abebe Kebede', status: 'pending', payment_status: 'pending', total_amount: 200, created_at: '2026-01-05T07:00:00.000Z' },
      { id: 'o-9', order_number: 9, status: 'pending', payment_status: 'pending', total_amount: 60, created_at: '2026-01-05T07:10:00.000Z' },
      { id: 'o-11', order_number: 11, status: 'pending', payment_status: 'pending', total_amount: 40, created_at: '2026-01-05T07:20:00.000Z' },
    );
  }
  for (const r of orders === 'none' ? [] : rows) await put('orders', r);
  if (orders === 'four') await put('payments', { id: 'p-7a', order_id: 'o-7', amount: 50, payment_method: 'cash', status: 'paid', shift_id: sara.id });
  await t.shifts.shiftsService.close(sara.id);
  return sara;
}

describe('accepting a shift', () => {
  it('first shift of the day: no hand-over, the note goes to the cloud, the gate opens on the banner', async () => {
    await openTill();
    expect(startScreen()).toBeTruthy();
    expect(screen.queryByText(/Taking over from/)).toBeNull();
    expect(screen.getByText('Cashier').parentElement!.textContent).toBe('CashierDawit Haile');
    expect(screen.getByText('Device').parentElement!.textContent).toBe('DeviceTest till');
    expect(screen.getByPlaceholderText('Anything the owner should know about the handover').id).toBe('shift-open-note');
    fireEvent.change(screen.getByLabelText(/Note/), { target: { value: '  float counted  ' } });
    fireEvent.click(button('Accept shift'));
    await waitFor(() => expect(screen.getByText('Cashier home')).toBeTruthy());
    const [stored] = t.local('cashierShifts');
    expect(stored).toMatchObject({ cashier_id: 'user-cashier', cashier_name: 'Dawit Haile', status: 'open', open_note: 'float counted', synced: 1 });
    expect(JSON.parse(cloudShift(stored.id).data).open_note).toBe('float counted');
    expect(banner()).toBe(`Shift #0001 openStarted ${time(stored.opened_at)} · 0mSales 0.00 ETBEnd shift`);
    fireEvent.click(button('End shift'));
    expect(where()).toBe('/dashboard/cashier/shift');
  });

  it.each([
    ['none', /^Taking over from Sara Tadesse \(shift #0001, closed HH:MM\)\. No unpaid orders were left\.$/, 'Accept shift'],
    ['one', /^Taking over from Sara Tadesse \(shift #0001, closed HH:MM\)\. 1 pending order · 80.00 ETB unpaid — you collect them on your shift\.$/, 'Accept shift & pending orders'],
    ['four', /^Taking over from Sara Tadesse \(shift #0001, closed HH:MM\)\. 4 pending orders · 330.00 ETB unpaid — you collect them on your shift\.$/, 'Accept shift & pending orders'],
  ] as const)('taking over with %s unpaid', async (orders, line, label) => {
    await previousShift(orders);
    await openTill();
    expect(hhmm(takingOver())).toMatch(line);
    expect(button(label)).toBeTruthy();
    if (orders === 'none') {
      expect(screen.queryByRole('list', { name: 'Handed-over orders' })).toBeNull();
      return;
    }
    const rows = handoverRows().map((li) => li.textContent);
    if (orders === 'one') expect(rows).toEqual([`#—Pending— · ordered ${time('2026-01-05T06:40:00.000Z')}80.00`]);
    else expect(rows.map(hhmm)).toEqual([
      '#—Pending— · ordered HH:MM80.00',
      '#7T3PendingAbebe Kebede · ordered HH:MM150.00',
      '#9Pending— · ordered HH:MM60.00',
      '#11Pending— · ordered HH:MM40.00',
    ]);
  });

  it('a shift already open on another till: the box, Back, then the report fetches it from the cloud and closes it', async () => {
    const other = await cloud.enroll('Bar till');
    const opened = await cloud.api('POST', '/shifts/open', {
      token: other.token,
      body: { id: 'shift elsewhere/1', cashier_id: 'user-cashier', cashier_name: 'Dawit Haile', opened_at: '2026-01-05T07:30:00.000Z' },
    });
    expect(opened.status).toBe(201);
    // This till's look-up came before that shift was opened.
    await cloud.fault({ method: 'GET', path: '/api/shifts/current', status: 200, body: { status: 'success', data: { enabled: true, shift: null, previous: null } } });
    await openTill();
    fireEvent.click(button('Accept shift'));
    const box = await screen.findByRole('alert');
    expect(box.textContent).toBe(
      `You already have a shift openShift #0001 is open on Bar till since ${time('2026-01-05T07:30:00.000Z')}. Close it before starting a new one.BackClose that shift`,
    );
    expect(screen.queryByLabelText(/Note/)).toBeNull();
    fireEvent.click(button('Back'));
    expect(screen.getByLabelText(/Note/)).toBeTruthy();
    fireEvent.click(button('Accept shift'));
    fireEvent.click(await screen.findByRole('button', { name: 'Close that shift' }));
    expect(where()).toBe('/dashboard/cashier/shift?id=shift%20elsewhere%2F1');

    await screen.findByText('Shift #0001 · open');
    expect(screen.getByText('Device').nextSibling!.textContent).toBe('Bar till');
    expect(t.local('cashierShifts')).toMatchObject([{ id: 'shift elsewhere/1', status: 'open', synced: 1 }]);
    fireEvent.change(screen.getByLabelText(/Note/), { target: { value: 'closed from the counter' } });
    fireEvent.click(button('Close shift'));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Close shift' }));
    await screen.findByText('Shift #0001 · closed');
    expect(toasts).toEqual(['ok: Shift closed']);
    expect(t.local('cashierShifts')).toMatchObject([{ id: 'shift elsewhere/1', status: 'closed', close_note: 'closed from the counter', closed_by: 'user-cashier', synced: 1 }]);
    expect(cloudShift('shift elsewhere/1')).toMatchObject({ status: 'closed' });
  });

  it('offline, a shift of another till cannot be fetched: the report says so, and closes it once online', async () => {
    await cloud.api('POST', '/shifts/open', {
      token: (await cloud.enroll('Bar till')).token,
      body: { id: 's-bar', cashier_id: 'user-cashier', opened_at: '2026-01-05T07:30:00.000Z' },
    });
    await cloud.fault({ method: 'GET', path: '/api/shifts/current', status: 200, body: { status: 'success', data: { enabled: true, shift: null, previous: null } } });
    await openTill();
    fireEvent.click(button('Accept shift'));
    const go = await screen.findByRole('button', { name: 'Close that shift' });
    t.setOnline(false);
    fireEvent.click(go);
    await screen.findByText('This shift was opened on another till. It can be closed once this till is online.');
    expect(screen.queryByRole('button', { name: 'Close shift' })).toBeNull();
    t.setOnline(true);
    fireEvent.click(button('Try again'));
    await screen.findByText('Shift #0001 · open');
    fireEvent.click(button('Close shift'));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Close shift' }));
    await waitFor(() => expect(cloudShift('s-bar')).toMatchObject({ status: 'closed' }));
  });

  it.each([
    ['taken', null, 'Cashier home'],
    ['not taken yet', 500, 'Shift #0001 was closed on this till, but the cloud has not taken the close yet. Try again in a moment.'],
  ] as const)('a shift closed offline: its close goes before the next opens online (close %s)', async (_, syncFault, after) => {
    const first = await t.shifts.shiftsService.open({ cashier_id: 'user-cashier', cashier_name: 'Dawit Haile' });
    t.setOnline(false);
    await t.shifts.shiftsService.close(first.id);
    t.setOnline(true);
    expect(cloudShift(first.id)).toMatchObject({ status: 'open' });
    await openTill();
    expect(startScreen()).toBeTruthy();
    if (syncFault) await cloud.fault({ method: 'POST', path: '/api/shifts/sync', status: syncFault, body: { status: 'error', message: 'busy' } });
    fireEvent.click(button('Accept shift'));
    if (!syncFault) {
      await screen.findByText(after);
      expect(cloudShift(first.id)).toMatchObject({ status: 'closed' });
      expect(t.local('cashierShifts').map((r) => [r.id === first.id, r.status, r.synced])).toEqual(expect.arrayContaining([[true, 'closed', 1], [false, 'open', 1]]));
      return;
    }
    expect((await screen.findByRole('alert')).textContent).toBe(after);
    expect(screen.queryByRole('button', { name: 'Close that shift' })).toBeNull();
    expect(button('Accept shift').disabled).toBe(false);
    expect(t.local('cashierShifts')).toMatchObject([{ id: first.id, status: 'closed', synced: 0 }]);
  });

  it('shows the cloud\'s refusal and opens nothing', async () => {
    await openTill();
    await cloud.fault({ method: 'POST', path: '/api/shifts/open', status: 403, body: { status: 'error', message: 'Shifts are locked for this branch' } });
    fireEvent.click(button('Accept shift'));
    expect((await screen.findByRole('alert')).textContent).toBe('Shifts are locked for this branch');
    expect(button('Accept shift').disabled).toBe(false);
    expect(t.local('cashierShifts')).toEqual([]);
    expect(startScreen()).toBeTruthy();
  });

  it('offline: the shift opens here, the banner says "(not synced yet)" until it is pushed', async () => {
    await openTill();
    t.setOnline(false);
    fireEvent.click(button('Accept shift'));
    await screen.findByText('Cashier home');
    expect(hhmm(banner())).toBe('Shift #— open(not synced yet)Started HH:MM · 0mEnd shift');
    t.setOnline(true);
    expect(await t.shifts.pushUnsyncedShifts()).toBe(1);
    await act(async () => timers.advance(20_000));
    await waitFor(() => expect(hhmm(banner())).toBe('Shift #0001 openStarted HH:MM · 0mSales 0.00 ETBEnd shift'));
  });
});

describe('the shift report', () => {
  // Dawit's shift after Sara's: #7 paid on both shifts, #9 paid outside any shift, #11 cancelled.
  async function settledLater() {
    const sara = await previousShift('four');
    const mine = await t.shifts.shiftsService.open({ cashier_id: 'user-cashier', cashier_name: 'Dawit Haile' });
    const order = (id: string, extra: Record<string, unknown>) => ({ id, status: 'done', payment_status: 'paid', total_amount: 0, items: [], ...extra });
    await t.api.api.post('/orders/sync', {
      orders: [order('o-7', { order_number: 7, total_amount: 200 }), order('o-9', { order_number: 9, total_amount: 60 }), order('o-11', { order_number: 11, status: 'cancelled', payment_status: 'pending' })],
      payments: [
        { id: 'p-7a', order_id: 'o-7', amount: 50, payment_method: 'cash', status: 'paid', shift_id: sara.id },
        { id: 'p-7b', order_id: 'o-7', amount: 150, payment_method: 'telebirr', status: 'paid', shift_id: mine.id },
        { id: 'p-9', order_id: 'o-9', amount: 60, payment_method: 'cash', status: 'paid', shift_id: null },
      ],
    });
    return mine;
  }

  it('the banner and the report follow the hand-over settled since, and hide amounts on request', async () => {
    await settledLater();
    await openTill();
    expect(hhmm(banner())).toBe('Shift #0002 openStarted HH:MM · 0mSales 150.00 ETBTaken over 1 of 4 still pendingEnd shift');
    fireEvent.click(button('End shift'));
    await screen.findByText('Shift #0002 · open');
    expect(handoverRows().map((li) => hhmm(li.textContent))).toEqual([
      '#—Pending— · ordered HH:MM80.00',
      '#7T3PaidAbebe Kebede · ordered HH:MM · paid on #0001 Sara Tadesse, #0002 Dawit Haile150.00',
      '#9Paid— · ordered HH:MM · paid on no shift60.00',
      '#11Cancelled— · ordered HH:MM40.00',
    ]);
    expect(handoverRows()[3].className).toContain('opacity-50');
    const figures = () => screen.getByRole('heading', { name: 'Figures' }).closest('.rounded-xl')!.textContent;
    expect(figures()).toContain('Sales150.00 ETB');
    expect(figures()).toContain('Telebirr (1)150.00 ETB');
    const { CASHIER_HIDE_AMOUNTS_EVENT, CASHIER_HIDE_AMOUNTS_KEY } = await import('../../components/cashierPreferences');
    act(() => {
      localStorage.setItem(CASHIER_HIDE_AMOUNTS_KEY, '1');
      window.dispatchEvent(new Event(CASHIER_HIDE_AMOUNTS_EVENT));
    });
    expect(figures()).not.toMatch(/\d ETB/);
    expect(figures()).toContain('Sales••••• ETB');
    expect(figures()).toContain('Payments1');
  });

  it('a payment taken here counts in the banner once the cloud has it, before the next reload', async () => {
    await t.shifts.shiftsService.open({ cashier_id: 'user-cashier', cashier_name: 'Dawit Haile' });
    await openTill();
    expect(banner()).toContain('Sales 0.00 ETB');
    const { services } = await import('../../data/serviceRegistry');
    const { settlePaymentPushes } = await import('../../services/payments');
    for (const [id, amount, total] of [['o-31', 45, '45.00'], ['o-32', 30, '75.00']] as const) {
      await t.rows.upsertRow('orders', { id, order_number: Number(id.slice(2)), status: 'pending', payment_status: 'pending', total_amount: amount, items: [], created_at: '2026-01-05T08:30:00.000Z', synced: 0 });
      await services.payments.create({ order_id: id, amount, payment_method: 'cash', status: 'paid' });
      await act(() => settlePaymentPushes());
      await waitFor(() => expect(banner()).toContain(`Sales ${total} ETB`));
    }
  });

  it('opening the report shows the figures of now, not those of the last reload', async () => {
    const mine = await settledLater();
    await openTill();
    expect(banner()).toContain('Sales 150.00 ETB');
    await t.api.api.post('/orders/sync', {
      orders: [{ id: 'o-12', order_number: 12, status: 'done', payment_status: 'paid', total_amount: 25, items: [] }],
      payments: [{ id: 'p-12', order_id: 'o-12', amount: 25, payment_method: 'cash', status: 'paid', shift_id: mine.id }],
    });
    fireEvent.click(button('End shift'));
    const figures = () => screen.getByRole('heading', { name: 'Figures' }).closest('.rounded-xl')!.textContent;
    await waitFor(() => expect(figures()).toContain('Sales175.00 ETB'));
  });

  it('closing with a note closes the shift here and in the cloud, and the gate asks for a new one', async () => {
    const mine = await t.shifts.shiftsService.open({ cashier_id: 'user-cashier', cashier_name: 'Dawit Haile' });
    await t.rows.upsertRow('orders', { id: 'o-left', order_number: 21, status: 'pending', payment_status: 'pending', total_amount: 35, created_at: '2026-01-05T08:00:00.000Z', synced: 1 });
    await openTill('/dashboard/cashier/shift');
    await screen.findByText('Shift #0001 · open');
    fireEvent.change(screen.getByLabelText(/Note/), { target: { value: 'till drawer sticks' } });
    fireEvent.click(button('Close shift'));
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain('Close shift #0001?');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(t.local('cashierShifts')).toMatchObject([{ id: mine.id, status: 'open' }]);
    fireEvent.click(button('Close shift'));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Close shift' }));
    await screen.findByText('Shift #0001 · closed');
    expect(toasts).toEqual(['ok: Shift closed']);
    expect(t.local('cashierShifts')).toMatchObject([{ id: mine.id, status: 'closed', close_note: 'till drawer sticks', synced: 1 }]);
    expect(JSON.parse(cloudShift(mine.id).data)).toMatchObject({ close_note: 'till drawer sticks', closed_by: 'user-cashier' });
    expect(cloudShift(mine.id).status).toBe('closed');
    const left = screen.getByRole('heading', { name: 'Left for the next shift' }).closest('.rounded-xl')!;
    expect(within(left as HTMLElement).getAllByRole('listitem').map((li) => hhmm(li.textContent))).toEqual(['#21Pending— · ordered HH:MM35.00']);
    // The context has reloaded: away from the report the start screen comes back.
    fireEvent.click(button('Back to the till'));
    await waitFor(() => expect(startScreen()).toBeTruthy());
  });

  it('a reload under way during the close that still reports the shift open keeps the closed report', async () => {
    const mine = await t.shifts.shiftsService.open({ cashier_id: 'user-cashier', cashier_name: 'Dawit Haile' });
    await openTill('/dashboard/cashier/shift');
    await screen.findByText('Shift #0001 · open');
    const { services } = await import('../../data/serviceRegistry');
    const stale = await services.shifts.current('user-cashier');
    vi.spyOn(services.shifts, 'current').mockResolvedValueOnce(stale);
    fireEvent.click(button('Close shift'));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Close shift' }));
    await screen.findByText('Shift #0001 · closed');
    await waitFor(() => expect(vi.mocked(services.shifts.current)).toHaveBeenCalled());
    expect(stale.shift).toMatchObject({ id: mine.id, status: 'open' });
    expect(screen.getByText('Shift #0001 · closed')).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Left for the next shift' })).toBeTruthy();
  });

  it('a failed close says why and keeps the shift open', async () => {
    await t.shifts.shiftsService.open({ cashier_id: 'user-cashier', cashier_name: 'Dawit Haile' });
    await openTill('/dashboard/cashier/shift');
    await screen.findByText('Shift #0001 · open');
    const { services } = await import('../../data/serviceRegistry');
    vi.spyOn(services.shifts, 'close').mockRejectedValueOnce(new Error('disk full'));
    fireEvent.click(button('Close shift'));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Close shift' }));
    await waitFor(() => expect(toasts).toEqual(['error: Could not close the shift: disk full']));
    expect(screen.getByText('Shift #0001 · open')).toBeTruthy();
  });

  it('names a shift neither this till nor the cloud knows', async () => {
    await openTill('/dashboard/cashier/shift?id=nope');
    await screen.findByText('Shift not found');
  });
});
