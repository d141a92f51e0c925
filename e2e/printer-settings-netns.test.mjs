// The Printers tab of the printer settings on a LAN of the test's own: network namespaces built
// here, nothing linked to the machine's interfaces, no default route anywhere, every namespace
// removed afterwards (also when the flow fails).
//   till namespace: the bridge lan0 (10.79.1.1/24); the till in browser mode (TILL_LAN_INTERFACES
//     names lan0) with a private cupsd, chromium and devcloud (on its build address, private here)
//   printers namespace: capture printers on their own links into lan0, kitchen at 10.79.1.10 and
//     bar at 10.79.1.20, each with its own MAC, and a spare link for a replacement at 10.79.1.40;
//     a printer at 10.79.1.30 that the till reaches through the kitchen's link, so the till's
//     neighbour table never holds its MAC
// A scan finds the printers; they are saved by name (an empty and a duplicate name refused), the
// one without a MAC after its warning; identity slips come out at the right printers; the kitchen
// printer is swapped for another unit and re-pointed with its departments kept; the bar printer
// is removed and its department's picker says so. A CUPS queue of this PC prints the test page
// and shows not ready once stopped.
//
// The file runs twice: as the test (root, builds the namespaces), which starts itself again inside
// the till namespace to run the flow there.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { enrollDevice, goInApp, signIn } from './lib/adminPage.mjs';
import { launchChromium, saveShot, watchPage } from './lib/browser.mjs';
import { passShiftGate } from './lib/cashierShift.mjs';
import { startDevcloud } from './lib/cloud.mjs';
import { CAPTURE_BINARY, startCapture } from './lib/capture.mjs';
import { cupsUnavailable, startPrivateCups } from './lib/cups.mjs';
import { buildPrinterLan, leftoverNamespaces, Namespaces, namespaceSkipReason, runInside } from './lib/netnsLab.mjs';
import { enrollSeeder } from './lib/printSeed.mjs';
import { startTill, until } from './lib/till.mjs';
import { discoveries, tillCall, watchNativeCalls, watchPrintJobs, PRINT_COMMAND } from './lib/tillIpc.mjs';

const ROLE = process.env.PRINTER_SETTINGS_NETNS_ROLE;
const PREFIX = 'tpst';
const WAIT = { timeout: 30_000 };
const KITCHEN = { ip: '10.79.1.10', mac: '02:79:00:00:01:0a', port: 'm1', dev: 'eth0' };
const BAR = { ip: '10.79.1.20', mac: '02:79:00:00:01:14', port: 'm2', dev: 'eth1' };
const SPARE = { ip: '10.79.1.40', mac: '02:79:00:00:01:28', port: 'm3', dev: 'eth2' };
const HIDDEN_IP = '10.79.1.30';

if (ROLE === 'inside') insideFlow();
else outerTest();

function outerTest() {
  const skip =
    namespaceSkipReason() ?? cupsUnavailable() ?? (existsSync(CAPTURE_BINARY) ? null : `${CAPTURE_BINARY} is not built (make build)`);
  test('the Printers tab on a namespaced LAN: scan, save, identity slips, a replaced and a removed printer, a CUPS queue', { skip: skip ?? false }, async () => {
    const nets = new Namespaces(PREFIX);
    try {
      const till = nets.add('till');
      const printers = nets.add('printers');
      buildPrinterLan(nets, till, printers, '10.79.1.1/24', [KITCHEN, BAR, SPARE]);
      // The hidden printer's address sits on the printers' loopback (no link answers ARP for it);
      // the till sends to it through the kitchen's link and so never learns its MAC.
      nets.ip(printers, 'addr', 'add', `${HIDDEN_IP}/32`, 'dev', 'lo');
      nets.ip(till, 'route', 'add', `${HIDDEN_IP}/32`, 'via', KITCHEN.ip, 'dev', 'lan0');
      for (const ns of [till, printers]) assert.equal(nets.ip(ns, 'route', 'show', 'default').trim(), '', `${ns} has no default route`);
      const { code, output } = await runInside(till, fileURLToPath(import.meta.url), {
        PRINTER_SETTINGS_NETNS_ROLE: 'inside',
        PRINTER_SETTINGS_NETNS_PRINTERS: printers,
      });
      assert.equal(code, 0, `the flow inside the namespace failed:\n${output.slice(-6000)}`);
    } finally {
      nets.close();
      assert.deepEqual(leftoverNamespaces(PREFIX), [], 'every namespace of the run is removed');
    }
  });
}

function insideFlow() {
  const printersNs = process.env.PRINTER_SETTINGS_NETNS_PRINTERS;
  const problems = [];
  const consoleLines = [];
  let cloud;
  let token;
  let cups;
  let till;
  let browser;
  let page;
  let calls;
  let jobs;
  const cap = {};

  const shot = (name) => saveShot(page, `printer-settings-${name}`, { settle: true });
  const toast = (text) => page.getByRole('status').filter({ hasText: text }).first().waitFor(WAIT);
  const savedCard = (label) => page.getByRole('group', { name: label, exact: true });
  const newCard = (ip) => page.getByRole('group', { name: `Found on network: Network · ${ip}` });
  const storedProfile = () => page.evaluate(() => JSON.parse(localStorage.getItem('app_printer_profile') ?? '{"printers":[]}'));
  const storedRouting = () => page.evaluate(() => JSON.parse(localStorage.getItem('app_printer_department_map') ?? '{}'));
  const tab = (name) => page.getByRole('tab', { name: new RegExp(`^${name}`) }).click();

  // The text lines of a printed job as the decoder lists them (its quoted runs), and the rest.
  async function printedText(printer, n) {
    const job = await printer.job(n);
    const texts = [...job.listing.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]);
    return { job, texts, unknown: job.listing.split('\n').filter((l) => /unknown \w+ command/.test(l)) };
  }

  async function pick(picker, option) {
    await page.getByRole('combobox', { name: picker }).click();
    await page.getByRole('option', { name: option }).click();
  }

  before(async () => {
    cap.kitchen = await startCapture({ label: 'kitchen', ns: printersNs, bind: KITCHEN.ip, port: 9100 });
    cap.bar = await startCapture({ label: 'bar', ns: printersNs, bind: BAR.ip, port: 9100 });
    cap.hidden = await startCapture({ label: 'hidden', ns: printersNs, bind: HIDDEN_IP, port: 9100 });
    // This PC's queue and a printer the same job goes to straight, on the till namespace's loopback.
    cap.office = await startCapture({ label: 'office' });
    cap.direct = await startCapture({ label: 'direct' });
    cups = await startPrivateCups();
    await cups.addRawQueue('office', cap.office.address.replace('tcp://', 'socket://'));

    cloud = await startDevcloud({ env: { DEVCLOUD_PORT: '8787' } });
    token = await enrollSeeder(cloud);
    till = await startTill({ env: { TILL_LAN_INTERFACES: 'lan0', ...cups.env } });
    browser = await launchChromium();
    const context = await browser.newContext({ viewport: { width: 1024, height: 600 } });
    page = await context.newPage();
    calls = watchNativeCalls(page);
    jobs = watchPrintJobs(page);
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
    await cups?.stop();
    for (const c of Object.values(cap)) await c.stop();
  });

  test('a scan of lan0 finds the three capture printers, the hidden one without a MAC', async () => {
    await until(() => discoveries(calls).some((c) => c.reply?.ok), 'the first scan');
    const scan = discoveries(calls).findLast((c) => c.reply?.ok).reply.value;
    assert.deepEqual(scan.scanned_networks, ['10.79.1.0/24']);
    assert.deepEqual(
      scan.network.map((d) => [d.ip, d.mac]),
      [
        [KITCHEN.ip, KITCHEN.mac],
        [BAR.ip, BAR.mac],
        [HIDDEN_IP, null],
      ],
    );
    for (const ip of [KITCHEN.ip, BAR.ip, HIDDEN_IP]) await newCard(ip).waitFor(WAIT);
    await page.getByText('No printers saved yet').waitFor(WAIT);
    await shot('found');
  });

  test('saving by name: an empty name and a duplicate are refused', async () => {
    const kitchen = newCard(KITCHEN.ip);
    await kitchen.getByRole('button', { name: 'Save' }).click();
    await toast('Give the printer a name first (e.g. Kitchen, Bar, Cashier)');
    await kitchen.getByRole('textbox', { name: 'Printer name' }).fill('Kitchen');
    await kitchen.getByRole('button', { name: 'Save' }).click();
    await toast('"Kitchen" saved — choose it for departments in the Departments tab');
    await savedCard('Kitchen').getByText('Ready', { exact: true }).waitFor(WAIT);

    const bar = newCard(BAR.ip);
    await bar.getByRole('textbox', { name: 'Printer name' }).fill(' kitchen ');
    await bar.getByRole('button', { name: 'Save' }).click();
    await toast('A printer named "kitchen" already exists');
    await bar.getByRole('textbox', { name: 'Printer name' }).fill('Bar');
    await bar.getByRole('textbox', { name: 'Printer name' }).press('Enter');
    await savedCard('Bar').getByText('Ready', { exact: true }).waitFor(WAIT);

    const profile = await storedProfile();
    assert.deepEqual(
      profile.printers.map((p) => [p.label, p.transport, p.match]),
      [
        ['Kitchen', 'tcp', { mac: KITCHEN.mac, ip: KITCHEN.ip, port: 9100 }],
        ['Bar', 'tcp', { mac: BAR.mac, ip: BAR.ip, port: 9100 }],
      ],
    );
    // Shared with the branch: the cloud holds the same two.
    // The screen shows a save once it is stored here; the push to the cloud follows.
    const labels = async () => JSON.stringify((await cloud.api('GET', '/settings/system/printer-profile', { token })).body).match(/"label":"[^"]*"/g);
    await until(async () => (await labels())?.length === 2, 'the branch profile to hold both printers');
    assert.deepEqual(await labels(), ['"label":"Kitchen"', '"label":"Bar"']);
  });

  test('"Print ID" at the printer without a MAC, then saving it after the MAC warning', async () => {
    const hidden = newCard(HIDDEN_IP);
    await hidden.getByRole('button', { name: 'Print ID' }).click();
    await toast('ID slip printed — check which printer it came out of');
    const [slip] = await cap.hidden.waitForPrinted(1);
    const { texts, unknown } = await printedText(cap.hidden, slip.n);
    assert.deepEqual(texts.slice(0, 5), ['PRINTER IDENTITY', 'Name: Not assigned yet', '-'.repeat(32), 'MAC unknown (matched by IP)', `IP ${HIDDEN_IP}`]);
    assert.deepEqual(unknown, []);

    await hidden.getByRole('textbox', { name: 'Printer name' }).fill('Cashier');
    await hidden.getByRole('button', { name: 'Save' }).click();
    await toast('MAC address not readable — this printer will be matched by IP only. Give it a fixed IP or DHCP reservation.');
    await toast('"Cashier" saved — choose it for departments in the Departments tab');
    await shot('mac-warning');
    await savedCard('Cashier').getByText('Ready', { exact: true }).waitFor(WAIT);
    const cashier = (await storedProfile()).printers.find((p) => p.label === 'Cashier');
    assert.deepEqual(cashier.match, { ip: HIDDEN_IP, port: 9100 });
    assert.equal(await page.getByTestId('new-device').count(), 0);
  });

  test('"Test print" on a saved printer comes out at that printer', async () => {
    await savedCard('Kitchen').getByRole('button', { name: 'Test print' }).click();
    await toast('Test slip sent to "Kitchen"');
    const [slip] = await cap.kitchen.waitForPrinted(1);
    const { texts } = await printedText(cap.kitchen, slip.n);
    assert.deepEqual(texts.slice(0, 5), ['PRINTER IDENTITY', 'Name: Kitchen', '-'.repeat(32), 'MAC 02:79:00:00:01:0A', `IP ${KITCHEN.ip}`]);
    assert.equal(cap.bar.printed().length, 0);
    await shot('saved');
  });

  test('a printer swapped for another unit: "Not found", and "Replaced it?" re-points it with its departments kept', async () => {
    await tab('Departments');
    await pick('Printer for Food', /Kitchen/);
    await pick('Printer for Drinks', /Bar/);
    const ids = Object.fromEntries((await storedProfile()).printers.map((p) => [p.label, p.id]));
    await until(async () => (await storedRouting()).food?.printer === `profile:${ids.Kitchen}`, 'Food routed to Kitchen');
    await tab('Printers');
    await savedCard('Kitchen').getByText('Food', { exact: true }).waitFor(WAIT);

    await cap.kitchen.stop();
    delete cap.kitchen;
    cap.spare = await startCapture({ label: 'spare', ns: printersNs, bind: SPARE.ip, port: 9100 });
    await page.getByRole('button', { name: 'Scan', exact: true }).click();
    await savedCard('Kitchen').getByText('Not found', { exact: true }).waitFor(WAIT);
    await savedCard('Kitchen').getByText('Turn it off and on, then Scan').waitFor(WAIT);
    await savedCard('Kitchen').getByText(/If it worked before, it may have reset to factory settings/).waitFor(WAIT);
    await shot('not-found');

    await savedCard('Kitchen').getByRole('button', { name: `Replaced it? Use ${SPARE.ip}` }).click();
    await toast('"Kitchen" now points at this printer');
    await savedCard('Kitchen').getByText('Ready', { exact: true }).waitFor(WAIT);
    await savedCard('Kitchen').getByText(`Network · ${SPARE.ip}`).waitFor(WAIT);
    const kitchen = (await storedProfile()).printers.find((p) => p.label === 'Kitchen');
    assert.deepEqual([kitchen.id, kitchen.match], [ids.Kitchen, { mac: SPARE.mac, ip: SPARE.ip, port: 9100 }]);
    const routing = await storedRouting();
    assert.deepEqual([routing.food?.printer, routing.drinks?.printer], [`profile:${ids.Kitchen}`, `profile:${ids.Bar}`]);
    await savedCard('Kitchen').getByText('Food', { exact: true }).waitFor(WAIT);

    await savedCard('Kitchen').getByRole('button', { name: 'Test print' }).click();
    const [slip] = await cap.spare.waitForPrinted(1);
    assert.equal((await printedText(cap.spare, slip.n)).texts[3], 'MAC 02:79:00:00:01:28');
  });

  test('Remove, then the department picker shows "Removed printer" and "Offline"', async () => {
    await page.getByRole('button', { name: 'More for Bar' }).click();
    await page.getByRole('menuitem', { name: 'Remove' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Remove "Bar" from this branch? Departments routed to it will stop printing to it.').waitFor(WAIT);
    await dialog.getByRole('button', { name: 'Remove' }).click();
    await savedCard('Bar').waitFor({ state: 'detached', ...WAIT });
    assert.deepEqual((await storedProfile()).printers.map((p) => p.label), ['Kitchen', 'Cashier']);

    await tab('Departments');
    const drinks = page.getByRole('combobox', { name: 'Printer for Drinks' });
    await drinks.getByText('Removed printer').waitFor(WAIT);
    await drinks.click();
    const removed = page.getByRole('option', { name: /Removed printer/ });
    await removed.getByText('Offline').waitFor(WAIT);
    await shot('removed-printer-picker');
    await page.keyboard.press('Escape');
    await tab('Printers');
  });

  test('installed on this PC: "Test" prints through CUPS with no stray bytes; a stopped queue shows not ready', async () => {
    await page.getByText('Installed on this PC (1)').click();
    const row = page.getByRole('listitem', { name: 'office' });
    await row.getByText('Idle').waitFor(WAIT);
    const sentFrom = jobs.jobs.length;
    await row.getByRole('button', { name: 'Test' }).click();
    await toast('Test print sent to "office" ✓');
    const [printed] = await cap.office.waitForPrinted(1);
    const { job, texts, unknown } = await printedText(cap.office, printed.n);
    assert.ok(texts.includes('PRINTER TEST') && texts.includes('Printer: office'), texts.join(' | '));
    assert.ok(texts.some((t) => /^Connection +OK/.test(t)), `the status cell prints OK: ${texts.join(' | ')}`);
    assert.deepEqual(unknown, []);
    // What CUPS delivered is byte for byte what the plugin makes of the same job sent straight.
    const sent = jobs.jobs.slice(sentFrom).find((j) => j.printer === 'office');
    await tillCall(till, PRINT_COMMAND, { printJobRequest: { ...sent.request, printer: cap.direct.address } });
    const [straight] = await cap.direct.waitForPrinted(1);
    assert.ok(job.bytes.equals(await cap.direct.bytes(straight.n)), 'the queue passed the bytes through unchanged');
    assert.ok(!job.bytes.includes(Buffer.from('✓')), 'no check mark in the code page');
    await shot('installed');

    await cups.admin('/usr/sbin/cupsdisable', ['office']);
    await page.getByRole('button', { name: 'Scan', exact: true }).click();
    const paused = row.getByText('Paused', { exact: true });
    await paused.waitFor(WAIT);
    assert.match(await paused.getAttribute('class'), /text-destructive/);
    assert.equal(await row.locator('[data-tone]').getAttribute('data-tone'), 'not-ready');
    await until(() => page.getByRole('button', { name: 'Scan', exact: true }).isEnabled(), 'the scan to end');
    await shot('installed-paused');
    assert.deepEqual(problems.filter((p) => !/Failed to load resource|request failed/.test(p)), []);
  });
}
