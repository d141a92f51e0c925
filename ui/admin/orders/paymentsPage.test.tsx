// The payments page over scripted list data: header figures for a cashier and an administrator,
// the method filter's line and chip, empty and loading views, paging, the table's rows and the details dialog.
import { formatMoney } from '../../data/money';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AuthProvider } from '../../data/AuthProvider';
import { createAuthSession } from '../../data/authSession';
import { clearSessionUser, setSessionUser } from '../../data/session';
import type { PaymentListRow } from './orderListRules';
import type { PaymentData } from './usePaymentData';

type Row = Record<string, any>;
let data: PaymentData;
vi.mock('./usePaymentData', () => ({ usePaymentData: () => data, PAYMENTS_PAGE_SIZE: 10 }));

const { PaymentsPage, selectedDayLabel } = await import('./PaymentsPage');

function row(n: number, extra: Partial<PaymentListRow> = {}): PaymentListRow {
  return {
    key: `p${n}`,
    payment: { id: `p${n}`, status: 'paid', payment_method: 'telebirr', reference: 'CE12ABC3D4', verification_status: 'not_found', amount: 100 },
    order: null,
    awaiting: false,
    orderLabel: `#${n}`,
    table: '4',
    waiter: 'Sara',
    itemCount: 2,
    cancelledItemCount: 0,
    method: 'telebirr',
    state: 'paid',
    amount: 100,
    when: new Date(2026, 0, 5, 9, 30).toISOString(),
    dateKey: '2026-01-05',
    paidTwice: false,
    takenBy: null,
    ...extra,
  };
}

const noop = () => undefined;
function script(extra: Partial<PaymentData> = {}): PaymentData {
  const rows = [row(1), row(2, { awaiting: true, key: 'ORDER-o2', method: null, state: 'pending', payment: { id: 'ORDER-o2', status: 'pending' } })];
  return {
    searchTerm: '', setSearchTerm: vi.fn(), filterStatus: 'all', setFilterStatus: vi.fn(), filterMethod: 'all', setFilterMethod: vi.fn(),
    selectedDate: 'today', setSelectedDate: vi.fn(), customFrom: '', setCustomFrom: noop, customTo: '', setCustomTo: noop,
    lookbackDays: 2, floorDate: '2026-01-03',
    paymentMethods: [
      { key: 'cash', label: 'Cash', isActive: true, verificationProvider: null },
      { key: 'telebirr', label: 'Telebirr', isActive: true, verificationProvider: 'telebirr' },
    ],
    filteredRows: rows, countsByDate: {}, methodTotals: { telebirr: { amount: 500, count: 2 }, cash: { amount: 750, count: 1 } }, collected: 1250,
    myMethodTotals: { telebirr: { amount: 400, count: 1 } }, myCollected: 400, awaiting: { amount: 80, count: 1 }, paymentCount: 3,
    statusCounts: { all: 2, paid: 1, pending: 1, deleted: 0 }, totalVisible: 2,
    pageRows: rows, page: 1, setPage: vi.fn(), pageSize: 10, totalCount: 2, totalPages: 1,
    viewOpen: false, setViewOpen: noop, viewLoading: false, viewPayment: null, viewOrder: null, openView: vi.fn(), patchPayment: vi.fn(), loading: false,
    ...extra,
  };
}

function renderAs(role: string) {
  setSessionUser({ id: `u-${role}`, role, username: role });
  return render(
    <AuthProvider session={createAuthSession(() => ({}) as never)}>
      <PaymentsPage />
    </AuthProvider>,
  );
}

beforeEach(() => {
  clearSessionUser();
  window.isSyncOnline = false;
  data = script();
});
afterEach(() => {
  cleanup();
  delete window.isSyncOnline;
  vi.restoreAllMocks();
});

describe('PaymentsPage', () => {
  it.each([
    // `mine`: the "You: " lines of the tiles All payments, Cash and Telebirr, in that order.
    { role: 'cashier', header: '3 payments · 1,250.00 Birr collected (You: 400.00 Birr) · Today', mine: ['400.00 Birr · 1', '0.00 Birr · 0', '400.00 Birr · 1'] },
    { role: 'admin', header: '3 payments · 1,250.00 Birr collected · Today', mine: [] },
    { role: 'Cashier', header: '3 payments · 1,250.00 Birr collected · Today', mine: [] },
  ])('the header and tiles of a $role', ({ role, header, mine }) => {
    renderAs(role);
    expect(screen.getByRole('heading', { name: 'Payments' })).toBeTruthy();
    expect(screen.getByText(header)).toBeTruthy();
    expect(screen.queryAllByText(/^You: /).map((e) => e.textContent)).toEqual(mine.map((m) => `You: ${m}`));
    expect(screen.getByLabelText('Search payments').getAttribute('placeholder')).toBe('Order #, table, waiter');
  });

  it.each([
    ['today', '', '', 'Today'],
    ['all', '', '', 'All visible days'],
    ['custom', '2026-01-03', '2026-01-05', '03 Jan – 05 Jan'],
    ['custom', '2026-01-03', '', 'Custom range'],
    ['2026-01-05', '', '', 'Mon 05 Jan'],
  ])('day label %s %s %s: %s', (day, from, to, label) => {
    expect(selectedDayLabel(day, from, to)).toBe(label);
  });

  it.each([
    { method: 'all', line: '2 payments', chip: null, footer: 'Showing 1–2 of 2' },
    { method: 'telebirr', line: 'Telebirr · 500.00 Birr across 2 payments', chip: 'Method: Telebirr', footer: 'Showing 1–2 of 2 · split payments count under each method used' },
    { method: 'cash', line: 'Cash · 750.00 Birr across 1 payment', chip: 'Method: Cash', footer: 'Showing 1–2 of 2 · split payments count under each method used' },
    { method: '__awaiting__', line: 'Awaiting payment · 80.00 Birr across 1 order', chip: 'Awaiting payment', footer: 'Showing 1–2 of 2' },
    { method: 'gone', line: '2 payments', chip: 'Method: gone', footer: 'Showing 1–2 of 2 · split payments count under each method used' },
  ])('method filter $method', ({ method, line, chip, footer }) => {
    data = script({ filterMethod: method });
    renderAs('admin');
    const list = screen.getByRole('region', { name: 'Payments list' });
    expect(within(list).getByText(line)).toBeTruthy();
    expect(within(list).getByText(footer)).toBeTruthy();
    const clear = within(list).queryByRole('button', { name: /Clear payment method filter/ });
    if (chip === null) {
      expect(clear).toBeNull();
      return;
    }
    expect(clear!.textContent).toBe(`${chip}Clear payment method filter`);
    fireEvent.click(clear!);
    expect(data.setFilterMethod).toHaveBeenCalledWith('all');
  });

  it('no rows: the empty text and no table; loading: placeholders only', () => {
    data = script({ filteredRows: [], pageRows: [], totalCount: 0 });
    renderAs('admin');
    expect(screen.getByText('No payments match these filters.')).toBeTruthy();
    expect(screen.queryByRole('table')).toBeNull();
    cleanup();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    data = script({ loading: true });
    renderAs('admin');
    expect(screen.getByLabelText('Loading payments')).toBeTruthy();
    expect(screen.queryByRole('table')).toBeNull();
    // The placeholders are valid markup where they sit (React names each misplaced element).
    expect(errors).not.toHaveBeenCalled();
  });

  it('a reload after the first load keeps the list and its filters on screen', () => {
    const view = renderAs('admin');
    data = script({ loading: true });
    view.rerender(
      <AuthProvider session={createAuthSession(() => ({}) as never)}>
        <PaymentsPage />
      </AuthProvider>,
    );
    expect(screen.queryByLabelText('Loading payments')).toBeNull();
    expect(screen.getByRole('region', { name: 'Payments list' }).getAttribute('aria-busy')).toBe('true');
    expect(screen.getByRole('table')).toBeTruthy();
  });

  it('pages: Previous and Next with their ends, the range of the page shown', () => {
    const rows = Array.from({ length: 5 }, (_, i) => row(i + 21));
    data = script({ pageRows: rows, totalCount: 25, totalPages: 3, page: 3 });
    renderAs('admin');
    expect(screen.getByText('Showing 21–25 of 25')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Next' })).toHaveProperty('disabled', true);
    fireEvent.click(screen.getByRole('button', { name: 'Previous' }));
    expect(data.setPage).toHaveBeenCalledWith(2);
  });

  it.each([
    ['a table', '2', 'Table 2'],
    ['no table', null, 'No table'],
  ])('the table column names %s in words, never "#" beside the order number', (_, table, shown) => {
    data = script({ pageRows: [row(7, { table })] });
    renderAs('admin');
    const cells = within(screen.getAllByRole('row')[1]).getAllByRole('cell');
    expect(cells[0].textContent).toMatch(/^#7/);
    expect(cells[1].textContent).toBe(`${shown} · Sara`);
  });

  it('Status, Amount and Details are pinned at the end while the other columns scroll', () => {
    renderAs('admin');
    const pinned = screen.getAllByRole('columnheader').filter((h) => h.className.split(' ').includes('sticky'));
    expect(pinned.map((h) => h.textContent)).toEqual(['Status', 'Amount', 'Details']);
  });

  it('rows: an awaiting one is "Not paid"; a payment shows its reference, opens its check and its details', async () => {
    renderAs('cashier');
    const [, paid, awaiting] = screen.getAllByRole('row');
    expect(paid.textContent).toContain('Table 4 · Sara');
    expect(within(paid).getByText('2 items')).toBeTruthy();
    expect(within(paid).getByText('Paid')).toBeTruthy();
    expect(within(paid).getByRole('button', { name: 'CE12ABC3D4' }).title).toBe('Edit the transaction reference');
    expect(within(awaiting).getByText('Not paid')).toBeTruthy();
    expect(within(awaiting).getByText('Pending')).toBeTruthy();
    expect(within(awaiting).queryByRole('button', { name: 'CE12ABC3D4' })).toBeNull();

    fireEvent.click(within(paid).getByRole('button', { name: 'Check' }));
    expect(data.openView).not.toHaveBeenCalled();
    const dialog = screen.getByRole('dialog', { name: 'Payment check' });
    expect(await within(dialog).findByText('Check details show when the till is online.')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'View payment for order #1' }));
    fireEvent.click(awaiting);
    expect(data.openView).toHaveBeenCalledTimes(2);
    expect((data.openView as ReturnType<typeof vi.fn>).mock.calls.map(([r]) => r.key)).toEqual(['p1', 'ORDER-o2']);
  });
});

describe('PaymentDetailsDialog', () => {
  async function showDetails(viewPayment: Row | null, viewOrder: Row | null, viewLoading = false) {
    const { PaymentDetailsDialog } = await import('./PaymentDetailsDialog');
    const onOpenCheck = vi.fn();
    render(
      <PaymentDetailsDialog viewOpen setViewOpen={noop} viewLoading={viewLoading} viewPayment={viewPayment} viewOrder={viewOrder} onOpenCheck={onOpenCheck} />,
    );
    return { dialog: screen.getByRole('dialog', { name: 'Payment Details' }), onOpenCheck };
  }

  it('while loading: three placeholder bars', async () => {
    const { dialog } = await showDetails(null, null, true);
    expect(dialog.querySelector('[aria-busy="true"]')?.children).toHaveLength(3);
  });

  it.each([
    { order: { waiter_name: 'Sara' }, payment: { id: 'p1', payment_method: 'mobile_money_x', amount: '120.5' }, taker: 'Waiter: Sara', method: 'Mobile money x', amount: '120.50 Birr' },
    { order: { employee_name: 'Abel', order_source: 'owner' }, payment: { id: 'p1', payment_method: 'cash', amount: 'n/a' }, taker: 'Owner: Abel', method: 'Cash', amount: '0.00 Birr' },
    { order: { waiter_name: ' ' }, payment: { payment_method: null, amount: 40 }, taker: null, method: null, amount: '40.00 Birr' },
  ])('card: $taker, $method, $amount', async ({ order, payment, taker, method, amount }) => {
    const { dialog } = await showDetails(payment, order);
    expect(within(dialog).getByText(amount)).toBeTruthy();
    expect(within(dialog).queryByText(/^(Waiter|Owner):/)?.closest('div')?.textContent ?? null).toBe(taker);
    if (method) expect(await within(dialog).findByText(method)).toBeTruthy();
  });

  it('the reference with its chip and a "Payment check" button that opens the check', async () => {
    const payment = { id: 'p1', payment_method: 'telebirr', amount: 80, reference: 'CE12ABC3D4', verification_status: 'not_found' };
    const { dialog, onOpenCheck } = await showDetails(payment, null);
    expect(within(dialog).getByText('Reference')).toBeTruthy();
    expect(within(dialog).getByText('CE12ABC3D4').className).toContain('font-mono');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Payment check' }));
    expect(onOpenCheck).toHaveBeenCalledWith(payment);
    cleanup();
    const { dialog: noId } = await showDetails({ ...payment, id: undefined }, null);
    expect(within(noId).queryByRole('button', { name: 'Payment check' })).toBeNull();
  });

  it.each([
    { item: { quantity: 2, menu_item_name: 'Tea', name: 'x', subtotal: 100 }, line: '2x Tea', extra: [], struck: false },
    { item: { quantity: '', name: 'Cake', notes: 'no sugar', subtotal: '80' }, line: '1x Cake', extra: ['Note: no sugar'], struck: false },
    { item: { quantity: 'two', name: 'Juice', status: 'cancelled', subtotal: 'n/a' }, line: '1x Juice', extra: ['Cancelled'], struck: true },
    { item: { quantity: '3', name: 'Bread', subtotal: 30 }, line: '3x Bread', extra: [], struck: false },
  ])('order line $line', async ({ item, line, extra, struck }) => {
    const { dialog } = await showDetails({ id: 'p1', amount: 1 }, { items: [item], notes: 'By the window' });
    expect(within(dialog).getByText('Order Items')).toBeTruthy();
    const name = within(dialog).getAllByText((_, el) => el?.tagName === 'DIV' && el.textContent === line).at(-1)!;
    expect(name.className.includes('line-through')).toBe(struck);
    for (const text of extra) expect(within(dialog).getByText(text)).toBeTruthy();
    expect(within(dialog).getByText(formatMoney(item.subtotal))).toBeTruthy();
    expect(dialog.textContent).toContain('Order notes: By the window');
  });

  it('an order without items (or items that are no list) says so', async () => {
    const { dialog } = await showDetails({ id: 'p1', amount: 1 }, { items: 'junk' });
    expect(within(dialog).getByText('No order items available')).toBeTruthy();
    expect(within(dialog).queryByText('Order Items')).toBeNull();
    expect(dialog.textContent).not.toContain('Order notes');
  });
});
