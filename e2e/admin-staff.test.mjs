// The staff pages end to end, against the real till in browser mode and a private devcloud: a
// cashier renames themself and changes their password, then signs in with it; an administrator
// adds a cashier with a PIN, finds them on Employees, sees them sign in offline, then turns them
// off and deletes them, after which the PIN opens nothing on this till.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { goInApp, signIn as signInOn, signOut as signOutOn } from './lib/adminPage.mjs';
import { saveShot } from './lib/browser.mjs';
import { passShiftGate } from './lib/cashierShift.mjs';
import { startTillFlow } from './lib/enrolled.mjs';

const WAIT = { timeout: 30_000 };
const INCORRECT = 'Incorrect username or password';

let flow;
let cloud;
let page;
let pageErrors;

const shot = (name) => saveShot(page, `staff-${name}`, { settle: true, fullPage: true });
const signIn = (name, secret) => signInOn(page, name, secret);
const signOut = (fullName) => signOutOn(page, fullName);
const go = (to) => goInApp(page, to);

async function toast(text) {
  await page.getByRole('status').filter({ hasText: text }).first().waitFor(WAIT);
}

async function requests(method, part) {
  return (await cloud.log()).filter((e) => e.method === method && e.path.includes(part));
}

// The cloud gone and the page loaded anew, so the sign-in page knows it is offline.
async function whileCloudDown(work) {
  await cloud.fault({ mode: 'down' });
  try {
    await page.reload();
    await page.getByText('Offline mode').waitFor(WAIT);
    await work();
  } finally {
    await cloud.clearFaults();
  }
}

async function createCalls() {
  return (await cloud.log()).filter((e) => e.method === 'POST' && e.path === '/api/users');
}

before(async () => {
  flow = await startTillFlow();
  ({ cloud, page, pageErrors } = flow);
});

after(() => flow?.stop());

test('a cashier changes name and password on Profile and signs in with them', async () => {
  await signIn('cashier', 'cashier123');
  await passShiftGate(page);
  await go('/dashboard/profile');
  await page.getByRole('heading', { level: 1, name: 'Profile' }).waitFor(WAIT);
  assert.equal(await page.getByLabel('Full name').inputValue(), 'Dawit Haile');

  await page.getByLabel('Full name').fill('  Dawit Haile Mariam ');
  await page.getByLabel('Username').fill('dawit');
  await page.getByRole('button', { name: 'Save profile' }).click();
  await toast('Profile updated successfully');
  await page.getByRole('button', { name: 'Dawit Haile Mariam menu' }).waitFor(WAIT);
  const [profile] = await requests('PUT', '/api/auth/profile/user-cashier');
  assert.deepEqual(profile.body, { full_name: 'Dawit Haile Mariam', username: 'dawit' });

  // Two different new passwords: said on the page, nothing sent.
  await page.getByLabel('Current password').fill('cashier123');
  await page.getByLabel('New password', { exact: true }).fill('dawit-2026');
  await page.getByLabel('Repeat new password').fill('dawit-2025');
  await page.getByRole('button', { name: 'Change password' }).click();
  await page.getByText('The new passwords do not match').waitFor(WAIT);
  assert.equal((await requests('POST', '/change-password')).length, 0);
  await shot('profile');

  await page.getByLabel('Repeat new password').fill('dawit-2026');
  await page.getByRole('button', { name: 'Change password' }).click();
  await toast('Password updated successfully');
  assert.equal(await page.getByLabel('Current password').inputValue(), '');
  await signOut('Dawit Haile Mariam');

  await signIn('dawit', 'cashier123');
  await page.getByText(INCORRECT).waitFor(WAIT);
  await signIn('dawit', 'dawit-2026');
  await passShiftGate(page);
  await signOut('Dawit Haile Mariam');
});

test('an administrator adds a cashier with a PIN, who is on Employees and signs in offline, then turns them off and deletes them', async () => {
  await signIn('admin', 'admin123');
  await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(WAIT);
  await go('/dashboard/users');
  await page.getByRole('heading', { level: 1, name: 'User Management' }).waitFor(WAIT);
  await page.getByTestId('user-row-admin').waitFor(WAIT);

  // One's own account is refused on the page, before the cloud is asked.
  await page.getByRole('button', { name: 'Delete Selam Bekele' }).click();
  await toast('You cannot delete your own account');
  assert.equal((await requests('DELETE', '/api/users')).length, 0);

  await page.getByRole('button', { name: 'Add user' }).click();
  const form = page.getByRole('form', { name: 'Add user' });
  await form.getByLabel('Username').fill('meron');
  await form.getByLabel('Full name').fill('Meron Tesfaye');
  await form.getByLabel('Phone').fill('0911 223344');
  await form.getByLabel('PIN (4 digits)').fill('12a4');
  await form.getByRole('button', { name: 'Create user' }).click();
  await form.getByText('PIN must be 4 digits').waitFor(WAIT);
  await form.getByLabel('Username').fill(' ADMIN ');
  await form.getByLabel('PIN (4 digits)').fill('5678');
  await form.getByRole('button', { name: 'Create user' }).click();
  await form.getByText('Username is already taken').waitFor(WAIT);
  assert.equal((await createCalls()).length, 0);
  await shot('users-add');

  await form.getByLabel('Username').fill('meron');
  await form.getByRole('button', { name: 'Create user' }).click();
  await toast('User created');
  const row = page.getByTestId('user-row-meron');
  await row.waitFor(WAIT);
  assert.match(await row.textContent(), /Meron Tesfaye.*meron.*Cashier.*0911 223344.*Active/);
  const [created] = await createCalls();
  assert.equal(created.body.role, 'cashier');
  await shot('users');

  await page.getByLabel('Search users').fill('tesfaye');
  assert.equal(await page.getByRole('table', { name: 'Users' }).locator('tbody tr').count(), 1);
  await page.getByLabel('Search users').fill('');

  await page.getByRole('link', { name: 'Employees', exact: true }).click();
  await page.getByRole('heading', { level: 1, name: 'Employees' }).waitFor(WAIT);
  await page.getByTestId('employee-row-meron').waitFor(WAIT);
  // The staff-meal figures arrive after the directory itself.
  await page.getByTestId('employee-row-abebe').filter({ hasText: /covered/ }).waitFor(WAIT);
  await page.getByTestId('employee-row-meron').filter({ hasText: /No staff meals/ }).waitFor(WAIT);
  assert.match(await page.getByTestId('employee-row-meron').textContent(), /Meron Tesfaye.*No staff meals/);
  assert.match(await page.getByTestId('employee-row-abebe').textContent(), /100.00 Br a day\s*up to 2 meals\s*0 of 2\s*0.00 Br covered/);
  await shot('employees');
  await signOut('Selam Bekele');

  // The cloud gone: the new cashier's PIN is checked against what this till saved.
  await whileCloudDown(async () => {
    await signIn('meron', '5678');
    await passShiftGate(page);
    await signOut('Meron Tesfaye');
  });
  await page.reload();
  await page.getByText('Welcome back').waitFor(WAIT);
  await page.getByText('Offline mode').waitFor({ state: 'detached', ...WAIT });

  await signIn('admin', 'admin123');
  await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(WAIT);
  await go('/dashboard/users');
  await row.waitFor(WAIT);
  await page.getByRole('button', { name: 'Deactivate Meron Tesfaye' }).click();
  await toast('User deactivated');
  await row.getByText('Inactive').waitFor(WAIT);

  await page.getByRole('button', { name: 'Delete Meron Tesfaye' }).click();
  const confirm = page.getByRole('dialog', { name: 'Delete Meron Tesfaye?' });
  await confirm.waitFor(WAIT);
  await shot('users-delete');
  await confirm.getByRole('button', { name: 'Delete user' }).click();
  await toast('User deleted');
  await row.waitFor({ state: 'detached', ...WAIT });
  await signOut('Selam Bekele');

  // Offline again: the deleted account's PIN opens nothing here.
  await whileCloudDown(async () => {
    await signIn('meron', '5678');
    await page.getByText(INCORRECT).waitFor(WAIT);
    assert.equal(new URL(page.url()).pathname, '/login');
  });
  assert.deepEqual(pageErrors, []);
});
