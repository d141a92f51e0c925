// The verification widgets as a cashier sees them: texts, labels, disabled states and clicks.
import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PaymentCheckCard } from './PaymentCheckCard';
import { ReferenceFixForm } from './ReferenceFixForm';
import { verificationCheckOf, type VerificationCheck } from './referenceRules';
import { VerificationStatusChip } from './VerificationStatusChip';
import { WaiterReceiptBadge, WaiterReceiptCard } from './WaiterReceipt';
import { waiterReceiptOf } from './waiterReceipt';

afterEach(cleanup);

const birr = (n: number) => `${n.toFixed(2)} Birr`;
// Local times, so the texts hold in any time zone.
const local = (h: number, m: number, day = 5) => new Date(2026, 0, day, h, m).toISOString();
const NOW = () => new Date(2026, 0, 5, 15, 0);

function deferred() {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function check(extra: Record<string, unknown> = {}): VerificationCheck {
  return verificationCheckOf({
    id: 'c1',
    reference: 'CE12ABC3D4',
    status: 'not_found',
    attempts: 0,
    max_attempts: 5,
    editable: true,
    provider_label: 'Telebirr',
    created_at: local(9, 0),
    ...extra,
  })!;
}

function card(c: VerificationCheck, props: Partial<Parameters<typeof PaymentCheckCard>[0]> = {}) {
  const onFix = props.onFix ?? vi.fn();
  const view = render(<PaymentCheckCard check={c} paidAt={local(9, 30)} formatCurrency={birr} onFix={onFix} now={NOW} {...props} />);
  return { ...view, onFix };
}

describe('VerificationStatusChip', () => {
  it('draws nothing for an unknown status and the label with its tooltip otherwise', () => {
    for (const status of ['escalated', '', null, 'constructor']) {
      const { container } = render(<VerificationStatusChip status={status} reference="CE12ABC3D4" />);
      expect(container.innerHTML, String(status)).toBe('');
      cleanup();
    }
    render(<VerificationStatusChip status="duplicate" reference="CE12ABC3D4" />);
    expect(screen.getByText('Flagged')).toHaveProperty('title', 'Reference already used for another payment · CE12ABC3D4');
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('as a button, keeps its click and keys from the row around it', async () => {
    const user = userEvent.setup();
    const row = vi.fn();
    const rowKey = vi.fn();
    const open = vi.fn();
    render(
      <table>
        <tbody>
          <tr onClick={row} onKeyDown={rowKey}>
            <td>
              <VerificationStatusChip status="verified" onClick={open} />
            </td>
          </tr>
        </tbody>
      </table>,
    );
    const chip = screen.getByRole('button', { name: 'Verified' });
    expect(chip.title).toBe('Receipt matches the bill — view check');
    await user.click(chip);
    chip.focus();
    await user.keyboard('{Enter}');
    expect(open).toHaveBeenCalledTimes(2);
    expect(row).not.toHaveBeenCalled();
    expect(rowKey).not.toHaveBeenCalled();
    await user.click(screen.getByRole('cell'));
    expect(row).toHaveBeenCalledTimes(1);
  });
});

describe('PaymentCheckCard', () => {
  it('words the submit button by what is typed and by saving, and hands over the text as typed', async () => {
    const user = userEvent.setup();
    const pending = deferred();
    const onFix = vi.fn(() => pending.promise);
    card(check({ format_hint: 'Telebirr: 10 characters' }), { onFix });
    expect(screen.getByText('Payment check · Telebirr')).toBeTruthy();
    expect(screen.getByText('Telebirr has no receipt for this reference')).toBeTruthy();
    expect(screen.getByText("Telebirr: 10 characters. The old reference stays in the owner's history.")).toBeTruthy();
    const input = screen.getByLabelText('Transaction reference') as HTMLInputElement;
    expect(input.id).toBe('ref-fix-c1');
    expect(input.getAttribute('autocomplete')).toBe('off');
    expect(input.getAttribute('spellcheck')).toBe('false');
    expect(screen.getByRole('button', { name: 'Check again' })).toHaveProperty('disabled', false);

    await user.clear(input);
    expect(screen.getByRole('button', { name: 'Save & check' })).toHaveProperty('disabled', true);
    await user.type(input, 'ce 12-abc3d4');
    expect(screen.getByRole('button', { name: 'Check again' })).toBeTruthy();
    await user.clear(input);
    await user.type(input, 'ce 99-xyz1234{Enter}');
    expect(onFix).toHaveBeenCalledWith('ce 99-xyz1234');
    expect(screen.getByRole('button', { name: 'Checking…' })).toHaveProperty('disabled', true);
    await act(async () => pending.resolve());
    expect(screen.getByRole('button', { name: 'Save & check' })).toHaveProperty('disabled', false);
  });

  it('ends saving when the fix fails, and starts the typing over on a new reference', async () => {
    const user = userEvent.setup();
    const pending = deferred();
    const { rerender, onFix } = card(check(), { onFix: vi.fn(() => pending.promise) });
    const input = screen.getByLabelText('Transaction reference') as HTMLInputElement;
    await user.type(input, 'X');
    await user.click(screen.getByRole('button', { name: 'Save & check' }));
    expect(onFix).toHaveBeenCalledWith('CE12ABC3D4X');
    await act(async () => pending.reject(new Error('refused')));
    expect(screen.getByRole('button', { name: 'Save & check' })).toHaveProperty('disabled', false);
    rerender(<PaymentCheckCard check={check({ reference: 'CE99XYZ123' })} formatCurrency={birr} onFix={onFix} now={NOW} />);
    expect(input.value).toBe('CE99XYZ123');
    expect(screen.getByRole('button', { name: 'Check again' })).toBeTruthy();
  });

  it('locks an accepted reference and lists the earlier ones struck through', () => {
    card(
      check({
        status: 'verified',
        editable: false,
        provider_amount: 120,
        payments: [
          { id: 'p1', reference_history: [{ reference: 'CE00000001', changed_by_name: 'Dawit Haile' }, { reference: 'CE00000002' }] },
          { id: 'p2', reference_history: [{ reference: 'CE00000003', changed_by_name: null }] },
        ],
      }),
    );
    expect(screen.queryByLabelText('Transaction reference')).toBeNull();
    expect(screen.getByText('· locked once accepted', { exact: false }).parentElement!.textContent).toBe('CE12ABC3D4 · locked once accepted');
    const earlier = screen.getByText(/^Earlier:/);
    expect(earlier.textContent).toBe('Earlier: CE00000001 (Dawit Haile), CE00000002, CE00000003');
    expect([...earlier.querySelectorAll('s')].map((s) => s.textContent)).toEqual(['CE00000001', 'CE00000002', 'CE00000003']);
  });

  it('explains each wrong outcome in a sentence, and leaves it out when the facts are missing', () => {
    const cases: [Record<string, unknown>, string | null][] = [
      [{ status: 'duplicate', duplicate_of_orders: [41, '42'] }, 'Same reference as order #41, #42. If one transfer paid both, settle them together next time.'],
      [{ status: 'duplicate' }, null],
      [{ status: 'amount_mismatch', provider_amount: 100, expected_amount: 120 }, 'Receipt is 100.00 Birr, the bill is 120.00 Birr.'],
      [{ status: 'amount_mismatch', provider_amount: 100 }, null],
      [
        { status: 'wrong_receiver', receiver_name: 'Abebe Shop', receiver_account: '1000123456', expected_receiver_name: 'Kavrel Café', expected_receiver_account: '1000987654' },
        'Paid to Abebe Shop …3456, not Kavrel Café …7654.',
      ],
      [{ status: 'wrong_receiver', receiver_account: '123' }, 'Paid to ? 123, not your account.'],
      [{ status: 'wrong_receiver' }, null],
    ];
    for (const [extra, sentence] of cases) {
      const { container } = card(check(extra));
      const found = [...container.querySelectorAll('p')].map((p) => p.textContent).filter((t) => /^(Same|Receipt is|Paid to)/.test(t ?? ''));
      expect(found, JSON.stringify(extra)).toEqual(sentence ? [sentence] : []);
      cleanup();
    }
  });

  it('tells a retrying check how often it was tried and when it tries next', () => {
    card(check({ status: 'pending', attempts: 2, max_attempts: 5, reason: 'not found yet', next_attempt_at: local(14, 7) }));
    expect(screen.getByText('Telebirr has no receipt for this reference yet')).toBeTruthy();
    expect(screen.getByText('Tried 2 of 5 times · next try 14:07')).toBeTruthy();
    cleanup();
    card(check({ status: 'pending', attempts: 1, next_attempt_at: 'soon' }));
    expect(screen.getByText('Tried 1 of 5 times')).toBeTruthy();
    cleanup();
    card(check({ status: 'pending' }));
    expect(screen.getByText('Checking with the bank…')).toBeTruthy();
    expect(screen.queryByText(/^Tried/)).toBeNull();
  });

  it('warns about an FT date far from the payment, except on a verified check', () => {
    const ft = { reference: 'FT25295ZQ8K1', provider_label: 'CBE' };
    card(check(ft));
    expect(screen.getByText(/^The date inside this reference is .*References from the payment day start FT26005\. Check the customer's SMS\.$/)).toBeTruthy();
    cleanup();
    // Without paidAt: the first covered payment's time, then the check's creation.
    card(check({ ...ft, payments: [{ id: 'p1', paid_at: new Date(2025, 9, 22, 18).toISOString() }] }), { paidAt: null });
    expect(screen.queryByText(/^The date inside/)).toBeNull();
    cleanup();
    card(check({ ...ft, created_at: new Date(2025, 9, 23, 9).toISOString() }), { paidAt: undefined });
    expect(screen.queryByText(/^The date inside/)).toBeNull();
    cleanup();
    card(check({ ...ft, status: 'verified' }));
    expect(screen.queryByText(/^The date inside/)).toBeNull();
  });

  it('shows what the provider returned, behind a toggle when compact', async () => {
    const user = userEvent.setup();
    const c = check({ provider_amount: 100, expected_amount: 120, receiver_name: 'Kavrel Café', receiver_account: '1000987654', provider_date: local(11, 5) });
    card(c, { compact: true });
    expect(screen.queryByText('Receipt amount')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'See what Telebirr returned' }));
    const pairs = [...document.querySelectorAll('dt')].map((dt) => `${dt.textContent}: ${dt.nextElementSibling!.textContent}`);
    expect(pairs).toEqual(['Receipt amount: 100.00 Birr (bill 120.00 Birr)', 'Paid to: Kavrel Café …7654', 'From: —', 'Receipt time: Today 11:05']);
    await user.click(screen.getByRole('button', { name: 'Hide what Telebirr returned' }));
    expect(screen.queryByText('Receipt amount')).toBeNull();
    cleanup();

    // A check with few fields: dashes, no toggle, no sentence.
    card(verificationCheckOf({ id: 'bare', status: 'wrong_receiver', provider_amount: 50, provider_date: 'garbage' })!);
    expect(screen.getByText('Payment check · —')).toBeTruthy();
    expect([...document.querySelectorAll('dd')].map((d) => d.textContent)).toEqual(['50.00 Birr', '—', '—', '—']);
    expect(screen.queryByRole('button', { name: /returned$/ })).toBeNull();
    expect(screen.getByText('· locked once accepted', { exact: false }).parentElement!.textContent).toBe('— · locked once accepted');
  });
});

describe('ReferenceFixForm', () => {
  it('saves a corrected reference and words its button like the card', async () => {
    const user = userEvent.setup();
    const pending = deferred();
    const onFix = vi.fn(() => pending.promise);
    const { rerender } = render(<ReferenceFixForm reference="CE12ABC3D4" note="No check is loaded for this payment." onFix={onFix} />);
    expect(screen.getByText('Payment check')).toBeTruthy();
    expect(screen.getByText('No check is loaded for this payment.')).toBeTruthy();
    const input = screen.getByLabelText('Transaction reference') as HTMLInputElement;
    expect(input.id).toBe('ref-only-CE12ABC3D4');
    expect(screen.getByRole('button', { name: 'Check again' })).toBeTruthy();
    await user.clear(input);
    expect(screen.getByRole('button', { name: 'Save & check' })).toHaveProperty('disabled', true);
    await user.type(input, ' - -{Enter}');
    expect(screen.getByRole('button', { name: 'Save & check' })).toHaveProperty('disabled', true);
    expect(onFix).not.toHaveBeenCalled();
    await user.clear(input);
    await user.type(input, 'ce99xyz123{Enter}');
    expect(onFix).toHaveBeenCalledWith('ce99xyz123');
    expect(screen.getByRole('button', { name: 'Saving…' })).toHaveProperty('disabled', true);
    await act(async () => pending.resolve());
    rerender(<ReferenceFixForm reference="CE99XYZ123" onFix={onFix} />);
    expect(input.value).toBe('CE99XYZ123');
    expect(screen.getByRole('button', { name: 'Check again' })).toHaveProperty('disabled', false);
  });
});

describe('waiter receipts', () => {
  const order = (receipt: Record<string, unknown>) => ({ id: 'o1', meta: { waiter_receipt: { reference: 'CE12ABC3D4', payment_method: 'telebirr', ...receipt } } });

  it('reads the receipt from the order meta only; `verified` must be the cloud’s true', () => {
    expect(waiterReceiptOf({ id: 'o1', waiter_receipt: { reference: 'CE12ABC3D4', verified: true } })).toBeNull();
    for (const reference of ['  ', ' - ', {}, null]) expect(waiterReceiptOf({ id: 'o1', meta: { waiter_receipt: { reference } } }), String(reference)).toBeNull();
    expect(waiterReceiptOf(order({ reference: ' ce12 abc-3d4 ' }))?.reference).toBe('CE12ABC3D4');
    expect(waiterReceiptOf({ meta: JSON.stringify(order({ verified: true }).meta) })).toMatchObject({ verified: true });
    expect(waiterReceiptOf(order({ verified: 'true', status: ' PENDING ' }))).toMatchObject({ verified: false, status: 'pending' });
    expect(waiterReceiptOf({ meta: '{not json' })).toBeNull();
  });

  it('badges each state', () => {
    const cases: [Record<string, unknown> | null, string | null][] = [
      [null, null],
      [{ verified: true, status: 'verified' }, 'Receipt verified by waiter'],
      [{ status: 'pending' }, 'Receipt being checked'],
      [{ status: 'old_receipt' }, 'Receipt not verified · receipt is older than the order'],
      [{ status: 'escalated' }, 'Receipt not verified'],
    ];
    for (const [receipt, text] of cases) {
      const { container } = render(<WaiterReceiptBadge order={receipt ? order(receipt) : { id: 'o1', meta: {} }} />);
      expect(container.textContent || null, JSON.stringify(receipt)).toBe(text);
      cleanup();
    }
  });

  it('words the card by its state', () => {
    const cases: [Record<string, unknown>, string | null, string[]][] = [
      [
        { verified: true, waiter_name: 'Abebe Kebede', checked_at: local(10, 4), provider_amount: 120, receiver_name: 'Kavrel Café' },
        'Telebirr',
        ['Verified by Abebe Kebede · 10:04', 'Telebirr · CE12ABC3D4', '120.00 Birr to Kavrel Café', 'Already verified: no second check runs.'],
      ],
      [{ verified: true }, null, ['Verified', 'telebirr · CE12ABC3D4', 'Already verified: no second check runs.']],
      [
        { status: 'pending', receiver_name: 'Kavrel Café' },
        'Telebirr',
        ['Waiter scanned it; still being checked', 'Telebirr · CE12ABC3D4', 'to Kavrel Café', 'Method and reference are filled in from the scan. Confirm only if you are sure.'],
      ],
      [{ status: 'duplicate', reason: 'seen before' }, 'Telebirr', ['Not verified: already used for another order', 'Telebirr · CE12ABC3D4', 'Method and reference are filled in from the scan. Confirm only if you are sure.']],
      [{ status: 'escalated', reason: 'Bank timed out' }, '', ['Not verified: Bank timed out', 'telebirr · CE12ABC3D4', 'Method and reference are filled in from the scan. Confirm only if you are sure.']],
      [{ status: 'escalated', payment_method: null }, null, ['Not verified: check failed', 'CE12ABC3D4', 'Method and reference are filled in from the scan. Confirm only if you are sure.']],
    ];
    for (const [extra, label, lines] of cases) {
      const receipt = waiterReceiptOf(order(extra))!;
      const { container } = render(<WaiterReceiptCard receipt={receipt} methodLabel={label} formatCurrency={birr} />);
      const box = container.firstElementChild as HTMLElement;
      expect([...box.children].map((c) => c.textContent), JSON.stringify(extra)).toEqual(lines);
      expect(within(box).queryByRole('button')).toBeNull();
      cleanup();
    }
  });
});
