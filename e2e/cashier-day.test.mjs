// A cashier's day end to end, once on a wide till screen and once on a small one, each with its own
// till in browser mode, devcloud and capture printer (routed as the station's printer), side by
// side: the shift is accepted; waiters' orders come in, their tickets print; a waiter's tab is
// settled, one order by Telebirr with a reference and one in cash; the shift closes with an order
// left, which the next shift takes over; an administrator prints the day's Z-report. Then the same
// kind of day with the cloud gone: what the till takes is kept on it and reaches the cloud once
// each when the cloud is back.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { signIn, signOut } from './lib/adminPage.mjs';
import { MENU, newOrder, orderLine, startBackOffice } from './lib/backOffice.mjs';
import { saveShot } from './lib/browser.mjs';
import { startCapture } from './lib/capture.mjs';
import { acceptShift, cashierHome, passShiftGate, startScreen } from './lib/cashierShift.mjs';
import { startTillFlow } from './lib/enrolled.mjs';
import { until } from './lib/till.mjs';
import { localRows } from './lib/tillIpc.mjs';

const WAIT = { timeout: 30_000 };
const LONG = { timeout: 120_000 };
const SIZES = [
  { width: 1280, height: 800 },
  { width: 1024, height: 600 },
];
const CASHIER = { username: 'cashier', password: 'cashier123', name: 'Dawit Haile' };
const ADMIN = { username: 'admin', password: 'admin123', name: 'Selam Bekele' };

describe("a cashier's day", { concurrency: SIZES.length }, () => {
  for (const size of SIZES) describe(`on a ${size.width}×${size.height} screen`, { concurrency: 1 }, () => day(size));
});

function day(viewport) {
  const tag = `${viewport.width}x${viewport.height}`;
  let capture;
  let flow;
  let cloud;
  let office;
  let till;
  let page;
  // The day's orders as the till stored them, by name.
  const orders = {};

  const shot = (name) => saveShot(page, `cashier-day-${tag}-${name}`, { settle: true });
  const toast = (text) => page.getByRole('status').filter({ hasText: text }).first().waitFor(WAIT);
  const rail = () => page.getByRole('navigation', { name: 'Cashier navigation' });

  // ---- orders -------------------------------------------------------------------------------

  // A waiter's order from their phone, stored in the cloud and announced to the till.
  async function phoneOrder(name, details) {
    const placed = await cloud.placeOrder(newOrder(details));
    assert.equal(placed.delivered, 1, 'the till hears the new order');
    orders[name] = placed.order;
    return placed.order;
  }

  async function printedFlag(orderId) {
    const rows = await localRows(till, 'SELECT is_printed FROM orders WHERE id = ?', [orderId]);
    return rows[0]?.is_printed ?? null;
  }

  // Waits until the order is marked printed with more jobs at the printer than `before`; each job
  // is raster tickets ending in a cut.
  async function expectTickets(order, before) {
    await capture.waitForPrinted(before + 1, 60_000);
    await until(async () => (await printedFlag(order.id)) === 1, `order #${order.order_number} marked printed`, 60_000);
    const jobs = capture.printed().slice(before);
    for (const { n } of jobs) {
      const job = await capture.job(n);
      assert.ok(job.layout.some((l) => l.startsWith('raster 576x')), `job ${n}: ${job.layout.join(', ')}`);
      assert.equal(job.layout.at(-1), 'partial cut', `job ${n} ends with a cut`);
    }
    return jobs;
  }

  // ---- the home -------------------------------------------------------------------------------

  const orderCard = (order) =>
    page.getByRole('region', { name: 'Ready for payment' }).getByRole('listitem', { name: `Order #${order.order_number}`, exact: true });
  const paymentRow = (order) =>
    page.getByRole('region', { name: 'Recent payments' }).getByRole('button').filter({ hasText: new RegExp(`#${order.order_number}(?!\\d)`) });

  async function goHome() {
    await rail().getByTitle('Dashboard', { exact: true }).click();
    await cashierHome(page).waitFor(WAIT);
  }

  async function payOnHome(order, { method = 'Cash', reference } = {}) {
    await orderCard(order).getByRole('button', { name: 'Confirm', exact: true }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('radio', { name: method }).click();
    if (reference) await dialog.locator('#payment-reference').fill(reference);
    await dialog.getByRole('button', { name: /^Confirm .*Birr$/ }).click();
    await toast('Payment confirmed successfully!');
    await orderCard(order).waitFor({ state: 'detached', ...WAIT });
    await paymentRow(order).waitFor(WAIT);
  }

  // ---- the cloud ------------------------------------------------------------------------------

  async function cloudList(route, member) {
    const r = await cloud.api('GET', route, { token: office.token });
    assert.equal(r.status, 200, `${route}: ${JSON.stringify(r.body)}`);
    return r.body.data[member];
  }

  const groupBy = (rows, key) => {
    const out = new Map();
    for (const r of rows) out.set(r[key], [...(out.get(r[key]) ?? []), r]);
    return out;
  };

  before(async () => {
    capture = await startCapture({ label: `station-${tag}` });
    flow = await startTillFlow({
      viewport,
      realtime: true,
      prepare: async (c) => {
        office = await startBackOffice(c);
        await office.setRouting({ food: { printer: capture.address }, drinks: { printer: capture.address } });
      },
    });
    ({ cloud, till, page } = flow);
  });

  after(async () => {
    await flow?.stop();
    await capture?.stop();
  });

  test('the cashier signs in and accepts the first shift of the day', async () => {
    await signIn(page, CASHIER.username, CASHIER.password);
    await startScreen(page).waitFor(WAIT);
    await shot('shift-start');
    await acceptShift(page, { note: 'Float counted' });
    await cashierHome(page).waitFor(WAIT);
    await page.getByText(/Shift #0001 open/).first().waitFor(WAIT);
    await page.getByText('Online', { exact: true }).first().waitFor(WAIT);
    await until(async () => (await cloud.realtime()).sockets.length >= 1, 'the page on the realtime channel');
    await shot('home-empty');
  });

  test("waiters' orders come in and their tickets reach the printer", async () => {
    for (const [name, details] of [
      ['table', { table: 3, waiter: 'user-abebe', items: [orderLine(MENU.macchiato, 2), orderLine(MENU.tibs, 1)] }],
      ['takeaway', { table: 5, waiter: 'user-abebe', items: [orderLine(MENU.shiro, 1)] }],
      ['left', { table: 8, waiter: 'user-sara', items: [orderLine(MENU.avocado, 1), orderLine(MENU.shiro, 1)] }],
    ]) {
      const before = capture.printed().length;
      const order = await phoneOrder(name, details);
      await orderCard(order).waitFor(WAIT);
      await expectTickets(order, before);
    }
    await shot('home-orders');
  });

  test("a waiter's tab is settled: one order by Telebirr with a reference, one in cash", async () => {
    await rail().getByTitle('Waiter Tabs', { exact: true }).click();
    await page.getByRole('heading', { level: 1, name: 'Waiter Tabs' }).waitFor(WAIT);
    const waiter = page.getByRole('list', { name: 'Waiters' }).getByRole('button', { name: /Abebe Kebede/ });
    await waiter.click();
    const open = page.getByRole('region', { name: 'Open orders' });
    const card = (order) => open.getByRole('article', { name: new RegExp(`#${order.order_number}$`) });
    await card(orders.table).waitFor(WAIT);
    await card(orders.takeaway).waitFor(WAIT);
    await shot('tabs-waiter');

    await card(orders.table).getByRole('button', { name: /^Settle .*Birr$/ }).click();
    let dialog = page.getByRole('dialog');
    await dialog.getByRole('radio', { name: 'Telebirr' }).click();
    await dialog.locator('#payment-reference').fill('CE12ABC3D4');
    await shot('tabs-telebirr');
    await dialog.getByRole('button', { name: /^Confirm .*Birr$/ }).click();
    await toast('Payment confirmed');
    await card(orders.table).waitFor({ state: 'detached', ...WAIT });

    await card(orders.takeaway).getByRole('button', { name: /^Settle .*Birr$/ }).click();
    dialog = page.getByRole('dialog');
    await dialog.getByRole('radio', { name: 'Cash' }).click();
    await dialog.getByRole('button', { name: /^Confirm .*Birr$/ }).click();
    await toast('Payment confirmed');
    await open.getByText('Nothing open — every order from this waiter is settled.').waitFor(WAIT);
    await shot('tabs-settled');

    const byOrder = await until(async () => {
      const all = groupBy(await cloudList('/payments/history?limit=500', 'payments'), 'order_id');
      return [orders.table, orders.takeaway].every((o) => all.get(o.id)?.every((p) => p.status === 'paid')) ? all : null;
    }, 'the two payments in the cloud');
    assert.deepEqual(byOrder.get(orders.table.id).map((p) => [p.payment_method, p.reference]), [['telebirr', 'CE12ABC3D4']]);
    assert.deepEqual(byOrder.get(orders.takeaway.id).map((p) => p.payment_method), ['cash']);
  });

  test('the shift closes with an order left and the next shift takes it over', async () => {
    await goHome();
    await page.getByRole('region', { name: 'Shift' }).getByRole('button', { name: 'End shift' }).click();
    const closeButton = page.getByRole('button', { name: 'Close shift', exact: true });
    await closeButton.waitFor(WAIT);
    await page.locator('#shift-close-note').fill('Table 8 still eating');
    await shot('shift-report');
    await closeButton.click();
    const confirm = page.getByRole('dialog', { name: 'Close shift #0001?' });
    await confirm.getByRole('button', { name: 'Close shift', exact: true }).click();
    await confirm.waitFor({ state: 'detached', ...WAIT });
    await page.getByText('Left for the next shift').waitFor(WAIT);

    await page.getByRole('button', { name: 'Back to the till' }).click();
    await startScreen(page).waitFor(WAIT);
    await page.getByText(/Taking over from .*\(shift #0001, closed/).waitFor(WAIT);
    await page.getByText(new RegExp(`#${orders.left.order_number}(?!\\d)`)).first().waitFor(WAIT);
    await shot('shift-handover');
    await acceptShift(page);
    await cashierHome(page).waitFor(WAIT);
    await page.getByText(/Shift #0002 open/).first().waitFor(WAIT);
    await orderCard(orders.left).waitFor(WAIT);
  });

  test("an administrator prints the day's Z-report at the station's printer", async () => {
    await signOut(page, CASHIER.name);
    await signIn(page, ADMIN.username, ADMIN.password);
    await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(WAIT);
    await page.getByRole('complementary', { name: 'Main navigation' }).getByRole('link', { name: 'Reports', exact: true }).click();
    await page.getByRole('heading', { level: 1, name: 'Z-Report' }).waitFor(WAIT);
    await page.getByRole('button', { name: 'Generate Report' }).click();
    await page.getByText('Summary', { exact: true }).waitFor(WAIT);
    await shot('z-report');
    const before = capture.printed().length;
    await page.getByRole('button', { name: 'Print Report' }).click();
    const [job] = (await capture.waitForPrinted(before + 1, 60_000)).slice(before);
    const printed = await capture.job(job.n);
    assert.ok(printed.layout.some((l) => l.startsWith('raster 576x')), printed.layout.join(', '));
    await signOut(page, ADMIN.name);
  });

  test('with the cloud gone the day goes on at the till, and everything reaches the cloud once when it is back', async () => {
    await signIn(page, CASHIER.username, CASHIER.password);
    await passShiftGate(page);
    await until(async () => (await cloud.realtime()).sockets.length >= 1, 'the page on the realtime channel');
    const before = capture.printed().length;
    const late = await phoneOrder('late', { table: 2, waiter: 'user-sara', items: [orderLine(MENU.macchiato, 1)] });
    await orderCard(late).waitFor(WAIT);
    await expectTickets(late, before);

    await cloud.fault({ mode: 'down' });
    try {
      await page.getByText('Offline mode').waitFor(LONG);
      await payOnHome(orders.left);
      await payOnHome(late, { method: 'Telebirr', reference: 'CE98XYZ7K1' });
      await page.getByText(/\d+ unsynced/).first().waitFor(WAIT);
      await shot('offline');
    } finally {
      await cloud.clearFaults();
    }
    await page.getByText('Online', { exact: true }).first().waitFor(LONG);
    await page.getByRole('button', { name: /^Sync now \(\d+\)$/ }).click();
    await toast('Synchronization completed successfully!');

    const paid = [orders.table, orders.takeaway, orders.left, late];
    const byOrder = await until(async () => {
      const all = groupBy(await cloudList('/payments/history?limit=500', 'payments'), 'order_id');
      return paid.every((o) => all.has(o.id)) ? all : null;
    }, 'every payment in the cloud', 120_000);
    for (const o of paid) assert.equal(byOrder.get(o.id).length, 1, `order #${o.order_number}: one payment in the cloud`);
    assert.equal(byOrder.get(late.id)[0].reference, 'CE98XYZ7K1');
    await page.getByText(/\d+ unsynced/).first().waitFor({ state: 'detached', ...LONG });
    await shot('back-online');
    assert.deepEqual(flow.pageErrors, []);
  });
}
