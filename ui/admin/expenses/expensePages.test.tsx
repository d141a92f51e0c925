// The expense pages and items sold over a real SQLite file (the till offline): the cashier's entry,
// its refusals, edits and deletes of their own expenses only; the back office's list of every
// user's expenses with totals by category; items of the open shift against today's, masked.
import { MONEY_FORM_HINT } from '../../data/money';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactNode } from 'react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { freshCloudLayer, type FreshCloudLayer } from '../../data/testing/cloudLayer';

const cloud = devcloudPerFile();
let layer: FreshCloudLayer;
let toasts: { ok: string[]; bad: string[] };

const CASHIER = { id: 'user-cashier', role: 'cashier', username: 'cashier', first_name: 'Dawit', last_name: 'Haile' };
const OTHER = { id: 'user-other', role: 'cashier', username: 'other', first_name: 'Hana', last_name: 'Bekele' };
const ADMIN = { id: 'user-admin', role: 'admin', username: 'admin', first_name: 'Abebe', last_name: 'Kebede' };

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  layer = await freshCloudLayer({ apiBase: cloud.apiBase });
  await layer.enroll();
  layer.setOnline(false);
  await layer.rows.bulkUpsertRows('paymentMethods', [
    { id: 'pm-tb', name: 'telebirr', display_name: 'Telebirr', is_active: true },
    { id: 'pm-cash', name: 'cash', display_name: 'Cash', is_active: true },
  ]);
  await layer.rows.bulkUpsertRows('users', [CASHIER, OTHER, ADMIN]);
  toasts = { ok: [], bad: [] };
  vi.spyOn(layer.notify.notify, 'success').mockImplementation((m) => void toasts.ok.push(m));
  vi.spyOn(layer.notify.notify, 'error').mockImplementation((m) => void toasts.bad.push(m));
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  layer?.dispose();
});

type Row = Record<string, any>;

async function mount(user: Row, page: ReactNode, shift: Row | null = null) {
  layer.session.setSessionUser(user as never);
  const { AuthProvider } = await import('../../data/AuthProvider');
  const { CashierShiftProvider } = await import('../../cashier/public');
  const session = layer.authSession.createAuthSession(() => ({}) as never);
  const source = { current: async () => ({ enabled: !!shift, shift, previous: null }), setActiveShiftId: () => undefined };
  render(
    <MemoryRouter>
      <AuthProvider session={session}>
        <CashierShiftProvider source={source}>{page}</CashierShiftProvider>
      </AuthProvider>
    </MemoryRouter>,
  );
}

const stored = () =>
  layer.bridge
    .connection()
    .prepare('SELECT raw_json, synced FROM expenses')
    .all()
    .map((r: any) => ({ ...JSON.parse(r.raw_json), synced: r.synced }));

async function expenseOf(user: Row, input: Row) {
  const { expensesService } = await import('../../services/expenses');
  layer.session.setSessionUser(user as never);
  return (await expensesService.create(input)).data.data!.expense;
}

const typeInto = (el: HTMLElement, value: string) => fireEvent.change(el, { target: { value } });

// The admin's list over one cashier's expense, and the add dialog open on its one-amount tab.
async function oneAmountDialog(online = false) {
  await expenseOf(CASHIER, { items: [{ item: 'Sugar', cost: '120.50' }] });
  const { ExpensesPage } = await import('./ExpensesPage');
  await mount(ADMIN, <ExpensesPage />);
  const table = await screen.findByRole('region', { name: 'Expenses list' });
  if (online) layer.setOnline(true);
  fireEvent.click(screen.getByRole('button', { name: 'Add expense' }));
  const dialog = await screen.findByRole('dialog', { name: 'Add Expense' });
  fireEvent.mouseDown(within(dialog).getByRole('tab', { name: 'One amount' }));
  fireEvent.click(within(dialog).getByRole('tab', { name: 'One amount' }));
  await act(async () => undefined);
  return { table, dialog };
}


describe('CashierExpensesPage', () => {
  it('records items paid with cash first, refuses a half-filled line, edits and deletes only its own', async () => {
    await expenseOf(OTHER, { items: [{ item: 'Not mine', cost: '5' }] });
    const { CashierExpensesPage } = await import('./CashierExpensesPage');
    await mount(CASHIER, <CashierExpensesPage />);
    const entry = await screen.findByRole('region', { name: 'New expense' });
    await screen.findByText('None of your expenses match these filters.');
    expect(screen.queryByText('Not mine')).toBeNull();
    expect(within(entry).getByRole('combobox', { name: 'Paid with' }).textContent).toContain('Cash');
    // All time reaches past the days this till keeps sent expenses: the list says it may miss some.
    const mineCard = screen.getByRole('region', { name: 'My expenses' });
    expect(within(mineCard).queryByText(/This till keeps sent expenses/)).toBeNull();
    const user = userEvent.setup();
    await user.click(within(mineCard).getByRole('combobox', { name: 'Show expenses of' }));
    await user.click(within(await screen.findByRole('listbox')).getByRole('option', { name: 'All time' }));
    await within(mineCard).findByText(/This till keeps sent expenses for about 7 days/);

    // A cost with no item is refused in the service's words and nothing is stored.
    typeInto(within(entry).getByRole('textbox', { name: 'Cost for item' }), '40');
    fireEvent.click(within(entry).getByRole('button', { name: 'Save Expense' }));
    expect((await within(entry).findByRole('alert')).textContent).toBe('Say what was bought for the cost of 40');
    expect(stored()).toHaveLength(1);

    typeInto(within(entry).getByPlaceholderText('Item purchased'), 'Charcoal');
    fireEvent.click(within(entry).getByRole('button', { name: 'Add Row' }));
    typeInto(within(entry).getAllByPlaceholderText('Item purchased')[1], 'Matches');
    typeInto(within(entry).getByRole('textbox', { name: 'Cost for Matches' }), '2.5');
    expect(within(entry).getByText('Total: 42.50 Birr')).toBeTruthy();
    fireEvent.click(within(entry).getByRole('button', { name: 'Save Expense' }));
    const list = await screen.findByRole('list', { name: 'Expenses' });
    await within(list).findByText('Charcoal, Matches');
    expect(toasts.ok).toContain('Expense recorded');
    const mine = stored().find((e) => e.user_id === CASHIER.id)!;
    expect(mine).toMatchObject({ payment_method: 'cash', total: 42.5, items: [{ item: 'Charcoal', cost: 40 }, { item: 'Matches', cost: 2.5 }], synced: 0 });
    // The entry is empty again for the next purchase.
    expect((within(entry).getByPlaceholderText('Item purchased') as HTMLInputElement).value).toBe('');

    fireEvent.click(within(list).getByRole('button', { name: 'Edit Charcoal, Matches' }));
    const dialog = await screen.findByRole('dialog', { name: 'Edit Expense Entry' });
    typeInto(within(dialog).getByRole('textbox', { name: 'Cost for Charcoal' }), '-4');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect((await within(dialog).findByRole('alert')).textContent).toBe('Cost for Charcoal must be a number of 0 or more');
    typeInto(within(dialog).getByRole('textbox', { name: 'Cost for Charcoal' }), '1.250,50');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(within(dialog).getByRole('alert').textContent).toBe(`Cost for Charcoal: "1.250,50" is not an amount. ${MONEY_FORM_HINT}`));
    typeInto(within(dialog).getByRole('textbox', { name: 'Cost for Charcoal' }), '45,00');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(stored().find((e) => e.id === mine.id)).toMatchObject({ total: 47.5 });
    await within(list).findByText('47.50 Birr');

    // Sent while the dialog was open: the service's refusal shows and nothing changes.
    fireEvent.click(within(list).getByRole('button', { name: 'Edit Charcoal, Matches' }));
    const late = await screen.findByRole('dialog', { name: 'Edit Expense Entry' });
    layer.bridge.connection().prepare('UPDATE expenses SET synced = 1 WHERE id = ?').run(mine.id);
    typeInto(within(late).getByRole('textbox', { name: 'Cost for Charcoal' }), '50');
    fireEvent.click(within(late).getByRole('button', { name: 'Save' }));
    expect((await within(late).findByRole('alert')).textContent).toBe('This expense was already sent to the cloud and can no longer be changed on this till.');
    expect(stored().find((e) => e.id === mine.id)).toMatchObject({ total: 47.5 });
    fireEvent.click(within(late).getByRole('button', { name: 'Cancel' }));

    // Once sent, the expense stays as sent; before, it can be deleted.
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await within(list).findByText('Sent');
    for (const action of ['Edit', 'Delete']) {
      expect((within(list).getByRole('button', { name: `${action} Charcoal, Matches` }) as HTMLButtonElement).disabled).toBe(true);
    }
    layer.bridge.connection().prepare('UPDATE expenses SET synced = 0 WHERE id = ?').run(mine.id);
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await within(list).findByText('Not sent');
    fireEvent.click(within(list).getByRole('button', { name: 'Delete Charcoal, Matches' }));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Delete' }));
    await screen.findByText('None of your expenses match these filters.');
    expect(stored().map((e) => e.user_id)).toEqual([OTHER.id]);
    expect(toasts.ok).toContain('Expense deleted');
  });
});

describe('ExpensesPage', () => {
  it("lists every user's expenses with the recorder, booked category and totals; adds one amount with a title", async () => {
    await expenseOf(CASHIER, { items: [{ item: 'Sugar', cost: '120.50' }] });
    await expenseOf(OTHER, { category: 'Rent', title: 'Rent - March', total: 5000, paid_to: 'Landlord' });
    const { ExpensesPage } = await import('./ExpensesPage');
    await mount(ADMIN, <ExpensesPage />);
    const table = await screen.findByRole('region', { name: 'Expenses list' });
    const row = (text: string) => within(table).getByText(text).closest('tr') as HTMLElement;
    await within(table).findByText('Sugar');
    expect(within(row('Sugar')).getByText('Dawit Haile')).toBeTruthy();
    expect(within(row('Sugar')).getByText('Supplies')).toBeTruthy();
    expect(within(row('Rent - March')).getByText('Rent')).toBeTruthy();
    expect(within(row('Rent - March')).getByText('Hana Bekele')).toBeTruthy();
    expect(screen.getByText('5,120.50 Birr')).toBeTruthy();
    const byCategory = screen.getByRole('region', { name: 'Totals by category' });
    expect(within(byCategory).getByText('5,000.00 Birr')).toBeTruthy();
    expect(within(byCategory).getByText('120.50 Birr')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Add expense' }));
    const dialog = await screen.findByRole('dialog', { name: 'Add Expense' });
    fireEvent.mouseDown(within(dialog).getByRole('tab', { name: 'One amount' }));
    fireEvent.click(within(dialog).getByRole('tab', { name: 'One amount' }));
    await act(async () => undefined);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect((await within(dialog).findByRole('alert')).textContent).toBe('Enter the amount');
    typeInto(within(dialog).getByLabelText('Title'), 'Generator repair');
    typeInto(within(dialog).getByLabelText('Amount (Birr)'), '300');
    typeInto(within(dialog).getByLabelText('Paid to'), 'Kebede Garage');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await within(table).findByText('Generator repair');
    expect(stored().find((e) => e.title === 'Generator repair')).toMatchObject({ total: 300, user_id: ADMIN.id, paid_to: 'Kebede Garage' });
    expect(screen.getByText('5,420.50 Birr')).toBeTruthy();

    // Gone from the till meanwhile (another window took it back): said so, never reported done.
    const gone = () => layer.bridge.connection().prepare("DELETE FROM expenses WHERE json_extract(raw_json, '$.title') = 'Generator repair'").run();
    fireEvent.click(within(table).getByRole('button', { name: 'Edit Generator repair' }));
    const edit = await screen.findByRole('dialog', { name: 'Edit Expense' });
    gone();
    fireEvent.click(within(edit).getByRole('button', { name: 'Save' }));
    expect((await within(edit).findByRole('alert')).textContent).toBe('Expense not found');
    expect(toasts.ok).not.toContain('Expense updated');
    fireEvent.click(within(edit).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    fireEvent.click(within(table).getByRole('button', { name: 'Delete Generator repair' }));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(toasts.bad).toContain('Expense not found'));
    expect(toasts.ok).not.toContain('Expense deleted');
    await waitFor(() => expect(within(table).queryByText('Generator repair')).toBeNull());
  });

  it('shows a paid-with method by its name; a method the till no longer lists reads as words', async () => {
    await expenseOf(CASHIER, { items: [{ item: 'Sugar', cost: '10' }], payment_method: 'telebirr' });
    await expenseOf(CASHIER, { items: [{ item: 'Salt', cost: '5' }], payment_method: 'mobile_money' });
    const { ExpensesPage } = await import('./ExpensesPage');
    await mount(ADMIN, <ExpensesPage />);
    const table = await screen.findByRole('region', { name: 'Expenses list' });
    const row = async (text: string) => (await within(table).findByText(text)).closest('tr') as HTMLElement;
    await waitFor(async () => expect(within(await row('Sugar')).getByText('Telebirr')).toBeTruthy());
    expect(within(await row('Salt')).getByText('Mobile money')).toBeTruthy();
  });

  it('books one amount typed "12,50" as 12.50 and refuses "1.250,50" with the expected form', async () => {
    const { table, dialog } = await oneAmountDialog();
    typeInto(within(dialog).getByLabelText('Title'), 'Ice');
    typeInto(within(dialog).getByLabelText('Amount (Birr)'), '1.250,50');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect((await within(dialog).findByRole('alert')).textContent).toBe(`The amount: "1.250,50" is not an amount. ${MONEY_FORM_HINT}`);
    expect(stored()).toHaveLength(1);
    typeInto(within(dialog).getByLabelText('Amount (Birr)'), '12,50');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await within(table).findByText('Ice');
    expect(stored().find((e) => e.title === 'Ice')).toMatchObject({ total: 12.5, amount: 12.5 });
    expect(within(table).getByText('12.50 Birr')).toBeTruthy();
    expect(screen.getByText('133.00 Birr')).toBeTruthy();
  });
});

describe('an expense saved online', () => {
  it('reads "Sent" as soon as the cloud has it, without waiting for the next sync', async () => {
    const { table, dialog } = await oneAmountDialog(true);
    typeInto(within(dialog).getByLabelText('Title'), 'Ice');
    typeInto(within(dialog).getByLabelText('Amount (Birr)'), '12,50');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    const row = () => within(table).getByText('Ice').closest('tr')!;
    await waitFor(() => expect(within(row()).getByText('Sent')).toBeTruthy());
    expect(stored().find((e) => e.title === 'Ice')).toMatchObject({ synced: 1 });
    // The one saved offline waits for the sync engine.
    expect(within(within(table).getByText('Sugar').closest('tr')!).getByText('Not sent')).toBeTruthy();
  });
});

describe('ItemsSoldPage', () => {
  const line = (name: string, qty: number, price: number, extra: Row = {}) => ({ menu_item_id: `m-${name}`, name, quantity: qty, unit_price: price, subtotal: qty * price, main_category: 'Drinks', ...extra });
  const at = new Date().toISOString();

  it("counts the open shift's items apart from today's, skips cancelled ones and masks amounts", async () => {
    await layer.rows.bulkUpsertRows('orders', [
      { id: 'o-1', shift_id: 's-1', status: 'completed', payment_status: 'paid', created_at: at, items: [line('Macchiato', 2, 30), line('Tea', 1, 20, { status: 'cancelled' })], synced: 1 },
      { id: 'o-2', shift_id: 's-1', status: 'pending', payment_status: 'pending', created_at: at, items: [line('Macchiato', 1, 30), line('Shiro', 1, 150, { main_category: 'Food' })], synced: 1 },
      { id: 'o-3', shift_id: 's-0', status: 'completed', payment_status: 'paid', created_at: at, items: [line('Juice', 3, 50)], synced: 1 },
      { id: 'o-4', shift_id: 's-1', status: 'cancelled', created_at: at, items: [line('Juice', 9, 50)], synced: 1 },
    ]);
    const { ItemsSoldPage } = await import('./ItemsSoldPage');
    await mount(CASHIER, <ItemsSoldPage />, { id: 's-1', shift_number: 3, status: 'open', opened_at: at });
    const drinks = await screen.findByRole('region', { name: 'Drinks' });
    const macchiato = within(drinks).getByText('Macchiato').closest('tr') as HTMLElement;
    expect(within(macchiato).getAllByRole('cell').map((c) => c.textContent)).toEqual(['Macchiato', '2', '1', '90.00 Birr']);
    expect(within(drinks).queryByText('Tea')).toBeNull();
    expect(within(drinks).queryByText('Juice')).toBeNull();
    expect(within(screen.getByRole('region', { name: 'Food' })).getByText('Shiro')).toBeTruthy();
    expect(screen.getByText('240.00 Birr')).toBeTruthy();
    cleanup();

    localStorage.setItem('cashier_hide_amounts_v1', '1');
    await mount(CASHIER, <ItemsSoldPage />, null);
    const today = await screen.findByRole('region', { name: 'Drinks' });
    await within(today).findByText('Juice');
    expect(within(today).getAllByText('••••• Birr').length).toBeGreaterThan(0);
    expect(screen.queryByText(/\d+\.\d\d Birr/)).toBeNull();
  });
});
