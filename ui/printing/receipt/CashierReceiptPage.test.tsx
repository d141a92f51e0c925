// The cashier receipt page over real local tables (offline): the paid orders a cashier may see,
// the search, the preview, printing with its toasts, the browser print without a window, and the
// navigation entry that follows the receipt setting.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { printingLayer, type PrintingLayer } from '../testing/printingLayer';

let t: PrintingLayer;
let toasts: string[];

const CASHIER = { id: 'c-1', username: 'hana', full_name: 'Hana Bekele', role: 'cashier' };
const paidAt = new Date(2026, 2, 5, 12, 0).toISOString();

async function setting(key: string, value: string) {
  t.bridge.connection().prepare('INSERT OR REPLACE INTO systemSettings (key, value, updated_at) VALUES (?, ?, ?)').run(key, value, paidAt);
}

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  (window as { isSyncOnline?: boolean }).isSyncOnline = false;
  t = await printingLayer(['bar']);
  const base = { synced: 1, created_at: paidAt, updated_at: paidAt, is_printed: 1 };
  await t.put('orders', {
    ...base,
    id: 'ord-tibs',
    order_number: 41,
    table_number: 7,
    status: 'completed',
    payment_status: 'paid',
    total_amount: 100,
    cashier_id: 'c-1',
    items: [{ id: 'i1', menu_item_name: 'Tibs', quantity: 1, unit_price: 100, subtotal: 100 }],
  });
  await t.put('orders', { ...base, id: 'ord-bare', order_number: 42, table_number: 3, status: 'served', payment_status: 'pending', total_amount: 86.25, cashier_id: 'c-1', items: [] });
  await t.put('orders', { ...base, id: 'ord-open', order_number: 43, status: 'pending', payment_status: 'pending', total_amount: 20, items: [] });
  await t.put('orders', { ...base, id: 'ord-other', order_number: 44, status: 'paid', payment_status: 'paid', total_amount: 55, cashier_id: 'c-2', items: [] });
  await t.put('payments', { id: 'pay-bare', order_id: 'ord-bare', amount: 86.25, status: 'paid', method: 'cash', cashier_id: 'c-1', synced: 1, created_at: paidAt, updated_at: paidAt });
  const notify = (await import('../../data/notify')).notify;
  toasts = [];
  vi.spyOn(notify, 'success').mockImplementation((m) => void toasts.push(`ok: ${m}`));
  vi.spyOn(notify, 'error').mockImplementation((m) => void toasts.push(`error: ${m}`));
});
afterEach(() => {
  cleanup();
  delete (window as { isSyncOnline?: boolean }).isSyncOnline;
  vi.restoreAllMocks();
  t?.dispose();
});

async function withCashier(node: ReactNode) {
  const { AuthProvider } = await import('../../data/AuthProvider');
  const { createAuthSession } = await import('../../data/authSession');
  (await import('../../data/session')).setSessionUser(CASHIER as never);
  const auth = createAuthSession(() => ({ logout: async () => ({}) }) as never);
  return render(
    <MemoryRouter initialEntries={['/dashboard/cashier/receipt']}>
      <AuthProvider session={auth}>{node}</AuthProvider>
    </MemoryRouter>,
  );
}

async function openPage(props: Record<string, unknown> = {}) {
  const { CashierReceiptPage } = await import('./CashierReceiptPage');
  const view = await withCashier(<CashierReceiptPage now={() => new Date(2026, 2, 5, 14, 30)} {...props} />);
  await screen.findByRole('list', { name: 'Paid orders' });
  return view;
}

const listed = () => within(screen.getByRole('list', { name: 'Paid orders' })).getAllByRole('button').map((b) => b.textContent);

describe('the cashier receipt page', () => {
  it('lists the paid orders, hides other cashiers’ when orders are not shared, searches by id or table', async () => {
    await setting('cashier_orders_shared', 'false');
    await t.put('users', { id: 'c-2', username: 'hana', role: 'cashier', synced: 1 });
    await openPage();
    expect(screen.getByRole('heading', { level: 1, name: 'Cashier Receipt' })).toBeTruthy();
    expect(listed()).toEqual(['Order #41100.00 BirrTable 7 • completed', 'Order #4286.25 BirrTable 3 • served']);
    fireEvent.change(screen.getByPlaceholderText('Search by order ID or table...'), { target: { value: '7' } });
    expect(listed()).toEqual(['Order #41100.00 BirrTable 7 • completed']);
    fireEvent.change(screen.getByPlaceholderText('Search by order ID or table...'), { target: { value: 'BARE' } });
    expect(listed()).toEqual(['Order #4286.25 BirrTable 3 • served']);
    fireEvent.change(screen.getByPlaceholderText('Search by order ID or table...'), { target: { value: 'nothing' } });
    expect(screen.getByText('No paid orders available')).toBeTruthy();
  });

  it('shows every cashier’s paid orders when they are shared', async () => {
    await openPage();
    expect(listed().map((l) => l!.slice(0, 9))).toEqual(['Order #41', 'Order #42', 'Order #44']);
  });

  it('previews the chosen order and prints it to the first printer, with the toasts of success and failure', async () => {
    await openPage();
    expect(screen.getByText('Select a payment or order to preview receipt')).toBeTruthy();
    await waitFor(() => expect(screen.getByRole('button', { name: 'Choose printer' }).textContent).toContain('bar'));
    fireEvent.click(screen.getByText('Print Receipt'));
    expect(toasts).toEqual(['error: No order selected']);

    fireEvent.click(screen.getByText('Order #41'));
    const preview = await screen.findByTestId('receipt-preview');
    expect(preview.textContent).toContain('Tibs');
    expect(preview.textContent).toContain('TOTAL:126.50 Birr');
    fireEvent.click(screen.getByText('Print Receipt'));
    await waitFor(() => expect(toasts.at(-1)).toBe('ok: Receipt printed successfully'));
    const [job] = t.printers.jobsFor('bar');
    expect(job.options).toEqual({ code_page: 6, encode: 'WINDOWS_1252' });
    expect(JSON.stringify(job.sections)).toContain('TOTAL: 126.50 Birr');

    t.printers.refuse.set('bar', 'paper out');
    fireEvent.click(screen.getByText('Print Receipt'));
    await waitFor(() => expect(toasts.at(-1)).toBe('error: Failed to print receipt'));
    expect((console.error as unknown as { mock: { calls: unknown[][] } }).mock.calls.some((c) => c[0] === 'Print error:')).toBe(true);
  });

  it('an order listed without items previews and prints "Amount:" with its total', async () => {
    await openPage();
    fireEvent.click(screen.getByText('Order #42'));
    const preview = await screen.findByTestId('receipt-preview');
    expect(preview.textContent).toContain('Amount:86.25 Birr');
    expect(preview.textContent).toContain('TOTAL:86.25 Birr');
    fireEvent.click(screen.getByText('Print Receipt'));
    await waitFor(() => expect(toasts.at(-1)).toBe('ok: Receipt printed successfully'));
    const texts = t.printers.jobsFor('bar')[0].sections.map((s) => (s as { Text?: { text: string } }).Text?.text).filter(Boolean);
    expect(texts).toContain('Amount: 86.25 Birr');
    expect(texts).toContain('TOTAL: 86.25 Birr');
    expect(texts.some((x) => /Subtotal|0\.00/.test(x!))).toBe(false);
  });

  it('an order whose details cannot be read previews as listed; the last order chosen is the one shown', async () => {
    const { services } = await import('../../data/serviceRegistry');
    let letGo: () => void = () => undefined;
    const getById = vi.spyOn(services.orders, 'getById');
    getById.mockImplementationOnce(() => new Promise((_, reject) => (letGo = () => reject(new Error('gone')))));
    await openPage();
    fireEvent.click(screen.getByText('Order #41'));
    expect(screen.getByText('Loading order details...')).toBeTruthy();
    fireEvent.click(screen.getByText('Order #42'));
    expect((await screen.findByTestId('receipt-preview')).textContent).toContain('Amount:86.25 Birr');
    letGo();
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.getByTestId('receipt-preview').textContent).toContain('Amount:86.25 Birr');

    getById.mockRejectedValueOnce(new Error('gone'));
    fireEvent.click(screen.getByText('Order #41'));
    await waitFor(() => expect(screen.getByTestId('receipt-preview').textContent).toContain('Tibs'));
  });

  it('without a printer the button says "Select Printer" and Print Receipt is disabled', async () => {
    t.printers.names.length = 0;
    await openPage();
    fireEvent.click(screen.getByText('Order #41'));
    await screen.findByTestId('receipt-preview');
    expect(screen.getByRole('button', { name: 'Choose printer' }).textContent).toContain('Select Printer');
    expect((screen.getByText('Print Receipt').closest('button') as HTMLButtonElement).disabled).toBe(true);
  });

  it('Browser Print writes the receipt into its window and prints it; without a window it prints in place', async () => {
    const printed: string[] = [];
    let win: { document: Document; focus: () => void; print: () => void } | null = null;
    const open = vi.fn(() => win as unknown as Window | null);
    const printHtml = vi.fn(async (html: string) => void printed.push(html));
    await openPage({ browserPrint: { open, printHtml } });
    fireEvent.click(screen.getByText('Order #41'));
    await screen.findByTestId('receipt-preview');

    fireEvent.click(screen.getByText('Browser Print'));
    await waitFor(() => expect(printHtml).toHaveBeenCalledTimes(1));
    expect(open).toHaveBeenCalledWith('', 'Receipt', 'width=400,height=600');
    expect(printed[0]).toContain('<title>Receipt</title>');
    expect(printed[0]).toContain('Tibs');

    const doc = document.implementation.createHTMLDocument('');
    const print = vi.fn();
    win = { document: doc, focus: () => undefined, print };
    fireEvent.click(screen.getByText('Browser Print'));
    await waitFor(() => expect(print).toHaveBeenCalledTimes(1));
    expect(doc.body.textContent).toContain('TOTAL:126.50 Birr');
    expect(printHtml).toHaveBeenCalledTimes(1);
  });

  it('a failed load shows "Failed to load data" and an empty list', async () => {
    const { services } = await import('../../data/serviceRegistry');
    vi.spyOn(services.orders, 'getAll').mockRejectedValue(new Error('disk gone'));
    const { CashierReceiptPage } = await import('./CashierReceiptPage');
    await withCashier(<CashierReceiptPage />);
    await screen.findByText('No paid orders available');
    expect(toasts).toEqual(['error: Failed to load data']);
  });

  it('stores the defaults on opening and every change of the format', async () => {
    await openPage();
    expect(JSON.parse(localStorage.getItem('receiptFormat')!).serviceChargeRate).toBe(10);
    fireEvent.click(screen.getByText('Show Format Settings'));
    fireEvent.change(screen.getByLabelText('Business Name'), { target: { value: 'Abebe Café' } });
    fireEvent.click(screen.getByLabelText('Show Service Charge'));
    expect(JSON.parse(localStorage.getItem('receiptFormat')!)).toMatchObject({ businessName: 'Abebe Café', showServiceCharge: false });
    // A cleared rate stores 0 at once; the field shows it once left.
    const tax = screen.getByLabelText('Tax Rate (%)') as HTMLInputElement;
    fireEvent.change(tax, { target: { value: '' } });
    expect([tax.value, JSON.parse(localStorage.getItem('receiptFormat')!).taxRate]).toEqual(['', 0]);
    fireEvent.blur(tax);
    expect(tax.value).toBe('0');
    fireEvent.change(tax, { target: { value: '250' } });
    fireEvent.blur(tax);
    expect([tax.value, JSON.parse(localStorage.getItem('receiptFormat')!).taxRate]).toEqual(['100', 100]);
    fireEvent.click(screen.getByText('Hide Format Settings'));
    expect(screen.queryByText('Receipt Format Settings')).toBeNull();
  });
});

describe('the "Preview receipt" entry', () => {
  it.each([
    ['true', true],
    ['false', false],
  ])('with enable_cashier_receipt %s it is offered: %s', async (value, offered) => {
    await setting('enable_cashier_receipt', value);
    const seams = await import('../../shell/frameSeams');
    (await import('../install')).installPrinting({ provideLayoutPrinting: seams.provideLayoutPrinting });
    const { DashboardLayout } = await import('../../shell/DashboardLayout');
    await withCashier(
      <DashboardLayout>
        <p>screen</p>
      </DashboardLayout>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Open menu' }));
    const drawer = screen.getByRole('complementary', { name: 'Navigation drawer' });
    if (offered) await within(drawer).findByText('Preview receipt');
    else {
      await new Promise((r) => setTimeout(r, 50));
      expect(within(drawer).queryByText('Preview receipt')).toBeNull();
    }
  });
});
