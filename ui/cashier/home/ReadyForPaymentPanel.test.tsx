// The ready-for-payment panel and its cancelled-today list over real SQLite rows: the order
// number search, the table box, adding items, the cancelled chips and the stored open state.
import { formatMoney } from '../../data/money';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshDataLayer, type FreshDataLayer } from '../../data/testing/dataLayer';
import { manualTimers } from '../../data/testing/manualTimers';
import type { Row } from './dashboardTypes';

let t: FreshDataLayer;
beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  localStorage.clear();
  t = await freshDataLayer();
  await t.db.getDb();
});
afterEach(() => {
  cleanup();
  sessionStorage.clear();
  vi.restoreAllMocks();
  t.dispose();
});

// The figures' helpers as the stats hook hands them over.
const itemSubtotal = (item: unknown) => Number((item as Row)?.subtotal) || 0;
const helpers = {
  formatCurrency: (v: unknown) => formatMoney(v),
  getItemSubtotalBirr: itemSubtotal,
  getOrderUnitBreakdown: (o: Row | null | undefined) => {
    const items = Array.isArray(o?.items) ? o!.items : [];
    return { items, subtotal: items.reduce((s: number, i: Row) => s + (i.status === 'cancelled' ? 0 : itemSubtotal(i)), 0) };
  },
  getOrderSubtotalForUnitAndMenuItem: (o: Row | null | undefined) => (typeof o?.total_amount === 'number' ? o.total_amount : 0),
};

function Landed() {
  const loc = useLocation();
  return <output aria-label="order entry state">{JSON.stringify(loc.state)}</output>;
}

async function renderPanel(all: Row[], over: Record<string, unknown> = {}) {
  const { ReadyForPaymentPanel } = await import('./ReadyForPaymentPanel');
  const { tableSummariesOf, visibleOrdersOf, ordersTotal } = await import('./tableFilter');
  const onConfirmPayment = vi.fn();
  function Home() {
    const [filter, setFilter] = useState('');
    const visible = visibleOrdersOf(all, filter);
    return (
      <ReadyForPaymentPanel
        orders={visible}
        loading={false}
        processingOrderIds={new Set()}
        isBlockingPaymentUi={false}
        tableNumberFilter={filter}
        setTableNumberFilter={setFilter}
        tableSummaries={tableSummariesOf(all)}
        visibleOrdersTotal={ordersTotal(visible)}
        onOpenSettleTable={() => undefined}
        settlingBatch={false}
        onConfirmPayment={onConfirmPayment}
        currentUserId="c1"
        currentUserRole="cashier"
        {...helpers}
        {...over}
      />
    );
  }
  render(
    <MemoryRouter initialEntries={['/dashboard']}>
      <Routes>
        <Route path="/dashboard" element={<Home />} />
        <Route path="/dashboard/cashier/create-order" element={<Landed />} />
      </Routes>
    </MemoryRouter>,
  );
  return { onConfirmPayment };
}

const shownOrders = () => {
  const list = screen.queryByRole('list', { name: 'Orders waiting for payment' });
  return list ? within(list).getAllByRole('listitem', { name: /^Order / }).map((li) => li.getAttribute('aria-label')) : [];
};
const search = () => screen.getByRole('textbox', { name: 'Order number' });
const tableBox = () => screen.getByRole('textbox', { name: 'Table number' }) as HTMLInputElement;

const order = (id: string, over: Row = {}): Row => ({ id, status: 'pending', payment_status: 'pending', total_amount: 100, ...over });

describe('the order list', () => {
  const orders = [
    order('a', { order_number: 12, table_number: '5' }),
    order('b', { order_number: 112, items: 'garbage' }),
    order('c', { order_number: 7, total_amount: 'unreadable', table_number: null }),
    order('d', { till_code: 'T1', till_order_number: 12, updated_at: 'not a date' }),
  ];

  it('finds the same orders for #12 and 12, and says when nothing matches', async () => {
    await renderPanel(orders);
    expect(within(screen.getByRole('region', { name: 'Ready for payment' })).getAllByText('4')[0]).toBeTruthy();
    expect(shownOrders()).toEqual(['Order #12', 'Order #112', 'Order #7', 'Order T1-12']);
    fireEvent.change(search(), { target: { value: '#12' } });
    const withHash = shownOrders();
    fireEvent.change(search(), { target: { value: ' 12' } });
    expect(shownOrders()).toEqual(withHash);
    expect(withHash).toEqual(['Order #12', 'Order #112', 'Order T1-12']);
    fireEvent.change(search(), { target: { value: ' 99 ' } });
    expect(shownOrders()).toEqual([]);
    screen.getByText('No order matching "99"');
    fireEvent.click(screen.getByRole('button', { name: 'Clear order number search' }));
    expect(shownOrders()).toHaveLength(4);
  });

  it('with no order waiting, a search says there is nothing waiting', async () => {
    await renderPanel([]);
    fireEvent.change(search(), { target: { value: '12' } });
    screen.getByText('No orders waiting for payment');
    expect(screen.queryByRole('textbox', { name: 'Table number' })).toBeNull();
  });

  it('typing b3 picks table B3; 9 leaves the filter; clearing the box clears it', async () => {
    await renderPanel([order('a', { order_number: 1, table_number: 'B3', total_amount: 40 }), order('b', { order_number: 2, table_number: '12', total_amount: 60 }), order('c', { order_number: 3, table_number: 'B3', total_amount: 2.5 })]);
    fireEvent.change(tableBox(), { target: { value: 'b3' } });
    const box = screen.getByRole('group', { name: 'Table filter' });
    expect(box.textContent).toContain('Table B3');
    expect(box.textContent).toContain('2 orders attached to this table');
    expect(box.textContent).toContain('Total due 42.50 Birr');
    expect(shownOrders()).toEqual(['Order #1', 'Order #3']);
    // The box follows the filter it set.
    expect(tableBox().value).toBe('B3');
    fireEvent.change(tableBox(), { target: { value: '9' } });
    expect(tableBox().value).toBe('9');
    expect(shownOrders()).toEqual(['Order #1', 'Order #3']);
    fireEvent.change(tableBox(), { target: { value: '12' } });
    expect(screen.getByRole('group', { name: 'Table filter' }).textContent).toContain('1 order attached to this table');
    screen.getByRole('button', { name: 'Confirm all payments for Table 12' });
    fireEvent.change(tableBox(), { target: { value: '  ' } });
    expect(screen.queryByRole('group', { name: 'Table filter' })).toBeNull();
    expect(shownOrders()).toHaveLength(3);
  });

  it('shows one cancelled line without a plural, struck through with its time', async () => {
    const cancelledAt = '2026-01-05T09:40:00';
    await renderPanel([
      order('a', {
        order_number: 4,
        items: [
          { id: 'x', quantity: 2, menu_item_name: 'Shiro', subtotal: 180 },
          { id: 'y', menu_item_name: 'Tibs', status: 'cancelled', cancelled_at: cancelledAt, subtotal: 300 },
          { id: 'z', name: 'Tea', quantity: '1', subtotal: 25 },
        ],
        cashier_name: 'Hana',
        cashier_role: 'owner',
      }),
    ]);
    const card = screen.getByRole('listitem', { name: 'Order #4' });
    within(card).getByText('1 item cancelled');
    within(card).getByText('Cancelled · 09:40');
    expect(within(card).getByText('1× Tibs').className).toContain('line-through');
    within(card).getByText('2× Shiro');
    within(card).getByText('Placed by Owner: Hana');
  });

  it('Add items shows for the waiter who placed the order and leads to order entry with it', async () => {
    const own = order('own', { order_number: 1, created_by_id: 'w1', waiter_id: 'w1', waiter_name: 'Abebe' });
    const other = order('other', { order_number: 2, created_by_id: 'w2', waiter_id: 'w2' });
    const paid = order('paid', { order_number: 3, created_by_id: 'w1', payment_status: 'paid' });
    await renderPanel([own, other, paid], { currentUserId: 'w1', currentUserRole: 'cafe_waiter' });
    const addButtons = (name: string) => within(screen.getByRole('listitem', { name })).queryAllByRole('button', { name: 'Add items' });
    expect([addButtons('Order #1').length, addButtons('Order #2').length, addButtons('Order #3').length]).toEqual([1, 0, 0]);
    fireEvent.click(addButtons('Order #1')[0]);
    const state = JSON.parse(screen.getByRole('status', { name: 'order entry state' }).textContent ?? 'null');
    expect(state).toEqual({ waiter: { id: 'w1', full_name: 'Abebe', name: 'Abebe' }, existingOrder: own });
  });

  it('an order being paid reads Processing...; while a payment is written nothing can be pressed', async () => {
    const { onConfirmPayment } = await renderPanel([order('a', { order_number: 1 }), order('b', { order_number: 2 })], { processingOrderIds: new Set(['a']) });
    const confirm = (name: string) => within(screen.getByRole('listitem', { name })).getByRole('button', { name: /^(Confirm|Processing\.\.\.)$/ }) as HTMLButtonElement;
    expect([confirm('Order #1').textContent, confirm('Order #1').disabled]).toEqual(['Processing...', true]);
    fireEvent.click(confirm('Order #2'));
    expect(onConfirmPayment).toHaveBeenCalledWith(expect.objectContaining({ id: 'b' }));
    cleanup();
    await renderPanel([order('a', { order_number: 1 })], { isBlockingPaymentUi: true });
    expect(screen.getAllByRole('button').filter((b) => /Confirm|Add items/.test(b.textContent ?? '')).every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
  });
});

describe('cancelled today', () => {
  const now = () => new Date().toISOString();
  async function store(o: Row) {
    await t.rows.upsertRow('orders', { status: 'pending', payment_status: 'pending', created_at: now(), synced: 1, ...o });
  }

  async function renderList(timers = manualTimers()) {
    const { CancelledTodayList } = await import('./CancelledTodayList');
    const view = render(<CancelledTodayList formatCurrency={helpers.formatCurrency} getItemSubtotalBirr={itemSubtotal} timers={timers} />);
    return { view, timers, CancelledTodayList };
  }
  const header = () => screen.getByRole('button', { name: /^Cancelled today/ });

  it('lists a whole order once and each cancelled line of another; the open state survives a remount', async () => {
    await store({
      id: 'whole',
      order_number: 21,
      status: 'cancelled',
      table_number: '4',
      updated_at: '2026-01-05T09:30:00.000Z',
      items: [
        { id: 'a', quantity: 2, menu_item_name: 'Shiro', subtotal: 180 },
        { id: 'b', name: 'Tea', subtotal: 25 },
      ],
    });
    await store({
      id: 'lines',
      order_number: 22,
      items: [
        { id: 'c', menu_item_name: 'Tibs', status: 'cancelled', cancelled_at: '2026-01-05T09:40:00.000Z', subtotal: 300 },
        { id: 'd', menu_item_name: 'Juice', status: 'cancelled', subtotal: 40 },
        { id: 'e', menu_item_name: 'Water', subtotal: 20 },
      ],
    });
    await store({ id: 'fine', order_number: 23, items: [{ id: 'f', menu_item_name: 'Bread', subtotal: 10 }] });
    const { view } = await renderList();
    await waitFor(() => expect(header().textContent).toBe('Cancelled today · 1 order, 2 items · 545.00 Birr'));
    expect(header().getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(header());
    expect(localStorage.getItem('cashier_cancelled_today_open_v1')).toBe('1');
    const rows = within(screen.getByRole('region', { name: 'Cancelled today' })).getAllByRole('listitem').map((li) => li.textContent);
    expect(rows).toHaveLength(3);
    expect(rows).toContain(`${new Date('2026-01-05T09:30:00.000Z').toTimeString().slice(0, 5)}#21 · Table 4Order2× Shiro, 1× Tea205.00 Birr`);
    expect(rows.filter((r) => r?.includes('#22')).map((r) => r!.replace(/^\d\d:\d\d/, ''))).toEqual(expect.arrayContaining(['#22Item1× Tibs300.00 Birr', '#22Item1× Juice40.00 Birr']));

    fireEvent.click(header());
    view.unmount();
    await renderList();
    await waitFor(() => expect(header().getAttribute('aria-expanded')).toBe('false'));
    fireEvent.click(header());
    cleanup();
    await renderList();
    await waitFor(() => expect(header().getAttribute('aria-expanded')).toBe('true'));
  });

  it('shows nothing without cancellations, then reloads every 20 s and on the dashboard refresh event', async () => {
    await store({ id: 'fine', order_number: 30, items: [] });
    const { timers } = await renderList();
    await act(async () => {
      await new Promise((r) => setTimeout(r, 50));
    });
    expect(screen.queryByRole('region', { name: 'Cancelled today' })).toBeNull();
    await store({ id: 'gone', order_number: 31, status: 'cancelled' });
    act(() => timers.advance(20_000));
    await waitFor(() => expect(header().textContent).toBe('Cancelled today · 1 order · 0.00 Birr'));
    await store({ id: 'gone2', order_number: 32, status: 'cancelled', items: [{ id: 'q', menu_item_name: 'Tea', subtotal: 25 }] });
    act(() => void window.dispatchEvent(new Event('cashier:refresh-dashboard')));
    await waitFor(() => expect(header().textContent).toBe('Cancelled today · 2 orders · 25.00 Birr'));
  });

  it("with cashier orders kept apart, another cashier's cancellations are left out", async () => {
    const session = await import('../../data/session');
    t.bridge.connection().prepare('INSERT OR REPLACE INTO systemSettings (key, value) VALUES (?, ?)').run('cashier_orders_shared', 'false');
    await t.rows.upsertRow('users', { id: 'c2', username: 'other', role: 'cashier' });
    session.setSessionUser({ id: 'c1', username: 'me', role: 'cashier' } as never);
    await store({ id: 'mine', order_number: 40, status: 'cancelled', cashier_id: 'c1' });
    await store({ id: 'theirs', order_number: 41, status: 'cancelled', created_by_id: 'c2', waiter_id: 'w9' });
    await store({ id: 'waiter', order_number: 42, status: 'cancelled', created_by_id: 'w9', waiter_id: 'w9' });
    localStorage.setItem('cashier_cancelled_today_open_v1', '1');
    await renderList();
    await waitFor(() => expect(header().textContent).toBe('Cancelled today · 2 orders · 0.00 Birr'));
    const rows = within(screen.getByRole('region', { name: 'Cancelled today' })).getAllByRole('listitem').map((li) => li.textContent);
    expect(rows.some((r) => r?.includes('#41'))).toBe(false);
  });

  it('a failing load keeps the last entries', async () => {
    let fail = false;
    const { CancelledTodayList } = await import('./CancelledTodayList');
    const timers = manualTimers();
    const load = async () => {
      if (fail) throw new Error('database is locked');
      return [{ id: 'x', order_number: 5, status: 'cancelled' }];
    };
    render(<CancelledTodayList formatCurrency={helpers.formatCurrency} getItemSubtotalBirr={itemSubtotal} timers={timers} load={load} />);
    await waitFor(() => expect(header().textContent).toBe('Cancelled today · 1 order · 0.00 Birr'));
    fail = true;
    act(() => timers.advance(20_000));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(header().textContent).toBe('Cancelled today · 1 order · 0.00 Birr');
  });
});

describe('the time on a card', () => {
  const hhmm = (ms: number) => {
    const d = new Date(ms);
    return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
  };

  it('is the time the order was placed, also after the cloud wrote the order back with a later time', async () => {
    const placed = Date.now() - 40 * 60_000;
    const synced = Date.now() - 60_000;
    const at = new Date(placed).toISOString();
    await t.rows.upsertRow('orders', {
      id: 'o-time',
      order_number: 31,
      status: 'pending',
      payment_status: 'pending',
      table_number: '4',
      total_amount: 90,
      items: [{ id: 'i1', quantity: 2, menu_item_name: 'Macchiato', subtotal: 90 }],
      created_at: at,
      updated_at: at,
      synced: 1,
    });
    // The cloud stamps its own write time on what it stores; the pull brings that back.
    const { persistServerOrders } = await import('../../services/orderSync');
    const local = (await t.rows.readRowById('orders', 'o-time'))!;
    const { raw_json: _raw, synced: _s, ...cloudCopy } = local;
    await persistServerOrders([{ ...cloudCopy, status: 'pending', updated_at: new Date(synced).toISOString(), cloud_note: 'seen' }]);
    const { getOrdersForPayment } = await import('../../services/orders');
    const answer = await getOrdersForPayment();
    const listed = answer.data.data!.orders;
    expect(listed.map((o) => o.updated_at)).toEqual([new Date(synced).toISOString()]);
    await renderPanel(listed);
    const card = screen.getByRole('listitem', { name: 'Order #31' });
    expect(card.textContent).toContain(hhmm(placed));
    expect(card.textContent).not.toContain(hhmm(synced));
  });
});

describe('a long list', () => {
  const many = Array.from({ length: 300 }, (_, i) => ({ id: `o${i}`, order_number: i + 1, status: 'pending', table_number: String(1 + (i % 9)), total_amount: 10, items: [{ id: `o${i}-1`, menu_item_name: 'Tea', quantity: 1, subtotal: 10 }] }));
  const cards = () => within(screen.getByRole('list', { name: 'Orders waiting for payment' })).queryAllByRole('listitem', { name: /^Order / });

  it('draws only the cards in view, keeps the space of the others, and draws more as it scrolls', async () => {
    await renderPanel(many);
    const list = screen.getByRole('list', { name: 'Orders waiting for payment' });
    const first = cards().map((li) => li.getAttribute('aria-label'));
    expect(first[0]).toBe('Order #1');
    expect(first.length).toBeGreaterThan(3);
    expect(first.length).toBeLessThan(60);
    expect(parseFloat(list.style.paddingBottom)).toBeGreaterThan(0);
    expect(screen.getByRole('region', { name: 'Ready for payment' }).textContent).toContain('300');

    // Scrolled far down: the list's top is well above the view.
    vi.spyOn(list, 'getBoundingClientRect').mockReturnValue({ top: -20_000, bottom: 30_000, left: 0, right: 0, width: 0, height: 50_000, x: 0, y: -20_000, toJSON: () => ({}) });
    act(() => void document.dispatchEvent(new Event('scroll')));
    await waitFor(() => expect(cards()[0]?.getAttribute('aria-label')).not.toBe('Order #1'));
    const later = cards().map((li) => Number(li.getAttribute('aria-label')!.slice('Order #'.length)));
    expect(later[0]).toBeGreaterThan(50);
    expect(later.length).toBeLessThan(60);
    expect(parseFloat(list.style.paddingTop)).toBeGreaterThan(0);
  });

  it('a search or a table still finds a card far down the list', async () => {
    await renderPanel(many);
    fireEvent.change(screen.getByRole('textbox', { name: 'Order number' }), { target: { value: '299' } });
    await waitFor(() => expect(cards().map((li) => li.getAttribute('aria-label'))).toEqual(['Order #299']));
  });

  it('keeps the card holding the focus and the next ones drawn, so Tab moves on', async () => {
    await renderPanel(many);
    const drawn = cards();
    const last = drawn[drawn.length - 1];
    act(() => within(last).getByRole('button', { name: 'Confirm' }).focus());
    const index = Number(last.getAttribute('aria-label')!.slice('Order #'.length));
    await waitFor(() => expect(cards().map((li) => li.getAttribute('aria-label'))).toContain(`Order #${index + 1}`));
  });
});
