// Saved printers found on a LAN of the test's own: network namespaces built here, nothing linked to
// the machine's interfaces, no default route anywhere, every namespace removed afterwards (also when
// the flow fails).
//   till namespace: the bridge lan0 (10.78.1.1/24); the till in browser mode (TILL_LAN_INTERFACES
//     names lan0), chromium and devcloud (on its build address, 127.0.0.1:8787, private here)
//   printers namespace: two capture printers on their own links into lan0, kitchen at 10.78.1.10
//     and bar at 10.78.1.20, each with its own MAC
// The two printers are saved in the branch profile with their MACs and IPs, and the routing sends
// the departments to their profile references. An order prints at both. Then the bar printer's
// address changes (MAC kept): the next job fails with PRINTER_UNREACHABLE, one scan finds the
// printer again by its MAC, and the job is sent once more and arrives.
//
// The file runs twice: as the test (root, builds the namespaces), which starts itself again inside
// the till namespace to run the flow there.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { copyFile, mkdir, rm } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { enrollDevice, signIn } from './lib/adminPage.mjs';
import { launchChromium } from './lib/browser.mjs';
import { passShiftGate } from './lib/cashierShift.mjs';
import { startDevcloud } from './lib/cloud.mjs';
import { CAPTURE_BINARY, startCapture } from './lib/capture.mjs';
import { buildPrinterLan, leftoverNamespaces, Namespaces, namespaceSkipReason, run, runInside } from './lib/netnsLab.mjs';
import {
  announceOrder,
  enrollSeeder,
  newOrder,
  orderLine,
  profilePrinter,
  pushOrders,
  savePrinterProfile,
  saveRouting,
} from './lib/printSeed.mjs';
import { ARTIFACTS_DIR, startTill, until } from './lib/till.mjs';
import { discoveries, printCalls, watchNativeCalls } from './lib/tillIpc.mjs';

const ROLE = process.env.PRINTING_NETNS_ROLE;
const PREFIX = 'tprn';
const WAIT = { timeout: 30_000 };
const KITCHEN = { id: 'pp_netns_kitchen', label: 'Kitchen', mac: '02:78:00:00:01:0a', ip: '10.78.1.10', port: 'm1', dev: 'eth0' };
const BAR = { id: 'pp_netns_bar', label: 'Bar', mac: '02:78:00:00:01:14', ip: '10.78.1.20', port: 'm2', dev: 'eth1' };
const BAR_MOVED_IP = '10.78.1.30';
const OUT = path.join(ARTIFACTS_DIR, 'printing-netns');

if (ROLE === 'inside') insideFlow();
else outerTest();

function outerTest() {
  const skip = namespaceSkipReason() ?? (existsSync(CAPTURE_BINARY) ? null : `${CAPTURE_BINARY} is not built (make build)`);
  test('saved printers on a namespaced LAN: both print, and a printer with a new address is found again by its MAC', { skip: skip ?? false }, async () => {
    const nets = new Namespaces(PREFIX);
    try {
      const till = nets.add('till');
      const printers = nets.add('printers');
      // Both printers live in one namespace, each on its own link.
      buildPrinterLan(nets, till, printers, '10.78.1.1/24', [KITCHEN, BAR]);
      for (const ns of [till, printers]) assert.equal(nets.ip(ns, 'route', 'show', 'default').trim(), '', `${ns} has no default route`);
      const { code, output } = await runInside(till, fileURLToPath(import.meta.url), { PRINTING_NETNS_ROLE: 'inside', PRINTING_NETNS_PRINTERS: printers });
      assert.equal(code, 0, `the flow inside the namespace failed:\n${output.slice(-6000)}`);
    } finally {
      nets.close();
      assert.deepEqual(leftoverNamespaces(PREFIX), [], 'every namespace of the run is removed');
    }
  });
}

function insideFlow() {
  const printersNs = process.env.PRINTING_NETNS_PRINTERS;
  let cloud;
  let token;
  let till;
  let browser;
  let page;
  let calls;
  let kitchen;
  let bar;
  const pageErrors = [];
  const consoleLines = [];

  // A printed job is one ticket: its raster pictures, then one partial cut. Its picture is kept.
  async function assertTicket(printer, { n }) {
    const job = await printer.job(n);
    assert.ok(job.layout.length >= 2 && job.layout.slice(0, -1).every((l) => l.startsWith('raster')), `${printer.label} job ${n}: ${job.layout}`);
    assert.equal(job.layout.at(-1), 'partial cut', `${printer.label} job ${n} ends with a partial cut`);
    await copyFile(job.ticketFile, path.join(OUT, `${printer.label}-job-${n}.png`));
  }

  // The print jobs sent since call `from`, once at least `count` of them have been answered.
  async function answered(from, count) {
    await until(() => printCalls(calls, from).filter((j) => j.reply).length >= count, `answers to ${count} print jobs`);
    return printCalls(calls, from);
  }

  async function placeOrder(items) {
    const [record] = await pushOrders(cloud, token, [newOrder(items)]);
    await announceOrder(cloud, record);
    return record;
  }

  before(async () => {
    await rm(OUT, { recursive: true, force: true });
    await mkdir(OUT, { recursive: true });
    kitchen = await startCapture({ label: 'kitchen', ns: printersNs, bind: KITCHEN.ip, port: 9100 });
    bar = await startCapture({ label: 'bar', ns: printersNs, bind: BAR.ip, port: 9100 });

    cloud = await startDevcloud({ env: { DEVCLOUD_PORT: '8787' } });
    token = await enrollSeeder(cloud);
    await savePrinterProfile(cloud, token, [profilePrinter(KITCHEN.id, KITCHEN.label, KITCHEN), profilePrinter(BAR.id, BAR.label, BAR)]);
    await saveRouting(cloud, token, { food: `profile:${KITCHEN.id}`, drinks: `profile:${BAR.id}` });

    till = await startTill({ env: { TILL_LAN_INTERFACES: 'lan0' } });
    browser = await launchChromium();
    const context = await browser.newContext({ viewport: { width: 1024, height: 600 } });
    page = await context.newPage();
    calls = watchNativeCalls(page);
    page.on('pageerror', (e) => pageErrors.push(e.message));
    page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));

    await enrollDevice(page, till, cloud);
    await signIn(page, 'cashier', 'cashier123');
    await passShiftGate(page);
  });

  after(async () => {
    if (process.exitCode) console.error(`page console:\n${consoleLines.slice(-60).join('\n')}\ntill log:\n${till?.stderr().slice(-4000)}`);
    await browser?.close();
    await till?.stop();
    await cloud?.stop();
    await kitchen?.stop();
    await bar?.stop();
  });

  test('an order prints at both saved printers, found by a scan of lan0 only', async () => {
    // Signing in loads the profile and scans: lan0's /24 only, each printer with its own MAC.
    await until(() => discoveries(calls).some((c) => c.reply?.ok), 'the first scan');
    const scan = discoveries(calls).find((c) => c.reply?.ok).reply.value;
    assert.deepEqual(scan.scanned_networks, ['10.78.1.0/24']);
    assert.deepEqual(
      scan.network.map((d) => [d.address, d.mac]),
      [KITCHEN, BAR].map((p) => [`tcp://${p.ip}:9100`, p.mac]),
    );
    await until(() => kitchen.probes() >= 1 && bar.probes() >= 1, 'probes at both printers');

    const from = calls.length;
    await placeOrder([orderLine(1, { department: 'Food', amharic: true }), orderLine(2, { department: 'Drinks', amharic: false })]);
    const [k] = await kitchen.waitForPrinted(1);
    const [b] = await bar.waitForPrinted(1);
    await assertTicket(kitchen, k);
    await assertTicket(bar, b);
    // The printer sees the end of the job before the page hears the till's answer.
    const jobs = await answered(from, 2);
    assert.deepEqual(
      jobs.map((j) => [j.printer, j.reply?.ok]).sort(),
      [
        [`tcp://${KITCHEN.ip}:9100`, true],
        [`tcp://${BAR.ip}:9100`, true],
      ],
      'one job per saved printer, sent to the address the scan resolved',
    );
  });

  test('a printer whose address changed (MAC kept) is found again by one scan, and its job is retried once', async () => {
    // The bar printer gets a new address in its namespace; its capture printer starts again there.
    await bar.stop();
    for (const args of [
      ['addr', 'del', `${BAR.ip}/24`, 'dev', BAR.dev],
      ['addr', 'add', `${BAR_MOVED_IP}/24`, 'dev', BAR.dev],
    ])
      assert.equal(run(['ip', '-n', printersNs, ...args]).rc, 0, `ip ${args.join(' ')}`);
    const moved = await startCapture({ label: 'bar-moved', ns: printersNs, bind: BAR_MOVED_IP, port: 9100 });
    try {
      const from = calls.length;
      const kitchenBefore = kitchen.printed().length;
      const probesBefore = kitchen.probes();
      await placeOrder([orderLine(3, { department: 'Food', amharic: false }), orderLine(4, { department: 'Drinks', amharic: true })]);
      const [m] = await moved.waitForPrinted(1);
      await assertTicket(moved, m);
      await kitchen.waitForPrinted(kitchenBefore + 1);

      // A later order prints after it: by then a second print of this order would have come out.
      await placeOrder([orderLine(5, { department: 'Food' })]);
      await kitchen.waitForPrinted(kitchenBefore + 2);
      assert.equal(kitchen.printed().length, kitchenBefore + 2, 'the kitchen printed each order once');
      assert.equal(moved.printed().length, 1, 'the moved bar printer printed the order once');

      const jobs = (await answered(from, 4)).filter((j) => j.printer !== `tcp://${KITCHEN.ip}:9100`);
      assert.equal(jobs.length, 2, `the bar job went out twice: ${JSON.stringify(jobs)}`);
      assert.equal(jobs[0].printer, `tcp://${BAR.ip}:9100`);
      assert.equal(jobs[0].reply?.ok, false);
      assert.match(jobs[0].reply.error, /PRINTER_UNREACHABLE/);
      assert.deepEqual([jobs[1].printer, jobs[1].reply?.ok], [`tcp://${BAR_MOVED_IP}:9100`, true], 'the retry went to the new address');
      const scans = discoveries(calls, from);
      assert.equal(scans.length, 1, 'one scan between the failure and the retry');
      assert.ok(scans[0].sentAt >= jobs[0].reply.at && scans[0].sentAt <= jobs[1].sentAt);
      assert.equal(kitchen.probes(), probesBefore + 1, 'the scan probed each address once');
      assert.deepEqual(pageErrors, []);
    } finally {
      await moved.stop();
    }
  });
}

