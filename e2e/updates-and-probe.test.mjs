// A till built without an update key, in chromium: the log at start and the App Updates page say
// that updates are off, and nothing is asked of the update service. And a shop network that
// reaches the cloud without internet: the browser reports offline throughout, yet enrollment and
// sign-in follow the cloud's own answer, and "Retry connection" says what it found.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { goInApp, signIn, signOut } from './lib/adminPage.mjs';
import { saveShot } from './lib/browser.mjs';
import { BUILD_CLOUD_ORIGIN } from './lib/cloud.mjs';
import { startTillFlow } from './lib/enrolled.mjs';
import { until } from './lib/till.mjs';

const WAIT = { timeout: 30_000 };
const UPDATES_OFF = 'Updates are off in this build: no update key';

let flow;
// While set, the page's cloud calls fail as if the shop's network had lost the cloud too.
const line = { cut: false };
const cloudRequests = [];
// The updater commands the page sent the till (over its browser-mode socket).
const updaterCalls = [];

before(async () => {
  flow = await startTillFlow({
    enroll: false,
    // The browser's own flag says offline from the first script on; the network still works.
    onContext: (context) =>
      context.addInitScript(() => {
        Object.defineProperty(Navigator.prototype, 'onLine', { configurable: true, get: () => false });
      }),
  });
  flow.page.on('websocket', (ws) =>
    ws.on('framesent', (f) => {
      const m = /plugin:updater\|[a-z_]+/.exec(String(f.payload));
      if (m) updaterCalls.push(m[0]);
    }),
  );
  // Registered last, so it runs first: cuts the line when asked, else hands on to the cloud.
  await flow.context.route(
    (url) => url.origin === BUILD_CLOUD_ORIGIN,
    (route) => {
      cloudRequests.push(new URL(route.request().url()).pathname);
      return line.cut ? route.abort('connectionfailed') : route.fallback();
    },
  );
});

after(() => flow?.stop());

test('enrollment and sign-in follow the cloud probe while the browser says offline', async () => {
  const { page, till, cloud } = flow;
  await page.goto(till.url);
  await page.getByRole('heading', { name: 'Set up this device' }).waitFor(WAIT);
  assert.equal(await page.evaluate(() => navigator.onLine), false);
  const code = page.getByPlaceholder('e.g. A1B2C3D4E5F6');
  await code.fill(cloud.demo.enrollment_code);
  const enroll = page.getByRole('button', { name: 'Enroll device' });
  // The first probe reached the cloud: the form is open, no offline banner.
  await until(async () => !(await enroll.isDisabled()), 'the Enroll button to open');
  assert.equal(await page.getByText('No internet connection').count(), 0);
  assert.ok(cloudRequests.some((p) => p.endsWith('/health')), `no health probe went out: ${cloudRequests}`);

  // The cloud goes away: the browser's offline event closes the form, Retry finds no answer.
  line.cut = true;
  await page.evaluate(() => dispatchEvent(new Event('offline')));
  await page.getByText('No internet connection').waitFor(WAIT);
  await page.getByRole('button', { name: 'Retry connection' }).click();
  const finding = page.getByTestId('retry-finding');
  await finding.waitFor(WAIT);
  assert.match(await finding.textContent(), /^The cloud at .* did not answer\. Check this till's network and try again\.$/);
  assert.equal(await enroll.isDisabled(), true);
  await saveShot(page, 'probe-enrollment-retry-unreachable');

  // Back again: Retry probes, finds it and opens the form; the code typed is still there.
  line.cut = false;
  await page.getByRole('button', { name: 'Retry connection' }).click();
  await page.getByText('No internet connection').waitFor({ state: 'detached', ...WAIT });
  assert.equal(await code.inputValue(), cloud.demo.enrollment_code.toUpperCase());
  await enroll.click();
  await page.getByText('Welcome back').waitFor(WAIT);

  // The sign-in page probes too: online by the cloud's answer, so an administrator signs in.
  await until(async () => (await page.getByText('Offline mode').count()) === 0, 'no Offline mode banner');
  await signIn(page, 'admin', 'admin123');
  await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(WAIT);
  await saveShot(page, 'probe-signed-in-browser-offline');
});

test('a build without an update key says updates are off, at start and on the updates page', async () => {
  const { page, till } = flow;
  assert.match(till.stderr(), new RegExp(UPDATES_OFF), 'the log at start');
  // Signed in by the test before; a fresh start of the flow signs in here.
  if ((await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).count()) === 0) {
    await signIn(page, 'admin', 'admin123');
    await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(WAIT);
  }
  await goInApp(page, '/dashboard/settings/updates');
  await page.getByRole('heading', { level: 1, name: 'App Updates' }).waitFor(WAIT);
  await page.getByTestId('updates-off').waitFor(WAIT);
  assert.equal(await page.getByTestId('updates-off').textContent(), UPDATES_OFF);
  const check = page.getByRole('button', { name: 'Check for updates' });
  assert.equal(await check.isDisabled(), true);
  await saveShot(page, 'updates-off-page');
  // The banner asked once at its mount and again at its first check, 4 s later; the page once.
  // Each time the build answered that updates are off, and no check went to the updater.
  const statuses = () => updaterCalls.filter((c) => c === 'plugin:updater|status').length;
  await until(async () => statuses() >= 3, "the banner's first check");
  assert.deepEqual([...new Set(updaterCalls)], ['plugin:updater|status']);
  await signOut(page, flow.cloud.demo.users.find((u) => u.username === 'admin').full_name);
});
