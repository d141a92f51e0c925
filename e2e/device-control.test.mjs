// Support's remote commands end to end: the real till in browser mode picks up a message and a
// status request from a real devcloud's queue, shows the message and reports the machine as its
// native side sees it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { enrollDevice } from './lib/adminPage.mjs';
import { saveShot } from './lib/browser.mjs';
import { startTillFlow } from './lib/enrolled.mjs';
import { until } from './lib/till.mjs';

const WAIT = { timeout: 30_000 };
const COMPUTER_NAME = 'e2e-counter-1';
let flow;
let cloud;
let till;
let page;
let problems;
const offLoopback = [];

before(async () => {
  flow = await startTillFlow({
    tillEnv: { COMPUTERNAME: COMPUTER_NAME },
    enroll: false,
    // Anything but loopback is refused and noted.
    onContext: (context) =>
      context.route(
        (url) => url.hostname !== '127.0.0.1' && url.hostname !== 'localhost',
        (route) => {
          offLoopback.push(route.request().url());
          return route.abort('blockedbyclient');
        },
      ),
  });
  ({ cloud, till, page, problems } = flow);
});

after(() => flow?.stop());

test('a queued message is shown and a status request is answered with the machine\'s own report', async () => {
  await enrollDevice(page, till, cloud);

  const devices = await cloud.devices();
  assert.equal(devices.length, 1);
  const device = devices[0].id;
  await cloud.queueCommand(device, 'show_message', { title: 'From support', message: 'Please call us back\nat 10:00' }, { id: 'e2e-msg', quiet: true });
  await cloud.queueCommand(device, 'refresh_status', undefined, { id: 'e2e-status', quiet: true });
  // Quiet, so the page now open does not take them just before it goes away: the reloaded page
  // polls at once, still before anyone signs in.
  await page.reload();

  const dialog = page.getByRole('dialog');
  await dialog.waitFor(WAIT);
  await dialog.getByRole('heading', { name: 'From support' }).waitFor(WAIT);
  assert.equal(await dialog.getByText(/Please call us back/).textContent(), 'Please call us back\nat 10:00');
  await saveShot(page, 'device-control-message');
  await dialog.getByRole('button', { name: 'OK' }).click();
  await dialog.waitFor({ state: 'detached', ...WAIT });
  await page.getByText('Welcome back').waitFor(WAIT);

  const commands = await until(async () => {
    const list = await cloud.deviceCommands(device);
    return list.every((c) => c.result_at) ? list : null;
  }, 'both results');
  assert.deepEqual(
    commands.map((c) => [c.id, c.ok, c.result.message, c.result_posts]),
    [
      ['e2e-msg', true, 'Shown on screen', 1],
      ['e2e-status', true, 'Status reported', 1],
    ],
  );

  const [first] = await until(async () => {
    const reports = await cloud.statusReports(device);
    return reports.length > 0 ? reports : null;
  }, 'a status report');
  const report = first.report;
  assert.deepEqual(Object.keys(report), [
    'app_version', 'rustdesk', 'unsynced_count', 'online', 'syncing', 'signed_in_user', 'user_agent', 'screen', 'storage', 'device',
  ]);
  assert.equal(report.signed_in_user, null);
  assert.equal(report.screen, '1024x600');
  // From the native side: device_info and remote_support_status (no RustDesk on this machine).
  assert.equal(report.device.computer_name, COMPUTER_NAME);
  assert.equal(report.device.os, 'linux');
  assert.equal(typeof report.device.arch, 'string');
  assert.ok(report.device.arch.length > 0);
  assert.equal(report.rustdesk.installed, false);
  assert.equal(report.rustdesk.id, null);
  assert.deepEqual(Object.keys(report.rustdesk), ['supported', 'bundled', 'installed', 'id']);
  assert.match(String(report.app_version), /^\d+\.\d+\.\d+/);

  assert.deepEqual(offLoopback, []);
  assert.deepEqual(problems.filter((p) => p.startsWith('page error:')), []);
});
