// The sign-in page end to end, against the real till in browser mode: the line for wrong
// credentials, offline sign-in right after the page loads with the cloud gone, and the limit on
// failed attempts, which holds for the till and not for one browser profile.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { enrollDevice, signOut as signOutOn } from './lib/adminPage.mjs';
import { saveShot } from './lib/browser.mjs';
import { passShiftGate } from './lib/cashierShift.mjs';
import { BUILD_CLOUD_ORIGIN } from './lib/cloud.mjs';
import { startTillFlow } from './lib/enrolled.mjs';
import { sleep } from './lib/till.mjs';

const WAIT = { timeout: 30_000 };
const INCORRECT = 'Incorrect username or password';
const OFFLINE_REFUSED = 'Only cashiers can sign in while offline. Connect to the internet to sign in.';
const LOCKED_OUT = 'Too many failed sign-in attempts. Try again in 5 minutes.';

let flow;
let cloud;
let till;
let context;
let page;
let pageErrors;

// Toasts slide in: the picture waits until what moves has arrived.
const shot = (p, name) => saveShot(p, `sign-in-${name}`, { settle: true });

async function signIn(p, name, secret) {
  await p.getByPlaceholder('Enter your username').fill(name);
  await p.getByPlaceholder('Enter your password').fill(secret);
  // The line of an earlier attempt goes with the edit, so a line seen later is this attempt's.
  await p.getByText(INCORRECT).waitFor({ state: 'detached', ...WAIT });
  await p.getByRole('button', { name: /Sign In/ }).click();
}

function demo(username) {
  return cloud.demo.users.find((u) => u.username === username);
}

const signOut = (p, username) => signOutOn(p, demo(username).full_name);

before(async () => {
  flow = await startTillFlow({ enroll: false });
  ({ cloud, till, context, page, pageErrors } = flow);
});

after(() => flow?.stop());

test('a wrong password or an unknown user gets one plain line that does not tell which', async () => {
  await enrollDevice(page, till, cloud);

  await signIn(page, 'admin', 'not-the-password');
  await page.getByText(INCORRECT).waitFor(WAIT);
  assert.equal(await page.getByRole('alert').filter({ hasText: INCORRECT }).count(), 1);
  assert.equal(await page.getByPlaceholder('Enter your password').inputValue(), 'not-the-password');
  await shot(page, 'incorrect');

  await signIn(page, 'nobody-here', 'not-the-password');
  await page.getByText(INCORRECT).waitFor(WAIT);
  assert.equal(await page.getByText(INCORRECT).count(), 1);
  assert.equal(new URL(page.url()).pathname, '/login');

  // Both staff accounts sign in online once, so the till keeps them for offline use.
  const landing = {
    admin: () => page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(WAIT),
    cashier: () => passShiftGate(page),
  };
  for (const username of ['admin', 'cashier']) {
    await signIn(page, username, demo(username).password);
    await landing[username]();
    await signOut(page, username);
  }
});

test('with the cloud gone before the page opens, an administrator\'s PIN is refused and Offline mode comes with the first probe', async () => {
  await cloud.stop();
  // The health probes wait for the flow: the first until it lets it go, any later one until the
  // banner has been seen, so the banner can only come from the first.
  let probes = 0;
  let releaseFirst;
  let releaseLater;
  const first = new Promise((resolve) => (releaseFirst = resolve));
  const later = new Promise((resolve) => (releaseLater = resolve));
  const isHealth = (url) => url.origin === BUILD_CLOUD_ORIGIN && url.pathname === '/api/health';
  await context.route(isHealth, async (route) => {
    probes += 1;
    await (probes === 1 ? first : later);
    await route.fallback();
  });
  try {
    await page.reload();
    await page.getByText('Welcome back').waitFor(WAIT);

    // No probe has answered yet, so the page still takes itself for online.
    await signIn(page, 'admin', demo('admin').pin);
    await page.getByText(OFFLINE_REFUSED).first().waitFor(WAIT);
    assert.equal(new URL(page.url()).pathname, '/login');
    assert.equal(await page.getByText('Offline mode').count(), 0);
    await shot(page, 'offline-admin-pin-refused');

    releaseFirst();
    await page.getByText('Offline mode').waitFor(WAIT);
    await shot(page, 'offline-banner');
    releaseLater();

    await signIn(page, 'admin', 'not-the-password');
    await page.getByText(INCORRECT).waitFor(WAIT);

    await signIn(page, 'cashier', demo('cashier').pin);
    await passShiftGate(page);
    await signOut(page, 'cashier');
  } finally {
    releaseFirst();
    releaseLater();
    await context.unroute(isHealth);
  }
});

test('failed attempts lock the account out for every browser profile on the till', async () => {
  const cashier = demo('cashier');
  // Offline (the cloud is stopped), so every secret is checked on the till. Three failures are
  // free; from the fourth on the till asks for a growing wait (the submission's later modes meet
  // it), and the eighth locks out.
  const answer = (n) =>
    n <= 3
      ? INCORRECT
      : n < 8
        ? `Too many failed sign-in attempts. Wait ${2 ** (n - 4)} second${n === 4 ? '' : 's'} and try again.`
        : LOCKED_OUT;
  let waitMs = 0;
  for (let n = 1; n <= 8; n++) {
    await sleep(waitMs);
    await signIn(page, 'cashier', `90${n}0`);
    await page.getByText(answer(n)).first().waitFor(WAIT);
    waitMs = n <= 3 ? 0 : 1_000 * 2 ** (n - 4) + 250;
  }
  await shot(page, 'locked-out');

  // Another browser profile: nothing of the first one's storage, the same till.
  const other = await flow.openPage();
  try {
    await other.page.goto(till.url);
    await other.page.getByText('Welcome back').waitFor(WAIT);
    await signIn(other.page, 'cashier', cashier.pin);
    await other.page.getByText(LOCKED_OUT).first().waitFor(WAIT);
    assert.equal(new URL(other.page.url()).pathname, '/login');
    assert.equal(await other.page.getByText(INCORRECT).count(), 0);
    await shot(other.page, 'locked-out-other-profile');
  } finally {
    await other.context.close();
  }
  assert.deepEqual(pageErrors, []);
});
