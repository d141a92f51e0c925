// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The quick order over real SQLite and a devcloud: the choice made in the header's pop-up, an
// order refused without one, and a placed order that leaves the page ready for the next one.
import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { opsLayerPerTest } from '../../services/testing/opsLayer';
import type { OrderEntryWorkspaceProps } from './OrderEntryWorkspace';
import type { QuickOrderEntry } from './useQuickOrderEntry';

// The shared page body is driven through the state it is handed; what this page adds (header,
// pop-up, warning) is what the test looks at.
const body = vi.hoisted(() => ({ entry: null as unknown, props: null as unknown }));
vi.mock('./OrderEntryWorkspace', () => ({
  OrderEntryWorkspace: (props: OrderEntryWorkspaceProps) => {
    body.entry = props.entry;
    body.props = props;
    return (
      <div>
        {props.header}
        {props.banner}
      </div>
    );
  },
}));

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'cashier');

const WARNING = 'Pick a waiter from the header, or tap Delivery in the cart, before placing this order — you can still build the cart now.';
let toasts: string[];
let common: typeof import('../../services/orderCommon');
const entry = () => body.entry as QuickOrderEntry;
const props = () => body.props as OrderEntryWorkspaceProps;

beforeEach(async () => {
  const { notify } = await import('../../data/notify');
  const { services } = await import('../../data/serviceRegistry');
  common = await import('../../services/orderCommon');
  toasts = [];
  vi.spyOn(notify, 'success').mockImplementation((m) => void toasts.push(`ok: ${m}`));
  vi.spyOn(notify, 'error').mockImplementation((m) => void toasts.push(`error: ${m}`));
  await services.menu.getCafeMenu(true);
});
afterEach(async () => {
  cleanup();
  await common?.settleBackgroundWork();
});

async function openPage({ withMethods = true } = {}) {
  const { AuthProvider } = await import('../../data/AuthProvider');
  const { createAuthSession } = await import('../../data/authSession');
  const { QuickOrderPage } = await import('./QuickOrderPage');
  const auth = createAuthSession(() => ({ logout: async () => ({}) }) as never);
  render(
    <MemoryRouter initialEntries={['/dashboard/cashier/quick-order']}>
      <AuthProvider session={auth}>
        <QuickOrderPage />
      </AuthProvider>
    </MemoryRouter>,
  );
  await waitFor(() => expect(entry().loading).toBe(false));
  if (withMethods) await waitFor(() => expect(entry().deliveryMethods.length).toBeGreaterThan(0));
}

function add(id: string) {
  const item = entry().filteredItems.find((m) => m.id === id)!;
  expect(item).toBeDefined();
  act(() => entry().addToOrder(item));
}

// Places the order and answers the one order row it wrote.
async function placeOne() {
  await act(() => entry().handleSubmitOrder());
  expect(toasts).toContain('ok: Order placed! Select a waiter to start the next one.');
  const rows = t.local('orders');
  expect(rows).toHaveLength(1);
  return rows[0];
}

const trigger = () => screen.getByRole('button', { name: /^(Waiter|Order)/ });
const popup = () => screen.getByRole('dialog');

async function choose(name: RegExp) {
  const user = userEvent.setup();
  await user.click(trigger());
  const entryButton = await within(popup()).findByRole('button', { name });
  await user.click(entryButton);
  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
}

describe('the quick order', () => {
  it('refuses an order without a waiter or delivery and keeps the cart', async () => {
    await openPage();
    expect(trigger().textContent).toBe('WaiterSelect waiter');
    expect(screen.getByRole('alert').textContent).toBe(WARNING);
    add('item-macchiato');
    add('item-tea');
    await act(() => entry().handleSubmitOrder());
    expect(toasts).toContain('error: Select a waiter (or Delivery) before placing the order');
    expect(entry().orderItems.map((l) => l.menu_item_id)).toEqual(['item-macchiato', 'item-tea']);
    expect(t.local('orders')).toHaveLength(0);
  });

  it('places the order for the waiter picked in the header, then starts afresh', async () => {
    await openPage();
    add('item-macchiato');
    await choose(/Sara Tadesse/);
    expect(trigger().textContent).toBe('WaiterSara Tadesse');
    expect(screen.queryByRole('alert')).toBeNull();
    // A waiter chosen: "Make this a delivery" makes it that waiter's delivery.
    expect(props().onChooseDelivery).toBeUndefined();

    // The pop-up marks the choice.
    const user = userEvent.setup();
    await user.click(trigger());
    expect(within(popup()).getByRole('button', { name: /Sara Tadesse/ }).getAttribute('aria-pressed')).toBe('true');
    expect(within(popup()).getByRole('button', { name: /Abebe Kebede/ }).getAttribute('aria-pressed')).toBe('false');
    expect(within(popup()).getByRole('button', { name: /Delivery order/ }).getAttribute('aria-pressed')).toBe('false');
    await user.keyboard('{Escape}');

    act(() => entry().setSelectedTable('takeaway'));
    act(() => entry().setNotes('for the road'));
    const row = await placeOne();
    expect(row).toMatchObject({ waiter_id: 'user-sara', employee_id: 'user-sara', created_by_id: 'user-cashier', is_takeaway: true, notes: 'for the road', total_amount: 45 });

    // The page stays, with nothing chosen and nothing in the cart.
    expect(trigger().textContent).toBe('WaiterSelect waiter');
    expect(screen.getByRole('alert').textContent).toBe(WARNING);
    expect(entry().orderItems).toEqual([]);
    expect([entry().selectedTable, entry().notes, entry().deliveryMode, entry().waiter]).toEqual(['', '', false, null]);
  });

  it('a delivery without a waiter, chosen in the pop-up', async () => {
    await openPage();
    expect(props()).toMatchObject({ deliveryOnly: false });
    expect(props().onChooseDelivery).toBe(entry().selectDelivery);
    await choose(/Delivery order/);
    expect(trigger().textContent).toBe('OrderDelivery');
    expect(props()).toMatchObject({ deliveryOnly: true });
    add('item-macchiato');
    act(() => entry().setSelectedDeliveryMethodId('dm-app'));
    act(() => entry().setRecipientPhone('0911223344'));
    const row = await placeOne();
    expect(row).toMatchObject({ type: 'delivery', cashier_id: 'user-cashier', delivery_method_id: 'dm-app' });
    expect(row.waiter_id ?? null).toBeNull();
    await common.settleBackgroundWork();
    const pushed = (await cloud.log()).filter((e) => e.method === 'POST' && e.path.includes('/orders/sync'));
    expect(pushed.some((e) => JSON.stringify(e.body).includes(row.id))).toBe(true);
    expect(trigger().textContent).toBe('WaiterSelect waiter');
    expect([entry().deliveryMode, entry().selectedDeliveryMethodId, entry().recipientPhone]).toEqual([false, '', '']);
  });

  it('offers no delivery entry without delivery methods, and a failed list says so', async () => {
    await cloud.fault({ method: 'GET', path: '/api/settings/delivery-methods', status: 200, body: { status: 'success', delivery_methods: [] } });
    const { services } = await import('../../data/serviceRegistry');
    vi.spyOn(services.users, 'getWaiters').mockRejectedValue(new Error('database is locked'));
    const methods = vi.spyOn(services.settings, 'getDeliveryMethods');
    await openPage({ withMethods: false });
    await act(async () => {
      await Promise.all(methods.mock.results.map((r) => r.value));
    });
    await userEvent.setup().click(trigger());
    expect(await within(popup()).findByText('No waiters found')).toBeTruthy();
    expect(within(popup()).queryByRole('button', { name: /Delivery order/ })).toBeNull();
    expect(toasts).toContain('error: Failed to load waiters');
  });
});
