// A cashier's day on the home screen end to end: the real till in browser mode with devcloud and
// a capture printer routed as the station's printer. The cashier accepts the first shift, waiters'
// orders arrive over the cloud and their tickets print, one is paid in cash and one by Telebirr
// with a reference whose check shows; amounts are hidden and shown again, and the next order is
// paid in cash with Enter alone (the dialog opens on cash whatever the last method was); an order
// whose tickets fail three times is listed as stuck until "Retry now" prints it; the shift closes
// with that order unpaid, which the next shift takes over; and with the cloud gone the payments
// are kept on the till and reach the cloud once each when it is back.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { signIn } from './lib/adminPage.mjs';
import { MENU, newOrder, orderLine, startBackOffice } from './lib/backOffice.mjs';
import { saveShot } from './lib/browser.mjs';
import { startCapture } from './lib/capture.mjs';
import { acceptShift, cashierHome, startScreen } from './lib/cashierShift.mjs';
import { startTillFlow } from './lib/enrolled.mjs';
import { sleep, until } from './lib/till.mjs';
import { localRows } from './lib/tillIpc.mjs';

const WAIT = { timeout: 30_000 };
const LONG = { timeout: 120_000 };
const PAID_TOAST = 'Payment confirmed successfully!';

let capture;
let flow;
let cloud;
let office;
let till;
let page;
// The waiters' orders of the flow as the cloud stored them, by name.
const orders = {};

const shot = (name) => saveShot(page, `cashier-home-${name}`, { settle: true });

async function toast(text) {
  await page.getByRole('status').filter({ hasText: text }).first().waitFor(WAIT);
}

// A waiter's order for the branch, placed in the cloud and announced to the till.
async function placeOrder(name, table, lines) {
  const placed = await cloud.placeOrder(newOrder({ table, items: lines }));
  assert.equal(placed.delivered, 1, 'the till hears the new order');
  orders[name] = placed.order;
  return placed.order;
}

async function printedFlag(orderId) {
  const rows = await localRows(till, 'SELECT is_printed FROM orders WHERE id = ?', [orderId]);
  return rows[0]?.is_printed ?? null;
}

// Waits until the capture printer has taken `count` more jobs than `before` and the order is
// marked printed; every job is raster tickets ending in a cut.
async function expectTickets(order, before) {
  await capture.waitForPrinted(before + 1, 60_000);
  await until(async () => (await printedFlag(order.id)) === 1, `order #${order.order_number} marked printed`, 60_000);
  const jobs = capture.printed().slice(before);
  assert.ok(jobs.length >= 1, `order #${order.order_number}: a job at the printer`);
  for (const { n } of jobs) {
    const job = await capture.job(n);
    assert.ok(job.layout.some((l) => l.startsWith('raster 576x')), `job ${n}: ${job.layout.join(', ')}`);
    assert.equal(job.layout.at(-1), 'partial cut', `job ${n} ends with a cut`);
  }
  return jobs.length;
}

// The card of a waiting order in the home's ready-for-payment panel.
function orderCard(order) {
  return page.getByRole('region', { name: 'Ready for payment' }).getByRole('listitem', { name: `Order #${order.order_number}`, exact: true });
}

function recentPayments() {
  return page.getByRole('region', { name: 'Recent payments' });
}

function paymentRow(order) {
  return recentPayments().getByRole('button').filter({ hasText: new RegExp(`#${order.order_number}(?!\\d)`) });
}

// Pays a waiting order through its card's payment dialog.
async function pay(order, { method = 'Cash', reference } = {}) {
  await orderCard(order).getByRole('button', { name: 'Confirm', exact: true }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('radio', { name: method }).click();
  if (reference) await dialog.locator('#payment-reference').fill(reference);
  await dialog.getByRole('button', { name: /^Confirm .*Birr$/ }).click();
  await toast(PAID_TOAST);
  await orderCard(order).waitFor({ state: 'detached', ...WAIT });
  await paymentRow(order).waitFor(WAIT);
}

// Pays a waiting order from the keyboard: whatever the last payment was, the dialog opens on
// cash, and Enter confirms it.
async function payByEnter(order) {
  await orderCard(order).getByRole('button', { name: 'Confirm', exact: true }).click();
  const dialog = page.getByRole('dialog');
  await dialog.locator('[role="radio"][aria-checked="true"]', { hasText: 'Cash' }).waitFor(WAIT);
  await shot('dialog-opens-on-cash');
  await page.keyboard.press('Enter');
  await toast(PAID_TOAST);
  await orderCard(order).waitFor({ state: 'detached', ...WAIT });
  await paymentRow(order).waitFor(WAIT);
}

// The cloud's payments of the business, by order id.
async function cloudPayments() {
  const r = await cloud.api('GET', '/payments/history?limit=500', { token: office.token });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  const byOrder = new Map();
  for (const p of r.body.data.payments) byOrder.set(p.order_id, [...(byOrder.get(p.order_id) ?? []), p]);
  return byOrder;
}

describe('the cashier home', () => {
  before(async () => {
    capture = await startCapture({ label: 'station' });
    flow = await startTillFlow({
      realtime: true,
      prepare: async (c) => {
        office = await startBackOffice(c);
        // Every department to the one capture printer, given by its address.
        await office.setRouting({ food: { printer: capture.address }, drinks: { printer: capture.address } });
      },
    });
    ({ cloud, till, page } = flow);
  });

  after(async () => {
    await flow?.stop();
    await capture?.stop();
  });

  test('a cashier signs in, accepts the first shift of the day and lands on the home', async () => {
    await signIn(page, 'cashier', 'cashier123');
    await startScreen(page).waitFor(WAIT);
    // The first shift: nobody to take over from.
    await page.getByRole('button', { name: 'Accept shift', exact: true }).waitFor(WAIT);
    assert.equal(await page.getByText(/Taking over from/).count(), 0);
    await shot('shift-start');
    await acceptShift(page, { note: 'Float counted by the owner' });
    await cashierHome(page).waitFor(WAIT);
    await page.getByText(/Shift #0001 open/).first().waitFor(WAIT);
    await page.getByText('Online', { exact: true }).first().waitFor(WAIT);
    await page.getByText('No orders waiting for payment').waitFor(WAIT);
    await shot('empty');
  });

  test('a waiter\'s order arrives over the cloud, its tickets print and it waits for payment', async () => {
    await until(async () => (await cloud.realtime()).sockets.length >= 1, 'the page on the realtime channel');
    const before = capture.printed().length;
    const order = await placeOrder('cash', 4, [orderLine(MENU.macchiato, 2), orderLine(MENU.tibs, 1)]);
    await orderCard(order).waitFor(WAIT);
    assert.match(await orderCard(order).innerText(), /Macchiato/);
    await expectTickets(order, before);
    await page.getByText('Printer ready').waitFor(WAIT);
    await shot('order-waiting');
  });

  test('one order is paid in cash, another by Telebirr with a reference whose check shows', async () => {
    await pay(orders.cash);
    const before = capture.printed().length;
    const mobile = await placeOrder('telebirr', 6, [orderLine(MENU.shiro, 2), orderLine(MENU.avocado, 1)]);
    await orderCard(mobile).waitFor(WAIT);
    await expectTickets(mobile, before);
    await pay(mobile, { method: 'Telebirr', reference: 'CE12ABC3D4' });

    // The payment reached the cloud with its reference; its check waits for the provider.
    const [payment] = await until(async () => (await cloudPayments()).get(mobile.id), 'the Telebirr payment in the cloud');
    assert.equal(payment.reference, 'CE12ABC3D4');
    await paymentRow(mobile).click();
    const details = recentPayments().getByRole('region', { name: `Payment details #${mobile.order_number}` });
    await details.getByText(/Payment check/).first().waitFor(LONG);
    await shot('telebirr-check');

    await cloud.decideCheck(payment.id, { status: 'verified', provider_amount: payment.amount, receiver_name: 'Kavrel Demo Café' });
    // The feed looks again on its own (every 30 s while online).
    await paymentRow(mobile).getByText('Verified', { exact: true }).waitFor(LONG);
    await shot('telebirr-verified');
  });

  test('amounts hide behind the mask and show again', async () => {
    const before = capture.printed().length;
    const waiting = await placeOrder('masked', 2, [orderLine(MENU.tibs, 1)]);
    await orderCard(waiting).waitFor(WAIT);
    await expectTickets(waiting, before);
    const amount = /\b280(\.00)? Birr/;
    await page.getByText(amount).first().waitFor(WAIT);

    await page.getByRole('button', { name: 'Hide amounts' }).click();
    await page.getByRole('button', { name: 'Show amounts' }).waitFor(WAIT);
    await page.getByText('••••• Birr').first().waitFor(WAIT);
    assert.equal(await page.getByText(amount).count(), 0, 'no amount in Birr while hidden');
    // The order is still there to be paid.
    await orderCard(waiting).waitFor(WAIT);
    await shot('amounts-hidden');

    await page.getByRole('button', { name: 'Show amounts' }).click();
    await page.getByText(amount).first().waitFor(WAIT);
    assert.equal(await page.getByText('••••• Birr').count(), 0);
    // Right after the Telebirr payment: this one is cash, taken with Enter alone.
    await payByEnter(waiting);
    const [payment] = await until(async () => (await cloudPayments()).get(waiting.id), 'the cash payment in the cloud');
    assert.equal(payment.payment_method, 'cash');
  });

  test('with the printer gone an order is listed stuck after three failures; "Retry now" prints it once it listens', async () => {
    const port = capture.port;
    await capture.stop();
    capture = null;
    const order = await placeOrder('unprinted', 8, [orderLine(MENU.macchiato, 1), orderLine(MENU.shiro, 1)]);
    await orderCard(order).waitFor(WAIT);
    const alert = page.getByText('1 order failed to print');
    await alert.waitFor(LONG);
    await page.getByText('Printer offline').waitFor(WAIT);
    assert.equal(await printedFlag(order.id), 0);
    await shot('stuck-print');

    capture = await startCapture({ label: 'station', port });
    await page.getByRole('button', { name: 'Retry now' }).click();
    await capture.waitForPrinted(1, 60_000);
    await until(async () => (await printedFlag(order.id)) === 1, 'the stuck order marked printed', 60_000);
    await alert.waitFor({ state: 'detached', ...WAIT });
    await page.getByText('Printer ready').waitFor(WAIT);
    // Printed once: two more turns of the loop add nothing.
    const jobs = capture.printed().length;
    await sleep(5_000);
    assert.equal(capture.printed().length, jobs);
  });

  test('the shift closes with one order unpaid and the next shift takes it over', async () => {
    await page.getByRole('region', { name: 'Shift' }).getByRole('button', { name: 'End shift' }).click();
    const closeButton = page.getByRole('button', { name: 'Close shift', exact: true });
    await closeButton.waitFor(WAIT);
    await page.locator('#shift-close-note').fill('Table 8 still eating');
    await shot('shift-report');
    await closeButton.click();
    const confirm = page.getByRole('dialog', { name: 'Close shift #0001?' });
    await confirm.waitFor(WAIT);
    await confirm.getByRole('button', { name: 'Close shift', exact: true }).click();
    await confirm.waitFor({ state: 'detached', ...WAIT });
    await page.getByText('Left for the next shift').waitFor(WAIT);

    await page.getByRole('button', { name: 'Back to the till' }).click();
    await startScreen(page).waitFor(WAIT);
    await page.getByText(/Taking over from .*\(shift #0001, closed/).waitFor(WAIT);
    await page.getByText(/1 pending order · 195.00 ETB/).waitFor(WAIT);
    await page.getByText(new RegExp(`#${orders.unprinted.order_number}(?!\\d)`)).first().waitFor(WAIT);
    await page.getByRole('button', { name: 'Accept shift & pending orders' }).waitFor(WAIT);
    await shot('shift-handover');
    await acceptShift(page);
    await cashierHome(page).waitFor(WAIT);
    await page.getByText(/Shift #0002 open/).first().waitFor(WAIT);
    await page.getByText(/1 of 1 still pending/).waitFor(WAIT);
    await orderCard(orders.unprinted).waitFor(WAIT);
  });

  test('with the cloud gone the taken-over order and a new one are paid on the till and reach the cloud once each when it is back', async () => {
    const before = capture.printed().length;
    const late = await placeOrder('late', 3, [orderLine(MENU.avocado, 2)]);
    await orderCard(late).waitFor(WAIT);
    await expectTickets(late, before);
    await cloud.fault({ mode: 'down' });
    try {
      await page.getByText('Offline mode').waitFor(LONG);
      await pay(orders.unprinted);
      await pay(late, { method: 'Telebirr', reference: 'CE98XYZ7K1' });
      await page.getByText(/\d+ unsynced/).first().waitFor(WAIT);
      await shot('offline-paid');
    } finally {
      await cloud.clearFaults();
    }
    await page.getByText('Online', { exact: true }).first().waitFor(LONG);
    // Nothing is pressed: what waited goes out with the automatic push.
    const paid = [orders.cash, orders.telebirr, orders.masked, orders.unprinted, orders.late];
    const byOrder = await until(async () => {
      const all = await cloudPayments();
      return paid.every((o) => all.has(o.id)) ? all : null;
    }, 'every payment in the cloud', 120_000);
    for (const o of paid) assert.equal(byOrder.get(o.id).length, 1, `order #${o.order_number}: one payment in the cloud`);
    assert.equal(byOrder.get(orders.late.id)[0].reference, 'CE98XYZ7K1');
    // Each payment is stamped with the shift it was taken on: three on the first, two on the next.
    const shifts = paid.map((o) => byOrder.get(o.id)[0].shift_id);
    assert.ok(shifts.every(Boolean), JSON.stringify(shifts));
    assert.deepEqual([new Set(shifts.slice(0, 3)).size, new Set(shifts.slice(3)).size], [1, 1]);
    assert.notEqual(shifts[0], shifts[3]);
    await page.getByText(/\d+ unsynced/).first().waitFor({ state: 'detached', ...LONG });
    // The reference taken offline has its check now, and the shift's sales count both payments.
    await paymentRow(late).getByText('Waiting', { exact: true }).waitFor(LONG);
    await page.getByRole('region', { name: 'Shift' }).getByText('375.00 ETB').waitFor(LONG);
    await shot('back-online');
    assert.deepEqual(flow.pageErrors, []);
  });
});
