// The waiter tabs end to end: the real till in browser mode with devcloud. Waiters' orders arrive
// over the cloud, one of them taken by one waiter for another; the cashier opens the tabs, sees
// what each waiter owes (the shared order once in the header), narrows a waiter's orders to a
// table, settles one order by Telebirr with a reference and the rest in cash at once, and every
// payment reaches the cloud once.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { goInApp, signIn } from './lib/adminPage.mjs';
import { MENU, newOrder, orderLine, startBackOffice } from './lib/backOffice.mjs';
import { saveShot } from './lib/browser.mjs';
import { passShiftGate } from './lib/cashierShift.mjs';
import { startTillFlow } from './lib/enrolled.mjs';
import { until } from './lib/till.mjs';

const WAIT = { timeout: 30_000 };

let flow;
let cloud;
let office;
let page;
const orders = {};

const shot = (name) => saveShot(page, `waiter-tabs-${name}`, { settle: true });
const toast = (text) => page.getByRole('status').filter({ hasText: text }).first().waitFor(WAIT);
const waiterRow = (name) => page.getByRole('list', { name: 'Waiters' }).getByRole('button', { name: new RegExp(name) });
const openOrders = () => page.getByRole('region', { name: 'Open orders' });
const card = (order) => openOrders().getByRole('article', { name: new RegExp(`#${order.order_number}$`) });

async function placeOrder(name, details) {
  const placed = await cloud.placeOrder(newOrder(details));
  assert.equal(placed.delivered, 1, 'the till hears the new order');
  orders[name] = placed.order;
}

async function cloudPaymentsOf(orderId) {
  const r = await cloud.api('GET', '/payments/history?limit=500', { token: office.token });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body.data.payments.filter((p) => p.order_id === orderId);
}

describe('the waiter tabs', () => {
  before(async () => {
    flow = await startTillFlow({ realtime: true, prepare: async (c) => (office = await startBackOffice(c)) });
    ({ cloud, page } = flow);
    await signIn(page, 'cashier', 'cashier123');
    await passShiftGate(page);
    await until(async () => (await cloud.realtime()).sockets.length >= 1, 'the page on the realtime channel');
  });

  after(async () => {
    await flow?.stop();
  });

  test('each waiter owes their open orders; an order taken for another waiter counts for both, once in the header', async () => {
    await placeOrder('t3', { table: 3, waiter: 'user-abebe', items: [orderLine(MENU.macchiato, 2), orderLine(MENU.tibs, 1)] });
    await placeOrder('t5', { table: 5, waiter: 'user-abebe', items: [orderLine(MENU.shiro, 1)] });
    const shared = newOrder({ table: 3, waiter: 'user-abebe', items: [orderLine(MENU.avocado, 1)] });
    const placed = await cloud.placeOrder({ ...shared, employee_id: 'user-sara' });
    orders.shared = placed.order;

    await goInApp(page, '/dashboard/cashier/employees');
    await page.getByRole('heading', { level: 1, name: 'Waiter Tabs' }).waitFor(WAIT);
    // 370 + 150 + 90, the shared order once.
    await page.getByText(/610.00 Birr open across 2 waiters\./).waitFor(WAIT);
    assert.match(await waiterRow('Abebe Kebede').innerText(), /610.00 Birr\s+3 open/);
    assert.match(await waiterRow('Sara Tadesse').innerText(), /90.00 Birr\s+1 open/);
    await page.getByText('Pick a waiter').waitFor(WAIT);
    await shot('waiters');
  });

  test('a waiter\'s orders narrow to a table; one is settled by Telebirr with a reference', async () => {
    await waiterRow('Abebe Kebede').click();
    await card(orders.t3).waitFor(WAIT);
    await card(orders.shared).waitFor(WAIT);
    await card(orders.t5).waitFor(WAIT);
    await card(orders.t3).getByText('Macchiato').waitFor(WAIT);
    await openOrders().getByRole('button', { name: 'Settle all 3 · 610.00 Birr' }).waitFor(WAIT);
    await shot('waiter');

    await openOrders().getByRole('button', { name: 'T3', exact: true }).click();
    await card(orders.t5).waitFor({ state: 'detached', ...WAIT });
    await openOrders().getByRole('button', { name: 'Settle all 2 · 460.00 Birr' }).waitFor(WAIT);

    await card(orders.shared).getByRole('button', { name: 'Settle 90.00 Birr' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('radio', { name: 'Telebirr' }).click();
    await dialog.locator('#payment-reference').fill('CE12ABC3D4');
    await shot('settle-one');
    await dialog.getByRole('button', { name: 'Confirm 90.00 Birr' }).click();
    await toast('Payment confirmed');
    await card(orders.shared).waitFor({ state: 'detached', ...WAIT });
    await page.getByText(/520.00 Birr open across 1 waiter\./).waitFor(WAIT);
    assert.match(await waiterRow('Sara Tadesse').innerText(), /—/);
  });

  test('the rest is settled at once in cash; every payment reaches the cloud once', async () => {
    await openOrders().getByRole('button', { name: 'All', exact: true }).click();
    await openOrders().getByRole('button', { name: 'Settle all 2 · 520.00 Birr' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('radio', { name: 'Cash' }).click();
    await shot('settle-all');
    await dialog.getByRole('button', { name: 'Confirm 2 payments · 520.00 Birr' }).click();
    await toast('Settled 2 payments');
    await openOrders().getByText('Nothing open — every order from this waiter is settled.').waitFor(WAIT);
    await page.getByText('No open tabs right now.').waitFor(WAIT);
    await page.setViewportSize({ width: 1280, height: 800 });
    await shot('settled-1280');
    await page.setViewportSize({ width: 1024, height: 600 });

    for (const [name, method] of [['shared', 'telebirr'], ['t3', 'cash'], ['t5', 'cash']]) {
      const paid = await until(async () => {
        const list = await cloudPaymentsOf(orders[name].id);
        return list.length > 0 && list.every((p) => p.status === 'paid') ? list : null;
      }, `the payment of ${name} in the cloud`);
      assert.equal(paid.length, 1, `${name}: one payment`);
      assert.equal(paid[0].payment_method, method);
    }
    assert.equal((await cloudPaymentsOf(orders.shared.id))[0].reference, 'CE12ABC3D4');
  });
});
