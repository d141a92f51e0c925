// The organizations of the back office end to end: the real till in browser mode with a private
// devcloud. An administrator finds the new Organizations entry, creates, edits and deactivates one
// (a declined question sends nothing), tops its credit up, records a transaction, reads both
// histories, places an order with an overridden total and confirms it, which lowers the balance by
// that total, and prints its slip to a capture printer on loopback (and to one that refuses). A
// cashier places an order from the organization orders page, the board shows it soon after with
// no Confirm, and a realtime new_order reloads it. With the cloud down the order is listed from the
// till's own copy, confirming and topping up fail with their texts, and once the cloud is back the
// order reaches it once.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { copyFile, mkdir } from 'node:fs/promises';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { goInApp, signIn, signOut } from './lib/adminPage.mjs';
import { MENU, orderLine, startBackOfficeFlow } from './lib/backOffice.mjs';
import { saveShot } from './lib/browser.mjs';
import { startCapture } from './lib/capture.mjs';
import { cashierHome } from './lib/cashierShift.mjs';
import { rail } from './lib/orderEntry.mjs';
import { ARTIFACTS_DIR, until } from './lib/till.mjs';

const WAIT = { timeout: 30_000 };
const LONG = { timeout: 90_000 };
const SMALL = { width: 1024, height: 600 };
const LARGE = { width: 1280, height: 800 };
const ORG = { name: 'Addis Printing House', contact: 'Meron Alemu', phone: '+251911400500', newPhone: '+251911400599' };
const MINISTRY = { id: 'org-ministry', name: 'Ministry of Culture' };
const ETHIO_TECH = { id: 'org-ethio-tech', name: 'Ethio Tech PLC' };

let flow;
let cloud;
let page;
let office;
let capture;
let orgId;
let adminOrderId;

async function shots(name) {
  for (const [size, viewport] of [
    ['1024', SMALL],
    ['1280', LARGE],
  ]) {
    await page.setViewportSize(viewport);
    await saveShot(page, `back-office-organizations-${name}-${size}`, { settle: true });
  }
}

async function toast(text) {
  await page.getByRole('status').filter({ hasText: text }).first().waitFor(WAIT);
}

async function tab(name) {
  await page.getByRole('tab', { name, exact: true }).click();
}

async function pick(triggerId, optionName) {
  await page.locator(`#${triggerId}`).click();
  await page.getByRole('option', { name: optionName }).click();
}

async function cloudOrgs() {
  const r = await cloud.api('GET', '/organizations', { token: office.token });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  const d = r.body.data;
  return Array.isArray(d) ? d : d.organizations;
}

async function cloudCredit(id) {
  const r = await cloud.api('GET', `/organizations/${encodeURIComponent(id)}/credit`, { token: office.token });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body.data;
}

async function cloudOrgOrders(id) {
  const r = await cloud.api('GET', `/organizations/${encodeURIComponent(id)}/orders`, { token: office.token });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body.data.orders;
}

// The board's entry of an order, found by the customer it is for.
const boardOrder = (customer) => page.getByRole('listitem').filter({ has: page.getByText(customer, { exact: true }) }).filter({ has: page.getByRole('button', { name: /Print slip|Printing/ }) });

// The board's entry of an organization, in its own list beside the orders.
const boardOrg = (name) => page.getByRole('navigation', { name: 'Organizations', exact: true }).getByRole('button', { name: new RegExp(name) });

// A tile of the organization order entry, tapped `times` times.
async function addTile(name, times = 1) {
  const tile = page.locator('[data-item-id]').filter({ hasText: name }).first();
  for (let i = 0; i < times; i += 1) await tile.getByRole('button').first().click();
}

// A loopback port nothing listens on: the printer there refuses every job.
async function refusingAddress() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return `tcp://127.0.0.1:${port}`;
}

const setMainPrinter = (address) => page.evaluate((a) => localStorage.setItem('app_main_printer', a), address);

describe('organizations in the back office', () => {
  before(async () => {
    capture = await startCapture({ label: 'org-slip' });
    ({ flow, office } = await startBackOfficeFlow({ viewport: LARGE, realtime: true }));
    ({ cloud, page } = flow);
  });

  after(async () => {
    await flow?.stop();
    await capture?.stop();
  });

  test('an administrator keeps an organization, its credit and an overridden order, and prints its slip', async () => {
    await signIn(page, 'admin', 'admin123');
    await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(LONG);
    await page.getByRole('link', { name: 'Organizations', exact: true }).first().click();
    await page.getByRole('heading', { level: 1, name: 'Organizations' }).waitFor(WAIT);
    await page.getByRole('cell', { name: MINISTRY.name, exact: true }).waitFor(LONG);
    await shots('list');

    // Create, then edit.
    await page.getByRole('button', { name: 'Add Organization' }).click();
    await page.locator('#org-name').fill(ORG.name);
    await page.locator('#org-contact').fill(ORG.contact);
    await page.locator('#org-phone').fill(ORG.phone);
    await shots('form');
    await page.getByRole('button', { name: 'Create', exact: true }).click();
    await toast('Organization created');
    await page.getByRole('cell', { name: ORG.name, exact: true }).waitFor(WAIT);
    const created = (await cloudOrgs()).find((o) => o.name === ORG.name);
    assert.ok(created, 'the new organization in the cloud');
    orgId = created.id;
    assert.equal(created.contact_name, ORG.contact);

    await page.getByRole('button', { name: `Edit ${ORG.name}` }).click();
    await page.getByRole('heading', { name: 'Edit Organization' }).waitFor(WAIT);
    await page.locator('#org-phone').fill(ORG.newPhone);
    await page.getByRole('button', { name: 'Save changes' }).click();
    await toast('Organization updated');
    await until(async () => (await cloudOrgs()).find((o) => o.id === orgId)?.phone === ORG.newPhone, 'the edited phone in the cloud');

    // Deactivate: the declined question sends nothing; the accepted one deactivates.
    const deletes = [];
    page.on('request', (r) => {
      if (r.method() === 'DELETE' && r.url().includes('/organizations/')) deletes.push(r.url());
    });
    const ask = (accept) =>
      new Promise((resolve) => {
        page.once('dialog', async (d) => {
          const message = d.message();
          if (accept) await d.accept();
          else await d.dismiss();
          resolve(message);
        });
      });
    let asked = ask(false);
    await page.getByRole('button', { name: `Deactivate ${ETHIO_TECH.name}` }).click();
    assert.equal(await asked, `Deactivate "${ETHIO_TECH.name}"?`);
    await page.getByRole('button', { name: `Edit ${ORG.name}` }).waitFor(WAIT);
    assert.deepEqual(deletes, []);
    assert.notEqual((await cloudOrgs()).find((o) => o.id === ETHIO_TECH.id)?.is_active, false);
    asked = ask(true);
    await page.getByRole('button', { name: `Deactivate ${ETHIO_TECH.name}` }).click();
    await asked;
    await toast('Deactivated');
    await page.getByRole('button', { name: `Deactivate ${ETHIO_TECH.name}` }).waitFor({ state: 'detached', ...WAIT });
    assert.equal(deletes.length, 1);
    await until(async () => {
      const o = (await cloudOrgs()).find((x) => x.id === ETHIO_TECH.id);
      return !o || o.is_active === false || o.is_active === 0;
    }, 'the deactivated organization in the cloud');

    // Top up 5,000 Birr.
    await tab('Add Payment');
    await pick('topup-org', new RegExp(ORG.name));
    await page.locator('#topup-amount').fill('5000');
    await page.locator('#topup-notes').fill('Bank transfer 4471');
    await shots('top-up');
    await page.getByRole('button', { name: 'Add Payment', exact: true }).click();
    await toast('Payment added successfully');
    assert.equal((await cloudCredit(orgId)).credit_balance, 5000);

    // A transaction of 300 Birr; the second row has no description, is not sent and not counted.
    await tab('Record Transaction');
    await pick('tx-org', new RegExp(ORG.name));
    await page.getByLabel('Service 1 description').fill('Meeting room coffee');
    await page.getByLabel('Service 1 cost').fill('300');
    await page.getByRole('button', { name: 'Add service' }).click();
    await page.getByLabel('Service 2 cost').fill('150');
    await page.getByLabel('Total deduction').filter({ hasText: '300.00 Birr' }).waitFor(WAIT);
    await shots('transaction');
    await page.getByRole('button', { name: 'Record Transaction', exact: true }).click();
    await toast('Transaction recorded');
    const afterTx = await cloudCredit(orgId);
    assert.equal(afterTx.credit_balance, 4700);
    assert.equal(afterTx.transactions.length, 1);

    // Both histories.
    await tab('Payment List');
    await pick('payment-list-org', new RegExp(ORG.name));
    await page.getByLabel('Payments').getByText('5,000.00 Birr').first().waitFor(WAIT);
    await shots('payment-list');
    await tab('Transaction History');
    await pick('history-org', new RegExp(ORG.name));
    await page.getByText('Meeting room coffee').first().waitFor(WAIT);
    await shots('transaction-history');

    // An order for 2 Beef Tibs (560 Birr) overridden to 500, confirmed from the detail page.
    await goInApp(page, `/dashboard/organizations/${encodeURIComponent(orgId)}`);
    await page.getByRole('heading', { level: 1, name: ORG.name }).waitFor(WAIT);
    await page.getByRole('button', { name: 'Create Order' }).click();
    await page.getByText('New organization order', { exact: true }).waitFor(WAIT);
    await addTile(MENU.tibs.name, 2);
    await page.locator('#org-customer-name').fill('Hanna Girma');
    await page.locator('#org-override-total').fill('500');
    await page.getByText('Total on account (custom)').waitFor(WAIT);
    await shots('entry');
    await page.getByRole('button', { name: 'Create order' }).click();
    await toast('Organization order created');
    await page.getByRole('heading', { level: 1, name: ORG.name }).waitFor(WAIT);
    const row = page.getByRole('row').filter({ hasText: 'Hanna Girma' });
    await row.waitFor(LONG);
    await shots('detail');
    await row.getByRole('button', { name: 'Confirm' }).click();
    const dialog = page.getByRole('dialog', { name: 'Confirm Organization Order' });
    await dialog.getByText('500.00 Birr').waitFor(WAIT);
    await shots('confirm-dialog');
    await dialog.getByRole('button', { name: 'Confirm', exact: true }).click();
    await toast('Payment confirmed');
    const orders = await cloudOrgOrders(orgId);
    assert.equal(orders.length, 1);
    adminOrderId = orders[0].id;
    assert.equal(orders[0].total_amount, 500);
    assert.equal((await cloudCredit(orgId)).credit_balance, 4200);

    // Its slip on the board: raster pages and a partial cut at the capture printer.
    await setMainPrinter(capture.address);
    await goInApp(page, '/dashboard/organizations');
    await tab('Orders');
    const entry = boardOrder('Hanna Girma');
    await entry.waitFor(LONG);
    await entry.getByText('Confirmed').waitFor(WAIT);
    await shots('board-admin');
    await entry.getByRole('button', { name: 'Print slip' }).click();
    await page.getByRole('status').filter({ hasText: /^Slip for .* sent to printer$/ }).first().waitFor(WAIT);
    await capture.waitForPrinted(1);
    const job = await capture.job(capture.printed()[0].n);
    assert.ok(job.layout.some((l) => l.startsWith('raster ')), job.layout.join(', '));
    assert.equal(job.layout.at(-1), 'partial cut');
    await mkdir(ARTIFACTS_DIR, { recursive: true });
    await copyFile(job.ticketFile, path.join(ARTIFACTS_DIR, 'back-office-organizations-slip-ticket.png'));

    // A printer that refuses: the failure toast, never "sent".
    await setMainPrinter(await refusingAddress());
    await entry.getByRole('button', { name: 'Print slip' }).click();
    await toast('Could not print the slip. Check the printer and try again.');
    assert.equal(capture.printed().length, 1);
  });

  test('a cashier places an order on account, the board shows it without Confirm, and a realtime order reloads it', async () => {
    await signOut(page, 'Selam Bekele');
    await signIn(page, 'cashier', 'cashier123');
    await cashierHome(page).waitFor(LONG);
    await rail(page).getByRole('link', { name: /Orgs/ }).click();
    await page.getByRole('heading', { level: 1, name: 'Organization Orders' }).waitFor(WAIT);
    await page.getByRole('button', { name: 'New order' }).click();
    await page.getByRole('button', { name: new RegExp(MINISTRY.name) }).click();
    await page.getByText('New organization order', { exact: true }).waitFor(WAIT);
    assert.equal(await page.locator('#org-override-total').count(), 0, 'no override for a cashier');
    await addTile(MENU.shiro.name);
    await addTile(MENU.macchiato.name, 2);
    await page.locator('#org-customer-name').fill('Tsion Abera');
    await page.getByRole('button', { name: 'Create order' }).click();
    await toast('Organization order created');
    await page.getByRole('heading', { level: 1, name: 'Organization Orders' }).waitFor(WAIT);
    await boardOrg(MINISTRY.name).click();
    const entry = boardOrder('Tsion Abera');
    await entry.waitFor(WAIT);
    await entry.getByText('Awaiting owner').waitFor(WAIT);
    await entry.getByText('by Dawit Haile').waitFor(WAIT);
    assert.equal(await entry.getByRole('button', { name: 'Confirm' }).count(), 0);
    await shots('board');
    await until(async () => (await cloudOrgOrders(MINISTRY.id)).some((o) => o.meta?.org_customer_name === 'Tsion Abera'), 'the cashier order in the cloud', 60_000);

    // Another device's order on account, announced on the realtime channel.
    const at = new Date().toISOString();
    const remote = await office.putOrder({
      id: randomUUID(),
      status: 'pending',
      payment_status: 'pending',
      type: 'cafe',
      organization_id: MINISTRY.id,
      order_type_label: `Org: ${MINISTRY.name}`,
      placed_by_name: 'Sara Tadesse',
      meta: { org_customer_name: 'Yared Mulugeta' },
      items: [orderLine(MENU.avocado, 1)],
      total_amount: MENU.avocado.price,
      created_at: at,
      updated_at: at,
    });
    assert.ok((await office.emit('new_order', { order: remote })) >= 1);
    await boardOrder('Yared Mulugeta').waitFor(LONG);
  });

  test('with the cloud down the order is listed from the till, confirm and top-up fail, and the order reaches the cloud once', async () => {
    await signOut(page, 'Dawit Haile');
    await signIn(page, 'admin', 'admin123');
    await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(LONG);
    const since = await cloud.lastSeq();
    await cloud.fault({ mode: 'down' });
    try {
      await page.evaluate(() => window.dispatchEvent(new Event('offline')));
      await page.waitForFunction(() => window.isSyncOnline === false, null, LONG);
      await goInApp(page, `/dashboard/organizations/${encodeURIComponent(orgId)}/create-order`);
      await page.getByText('New organization order', { exact: true }).waitFor(WAIT);
      await addTile(MENU.shiro.name);
      await page.locator('#org-customer-name').fill('Bereket Assefa');
      await page.getByRole('button', { name: 'Create order' }).click();
      await toast('Organization order created');
      await page.getByRole('heading', { level: 1, name: ORG.name }).waitFor(WAIT);
      const row = page.getByRole('row').filter({ hasText: 'Bereket Assefa' });
      await row.waitFor(LONG);
      await page.getByRole('row').filter({ hasText: 'Hanna Girma' }).waitFor(WAIT);
      await shots('offline-detail');
      await row.getByRole('button', { name: 'Confirm' }).click();
      const dialog = page.getByRole('dialog', { name: 'Confirm Organization Order' });
      await dialog.getByRole('button', { name: 'Confirm', exact: true }).click();
      await toast('Failed to confirm payment');
      await shots('offline-confirm');
      await dialog.getByRole('button', { name: 'Cancel' }).click();

      await goInApp(page, '/dashboard/organizations');
      await tab('Orders');
      await boardOrg(ORG.name).click();
      await boardOrder('Bereket Assefa').waitFor(LONG);
      await tab('Add Payment');
      await pick('topup-org', new RegExp(ORG.name));
      await page.locator('#topup-amount').fill('1000');
      await page.getByRole('button', { name: 'Add Payment', exact: true }).click();
      await toast('Failed to add payment');
      // The amount stays for the retry.
      assert.equal(await page.locator('#topup-amount').inputValue(), '1000');
    } finally {
      await cloud.clearFaults();
    }
    await page.waitForFunction(() => window.isSyncOnline !== false, null, LONG);
    const stored = await until(async () => {
      const list = await cloudOrgOrders(orgId);
      return list.some((o) => o.meta?.org_customer_name === 'Bereket Assefa') ? list : null;
    }, 'the offline order in the cloud', 90_000);
    const offline = stored.filter((o) => o.meta?.org_customer_name === 'Bereket Assefa');
    assert.equal(offline.length, 1, 'the order once');
    assert.equal(offline[0].org_order_number, 2);
    assert.equal(offline[0].total_amount, MENU.shiro.price);
    assert.equal(stored.filter((o) => o.id === adminOrderId).length, 1);
    // Later syncs send it no more.
    await page.waitForFunction(() => window.isSyncOnline !== false, null, LONG);
    const posts = (await cloud.log(since)).filter((e) => e.method === 'POST' && !e.fault && e.status !== null && e.status < 300 && JSON.stringify(e.body ?? {}).includes(offline[0].id));
    assert.equal(posts.length, 1, posts.map((e) => e.path).join(', '));
    // The failed top-up was never stored.
    assert.equal((await cloudCredit(orgId)).payments.length, 1);
    assert.deepEqual(flow.pageErrors, []);
  });
});
