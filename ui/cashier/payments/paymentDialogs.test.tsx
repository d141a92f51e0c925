// The payment dialogs over a real devcloud and a real SQLite file: the methods come from the
// settings service, typing and keys go through user-event.
import { formatMoney } from '../../data/money';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { freshCloudLayer, type FreshCloudLayer } from '../../data/testing/cloudLayer';
import type { ReferencePayload } from './referencePayload';

const cloud = devcloudPerFile();
let layer: FreshCloudLayer;
let ui: {
  ConfirmPaymentDialog: typeof import('./ConfirmPaymentDialog').ConfirmPaymentDialog;
  SettleBatchDialog: typeof import('./SettleBatchDialog').SettleBatchDialog;
  CashierDialogs: typeof import('./CashierDialogs').CashierDialogs;
};
let toastErrors: string[];

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  layer = await freshCloudLayer({ apiBase: cloud.apiBase });
  await layer.enroll();
  layer.session.setSessionUser({ id: 'user-cashier', role: 'cashier', full_name: 'Dawit Haile', username: 'cashier' });
  toastErrors = [];
  vi.spyOn(layer.notify.notify, 'error').mockImplementation((m) => void toastErrors.push(m));
  ui = {
    ConfirmPaymentDialog: (await import('./ConfirmPaymentDialog')).ConfirmPaymentDialog,
    SettleBatchDialog: (await import('./SettleBatchDialog')).SettleBatchDialog,
    CashierDialogs: (await import('./CashierDialogs')).CashierDialogs,
  };
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  layer?.dispose();
});

const birr = (n: number) => formatMoney(n);

const ORDER = {
  id: 'order-1',
  order_number: 12,
  type: 'cafe',
  table_number: '4',
  waiter_name: 'Sara',
  total_amount: '240.00',
  items: [
    { id: 'i1', menu_item_name: 'Macchiato', quantity: 2, subtotal: 60 },
    { id: 'i2', menu_item_name: 'Tibs', quantity: 1, unit_price: 180 },
    { id: 'i3', menu_item_name: 'Juice', quantity: 1, subtotal: 50, status: 'cancelled' },
  ],
};

function withReceipt(receipt: Record<string, unknown>) {
  return { ...ORDER, id: `order-${String(receipt.status)}`, meta: { waiter_receipt: receipt } };
}

interface HarnessProps {
  order?: Record<string, unknown> | null;
  initialMethod?: string;
  isProcessing?: boolean;
  isBlockingPaymentUi?: boolean;
}

const seen = { confirmed: [] as ReferencePayload[], closes: 0, method: '' };

// The screen's side of a dialog: open until it asks to close, counted; a button opens it again;
// the chosen method belongs to the screen.
function useScreenDialog(initialMethod: string) {
  const [open, setOpen] = useState(true);
  const [paymentMethod, setPaymentMethod] = useState(initialMethod);
  seen.method = paymentMethod;
  const onOpenChange = (o: boolean) => {
    if (!o) seen.closes++;
    setOpen(o);
  };
  const reopen = <button onClick={() => setOpen(true)}>Reopen</button>;
  return { open, onOpenChange, reopen, paymentMethod, setPaymentMethod };
}

function ConfirmHarness({ order = ORDER, initialMethod = 'cash', isProcessing = false, isBlockingPaymentUi = false }: HarnessProps) {
  const screenSide = useScreenDialog(initialMethod);
  return (
    <>
      {screenSide.reopen}
      <ui.ConfirmPaymentDialog
        {...screenSide}
        confirmProcessPaymentOrder={order}
        isBlockingPaymentUi={isBlockingPaymentUi}
        isProcessing={isProcessing}
        onConfirm={(p) => void seen.confirmed.push(p)}
        formatCurrency={birr}
      />
    </>
  );
}

beforeEach(() => {
  seen.confirmed = [];
  seen.closes = 0;
  seen.method = '';
});

const radios = () => screen.findAllByRole('radio');
const checkedName = () => screen.getAllByRole('radio').find((r) => r.getAttribute('aria-checked') === 'true')?.getAttribute('aria-label');
const referenceInput = () => document.getElementById('payment-reference') as HTMLInputElement | null;
const confirmButton = () => screen.getByRole('button', { name: /^(Confirm |Settling…)/ }) as HTMLButtonElement;

// Local payment method rows as the settings service stores them.
async function setLocalMethods(methods: Record<string, unknown>[]) {
  layer.bridge.connection().prepare('DELETE FROM paymentMethods').run();
  await layer.rows.bulkUpsertRows('paymentMethods', methods);
  layer.cache.clearCache();
}

function localMethod(i: number, extra: Record<string, unknown> = {}) {
  return { id: `pm-${i}`, name: `m${i}`, display_name: `Method ${i}`, is_active: true, ...extra };
}

describe('PaymentMethodPicker', () => {
  it('offers the cloud methods after a pull, cash first, and the stored rows offline on the next opening', async () => {
    const user = userEvent.setup();
    render(<ConfirmHarness />);
    expect(screen.getAllByTestId('payment-method-placeholder')).toHaveLength(3);
    expect((await radios()).map((r) => r.getAttribute('aria-label'))).toEqual(['Cash', 'Telebirr', 'CBE Birr']);
    expect(screen.getByRole('radiogroup', { name: 'Payment method' })).toBeTruthy();
    const rows = layer.bridge.connection().prepare('SELECT id FROM paymentMethods ORDER BY id').all();
    expect(rows).toEqual([{ id: 'pm-cash' }, { id: 'pm-cbe' }, { id: 'pm-telebirr' }]);
    const cash = screen.getByRole('radio', { name: 'Cash' });
    expect(cash.textContent).toContain('No reference needed');
    expect(screen.getByRole('radio', { name: 'Telebirr' }).textContent).toContain('Reference checked against the receipt');

    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    layer.setOnline(false);
    layer.cache.clearCache();
    await layer.rows.bulkUpsertRows('paymentMethods', [
      localMethod(9, { name: 'dashen', display_name: 'Dashen', verification_provider: 'dashen' }),
      localMethod(8, { name: 'old', display_name: 'Old', is_active: false }),
    ]);
    await user.click(screen.getByRole('button', { name: 'Reopen' }));
    await waitFor(() => expect(screen.getAllByRole('radio').map((r) => r.getAttribute('aria-label'))).toContain('Dashen'));
    expect(screen.getAllByRole('radio').map((r) => r.getAttribute('aria-label'))[0]).toBe('Cash');
    expect(screen.queryByRole('radio', { name: 'Old' })).toBeNull();
  });

  it('digits pick a method outside the reference input and type inside it; a switch clears the reference for good', async () => {
    const user = userEvent.setup();
    render(<ConfirmHarness />);
    await radios();
    act(() => screen.getByRole('radio', { name: 'Cash' }).focus());
    await user.keyboard('2');
    expect(seen.method).toBe('telebirr');
    const telebirr = screen.getByRole('radio', { name: 'Telebirr' });
    expect(telebirr.parentElement!.textContent).toContain('Pays to Kavrel Demo Café');
    await waitFor(() => expect(document.activeElement).toBe(referenceInput()));
    await user.keyboard('ce12abc3d');
    await user.keyboard('2');
    expect(referenceInput()!.value).toBe('CE12ABC3D2');
    expect(seen.method).toBe('telebirr');
    expect(screen.getByText('Looks right. It will be checked against the receipt when online.')).toBeTruthy();

    act(() => telebirr.focus());
    await user.keyboard('3');
    expect(seen.method).toBe('cbe');
    await waitFor(() => expect(referenceInput()?.value).toBe(''));
    const hint = 'FT + 10 characters, or the 15–25 character code on the receipt. Leave blank to skip the check.';
    expect(screen.getByText(hint)).toBeTruthy();
    // Blanks and dashes alone are no reference: nothing would be checked.
    await user.type(referenceInput()!, ' - ');
    expect(screen.getByText(hint)).toBeTruthy();
    await user.clear(referenceInput()!);
    await user.type(referenceInput()!, 'FT25295ZQ8K1');
    await user.click(screen.getByRole('radio', { name: 'Cash' }));
    expect(referenceInput()).toBeNull();
    await user.click(screen.getByRole('radio', { name: 'CBE Birr' }));
    expect(referenceInput()!.value).toBe('');
  });

  it('names keys 1 to 9 for twelve methods, and key 1 with no method, which cannot confirm', async () => {
    layer.setOnline(false);
    await setLocalMethods(Array.from({ length: 12 }, (_, i) => localMethod(i + 1)));
    const view = render(<ConfirmHarness />);
    expect(await radios()).toHaveLength(12);
    expect(screen.getByText('Press 1–9 to pick a method · Enter to confirm · Esc to cancel')).toBeTruthy();
    const keys = screen.getAllByRole('radio').map((r) => r.querySelector('kbd')?.textContent ?? null);
    expect(keys).toEqual(['1', '2', '3', '4', '5', '6', '7', '8', '9', null, null, null]);
    expect(seen.method).toBe('m1');
    view.unmount();

    await setLocalMethods([]);
    render(<ConfirmHarness />);
    expect(await screen.findByText('No payment methods are configured.')).toBeTruthy();
    expect(screen.getByText('Press 1–1 to pick a method · Enter to confirm · Esc to cancel')).toBeTruthy();
    expect(confirmButton().disabled).toBe(true);
    expect(toastErrors).toEqual(['No active payment methods. Please contact an administrator.']);
  });

  it('says so when the methods cannot be read at all, and keeps nothing from the opening before', async () => {
    const user = userEvent.setup();
    render(<ConfirmHarness />);
    await radios();
    expect(confirmButton().disabled).toBe(false);
    await user.keyboard('{Escape}');
    layer.setOnline(false);
    layer.bridge.connection().prepare('DROP TABLE paymentMethods').run();
    layer.cache.clearCache();
    await user.click(screen.getByRole('button', { name: 'Reopen' }));
    await waitFor(() => expect(toastErrors).toEqual(['Failed to load payment methods']));
    expect(await screen.findByText('No payment methods are configured.')).toBeTruthy();
    expect(confirmButton().disabled).toBe(true);
    expect(screen.getByText('Press 1–1 to pick a method · Enter to confirm · Esc to cancel')).toBeTruthy();
    await user.keyboard('2{Enter}');
    expect(seen.method).toBe('cash');
    expect(seen.confirmed).toEqual([]);
  });
});

describe('ConfirmPaymentDialog', () => {
  it('shows the order with real amounts and confirms with Enter only while the reference looks right', async () => {
    const user = userEvent.setup();
    render(<ConfirmHarness initialMethod="telebirr" />);
    const dialog = await screen.findByRole('dialog');
    await radios();
    // The screen's last method does not carry over: the dialog opens on cash.
    await waitFor(() => expect(checkedName()).toBe('Cash'));
    await user.keyboard('2');
    expect(seen.method).toBe('telebirr');
    const summary = within(dialog).getByRole('region', { name: 'Order #12' });
    expect(summary.textContent).toContain('Café order · Table 4 · Sara');
    expect(within(summary).getAllByRole('listitem').map((li) => li.textContent)).toEqual(['2×Macchiato60.00 Birr', '1×Tibs180.00 Birr', '1×Juice50.00 Birr']);
    expect(summary.textContent).toContain('2 items');
    expect(dialog.textContent).toContain('Choose how the customer paid 240.00 Birr for Order #12.');
    expect(confirmButton().textContent).toBe('Confirm 240.00 Birr');

    await waitFor(() => expect(document.activeElement).toBe(referenceInput()));
    await user.keyboard('ce12-abc');
    expect(referenceInput()!.getAttribute('aria-invalid')).toBe('true');
    expect(screen.getByText("Doesn't look like a Telebirr reference. 10 characters, on the customer's Telebirr SMS.")).toBeTruthy();
    expect(confirmButton().disabled).toBe(true);
    await user.keyboard('{Enter}');
    expect(seen.confirmed).toEqual([]);

    await user.keyboard(' 3d4{Enter}');
    expect(referenceInput()!.value).toBe('CE12-ABC 3D4');
    expect(seen.confirmed).toEqual([{ reference: 'CE12ABC3D4', reference_batch: expect.any(String) }]);
    await user.click(confirmButton());
    expect(seen.confirmed).toHaveLength(2);
    expect(seen.confirmed[1].reference_batch).not.toBe(seen.confirmed[0].reference_batch);
    // Enter on a chosen method row confirms, as on a radio; on another button it is the button's.
    act(() => screen.getByRole('radio', { name: 'Telebirr' }).focus());
    await user.keyboard('{Enter}');
    expect(seen.confirmed).toHaveLength(3);
    act(() => confirmButton().focus());
    await user.keyboard('{Enter}');
    expect(seen.confirmed).toHaveLength(4);
  });

  it.each([
    { status: 'verified', method: 'Telebirr', reference: 'CE12ABC3D4' },
    { status: 'amount_mismatch', method: 'Telebirr', reference: 'CE12ABC3D4' },
    { status: 'duplicate', method: 'Cash', reference: null },
  ])('a waiter receipt with status $status leaves $method chosen', async ({ status, method, reference }) => {
    render(<ConfirmHarness order={withReceipt({ reference: 'CE12ABC3D4', payment_method: 'telebirr', status, verified: status === 'verified' })} />);
    await radios();
    await waitFor(() => expect(checkedName()).toBe(method));
    expect(referenceInput()?.value ?? null).toBe(reference);
  });

  it.each([
    { busy: { isProcessing: true }, closes: 0 },
    { busy: { isBlockingPaymentUi: true }, closes: 0 },
    { busy: {}, closes: 1 },
  ])('with $busy it closes by Escape or the close button $closes time(s)', async ({ busy, closes }) => {
    const user = userEvent.setup();
    render(<ConfirmHarness {...busy} />);
    await radios();
    const close = screen.getByRole('button', { name: 'Close' });
    await user.keyboard('{Escape}');
    if (closes === 0) {
      await user.click(close);
      expect(screen.getByRole('dialog')).toBeTruthy();
      expect(confirmButton().disabled).toBe(true);
      expect(screen.getAllByRole('radio').every((r) => (r as HTMLButtonElement).disabled)).toBe(true);
      act(() => confirmButton().focus());
      fireEvent.keyDown(document.body, { key: '2' });
      expect(seen.method).toBe('cash');
    } else {
      expect(screen.queryByRole('dialog')).toBeNull();
    }
    expect(seen.closes).toBe(closes);
  });

  it('shows real amounts through the cashier home while the home hides them', async () => {
    localStorage.setItem('cashier_hide_amounts_v1', '1');
    const confirmed: unknown[] = [];
    render(
      <ui.CashierDialogs
        payment={{
          showConfirmProcessPaymentModal: true,
          setShowConfirmProcessPaymentModal: () => undefined,
          confirmProcessPaymentOrder: { ...ORDER, total_amount: 1234.5 },
          paymentMethod: 'cash',
          setPaymentMethod: () => undefined,
          isBlockingPaymentUi: false,
          processingOrders: new Set(['other-order']),
          confirmCashPayment: (order, method, payload) => void confirmed.push([order.id, method, payload]),
        }}
      />,
    );
    await radios();
    expect(confirmButton().textContent).toBe('Confirm 1,234.50 Birr');
    await userEvent.setup().click(confirmButton());
    expect(confirmed).toEqual([['order-1', 'cash', {}]]);
  });
});

describe('SettleBatchDialog', () => {
  function SettleHarness({ isProcessing, progress, count = 3 }: { isProcessing: boolean; progress: { done: number; total: number } | null; count?: number }) {
    const screenSide = useScreenDialog('cbe');
    const orders = [
      { id: 'o1', order_number: 12, table_number: 4, total_amount: 100 },
      { id: 'o2', till_code: 'T2', till_order_number: 7, total_amount: 'oops' },
      { id: 'o3', order_number: 14, total_amount: '1134.50' },
    ].slice(0, count);
    return (
      <>
        {screenSide.reopen}
        <ui.SettleBatchDialog
          {...screenSide}
          count={count}
          total={1234.5}
          orders={orders}
          employeeName="Table 4"
          isProcessing={isProcessing}
          progress={progress}
          onConfirm={(p) => void seen.confirmed.push(p)}
          formatCurrency={formatMoney}
        />
      </>
    );
  }

  it('lists the orders and confirms them with one reference, cleared on the next opening', async () => {
    const user = userEvent.setup();
    render(<SettleHarness isProcessing={false} progress={null} />);
    const dialog = await screen.findByRole('dialog');
    await radios();
    const summary = within(dialog).getByRole('region', { name: 'Settle 3 payments' });
    expect(within(summary).getAllByRole('listitem').map((li) => li.textContent)).toEqual(['#12 · Table 4100.00 Birr', 'T2-70.00 Birr', '#141,134.50 Birr']);
    expect(summary.textContent).toContain('Table 4');
    expect(summary.textContent).toContain('3 orders');
    expect(dialog.textContent).toContain('Applied to every order here. One reference covers the whole 1,234.50 Birr. This cannot be undone.');
    expect(confirmButton().textContent).toBe('Confirm 3 payments · 1,234.50 Birr');
    // The screen's last method does not carry over: the dialog opens on cash.
    await waitFor(() => expect(checkedName()).toBe('Cash'));
    await user.keyboard('3');
    await waitFor(() => expect(document.activeElement).toBe(referenceInput()));
    await user.type(referenceInput()!, 'ft25295zq8k1');
    await user.click(confirmButton());
    expect(seen.confirmed).toEqual([{ reference: 'FT25295ZQ8K1', reference_batch: expect.any(String) }]);

    await user.keyboard('{Escape}');
    await user.click(screen.getByRole('button', { name: 'Reopen' }));
    await radios();
    await waitFor(() => expect(checkedName()).toBe('Cash'));
    expect(referenceInput()).toBeNull();
    await user.keyboard('3');
    await waitFor(() => expect(referenceInput()!.value).toBe(''));
  });

  it.each([
    { isProcessing: true, progress: { done: 2, total: 3 }, status: 'Settling 2 / 3…', button: 'Settling…', closes: 0 },
    { isProcessing: false, progress: null, status: null, button: 'Confirm 3 payments · 1,234.50 Birr', closes: 1 },
  ])('processing $isProcessing: progress "$status", button "$button"', async ({ isProcessing, progress, status, button, closes }) => {
    const user = userEvent.setup();
    render(<SettleHarness isProcessing={isProcessing} progress={progress} />);
    await radios();
    expect(screen.queryByRole('status')?.textContent ?? null).toBe(status);
    expect(confirmButton().textContent).toBe(button);
    expect(confirmButton().disabled).toBe(isProcessing);
    await user.keyboard('{Escape}');
    expect(seen.closes).toBe(closes);
  });

  it('reads "1 payment" for one order and cannot confirm none', async () => {
    const view = render(<SettleHarness isProcessing={false} progress={null} count={1} />);
    await radios();
    expect(confirmButton().textContent).toBe('Confirm 1 payment · 1,234.50 Birr');
    view.unmount();
    render(<SettleHarness isProcessing={false} progress={null} count={0} />);
    await radios();
    expect(screen.getByText('No orders waiting.')).toBeTruthy();
    expect(confirmButton().disabled).toBe(true);
  });
});
