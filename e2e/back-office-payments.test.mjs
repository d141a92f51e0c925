// The back office's Payments page end to end, against the real till in browser mode and a private
// devcloud: payments of three days and three methods pulled from the cloud, seen by a cashier
// (today and yesterday, with the own part) and an administrator (every day); filters, a custom
// range, details, a reference corrected and its check; and with the cloud gone the page from the
// till's database, a correction queued, and sent once when the check is opened back online.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before, test } from 'node:test';
import { goInApp, signIn, signOut } from './lib/adminPage.mjs';
import { MENU, orderLine, startBackOffice } from './lib/backOffice.mjs';
import { businessDayKey } from './lib/orderHistory.mjs';
import { saveShot } from './lib/browser.mjs';
import { passShiftGate } from './lib/cashierShift.mjs';
import { startTillFlow } from './lib/enrolled.mjs';

const WAIT = { timeout: 30_000 };
const LONG = { timeout: 120_000 };
const DAY_MS = 86_400_000;

let flow;
let cloud;
let page;
let office;
const seeded = {};

const shot = async (name) => {
  for (const [w, h] of [
    [1024, 600],
    [1280, 800],
  ]) {
    await page.setViewportSize({ width: w, height: h });
    await saveShot(page, `back-office-payments-${name}-${w}x${h}`, { settle: true });
  }
  await page.setViewportSize({ width: 1024, height: 600 });
};

// A paid order with its payment, stored in the cloud as another till of the branch took it.
async function seedPayment(name, { daysBack, method, amount, by, reference, table, number }) {
  const at = new Date(Date.now() - daysBack * DAY_MS - 60_000).toISOString();
  const lines = [orderLine(MENU.shiro, 1), orderLine(MENU.macchiato, 1)];
  const order = await office.putOrder({
    id: randomUUID(),
    order_number: number,
    status: 'completed',
    payment_status: 'paid',
    type: 'dine_in',
    table_number: table,
    waiter_id: 'user-sara',
    employee_id: 'user-sara',
    cashier_id: by,
    items: lines,
    total_amount: amount,
    notes: name === 'cbe' ? 'Window seat' : undefined,
    created_at: at,
    updated_at: at,
  });
  const r = await cloud.api('POST', '/payments', {
    token: office.token,
    body: { id: randomUUID(), order_id: order.id, amount, payment_method: method, status: 'paid', processed_by: by, reference, paid_at: at, created_at: at },
  });
  assert.ok(r.status < 300, JSON.stringify(r.body));
  seeded[name] = { order, payment: r.body.data.payment };
}

const list = () => page.getByRole('region', { name: 'Payments list' });
// The row whose order label is the order's (its table number, also "#n", shares a cell with the waiter).
const rowOf = (name) => list().getByRole('row').filter({ has: page.getByText(`#${seeded[name].order.order_number}`, { exact: true }) });
const dialog = () => page.getByRole('dialog');

async function toast(text) {
  await page.getByRole('status').filter({ hasText: text }).first().waitFor(WAIT);
}

async function openPayments() {
  await goInApp(page, '/dashboard/payments');
  await page.getByRole('heading', { level: 1, name: 'Payments' }).waitFor(WAIT);
  await list().or(page.getByText('No payments match these filters.')).first().waitFor(LONG);
}

const userOf = (username) => cloud.demo.users.find((u) => u.username === username);

// A day entry of the side panel (its count follows the label); tiles and statuses do not match.
const dayEntry = (label) => page.getByRole('button', { name: new RegExp(`^${label}\\s*\\d`) }).first();

// Each test starts at the sign-in screen, whatever the one before left.
async function signInAs(username) {
  for (const u of ['cashier', 'admin']) {
    if ((await page.getByRole('button', { name: `${userOf(u).full_name} menu` }).count()) > 0) await signOut(page, userOf(u).full_name);
  }
  await signIn(page, username, userOf(username).password);
  if (username === 'cashier') await passShiftGate(page);
  else await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(LONG);
}
const fixesOf = async (paymentId, since) =>
  (await cloud.log(since)).filter((e) => e.method === 'POST' && e.path === `/api/payment-verifications/payments/${paymentId}/reference` && e.fault === null);

before(async () => {
  flow = await startTillFlow({
    prepare: async (c) => {
      cloud = c;
      office = await startBackOffice(c);
      await seedPayment('cash', { daysBack: 0, method: 'cash', amount: 195, by: 'user-cashier', table: 2, number: 801 });
      await seedPayment('telebirr', { daysBack: 0, method: 'telebirr', amount: 240, by: 'user-cashier', table: 5, number: 802 });
      await seedPayment('cbe', { daysBack: 1, method: 'cbe', amount: 560, by: 'user-admin', reference: 'FT25001ABCDE', table: 3, number: 803 });
      await seedPayment('old', { daysBack: 3, method: 'cash', amount: 90, by: 'user-admin', table: 1, number: 804 });
      await office.openShift('user-cashier');
    },
  });
  ({ page } = flow);
});

after(() => flow?.stop());

test('a cashier sees today and yesterday with the own part, corrects a reference and opens its check', async () => {
  await signInAs('cashier');
  await openPayments();
  await page.getByText('2 payments · 435.00 Birr collected (You: 435.00 Birr) · Today').waitFor(LONG);
  await rowOf('cash').waitFor(WAIT);
  await rowOf('telebirr').getByText('Add reference').waitFor(WAIT);
  // Every method tile carries the cashier's own part, 0 where the cashier took nothing.
  await page.getByRole('button', { name: /CBE Birr/ }).getByText('You: 0.00 Birr · 0').waitFor(WAIT);

  await dayEntry('Yesterday').click();
  await rowOf('cbe').waitFor(WAIT);
  assert.equal(await rowOf('telebirr').count(), 0);
  await dayEntry('All visible').click();
  await rowOf('telebirr').waitFor(WAIT);
  // Three days back is past the cashier's look-back.
  assert.equal(await rowOf('old').count(), 0);
  await dayEntry('Today').click();

  const since = await cloud.lastSeq();
  await rowOf('telebirr').getByRole('button', { name: 'Add reference' }).click();
  const input = rowOf('telebirr').getByLabel('Transaction reference');
  await input.fill('ce12-abc');
  await rowOf('telebirr').getByText("Doesn't look like a Telebirr reference.", { exact: false }).waitFor(WAIT);
  await shot('cashier-format-error');
  await input.fill('ce 12abc 3d4');
  await input.press('Enter');
  await toast('Reference updated');
  await rowOf('telebirr').getByRole('button', { name: 'CE12ABC3D4' }).waitFor(WAIT);
  assert.deepEqual((await fixesOf(seeded.telebirr.payment.id, since)).map((e) => e.body.reference), ['CE12ABC3D4']);
  await shot('cashier-today');

  await rowOf('telebirr').getByRole('button', { name: 'Waiting' }).click();
  await dialog().getByRole('heading', { name: 'Payment check' }).waitFor(WAIT);
  await dialog().getByText('Checking with the bank…').waitFor(WAIT);
  await shot('cashier-check');
  await page.keyboard.press('Escape');
  await dialog().waitFor({ state: 'detached', ...WAIT });
});

test('an administrator sees every day, filters by method and range, and opens the details', async () => {
  await signInAs('admin');
  await openPayments();
  await page.getByText('2 payments · 435.00 Birr collected · Today').waitFor(LONG);
  assert.equal(await page.getByText('(You:', { exact: false }).count(), 0);

  await dayEntry('All').click();
  await rowOf('old').waitFor(WAIT);
  await page.getByText('4 payments · 1,085.00 Birr collected · All visible days').waitFor(WAIT);
  await shot('admin-all');

  await page.getByRole('button', { name: /^Cash/ }).first().click();
  await list().getByText('Cash · 285.00 Birr across 2 payments').waitFor(WAIT);
  await list().getByText('split payments count under each method used', { exact: false }).waitFor(WAIT);
  assert.equal(await rowOf('cbe').count(), 0);
  await list().getByRole('button', { name: /Clear payment method filter/ }).click();
  await rowOf('cbe').waitFor(WAIT);

  // The range picks business days: yesterday's is the day before the one open now (after
  // midnight, until the day's start hour, that is still the calendar day before).
  await page.locator('#payments-custom-from').fill(businessDayKey(1));
  await page.locator('#payments-custom-to').fill(businessDayKey(1));
  await rowOf('cbe').waitFor(WAIT);
  // Each date box narrows the list on its own: the range holds once both have been applied.
  await rowOf('cash').first().waitFor({ state: 'detached', ...WAIT });
  await rowOf('old').first().waitFor({ state: 'detached', ...WAIT });
  await shot('admin-custom');

  // The row's eye: the middle of the row may be its reference, which opens for editing.
  await rowOf('cbe').getByRole('button', { name: /^View payment for order/ }).click();
  await dialog().getByRole('heading', { name: 'Payment Details' }).waitFor(WAIT);
  await dialog().getByText('Order Items').waitFor(LONG);
  await dialog().getByText('FT25001ABCDE').waitFor(WAIT);
  await dialog().getByText('Window seat').waitFor(WAIT);
  await shot('admin-details');
  await dialog().getByRole('button', { name: 'Payment check' }).click();
  await page.getByRole('dialog', { name: 'Payment check' }).getByText('Checking with the bank…').waitFor(WAIT);
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
});

test('cloud down: the page from the till, a correction queued and sent once when its check is opened online', async () => {
  await signInAs('cashier');
  await openPayments();
  await rowOf('cash').waitFor(LONG);
  await cloud.fault({ mode: 'down' });
  let since;
  try {
    await page.waitForFunction(() => window.isSyncOnline === false, null, LONG);
    await goInApp(page, '/dashboard');
    await openPayments();
    await rowOf('telebirr').getByRole('button', { name: 'CE12ABC3D4' }).waitFor(LONG);
    await rowOf('cash').waitFor(WAIT);

    await rowOf('telebirr').getByRole('button', { name: 'CE12ABC3D4' }).click();
    const input = rowOf('telebirr').getByLabel('Transaction reference');
    await input.fill('CE99XYZ123');
    await rowOf('telebirr').getByRole('button', { name: 'Save & check' }).click();
    await toast('Saved. It will be checked when the till is back online.');
    await rowOf('telebirr').getByRole('button', { name: 'CE99XYZ123' }).waitFor(WAIT);
    await shot('offline');

    await rowOf('telebirr').getByRole('button', { name: 'Waiting' }).click();
    await dialog().getByText('Check details show when the till is online.').waitFor(WAIT);
    await shot('offline-check');
    await page.keyboard.press('Escape');
    await dialog().waitFor({ state: 'detached', ...WAIT });
    since = await cloud.lastSeq();
  } finally {
    await cloud.clearFaults();
  }
  await page.waitForFunction(() => window.isSyncOnline !== false, null, LONG);
  await rowOf('telebirr').getByRole('button', { name: 'Waiting' }).click();
  const check = page.getByRole('dialog', { name: 'Payment check' });
  await check.getByText('Checking with the bank…').waitFor(LONG);
  await check.getByLabel('Transaction reference').waitFor(WAIT);
  assert.equal(await check.getByLabel('Transaction reference').inputValue(), 'CE99XYZ123');
  assert.deepEqual((await fixesOf(seeded.telebirr.payment.id, since)).map((e) => e.body.reference), ['CE99XYZ123']);
  assert.deepEqual(flow.pageErrors, []);
});
