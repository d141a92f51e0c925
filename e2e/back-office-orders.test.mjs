// The back office's orders page end to end: the real till in browser mode with a private
// devcloud holding orders and payments of several days and methods (pulled by the till), beside
// orders the till took itself. A cashier sees today and yesterday, filters by day, status and
// method tile, finds order #12, opens it and adds an item (which reaches the cloud), and corrects
// a payment's reference and opens its check; an administrator sees every day; and with the cloud
// gone the page lists what the till's database holds.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { goInApp, signIn, signOut } from './lib/adminPage.mjs';
import { MENU, startBackOfficeFlow } from './lib/backOffice.mjs';
import { saveShot } from './lib/browser.mjs';
import { cashierHome } from './lib/cashierShift.mjs';
import { historyOrder, seedCloudHistory, seedTillHistory } from './lib/orderHistory.mjs';
import { until } from './lib/till.mjs';

const WAIT = { timeout: 30_000 };
const LONG = { timeout: 90_000 };
const SMALL = { width: 1024, height: 600 };
const LARGE = { width: 1280, height: 800 };
const { macchiato, avocado, tibs, shiro } = MENU;

// Pulled from the cloud, in the order the cloud numbers them (#1 to #12).
const CLOUD_HISTORY = [
  historyOrder({ minutes: 1, table: 3, lines: [[macchiato, 2], [tibs, 1]], pay: { method: 'cash' } }),
  historyOrder({ minutes: 2, table: 5, lines: [[shiro, 2], [avocado, 1]], pay: { method: 'telebirr', reference: 'CE12ABC3D4' } }),
  historyOrder({ minutes: 3, table: 6, lines: [[avocado, 1]], status: 'cancelled' }),
  historyOrder({ daysBack: 1, table: 2, lines: [[tibs, 1], [shiro, 1]], pay: { split: [['cash', 230], ['cbe', 200]] } }),
  historyOrder({ daysBack: 1, minutes: 5, table: 7, lines: [[macchiato, 3, { notes: 'extra hot' }]], notes: 'Birthday' }),
  historyOrder({ daysBack: 2, table: 1, lines: [[tibs, 1]], pay: { method: 'cash' } }),
  historyOrder({ daysBack: 4, table: 4, lines: [[shiro, 1]], pay: { method: 'cbe' } }),
  historyOrder({ minutes: 4, table: 8, lines: [[macchiato, 1]], pay: { method: 'cash' } }),
  historyOrder({ minutes: 5, table: 9, lines: [[avocado, 2]], pay: { method: 'cash' } }),
  historyOrder({ daysBack: 1, minutes: 10, table: 10, lines: [[tibs, 2]], pay: { method: 'telebirr', reference: 'CE55KLM8N2' } }),
  historyOrder({ minutes: 6, table: 11, lines: [[shiro, 1]] }),
  historyOrder({ minutes: 7, table: 12, lines: [[macchiato, 1], [avocado, 1]], createdBy: 'user-cashier' }),
];
// Taken at this till and not yet pushed.
const TILL_HISTORY = [
  historyOrder({ minutes: 8, table: 14, lines: [[tibs, 1]], pay: { method: 'cash' }, createdBy: 'user-cashier' }),
  historyOrder({ minutes: 9, table: 15, lines: [[macchiato, 2]], createdBy: 'user-cashier' }),
  historyOrder({ daysBack: 1, minutes: 20, table: 16, lines: [[avocado, 1]], pay: { method: 'telebirr' }, createdBy: 'user-cashier' }),
];

let flow;
let cloud;
let page;
let office;
let numbered;

async function shot(name) {
  await page.evaluate(() => document.querySelectorAll('main, [data-scroll]').forEach((el) => el.scrollTo?.(0, 0)));
  await page.evaluate(() => window.scrollTo(0, 0));
  await saveShot(page, `back-office-orders-${name}`, { settle: true });
}

async function shots(name) {
  for (const [size, viewport] of [['1024', SMALL], ['1280', LARGE]]) {
    await page.setViewportSize(viewport);
    await shot(`${name}-${size}`);
  }
}

const heading = () => page.getByRole('heading', { level: 1, name: 'Orders' });
const table = () => page.getByRole('table');
const rows = () => table().locator('tbody tr');

// The row of an order, by its label.
const row = (label) => rows().filter({ has: page.getByText(label, { exact: true }) });

async function rowLabels() {
  return rows().evaluateAll((trs) => trs.map((tr) => tr.querySelector('td div')?.textContent ?? ''));
}

async function openOrders() {
  await goInApp(page, '/dashboard/orders');
  await heading().waitFor(WAIT);
  await rows().first().or(page.getByText('No orders match these filters.')).waitFor(LONG);
}

const filters = () => page.getByRole('complementary', { name: 'Order filters' });

// A day of the day strip, named with its count ("Today 9").
function dayButton(name) {
  return filters().getByRole('group', { name: 'Day' }).getByRole('button', { name: new RegExp(`^${name} \\d+$`) });
}

function statusButton(name) {
  return filters().getByRole('group', { name: 'Status' }).getByRole('button', { name, exact: true });
}

function tile(label) {
  return page.getByRole('button', { name: new RegExp(`^${label} \\d+ orders?`) });
}

async function toast(text) {
  await page.getByRole('status').filter({ hasText: text }).first().waitFor(WAIT);
}

async function cloudOrder(id) {
  const r = await cloud.api('GET', `/orders/${encodeURIComponent(id)}`, { token: office.token });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body.data.order;
}

describe('the orders page', () => {
  before(async () => {
    ({ flow, office } = await startBackOfficeFlow({
      viewport: LARGE,
      seed: async (c, o) => {
        numbered = await seedCloudHistory(c, o.token, CLOUD_HISTORY);
      },
    }));
    ({ cloud, page } = flow);
    await seedTillHistory(flow.till, TILL_HISTORY);
    assert.deepEqual(
      numbered.map((o) => o.order_number),
      CLOUD_HISTORY.map((_, i) => i + 1),
      'the cloud numbers the history #1 to #12',
    );
  });

  after(async () => {
    await flow?.stop();
  });

  test('a cashier sees today and yesterday, with totals per method', async () => {
    await signIn(page, 'cashier', 'cashier123');
    await cashierHome(page).waitFor(LONG);
    await openOrders();
    // Today: seven orders from the cloud and two taken here; the cancelled one adds no amount.
    await page.getByText('9 orders · 1,640.00 Birr ordered · Today').waitFor(LONG);
    // The day strip counts the same nine.
    await filters().getByRole('group', { name: 'Day' }).getByRole('button', { name: 'Today 9', exact: true }).waitFor(WAIT);
    assert.equal(await rows().count(), 9);
    await page.getByText('Showing 1–9 of 9').waitFor(WAIT);
    const labels = await rowLabels();
    assert.ok(labels.includes('#12') && labels.includes('#1'), labels.join(', '));
    // The till's own orders reached the cloud and came back numbered.
    for (const { order } of TILL_HISTORY) await until(async () => (await cloud.api('GET', `/orders/${order.id}`, { token: office.token })).status === 200, 'a till order in the cloud', 60_000);
    const row1 = row('#1');
    await row1.getByText('Cash').waitFor(WAIT);
    await row1.getByText('paid', { exact: true }).waitFor(WAIT);
    await row('#3').getByText('deleted', { exact: true }).waitFor(WAIT);
    // Only today and yesterday for a cashier.
    await dayButton('Yesterday').waitFor(WAIT);
    await dayButton('All visible').waitFor(WAIT);
    await page.getByText('Your role can see the last 2 days').waitFor(WAIT);
    await shots('cashier-today');
  });

  test('day, status and method tiles filter the list', async () => {
    await dayButton('Yesterday').click();
    // The header names the day by its date.
    await page.getByText(/^4 orders · 1,215.00 Birr ordered · [A-Z][a-z]{2} \d{2} [A-Z][a-z]{2}$/).waitFor(WAIT);
    // The split payment lists both methods with their amounts.
    const split = row('#4');
    await split.getByText('230.00 Birr').waitFor(WAIT);
    await split.getByText('CBE Birr').waitFor(WAIT);
    await row('#5').getByText('Birthday · Macchiato: extra hot').waitFor(WAIT);

    await statusButton('Pending').click();
    await until(async () => (await rowLabels()).join(',') === '#5', 'only the pending order of yesterday');
    await statusButton('All').click();

    await dayButton('All visible').click();
    await tile('Telebirr').click();
    await page.getByText('Paid with: Telebirr').waitFor(WAIT);
    await page.getByText(/^Telebirr · [\d,]+\.\d\d Birr across 3 orders$/).waitFor(WAIT);
    await page.getByText('split payments count under each method used', { exact: false }).waitFor(WAIT);
    await shots('cashier-telebirr');
    await page.getByRole('button', { name: 'Clear payment method filter' }).click();
    await page.getByText('Paid with: Telebirr').waitFor({ state: 'detached', ...WAIT });
    await dayButton('Today').click();
  });

  test('"#12" finds order 12; its details open and an item added reaches the cloud', async () => {
    const search = page.getByRole('textbox', { name: 'Search orders' });
    await search.fill('#12');
    await until(async () => (await rowLabels()).join(',') === '#12', 'only order #12');
    await page.getByRole('button', { name: 'View order #12' }).click();
    const details = page.getByRole('dialog');
    await details.getByText('Order #12').waitFor(WAIT);
    await details.getByText('Sara Tadesse').waitFor(WAIT);
    await shots('details');
    await details.getByRole('button', { name: 'Add Items' }).click();

    const adding = page.getByRole('dialog', { name: 'Add items to #12' });
    await adding.waitFor(WAIT);
    await adding.getByRole('button', { name: 'More Beef Tibs' }).first().click();
    await adding.getByRole('textbox', { name: 'Macchiato quantity' }).first().fill('2');
    await shots('add-items');
    await page.setViewportSize(LARGE);
    await adding.getByRole('button', { name: 'Add 3 items' }).click();
    await toast('Items added to order successfully!');
    await adding.waitFor({ state: 'detached', ...WAIT });

    const id = numbered[11].id;
    const stored = await until(async () => {
      const o = await cloudOrder(id);
      const q = Object.fromEntries(o.items.map((i) => [i.menu_item_id, i.quantity]));
      return q[macchiato.id] === 3 && q[tibs.id] === 1 ? o : null;
    }, 'the addition in the cloud', 60_000);
    assert.equal(stored.total_amount, 135 + 45 * 2 + 280);
    await row('#12').getByText('505.00 Birr').waitFor(LONG);
    await search.fill('');
  });

  test("a payment's reference is corrected and its check opened", async () => {
    const paidRow = row('#2');
    await paidRow.getByRole('button', { name: /CE12ABC3D4/ }).click();
    const field = paidRow.getByRole('textbox');
    await field.fill('ce 98-xyz7k1');
    await field.press('Enter');
    await paidRow.getByText('CE98XYZ7K1').first().waitFor(WAIT);
    const payment = CLOUD_HISTORY[1].payments[0];
    await until(async () => {
      const r = await cloud.api('GET', `/payments/${payment.id}`, { token: office.token });
      return r.body?.data?.payment?.reference === 'CE98XYZ7K1';
    }, 'the corrected reference in the cloud');
    await paidRow.locator('button[title$="view check"]').click();
    const check = page.getByRole('dialog', { name: 'Payment check' });
    try {
      await check.waitFor(WAIT);
      await check.getByText('Loading the check').waitFor({ state: 'detached', ...LONG });
      // The check is the corrected reference's, shown as text or in its correction field.
      const shown = await check.evaluate((el) => [el.textContent, ...[...el.querySelectorAll('input')].map((i) => i.value)].join(' '));
      assert.match(shown, /CE98XYZ7K1/);
      await shots('payment-check');
    } finally {
      await page.keyboard.press('Escape');
      await check.waitFor({ state: 'detached', ...WAIT });
    }
  });

  test('an administrator sees every day of the history', async () => {
    await signOut(page, 'Dawit Haile');
    await signIn(page, 'admin', 'admin123');
    await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(LONG);
    await openOrders();
    await page.getByText(/^9 orders · [\d,]+\.\d\d Birr ordered · Today$/).waitFor(LONG);
    await dayButton('All').click();
    await page.getByText(/^15 orders · [\d,]+\.\d\d Birr ordered · All visible days$/).waitFor(WAIT);
    await page.getByText('Showing 1–10 of 15').waitFor(WAIT);
    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByText('Showing 11–15 of 15').waitFor(WAIT);
    assert.ok((await rowLabels()).includes('#7'), 'the order of four days ago');
    await shots('admin-all-days');
  });

  test('with the cloud down the page lists what the till holds', async () => {
    await cloud.fault({ mode: 'down' });
    try {
      await page.evaluate(() => window.dispatchEvent(new Event('offline')));
      await page.getByText("You're offline").waitFor(LONG);
      // Leave the page for the dashboard first, so that the orders page opens afresh (today, page 1).
      await goInApp(page, '/dashboard');
      await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(LONG);
      await openOrders();
      await page.getByText(/^9 orders · [\d,]+\.\d\d Birr ordered · Today$/).waitFor(LONG);
      await row('#12').getByText('505.00 Birr').waitFor(WAIT);
      await row('#2').getByText('CE98XYZ7K1').first().waitFor(WAIT);
      await shots('offline');
    } finally {
      await cloud.clearFaults();
    }
    assert.deepEqual(flow.pageErrors, []);
  });
});
