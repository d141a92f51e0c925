// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The credit panels of the organizations page over real SQLite and a devcloud: top-ups (refused
// amounts, a lost answer retried is stored once), service transactions (what "Total deduction"
// counts, refusals, overdrawing), the payment list's remaining amounts, the history's pages,
// answers for an organization no longer chosen, the starting dates and the pickers.
import { MONEY_FORM_HINT } from '../../data/money';
import { act, cleanup, render, renderHook, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../data/testing/deferred';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { manualTimers } from '../../data/testing/manualTimers';
import { getDayStartHour } from '../../data/businessDay';
import { captureToasts } from '../../data/testing/toastLog';
import { opsLayerPerTest } from '../../services/testing/opsLayer';
import { OrgPicker } from './OrgTopUpDialog';
import { showOrganizationsPage } from './orgPageForTests';
import { deductionTotal, localDateText, servicesToSend, topUpAmount, txnCountText, useOrgTransactionForm } from './useOrgTransactionForm';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'admin');
let toasts: string[];

beforeEach(async () => {
  await t.registry.initServices();
  toasts = await captureToasts();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const orgs = () => t.registry.services.organizations;
const ETHIO = 'org-ethio-tech';
const MINISTRY = 'org-ministry';

async function showTab(user: ReturnType<typeof userEvent.setup>, tab: string) {
  await showOrganizationsPage(t);
  await waitFor(() => expect(screen.queryByText('Loading...')).toBeNull());
  await user.click(screen.getByRole('tab', { name: tab }));
}

async function chooseOrg(user: ReturnType<typeof userEvent.setup>, name: string) {
  await user.click(screen.getByRole('combobox', { name: 'Organization *' }));
  await user.click(within(await screen.findByRole('listbox')).getByRole('option', { name: new RegExp(`^${name}`) }));
}

const posts = async (pathEnd: string) => (await cloud.log()).filter((e) => e.method === 'POST' && e.path.endsWith(pathEnd) && e.status !== null);
const topUp = (orgId: string, amount: number, payment_date = '2026-01-01') => orgs().addPayment(orgId, { id: `pay-${Math.random()}`, amount, payment_date, notes: '' });
const spend = (orgId: string, cost: number, transaction_date = '2026-01-02', notes = '') =>
  orgs().addTransaction(orgId, { id: `tx-${Math.random()}`, transaction_date, notes, services: [{ description: 'Lunch', cost }] });
const summary = async (orgId: string) => ((await orgs().getCreditSummary(orgId)).data as { data: Record<string, any> }).data;

describe('the ledger rules', () => {
  it.each([
    ['', null],
    ['0', null],
    ['-5', null],
    ['abc', null],
    ['12.5', 12.5],
    ['12,50', 12.5],
    ['1,250', 1250],
    ['1.250,50', null],
    [' 5000 ', 5000],
  ])('top-up amount %j is %j', (text, amount) => {
    expect(topUpAmount(text)).toBe(amount);
  });

  it.each([
    [[{ description: 'Lunch', cost: '400' }], [{ description: 'Lunch', cost: 400 }], 400],
    [[{ description: '  Coffee  ', cost: '' }], [{ description: 'Coffee', cost: 0 }], 0],
    [[{ description: 'Tea', cost: 'x' }, { description: '', cost: '50' }], [{ description: 'Tea', cost: 0 }], 0],
    [[{ description: '   ', cost: '50' }], [], 0],
    [[{ description: 'A', cost: '0.1' }, { description: 'B', cost: '0.2' }], [{ description: 'A', cost: 0.1 }, { description: 'B', cost: 0.2 }], 0.3],
  ])('rows %j send %j and deduct %s', (rows, sent, total) => {
    expect(servicesToSend(rows)).toEqual(sent);
    expect(deductionTotal(rows)).toBe(total);
  });

  it.each([
    [1, '1 txn'],
    [2, '2 txns'],
  ])('%s linked reads %s', (n, text) => expect(txnCountText(n)).toBe(text));

  it('writes a bare date as that day here', () => {
    expect(localDateText('2026-03-05')).toBe('05 Mar 2026');
    expect(localDateText(null)).toBe('—');
    expect(localDateText('soon')).toBe('soon');
  });

  it.each([
    [new Date(2026, 11, 20, 2, 0), '2026-12-19'],
    [new Date(2026, 11, 20, 10, 0), '2026-12-20'],
  ])('at %s the dates start on the business day %s', (now, key) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(now);
    const { result } = renderHook(() => useOrgTransactionForm());
    expect([result.current.payDate, result.current.txDate]).toEqual([key, key]);
  });

  it.each([
    ['both left on today', null, ['2026-03-10', '2026-03-10']],
    ['the transaction date picked by hand', '2026-03-01', ['2026-03-10', '2026-03-01']],
  ] as const)('past the roll-over the dates move to the new business day, %s', (_, picked, after) => {
    const timers = manualTimers(new Date(2026, 2, 10, getDayStartHour(), 0, 0).getTime() - 30_000);
    const { result, unmount } = renderHook(() => useOrgTransactionForm(timers));
    expect([result.current.payDate, result.current.txDate]).toEqual(['2026-03-09', '2026-03-09']);
    if (picked) act(() => result.current.setTxDate(picked));
    act(() => timers.advance(60_000));
    expect([result.current.payDate, result.current.txDate]).toEqual(after);
    unmount();
    expect(timers.pending()).toEqual([]);
  });

  it('offers in the pickers every organization not marked false or 0', async () => {
    const user = userEvent.setup();
    const rows = [
      { id: 'a', name: 'Text zero', is_active: '0', credit_balance: -20 },
      { id: 'b', name: 'Number zero', is_active: 0 },
      { id: 'c', name: 'False', is_active: false },
      { id: 'd', name: 'Absent' },
      { name: 'No id' },
    ];
    render(<OrgPicker id="p" orgs={rows} value="" onChange={vi.fn()} withBalance />);
    await user.click(screen.getByRole('combobox', { name: 'Organization *' }));
    expect(within(await screen.findByRole('listbox')).getAllByRole('option').map((o) => o.textContent)).toEqual(['Text zero — -20.00 Birr', 'Absent — 0.00 Birr']);
  });
});

describe('a top-up', () => {
  it('is refused without an organization or a valid amount, and sent as a number', async () => {
    const user = userEvent.setup();
    await showTab(user, 'Add Payment');
    await user.click(screen.getByRole('button', { name: 'Add Payment' }));
    expect(toasts).toEqual(['error: Select an organization']);
    await chooseOrg(user, 'Ethio Tech PLC');
    for (const amount of ['0', '-5']) {
      await user.clear(screen.getByLabelText('Amount (Birr) *'));
      await user.type(screen.getByLabelText('Amount (Birr) *'), amount);
      await user.click(screen.getByRole('button', { name: 'Add Payment' }));
    }
    await user.clear(screen.getByLabelText('Amount (Birr) *'));
    await user.click(screen.getByRole('button', { name: 'Add Payment' }));
    expect(toasts.slice(1)).toEqual([
      'error: Enter an amount above 0.',
      `error: "-5" is not an amount. ${MONEY_FORM_HINT}`,
      `error: ${MONEY_FORM_HINT}`,
    ]);
    expect(await posts('/payments')).toEqual([]);

    const date = (screen.getByLabelText('Payment Date') as HTMLInputElement).value;
    await user.type(screen.getByLabelText('Amount (Birr) *'), '12.5');
    await user.type(screen.getByLabelText('Notes (optional)'), 'Bank ref 77');
    await user.click(screen.getByRole('button', { name: 'Add Payment' }));
    await waitFor(() => expect(toasts).toContain('ok: Payment added successfully'));
    const [post] = await posts('/payments');
    expect(post.body).toMatchObject({ amount: 12.5, payment_date: date, notes: 'Bank ref 77' });
    expect(typeof post.body.id).toBe('string');
    // Amount and notes are cleared; the organization and date stay; the list's balances reload.
    expect((screen.getByLabelText('Amount (Birr) *') as HTMLInputElement).value).toBe('');
    expect((screen.getByLabelText('Notes (optional)') as HTMLTextAreaElement).value).toBe('');
    expect(screen.getByRole('combobox', { name: 'Organization *' }).textContent).toMatch(/^Ethio Tech PLC/);
    await waitFor(() => expect(screen.getByRole('combobox', { name: 'Organization *' }).textContent).toBe('Ethio Tech PLC — 12.50 Birr'));
  });

  it('credits "12,50" as 12.50 and refuses "1.250,50" with the expected form', async () => {
    const user = userEvent.setup();
    await showTab(user, 'Add Payment');
    await chooseOrg(user, 'Ethio Tech PLC');
    await user.type(screen.getByLabelText('Amount (Birr) *'), '1.250,50');
    await user.click(screen.getByRole('button', { name: 'Add Payment' }));
    expect(toasts).toEqual([`error: "1.250,50" is not an amount. ${MONEY_FORM_HINT}`]);
    expect(await posts('/payments')).toEqual([]);
    expect((screen.getByLabelText('Amount (Birr) *') as HTMLInputElement).value).toBe('1.250,50');

    await user.clear(screen.getByLabelText('Amount (Birr) *'));
    await user.type(screen.getByLabelText('Amount (Birr) *'), '12,50');
    await user.click(screen.getByRole('button', { name: 'Add Payment' }));
    await waitFor(() => expect(toasts).toContain('ok: Payment added successfully'));
    const [post] = await posts('/payments');
    expect(post.body.amount).toBe(12.5);
    expect((await summary(ETHIO)).credit_balance).toBe(12.5);
  });

  it('keeps its id through a lost answer, so the retry is stored once; the next one gets a new id', async () => {
    const user = userEvent.setup();
    await showTab(user, 'Add Payment');
    await chooseOrg(user, 'Ethio Tech PLC');
    await cloud.fault({ mode: 'drop', method: 'POST', path: `/api/organizations/${ETHIO}/payments`, times: 1 });
    await user.type(screen.getByLabelText('Amount (Birr) *'), '5000');
    await user.click(screen.getByRole('button', { name: 'Add Payment' }));
    await waitFor(() => expect(toasts).toEqual(['error: Failed to add payment']));
    expect((screen.getByLabelText('Amount (Birr) *') as HTMLInputElement).value).toBe('5000');
    await user.click(screen.getByRole('button', { name: 'Add Payment' }));
    await waitFor(() => expect(toasts).toContain('ok: Payment added successfully'));
    await user.type(screen.getByLabelText('Amount (Birr) *'), '10');
    await user.click(screen.getByRole('button', { name: 'Add Payment' }));
    await waitFor(() => expect(toasts.filter((x) => x === 'ok: Payment added successfully')).toHaveLength(2));

    const ids = (await cloud.log()).filter((e) => e.method === 'POST' && e.path.endsWith('/payments')).map((e) => e.body.id);
    expect(ids).toHaveLength(3);
    expect(ids[1]).toBe(ids[0]);
    expect(ids[2]).not.toBe(ids[0]);
    const s = await summary(ETHIO);
    expect(s.payments.map((p: { amount: number }) => p.amount).sort()).toEqual([10, 5000]);
    expect(s.credit_balance).toBe(5010);
  });

  it('says so when a retry after a lost answer finds the first amount stored, not the edited one', async () => {
    const user = userEvent.setup();
    await showTab(user, 'Add Payment');
    await chooseOrg(user, 'Ethio Tech PLC');
    await cloud.fault({ mode: 'drop', method: 'POST', path: `/api/organizations/${ETHIO}/payments`, times: 1 });
    await user.type(screen.getByLabelText('Amount (Birr) *'), '5000');
    await user.click(screen.getByRole('button', { name: 'Add Payment' }));
    await waitFor(() => expect(toasts).toEqual(['error: Failed to add payment']));
    await user.clear(screen.getByLabelText('Amount (Birr) *'));
    await user.type(screen.getByLabelText('Amount (Birr) *'), '500');
    await user.click(screen.getByRole('button', { name: 'Add Payment' }));
    await waitFor(() =>
      expect(toasts.at(-1)).toBe('plain: This payment was already recorded as 5,000.00 Birr; the amount entered now was not added.'),
    );
    expect(toasts).not.toContain('ok: Payment added successfully');
    expect((await summary(ETHIO)).credit_balance).toBe(5000);
  });

  it('fails offline with its text and keeps the input', async () => {
    const user = userEvent.setup();
    await showTab(user, 'Add Payment');
    await chooseOrg(user, 'Ministry of Culture');
    await user.type(screen.getByLabelText('Amount (Birr) *'), '300');
    t.setOnline(false);
    await user.click(screen.getByRole('button', { name: 'Add Payment' }));
    await waitFor(() => expect(toasts).toEqual(['error: Failed to add payment']));
    expect((screen.getByLabelText('Amount (Birr) *') as HTMLInputElement).value).toBe('300');
  });
});

describe('a service transaction', () => {
  it('deducts only the rows that are sent, refuses rows without a description, and may overdraw', async () => {
    const user = userEvent.setup();
    await topUp(ETHIO, 1000);
    await showTab(user, 'Record Transaction');
    expect(screen.getByText('Select an organization to see payment history.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Record Transaction' })).toHaveProperty('disabled', true);
    await chooseOrg(user, 'Ethio Tech PLC');
    const available = await screen.findByText('Available credit:');
    expect(available.textContent).toBe('Available credit: 1,000.00 Birr credit');
    expect(screen.queryByRole('button', { name: 'Remove service 1' })).toBeNull();

    await user.type(screen.getByLabelText('Service 1 cost'), '50');
    expect(screen.getByLabelText('Total deduction').textContent).toBe('0.00 Birr');
    await user.click(screen.getByRole('button', { name: 'Record Transaction' }));
    expect(toasts).toEqual(['error: Add at least one service with a description']);

    await user.click(screen.getByRole('button', { name: 'Add service' }));
    expect(screen.getByRole('button', { name: 'Remove service 1' })).toBeTruthy();
    await user.type(screen.getByLabelText('Service 2 description'), ' Catering ');
    await user.type(screen.getByLabelText('Service 2 cost'), '400');
    expect(screen.getByLabelText('Total deduction').textContent).toBe('400.00 Birr');
    await user.type(screen.getByLabelText('Notes (optional)'), 'Friday lunch');
    await user.click(screen.getByRole('button', { name: 'Record Transaction' }));
    await waitFor(() => expect(toasts).toContain('ok: Transaction recorded (automatically linked to payment)'));
    const [post] = await posts('/transactions');
    expect(post.body).toMatchObject({ notes: 'Friday lunch', services: [{ description: 'Catering', cost: 400 }] });
    expect(post.body.total_amount).toBeUndefined();

    // Rows and notes reset; the summary is read again.
    expect(screen.getByLabelText('Service 1 description')).toBeTruthy();
    expect(screen.queryByLabelText('Service 2 description')).toBeNull();
    await waitFor(() => expect(screen.getByText('Available credit:').textContent).toBe('Available credit: 600.00 Birr credit'));
    const history = screen.getByRole('list', { name: 'Payment History' });
    const entry = within(history).getByRole('button', { expanded: false });
    expect(entry.textContent).toContain('1,000.00 Birr');
    expect(entry.textContent).toContain('1 txn');
    await user.click(entry);
    expect(within(history).getByText('\u2212400.00 Birr')).toBeTruthy();
    expect(within(history).getByText('Catering')).toBeTruthy();
    await user.click(within(history).getByRole('button', { expanded: true }));
    expect(within(history).queryByText('\u2212400.00 Birr')).toBeNull();

    await user.type(screen.getByLabelText('Service 1 description'), 'Hall');
    await user.type(screen.getByLabelText('Service 1 cost'), '2000');
    await user.click(screen.getByRole('button', { name: 'Record Transaction' }));
    await waitFor(() => expect(screen.getByText('Available credit:').textContent).toBe('Available credit: 1,400.00 Birr overdrawn'));
  });

  it('deducts a cost typed "12,50" as 12.50 and refuses "1.250,50" with the expected form', async () => {
    const user = userEvent.setup();
    await topUp(ETHIO, 100);
    await showTab(user, 'Record Transaction');
    await chooseOrg(user, 'Ethio Tech PLC');
    await screen.findByText('Available credit:');
    await user.type(screen.getByLabelText('Service 1 description'), 'Tea');
    await user.type(screen.getByLabelText('Service 1 cost'), '1.250,50');
    await user.click(screen.getByRole('button', { name: 'Record Transaction' }));
    expect(toasts).toEqual([`error: "1.250,50" is not an amount. ${MONEY_FORM_HINT}`]);
    expect(await posts('/transactions')).toEqual([]);
    await user.clear(screen.getByLabelText('Service 1 cost'));
    await user.type(screen.getByLabelText('Service 1 cost'), '12,50');
    expect(screen.getByLabelText('Total deduction').textContent).toBe('12.50 Birr');
    await user.click(screen.getByRole('button', { name: 'Record Transaction' }));
    await waitFor(() => expect(toasts.some((x) => x.startsWith('ok: Transaction recorded'))).toBe(true));
    const [post] = await posts('/transactions');
    expect(post.body.services).toEqual([{ description: 'Tea', cost: 12.5 }]);
    await waitFor(() => expect(screen.getByText('Available credit:').textContent).toBe('Available credit: 87.50 Birr credit'));
  });

  it("never shows another organization's credit: none while the new one loads, and no re-read after the selection moved", async () => {
    const user = userEvent.setup();
    await topUp(ETHIO, 700);
    await topUp(MINISTRY, 300);
    const realSummary = orgs().getCreditSummary.bind(orgs());
    const realAdd = orgs().addTransaction.bind(orgs());
    const ministryHeld = deferred<void>();
    const recordHeld = deferred<void>();
    vi.spyOn(orgs(), 'getCreditSummary').mockImplementation((id) => (id === MINISTRY ? ministryHeld.promise.then(() => realSummary(id)) : realSummary(id)));
    vi.spyOn(orgs(), 'addTransaction').mockImplementation((id, tx) => recordHeld.promise.then(() => realAdd(id, tx)));
    await showTab(user, 'Record Transaction');
    await chooseOrg(user, 'Ethio Tech PLC');
    await waitFor(() => expect(screen.getByText('Available credit:').textContent).toBe('Available credit: 700.00 Birr credit'));
    await user.type(screen.getByLabelText('Service 1 description'), 'Lunch');
    await user.type(screen.getByLabelText('Service 1 cost'), '100');
    await user.click(screen.getByRole('button', { name: 'Record Transaction' }));

    await chooseOrg(user, 'Ministry of Culture');
    expect(screen.queryByText('Available credit:')).toBeNull();
    expect(screen.getByText('No payments recorded yet.')).toBeTruthy();
    ministryHeld.resolve(undefined);
    await waitFor(() => expect(screen.getByText('Available credit:').textContent).toBe('Available credit: 300.00 Birr credit'));
    recordHeld.resolve(undefined);
    await waitFor(() => expect(toasts).toContain('ok: Transaction recorded (automatically linked to payment)'));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Record Transaction' })).toHaveProperty('disabled', false));
    expect(screen.getByText('Available credit:').textContent).toBe('Available credit: 300.00 Birr credit');
    expect((await summary(ETHIO)).credit_balance).toBe(600);
  });

  it('keeps its rows when recording fails', async () => {
    const user = userEvent.setup();
    await showTab(user, 'Record Transaction');
    await chooseOrg(user, 'Ministry of Culture');
    await user.type(screen.getByLabelText('Service 1 description'), 'Coffee');
    await cloud.fault({ method: 'POST', path: `/api/organizations/${MINISTRY}/transactions`, status: 500, times: 1 });
    await user.click(screen.getByRole('button', { name: 'Record Transaction' }));
    await waitFor(() => expect(toasts).toEqual(['error: Failed to record transaction']));
    expect((screen.getByLabelText('Service 1 description') as HTMLInputElement).value).toBe('Coffee');
    expect(screen.getByRole('button', { name: 'Record Transaction' })).toHaveProperty('disabled', false);
  });
});

describe('the histories', () => {
  it('shows what is left of each payment', async () => {
    const user = userEvent.setup();
    await topUp(ETHIO, 1000, '2026-01-01');
    await spend(ETHIO, 400);
    await spend(ETHIO, 600, '2026-01-03', 'Board meeting');
    await topUp(MINISTRY, 1000, '2026-01-01');
    await spend(MINISTRY, 400);
    await showTab(user, 'Payment List');
    await chooseOrg(user, 'Ethio Tech PLC');
    const payments = await screen.findByRole('list', { name: 'Payments' });
    const entry = within(payments).getByRole('button');
    expect(entry.textContent).toContain('Fully used');
    expect(entry.textContent).toContain('2 txns');
    await user.click(entry);
    expect(within(payments).getAllByRole('row').map((r) => within(r).queryAllByRole('cell')[0]?.textContent)).toEqual([
      undefined,
      `${localDateText('2026-01-03')}· Board meeting`,
      localDateText('2026-01-02'),
    ]);
    expect(within(payments).getAllByText('-600.00 Birr')).toHaveLength(1);

    await chooseOrg(user, 'Ministry of Culture');
    await waitFor(() => expect(within(screen.getByRole('list', { name: 'Payments' })).getByRole('button').textContent).toContain('600.00 Birr remaining'));
  });

  it('pages the transactions from the cloud', async () => {
    const user = userEvent.setup();
    await topUp(ETHIO, 100, '2026-02-01');
    for (let day = 1; day <= 21; day++) await spend(ETHIO, day, `2026-01-${String(day).padStart(2, '0')}`);
    await spend(MINISTRY, 5, '2026-01-01');
    await showTab(user, 'Transaction History');
    await chooseOrg(user, 'Ethio Tech PLC');
    await screen.findByText('Page 1 of 2 (21 total)');
    expect(screen.getAllByRole('row')).toHaveLength(21);
    expect(screen.getByRole('button', { name: 'Previous' })).toHaveProperty('disabled', true);
    await user.click(screen.getByRole('button', { name: 'Next' }));
    await screen.findByText('Page 2 of 2 (21 total)');
    const rows = screen.getAllByRole('row').slice(1);
    expect(rows).toHaveLength(1);
    // Linked to the only payment, which came after every transaction: the cloud's choice.
    expect(within(rows[0]).getAllByRole('cell').map((c) => c.textContent)).toEqual([
      localDateText('2026-01-01'),
      'Lunch (1.00 Birr)',
      '-1.00 Birr',
      expect.stringMatching(/^Payment #/),
      '—',
    ]);
    expect(screen.getByRole('button', { name: 'Next' })).toHaveProperty('disabled', true);

    // Another organization starts again on page 1; a single page has no pager.
    await chooseOrg(user, 'Ministry of Culture');
    await waitFor(() => expect(screen.queryByText(/^Page /)).toBeNull());
    await waitFor(() => expect(screen.getAllByRole('row')).toHaveLength(2));
    expect(within(screen.getAllByRole('row')[1]).getAllByRole('cell')[3].textContent).toBe('Unlinked');
  });

  it('shows the empty states when the cloud cannot be reached', async () => {
    const user = userEvent.setup();
    await showTab(user, 'Transaction History');
    t.setOnline(false);
    await chooseOrg(user, 'Ethio Tech PLC');
    await screen.findByText('No data available.');
    await user.click(screen.getByRole('tab', { name: 'Payment List' }));
    await chooseOrg(user, 'Ethio Tech PLC');
    await screen.findByText('No payments found for this organization.');
    expect(toasts).toEqual([]);
  });

  const paymentEntry = () => within(screen.getByRole('list', { name: 'Payments' })).getByRole('button').textContent;
  const availableCredit = () => screen.getByText('Available credit:').textContent;
  const firstHistoryRow = () => screen.getAllByRole('row')[1]?.textContent;
  it.each([
    ['Payment List', 'getCreditSummary', paymentEntry, /^300.00 Birr295.00 Birr remaining/],
    ['Record Transaction', 'getCreditSummary', availableCredit, /^Available credit: 295.00 Birr credit$/],
    ['Transaction History', 'getTransactions', firstHistoryRow, /Tea \(5.00 Birr\)/],
  ] as const)('%s drops an answer for an organization no longer chosen', async (tab, method, shown, ministry) => {
    const user = userEvent.setup();
    await topUp(ETHIO, 700);
    await topUp(MINISTRY, 300);
    await orgs().addTransaction(MINISTRY, { id: 'tx-tea', transaction_date: '2026-01-02', notes: '', services: [{ description: 'Tea', cost: 5 }] });
    const real = (orgs()[method] as (...a: unknown[]) => Promise<unknown>).bind(orgs());
    const held = deferred<void>();
    let late: Promise<unknown> = Promise.resolve();
    vi.spyOn(orgs(), method).mockImplementation(((id: string, ...rest: unknown[]) => {
      const answer = id === ETHIO ? held.promise.then(() => real(id, ...rest)) : real(id, ...rest);
      if (id === ETHIO) late = answer;
      return answer;
    }) as never);
    await showTab(user, tab);
    await chooseOrg(user, 'Ethio Tech PLC');
    await chooseOrg(user, 'Ministry of Culture');
    await waitFor(() => expect(shown()).toMatch(ministry));
    await act(async () => {
      held.resolve(undefined);
      await late.catch(() => undefined);
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(shown()).toMatch(ministry);
  });
});

describe('an order confirmed on the page', () => {
  it('shows the charged balance in the list, the credit bar and the ledger without a reload', async () => {
    const user = userEvent.setup();
    await topUp(MINISTRY, 1000);
    await t.registry.services.orders.create({
      organization_id: MINISTRY,
      created_by_id: 'user-admin',
      type: 'cafe',
      items: [{ menu_item_id: 'item-tibs', menu_item_name: 'Tibs', quantity: 1, unit_price: 555, subtotal: 555 }],
      total_amount: 555,
      org_customer_name: 'Almaz',
    });
    await (await import('../../services/orderCommon')).settleBackgroundWork();
    await showTab(user, 'Record Transaction');
    await chooseOrg(user, 'Ministry of Culture');
    await waitFor(() => expect(screen.getByText('Available credit:').textContent).toBe('Available credit: 1,000.00 Birr credit'));

    await user.click(screen.getByRole('tab', { name: 'Orders' }));
    const ministry = () => within(screen.getByRole('navigation', { name: 'Organizations' })).getByRole('button', { name: /^Ministry of Culture/ });
    await waitFor(() => expect(ministry().textContent).toContain('Credit left 1,000.00 Birr · 555.00 Birr waiting'));
    await user.click(ministry());
    const row = await screen.findByRole('listitem', { name: /^Order / });
    await user.click(within(row).getByRole('button', { name: 'Confirm' }));
    await user.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Confirm' }));
    await waitFor(() => expect(toasts).toContain('ok: Payment confirmed'));

    // The bar: the balance after the charge, nothing waiting.
    await waitFor(() => expect(ministry().textContent).toContain('Credit left 445.00 Birr'));
    expect(ministry().textContent).not.toContain('waiting');
    await user.click(screen.getByRole('tab', { name: 'Organizations' }));
    const listed = screen.getAllByRole('row').find((r) => within(r).queryAllByRole('cell')[0]?.textContent === 'Ministry of Culture')!;
    expect(listed.textContent).toContain('445.00 Birr credit');
    await user.click(screen.getByRole('tab', { name: 'Record Transaction' }));
    expect(screen.getByText('Available credit:').textContent).toBe('Available credit: 445.00 Birr credit');
  });
});
