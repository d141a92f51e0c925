// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The payment methods, roles and settings pages over real SQLite and a devcloud: each page's main
// change, the cloud's refusal text shown where the person looks, everything closed offline, the
// look-back editor's rules and the local reset refused with its counts until a sync.
import { cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactElement } from 'react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { captureToasts } from '../../data/testing/toastLog';
import { opsLayerPerTest } from '../../services/testing/opsLayer';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'admin');
let toasts: string[];

beforeEach(async () => {
  await t.registry.initServices();
  toasts = await captureToasts();
});
afterEach(() => cleanup());

async function show(page: (m: typeof import('./SettingsPage') & typeof import('./PaymentMethodsPage') & typeof import('./RoleManagementPage')) => ReactElement) {
  const mods = { ...(await import('./SettingsPage')), ...(await import('./PaymentMethodsPage')), ...(await import('./RoleManagementPage')) };
  const { AuthProvider } = await import('../../data/AuthProvider');
  const session = t.authSession.createAuthSession(() => ({}) as never);
  render(
    <MemoryRouter>
      <AuthProvider session={session}>{page(mods)}</AuthProvider>
    </MemoryRouter>,
  );
}

const rowOf = (table: string, text: string | RegExp) =>
  within(screen.getByRole('table', { name: table }))
    .getAllByRole('row')
    .find((r) => within(r).queryAllByText(text).length > 0)!;
const localSetting = (key: string) =>
  (t.bridge.connection().prepare('SELECT value FROM systemSettings WHERE key = ?').get(key) as { value: string } | undefined)?.value;

describe('the payment methods page', () => {
  it('adds a method that the pickers then offer, and deactivates it by editing', async () => {
    const user = userEvent.setup();
    await show((m) => <m.PaymentMethodsPage />);
    await screen.findByText('Cash');
    await user.click(screen.getByRole('button', { name: 'Add method' }));
    const dialog = await screen.findByRole('dialog');
    await user.type(within(dialog).getByLabelText('Display name'), 'Awash Bank');
    await user.type(within(dialog).getByLabelText('Key name'), 'Awash_Bank');
    await user.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(toasts).toContain('ok: Awash Bank added');
    // The list reads the methods again after the save: the new row comes with that read.
    await waitFor(() => expect(within(rowOf('Payment methods', 'Awash Bank')).getByText('awash_bank')).toBeTruthy());
    const offered = (await t.registry.services.settings.getPaymentMethods()).data.data!.payment_methods;
    expect(offered.find((p) => p.name === 'awash_bank')).toMatchObject({ display_name: 'Awash Bank', is_active: true });

    await user.click(within(rowOf('Payment methods', 'Awash Bank')).getByRole('button', { name: 'Edit Awash Bank' }));
    const edit = await screen.findByRole('dialog');
    expect((within(edit).getByLabelText('Key name') as HTMLInputElement).disabled).toBe(true);
    await user.click(within(edit).getByRole('switch', { name: 'Active' }));
    await user.click(within(edit).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(within(rowOf('Payment methods', 'Awash Bank')).getByText('Inactive')).toBeTruthy());
    const after = (await t.registry.services.settings.getPaymentMethods()).data.data!.payment_methods;
    expect(after.find((p) => p.name === 'awash_bank')?.is_active).toBe(false);
  });

  it("shows the cloud's refusal of a key name on the key field", async () => {
    const user = userEvent.setup();
    await show((m) => <m.PaymentMethodsPage />);
    await screen.findByText('Cash');
    await cloud.fault({ method: 'POST', path: '/api/settings/payment-methods', status: 409, times: 1, body: { status: 'error', message: 'A payment method named voucher already exists', field: 'name' } });
    await user.click(screen.getByRole('button', { name: 'Add method' }));
    const dialog = await screen.findByRole('dialog');
    await user.type(within(dialog).getByLabelText('Display name'), 'Voucher');
    await user.type(within(dialog).getByLabelText('Key name'), 'voucher');
    await user.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect((await within(dialog).findByRole('alert')).textContent).toBe('A payment method named voucher already exists');
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it('lists a method whose texts came back as other values, and edits it', async () => {
    const user = userEvent.setup();
    const odd = { id: 'pm-odd', name: 'odd', display_name: 7, description: { text: 'x' }, is_active: true, verification_provider: null };
    await cloud.fault({ method: 'GET', path: '/api/settings/payment-methods', status: 200, times: 1, body: { status: 'success', data: { payment_methods: [odd] } } });
    await show((m) => <m.PaymentMethodsPage />);
    await user.click(await screen.findByRole('button', { name: 'Edit 7' }));
    const dialog = await screen.findByRole('dialog');
    expect((within(dialog).getByLabelText('Description') as HTMLTextAreaElement).value).toBe('');
    await user.click(within(dialog).getByRole('button', { name: 'Save' }));
    // The cloud has no such method: its refusal is shown, nothing breaks.
    expect((await within(dialog).findByRole('alert')).textContent).toBe('Payment method not found');
  });

  it('offline lists the saved methods with every change closed', async () => {
    await t.registry.services.settings.getPaymentMethods();
    t.setOnline(false);
    await show((m) => <m.PaymentMethodsPage />);
    await screen.findByText('Cash');
    expect(screen.getByText("You're offline")).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Add method' }) as HTMLButtonElement).disabled).toBe(true);
    for (const b of within(screen.getByRole('table', { name: 'Payment methods' })).getAllByRole('button')) expect((b as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('the roles page and its look-back editor', () => {
  it('saves days, then no limit, refuses an empty field and keeps owners unlimited', async () => {
    const user = userEvent.setup();
    await show((m) => <m.RoleManagementPage />);
    const cashierRow = () => rowOf('Roles', 'cashier');
    await waitFor(() => expect(within(cashierRow()).getByText('1 previous business day')).toBeTruthy());
    expect(within(rowOf('Roles', 'admin')).getByText('No limit')).toBeTruthy();

    const editCashier = async () => {
      await user.click(within(cashierRow()).getAllByRole('button', { name: /^Edit / })[0]);
      return screen.findByRole('dialog');
    };
    let dialog = await editCashier();
    const days = within(dialog).getByLabelText('Previous business days visible');
    await user.clear(days);
    await user.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect(within(dialog).getByText('Enter 0 or more days, or choose no limit')).toBeTruthy();
    await user.type(days, '3');
    await user.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(within(cashierRow()).getByText('3 previous business days')).toBeTruthy());
    expect(JSON.parse(localSetting('role_history_lookback')!)).toMatchObject({ cashier: 3 });

    dialog = await editCashier();
    await user.click(within(dialog).getByRole('switch', { name: 'No limit on history' }));
    await user.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(within(cashierRow()).getByText('No limit')).toBeTruthy());
    expect(JSON.parse(localSetting('role_history_lookback')!)).toMatchObject({ cashier: -1 });

    await user.click(within(rowOf('Roles', 'admin')).getAllByRole('button', { name: /^Edit / })[0]);
    dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('Owners and administrators always see the whole history.')).toBeTruthy();
    expect(within(dialog).queryByRole('switch')).toBeNull();
  });

  it('without a branch map shows each account its own and starts the map only when a look-back is set', async () => {
    // A till whose last pull brought no map, with the cloud's settings out of reach.
    t.bridge.connection().prepare("DELETE FROM systemSettings WHERE key = 'role_history_lookback'").run();
    await cloud.fault({ method: 'GET', path: '/api/settings/system/all', status: 503, times: 10, body: { status: 'error', message: 'Unavailable' } });
    const user = userEvent.setup();
    await show((m) => <m.RoleManagementPage />);
    await waitFor(() => expect(within(rowOf('Roles', 'cashier')).getByText("Each account's own")).toBeTruthy());
    const editCashier = async () => {
      await user.click(within(rowOf('Roles', 'cashier')).getAllByRole('button', { name: /^Edit / })[0]);
      return screen.findByRole('dialog');
    };
    let dialog = await editCashier();
    await user.type(within(dialog).getByLabelText('Description'), 'Runs the till');
    await user.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(localSetting('role_history_lookback')).toBeUndefined();

    dialog = await editCashier();
    const days = within(dialog).getByLabelText('Previous business days visible');
    await user.clear(days);
    await user.type(days, '2');
    await user.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(within(rowOf('Roles', 'cashier')).getByText('2 previous business days')).toBeTruthy());
    expect(JSON.parse(localSetting('role_history_lookback')!)).toEqual({ cashier: 2 });
  });

  it('shows the cloud refusing a role change in the dialog', async () => {
    const user = userEvent.setup();
    await show((m) => <m.RoleManagementPage />);
    await waitFor(() => expect(within(rowOf('Roles', 'cashier')).getByText('1 previous business day')).toBeTruthy());
    await cloud.fault({ method: 'PUT', path: '/api/settings/roles/*', status: 403, times: 1, body: { status: 'error', message: 'Only administrators can change roles' } });
    await user.click(within(rowOf('Roles', 'cashier')).getAllByRole('button', { name: /^Edit / })[0]);
    const dialog = await screen.findByRole('dialog');
    await user.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect((await within(dialog).findByRole('alert')).textContent).toBe('Only administrators can change roles');
  });
});

describe('the settings page', () => {
  it('shows what another till set, saves a switch at once, shows a refused save by its text and closes every control offline', async () => {
    const user = userEvent.setup();
    // Changed from elsewhere: this till has not pulled it yet.
    await t.api.api.put('/settings/system/cashier_orders_shared', { value: false });
    await show((m) => <m.SettingsPage />);
    const shared = await screen.findByRole('switch', { name: "Cashiers see each other's orders and payments" });
    await waitFor(() => expect(shared.getAttribute('aria-checked')).toBe('false'));
    const table = await screen.findByRole('switch', { name: 'Table selection required for dine-in orders' });
    await waitFor(() => expect((table as HTMLButtonElement).disabled).toBe(false));
    await user.click(table);
    await waitFor(() => expect(localSetting('force_table_selection')).toBe('true'));
    expect(toasts).toContain('ok: Table selection required for dine-in orders saved');
    await waitFor(() => expect(table.getAttribute('aria-checked')).toBe('true'));

    await cloud.fault({ method: 'PUT', path: '/api/settings/system/*', status: 400, times: 1, body: { status: 'error', message: 'Business day start hour must be a whole hour from 0 to 23' } });
    const hour = screen.getByLabelText('Business day starts at (hour, 0–23)');
    await user.clear(hour);
    await user.type(hour, '9');
    await user.click(screen.getByRole('button', { name: 'Save hour' }));
    await waitFor(() => expect(toasts).toContain('error: Business day start hour must be a whole hour from 0 to 23'));
    expect(localSetting('business_day_start_hour')).toBe('6');

    t.setOnline(false);
    window.dispatchEvent(new Event('offline'));
    await waitFor(() => expect((table as HTMLButtonElement).disabled).toBe(true));
    expect((screen.getByRole('button', { name: 'Save hour' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Request clean-up' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("You're offline")).toBeTruthy();
  });

  // [case, field, button, typed, sentence]
  it.each([
    ['an hour of 25', 'Business day starts at (hour, 0–23)', 'Save hour', '25', 'Business day start hour must be a whole hour from 0 to 23'],
    ['a negative hour', 'Business day starts at (hour, 0–23)', 'Save hour', '-1', 'Business day start hour must be a whole hour from 0 to 23'],
    ['a delay of 61 minutes', 'Waiter sign-out delay (minutes, 0–60)', 'Save delay', '61', 'Waiter sign-out delay must be a whole number of minutes from 0 to 60'],
  ])('refuses %s with a sentence, keeps what was typed and saves nothing', async (_case, label, button, typed, sentence) => {
    const user = userEvent.setup();
    await show((m) => <m.SettingsPage />);
    const field = screen.getByLabelText(label) as HTMLInputElement;
    await waitFor(() => expect((screen.getByRole('button', { name: button }) as HTMLButtonElement).disabled).toBe(false));
    await user.clear(field);
    await user.type(field, typed);
    await user.click(screen.getByRole('button', { name: button }));
    expect((await screen.findByRole('alert')).textContent).toBe(sentence);
    expect(field.value).toBe(typed);
    expect(field.getAttribute('aria-invalid')).toBe('true');
    expect(toasts.filter((m) => m.startsWith('ok:'))).toEqual([]);
    expect((await cloud.log()).filter((e) => e.method === 'PUT' && e.path.startsWith('/api/settings/system/'))).toEqual([]);
    expect(localSetting('business_day_start_hour')).toBe('6');
    // Editing the field takes the sentence away.
    await user.type(field, '{backspace}');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['an unreadable hour and delay', 'abc', 'x', '6', '0'],
    ['a delay past the longest', '7', '90', '7', '60'],
    ['blanks around the hour, a negative delay', ' 8 ', '-5', '8', '0'],
  ])('shows %s as the till reads them', async (_label, hour, delay, shownHour, shownDelay) => {
    await cloud.fault({ method: 'GET', path: '/api/settings/system/all', status: 503, times: 10, body: { status: 'error', message: 'Unavailable' } });
    const { writeSettings } = await import('../../services/settings');
    await writeSettings([
      ['business_day_start_hour', hour],
      ['waiter_logout_delay_minutes', delay],
    ]);
    await show((m) => <m.SettingsPage />);
    await waitFor(() => expect((screen.getByLabelText('Business day starts at (hour, 0–23)') as HTMLInputElement).value).toBe(shownHour));
    expect((screen.getByLabelText('Waiter sign-out delay (minutes, 0–60)') as HTMLInputElement).value).toBe(shownDelay);
  });

  it('keeps every control closed until its first read is in, so a save never meets an older pull', async () => {
    const settings = t.registry.services.settings;
    const real = settings.syncAllSystemSettings.bind(settings);
    let release: () => void = () => undefined;
    const held = new Promise<void>((r) => (release = r));
    vi.spyOn(settings, 'syncAllSystemSettings').mockImplementationOnce(async () => {
      await held;
      return real();
    });
    await show((m) => <m.SettingsPage />);
    const table = await screen.findByRole('switch', { name: 'Table selection required for dine-in orders' });
    expect((table as HTMLButtonElement).disabled).toBe(true);
    release();
    await waitFor(() => expect((table as HTMLButtonElement).disabled).toBe(false));
  });

  it('offers only cashiers for organization orders: administrators always may', async () => {
    await show((m) => <m.SettingsPage />);
    const group = await screen.findByRole('group', { name: 'Who may place organization orders' });
    await waitFor(() => expect(within(group).getAllByRole('checkbox')).toHaveLength(1));
    expect(within(group).getByLabelText('Dawit Haile')).toBeTruthy();
    expect(within(group).queryByLabelText('Selam Bekele')).toBeNull();
  });

  it('files a clean-up request and then shows its state', async () => {
    const user = userEvent.setup();
    await show((m) => <m.SettingsPage />);
    await user.type(await screen.findByRole('textbox', { name: 'Reason for the clean-up' }), 'Moving the till to the new branch');
    await user.click(screen.getByRole('button', { name: 'Request clean-up' }));
    expect((await screen.findByTestId('cleanup-state')).textContent).toMatch(/waiting for the owner.*Moving the till to the new branch/);
    expect(toasts).toContain('ok: Clean-up request sent to the owner');
  });

  it('says what Sync now could not send, lists the refused row with the reason, and names it in the refused reset', async () => {
    const user = userEvent.setup();
    const id = crypto.randomUUID();
    await t.rows.upsertRow('expenses', { id, title: 'Milk', total: 30, created_at: new Date().toISOString(), synced: 0 });
    await cloud.fault({ method: 'POST', path: '/api/expenses', status: 422, body: { status: 'error', message: 'Expenses of this month are already closed' } });
    await show((m) => <m.SettingsPage />);
    await user.click(await screen.findByRole('button', { name: 'Sync now' }));
    await waitFor(() =>
      expect(toasts).toContain('error: Sync incomplete. 1 change not sent: 1 expense. 1 change was refused by the cloud: see "Refused by the cloud".'),
    );
    expect(toasts).not.toContain('ok: Sync finished');
    const list = await screen.findByRole('region', { name: 'Refused by the cloud' });
    expect(within(list).getByText('The cloud said: “Expenses of this month are already closed” (422)')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Reset this till' }));
    expect((await screen.findByTestId('reset-refused')).textContent).toBe(
      'The cloud refused 1 expense: send it again or keep it here only under "Refused by the cloud".',
    );

    // Once the cloud takes it, the run is a finished one.
    await cloud.clearFaults();
    toasts.length = 0;
    await user.click(within(list).getByRole('button', { name: /Send again/ }));
    await waitFor(() => expect(screen.queryByRole('region', { name: 'Refused by the cloud' })).toBeNull());
    await user.click(screen.getAllByRole('button', { name: 'Sync now' })[0]);
    await waitFor(() => expect(toasts).toContain('ok: Sync finished'));
  });

  it('refuses the reset with the counts and Sync now, then resets once the order reached the cloud', async () => {
    const user = userEvent.setup();
    const { syncEngine } = await import('../../data/syncEngine');
    // Taken while the cloud was out of reach: it waits here.
    t.setOnline(false);
    await t.registry.services.orders.create({
      created_by_id: 'user-admin',
      type: 'dine_in',
      table_number: '3',
      items: [{ menu_item_id: 'item-tibs', menu_item_name: 'Tibs', quantity: 1, unit_price: 250, subtotal: 250 }],
      total_amount: 250,
    });
    t.setOnline(true);
    const reload = vi.fn();
    await show((m) => <m.LocalResetSection reload={reload} />);
    await user.click(screen.getByRole('button', { name: 'Reset this till' }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(/^1 record has not reached the cloud yet, so the till cannot be reset\.1 in orders/);
    expect(screen.queryByRole('dialog')).toBeNull();

    // Sync now pushes the order (the whole engine would also pull, which this test does not need).
    const { pushUnsyncedOrders } = await import('../../services/orderSync');
    vi.spyOn(syncEngine, 'syncReport').mockImplementation(
      async () => (await pushUnsyncedOrders(), { state: 'complete', cloudReachable: true, tasks: [], pushed: 1, remaining: 0 }),
    );
    await user.click(within(alert).getByRole('button', { name: 'Sync now' }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    await user.click(screen.getByRole('button', { name: 'Reset this till' }));
    const dialog = await screen.findByRole('dialog');
    await user.click(within(dialog).getByRole('button', { name: 'Reset' }));
    await waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
    expect(t.enrollment.isEnrolled()).toBe(false);
    expect((t.bridge.connection().prepare('SELECT count(*) AS n FROM orders').get() as { n: number }).n).toBe(0);
  });
});
