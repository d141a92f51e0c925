// What a cashier does at one of a branch's tills, through its screens: going offline with the
// cloud, taking a table order, adding items to it from the home and paying it there. `t` is a till
// of branchLan.mjs (its page and its database file).
import { cashierHome } from './cashierShift.mjs';
import { addItem, addItemsHeading, cartPanel, chooseTable, openOrderEntryFor, rail } from './orderEntry.mjs';
import { until } from './till.mjs';

const WAIT = { timeout: 30_000 };
const LONG = { timeout: 120_000 };

// How the home names an order: the till's own series while offline, else the shared number.
export function orderLabel(order) {
  return order.till_code && order.till_order_number ? `${order.till_code}-${order.till_order_number}` : `#${order.order_number}`;
}

export const orderCard = (page, order) =>
  page.getByRole('region', { name: 'Ready for payment' }).getByRole('listitem', { name: `Order ${orderLabel(order)}`, exact: true });

export const toast = (page, text, wait = WAIT) => page.getByRole('status').filter({ hasText: text }).first().waitFor(wait);

export async function goHome(page) {
  await rail(page).getByTitle('Dashboard', { exact: true }).click();
  await cashierHome(page).waitFor(WAIT);
}

// The cloud is out of reach for this till (a fault or its line cut): a sync or two and the home
// says so, without waiting for the 20 s tick.
export async function goOffline(t) {
  const pill = t.page.getByText('Offline mode', { exact: true }).first();
  await until(
    async () => {
      await t.page.evaluate(() => window.triggerSync?.()).catch(() => undefined);
      return pill.isVisible();
    },
    `till ${t.role} offline`,
    LONG.timeout,
  );
}

export async function backOnline(t) {
  const pill = t.page.getByText('Online', { exact: true }).first();
  await until(
    async () => {
      await t.page.evaluate(() => window.triggerSync?.()).catch(() => undefined);
      return pill.isVisible();
    },
    `till ${t.role} online`,
    LONG.timeout,
  );
}

// The orders in the till's database, as the UI reads them.
export const localOrders = (t) => t.records('orders');
export const localPayments = (t, orderId) => t.records('payments', 'order_id = ?', orderId);

// Takes a table order for `waiter` at the till, its lines [name, times]; answers it as stored.
export async function takeTableOrder(t, { waiter = 'Abebe Kebede', table, items }) {
  const known = new Set(localOrders(t).map((o) => o.id));
  await openOrderEntryFor(t.page, waiter);
  await chooseTable(t.page, table);
  for (const [name, times] of items) await addItem(t.page, name, times);
  await cartPanel(t.page).getByRole('button', { name: 'Place Order', exact: true }).click();
  await toast(t.page, 'Order created successfully!');
  await cashierHome(t.page).waitFor(WAIT);
  // Only orders at that table: another till's order may arrive meanwhile.
  const fresh = await until(() => {
    const list = localOrders(t).filter((o) => !known.has(o.id) && String(o.table_number) === String(table));
    return list.length ? list : null;
  }, `the new order on till ${t.role}`);
  if (fresh.length !== 1) throw new Error(`one new order on till ${t.role}: ${fresh.map((o) => o.id)}`);
  return fresh[0];
}

// "Add items" on the order's card at the home, the lines added, placed.
export async function addItemsOnHome(t, order, items) {
  await orderCard(t.page, order).getByRole('button', { name: 'Add items' }).click();
  await addItemsHeading(t.page).waitFor(WAIT);
  for (const [name, times] of items) await addItem(t.page, name, times);
  await cartPanel(t.page).getByRole('button', { name: 'Place Order', exact: true }).click();
  await toast(t.page, 'Items added to order successfully!');
  await cashierHome(t.page).waitFor(WAIT);
}

// Opens the payment dialog of the order's card with the method picked; answers the dialog.
export async function openPayment(t, order, { method = 'Cash', reference } = {}) {
  await orderCard(t.page, order).getByRole('button', { name: 'Confirm', exact: true }).click();
  const dialog = t.page.getByRole('dialog');
  await dialog.getByRole('radio', { name: method }).click();
  if (reference) await dialog.locator('#payment-reference').fill(reference);
  return dialog;
}

export const confirmButton = (dialog) => dialog.getByRole('button', { name: /^Confirm .*Birr$/ });

export async function payOnHome(t, order, options) {
  const dialog = await openPayment(t, order, options);
  await confirmButton(dialog).click();
  await toast(t.page, 'Payment confirmed successfully!');
  await orderCard(t.page, order).waitFor({ state: 'detached', ...WAIT });
  await t.page.getByText('Processing payment...').waitFor({ state: 'detached', ...WAIT });
}

// Item lines of an order that are not cancelled: {name: quantity}.
export function lines(order) {
  const out = {};
  for (const i of order.items ?? []) {
    if (i.status === 'cancelled') continue;
    out[i.menu_item_name] = (out[i.menu_item_name] ?? 0) + Number(i.quantity);
  }
  return out;
}

export const isLive = (p) => String(p.status ?? '').toLowerCase() !== 'cancelled' && (p.meta?.scope ?? p.scope) !== 'department';
