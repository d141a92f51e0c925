// A network printer added by its address is known by its MAC to every later scan: on a LAN of the
// test's own (network namespaces built here, nothing linked to the machine's interfaces, no
// default route anywhere, every namespace removed afterwards).
//   till namespace: the bridge lan0 (10.77.1.1/24); the till in browser mode (TILL_LAN_INTERFACES
//     names lan0), chromium and devcloud (on its build address, private here)
//   printers namespace: one capture printer on its own link into lan0 at 10.77.1.10, its own MAC
// The printer is added as tcp://10.77.1.10 and test-printed, which teaches the till its MAC; the
// next scan finds it and does not list it a second time. Food is routed to it. The printer then
// gets another address (MAC kept): a scan finds it there by its MAC, its department stays, and a
// new order's ticket prints at its new address.
//
// The file runs twice: as the test (root, builds the namespaces), which starts itself again inside
// the till namespace to run the flow there.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { enrollDevice, goInApp, signIn } from './lib/adminPage.mjs';
import { launchChromium, saveShot, watchPage } from './lib/browser.mjs';
import { passShiftGate } from './lib/cashierShift.mjs';
import { startDevcloud } from './lib/cloud.mjs';
import { CAPTURE_BINARY, startCapture } from './lib/capture.mjs';
import { buildPrinterLan, leftoverNamespaces, Namespaces, namespaceSkipReason, run, runInside } from './lib/netnsLab.mjs';
import { announceOrder, enrollSeeder, newOrder, orderLine, pushOrders } from './lib/printSeed.mjs';
import { startTill, until } from './lib/till.mjs';
import { discoveries, watchNativeCalls } from './lib/tillIpc.mjs';

const ROLE = process.env.PRINTER_BY_ADDRESS_NETNS_ROLE;
const PREFIX = 'tpba';
const WAIT = { timeout: 30_000 };
const OFFICE = { ip: '10.77.1.10', mac: '02:77:00:00:01:0a', port: 'm1', dev: 'eth0' };
const MOVED_IP = '10.77.1.30';

if (ROLE === 'inside') insideFlow();
else outerTest();

function outerTest() {
  const skip = namespaceSkipReason() ?? (existsSync(CAPTURE_BINARY) ? null : `${CAPTURE_BINARY} is not built (make build)`);
  test('a printer added by its address is matched by its MAC when a later scan finds it, at its address and at a new one', { skip: skip ?? false }, async () => {
    const nets = new Namespaces(PREFIX);
    try {
      const till = nets.add('till');
      const printers = nets.add('printers');
      buildPrinterLan(nets, till, printers, '10.77.1.1/24', [OFFICE]);
      for (const ns of [till, printers]) assert.equal(nets.ip(ns, 'route', 'show', 'default').trim(), '', `${ns} has no default route`);
      const { code, output } = await runInside(till, fileURLToPath(import.meta.url), {
        PRINTER_BY_ADDRESS_NETNS_ROLE: 'inside',
        PRINTER_BY_ADDRESS_NETNS_PRINTERS: printers,
      });
      assert.equal(code, 0, `the flow inside the namespace failed:\n${output.slice(-6000)}`);
    } finally {
      nets.close();
      assert.deepEqual(leftoverNamespaces(PREFIX), [], 'every namespace of the run is removed');
    }
  });
}

function insideFlow() {
  const printersNs = process.env.PRINTER_BY_ADDRESS_NETNS_PRINTERS;
  const problems = [];
  const consoleLines = [];
  let cloud;
  let token;
  let till;
  let browser;
  let page;
  let calls;
  let printer;

  const shot = (name) => saveShot(page, `printer-by-address-netns-${name}`, { settle: true, fullPage: true });
  const toast = (text) => page.getByRole('status').filter({ hasText: text }).first().waitFor(WAIT);
  const form = () => page.getByRole('group', { name: 'Add a printer by its address' });
  const officeCard = () => page.getByRole('group', { name: 'Office', exact: true });
  const storedProfile = () => page.evaluate(() => JSON.parse(localStorage.getItem('app_printer_profile') ?? '{"printers":[]}'));

  // Scans once more and waits for its answer: a scan that began after the press (one begun
  // before it probed the network as it was then).
  async function scan() {
    const pressed = Date.now();
    await page.getByRole('button', { name: 'Scan', exact: true }).click();
    const fresh = () => discoveries(calls).filter((c) => c.sentAt >= pressed && c.reply?.ok);
    await until(() => fresh().length > 0, 'a scan begun after the press');
    await until(() => page.getByRole('button', { name: 'Scan', exact: true }).isEnabled(), 'the scan to end');
    return fresh().at(-1).reply.value;
  }

  before(async () => {
    printer = await startCapture({ label: 'office', ns: printersNs, bind: OFFICE.ip, port: 9100 });
    cloud = await startDevcloud({ env: { DEVCLOUD_PORT: '8787' } });
    token = await enrollSeeder(cloud);
    till = await startTill({ env: { TILL_LAN_INTERFACES: 'lan0' } });
    browser = await launchChromium();
    const context = await browser.newContext({ viewport: { width: 1024, height: 600 } });
    page = await context.newPage();
    calls = watchNativeCalls(page);
    watchPage(page, problems);
    page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
    await enrollDevice(page, till, cloud);
    await signIn(page, 'cashier', 'cashier123');
    await passShiftGate(page);
    await goInApp(page, '/dashboard/cashier/printer-settings');
    await page.getByRole('heading', { level: 1, name: 'Printers' }).waitFor(WAIT);
  });

  after(async () => {
    if (process.exitCode) console.error(`page console:\n${consoleLines.slice(-60).join('\n')}\ntill log:\n${till?.stderr().slice(-4000)}`);
    await browser?.close();
    await till?.stop();
    await cloud?.stop();
    await printer?.stop();
  });

  test('added by its address and test-printed, it is saved with the MAC the till learnt, and a scan lists it once', async () => {
    await form().getByRole('textbox', { name: 'Address' }).fill(`tcp://${OFFICE.ip}`);
    await form().getByRole('button', { name: 'Test print' }).click();
    await toast(`Test print sent to "${OFFICE.ip}" ✓`);
    await printer.waitForPrinted(1);
    await form().getByRole('textbox', { name: 'Name' }).fill('Office');
    await form().getByRole('button', { name: 'Save' }).click();
    await toast('"Office" saved — choose it for departments in the Departments tab');
    const [saved] = (await storedProfile()).printers;
    assert.deepEqual([saved.label, saved.address, saved.match], ['Office', `tcp://${OFFICE.ip}:9100`, { ip: OFFICE.ip, port: 9100, mac: OFFICE.mac }]);

    const found = await scan();
    assert.deepEqual(found.network.map((d) => [d.ip, d.mac]), [[OFFICE.ip, OFFICE.mac]]);
    await officeCard().getByText('Ready', { exact: true }).waitFor(WAIT);
    assert.equal(await page.getByTestId('new-device').count(), 0, 'the printer found by the scan is the saved one, not a new device');
    await shot('found-once');
  });

  test('moved to another address, it is found there by its MAC, keeps its department, and prints its tickets there', async () => {
    await page.getByRole('tab', { name: 'Departments' }).click();
    await page.getByRole('combobox', { name: 'Printer for Food' }).click();
    await page.getByRole('option', { name: /Office/ }).click();
    await until(async () => (await page.evaluate(() => localStorage.getItem('app_printer_department_map') ?? '')).includes('profile:'), 'Food routed to Office');
    await page.getByRole('tab', { name: /^Printers/ }).click();

    await printer.stop();
    for (const args of [
      ['addr', 'del', `${OFFICE.ip}/24`, 'dev', OFFICE.dev],
      ['addr', 'add', `${MOVED_IP}/24`, 'dev', OFFICE.dev],
    ])
      assert.equal(run(['ip', '-n', printersNs, ...args]).rc, 0, `ip ${args.join(' ')}`);
    printer = await startCapture({ label: 'office-moved', ns: printersNs, bind: MOVED_IP, port: 9100 });

    const found = await scan();
    assert.deepEqual(found.network.map((d) => [d.ip, d.mac]), [[MOVED_IP, OFFICE.mac]]);
    await officeCard().getByText(`Network · ${MOVED_IP}`).waitFor(WAIT);
    await officeCard().getByText('Ready', { exact: true }).waitFor(WAIT);
    await officeCard().getByText('Food', { exact: true }).waitFor(WAIT);
    assert.equal(await page.getByTestId('new-device').count(), 0, 'the moved printer is not listed as new');
    await shot('moved');

    const [record] = await pushOrders(cloud, token, [newOrder([orderLine(1, { department: 'Food', amharic: true })])]);
    await announceOrder(cloud, record);
    const [ticket] = await printer.waitForPrinted(1, 60_000);
    const job = await printer.job(ticket.n);
    assert.equal(job.layout.at(-1), 'partial cut');
    // No print spooler runs in the till's namespace: the list of installed printers fails once.
    assert.deepEqual(problems.filter((p) => !/Failed to load resource|request failed|Failed to list printers|print spooler/.test(p)), []);
  });
}
