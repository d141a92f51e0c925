// Two saved network printers that swap addresses (as two printers do that come back from a power
// cut and get each other's DHCP lease): a kitchen ticket never reaches the bar printer. Network
// namespaces built here, nothing linked to the machine's interfaces, no default route anywhere,
// every namespace removed afterwards (also when the flow fails).
//   till namespace: the bridge lan0 (10.81.1.1/24); the till in browser mode (TILL_LAN_INTERFACES
//     names lan0), chromium and devcloud (on its build address, 127.0.0.1:8787, private here)
//   printers namespace: two capture printers on their own links into lan0, kitchen at 10.81.1.10
//     and bar at 10.81.1.20, each with its own MAC
// Both print an order; the home then says "Printer ready". The two swap addresses, and the till's
// neighbour entries go as they do when a link drops. The next kitchen ticket is checked at the
// kitchen's old address, finds the bar's MAC there, and goes to the kitchen at its new address,
// found again by its MAC; the bar's ticket likewise. With the kitchen printer off, its ticket
// fails and the home says "Printer offline".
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
import { announceOrder, enrollSeeder, newOrder, orderLine, profilePrinter, pushOrders, savePrinterProfile, saveRouting } from './lib/printSeed.mjs';
import { ARTIFACTS_DIR, startTill, until } from './lib/till.mjs';
import { discoveries, printCalls, watchNativeCalls } from './lib/tillIpc.mjs';

const ROLE = process.env.PRINTER_SWAP_ROLE;
const PREFIX = 'tpsw';
const WAIT = { timeout: 30_000 };
const KITCHEN = { id: 'pp_swap_kitchen', label: 'Kitchen', mac: '02:81:00:00:01:0a', ip: '10.81.1.10', port: 'm1', dev: 'eth0' };
const BAR = { id: 'pp_swap_bar', label: 'Bar', mac: '02:81:00:00:01:14', ip: '10.81.1.20', port: 'm2', dev: 'eth1' };
const OUT = path.join(ARTIFACTS_DIR, 'printer-swap-netns');
const at = (ip) => `tcp://${ip}:9100`;

if (ROLE === 'inside') insideFlow();
else outerTest();

function outerTest() {
  const skip = namespaceSkipReason() ?? (existsSync(CAPTURE_BINARY) ? null : `${CAPTURE_BINARY} is not built (make build)`);
  test('two saved printers that swap addresses: a kitchen ticket never reaches the bar printer', { skip: skip ?? false }, async () => {
    const nets = new Namespaces(PREFIX);
    try {
      const till = nets.add('till');
      const printers = nets.add('printers');
      buildPrinterLan(nets, till, printers, '10.81.1.1/24', [KITCHEN, BAR]);
      for (const ns of [till, printers]) assert.equal(nets.ip(ns, 'route', 'show', 'default').trim(), '', `${ns} has no default route`);
      const { code, output } = await runInside(till, fileURLToPath(import.meta.url), {
        PRINTER_SWAP_ROLE: 'inside',
        PRINTER_SWAP_PRINTERS: printers,
        PRINTER_SWAP_TILL: till,
      });
      assert.equal(code, 0, `the flow inside the namespace failed:\n${output.slice(-6000)}`);
    } finally {
      nets.close();
      assert.deepEqual(leftoverNamespaces(PREFIX), [], 'every namespace of the run is removed');
    }
  });
}

function insideFlow() {
  const printersNs = process.env.PRINTER_SWAP_PRINTERS;
  const tillNs = process.env.PRINTER_SWAP_TILL;
  let cloud;
  let token;
  let till;
  let browser;
  let page;
  let calls;
  // The capture printers by the printer they stand for; each one's jobs are counted over all the
  // captures it had (a capture listens at one address, so a printer's moves start a new one).
  const captures = { kitchen: [], bar: [] };
  const printed = (who) => captures[who].reduce((n, c) => n + c.printed().length, 0);
  const pageErrors = [];
  const consoleLines = [];

  const status = () => page.getByLabel('Till status');

  async function listen(who, ip) {
    const c = await startCapture({ label: `${who}-${ip}`, ns: printersNs, bind: ip, port: 9100 });
    captures[who].push(c);
    return c;
  }

  async function placeOrder(items) {
    const [record] = await pushOrders(cloud, token, [newOrder(items)]);
    await announceOrder(cloud, record);
    return record;
  }

  // The print jobs sent since call `from`, once `count` of them have been answered.
  async function answered(from, count) {
    await until(() => printCalls(calls, from).filter((j) => j.reply).length >= count, `answers to ${count} print jobs`);
    return printCalls(calls, from);
  }

  function ip(ns, ...args) {
    const r = run(['ip', '-n', ns, ...args]);
    assert.equal(r.rc, 0, `ip -n ${ns} ${args.join(' ')}: ${r.err}`);
    return r.out;
  }

  before(async () => {
    await rm(OUT, { recursive: true, force: true });
    await mkdir(OUT, { recursive: true });
    await listen('kitchen', KITCHEN.ip);
    await listen('bar', BAR.ip);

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
    for (const c of [...captures.kitchen, ...captures.bar]) await c.stop();
  });

  test('before any job the home does not claim a printer ready; after both printed it does', async () => {
    await until(() => discoveries(calls).some((c) => c.reply?.ok), 'the first scan');
    // Printers are set, but nothing has printed on this till yet. (Read now, asserted once the
    // order printed, so that the flows after this one start from two printed tickets either way.)
    const pill = status().getByText(/^Printer (ready|offline)$/);
    await pill.waitFor(WAIT);
    const beforeAnyJob = await pill.textContent();
    const from = calls.length;
    await placeOrder([orderLine(1, { department: 'Food' }), orderLine(2, { department: 'Drinks' })]);
    await captures.kitchen[0].waitForPrinted(1);
    await captures.bar[0].waitForPrinted(1);
    const jobs = await answered(from, 2);
    assert.deepEqual(jobs.map((j) => [j.printer, j.reply.ok]).sort(), [
      [at(KITCHEN.ip), true],
      [at(BAR.ip), true],
    ]);
    await status().getByText('Printer ready').waitFor(WAIT);
    await page.screenshot({ path: path.join(OUT, 'printed-ready.png') });
    assert.equal(beforeAnyJob, 'Printer offline', 'before any job the home said the printer was ready');
  });

  test('after the two swap addresses, the kitchen ticket goes to the kitchen at its new address, never to the bar', async () => {
    for (const c of [...captures.kitchen, ...captures.bar]) await c.stop();
    const before = { kitchen: printed('kitchen'), bar: printed('bar') };
    captures.kitchen = [];
    captures.bar = [];
    ip(printersNs, 'addr', 'del', `${KITCHEN.ip}/24`, 'dev', KITCHEN.dev);
    ip(printersNs, 'addr', 'del', `${BAR.ip}/24`, 'dev', BAR.dev);
    ip(printersNs, 'addr', 'add', `${BAR.ip}/24`, 'dev', KITCHEN.dev);
    ip(printersNs, 'addr', 'add', `${KITCHEN.ip}/24`, 'dev', BAR.dev);
    // The till forgets the old MACs of both addresses, as when the printers' links dropped.
    ip(tillNs, 'neigh', 'flush', 'dev', 'lan0');
    await until(() => !/lladdr/.test(ip(tillNs, 'neigh', 'show', 'dev', 'lan0')), 'no neighbour entries left on lan0');
    // The kitchen printer (its MAC) now answers at the bar's old address, and the other way round.
    const kitchen = await listen('kitchen', BAR.ip);
    const bar = await listen('bar', KITCHEN.ip);
    assert.equal(before.kitchen + before.bar, 2);

    const from = calls.length;
    await placeOrder([orderLine(3, { department: 'Food' })]);
    const [job] = await answered(from, 1);
    assert.equal(bar.printed().length, 0, 'the bar printer got no kitchen ticket');
    assert.deepEqual([job.printer, job.reply.ok], [at(BAR.ip), true], `the kitchen ticket went to the kitchen's new address: ${JSON.stringify(job)}`);
    const [k] = await kitchen.waitForPrinted(1);
    await copyFile((await kitchen.job(k.n)).ticketFile, path.join(OUT, 'kitchen-after-swap.png'));
    assert.equal(discoveries(calls, from).length, 1, 'one scan found the kitchen printer again by its MAC');

    // The bar's ticket likewise goes to the bar printer at its new address.
    const from2 = calls.length;
    await placeOrder([orderLine(4, { department: 'Drinks' })]);
    const [barJob] = await answered(from2, 1);
    assert.deepEqual([barJob.printer, barJob.reply.ok], [at(KITCHEN.ip), true]);
    await bar.waitForPrinted(1);
    // A later kitchen ticket goes straight to the new address: no scan per ticket.
    const from3 = calls.length;
    await placeOrder([orderLine(5, { department: 'Food' })]);
    const [again] = await answered(from3, 1);
    assert.deepEqual([again.printer, again.reply.ok], [at(BAR.ip), true]);
    await kitchen.waitForPrinted(2);
    assert.equal(discoveries(calls, from3).length, 0, 'no scan for a printer found where it was');
    assert.deepEqual({ kitchen: kitchen.printed().length, bar: bar.printed().length }, { kitchen: 2, bar: 1 }, 'each ticket once, at its own printer');
    await status().getByText('Printer ready').waitFor(WAIT);
    assert.deepEqual(pageErrors, []);
  });

  test('with the kitchen printer off, its ticket fails and the home says "Printer offline"', async () => {
    await captures.kitchen.at(-1).stop();
    captures.kitchen.pop();
    const barBefore = printed('bar');
    const from = calls.length;
    await placeOrder([orderLine(6, { department: 'Food' })]);
    await until(() => printCalls(calls, from).some((j) => j.reply && !j.reply.ok), 'a failed kitchen job');
    await status().getByText('Printer offline').waitFor(WAIT);
    await page.screenshot({ path: path.join(OUT, 'kitchen-off.png') });
    assert.ok(printCalls(calls, from).every((j) => j.printer !== at(KITCHEN.ip)), 'nothing went to the bar printer');
    assert.equal(printed('bar'), barBefore, 'the bar printer printed nothing of it');
  });
}
