// @vitest-environment-options {"url": "http://127.0.0.1:47823/"}
// The add-items dialog over real SQLite and a devcloud: a double press sends one addition, a
// retry after a lost answer carries the same id and lands once, another order starts with
// nothing picked, and the refusals' texts.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { opsLayerPerTest } from '../../services/testing/opsLayer';
import type { Rec } from './addItemsRules';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'cashier');

let services: typeof import('../../data/serviceRegistry').services;
let common: typeof import('../../services/orderCommon');
let api: typeof import('../../data/apiClient');
let toasts: string[];

function order(id: string, extra: Rec = {}): Rec {
  return {
    id,
    order_number: 12,
    status: 'pending',
    payment_status: 'pending',
    type: 'cafe',
    table_number: '4',
    waiter_id: 'user-abebe',
    waiter_name: 'Abebe Kebede',
    total_amount: 45,
    items: [{ id: `${id}-i1`, menu_item_id: 'item-macchiato', menu_item_name: 'Macchiato', quantity: 1, unit_price: 45, subtotal: 45 }],
    created_at: new Date().toISOString(),
    synced: 1,
    ...extra,
  };
}

beforeEach(async () => {
  ({ services } = await import('../../data/serviceRegistry'));
  common = await import('../../services/orderCommon');
  api = await import('../../data/apiClient');
  const { notify } = await import('../../data/notify');
  toasts = [];
  vi.spyOn(notify, 'success').mockImplementation((m) => void toasts.push(`ok: ${m}`));
  vi.spyOn(notify, 'error').mockImplementation((m) => void toasts.push(`error: ${m}`));
  await services.menu.getCafeMenu(true);
  for (const id of ['o-a', 'o-b']) await t.rows.upsertRow('orders', order(id, id === 'o-b' ? { order_number: 13 } : {}));
});

afterEach(async () => {
  cleanup();
  await common.settleBackgroundWork();
});

async function showDialog(existingOrder: Rec) {
  const { AddItemsDialog } = await import('./AddItemsDialog');
  const onSuccess = vi.fn();
  const props = { open: true, onOpenChange: vi.fn(), userId: 'user-cashier', onSuccess };
  const view = render(<AddItemsDialog {...props} existingOrder={existingOrder} />);
  await screen.findByRole('button', { name: 'More Macchiato' });
  return {
    onSuccess,
    switchTo: (next: Rec) => view.rerender(<AddItemsDialog {...props} existingOrder={next} />),
  };
}

function more(name: string, times = 1) {
  for (let i = 0; i < times; i++) fireEvent.click(screen.getAllByRole('button', { name: `More ${name}` })[0]);
}

const submitButton = () => within(screen.getByRole('region', { name: 'Order' })).getByRole('button', { name: /^Add/ });
const additionsOf = (orderId: string) => t.local('itemAdditions', 'order_id = ?', orderId);

describe('adding items', () => {
  it('a double press sends one addition, and the lines are cleared after it', async () => {
    const addItems = vi.spyOn(services.orders, 'addItems');
    const { onSuccess } = await showDialog(order('o-a'));
    more('Macchiato', 2);
    more('Spiced Tea');
    expect(submitButton().textContent).toBe('Add 3 items');
    expect(screen.getByText('New order total').nextElementSibling?.textContent).toBe('160.00 Birr');
    await act(async () => {
      fireEvent.click(submitButton());
      fireEvent.click(submitButton());
    });
    await waitFor(() => expect(toasts).toContain('ok: Items added to order successfully!'));
    expect(addItems).toHaveBeenCalledTimes(1);
    expect(addItems.mock.calls[0][1]).toMatchObject({
      updated_by: 'user-cashier',
      items: [
        { menu_item_id: 'item-macchiato', quantity: 2, unit_price: 45, subtotal: 90 },
        { menu_item_id: 'item-tea', quantity: 1, unit_price: 25, subtotal: 25 },
      ],
    });
    expect(additionsOf('o-a')).toHaveLength(1);
    expect(t.local('orders', 'id = ?', 'o-a')[0].total_amount).toBe(160);
    expect(onSuccess).toHaveBeenCalledTimes(1);
    expect(screen.getByText('No items yet — set quantities on the menu cards.')).toBeTruthy();
  });

  it('a retry after a lost answer carries the same addition id and lands once', async () => {
    const real = services.orders.addItems.bind(services.orders);
    const addItems = vi.spyOn(services.orders, 'addItems').mockImplementationOnce(async (id, input) => {
      await real(id, input);
      throw Object.assign(new Error('socket hang up'), { code: 'ECONNRESET' });
    });
    await showDialog(order('o-a'));
    more('Macchiato', 2);
    await act(async () => fireEvent.click(submitButton()));
    await waitFor(() => expect(toasts).toEqual(['error: Failed to add items']));
    // The lines stay for the retry.
    expect(submitButton().textContent).toBe('Add 2 items');
    await act(async () => fireEvent.click(submitButton()));
    await waitFor(() => expect(toasts.at(-1)).toBe('ok: Items added to order successfully!'));
    const [first, second] = addItems.mock.calls.map((c) => c[1].addition_id);
    expect(first).toBeTruthy();
    expect(second).toBe(first);
    expect(additionsOf('o-a')).toHaveLength(1);
    expect(t.local('orders', 'id = ?', 'o-a')[0].items).toEqual([expect.objectContaining({ menu_item_id: 'item-macchiato', quantity: 3 })]);
  });

  it('another order starts with nothing picked and a new addition id', async () => {
    const addItems = vi.spyOn(services.orders, 'addItems').mockRejectedValueOnce(Object.assign(new Error('socket hang up'), { code: 'ECONNRESET' }));
    const { switchTo } = await showDialog(order('o-a'));
    more('Macchiato', 2);
    await act(async () => fireEvent.click(submitButton()));
    await waitFor(() => expect(toasts).toEqual(['error: Failed to add items']));
    switchTo(order('o-b', { order_number: 13 }));
    expect(screen.getByRole('heading', { name: 'Add items to #13' })).toBeTruthy();
    expect(screen.getByText('No items yet — set quantities on the menu cards.')).toBeTruthy();
    expect(submitButton().textContent).toBe('Add items');
    more('Spiced Tea');
    await act(async () => fireEvent.click(submitButton()));
    await waitFor(() => expect(toasts.at(-1)).toBe('ok: Items added to order successfully!'));
    expect(addItems.mock.calls[1][0]).toBe('o-b');
    expect(addItems.mock.calls[1][1].items).toEqual([expect.objectContaining({ menu_item_id: 'item-tea', quantity: 1 })]);
    expect(addItems.mock.calls[1][1].addition_id).not.toBe(addItems.mock.calls[0][1].addition_id);
    expect(additionsOf('o-a')).toHaveLength(0);
    expect(additionsOf('o-b')).toHaveLength(1);
  });

  it.each([
    ['a 403 answered without a message', async () => ({ status: 403, data: { status: 'error' } }), 'Only the staff member who created this order can add items to it.'],
    ['a 403 thrown with its own message', async () => Promise.reject(api.localFailure(403, 'Not your order')), 'Not your order'],
    ['a 500 thrown', async () => Promise.reject(api.localFailure(500, '')), 'Failed to add items'],
  ])('%s', async (_name, answer, expected) => {
    vi.spyOn(services.orders, 'addItems').mockImplementationOnce(answer as never);
    await showDialog(order('o-a'));
    more('Macchiato');
    await act(async () => fireEvent.click(submitButton()));
    await waitFor(() => expect(toasts).toEqual([`error: ${expected}`]));
    expect(submitButton().textContent).toBe('Add 1 item');
  });

  it('an order gone from the till reads "Order not found locally"', async () => {
    await showDialog(order('o-gone'));
    more('Macchiato');
    await act(async () => fireEvent.click(submitButton()));
    await waitFor(() => expect(toasts).toEqual(['error: Order not found locally']));
    expect(additionsOf('o-gone')).toHaveLength(0);
  });
});

describe('an order closed while the dialog was open', () => {
  it.each([
    {
      how: 'paid at the till',
      close: () => services.payments.create({ order_id: 'o-a', amount: 45, payment_method: 'cash', status: 'paid' }),
      text: 'This order has already been paid, so no more items can be added. Start a new order instead.',
    },
    {
      how: 'cancelled',
      close: () => services.orders.updateStatus('o-a', 'cancelled'),
      text: 'This order was cancelled, so no more items can be added. Start a new order instead.',
    },
  ])('$how: submit tells why, sends nothing and keeps the picks', async ({ close, text }) => {
    const addItems = vi.spyOn(services.orders, 'addItems');
    await showDialog(order('o-a'));
    more('Macchiato', 2);
    await close();
    await act(async () => fireEvent.click(submitButton()));
    await waitFor(() => expect(toasts).toEqual([`error: ${text}`]));
    expect(addItems).not.toHaveBeenCalled();
    expect(additionsOf('o-a')).toHaveLength(0);
    expect(submitButton().textContent).toBe('Add 2 items');
  });

  it('a refusal of the write itself shows its reason', async () => {
    const closedOrders = await import('../../services/closedOrders');
    vi.spyOn(services.orders, 'addItems').mockRejectedValueOnce(closedOrders.closedOrderFailure(closedOrders.ORG_ORDER_CONFIRMED_TEXT));
    await showDialog(order('o-a'));
    more('Macchiato');
    await act(async () => fireEvent.click(submitButton()));
    await waitFor(() => expect(toasts).toEqual([`error: ${closedOrders.ORG_ORDER_CONFIRMED_TEXT}`]));
  });
});

describe('the menu side', () => {
  it('categories, search, typed quantities and the standing order', async () => {
    await showDialog(order('o-a'));
    // Categories in the order the menu (sorted by name) first shows them.
    const nav = screen.getByRole('navigation', { name: 'Categories' });
    expect(within(nav).getAllByRole('button').map((b) => b.textContent)).toEqual(['All', 'Juices', 'Main Dishes', 'Breakfast', 'Hot Drinks']);
    const field = screen.getByRole('textbox', { name: 'Macchiato quantity' });
    fireEvent.change(field, { target: { value: '12000' } });
    expect((field as HTMLInputElement).value).toBe('9999');
    fireEvent.change(field, { target: { value: '2x' } });
    expect((field as HTMLInputElement).value).toBe('9999');
    expect(within(nav).getAllByRole('button').map((b) => b.textContent)).toEqual(['All1 picked', 'Juices', 'Main Dishes', 'Breakfast', 'Hot Drinks1']);
    fireEvent.change(field, { target: { value: '' } });
    expect(submitButton().textContent).toBe('Add items');
    fireEvent.change(screen.getByRole('textbox', { name: 'Search menu' }), { target: { value: 'tibs' } });
    expect(screen.getByText('1 match for “tibs”')).toBeTruthy();
    expect(screen.getByText('MAIN DISHES · 1')).toBeTruthy();
    fireEvent.change(screen.getByRole('textbox', { name: 'Search menu' }), { target: { value: 'pizza' } });
    expect(screen.getByText('No items match “pizza”.')).toBeTruthy();
    fireEvent.click(within(nav).getByRole('button', { name: 'Juices' }));
    expect((screen.getByRole('textbox', { name: 'Search menu' }) as HTMLInputElement).value).toBe('');
    expect(screen.getAllByRole('region').map((r) => r.getAttribute('aria-label'))).toEqual(['Juices', 'Order']);
    const panel = within(screen.getByRole('region', { name: 'Order' }));
    expect(panel.getByText('Already on #12')).toBeTruthy();
    expect(panel.getByText('1× Macchiato')).toBeTruthy();
  });
});
