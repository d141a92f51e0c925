// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The reference editor and the check dialog over real SQLite and a devcloud: what each payment
// shows, what is sent (and what is not), offline queueing and the check's phases.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { captureToasts } from '../../data/testing/toastLog';
import { opsLayerPerTest } from '../../services/testing/opsLayer';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'cashier');

type Row = Record<string, any>;
let toasts: string[];
let payments: typeof import('../../services/payments');

beforeEach(async () => {
  payments = await import('../../services/payments');
  toasts = await captureToasts();
  t.setOnline(true);
});
afterEach(async () => {
  cleanup();
  await payments?.settlePaymentPushes();
  await cloud.clearFaults();
});

let seq = 0;
const uid = (name: string) => `${name}-${Date.now().toString(36)}-${seq++}`;

// A paid payment the cloud holds (unless made offline).
async function paidPayment(method: string, reference?: string): Promise<Row> {
  const orderId = uid('order');
  await t.rows.upsertRow('orders', { id: orderId, status: 'pending', payment_status: 'pending', total_amount: 80, items: [], synced: 1 });
  const created = await payments.paymentsAdapter.create({ order_id: orderId, amount: 80, payment_method: method, status: 'paid', reference });
  await payments.settlePaymentPushes();
  const id = created.data.data!.payment.id as string;
  return t.local('payments', 'id = ?', id)[0];
}

async function withAuth(ui: ReactElement) {
  const { AuthProvider } = await import('../../data/AuthProvider');
  const { createAuthSession } = await import('../../data/authSession');
  const session = createAuthSession(() => ({}) as never);
  return render(<AuthProvider session={session}>{ui}</AuthProvider>);
}

async function showEditor(payment: Row, provider: string | null, label?: string) {
  const { PaymentReferenceEditor } = await import('./PaymentReferenceEditor');
  const onSaved = vi.fn();
  const row = vi.fn();
  await withAuth(
    <div role="row" onClick={row} onKeyDown={row}>
      <PaymentReferenceEditor payment={payment} provider={provider} label={label} onSaved={onSaved} />
    </div>,
  );
  return { onSaved, row };
}

const fixRequests = async (since: number) => (await cloud.log(since)).filter((e) => e.method === 'POST' && e.path.endsWith('/reference'));

describe('PaymentReferenceEditor', () => {
  it.each([
    // provider, status, verification, reference -> what shows
    { provider: 'telebirr', status: 'paid', verification: null, reference: null, shows: 'add' },
    { provider: 'telebirr', status: ' PAID ', verification: 'not_found', reference: 'CE12ABC3D4', shows: 'edit' },
    { provider: 'telebirr', status: 'paid', verification: 'pending', reference: 'CE12ABC3D4', shows: 'edit' },
    { provider: 'telebirr', status: 'paid', verification: 'rejected', reference: 'CE12ABC3D4', shows: 'locked' },
    { provider: 'cbe', status: 'paid', verification: 'Verified', reference: 'FT25295ZQ8K1', shows: 'locked' },
    { provider: 'cbe', status: 'paid', verification: 'approved', reference: null, shows: 'nothing' },
    { provider: 'telebirr', status: 'pending', verification: null, reference: 'CE12ABC3D4', shows: 'plain' },
    { provider: 'telebirr', status: 'pending', verification: null, reference: null, shows: 'nothing' },
    { provider: null, status: 'paid', verification: null, reference: null, shows: 'nothing' },
    { provider: null, status: 'paid', verification: null, reference: 'CASH-NOTE', shows: 'plain' },
  ])('$provider $status $verification $reference: $shows', async ({ provider, status, verification, reference, shows }) => {
    const { PaymentReferenceEditor } = await import('./PaymentReferenceEditor');
    const payment = { id: 'p1', status, verification_status: verification, reference };
    const { container } = await withAuth(<PaymentReferenceEditor payment={payment} provider={provider} onSaved={() => undefined} />);
    const button = screen.queryByRole('button');
    const locked = screen.queryByTitle('Check accepted; ask the owner to change it');
    switch (shows) {
      case 'nothing':
        expect(container.innerHTML).toBe('');
        break;
      case 'add':
        expect(button?.title).toBe('Add the transaction reference');
        expect(button?.textContent).toBe('Add reference');
        break;
      case 'edit':
        expect(button?.title).toBe('Edit the transaction reference');
        expect(button?.textContent).toBe(reference);
        break;
      case 'locked':
      case 'plain':
        expect(button).toBeNull();
        expect(locked?.textContent).toBe(reference);
        expect(within(locked!).queryByLabelText('Locked') !== null).toBe(shows === 'locked');
        break;
    }
  });

  it('sends "ft 25 295-zq8k1" as FT25295ZQ8K1, with the signed-in user, and patches the row', async () => {
    const p = await paidPayment('cbe');
    const since = await cloud.lastSeq();
    const { onSaved, row } = await showEditor(p, 'cbe', 'Ref');
    fireEvent.click(screen.getByRole('button', { name: /Ref/ }));
    const input = screen.getByLabelText('Transaction reference') as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: 'ft 25 295-zq8k1' } });
    expect(input.value).toBe('FT 25 295-ZQ8K1');
    expect(screen.getByRole('button', { name: 'Save & check' })).toHaveProperty('disabled', false);
    fireEvent.keyDown(input, { key: 'Enter' });
    await waitFor(() => expect(onSaved).toHaveBeenCalledWith(p.id, { reference: 'FT25295ZQ8K1', verification_status: 'pending' }));
    const sent = await fixRequests(since);
    expect(sent.map((e) => e.body)).toMatchObject([{ reference: 'FT25295ZQ8K1', cashier_id: 'user-cashier', cashier_name: 'cashier' }]);
    expect(toasts).toEqual(['ok: Reference updated']);
    expect(screen.queryByLabelText('Transaction reference')).toBeNull();
    expect(row).not.toHaveBeenCalled();
  });

  it('a reference failing its format shows the message and is not sent, by button or Enter', async () => {
    const p = await paidPayment('telebirr');
    const since = await cloud.lastSeq();
    const { onSaved } = await showEditor(p, 'telebirr');
    fireEvent.click(screen.getByRole('button', { name: 'Add reference' }));
    const input = screen.getByLabelText('Transaction reference');
    fireEvent.change(input, { target: { value: 'ce12-abc' } });
    expect(screen.getByText("Doesn't look like a Telebirr reference. 10 characters, on the customer's Telebirr SMS.")).toBeTruthy();
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(screen.getByRole('button', { name: 'Save & check' })).toHaveProperty('disabled', true);
    fireEvent.keyDown(input, { key: 'Enter' });
    // Blanks and hyphens alone are empty: nothing to save either.
    fireEvent.change(input, { target: { value: ' - ' } });
    expect(screen.getByRole('button', { name: 'Check again' })).toHaveProperty('disabled', true);
    await act(async () => payments.settlePaymentPushes());
    expect(await fixRequests(since)).toEqual([]);
    expect(onSaved).not.toHaveBeenCalled();
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(screen.getByRole('button', { name: 'Add reference' })).toBeTruthy();
  });

  it('offline the reference is queued: toast, pending patch, nothing sent until the cloud is back', async () => {
    const p = await paidPayment('telebirr', 'CE12ABC3D4');
    t.setOnline(false);
    const since = await cloud.lastSeq();
    const { onSaved } = await showEditor({ ...p, verification_status: 'not_found' }, 'telebirr');
    fireEvent.click(screen.getByRole('button', { name: 'CE12ABC3D4' }));
    fireEvent.change(screen.getByLabelText('Transaction reference'), { target: { value: 'ce99xyz123' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save & check' }));
    await waitFor(() => expect(onSaved).toHaveBeenCalledWith(p.id, { reference: 'CE99XYZ123', verification_status: 'pending' }));
    expect(toasts).toEqual(['ok: Saved. It will be checked when the till is back online.']);
    expect(await fixRequests(since)).toEqual([]);
    expect(JSON.parse(localStorage.getItem('pv_reference_fix_queue') ?? '[]')).toMatchObject([{ payment_id: p.id, reference: 'CE99XYZ123' }]);
    expect(t.local('payments', 'id = ?', p.id)[0]).toMatchObject({ reference: 'CE99XYZ123', verification_status: 'pending' });
  });

  it.each([
    { stored: 'CE12ABC3D4', verification: null, save: 'Check again', sent: 0, toast: [] as string[] },
    { stored: 'CE12ABC3D4', verification: 'not_found', save: 'Check again', sent: 1, toast: ['ok: Checking again'] },
    { stored: 'ce12 abc3d4', verification: null, save: 'Save & check', sent: 1, toast: ['ok: Reference updated'] },
  ])('the reference $stored kept as it is, with check $verification: $sent sent', async ({ stored, verification, save: saveName, sent, toast }) => {
    const p = await paidPayment('telebirr', 'CE12ABC3D4');
    const since = await cloud.lastSeq();
    const { onSaved } = await showEditor({ ...p, reference: stored, verification_status: verification }, 'telebirr');
    fireEvent.click(screen.getByRole('button', { name: stored }));
    const save = screen.getByRole('button', { name: saveName });
    fireEvent.click(save);
    await waitFor(() => expect(screen.queryByLabelText('Transaction reference')).toBeNull());
    expect((await fixRequests(since)).length).toBe(sent);
    expect(toasts).toEqual(toast);
    expect(onSaved).toHaveBeenCalledTimes(sent);
  });

  it("the cloud's refusal is toasted in its words and the typed text stays", async () => {
    const p = await paidPayment('telebirr', 'CE12ABC3D4');
    await cloud.fault({ mode: 'status', status: 409, method: 'POST', path: '/api/payment-verifications/payments/*/reference', body: { status: 'error', message: 'The reference is locked once accepted' }, times: 1 });
    const { onSaved } = await showEditor({ ...p, verification_status: 'pending' }, 'telebirr');
    fireEvent.click(screen.getByRole('button', { name: 'CE12ABC3D4' }));
    fireEvent.change(screen.getByLabelText('Transaction reference'), { target: { value: 'CE00000001' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save & check' }));
    await waitFor(() => expect(toasts).toEqual(['error: The reference is locked once accepted']));
    expect((screen.getByLabelText('Transaction reference') as HTMLInputElement).value).toBe('CE00000001');
    expect(screen.getByRole('button', { name: 'Save & check' })).toHaveProperty('disabled', false);
    expect(onSaved).not.toHaveBeenCalled();
  });
});

describe('PaymentCheckDialog and PaymentCheckLoader', () => {
  async function showDialog(paymentId: string | null) {
    const { PaymentCheckDialog } = await import('./PaymentCheckDialog');
    const onClose = vi.fn();
    const onChanged = vi.fn();
    const view = await withAuth(<PaymentCheckDialog paymentId={paymentId} paidAt={null} onClose={onClose} onChanged={onChanged} />);
    return { ...view, onClose, onChanged };
  }

  it.each([
    { phase: 'ready', text: 'Checking with the bank…' },
    { phase: 'none', text: 'No check found for this payment.' },
    { phase: 'error', text: "Couldn't load the check from the server. It may need updating." },
    { phase: 'offline', text: 'Check details show when the till is online.' },
  ])('phase $phase', async ({ phase, text }) => {
    const p = await paidPayment('telebirr', phase === 'none' ? undefined : 'CE12ABC3D4');
    if (phase === 'error') await cloud.fault({ mode: 'status', status: 500, method: 'GET', path: '/api/payment-verifications/payments/*', times: 1 });
    if (phase === 'offline') t.setOnline(false);
    await showDialog(p.id);
    const dialog = screen.getByRole('dialog', { name: 'Payment check' });
    expect(within(dialog).getByText("The transaction reference compared with the bank's receipt.")).toBeTruthy();
    expect(await within(dialog).findByText(text)).toBeTruthy();
  });

  it('a fix from the card patches the lists and reads the check again; closing calls onClose', async () => {
    const p = await paidPayment('telebirr', 'CE12ABC3D4');
    await cloud.decideCheck(p.id, { status: 'not_found', provider_label: 'Telebirr' });
    const { onChanged, onClose } = await showDialog(p.id);
    const input = await screen.findByLabelText('Transaction reference');
    fireEvent.change(input, { target: { value: 'ce99-xyz 1234' } });
    fireEvent.submit(input.closest('form')!);
    await waitFor(() => expect(onChanged).toHaveBeenCalledWith(p.id, { reference: 'CE99XYZ1234', verification_status: 'pending' }));
    expect(toasts).toEqual(['ok: Reference updated']);
    expect(await screen.findByText('Checking with the bank…')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['lower case with a dash and a blank', 'ce99-xyz 1234'],
    ['blanks around', '  CE99XYZ1234  '],
    ['already in form', 'CE99XYZ1234'],
  ])('a fix typed %s is sent and stored normalised', async (_name, typed) => {
    const p = await paidPayment('telebirr', 'CE12ABC3D4');
    await cloud.decideCheck(p.id, { status: 'not_found', provider_label: 'Telebirr' });
    const { onChanged } = await showDialog(p.id);
    const since = await cloud.lastSeq();
    const input = await screen.findByLabelText('Transaction reference');
    fireEvent.change(input, { target: { value: typed } });
    fireEvent.submit(input.closest('form')!);
    await waitFor(() => expect(onChanged).toHaveBeenCalled());
    expect((await fixRequests(since)).map((e) => e.body.reference)).toEqual(['CE99XYZ1234']);
    expect(t.local('payments', 'id = ?', p.id)[0].reference).toBe('CE99XYZ1234');
  });

  it('is closed without a payment id', async () => {
    await showDialog(null);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('"Paid twice?" in the payments list and in Payment Details', () => {
  it('each payment of an order paid on two tills shows the mark with its till and cashier', async () => {
    const orderId = uid('order');
    await t.rows.upsertRow('orders', { id: orderId, status: 'done', payment_status: 'paid', total_amount: 80, items: [], synced: 1 });
    const made = [
      { id: uid('pa'), paid_on_till_code: 'A', processed_by_name: 'Hana Tesfaye', payment_method: 'cash', created_at: '2026-01-05T09:30:00.000Z' },
      { id: uid('pb'), paid_on_till_name: 'Back counter', processed_by_name: 'Dawit Alemu', payment_method: 'telebirr', created_at: '2026-01-05T09:31:00.000Z' },
    ];
    for (const p of made) await t.rows.upsertRow('payments', { ...p, order_id: orderId, amount: 80, status: 'paid', duplicate_payment: true, synced: 1 });
    const { paymentListRow } = await import('./orderListRules');
    const { PaymentsTable } = await import('./PaymentsTable');
    const rows = t.local('payments', 'order_id = ?', orderId).map((p) => paymentListRow(p, null, false, {}));
    await withAuth(<PaymentsTable rows={rows} methodStyles={{}} onView={vi.fn()} onOpenCheck={vi.fn()} providers={{}} onReferenceSaved={vi.fn()} />);
    const shown = screen.getAllByRole('row').slice(1).map((r) => [within(r).queryByText('Paid twice?') !== null, r.textContent?.includes('Till A · Hana Tesfaye'), r.textContent?.includes('Back counter · Dawit Alemu')]);
    expect(shown.sort()).toEqual([[true, false, true], [true, true, false]]);
    cleanup();

    const { PaymentDetailsDialog } = await import('./PaymentDetailsDialog');
    render(<PaymentDetailsDialog viewOpen setViewOpen={vi.fn()} viewLoading={false} viewPayment={t.local('payments', 'id = ?', made[1].id)[0]} viewOrder={null} onOpenCheck={vi.fn()} />);
    const dialog = screen.getByRole('dialog', { name: 'Payment Details' });
    expect(within(dialog).getByText('Back counter')).toBeTruthy();
    expect(within(dialog).getByText('Dawit Alemu')).toBeTruthy();
    const list = await within(dialog).findByRole('list', { name: 'Payments of this order' });
    expect(within(list).getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      `Till A · Hana Tesfaye${new Date(made[0].created_at).getHours().toString().padStart(2, '0')}:${new Date(made[0].created_at).getMinutes().toString().padStart(2, '0')} · Cash80.00 Birr`,
      `Back counter · Dawit Alemu (this payment)${new Date(made[1].created_at).getHours().toString().padStart(2, '0')}:${new Date(made[1].created_at).getMinutes().toString().padStart(2, '0')} · Telebirr80.00 Birr`,
    ]);
  });
});
