// The orders page over scripted order data: placeholders while loading, the header and count
// line, the method chip, paging (a reload that shrinks the list shows its last page), the derived
// paid state in the table, search by number, the details opened from a row, and items being added
// that outlive a reload.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AuthProvider } from '../../data/AuthProvider';
import { createAuthSession } from '../../data/authSession';
import { setSessionUser } from '../../data/session';
import type { OrderFilters } from './orderListRules';
import type { OrderData } from './useOrderData';
import type { OrderListData } from './useOrderList';

let data: OrderData;
let listeners: (() => void)[] = [];
// The page over the scripted lists, counted by the script's rules (the database's answer is
// held to the same rules in orderListView.test.ts).
vi.mock('./useOrderList', async () => {
  const { useEffect, useState } = await import('react');
  const { scriptOrderView } = await import('./orderListView');
  return {
    useOrderList: (_user: unknown, filters: OrderFilters, page: number, size: number): OrderListData => {
      const [, bump] = useState(0);
      useEffect(() => {
        const l = () => bump((n) => n + 1);
        listeners.push(l);
        return () => void (listeners = listeners.filter((x) => x !== l));
      }, []);
      const view = data.loading
        ? null
        : scriptOrderView({ orders: data.orders, paid: data, figureRows: data.figureRows }, { filters, page, size, usersMap: data.usersMap, floorDate: data.floorDate });
      return {
        loading: data.loading,
        view,
        checkByOrderId: data.checkByOrderId,
        patchOrderPayment: data.patchOrderPayment,
        paymentMethods: data.paymentMethods,
        usersMap: data.usersMap,
        lookbackDays: data.lookbackDays,
        reload: data.reload,
      };
    },
  };
});

const { OrdersPage } = await import('./OrdersPage');

const now = Date.now();
function order(n: number, extra: Record<string, unknown> = {}) {
  return {
    id: `o-${n}`,
    order_number: n,
    status: 'pending',
    payment_status: 'pending',
    type: 'cafe',
    table_number: String(n % 7),
    waiter_id: 'u-sara',
    total_amount: 100,
    items: [{ id: `i-${n}`, name: 'Tea', quantity: 1, unit_price: 100, subtotal: 100 }],
    created_at: new Date(now - n * 1000).toISOString(),
    ...extra,
  };
}

// The stored payments behind the scripted per-order entries, paid now: the tiles count these.
function paymentRowsOf(byOrder: OrderData['paymentsByOrderId']) {
  return Object.entries(byOrder).flatMap(([orderId, entries]) =>
    entries.map((e, i) => ({ id: `p-${orderId}-${i}`, order_id: orderId, payment_method: e.method, amount: e.amount, status: 'paid', created_at: new Date(now).toISOString() })),
  );
}

function dataWith(orders: Record<string, unknown>[], over: Partial<OrderData> = {}): OrderData {
  return {
    figureRows: { payments: paymentRowsOf(over.paymentsByOrderId ?? {}), deliveryPayments: [], orders },
    loading: false,
    orders,
    paidOrderIdSet: new Set(),
    paymentsByOrderId: {},
    paidPaymentsByOrderId: {},
    checkByOrderId: {},
    patchOrderPayment: vi.fn(),
    paymentMethods: [
      { key: 'cash', label: 'Cash', isActive: true, verificationProvider: null },
      { key: 'telebirr', label: 'Telebirr', isActive: true, verificationProvider: 'telebirr' },
    ],
    usersMap: { 'u-sara': { name: 'Sara Tadesse', role: 'waiter' }, 'u-dawit': { name: 'Dawit Haile', role: 'cashier' } },
    lookbackDays: 2,
    floorDate: null,
    reload: vi.fn(),
    ...over,
  };
}

function setData(next: OrderData) {
  data = next;
  act(() => listeners.forEach((l) => l()));
}

function show() {
  setSessionUser({ id: 'u-cashier', role: 'cashier', username: 'cashier', full_name: 'Dawit Haile' } as never);
  const session = createAuthSession(() => ({}) as never);
  render(
    <MemoryRouter>
      <AuthProvider session={session}>
        <OrdersPage />
      </AuthProvider>
    </MemoryRouter>,
  );
}

const rowLabels = () =>
  screen
    .getAllByRole('row')
    .slice(1)
    .map((r) => within(r).getAllByRole('cell')[0].querySelector('div')?.textContent);

beforeEach(() => {
  listeners = [];
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('the orders page', () => {
  it('shows placeholders while loading, then header, count line and the empty text', () => {
    data = dataWith([], { loading: true });
    show();
    expect(screen.getByLabelText('Loading orders')).toBeTruthy();
    setData(dataWith([]));
    expect(screen.getByRole('heading', { name: 'Orders' })).toBeTruthy();
    expect(screen.getByText('0 orders · 0.00 Birr ordered · Today')).toBeTruthy();
    expect(screen.getByText('No orders match these filters.')).toBeTruthy();
  });

  it('pages by ten and shows the last page when a reload leaves the page past it', () => {
    data = dataWith(Array.from({ length: 25 }, (_, i) => order(i + 1)));
    show();
    expect(screen.getByText('25 orders · 2,500.00 Birr ordered · Today')).toBeTruthy();
    expect(screen.getByText('Showing 1–10 of 25')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Previous' })).toHaveProperty('disabled', true);
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    expect(screen.getByText('Showing 21–25 of 25')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Next' })).toHaveProperty('disabled', true);
    setData(dataWith(Array.from({ length: 12 }, (_, i) => order(i + 1))));
    expect(screen.getByText('Showing 11–12 of 12')).toBeTruthy();
    expect(rowLabels()).toEqual(['#11', '#12']);
    // A search returns to the first page.
    fireEvent.change(screen.getByRole('textbox', { name: 'Search orders' }), { target: { value: '#1' } });
    expect(screen.getByText('Showing 1–4 of 4')).toBeTruthy();
    expect(rowLabels()).toEqual(['#1', '#10', '#11', '#12']);
    fireEvent.change(screen.getByRole('textbox', { name: 'Search orders' }), { target: { value: '#12' } });
    expect(rowLabels()).toEqual(['#12']);
  });

  it('counts "paid" the one way: by payments, by status or payment_status', () => {
    data = dataWith(
      [
        order(1),
        order(2, { payment_status: 'paid' }),
        order(3, { status: 'done' }),
        order(4, { status: 'cancelled', total_amount: 70 }),
        order(5, { items: [{ name: 'Tea', quantity: 2, notes: 'no sugar' }, { name: 'Cake', quantity: 3, status: 'cancelled' }], notes: 'Window seat' }),
      ],
      {
        paidOrderIdSet: new Set(['o-1']),
        paymentsByOrderId: { 'o-1': [{ method: 'cash', amount: 50 }, { method: 'telebirr', amount: 50 }] },
      },
    );
    show();
    const rows = screen.getAllByRole('row').slice(1);
    const cells = (i: number) => within(rows[i]).getAllByRole('cell').map((c) => c.textContent);
    // Paid with (column 3) and the status badge (column 4).
    expect([0, 1, 2, 3, 4].map((i) => [cells(i)[3], cells(i)[4]])).toEqual([
      ['Cash50.00 BirrTelebirr50.00 Birr', 'paid'],
      ['—', 'paid'],
      ['—', 'paid'],
      ['Not paid', 'deleted'],
      ['Not paid', 'pending'],
    ]);
    expect(cells(4)[0]).toBe('#52 items3 cancelledWindow seat · Tea: no sugar');
    expect(cells(0)[1]).toBe('Table 1 · Sara Tadesse');
    // The voided order counts, its amount does not.
    expect(screen.getByText('5 orders · 400.00 Birr ordered · Today')).toBeTruthy();
  });

  it('a method tile filters; its chip clears the filter; the check chip counts the other checked payments', () => {
    data = dataWith([order(1), order(2), order(3)], {
      paidOrderIdSet: new Set(['o-1', 'o-2']),
      paymentsByOrderId: { 'o-1': [{ method: 'cash', amount: 40 }, { method: 'telebirr', amount: 60 }], 'o-2': [{ method: 'cash', amount: 100 }] },
      checkByOrderId: { 'o-1': { paymentId: 'p-1', status: 'wrong_receiver', reference: 'CE12ABC3D4', paidAt: null, count: 2 } },
    });
    show();
    fireEvent.click(screen.getByRole('button', { name: /^Telebirr 1 order/ }));
    expect(screen.getByText('Telebirr · 60.00 Birr across 1 order')).toBeTruthy();
    expect(screen.getByText('Paid with: Telebirr')).toBeTruthy();
    expect(screen.getByText('Showing 1–1 of 1 · split payments count under each method used')).toBeTruthy();
    expect(rowLabels()).toEqual(['#1']);
    const chip = within(screen.getAllByRole('row')[1]).getByTitle(/view check$/);
    expect(chip.getAttribute('title')).toContain('CE12ABC3D4 (+1 more checked)');
    fireEvent.click(screen.getByRole('button', { name: 'Clear payment method filter' }));
    expect(screen.getByText('Showing 1–3 of 3')).toBeTruthy();
    expect(screen.queryByText(/^Paid with: /)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /^Not paid 1 order/ }));
    expect(screen.getByText('Not paid · 100.00 Birr across 1 order')).toBeTruthy();
    expect(rowLabels()).toEqual(['#3']);
  });

  it.each([
    ['a table', { table_number: '2' }, 'Table 2 · Sara Tadesse'],
    ['a numbered table', { table_number: 12 }, 'Table 12 · Sara Tadesse'],
    ['no table', { table_number: null }, 'No table · Sara Tadesse'],
    ['a blank table', { table_number: '' }, 'No table · Sara Tadesse'],
  ])('the table column names %s in words, never "#" beside the order number', (_, extra, shown) => {
    data = dataWith([order(12, extra)]);
    show();
    const cells = within(screen.getAllByRole('row')[1]).getAllByRole('cell');
    expect(cells[0].querySelector('div')?.textContent).toBe('#12');
    expect(cells[1].textContent).toBe(shown);
  });

  it('Status, Total and the eye are pinned at the end while the other columns scroll', () => {
    data = dataWith([order(1)]);
    show();
    const heads = screen.getAllByRole('columnheader');
    const pinned = heads.filter((h) => h.className.split(' ').includes('sticky')).map((h) => h.textContent);
    expect(pinned).toEqual(['Status', 'Total', 'View']);
    const cells = within(screen.getAllByRole('row')[1]).getAllByRole('cell');
    expect(cells.filter((c) => c.className.split(' ').includes('sticky'))).toHaveLength(3);
  });

  it('a row opens its details, with Add Items for an open order', () => {
    data = dataWith([order(1)], { paymentsByOrderId: {} });
    show();
    fireEvent.click(screen.getByRole('button', { name: 'View order #1' }));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('Waiter').nextElementSibling?.textContent).toBe('Sara Tadesse');
    expect(within(dialog).getByRole('button', { name: 'Add Items' })).toBeTruthy();
  });

  it.each([
    ['by its waiter', {}, null, 'Sara Tadesse'],
    ['by a cashier for the waiter', { created_by_id: 'u-dawit', cashier_id: 'u-dawit' }, 'Placed by Dawit Haile', 'Dawit Haile'],
    ['by a cashier this till does not know', { created_by_id: 'u-gone' }, 'Placed by Cashier', 'N/A'],
    ['as a delivery by a cashier, without a waiter', { waiter_id: null, created_by_id: 'u-dawit', employee_name: 'Unknown', waiter_name: 'Unknown' }, 'Placed by Dawit Haile', 'Dawit Haile'],
  ])('names who placed an order placed %s', (_name, extra, rowLine, detail) => {
    data = dataWith([order(1, extra)], { paymentsByOrderId: {} });
    show();
    const row = screen.getByRole('button', { name: 'View order #1' }).closest('tr') as HTMLElement;
    expect(within(row).queryByText(/^Placed by/)?.textContent ?? null).toBe(rowLine);
    expect(row.textContent).not.toMatch(/Unknown/);
    fireEvent.click(screen.getByRole('button', { name: 'View order #1' }));
    expect(within(screen.getByRole('dialog')).getByText('Placed by').nextElementSibling?.textContent).toBe(detail);
  });

  it('items being added outlive a reload of the list behind the dialog', async () => {
    const { services } = await import('../../data/serviceRegistry');
    vi.spyOn(services.menu, 'getCafeMenu').mockResolvedValue({ data: { menuItems: [{ id: 'm-tea', name: 'Spiced Tea', price: 25 }] } } as never);
    data = dataWith([order(1)]);
    show();
    fireEvent.click(screen.getByRole('button', { name: 'View order #1' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Add Items' }));
    fireEvent.click((await screen.findAllByRole('button', { name: 'More Spiced Tea' }))[0]);
    const submit = () => within(screen.getByRole('region', { name: 'Order' })).getByRole('button', { name: /^Add/ });
    expect(submit().textContent).toBe('Add 1 item');
    setData({ ...data, loading: true });
    expect(screen.getByLabelText('Loading orders')).toBeTruthy();
    setData({ ...data, loading: false });
    expect(screen.getByRole('heading', { name: 'Add items to #1' })).toBeTruthy();
    expect(submit().textContent).toBe('Add 1 item');
  });
});
