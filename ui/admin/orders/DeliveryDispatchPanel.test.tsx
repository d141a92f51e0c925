// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The delivery order panel driven like a user over real SQLite and a devcloud: each step of an
// order's way (courier, ware, delivered, collected, cancelled, restored), what the till stores for
// it, the recipient's fee, the roles, and what reaches the cloud.
import { MONEY_FORM_HINT } from '../../data/money';
import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useCallback, useEffect, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { captureToasts } from '../../data/testing/toastLog';
import { opsLayerPerTest } from '../../services/testing/opsLayer';
import { OTHER_METHOD_MISSING } from './DeliveryPaymentForm';
import type { MaterialsConfig, Row } from './deliveryRules';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'admin');

const COURIERS = [
  { id: 'courier-yonas', name: 'Yonas Alemu', phone: '+251911000111' },
  { id: 'courier-hana', name: 'Hana Girma', phone: '+251911000222' },
];
const PLACES = [
  { id: 'place-bole', name: 'Bole', address_hint: 'Near Edna Mall' },
  { id: 'place-piassa', name: 'Piassa', address_hint: '' },
];
const WARE: MaterialsConfig = {
  location: { name: 'Delivery ware' },
  items: [
    { inventory_item_id: 'inv-plate', name: 'Plate', on_shelf: 40 },
    { inventory_item_id: 'inv-bowl', name: 'Bowl', on_shelf: 25 },
  ],
  settings: { overdue_hours: 24 },
};

let panel: typeof import('./DeliveryDispatchPanel');
let rules: typeof import('./deliveryRules');
let orders: typeof import('../../services/orders');
let common: typeof import('../../services/orderCommon');
let services: typeof import('../../data/serviceRegistry').services;
let AuthProvider: typeof import('../../data/AuthProvider').AuthProvider;
let toasts: string[];

beforeEach(async () => {
  panel = await import('./DeliveryDispatchPanel');
  rules = await import('./deliveryRules');
  orders = await import('../../services/orders');
  common = await import('../../services/orderCommon');
  services = (await import('../../data/serviceRegistry')).services;
  AuthProvider = (await import('../../data/AuthProvider')).AuthProvider;
  toasts = await captureToasts();
  await cloud.clearLog();
});
const realConfirm = window.confirm;
afterEach(async () => {
  cleanup();
  window.confirm = realConfirm;
  await common?.settleBackgroundWork();
  await cloud.clearFaults();
});

async function newDelivery(total = 320): Promise<string> {
  const res = await orders.createCafe({
    employee_id: 'user-sara',
    created_by_id: 'user-cashier',
    type: 'dine_in',
    delivery_method_id: 'dm-own',
    order_type_label: 'Own courier',
    recipient_name: 'Hana',
    recipient_phone: '0911223344',
    delivery_address: 'Bole, near the bank',
    items: [{ menu_item_id: 'item-macchiato', menu_item_name: 'Macchiato', quantity: 4, unit_price: total / 4, subtotal: total, main_category: 'Drinks' }],
    total_amount: total,
  });
  return String((res.data.data as Row).id);
}

const details = (id: string) => t.local('deliveryOrderDetails', 'order_id = ?', id)[0];
const payments = (id: string) => t.local('deliveryPayments', 'order_id = ?', id);
const events = (id: string) => t.local('deliveryMaterialEvents', 'order_id = ?', id);

// The board around one panel: it loads the deliveries and reloads them after every save.
function Board({ orderId, config }: { orderId: string; config: MaterialsConfig | null }) {
  const [order, setOrder] = useState<Row | null>(null);
  const load = useCallback(async () => {
    const res = await services.orders.getDeliveries();
    setOrder(((res.data.data?.orders ?? []) as Row[]).find((o) => o.id === orderId) ?? null);
  }, [orderId]);
  useEffect(() => void load(), [load]);
  if (!order) return <p>Loading the board</p>;
  return <panel.DeliveryDispatchPanel order={order} couriers={COURIERS} places={PLACES} materialsConfig={config} overdueHours={24} onSaved={load} />;
}

async function open(orderId: string, { role = 'admin', config = null as MaterialsConfig | null } = {}) {
  t.signIn(role);
  const user = userEvent.setup();
  const view = render(
    <AuthProvider session={t.authSession.createAuthSession(() => ({}) as never)}>
      <Board orderId={orderId} config={config} />
    </AuthProvider>,
  );
  await screen.findByRole('heading', { level: 2 });
  return { user, view };
}

async function pickCourier(user: ReturnType<typeof userEvent.setup>, option: string) {
  await user.click(screen.getByRole('combobox', { name: 'Courier' }));
  await user.click(within(await screen.findByRole('listbox')).getByRole('option', { name: option }));
}

describe('DeliveryDispatchPanel on this till', () => {
  beforeEach(() => t.setOnline(false));

  it('without ware tracking saves a listed courier at once, then marks the order delivered', async () => {
    const id = await newDelivery();
    const { user } = await open(id);
    expect(screen.getByText('Pick who is taking this order')).toBeTruthy();
    expect(screen.queryByRole('button', { name: /^Send out/ })).toBeNull();

    await pickCourier(user, 'Hana Girma · +251911000222');
    await screen.findByText('Out with Hana Girma — has it arrived?');
    expect(details(id)).toMatchObject({ courier_name: 'Hana Girma', courier_phone: '+251911000222', status: 'pending' });
    expect(toasts).toContain('ok: Hana Girma is taking it');
    expect(screen.queryByText('No plates or bowls went with it.')).toBeNull();

    await user.click(screen.getByRole('button', { name: 'Mark delivered' }));
    await screen.findByText('Next step · collect the money');
    expect(details(id)).toMatchObject({ status: 'delivered', delivered_at: expect.any(String) });
    expect(toasts).toContain('ok: Marked delivered');
    expect(events(id)).toEqual([]);
  });

  it('with ware tracking stores nothing until the send-out, then the courier typed in and the chosen plates', async () => {
    const id = await newDelivery();
    const { user } = await open(id, { config: WARE });
    expect(screen.getByText('Who is taking it, and what goes with it?')).toBeTruthy();
    expect(screen.getByText('Pick a courier first')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Send out' }) as HTMLButtonElement).disabled).toBe(true);

    await pickCourier(user, 'Yonas Alemu · +251911000111');
    expect(screen.getByRole('button', { name: 'Send out with Yonas Alemu' })).toBeTruthy();
    await pickCourier(user, '+ Someone else…');
    const name = screen.getByLabelText('Courier name');
    expect(document.activeElement).toBe(name);
    await user.type(name, '  Kebede ');
    await user.type(screen.getByLabelText('Phone (optional)'), ' 0911 ');
    await user.click(screen.getByRole('button', { name: 'Use this courier' }));
    expect(screen.getByRole('combobox', { name: 'Courier' }).textContent).toBe('Kebede');
    expect(details(id)).toMatchObject({ courier_name: null });

    await user.click(screen.getByRole('button', { name: 'Add plates or bowls' }));
    await user.type(screen.getByLabelText('Search delivery ware'), 'pla{Enter}');
    await user.click(screen.getByRole('button', { name: 'One more Plate' }));
    expect(screen.getByText('2 Plate', { selector: 'strong' }).parentElement!.textContent).toBe('Kebede takes 2 Plate');
    expect(events(id)).toEqual([]);

    await user.click(screen.getByRole('button', { name: 'Send out with Kebede' }));
    await screen.findByText('Out with Kebede — has it arrived?');
    expect(screen.getByText('2 Plate', { selector: 'strong' }).parentElement!.textContent).toBe('Kebede took 2 Plate');
    expect(details(id)).toMatchObject({ courier_name: 'Kebede', courier_phone: '0911' });
    expect(events(id)).toEqual([expect.objectContaining({ kind: 'sent', inventory_item_id: 'inv-plate', quantity: 2 })]);
    expect(toasts).toContain('ok: Sent out with Kebede');
    expect(screen.getByRole('button', { name: 'Change courier or materials' })).toBeTruthy();
  });

  it.each([
    // The method key and the courier are stored apart: courier cash is cash.
    { button: 'Cash from Yonas Alemu', other: '', method: 'cash', courier_name: 'Yonas Alemu' },
    { button: 'Telebirr', other: '', method: 'Telebirr', courier_name: null },
    { button: 'Other…', other: ' Bank of Abyssinia ', method: 'Bank of Abyssinia', courier_name: null },
  ])('collects what is still owed of 320 with 120 paid, by $button', async ({ button, other, method, courier_name }) => {
    const id = await newDelivery(320);
    await orders.ordersAdapter.updateDeliveryDetails(id, { courier_name: 'Yonas Alemu', courier_phone: '+251911000111', status: 'delivered' });
    await orders.ordersAdapter.addDeliveryPayment(id, { amount_cents: 12000, method: 'Telebirr', status: 'paid' });
    const { user } = await open(id);
    expect(screen.getByText('Still owed')).toBeTruthy();

    await user.click(screen.getByRole('button', { name: button }));
    if (other) await user.type(screen.getByLabelText('Where did the money come from?'), other);
    await user.type(screen.getByLabelText('Note (optional)'), 'two notes');
    await user.click(screen.getByRole('button', { name: 'I received 200.00 Birr' }));
    await screen.findByText('All done');
    expect(payments(id).find((p) => p.amount_cents === 20000)).toMatchObject({ method, courier_name, notes: 'two notes', status: 'paid' });
    expect(toasts).toContain('ok: Payment recorded');
    expect(screen.getByText('PAID')).toBeTruthy();
  });

  it('refuses an empty "Other…" with a message and books nothing, not even as cash', async () => {
    const id = await newDelivery(320);
    await orders.ordersAdapter.updateDeliveryDetails(id, { courier_name: 'Yonas Alemu', status: 'delivered' });
    const { user } = await open(id);
    await user.click(screen.getByRole('button', { name: 'Other…' }));
    await user.type(screen.getByLabelText('Where did the money come from?'), '   ');
    await user.click(screen.getByRole('button', { name: 'I received 320.00 Birr' }));
    expect(toasts).toContain(`error: ${OTHER_METHOD_MISSING}`);
    expect(payments(id)).toEqual([]);
    expect(screen.getByText('NOT PAID YET')).toBeTruthy();
    // The service refuses a blank method of its own, too.
    await expect(orders.ordersAdapter.addDeliveryPayment(id, { amount_cents: 100, method: ' ', status: 'paid' })).rejects.toMatchObject({ response: { status: 400 } });
    expect(payments(id)).toEqual([]);
  });

  it('records the payment before delivery, keeps the order to deliver, and is done once delivered', async () => {
    const id = await newDelivery(90);
    await orders.ordersAdapter.updateDeliveryDetails(id, { courier_name: 'Hana Girma', courier_phone: '+251911000222' });
    const { user } = await open(id);
    await user.click(screen.getByRole('button', { name: 'Already paid? Record payment' }));
    await user.click(screen.getByRole('button', { name: 'Back' }));
    await user.click(screen.getByRole('button', { name: 'Already paid? Record payment' }));
    await user.click(screen.getByRole('button', { name: 'I received 90.00 Birr' }));
    await screen.findByText('Out with Hana Girma — has it arrived?');
    expect(screen.queryByRole('button', { name: 'Already paid? Record payment' })).toBeNull();
    expect(payments(id)).toEqual([expect.objectContaining({ amount_cents: 9000, method: 'cash', courier_name: 'Hana Girma' })]);
    expect(screen.getByText(/Cash \(Hana Girma\)/)).toBeTruthy();

    await user.click(screen.getByRole('button', { name: 'Mark delivered' }));
    await screen.findByText('All done');
  });

  const NEGATIVE = 'The delivery fee cannot be negative.';
  const notAnAmount = (typed: string) => `"${typed}" is not an amount. ${MONEY_FORM_HINT}`;
  it.each([
    { typed: '25.5', stored: 2550, refused: '' },
    { typed: '25,50', stored: 2550, refused: '' },
    { typed: '1.250,50', stored: 1000, refused: notAnAmount('1.250,50') },
    { typed: '', stored: 0, refused: '' },
    { typed: '-5', stored: 1000, refused: NEGATIVE },
    { typed: '25..5', stored: 1000, refused: notAnAmount('25..5') },
    { typed: '0x10', stored: 1000, refused: notAnAmount('0x10') },
  ])('a fee typed as "$typed" stores $stored cents', async ({ typed, stored, refused }) => {
    const id = await newDelivery();
    await orders.ordersAdapter.updateDeliveryDetails(id, { fee_cents: 1000 });
    const before = details(id).updated_at;
    const { user } = await open(id);
    await user.click(screen.getByRole('button', { name: 'Edit' }));
    const fee = screen.getByLabelText('Delivery fee (ETB)') as HTMLInputElement;
    expect(fee.value).toBe('10');
    await user.clear(fee);
    if (typed) await user.type(fee, typed);
    await user.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(toasts).toContain(refused ? `error: ${refused}` : 'ok: Delivery details saved'));
    expect(details(id).fee_cents).toBe(stored);
    if (refused) {
      expect(details(id).updated_at).toBe(before);
      expect(screen.getByRole('alert').textContent).toBe(refused);
    } else {
      await waitFor(() => expect(screen.queryByLabelText('Delivery fee (ETB)')).toBeNull());
      expect(screen.queryByText(/^Delivery fee:/)?.textContent ?? null).toBe(stored ? 'Delivery fee: 25.50 Birr' : null);
    }
  });

  it.each([
    { typed: '0911 22 33 44', refused: '' },
    { typed: '0911 abc', refused: 'Customer phone may only hold digits, spaces and + - ( )' },
    { typed: '0911 😀', refused: 'Customer phone may only hold digits, spaces and + - ( )' },
  ])('a customer phone typed as "$typed" is saved only when it is a phone number', async ({ typed, refused }) => {
    const id = await newDelivery();
    const before = details(id);
    const { user } = await open(id);
    await user.click(screen.getByRole('button', { name: 'Edit' }));
    const phone = screen.getByLabelText('Customer phone') as HTMLInputElement;
    await user.clear(phone);
    await user.type(phone, typed);
    await user.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(toasts).toContain(refused ? `error: ${refused}` : 'ok: Delivery details saved'));
    if (refused) {
      expect(details(id)).toMatchObject({ recipient_phone: before.recipient_phone, updated_at: before.updated_at });
      expect(screen.getByRole('alert').textContent).toBe(refused);
      expect((screen.getByLabelText('Customer phone') as HTMLInputElement).value).toBe(typed);
    } else expect(details(id).recipient_phone).toBe(typed);
  });

  it('the orders service refuses a phone that is not one, whoever sends it', async () => {
    const id = await newDelivery();
    await expect(orders.ordersAdapter.updateDeliveryDetails(id, { courier_phone: 'call me' })).rejects.toMatchObject({
      response: { status: 400, data: { message: 'Courier phone may only hold digits, spaces and + - ( )' } },
    });
  });

  it('fills an empty address from the chosen place and saves the recipient', async () => {
    const id = await newDelivery();
    const { user } = await open(id);
    await user.click(screen.getByRole('button', { name: 'Edit' }));
    await user.clear(screen.getByLabelText('Address'));
    await user.click(screen.getByRole('combobox', { name: 'Place' }));
    await user.click(within(await screen.findByRole('listbox')).getByRole('option', { name: 'Bole' }));
    expect((screen.getByLabelText('Address') as HTMLTextAreaElement).value).toBe('Near Edna Mall');
    await user.type(screen.getByLabelText('Note for the courier'), 'Ring twice');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    await screen.findByText('Ring twice');
    expect(details(id)).toMatchObject({ place_id: 'place-bole', address: 'Near Edna Mall', notes: 'Ring twice', recipient_name: 'Hana' });
  });

  it.each([
    { role: 'cashier', cancel: false },
    { role: 'admin', cancel: true },
  ])('a $role: Cancel delivery offered $cancel, Restore delivery for both', async ({ role, cancel }) => {
    const id = await newDelivery();
    const { user, view } = await open(id, { role });
    expect(!!screen.queryByRole('button', { name: 'Cancel delivery' })).toBe(cancel);
    if (cancel) {
      const label = screen.getByRole('heading', { level: 2 }).textContent;
      const confirm = vi.fn().mockReturnValueOnce(false).mockReturnValueOnce(true);
      window.confirm = confirm;
      const before = details(id).updated_at;
      await user.click(screen.getByRole('button', { name: 'Cancel delivery' }));
      expect(confirm).toHaveBeenLastCalledWith(`Cancel delivery ${label}?`);
      expect(details(id)).toMatchObject({ status: 'pending', updated_at: before });
      await user.click(screen.getByRole('button', { name: 'Cancel delivery' }));
      await screen.findByText('This delivery was cancelled');
      expect(toasts).toContain('ok: Delivery cancelled');
    } else {
      await orders.ordersAdapter.updateDeliveryDetails(id, { status: 'cancelled' });
      view.unmount();
      await open(id, { role });
      await screen.findByText('This delivery was cancelled');
    }
    expect(details(id).status).toBe('cancelled');
    expect(screen.queryByRole('button', { name: 'Cancel delivery' })).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Restore delivery' }));
    await screen.findByText('Pick who is taking this order');
    expect(details(id)).toMatchObject({ status: 'pending', delivered_at: null });
    expect(toasts).toContain('ok: Delivery restored');
  });

  it.each([
    [new Error('Not enough Plate on the shelf'), 'error: Not enough Plate on the shelf'],
    [new Error(''), 'error: Could not send it out'],
  ])('a send-out whose ware fails keeps the saved courier, says so, and the retry sends only the ware (%s)', async (failure, toast) => {
    const id = await newDelivery();
    const { user } = await open(id, { config: WARE });
    await pickCourier(user, 'Yonas Alemu · +251911000111');
    await user.click(screen.getByRole('button', { name: 'Add plates or bowls' }));
    await user.type(screen.getByLabelText('Search delivery ware'), 'pla{Enter}');
    const setWare = vi.spyOn(services.deliveryMaterials, 'setOrderMaterials').mockRejectedValueOnce(failure);
    const courierWrites = vi.spyOn(services.orders, 'updateDeliveryDetails');
    await user.click(screen.getByRole('button', { name: 'Send out with Yonas Alemu' }));
    expect((await screen.findByRole('alert')).textContent).toBe(
      'Yonas Alemu is saved as the courier, but the plates and bowls were not recorded. Check them and send out again.',
    );
    expect(toasts).toContain(toast);
    expect(details(id)).toMatchObject({ courier_name: 'Yonas Alemu', courier_phone: '+251911000111' });
    expect(events(id)).toEqual([]);
    await waitFor(() => expect(within(screen.getByRole('region', { name: 'Deliver to' })).getByText('Courier: Yonas Alemu · +251911000111')).toBeTruthy());
    expect(screen.getByRole('combobox', { name: 'Courier' }).textContent).toBe('Yonas Alemu · +251911000111');
    expect(screen.getByText('1 Plate', { selector: 'strong' }).parentElement!.textContent).toBe('Yonas Alemu takes 1 Plate');

    await user.click(screen.getByRole('button', { name: 'Send out with Yonas Alemu' }));
    await screen.findByText('Out with Yonas Alemu — has it arrived?');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(courierWrites).toHaveBeenCalledTimes(1);
    expect(setWare).toHaveBeenCalledTimes(2);
    expect(events(id)).toEqual([expect.objectContaining({ kind: 'sent', inventory_item_id: 'inv-plate', quantity: 1 })]);
    expect(toasts).toContain('ok: Sent out with Yonas Alemu');
  });

  const wareNotRecorded = (name: string) => `${name} is saved as the courier, but the plates and bowls were not recorded. Check them and send out again.`;
  it.each([
    { case: 'a new courier refused', stored: false, wareFailedFirst: false, pick: 'Yonas Alemu', fails: 'courier', alert: null, courier: null },
    { case: 'the courier kept, its ware refused', stored: true, wareFailedFirst: false, pick: null, fails: 'ware', alert: 'Yonas Alemu', courier: 'Yonas Alemu' },
    { case: 'after a ware failure, another courier refused', stored: false, wareFailedFirst: true, pick: 'Hana Girma', fails: 'courier', alert: 'Yonas Alemu', courier: 'Yonas Alemu' },
    { case: 'after a ware failure, another courier saved and its ware refused', stored: false, wareFailedFirst: true, pick: 'Hana Girma', fails: 'ware', alert: 'Hana Girma', courier: 'Hana Girma' },
  ] as const)('a send-out that fails at one step says which was saved: $case', async ({ stored, wareFailedFirst, pick, fails, alert, courier }) => {
    const id = await newDelivery();
    if (stored) await orders.ordersAdapter.updateDeliveryDetails(id, { courier_name: 'Yonas Alemu', courier_phone: '+251911000111' });
    const { user } = await open(id, { config: WARE });
    if (stored) await user.click(screen.getByRole('button', { name: 'Change courier or materials' }));
    await user.click(screen.getByRole('button', { name: 'Add plates or bowls' }));
    await user.type(screen.getByLabelText('Search delivery ware'), 'pla{Enter}');
    const setWare = vi.spyOn(services.deliveryMaterials, 'setOrderMaterials');
    const setCourier = vi.spyOn(services.orders, 'updateDeliveryDetails');
    if (wareFailedFirst) {
      await pickCourier(user, 'Yonas Alemu · +251911000111');
      setWare.mockRejectedValueOnce(new Error('Not enough Plate on the shelf'));
      await user.click(screen.getByRole('button', { name: 'Send out with Yonas Alemu' }));
      expect((await screen.findByRole('alert')).textContent).toBe(wareNotRecorded('Yonas Alemu'));
    }
    const name = pick ?? 'Yonas Alemu';
    if (pick) await pickCourier(user, `${pick} · ${COURIERS.find((c) => c.name === pick)!.phone}`);
    if (fails === 'courier') setCourier.mockRejectedValueOnce(new Error('The courier could not be saved'));
    else setWare.mockRejectedValueOnce(new Error('Not enough Plate on the shelf'));
    const toastsBefore = toasts.length;
    await user.click(screen.getByRole('button', { name: `Send out with ${name}` }));
    await waitFor(() => expect(toasts.slice(toastsBefore)).toEqual([fails === 'courier' ? 'error: The courier could not be saved' : 'error: Not enough Plate on the shelf']));
    await waitFor(() => expect(screen.queryByRole('alert')?.textContent ?? null).toBe(alert ? wareNotRecorded(alert) : null));
    expect(details(id).courier_name).toBe(courier);
    expect(events(id)).toEqual([]);
    expect(screen.getByRole('button', { name: `Send out with ${name}` })).toBeTruthy();
  });

  it("shows the service's own refusal and keeps the step", async () => {
    const id = await newDelivery();
    const { user } = await open(id);
    t.bridge.connection().prepare('DELETE FROM orders WHERE id = ?').run(id);
    await pickCourier(user, 'Yonas Alemu · +251911000111');
    await waitFor(() => expect(toasts).toContain('error: Order not found locally'));
    expect(screen.getByText('Pick who is taking this order')).toBeTruthy();
  });
});

describe('DeliveryDispatchPanel against the cloud', () => {
  const requests = async (method: string, path: RegExp) => (await cloud.log()).filter((e) => e.method === method && path.test(e.path));

  it('each write reaches the cloud once, and a second collection of a paid order is refused', async () => {
    const id = await newDelivery(90);
    await common.settleBackgroundWork();
    const config = rules.materialsConfigOf(await services.deliveryMaterials.getConfig());
    expect(config?.location.name).toBe('Delivery ware');
    await cloud.clearLog();

    const { user } = await open(id, { config });
    await pickCourier(user, 'Hana Girma · +251911000222');
    await user.click(screen.getByRole('button', { name: 'Add plates or bowls' }));
    await user.type(screen.getByLabelText('Search delivery ware'), 'bowl{Enter}');
    await user.click(screen.getByRole('button', { name: 'Send out with Hana Girma' }));
    await screen.findByText('Out with Hana Girma — has it arrived?');
    await user.click(screen.getByRole('button', { name: 'Mark delivered' }));
    await screen.findByText('Next step · collect the money');

    // A second panel of the same order, left as it was before the money came in.
    const stale = render(
      <AuthProvider session={t.authSession.createAuthSession(() => ({}) as never)}>
        <div data-testid="stale">
          <Board orderId={id} config={config} />
        </div>
      </AuthProvider>,
    );
    const second = within(await stale.findByTestId('stale'));
    await second.findByRole('button', { name: 'I received 90.00 Birr' });

    const [first] = screen.getAllByRole('button', { name: 'I received 90.00 Birr' });
    await user.click(first);
    await waitFor(() => expect(toasts).toContain('ok: Payment recorded'));
    await user.click(second.getByRole('button', { name: 'I received 90.00 Birr' }));
    await waitFor(() => expect(toasts).toContain('error: This order is already fully paid.'));
    await second.findByText('Paid · materials still out');

    await act(async () => {
      await common.settleBackgroundWork();
      await services.deliveryMaterials.pushDeliveryMaterialEvents();
    });
    const path = encodeURIComponent(id).replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    expect(await requests('PUT', new RegExp(`/orders/${path}/delivery$`))).toHaveLength(2);
    expect(await requests('POST', new RegExp(`/orders/${path}/delivery-payments$`))).toHaveLength(1);
    expect(await requests('POST', /\/delivery-materials\/sync$/)).toHaveLength(1);
    expect(t.cloudRows('SELECT order_id FROM order_delivery_payments')).toEqual([{ order_id: id }]);
    expect(payments(id)).toEqual([expect.objectContaining({ amount_cents: 9000, synced: 1 })]);
  });
});
