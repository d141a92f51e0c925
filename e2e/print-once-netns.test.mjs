// Every ticket exactly once, counted at capture printers on a LAN of the test's own (network
// namespaces built here, nothing linked to the machine's interfaces, every namespace removed
// afterwards):
//   till namespace: the bridge lan0 (10.81.1.1/24); the till in browser mode, chromium, devcloud
//   printers namespace: the kitchen capture printer at 10.81.1.10 and the bar's at 10.81.1.20
// Food is routed to the kitchen, drinks to the bar. A printer is "off" while nothing listens on its
// address (its connection is refused) and "on" again when a capture printer listens there anew.
// Each case takes a table order at the till's screens, then one more drinks order that must print
// after it: by then any second print of the case's order would have come out too.
//   (a) both printers off, the order paid, the printers on: each prints its ticket once;
//   (b) backup printing on (the bar is the main printer), the kitchen off, then on: the kitchen's
//       ticket prints once (at the backup or the kitchen), the drinks once;
//   (c) items added while the printers are off: they are on the first tickets, and no
//       added-items ticket follows.
//
// The file runs twice: as the test (root, builds the namespaces), which starts itself again inside
// the till namespace to run the flows there.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { copyFile, mkdir, rm } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { enrollDevice, signIn } from './lib/adminPage.mjs';
import { launchChromium } from './lib/browser.mjs';
import { cashierHome, passShiftGate } from './lib/cashierShift.mjs';
import { startDevcloud } from './lib/cloud.mjs';
import { CAPTURE_BINARY, startCapture } from './lib/capture.mjs';
import { buildPrinterLan, leftoverNamespaces, Namespaces, namespaceSkipReason, runInside } from './lib/netnsLab.mjs';
import { addItem, addItemsHeading, cartPanel, chooseTable, openOrderEntryFor, rail } from './lib/orderEntry.mjs';
import { enrollSeeder, profilePrinter, savePrinterProfile, saveRouting } from './lib/printSeed.mjs';
import { ARTIFACTS_DIR, startTill, until } from './lib/till.mjs';
import { localRows, printCalls, watchNativeCalls } from './lib/tillIpc.mjs';

const ROLE = process.env.PRINT_ONCE_ROLE;
const PREFIX = 'tpo';
const WAIT = { timeout: 30_000 };
const LONG = 120_000;
const KITCHEN = { id: 'pp_once_kitchen', label: 'Kitchen', mac: '02:81:00:00:01:0a', ip: '10.81.1.10', port: 'm1', dev: 'eth0' };
const BAR = { id: 'pp_once_bar', label: 'Bar', mac: '02:81:00:00:01:14', ip: '10.81.1.20', port: 'm2', dev: 'eth1' };
const OUT = path.join(ARTIFACTS_DIR, 'print-once-netns');

if (ROLE === 'inside') insideFlow();
else outerTest();

function outerTest() {
  const skip = namespaceSkipReason() ?? (existsSync(CAPTURE_BINARY) ? null : `${CAPTURE_BINARY} is not built (make build)`);
  test('every ticket once: paid before printing, backed up, added to while the printers are off', { skip: skip ?? false }, async () => {
    const nets = new Namespaces(PREFIX);
    try {
      const till = nets.add('till');
      const printers = nets.add('printers');
      buildPrinterLan(nets, till, printers, '10.81.1.1/24', [KITCHEN, BAR]);
      const { code, output } = await runInside(till, fileURLToPath(import.meta.url), { PRINT_ONCE_ROLE: 'inside', PRINT_ONCE_PRINTERS: printers });
      assert.equal(code, 0, `the flows inside the namespace failed:\n${output.slice(-8000)}`);
    } finally {
      nets.close();
      assert.deepEqual(leftoverNamespaces(PREFIX), [], 'every namespace of the run is removed');
    }
  });
}

// A printer that can be switched off and on: each "on" is a new capture printer on its address.
// What a run printed is read before it stops (its folder goes with it); each ticket's picture is
// kept in `out`.
function switchable(ns, station, out) {
  const done = [];
  let current = null;
  let runs = 0;
  const read = async (r, run) => {
    const list = [];
    for (const j of r.printed()) {
      const job = await r.job(j.n);
      const file = path.join(out, `${station.label.toLowerCase()}-run${run}-job${j.n}.png`);
      await copyFile(job.ticketFile, file);
      list.push({ run, n: j.n, tickets: job.layout.filter((l) => l.endsWith('cut')).length, ticketFile: file });
    }
    return list;
  };
  return {
    label: station.label,
    async on() {
      if (current) return;
      runs += 1;
      current = { run: runs, capture: await startCapture({ label: `${station.label.toLowerCase()}-${runs}`, ns, bind: station.ip, port: 9100 }) };
    },
    async off() {
      if (!current) return;
      done.push(...(await read(current.capture, current.run)));
      await current.capture.stop();
      current = null;
    },
    // Every job it printed, over all its runs: {run, n, tickets (its cuts), ticketFile}.
    async tickets() {
      return [...done, ...(current ? await read(current.capture, current.run) : [])];
    },
    async stop() {
      await current?.capture.stop();
      current = null;
    },
  };
}

function insideFlow() {
  const printersNs = process.env.PRINT_ONCE_PRINTERS;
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

  const shot = (name) => page.screenshot({ path: path.join(OUT, `${name}.png`) });
  const toast = (text) => page.getByRole('status').filter({ hasText: text }).first().waitFor(WAIT);
  const orderIds = async () => (await localRows(till, 'SELECT id FROM orders')).map((r) => r.id);
  const orderRow = async (id) => {
    const [row] = await localRows(till, 'SELECT is_printed, raw_json FROM orders WHERE id = ?', [id]);
    return { ...JSON.parse(row.raw_json), is_printed: row.is_printed };
  };

  async function goHome() {
    await rail(page).getByTitle('Dashboard', { exact: true }).click();
    await cashierHome(page).waitFor(WAIT);
  }

  // A table order taken at the till's screens; answers its id.
  async function takeOrder(table, items) {
    const known = new Set(await orderIds());
    await openOrderEntryFor(page, 'Abebe Kebede');
    await chooseTable(page, table);
    for (const [name, times] of items) await addItem(page, name, times);
    await cartPanel(page).getByRole('button', { name: 'Place Order', exact: true }).click();
    await toast('Order created successfully!');
    await cashierHome(page).waitFor(WAIT);
    const fresh = await until(async () => {
      const list = (await orderIds()).filter((id) => !known.has(id));
      return list.length ? list : null;
    }, 'the new order');
    assert.equal(fresh.length, 1);
    return fresh[0];
  }

  const card = async (id) => {
    const o = await orderRow(id);
    const label = o.till_code && o.till_order_number ? `${o.till_code}-${o.till_order_number}` : `#${o.order_number}`;
    return page.getByRole('region', { name: 'Ready for payment' }).getByRole('listitem', { name: `Order ${label}`, exact: true });
  };

  async function addOnHome(id, items) {
    await (await card(id)).getByRole('button', { name: 'Add items' }).click();
    await addItemsHeading(page).waitFor(WAIT);
    for (const [name, times] of items) await addItem(page, name, times);
    await cartPanel(page).getByRole('button', { name: 'Place Order', exact: true }).click();
    await toast('Items added to order successfully!');
    await cashierHome(page).waitFor(WAIT);
  }

  async function payOnHome(id) {
    const c = await card(id);
    await c.getByRole('button', { name: 'Confirm', exact: true }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('radio', { name: 'Cash' }).click();
    await dialog.getByRole('button', { name: /^Confirm .*Birr$/ }).click();
    await toast('Payment confirmed successfully!');
    await c.waitFor({ state: 'detached', ...WAIT });
  }

  // Waits until the till has tried `printer` at least `n` times since call `from` and failed.
  async function failedAt(from, station, n = 1) {
    const target = `tcp://${station.ip}:9100`;
    await until(() => printCalls(calls, from).filter((j) => j.printer === target && j.reply && !j.reply.ok).length >= n, `${n} failed job(s) at ${station.label}`, LONG);
  }

  // The tickets each printer printed since `before` (counts of both printers' tickets).
  async function ticketsSince(beforeCounts) {
    const now = { kitchen: await kitchen.tickets(), bar: await bar.tickets() };
    return {
      kitchen: now.kitchen.slice(beforeCounts.kitchen).reduce((s, j) => s + j.tickets, 0),
      bar: now.bar.slice(beforeCounts.bar).reduce((s, j) => s + j.tickets, 0),
    };
  }
  const jobCounts = async () => ({ kitchen: (await kitchen.tickets()).length, bar: (await bar.tickets()).length });

  // One more drinks order after the case's: once it printed at the bar, so has anything the queue
  // still held of the case's order.
  async function sentinel(table) {
    const barJobs = (await bar.tickets()).length;
    const id = await takeOrder(table, [['Espresso', 1]]);
    await until(async () => (await orderRow(id)).is_printed === 1 && (await bar.tickets()).length > barJobs, 'the later order printed', LONG);
    return id;
  }

  before(async () => {
    await rm(OUT, { recursive: true, force: true });
    await mkdir(OUT, { recursive: true });
    kitchen = switchable(printersNs, KITCHEN, OUT);
    bar = switchable(printersNs, BAR, OUT);
    await kitchen.on();
    await bar.on();

    cloud = await startDevcloud({ env: { DEVCLOUD_PORT: '8787' } });
    token = await enrollSeeder(cloud);
    await savePrinterProfile(cloud, token, [profilePrinter(KITCHEN.id, KITCHEN.label, KITCHEN), profilePrinter(BAR.id, BAR.label, BAR)]);
    await saveRouting(cloud, token, { food: `profile:${KITCHEN.id}`, drinks: `profile:${BAR.id}` });

    till = await startTill({ env: { TILL_LAN_INTERFACES: 'lan0' } });
    browser = await launchChromium();
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    page = await context.newPage();
    calls = watchNativeCalls(page);
    page.on('pageerror', (e) => pageErrors.push(e.message));
    page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));

    await enrollDevice(page, till, cloud);
    await signIn(page, 'cashier', 'cashier123');
    await passShiftGate(page);
    // Both saved printers resolved by the first scan.
    const warm = await takeOrder(1, [['Firfir', 1], ['Macchiato', 1]]);
    await until(async () => (await orderRow(warm)).is_printed === 1, 'the first order printed', LONG);
  });

  after(async () => {
    if (process.exitCode) console.error(`page console:\n${consoleLines.slice(-80).join('\n')}\ntill log:\n${till?.stderr().slice(-4000)}`);
    await browser?.close();
    await till?.stop();
    await cloud?.stop();
    await kitchen?.stop();
    await bar?.stop();
  });

  const only = process.env.PRINT_ONCE_ONLY;
  const flow = (name, fn) => test(name, { skip: only && !name.startsWith(only) ? 'not asked for' : false }, fn);

  flow('(a) printers off, the order paid, printers on: each ticket prints once', async () => {
    const counts = await jobCounts();
    await kitchen.off();
    await bar.off();
    const from = calls.length;
    const id = await takeOrder(2, [['Firfir', 1], ['Macchiato', 1]]);
    await failedAt(from, KITCHEN);
    await payOnHome(id);
    await shot('a-paid-while-off');
    await kitchen.on();
    await bar.on();
    await until(async () => (await orderRow(id)).is_printed === 1, 'the paid order printed', LONG);
    await sentinel(3);
    await shot('a-printed');
    const got = await ticketsSince(counts);
    assert.deepEqual(got, { kitchen: 1, bar: 2 }, 'the kitchen ticket once; the drinks ticket and the later order at the bar');
    assert.deepEqual(pageErrors, []);
  });

  flow('(b) backup printing on, the kitchen off and then on: its ticket prints once, nothing twice', async () => {
    await page.evaluate((main) => {
      localStorage.setItem('app_simple_print_mode', '1');
      localStorage.setItem('app_main_printer', main);
    }, `profile:${BAR.id}`);
    const counts = await jobCounts();
    await kitchen.off();
    const from = calls.length;
    const id = await takeOrder(4, [['Firfir', 1], ['Macchiato', 1]]);
    await failedAt(from, KITCHEN);
    await until(async () => (await bar.tickets()).length > counts.bar, 'the drinks ticket at the bar', LONG);
    await shot('b-kitchen-off');
    await kitchen.on();
    await until(async () => (await orderRow(id)).is_printed === 1, 'the order printed whole', LONG);
    await sentinel(5);
    await shot('b-printed');
    const got = await ticketsSince(counts);
    // The kitchen ticket went to the kitchen once it was back, or to the backup (the bar) while it
    // was away: either way once.
    assert.equal(got.kitchen + got.bar, 3, `the order's two tickets once each and the later order: ${JSON.stringify(got)}`);
    assert.ok(got.kitchen <= 1, 'the kitchen printed at most its one ticket');
    await page.evaluate(() => {
      localStorage.removeItem('app_simple_print_mode');
      localStorage.removeItem('app_main_printer');
    });
    assert.deepEqual(pageErrors, []);
  });

  flow('(c) items added while the printers are off: on the first tickets, once', async () => {
    const counts = await jobCounts();
    await kitchen.off();
    await bar.off();
    const from = calls.length;
    const id = await takeOrder(6, [['Firfir', 1], ['Macchiato', 1]]);
    await failedAt(from, BAR);
    await addOnHome(id, [['Macchiato', 2]]);
    await shot('c-added-while-off');
    await kitchen.on();
    await bar.on();
    await until(async () => (await orderRow(id)).is_printed === 1, 'the order printed', LONG);
    await sentinel(7);
    await shot('c-printed');
    const got = await ticketsSince(counts);
    assert.deepEqual(got, { kitchen: 1, bar: 2 }, 'one kitchen ticket; one drinks ticket with the added items and the later order at the bar');
    const additions = await localRows(till, 'SELECT printed FROM itemAdditions WHERE order_id = ?', [id]);
    assert.deepEqual(additions.map((a) => a.printed), [1]);
    // The drinks ticket of the order (all three macchiatos) is the bar's first job since.
    const barJobs = await bar.tickets();
    await copyFile(barJobs[counts.bar].ticketFile, path.join(OUT, 'c-bar-ticket.png'));
    assert.deepEqual(pageErrors, []);
  });
}
