// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The delivery form wired to the order-entry state over real SQLite and a devcloud: a returning
// customer's addresses from the cloud online and from the till's own history offline, and a
// delivery placed through the form as the orders service stores and pushes it.
import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { opsLayerPerTest } from '../../services/testing/opsLayer';
import { orderEntryPerTest } from './testing/orderEntryPerTest';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'cashier');

const PHONE = '0911223344';

const kit = orderEntryPerTest(cloud);

let hook: typeof import('./useOrderEntry');
let form: typeof import('./DeliveryDetailsForm');
let workspace: typeof import('./OrderEntryWorkspace');

beforeEach(async () => {
  hook = await import('./useOrderEntry');
  form = await import('./DeliveryDetailsForm');
  workspace = await import('./OrderEntryWorkspace');
});

// A delivery-mode order entry reduced to what the form needs: the menu as buttons, the form and
// the place button.
function Entry() {
  const e = hook.useOrderEntryCore({
    waiter: null,
    deliveryMode: true,
    existingOrder: null,
    userId: 'user-cashier',
    noWaiterText: 'Please select a waiter first',
    createdText: 'Order created successfully!',
    onCreated: () => undefined,
    onAdded: () => undefined,
    timers: kit.timers,
  });
  if (e.loading) return <p>Loading menu...</p>;
  return (
    <div>
      {e.menuItems.map((m) => (
        <button key={m.id} type="button" onClick={() => e.addToOrder(m)}>
          Add {m.name}
        </button>
      ))}
      <form.DeliveryDetailsForm {...workspace.deliveryFormProps(e, e.deliveryMode)} />
      <button type="button" onClick={() => void e.handleSubmitOrder()}>
        Place {e.calculateTotal()}
      </button>
    </div>
  );
}

async function open() {
  const user = userEvent.setup();
  render(<Entry />);
  await screen.findByRole('combobox', { name: 'Delivery method' });
  return user;
}

async function choose(user: ReturnType<typeof userEvent.setup>, select: string, option: string | RegExp) {
  await user.click(screen.getByRole('combobox', { name: select }));
  await user.click(within(await screen.findByRole('listbox')).getByRole('option', { name: option }));
}

// Types the phone and lets the lookup's pause pass.
async function typePhone(user: ReturnType<typeof userEvent.setup>, phone: string) {
  await user.type(screen.getByRole('textbox', { name: 'Customer phone' }), phone);
  act(() => kit.timers.advance(hook.ADDRESS_LOOKUP_DELAY_MS));
}

async function savedAddressOptions(user: ReturnType<typeof userEvent.setup>) {
  await user.click(await screen.findByRole('combobox', { name: 'Saved address' }));
  const names = within(await screen.findByRole('listbox')).getAllByRole('option').map((o) => o.textContent);
  await user.keyboard('{Escape}');
  return names;
}

function rememberLocally(address: string, at: string, name: string | null = null) {
  t.bridge
    .connection()
    .prepare('INSERT INTO deliveryAddresses (id, phone, recipient_name, address, place_id, place_name, last_used_at) VALUES (?, ?, ?, ?, ?, ?, ?)')
    .run(`addr-${at}`, PHONE, name, address, null, null, at);
}

const lookups = async () => (await cloud.log()).filter((e) => e.method === 'GET' && e.path.includes('/orders/delivery-addresses'));

describe('saved addresses of a returning customer', () => {
  it("online: the cloud's addresses, also those another till delivered to", async () => {
    rememberLocally('Only on this till', '2026-01-01T10:00:00.000Z', 'Old name');
    for (const [i, address] of ['Bole, blue gate', 'Kazanchis, office 12'].entries()) {
      await cloud.placeOrder({
        id: `cloud-delivery-${i}`,
        quiet: true,
        type: 'delivery',
        delivery_method_id: 'dm-own',
        order_type_label: 'Own courier',
        delivery_address: address,
        delivery_place_id: i === 0 ? 'place-bole' : 'place-kazanchis',
        delivery_place_name: i === 0 ? 'Bole' : 'Kazanchis',
        recipient_name: 'Hanna',
        recipient_phone: PHONE,
        items: [{ menu_item_id: 'item-tea', menu_item_name: 'Spiced Tea', quantity: 1, unit_price: 25, subtotal: 25 }],
        total_amount: 25,
        created_at: `2026-01-0${i + 2}T10:00:00.000Z`,
      });
    }
    const user = await open();
    await typePhone(user, PHONE);
    await screen.findByText('Returning');
    expect((await lookups()).map((e) => e.query.phone)).toEqual([PHONE]);
    const offered = await savedAddressOptions(user);
    expect(offered).toHaveLength(3);
    expect(offered).toEqual(expect.arrayContaining(['Bole — Bole, blue gate', 'Kazanchis — Kazanchis, office 12', '+ New address']));
    expect(offered).not.toContain('Only on this till');
    // The first answer fills the blank name and address.
    expect((screen.getByRole('textbox', { name: 'Customer name' }) as HTMLInputElement).value).toBe('Hanna');
    expect(screen.getByRole('combobox', { name: 'Saved address' }).textContent).toBe(offered[0]);
  });

  it("offline: the five newest of the till's own history, newest first, without asking the cloud", async () => {
    for (let day = 1; day <= 6; day++) rememberLocally(`Address ${day}`, `2026-01-0${day}T10:00:00.000Z`, day === 6 ? 'Sara' : null);
    // The methods and places this till kept from its last time online.
    await kit.services.settings.getDeliveryMethods();
    await kit.services.settings.getPlaces();
    await cloud.clearLog();
    t.setOnline(false);
    const user = await open();
    await typePhone(user, PHONE);
    await screen.findByText('Returning');
    expect(await savedAddressOptions(user)).toEqual(['Address 6', 'Address 5', 'Address 4', 'Address 3', 'Address 2', '+ New address']);
    expect((screen.getByRole('textbox', { name: 'Customer name' }) as HTMLInputElement).value).toBe('Sara');
    expect(screen.getByRole('combobox', { name: 'Saved address' }).textContent).toBe('Address 6');
    expect(await lookups()).toEqual([]);
  });
});

describe('a delivery placed through the form', () => {
  it('stores its details and the address, pushes them, and offers the address next time', async () => {
    const user = await open();
    await user.click(screen.getByRole('button', { name: 'Add Macchiato' }));
    await user.click(screen.getByRole('button', { name: 'Add Macchiato' }));
    await choose(user, 'Delivery method', /Delivery app/);
    await typePhone(user, PHONE);
    await user.type(screen.getByRole('textbox', { name: 'Customer name' }), 'Hanna');
    // The place's hint fills the empty address.
    await choose(user, 'Delivery place', 'Bole');
    const address = screen.getByRole('textbox', { name: 'Delivery address' }) as HTMLTextAreaElement;
    expect(address.value).toBe('Near Edna Mall');
    await user.type(address, ', blue gate');
    await user.click(screen.getByRole('button', { name: 'Done — back to the order' }));
    const card = screen.getByLabelText('Delivery details').textContent;
    expect(card).toContain(`Hanna · ${PHONE}`);
    expect(card).toContain('Bole — Near Edna Mall, blue gate');
    expect(card).toContain('Delivery app · saves 8');

    await user.click(screen.getByRole('button', { name: 'Place 82.00' }));
    await waitFor(() => expect(kit.toasts).toContain('ok: Order created successfully!'));
    const [order] = t.local('orders');
    expect(order).toMatchObject({ type: 'delivery', table_number: null, payment_status: null, total_amount: 82 });
    expect(t.local('deliveryOrderDetails')).toEqual([
      expect.objectContaining({
        order_id: order.id,
        method_id: 'dm-app',
        method_name: 'Delivery app',
        address: 'Near Edna Mall, blue gate',
        place_id: 'place-bole',
        place_name: 'Bole',
        recipient_name: 'Hanna',
        recipient_phone: PHONE,
        courier_name: null,
        fee_cents: 0,
        status: 'pending',
      }),
    ]);
    expect(t.bridge.connection().prepare('SELECT address, recipient_name FROM deliveryAddresses WHERE phone = ?').all(PHONE)).toEqual([
      { address: 'Near Edna Mall, blue gate', recipient_name: 'Hanna' },
    ]);

    await kit.common.settleBackgroundWork();
    const pushed = (await cloud.log())
      .filter((e) => e.method === 'POST' && e.path.includes('/orders/sync'))
      .flatMap((e) => ((e.body as { orders?: Record<string, unknown>[] })?.orders ?? []))
      .filter((o) => o.id === order.id);
    expect(pushed.at(-1)).toMatchObject({
      delivery_method_id: 'dm-app',
      order_type_label: 'Delivery app',
      delivery_place_id: 'place-bole',
      delivery_address: 'Near Edna Mall, blue gate',
      recipient_name: 'Hanna',
      recipient_phone: PHONE,
    });

    // The next order for the same phone: a returning customer with that address.
    cleanup();
    const again = await open();
    await typePhone(again, PHONE);
    await screen.findByText('Returning');
    expect(await savedAddressOptions(again)).toEqual(['Bole — Near Edna Mall, blue gate', '+ New address']);
  });
});
