// The till's screens end to end: enrollment, sign-in online and offline, each role's dashboard,
// the role guard and the navigation, against the real till in browser mode and a real devcloud.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { goInApp, signIn as signInOn, signOut as signOutOn } from './lib/adminPage.mjs';
import { saveShot } from './lib/browser.mjs';
import { cashierHome, passShiftGate } from './lib/cashierShift.mjs';
import { startTillFlow } from './lib/enrolled.mjs';
import { redacted } from '../devcloud/testing/devcloud.mjs';

const WAIT = { timeout: 30_000 };
let flow;
let cloud;
let till;
let page;
let pageErrors;

const shot = (name) => saveShot(page, `shell-${name}`);

const pathname = () => new URL(page.url()).pathname;

async function waitForPath(expected) {
  await page.waitForURL((u) => u.pathname === expected, WAIT);
}

const signIn = (name, secret) => signInOn(page, name, secret);
const go = (to) => goInApp(page, to);

async function signOut(username) {
  await signOutOn(page, cloud.demo.users.find((u) => u.username === username).full_name);
  await waitForPath('/login');
}

// Enrolling is this flow's first step.
before(async () => {
  flow = await startTillFlow({ enroll: false });
  ({ cloud, till, page, pageErrors } = flow);
});

after(() => flow?.stop());

test('a fresh till asks for enrollment and takes the printed code', async () => {
  await page.goto(till.url);
  await page.getByRole('heading', { name: 'Set up this device' }).waitFor(WAIT);
  await shot('enrollment');

  // A wrong code: the cloud's refusal is shown and nothing is stored.
  await page.getByPlaceholder('e.g. A1B2C3D4E5F6').fill('no-such-code');
  assert.equal(await page.getByPlaceholder('e.g. A1B2C3D4E5F6').inputValue(), 'NO-SUCH-CODE');
  await page.getByRole('button', { name: 'Enroll device' }).click();
  await page.getByRole('alert').waitFor(WAIT);
  assert.ok((await page.getByRole('alert').textContent()).length > 0);

  await page.getByPlaceholder('e.g. A1B2C3D4E5F6').fill(` ${cloud.demo.enrollment_code.toLowerCase()} `);
  await page.getByPlaceholder('e.g. Front Counter POS').fill('   ');
  await page.getByRole('button', { name: 'Enroll device' }).click();
  await page.getByText('Welcome back').waitFor(WAIT);
  await waitForPath('/login');
  await shot('sign-in');

  const enroll = (await cloud.log()).filter((e) => e.path === '/api/devices/enroll' && e.status === 201);
  assert.equal(enroll.length, 1);
  // The log shows secrets only as fingerprints.
  assert.equal(enroll[0].body.code, redacted(cloud.demo.enrollment_code));
  assert.equal('device_name' in enroll[0].body, false, 'a blank device name is not sent');

  // The enrollment lives in the till's database: a reload goes straight to the sign-in page.
  await page.reload();
  await page.getByText('Welcome back').waitFor(WAIT);
});

test('an administrator signs in online, sees the back office and is kept off cashier screens', async () => {
  await signIn('admin', 'admin123');
  await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(WAIT);
  await waitForPath('/dashboard');
  const sidebar = page.getByRole('complementary', { name: 'Main navigation' });
  for (const entry of ['Dashboard', 'Stock Locations', 'User Management', 'App Updates']) {
    await sidebar.getByRole('link', { name: entry, exact: true }).waitFor(WAIT);
  }
  assert.equal(await sidebar.getByRole('link', { name: 'Waiter Tabs' }).count(), 0);
  assert.equal(await sidebar.locator('a[aria-current="page"]').textContent(), 'Dashboard');
  await shot('admin-dashboard');

  await sidebar.getByRole('link', { name: 'Stock Locations' }).click();
  await page.getByRole('heading', { level: 1, name: 'Stock Locations' }).waitFor(WAIT);
  assert.deepEqual(await sidebar.locator('a[aria-current="page"]').allTextContents(), ['Stock Locations']);

  await go('/dashboard/cashier/shift');
  await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(WAIT);
  await waitForPath('/dashboard');
  await signOut('admin');
});

test('a cashier signs in online, gets the cashier rail and is kept off admin screens', async () => {
  await signIn('cashier', 'cashier123');
  await passShiftGate(page);
  const rail = page.getByRole('navigation', { name: 'Cashier navigation' });
  assert.deepEqual(await rail.locator('a').evaluateAll((as) => as.map((a) => a.textContent)), [
    'Home', 'New', 'Quick', 'Tabs', 'Orders', 'Delivery', 'Orgs', 'Meal', 'Payments', 'Sold', 'Expenses', 'Printers',
  ]);
  await shot('cashier-dashboard');

  await rail.getByRole('link', { name: 'Orders' }).click();
  await page.getByRole('heading', { level: 1, name: 'Orders' }).waitFor(WAIT);
  assert.deepEqual(await rail.locator('a[aria-current="page"]').allTextContents(), ['Orders']);

  await go('/dashboard/users');
  await cashierHome(page).waitFor(WAIT);
  assert.equal(pathname(), '/dashboard');
  await signOut('cashier');
});

test('a waiter account is told it cannot use the till and can sign out', async () => {
  const waiter = cloud.demo.users.find((u) => u.role === 'waiter' || u.role === 'cafe_waiter');
  await signIn(waiter.username, waiter.password);
  await page.getByText('This account cannot use the till').waitFor(WAIT);
  await shot('role-refused');
  await page.getByRole('button', { name: 'Sign out' }).click();
  await page.getByText('Welcome back').waitFor(WAIT);
});

test('offline only a cashier gets in, with the PIN typed into the password field', async () => {
  await cloud.fault({ mode: 'down' });
  try {
    await page.reload();
    await page.getByText('Offline mode').waitFor(WAIT);

    await signIn('admin', 'admin123');
    await page.getByText('Only cashiers can sign in while offline. Connect to the internet to sign in.').waitFor(WAIT);
    assert.equal(pathname(), '/login');
    await shot('offline-refused');

    await signIn('cashier', '2222');
    await passShiftGate(page);
    await waitForPath('/dashboard');
    await signOut('cashier');
  } finally {
    await cloud.clearFaults();
  }
  assert.deepEqual(pageErrors, []);
});
