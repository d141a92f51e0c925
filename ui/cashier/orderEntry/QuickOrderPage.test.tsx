// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The quick order's own parts over real SQLite and a devcloud, the shared page body replaced by
// one that hands over the state: a waiter-less delivery chosen in the header's pop-up, and the
// pop-up without delivery methods or waiters.
import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { quickOrderPerTest, renderQuickOrderPage } from './testing/quickOrderPage';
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

const { cloud, layer: t, kit } = quickOrderPerTest();
const entry = () => body.entry as QuickOrderEntry;
const props = () => body.props as OrderEntryWorkspaceProps;

async function openPage({ withMethods = true } = {}) {
  await renderQuickOrderPage();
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
  expect(kit.toasts).toContain('ok: Order placed! Select a waiter to start the next one.');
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
  it('a delivery without a waiter, chosen in the pop-up', async () => {
    await openPage();
    expect(props()).toMatchObject({ deliveryOnly: false });
    expect(props().onChooseDelivery).toBe(entry().selectDelivery);
    // With a waiter chosen, the cart's "Make this a delivery" makes it that waiter's delivery.
    await choose(/Sara Tadesse/);
    expect(props().onChooseDelivery).toBeUndefined();
    await choose(/Delivery order/);
    expect(trigger().textContent).toBe('OrderDelivery');
    expect(entry().waiter).toBeNull();
    expect(props()).toMatchObject({ deliveryOnly: true });
    await userEvent.setup().click(trigger());
    expect(within(popup()).getByRole('button', { name: /Delivery order/ }).getAttribute('aria-pressed')).toBe('true');
    expect(within(popup()).getByRole('button', { name: /Sara Tadesse/ }).getAttribute('aria-pressed')).toBe('false');
    await userEvent.setup().keyboard('{Escape}');
    add('item-macchiato');
    act(() => entry().setSelectedDeliveryMethodId('dm-app'));
    act(() => entry().setRecipientPhone('0911223344'));
    const row = await placeOne();
    expect(row).toMatchObject({ type: 'delivery', cashier_id: 'user-cashier', delivery_method_id: 'dm-app' });
    expect(row.waiter_id ?? null).toBeNull();
    await kit.common.settleBackgroundWork();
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
    expect(kit.toasts).toContain('error: Failed to load waiters');
  });
});
