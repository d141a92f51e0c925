// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The order-entry hook over real SQLite and a devcloud: what each destination writes locally and
// pushes, a double tap, an addition retried after a lost answer, an order that is gone, the
// refusals' texts, the table rule, the redirects, and a reload that keeps the menu.
import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { MemoryRouter, useLocation } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import type { ManualTimers } from '../../data/testing/manualTimers';
import { opsLayerPerTest } from '../../services/testing/opsLayer';
import { orderEntryPerTest, type OrderEntryTestKit } from './testing/orderEntryPerTest';
import type { OrderEntry } from './useOrderEntry';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'cashier');

const ABEBE = { id: 'user-abebe', username: 'abebe', full_name: 'Abebe Kebede', name: 'Abebe Kebede', role: 'cafe_waiter', is_active: true };

const kit = orderEntryPerTest(cloud);

let hook: typeof import('./useOrderEntry');
let services: OrderEntryTestKit['services'];
let common: OrderEntryTestKit['common'];
let api: typeof import('../../data/apiClient');
let toasts: string[];
let timers: ManualTimers;
let where: string;

beforeEach(async () => {
  hook = await import('./useOrderEntry');
  api = await import('../../data/apiClient');
  ({ services, common, toasts, timers } = kit);
  where = '';
});

function Where() {
  where = useLocation().pathname;
  return null;
}

async function mount(state: Record<string, unknown> | null) {
  const { AuthProvider } = await import('../../data/AuthProvider');
  const { createAuthSession } = await import('../../data/authSession');
  const auth = createAuthSession(() => ({ logout: async () => ({}) }) as never);
  const wrapper = ({ children }: { children: ReactNode }) => (
    <MemoryRouter initialEntries={[{ pathname: '/dashboard/cashier/create-order', state }]}>
      <AuthProvider session={auth}>
        {children}
        <Where />
      </AuthProvider>
    </MemoryRouter>
  );
  const r = renderHook(() => hook.useOrderEntry({ timers }), { wrapper });
  await waitFor(() => expect(r.result.current.loading).toBe(false));
  await waitFor(() => expect(r.result.current.deliveryMethods.length).toBeGreaterThan(0));
  return r;
}

function add(h: { current: OrderEntry }, id: string, times = 1) {
  const item = h.current.menuItems.find((m) => m.id === id)!;
  expect(item).toBeDefined();
  for (let i = 0; i < times; i++) act(() => h.current.addToOrder(item));
}

const orderRows = () => t.local('orders');
async function pushedOrders() {
  const entries = (await cloud.log()).filter((e) => e.method === 'POST' && e.path.includes('/orders/sync'));
  return entries.flatMap((e) => ((e.body as { orders?: Record<string, unknown>[] })?.orders ?? []));
}

describe('the order payload per destination', () => {
  const deliveryFields = ['delivery_method_id', 'order_type_label', 'delivery_place_id', 'delivery_address', 'recipient_name', 'recipient_phone', 'is_takeaway', 'table_number'];
  it.each([
    {
      name: 'a table for a waiter',
      state: { waiter: ABEBE },
      choose: (h: { current: OrderEntry }) => act(() => h.current.setSelectedTable('3')),
      people: { employee_id: 'user-abebe', waiter_id: 'user-abebe', created_by_id: 'user-cashier' },
      destination: { order_type_label: 'Table 3', table_number: '3' },
      stored: { type: 'cafe', table_number: '3', is_takeaway: false, total_amount: 125 },
      prices: [[45, undefined], [35, undefined]],
    },
    {
      name: 'take-away for a waiter',
      state: { waiter: ABEBE },
      choose: (h: { current: OrderEntry }) => act(() => h.current.setSelectedTable('takeaway')),
      people: { employee_id: 'user-abebe', waiter_id: 'user-abebe', created_by_id: 'user-cashier' },
      destination: { order_type_label: 'Take Away', is_takeaway: true },
      stored: { type: 'cafe', table_number: null, is_takeaway: true, total_amount: 125 },
      prices: [[45, undefined], [35, undefined]],
    },
    {
      name: 'a delivery without a waiter',
      state: { deliveryMode: true },
      choose: (h: { current: OrderEntry }) => {
        act(() => h.current.setSelectedTable('5'));
        act(() => h.current.setSelectedDeliveryMethodId('dm-app'));
        act(() => h.current.setSelectedPlaceId('place-bole'));
        act(() => h.current.setRecipientName('  Hanna  '));
        act(() => h.current.setRecipientPhone('0911'));
      },
      people: { cashier_id: 'user-cashier', created_by_id: 'user-cashier' },
      destination: {
        delivery_method_id: 'dm-app',
        order_type_label: 'Delivery app',
        delivery_place_id: 'place-bole',
        delivery_address: 'Near Edna Mall',
        recipient_name: 'Hanna',
        recipient_phone: '0911',
      },
      stored: { type: 'delivery', table_number: null, payment_status: null, total_amount: 114 },
      prices: [[41, 45], [32, 35]],
    },
    {
      name: 'nothing chosen for a waiter',
      state: { waiter: ABEBE },
      choose: () => undefined,
      people: { employee_id: 'user-abebe', waiter_id: 'user-abebe', created_by_id: 'user-cashier' },
      destination: {},
      stored: { type: 'cafe', table_number: null, is_takeaway: false, total_amount: 125 },
      prices: [[45, undefined], [35, undefined]],
    },
  ])('$name', async ({ state, choose, people, destination, stored, prices }) => {
    const createCafe = vi.spyOn(services.orders, 'createCafe');
    const h = await mount(state);
    add(h.result, 'item-macchiato', 2);
    add(h.result, 'item-espresso');
    choose(h.result);
    act(() => h.result.current.updateItemNote('item-espresso', '  no sugar  '));
    act(() => h.result.current.setNotes(' window seat '));
    await act(() => h.result.current.handleSubmitOrder());

    expect(toasts).toContain('ok: Order created successfully!');
    expect(where).toBe('/dashboard');
    const payload = createCafe.mock.calls[0][0];
    for (const key of ['employee_id', 'waiter_id', 'cashier_id', 'created_by_id']) expect(payload[key]).toBe((people as Record<string, unknown>)[key]);
    for (const key of deliveryFields) expect(payload[key]).toBe((destination as Record<string, unknown>)[key]);
    expect(payload).toMatchObject({ type: 'cafe', notes: 'window seat' });
    const items = payload.items as Record<string, unknown>[];
    expect(items.map((i) => [i.unit_price, i.list_unit_price])).toEqual(prices);
    expect(items[1]).toMatchObject({ menu_item_id: 'item-espresso', quantity: 1, note: 'no sugar', main_category: 'Drinks', item_type: 'Drinks' });
    expect(items[0]).not.toHaveProperty('note');

    const rows = orderRows();
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ ...stored, notes: 'window seat' });
    await common.settleBackgroundWork();
    const pushed = (await pushedOrders()).filter((o) => o.id === rows[0].id);
    expect(pushed.length).toBeGreaterThan(0);
    expect(pushed.at(-1)).toMatchObject({ total_amount: stored.total_amount, type: stored.type });
    if (payload.delivery_method_id) {
      expect(t.local('deliveryOrderDetails')[0]).toMatchObject({ order_id: rows[0].id, address: 'Near Edna Mall', recipient_name: 'Hanna', status: 'pending' });
    }
    // Everything is reset for the next order.
    expect(h.result.current.orderItems).toEqual([]);
    expect([h.result.current.selectedTable, h.result.current.selectedDeliveryMethodId, h.result.current.notes, h.result.current.recipientPhone]).toEqual(['', '', '', '']);
  });
});

// An open table order of Abebe's, as the till stores it.
function seedOpenOrder() {
  return t.rows.upsertRow('orders', {
    id: 'o-1',
    status: 'pending',
    payment_status: 'pending',
    type: 'cafe',
    table_number: '4',
    waiter_id: 'user-abebe',
    total_amount: 45,
    items: [{ id: 'o-1-i1', menu_item_id: 'item-macchiato', menu_item_name: 'Macchiato', quantity: 1, unit_price: 45, subtotal: 45 }],
    created_at: new Date().toISOString(),
    synced: 1,
  });
}

describe('submitting', () => {
  it('a double tap places one order', async () => {
    const createCafe = vi.spyOn(services.orders, 'createCafe');
    const h = await mount({ waiter: ABEBE });
    const ops = () => [h.result.current.addToOrder, h.result.current.removeFromOrder, h.result.current.updateQuantity, h.result.current.updateItemNote];
    const before = ops();
    add(h.result, 'item-tea');
    act(() => h.result.current.updateQuantity('item-tea', 1));
    // The cart operations stay the same functions, so tiles that get them need not redraw.
    expect(ops()).toEqual(before);
    ops().forEach((op, i) => expect(op).toBe(before[i]));
    await act(async () => {
      const first = h.result.current.handleSubmitOrder();
      const second = h.result.current.handleSubmitOrder();
      await Promise.all([first, second]);
    });
    expect(createCafe).toHaveBeenCalledTimes(1);
    expect(orderRows()).toHaveLength(1);
    expect(toasts.filter((m) => m.startsWith('ok: Order created'))).toHaveLength(1);
  });

  it('an addition retried after a lost answer reuses its id and lands once', async () => {
    await seedOpenOrder();
    const real = services.orders.addItems.bind(services.orders);
    const addItems = vi.spyOn(services.orders, 'addItems').mockImplementationOnce(async (id, input) => {
      await real(id, input);
      throw Object.assign(new Error('socket hang up'), { code: 'ECONNRESET' });
    });
    const h = await mount({ waiter: { id: 'user-abebe', full_name: 'Abebe Kebede' }, existingOrder: { id: 'o-1', table_number: '4' } });
    expect(h.result.current.isAddMode).toBe(true);
    add(h.result, 'item-macchiato', 2);
    await act(() => h.result.current.handleSubmitOrder());
    expect(toasts).toEqual(['ok: Added to order', 'ok: Added to order', 'error: Failed to add items']);
    expect(h.result.current.orderItems).toHaveLength(1);
    expect(where).toBe('/dashboard/cashier/create-order');

    await act(() => h.result.current.handleSubmitOrder());
    expect(toasts.at(-1)).toBe('ok: Items added to order successfully!');
    expect(where).toBe('/dashboard');
    const [first, second] = addItems.mock.calls.map((c) => c[1].addition_id);
    expect(first).toBeTruthy();
    expect(second).toBe(first);
    expect(addItems.mock.calls[0][1]).toMatchObject({ updated_by: 'user-cashier', items: [{ menu_item_id: 'item-macchiato', quantity: 2, unit_price: 45, subtotal: 90 }] });
    expect(t.local('itemAdditions', 'order_id = ?', 'o-1')).toHaveLength(1);
    const order = t.local('orders', 'id = ?', 'o-1')[0];
    expect(order.items).toEqual([expect.objectContaining({ menu_item_id: 'item-macchiato', quantity: 3 })]);
    expect(order.total_amount).toBe(135);
  });

  it.each([
    {
      how: 'paid meanwhile',
      close: () => services.payments.create({ order_id: 'o-1', amount: 45, payment_method: 'cash' }),
      text: 'This order has already been paid, so no more items can be added. Start a new order instead.',
    },
    {
      how: 'cancelled meanwhile',
      close: () => services.orders.updateStatus('o-1', 'cancelled'),
      text: 'This order was cancelled, so no more items can be added. Start a new order instead.',
    },
  ])('an order $how takes no addition: the reason is told and the cart stays', async ({ close, text }) => {
    await seedOpenOrder();
    const addItems = vi.spyOn(services.orders, 'addItems');
    const h = await mount({ waiter: { id: 'user-abebe' }, existingOrder: { id: 'o-1', table_number: '4' } });
    add(h.result, 'item-tea');
    await close();
    await act(() => h.result.current.handleSubmitOrder());
    expect(toasts.at(-1)).toBe(`error: ${text}`);
    expect(addItems).not.toHaveBeenCalled();
    expect(h.result.current.orderItems.map((l) => [l.menu_item_id, l.quantity])).toEqual([['item-tea', 1]]);
    expect(t.local('itemAdditions', 'order_id = ?', 'o-1')).toHaveLength(0);
  });

  it('an addition the service refuses because the order closed shows its reason', async () => {
    const closedOrders = await import('../../services/closedOrders');
    vi.spyOn(services.orders, 'addItems').mockRejectedValueOnce(closedOrders.closedOrderFailure(closedOrders.ORDER_PAID_TEXT));
    const h = await mount({ waiter: { id: 'user-abebe' }, existingOrder: { id: 'o-x' } });
    add(h.result, 'item-tea');
    await act(() => h.result.current.handleSubmitOrder());
    expect(toasts.at(-1)).toBe(`error: ${closedOrders.ORDER_PAID_TEXT}`);
  });

  it('an order that is gone is a failure: the cart and the addition id stay', async () => {
    const addItems = vi.spyOn(services.orders, 'addItems');
    const h = await mount({ waiter: { id: 'user-abebe' }, existingOrder: { id: 'o-gone' } });
    add(h.result, 'item-tea');
    await act(() => h.result.current.handleSubmitOrder());
    expect(toasts.at(-1)).toBe('error: Order not found locally');
    expect(toasts).not.toContain('ok: Items added to order successfully!');
    expect(h.result.current.orderItems.map((l) => [l.menu_item_id, l.quantity])).toEqual([['item-tea', 1]]);
    expect(where).toBe('/dashboard/cashier/create-order');
    await act(() => h.result.current.handleSubmitOrder());
    expect(addItems.mock.calls[1][1].addition_id).toBe(addItems.mock.calls[0][1].addition_id);
  });

  it.each([
    ['create refused for stock, with its message', 'create', 409, 'Not enough inventory to create this order.', 'Not enough inventory to create this order.'],
    ['create refused for stock, without a message', 'create', 409, '', 'Not enough inventory'],
    ['create failing otherwise', 'create', 500, 'boom', 'Failed to create order'],
    ['add refused to another member of staff', 'add', 403, 'nope', 'Only the staff member who created this order can add items to it.'],
    ['add failing otherwise', 'add', 409, 'This addition id belongs to another order.', 'Failed to add items'],
    // The same refusals answered instead of thrown.
    ['create answered 409 without a message', 'create answered', 409, '', 'Not enough inventory'],
    ['create answered 400 for the table rule', 'create answered', 400, 'Table selection is required to create an order.', 'Failed to create order'],
    ['add answered 403', 'add answered', 403, 'Forbidden', 'Only the staff member who created this order can add items to it.'],
    ['add answered 404 without a message', 'add answered', 404, '', 'Failed to add items'],
  ])('%s', async (_name, mode, status, message, expected) => {
    const refusal = api.localFailure(status, message);
    if (!message) refusal.response.data.message = '';
    const answered = mode.endsWith('answered');
    const op = vi.spyOn(services.orders, mode.startsWith('create') ? 'createCafe' : 'addItems');
    if (answered) op.mockResolvedValue({ status, data: refusal.response.data } as never);
    else op.mockRejectedValue(refusal);
    const h = await mount(mode.startsWith('create') ? { waiter: ABEBE } : { waiter: ABEBE, existingOrder: { id: 'o-1' } });
    add(h.result, 'item-tea');
    await act(() => h.result.current.handleSubmitOrder());
    expect(toasts.at(-1)).toBe(`error: ${expected}`);
    expect(h.result.current.orderItems).toHaveLength(1);
    expect(h.result.current.selectedTable).toBe('');
  });

  it("the service's own table rule refusing shows the generic failure", async () => {
    const h = await mount({ waiter: ABEBE });
    await t.kit.writeLocalSetting('force_table_selection', 'true');
    add(h.result, 'item-tea');
    await act(() => h.result.current.handleSubmitOrder());
    expect(toasts.at(-1)).toBe('error: Failed to create order');
    expect(orderRows()).toHaveLength(0);
  });

  it.each([
    ['nothing chosen', { waiter: ABEBE }, () => undefined, 'error: Table selection is mandatory.'],
    ['take-away', { waiter: ABEBE }, (h: OrderEntry) => h.setSelectedTable('takeaway'), 'ok: Order created successfully!'],
    ['a table', { waiter: ABEBE }, (h: OrderEntry) => h.setSelectedTable('2'), 'ok: Order created successfully!'],
    ['a delivery method', { waiter: ABEBE }, (h: OrderEntry) => h.setSelectedDeliveryMethodId('dm-own'), 'ok: Order created successfully!'],
    ['delivery mode without a method, a table chosen', { deliveryMode: true }, (h: OrderEntry) => h.setSelectedTable('2'), 'error: Select a delivery method'],
    ['add mode, nothing chosen', { waiter: ABEBE, existingOrder: { id: 'o-none' } }, () => undefined, 'error: Order not found locally'],
  ])('with the table rule on: %s', async (_name, state, choose, expected) => {
    vi.spyOn(services.settings, 'getTableSelectionSettings').mockResolvedValue({ force_table_selection: true });
    const h = await mount(state);
    expect(h.result.current.forceTableSelection).toBe(!('existingOrder' in state));
    add(h.result, 'item-tea');
    act(() => choose(h.result.current));
    await act(() => h.result.current.handleSubmitOrder());
    expect(toasts.at(-1)).toBe(expected);
    expect(orderRows()).toHaveLength(expected.startsWith('ok') ? 1 : 0);
  });

  it.each([
    ['an empty cart', { waiter: ABEBE }, 'error: Please add at least one item to the order'],
  ])('refuses %s', async (_name, state, expected) => {
    const h = await mount(state);
    await act(() => h.result.current.handleSubmitOrder());
    expect(toasts).toEqual([expected]);
  });
});

describe('waiter, mode and reloads', () => {
  it.each([
    ['no waiter anywhere', null, null, '/dashboard/cashier/select-waiter', 'error: Please select a waiter first'],
    ['an unreadable stored waiter', null, '{oops', '/dashboard/cashier/select-waiter', 'error: Please select a waiter first'],
    ['an order without an id', { waiter: ABEBE, existingOrder: { table_number: '2' } }, null, '/dashboard', 'error: That order could not be opened. Choose it again on the dashboard.'],
    ['an order that is not a record', { waiter: ABEBE, existingOrder: 'o-1' }, null, '/dashboard', 'error: That order could not be opened. Choose it again on the dashboard.'],
    ['a stored waiter', null, JSON.stringify(ABEBE), '/dashboard/cashier/create-order', null],
  ])('%s', async (_name, state, stored, path, toast) => {
    if (stored) sessionStorage.setItem('cashier_order_waiter_v1', stored);
    const h = await mount(state);
    await waitFor(() => expect(where).toBe(path));
    expect(toasts).toEqual(toast ? [toast] : []);
    if (!toast) expect(h.result.current.waiterName).toBe('Abebe Kebede');
  });

  it('reads delivery mode from storage, and a reload with an unchanged menu keeps the list object', async () => {
    sessionStorage.setItem('cashier_order_delivery_mode_v1', '1');
    const getCafeMenu = vi.spyOn(services.menu, 'getCafeMenu');
    const h = await mount(null);
    expect(h.result.current.waiterName).toBe('Delivery');
    const menu = h.result.current.menuItems;
    expect(menu.length).toBe(8);
    const calls = getCafeMenu.mock.calls.length;
    const tables = h.result.current.allTables;
    act(() => void window.dispatchEvent(new Event('local-data-changed')));
    await waitFor(() => expect(getCafeMenu.mock.calls.length).toBe(calls + 1));
    // The tables are replaced by every load: this one has landed.
    await waitFor(() => expect(h.result.current.allTables).not.toBe(tables));
    expect(h.result.current.loading).toBe(false);
    expect(h.result.current.menuItems).toBe(menu);
    // A changed price is a new list.
    const row = t.local('menuItems', 'id = ?', 'item-tea')[0];
    await t.rows.upsertRow('menuItems', { ...row, price: 26 });
    t.cache.clearCache();
    act(() => void window.dispatchEvent(new Event('local-data-changed')));
    await waitFor(() => expect(h.result.current.menuItems).not.toBe(menu));
    expect(h.result.current.menuItems.find((m) => m.id === 'item-tea')?.price).toBe(26);
  });

  it('a reload whose menu requests both fail keeps the menu shown', async () => {
    const h = await mount({ waiter: ABEBE });
    const menu = h.result.current.menuItems;
    expect(menu.length).toBeGreaterThan(0);
    const tables = h.result.current.allTables;
    vi.spyOn(services.menu, 'getCafeMenu').mockRejectedValue(new Error('disk busy'));
    const getAll = vi.spyOn(services.menu, 'getAll').mockRejectedValue(new Error('disk busy'));
    act(() => void window.dispatchEvent(new Event('local-data-changed')));
    await waitFor(() => expect(h.result.current.allTables).not.toBe(tables));
    expect(getAll).toHaveBeenCalledTimes(1);
    expect(h.result.current.menuItems).toBe(menu);
  });

  it('looks saved addresses up once typing pauses, never for short phones', async () => {
    const lookup = vi.spyOn(services.orders, 'getSavedAddresses').mockResolvedValue([
      { address: 'Bole, blue gate', recipient_name: 'Hanna', place_id: 'place-bole', place_name: 'Bole' },
      'junk',
    ] as never);
    const h = await mount({ deliveryMode: true });
    act(() => h.result.current.setRecipientPhone('09112'));
    act(() => timers.advance(1000));
    expect(lookup).not.toHaveBeenCalled();
    act(() => h.result.current.setRecipientPhone('091122'));
    act(() => timers.advance(300));
    act(() => h.result.current.setRecipientPhone('0911223'));
    act(() => timers.advance(499));
    expect(lookup).not.toHaveBeenCalled();
    act(() => timers.advance(1));
    expect(lookup.mock.calls).toEqual([['0911223']]);
    await waitFor(() => expect(h.result.current.suggestedAddresses).toHaveLength(1));
    act(() => h.result.current.applySuggestedAddress(h.result.current.suggestedAddresses[0]));
    expect([h.result.current.deliveryAddress, h.result.current.selectedPlaceId]).toEqual(['Bole, blue gate', 'place-bole']);
    // A place's hint never overwrites a typed address.
    act(() => h.result.current.setSelectedPlaceId('place-kazanchis'));
    expect(h.result.current.deliveryAddress).toBe('Bole, blue gate');
    // An answer that is not a list is no suggestion.
    lookup.mockResolvedValueOnce({ addresses: [{ address: 'x' }] } as never);
    act(() => h.result.current.setRecipientPhone('0933445566'));
    act(() => timers.advance(500));
    await waitFor(() => expect(h.result.current.suggestedAddresses).toEqual([]));
    // A phone cut under six characters empties them at once.
    act(() => h.result.current.setRecipientPhone('0911223'));
    act(() => timers.advance(500));
    await waitFor(() => expect(h.result.current.suggestedAddresses).toHaveLength(1));
    act(() => h.result.current.setRecipientPhone('0911'));
    expect(h.result.current.suggestedAddresses).toEqual([]);
  });
});
