// The back office's settings pages end to end: the real till in browser mode with a private
// devcloud. An administrator adds a payment method (the cloud and the till's stored list then
// offer it) and deactivates it, gives the cashier role 3 days of history, turns a system setting
// on and files a data clean-up request. With the cloud down an order waits on this till, so the
// local reset is refused with its count; once the cloud is back "Sync now" sends it and the reset
// takes the till to its enrollment screen, its database empty.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { goInApp, signIn } from './lib/adminPage.mjs';
import { MENU, newOrder, orderLine, startBackOfficeFlow } from './lib/backOffice.mjs';
import { saveShot } from './lib/browser.mjs';
import { LOCAL_DB, tillCall } from './lib/tillIpc.mjs';
import { until } from './lib/till.mjs';

const WAIT = { timeout: 30_000 };
const LONG = { timeout: 90_000 };
const SIZES = [
  ['1024', { width: 1024, height: 600 }],
  ['1280', { width: 1280, height: 800 }],
];

let flow;
let cloud;
let page;
let office;

// `focus`: the part of the page to scroll into view at each size.
async function shots(name, focus) {
  for (const [size, viewport] of SIZES) {
    await page.setViewportSize(viewport);
    if (focus) await focus.scrollIntoViewIfNeeded();
    await saveShot(page, `back-office-settings-${name}-${size}`, { settle: true, fullPage: true });
  }
  await page.setViewportSize(SIZES[1][1]);
}

async function toast(text) {
  await page.getByRole('status').filter({ hasText: text }).first().waitFor(WAIT);
}

async function openPage(route, heading) {
  await goInApp(page, route);
  await page.getByRole('heading', { level: 1, name: heading }).waitFor(LONG);
}

async function localRows(query, values = []) {
  await tillCall(flow.till, 'plugin:sql|load', { db: LOCAL_DB });
  return tillCall(flow.till, 'plugin:sql|select', { db: LOCAL_DB, query, values });
}

async function cloudData(route) {
  const r = await cloud.api('GET', route, { token: office.token });
  assert.equal(r.status, 200, `${route}: ${JSON.stringify(r.body)}`);
  return r.body?.data ?? r.body;
}

async function cloudSetting(key) {
  return (await cloudData('/settings/system/all')).settings?.[key];
}

const dialog = () => page.getByRole('dialog');
const row = (table, text) => page.getByRole('table', { name: table }).getByRole('row').filter({ hasText: text });

describe('the settings pages', () => {
  before(async () => {
    ({ flow, office } = await startBackOfficeFlow({ viewport: SIZES[1][1] }));
    ({ cloud, page } = flow);
    await signIn(page, 'admin', 'admin123');
    await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(LONG);
  });

  after(async () => {
    await flow?.stop();
  });

  test('a payment method is added, offered, then deactivated', async () => {
    await openPage('/dashboard/settings/payment-methods', 'Payment Methods');
    await row('Payment methods', 'Cash').first().waitFor(LONG);
    await page.getByRole('button', { name: 'Add method' }).click();
    await dialog().getByLabel('Display name').fill('Awash Bank');
    await dialog().getByLabel('Key name').fill('awash_bank');
    await dialog().getByLabel('Description').fill('Transfers to the branch account');
    await dialog().getByRole('combobox', { name: 'Verification provider' }).click();
    await page.getByRole('option').nth(1).click();
    await dialog().getByLabel('Receiving name').fill('Lomira Café');
    await dialog().getByLabel('Account number').fill('1000123456');
    await shots('payment-method-dialog');
    await dialog().getByRole('button', { name: 'Save' }).click();
    await toast('Awash Bank added');
    await row('Payment methods', 'awash_bank').getByText('Active').waitFor(WAIT);

    const offered = (await cloudData('/settings/payment-methods')).payment_methods.find((m) => m.name === 'awash_bank');
    assert.equal(offered?.is_active, true);
    assert.equal(offered.verification_config?.account_number, '1000123456');
    // The till's stored list, which the pickers read, holds it too.
    const stored = await localRows("SELECT raw_json FROM paymentMethods WHERE json_extract(raw_json, '$.name') = 'awash_bank'");
    assert.equal(stored.length, 1);
    await shots('payment-methods');

    await row('Payment methods', 'awash_bank').getByRole('button', { name: 'Edit Awash Bank' }).click();
    assert.equal(await dialog().getByLabel('Key name').isDisabled(), true);
    await dialog().getByRole('switch', { name: 'Active' }).click();
    await dialog().getByRole('button', { name: 'Save' }).click();
    await toast('Awash Bank saved');
    await row('Payment methods', 'awash_bank').getByText('Inactive').waitFor(WAIT);
    const after = (await cloudData('/settings/payment-methods')).payment_methods.find((m) => m.name === 'awash_bank');
    assert.equal(after.is_active, false);
  });

  test("the cashier role's history look-back is saved", async () => {
    await openPage('/dashboard/settings/roles', 'Roles');
    const cashier = row('Roles', /^.*cashier/i).filter({ has: page.getByText('cashier', { exact: true }) });
    await cashier.getByText('1 previous business day').waitFor(LONG);
    await cashier.getByRole('button', { name: /^Edit / }).click();
    await dialog().getByLabel('Previous business days visible').fill('3');
    await shots('role-dialog');
    await dialog().getByRole('button', { name: 'Save' }).click();
    await cashier.getByText('3 previous business days').waitFor(WAIT);
    const map = await until(async () => {
      const v = await cloudSetting('role_history_lookback');
      return v?.cashier === 3 ? v : null;
    }, 'the look-back in the cloud');
    assert.ok(map);
    await shots('roles');
  });

  test('a system setting is changed and a clean-up request filed', async () => {
    await openPage('/dashboard/settings/data-management', 'Settings');
    const table = page.getByRole('switch', { name: 'Table selection required for dine-in orders' });
    await table.waitFor(LONG);
    await until(async () => (await table.isEnabled()) || null, 'the settings loaded');
    await table.click();
    await toast('Table selection required for dine-in orders saved');
    assert.equal(await table.getAttribute('aria-checked'), 'true');
    assert.equal(String(await cloudSetting('force_table_selection')), 'true');

    await page.getByRole('textbox', { name: 'Reason for the clean-up' }).fill('The till moves to the Bole branch');
    await page.getByRole('button', { name: 'Request clean-up' }).click();
    await toast('Clean-up request sent to the owner');
    await page.getByTestId('cleanup-state').getByText(/waiting for the owner/).waitFor(WAIT);
    await shots('settings');
  });

  test('the reset is refused while an order waits, then after a sync lands on the enrollment screen', async () => {
    const order = { ...newOrder({ table: 4, items: [orderLine(MENU.tibs, 1)] }), created_by_id: 'user-admin', id: randomUUID() };
    await cloud.fault({ mode: 'down' });
    try {
      await page.evaluate(() => window.dispatchEvent(new Event('offline')));
      await page.waitForFunction(() => window.isSyncOnline === false, null, LONG);
      // Taken at this till while the cloud was away: it waits to be pushed.
      await tillCall(flow.till, 'atomic_upsert_rows', {
        db: LOCAL_DB,
        writes: [{ table: 'orders', values: { id: order.id, synced: 0, status: 'pending', created_at: order.created_at, created_by_id: 'user-admin', raw_json: JSON.stringify(order) } }],
      });
      await page.getByRole('button', { name: 'Reset this till' }).click();
      const refusal = page.getByRole('alert').filter({ hasText: 'not reached the cloud yet' });
      await refusal.getByText('1 record has not reached the cloud yet, so the till cannot be reset.').waitFor(WAIT);
      await refusal.getByText('1 in orders').waitFor(WAIT);
      assert.equal(await page.getByRole('dialog').count(), 0);
      await shots('reset-refused', page.getByRole('button', { name: 'Reset this till' }));
    } finally {
      await cloud.clearFaults();
    }
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    await page.getByRole('alert').filter({ hasText: 'not reached the cloud yet' }).getByRole('button', { name: 'Sync now' }).click();
    await page.getByRole('alert').filter({ hasText: 'not reached the cloud yet' }).waitFor({ state: 'detached', ...LONG });

    await page.getByRole('button', { name: 'Reset this till' }).click();
    await dialog().getByRole('heading', { name: 'Reset this till?' }).waitFor(WAIT);
    await dialog().getByRole('button', { name: 'Reset' }).click();
    await page.getByRole('heading', { name: 'Set up this device' }).waitFor(LONG);
    for (const table of ['orders', 'users', 'paymentMethods', 'systemSettings']) {
      const [{ n }] = await localRows(`SELECT count(*) AS n FROM ${table}`);
      assert.equal(n, 0, `${table} is empty`);
    }
    const keys = await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('pos_')));
    assert.deepEqual(keys, []);
    await shots('enrollment');
    assert.deepEqual(flow.pageErrors, []);
  });
});
