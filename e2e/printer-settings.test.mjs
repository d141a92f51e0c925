// The printer settings screen end to end, against the real till in browser mode and a private
// devcloud: the access gate with and without the owner's password (online, offline against the
// kept hash, and with the status route failing), the tab kept for the session, and department
// routing sent to the branch once the changes pause.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { goInApp, signIn } from './lib/adminPage.mjs';
import { saveShot } from './lib/browser.mjs';
import { cashierHome, passShiftGate } from './lib/cashierShift.mjs';
import { startTillFlow } from './lib/enrolled.mjs';

const WAIT = { timeout: 30_000 };
const SCREEN = '/dashboard/cashier/printer-settings';
const PASSWORD = 'owner-secret-77';
const WRONG = 'not-the-one-42';
const ROUTING = '/api/settings/system/printer-routing';

let flow;
let cloud;
let page;
let ownerToken;
const consoleLines = [];

const shot = (name) => saveShot(page, `printer-settings-${name}`, { settle: true, fullPage: true });

async function toast(text) {
  await page.getByRole('status').filter({ hasText: text }).first().waitFor(WAIT);
}

// Leaves the screen and opens it again, so the gate runs anew.
async function reopen() {
  await goInApp(page, '/dashboard');
  await cashierHome(page).waitFor(WAIT);
  await goInApp(page, SCREEN);
}

async function setPassword(value) {
  const r = await cloud.api('PUT', '/settings/system/printer-password', { token: ownerToken, body: { printer_password: value, user_id: 'user-admin' } });
  assert.equal(r.status, 200, JSON.stringify(r.body));
}

async function unlockWith(password) {
  await page.getByPlaceholder('Enter printer settings password').fill(password);
  await page.getByRole('button', { name: 'Unlock' }).click();
}

async function routingPuts(since) {
  return (await cloud.log(since)).filter((e) => e.method === 'PUT' && e.path === ROUTING);
}

before(async () => {
  flow = await startTillFlow();
  ({ cloud, page } = flow);
  page.on('console', (m) => consoleLines.push(m.text()));
  ({ token: ownerToken } = await cloud.enroll('Owner phone'));
  await signIn(page, 'cashier', 'cashier123');
  await passShiftGate(page);
});

after(() => flow?.stop());

test('without a password the screen opens, before any shift, with its five tabs', async () => {
  await goInApp(page, SCREEN);
  await page.getByRole('heading', { level: 1, name: 'Printers' }).waitFor(WAIT);
  for (const name of ['Printers', 'Departments', 'Customer bill', 'Waiter phones', 'Options']) {
    await page.getByRole('tab', { name }).click();
    await page.getByRole('tab', { name, selected: true }).waitFor(WAIT);
    await shot(`tab-${name.toLowerCase().replace(/ /g, '-')}`);
  }
  await page.getByRole('switch', { name: "This till prints the branch's tickets" }).waitFor(WAIT);
});

test('the tab is kept for the session: "bill" opens Customer bill, "foo" opens Printers', async () => {
  for (const [stored, opens] of [
    ['bill', 'Customer bill'],
    ['foo', 'Printers'],
  ]) {
    await page.evaluate((v) => sessionStorage.setItem('printer_settings_tab', v), stored);
    await reopen();
    await page.getByRole('tab', { name: opens, selected: true }).waitFor(WAIT);
  }
});

test('a password set by the owner locks the screen: a wrong one is refused, the right one opens it', async () => {
  await setPassword(PASSWORD);
  await reopen();
  await page.getByRole('heading', { name: 'Printer Settings Locked' }).waitFor(WAIT);
  assert.equal(await page.getByRole('button', { name: 'Unlock' }).isDisabled(), true);
  await shot('locked');
  await unlockWith(WRONG);
  await toast('Incorrect printer settings password');
  await unlockWith(PASSWORD);
  await page.getByRole('heading', { level: 1, name: 'Printers' }).waitFor(WAIT);
  const verifies = (await cloud.log()).filter((e) => e.path === '/api/settings/system/printer-password/verify');
  assert.equal(verifies.length, 2);
});

test('a failing status route makes the screen unavailable until Retry gets an answer', async () => {
  await cloud.fault({ path: '/api/settings/system/printer-password', method: 'GET', status: 503 });
  try {
    await reopen();
    await page.getByRole('heading', { name: 'Printer Settings Unavailable' }).waitFor(WAIT);
    await shot('unavailable');
  } finally {
    await cloud.clearFaults();
  }
  await page.getByRole('button', { name: 'Retry' }).click();
  await page.getByRole('heading', { name: 'Printer Settings Locked' }).waitFor(WAIT);
});

test('offline the kept password hash decides', async () => {
  // The hash reaches this till with the settings pull of a sync.
  const since = await cloud.lastSeq();
  await page.evaluate(() => window.triggerSync?.());
  const pulled = async () => (await cloud.log(since)).some((e) => e.method === 'GET' && e.path === '/api/settings/system/all');
  for (let i = 0; i < 60 && !(await pulled()); i++) await new Promise((r) => setTimeout(r, 500));
  assert.ok(await pulled(), 'no settings pull');
  await new Promise((r) => setTimeout(r, 500));
  await cloud.fault({ mode: 'down' });
  try {
    await page.evaluate(() => {
      window.isSyncOnline = false;
    });
    await reopen();
    await page.getByRole('heading', { name: 'Printer Settings Locked' }).waitFor(WAIT);
    await unlockWith(WRONG);
    await toast('Incorrect printer settings password');
    await unlockWith(PASSWORD);
    await page.getByRole('heading', { level: 1, name: 'Printers' }).waitFor(WAIT);
  } finally {
    await cloud.clearFaults();
    await page.evaluate(() => {
      window.isSyncOnline = true;
    });
  }
});

test('the typed passwords never reach the console', () => {
  const all = consoleLines.join('\n');
  assert.ok(!all.includes(PASSWORD), 'the right password was logged');
  assert.ok(!all.includes(WRONG), 'the wrong password was logged');
});

test('Departments: three quick changes send one update; Copies 25 gives 10, an empty field 1', async () => {
  await setPassword('');
  await reopen();
  await page.getByRole('heading', { level: 1, name: 'Printers' }).waitFor(WAIT);
  await page.getByRole('tab', { name: 'Departments' }).click();
  const drinks = page.locator('li[data-department="drinks"]');
  await drinks.getByRole('button', { name: 'Split…' }).click();
  const since = await cloud.lastSeq();

  await drinks.getByRole('button', { name: 'Butchery preset' }).click();
  await drinks.getByLabel('Label of ticket 3').fill('CUSTOMER COPY 2');
  await drinks.getByLabel('Copies of ticket 1').fill('25');
  await page.waitForTimeout(2_000);
  const puts = await routingPuts(since);
  assert.equal(puts.length, 1, JSON.stringify(puts.map((p) => p.body)));
  const stations = puts[0].body.printer_department_routing.drinks.stations;
  assert.deepEqual(
    stations.map((s) => [s.label, s.copies, s.showPrices]),
    [
      ['BUTCHER', 10, false],
      ['KITCHEN', 1, false],
      ['CUSTOMER COPY 2', 1, true],
    ],
  );
  assert.equal(await drinks.getByLabel('Copies of ticket 1').inputValue(), '10');
  await shot('departments-split');

  await drinks.getByLabel('Copies of ticket 1').fill('');
  await drinks.getByLabel('Copies of ticket 1').blur();
  await page.waitForTimeout(2_000);
  const again = await routingPuts(since);
  assert.equal(again.length, 2);
  assert.equal(again[1].body.printer_department_routing.drinks.stations[0].copies, 1);
  assert.equal(await drinks.getByLabel('Copies of ticket 1').inputValue(), '1');

  await drinks.getByRole('button', { name: 'Done' }).click();
  await drinks.getByText('3 tickets · BUTCHER → not set, KITCHEN → not set, CUSTOMER COPY 2 → not set').waitFor(WAIT);
  const kept = await page.evaluate(() => localStorage.getItem('app_printer_department_map_unsent'));
  assert.equal(kept, null);
});
