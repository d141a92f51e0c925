// The recent payments panel from its props alone: row labels and chips, what an open row shows,
// and odd rows that must still render.
import { formatMoney } from '../../data/money';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { services } from '../../data/serviceRegistry';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { OrderIndex, Row } from '../home/dashboardTypes';
import { verificationCheckOf, type VerificationCheck } from '../verification/referenceRules';
import { RecentPaymentsPanel, type RecentPaymentsPanelProps } from './RecentPaymentsPanel';

afterEach(() => cleanup());

const emptyIndex = (): OrderIndex => ({ byId: new Map(), byRemoteId: new Map(), byLocalId: new Map() });

function indexOf(orders: Row[]): OrderIndex {
  const index = emptyIndex();
  for (const o of orders) {
    if (o.id) index.byId.set(String(o.id), o);
    if (o.remote_id) index.byRemoteId.set(String(o.remote_id), o);
    if (o.localId) index.byLocalId.set(String(o.localId), o);
  }
  return index;
}

function check(raw: Row): VerificationCheck {
  return verificationCheckOf({ id: 'chk', reference: 'CE12ABC3D4', status: 'pending', editable: true, payments: [], ...raw })!;
}

function show(props: Partial<RecentPaymentsPanelProps> & { payments: Row[] }) {
  const toggle = vi.fn();
  const all: RecentPaymentsPanelProps = {
    loading: false,
    expandedPaymentIds: new Set(),
    loadingOrderIds: new Set(),
    orderDetailsById: {},
    orderIndex: emptyIndex(),
    formatCurrency: (v) => formatMoney(v),
    getOrderUnitBreakdown: (o) => ({ items: Array.isArray(o?.items) ? o.items : [], subtotal: 0 }),
    getItemSubtotalBirr: (i) => Number((i as Row)?.subtotal) || 0,
    getPaymentAmountForSelection: (p) => (typeof p?.amount === 'number' ? p.amount : 0),
    toggleRecentPaymentDetails: toggle,
    onFixReference: vi.fn(),
    ...props,
  };
  render(<RecentPaymentsPanel {...all} />);
  return { toggle };
}

const rowButtons = () => within(screen.getByRole('list', { name: 'Payments' })).getAllByRole('button');
const details = () => screen.getAllByRole('region').filter((r) => r.getAttribute('aria-label')?.startsWith('Payment details'));

describe('rows', () => {
  it.each([
    ['cbe', 'CBE Birr'],
    ['telebirr', 'telebirr'],
    ['mobile_money', 'Mobile money'],
  ])('the method %s is shown as %s', async (key, shown) => {
    const methods = [
      { name: 'cbe', display_name: 'CBE Birr' },
      { name: 'telebirr', display_name: 'telebirr' },
    ];
    vi.spyOn(services, 'settings', 'get').mockReturnValue({ getPaymentMethods: async () => ({ data: { data: { payment_methods: methods } } }) } as never);
    show({ payments: [{ id: 'p1', order_id: 'o1', order_number: 4, status: 'paid', amount: 50, payment_method: key }] });
    await waitFor(() => expect(rowButtons()[0].textContent).toContain(`${shown}50.00 Birr`));
    vi.restoreAllMocks();
  });

  it('labels: till label of the payment, else of the order; order numbers; a key hashed; none', () => {
    const peerOrder = { id: 'uuid-peer', till_code: 'T2', till_order_number: 14, table_number: '7' };
    show({
      payments: [
        { id: 'p1', order_id: 'uuid-peer', status: 'paid', amount: 50, payment_method: 'cash', created_at: '2026-03-14T09:05:00' },
        { id: 'p2', order_id: 'o2', till_code: 'T1', till_order_number: '3', order_number: 9, status: 'paid', amount: 20, payment_method: 'bank_transfer' },
        { id: 'p3', order_id: 'o3', order_number: 12, status: 'pending', amount: 10 },
        { id: 'p4', meta: JSON.stringify({ orderId: 'abc' }), status: 'cancelled', amount: 5 },
        { id: 'p5', status: 'paid', amount: 'junk', created_at: 'not a time' },
      ],
      orderIndex: indexOf([peerOrder]),
    });
    const texts = rowButtons().map((b) => b.textContent);
    expect(texts[0]).toBe('T2-14Table 7 · 09:05Cash50.00 Birr');
    expect(texts[1]).toMatch(/^T1-3.*Bank transfer20.00 Birr$/);
    expect(texts[2]).toMatch(/^#12—pending.*10.00 Birr$/);
    // hashOrderId('abc') = 96354
    expect(texts[3]).toMatch(/^#96354—deleted/);
    expect(texts[4]).toBe('—Unknown0.00 Birr');
    expect(screen.getByLabelText('5 payments').textContent).toBe('5');
  });

  it('"Paid twice?" shows whatever the verification status', () => {
    show({
      payments: [
        { id: 'a', order_id: 'o1', status: 'paid', duplicate_payment: true, payment_method: 'cash' },
        { id: 'b', order_id: 'o2', status: 'paid', duplicate_payment: true, verification_status: 'verified', reference: 'CE12ABC3D4' },
        { id: 'c', order_id: 'o3', status: 'paid', duplicate_payment: true },
        { id: 'd', order_id: 'o4', status: 'paid' },
      ],
      checksByPaymentId: new Map([['c', check({ id: 'c1', status: 'duplicate' })]]),
    });
    expect(rowButtons().map((b) => within(b).queryByText('Paid twice?') !== null)).toEqual([true, true, true, false]);
    expect(within(rowButtons()[1]).getByTitle('Receipt matches the bill · CE12ABC3D4').textContent).toBe('Verified');
    expect(within(rowButtons()[2]).getByText('Flagged')).toBeTruthy();
  });

  it.each([
    ['the check wins over the stored status', 'duplicate', 'verified', 'Reference already used for another payment · CE12ABC3D4'],
    ['a check without a status leaves the stored one', '', 'verified', 'Receipt matches the bill · CE12ABC3D4'],
    ['no check: the stored status', null, 'pending', 'Reference saved; checked against the receipt once online · CE12ABC3D4'],
  ])('status chip: %s', (_what, checkStatus, stored, title) => {
    const p = { id: 'p', order_id: 'o1', status: 'paid', reference: 'CE12ABC3D4', verification_status: stored };
    const checks = checkStatus === null ? new Map() : new Map([['p', check({ status: checkStatus, editable: false })]]);
    show({ payments: [p], checksByPaymentId: checks });
    expect(within(rowButtons()[0]).getByTitle(title)).toBeTruthy();
  });

  it('a retrying check shows its short label; a click on a row toggles it', () => {
    const p = { id: 'r', order_id: 'o1', status: 'paid', reference: 'CE12ABC3D4' };
    const { toggle } = show({ payments: [p], checksByPaymentId: new Map([['r', check({ attempts: 2, reason: 'Not there yet' })]]) });
    expect(within(rowButtons()[0]).getByText('Not found · retrying')).toBeTruthy();
    fireEvent.click(rowButtons()[0]);
    expect(toggle).toHaveBeenCalledWith(p);
  });

  it('placeholder while loading; "No recent payments" for none; junk in the list is left out', () => {
    show({ payments: [], loading: true });
    expect(screen.getByLabelText('Recent payments').getAttribute('aria-busy')).toBe('true');
    expect(screen.queryByText('No recent payments')).toBeNull();
    cleanup();
    show({ payments: [null, 'x', 3] as never });
    expect(screen.getByText('No recent payments')).toBeTruthy();
  });
});

describe('fix list', () => {
  it('keeps each check once, in payment order, with the labels of its payments', async () => {
    const onFixReference = vi.fn(async () => undefined);
    const shared = check({
      id: 'shared',
      status: 'not_found',
      payment_method: 'telebirr',
      payments: [
        { id: 'p1', order_number: 11, amount: 100 },
        { id: 'p2', till_code: 'T2', till_order_number: 5, amount: 50 },
      ],
    });
    const unnamed = check({ id: 'other', status: 'duplicate', payments: [{ id: 'p3', amount: 30 }] });
    const fine = check({ id: 'ok', status: 'verified', editable: false, payments: [{ id: 'p4' }] });
    show({
      payments: [
        { id: 'p3', order_id: 'o3', status: 'paid', paid_at: '2026-03-14T09:00:00' },
        { id: 'p1', order_id: 'o1', status: 'paid' },
        { id: 'p2', order_id: 'o2', status: 'paid' },
        { id: 'p4', order_id: 'o4', status: 'paid' },
      ],
      checksByPaymentId: new Map([
        ['p1', shared],
        ['p2', shared],
        ['p3', unnamed],
        ['p4', fine],
      ]),
      onFixReference,
    });
    const section = screen.getByRole('region', { name: 'Payments that need a fix' });
    expect(within(section).getByRole('heading').textContent).toBe('2 payments need a fix');
    const entries = within(section).getAllByRole('listitem');
    expect(entries.map((e) => e.firstElementChild!.textContent)).toEqual(['Payment30.00 BirrDuplicate', '#11, T2-5150.00 Birr · TelebirrNot found']);
    const input = within(entries[1]).getByLabelText('Transaction reference');
    fireEvent.change(input, { target: { value: 'ce99 xyz1234' } });
    fireEvent.submit(input.closest('form')!);
    expect(onFixReference).toHaveBeenCalledWith('p1', 'ce99 xyz1234');
  });
});

describe('an open row', () => {
  const order = {
    id: 'o1',
    table_number: 3,
    waiter_name: 'Abebe',
    cashier_name: 'Sara',
    cashier_role: 'owner',
    items: [{ id: 'i1', menu_item_name: 'Shiro', quantity: 2.7, subtotal: 240 }, { id: 'i2', name: 'Tea', subtotal: 20 }, { id: 'i3' }],
  };

  it('a cash payment without reference opens to its order lines only', () => {
    show({ payments: [{ id: 'p', order_id: 'o1', status: 'paid', payment_method: 'cash' }], expandedPaymentIds: new Set(['p']), orderDetailsById: { o1: order } });
    const [open] = details();
    expect(within(open).getByText('Waiter: Abebe')).toBeTruthy();
    expect(within(open).getByText('Placed by Owner: Sara')).toBeTruthy();
    expect(within(open).getAllByRole('listitem').map((li) => li.textContent)).toEqual(['2 × Shiro240.00 Birr', '0 × Tea20.00 Birr', '0 × Item0.00 Birr']);
    expect(within(open).queryByText(/Payment check/)).toBeNull();
    expect(within(open).queryByRole('textbox')).toBeNull();
  });

  it('a verified locked check shows its reference " · locked once accepted"', () => {
    show({
      payments: [{ id: 'p', order_id: 'o1', status: 'paid', reference: 'CE12ABC3D4' }],
      expandedPaymentIds: ['p'],
      orderIndex: indexOf([order]),
      checksByPaymentId: new Map([['p', check({ status: 'verified', editable: false, provider_label: 'Telebirr' })]]),
    });
    const [open] = details();
    expect(within(open).getByText('Receipt matches the bill')).toBeTruthy();
    expect(within(open).getByText('· locked once accepted', { exact: false }).parentElement!.textContent).toBe('CE12ABC3D4 · locked once accepted');
    expect(within(open).queryByRole('textbox')).toBeNull();
  });

  it.each([
    ['no order key', { id: 'p' }, new Set<string>(), 'No order details'],
    ['details loading', { id: 'p', order_id: 'gone' }, new Set(['gone']), null],
    ['details that never came', { id: 'p', order_id: 'gone' }, new Set<string>(), 'Details unavailable'],
  ])('%s', (_what, payment, loadingOrderIds, text) => {
    show({ payments: [{ ...payment, status: 'paid', reference: 'CE12ABC3D4' }], expandedPaymentIds: new Set(['p']), loadingOrderIds, checksLoadError: 'server' });
    const [open] = details();
    if (text) expect(within(open).getByText(text)).toBeTruthy();
    else expect(within(open).getByLabelText('Loading order details')).toBeTruthy();
    // The reference still gets its correction form with the note of the load failure.
    expect(within(open).getByText("Couldn't load the check from the server. It may need updating.")).toBeTruthy();
    expect((within(open).getByLabelText('Transaction reference') as HTMLInputElement).value).toBe('CE12ABC3D4');
  });

  it('order lookup: by id, remote id, local id, then the fetched details', () => {
    const orders = [
      { id: 'a', table_number: 'A' },
      { id: 'x', remote_id: 'b', table_number: 'B' },
      { id: 'y', localId: 'c', table_number: 'C' },
    ];
    show({
      payments: ['a', 'b', 'c', 'd'].map((k) => ({ id: `p-${k}`, order_id: k, status: 'paid' })),
      orderIndex: indexOf(orders),
      orderDetailsById: { d: { id: 'd', table_number: 'D' } },
    });
    expect(rowButtons().map((b) => /Table (\w)/.exec(b.textContent ?? '')?.[1])).toEqual(['A', 'B', 'C', 'D']);
  });
});
