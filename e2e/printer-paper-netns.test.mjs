// A 512-dot printer (an 80 mm Epson TM-T88 kind) on a LAN of the test's own: network namespaces
// built here, nothing linked to the machine's interfaces, no default route anywhere, every namespace
// removed afterwards (also when the flow fails).
//   till namespace: the bridge lan0 (10.77.1.1/24); the till in browser mode (TILL_LAN_INTERFACES
//     names lan0), chromium and devcloud (on its build address, private here)
//   printers namespace: a capture printer 512 dots wide at 10.77.1.10 with its own MAC
// The printer is saved for the branch at the default width; its paper is set to 80 mm at 512 dots in
// the printer settings (stored with the branch profile), its test slip names that width, and an
// order's kitchen tickets and customer bill come out drawn 512 dots wide: no raster wider.
//
// The file runs twice: as the test (root, builds the namespaces), which starts itself again inside
// the till namespace to run the flow there.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { copyFile, mkdir, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchChromium, saveShot, watchPage } from './lib/browser.mjs';
import { openCashierPage } from './lib/cashierShift.mjs';
import { startDevcloud } from './lib/cloud.mjs';
import { CAPTURE_BINARY, startCapture } from './lib/capture.mjs';
import { buildPrinterLan, leftoverNamespaces, Namespaces, namespaceSkipReason, runInside } from './lib/netnsLab.mjs';
import { announceOrder, enrollSeeder, newOrder, orderLine, profilePrinter, pushOrders, savePrinterProfile, saveRouting, setCustomerBill } from './lib/printSeed.mjs';
import { ARTIFACTS_DIR, startTill, until } from './lib/till.mjs';
import { watchPrintJobs } from './lib/tillIpc.mjs';

const ROLE = process.env.PRINTER_PAPER_NETNS_ROLE;
const PREFIX = 'tppr';
const WAIT = { timeout: 30_000 };
const DOTS = 512;
const COUNTER = { id: 'pp_paper_counter', label: 'Counter', mac: '02:77:00:00:01:0a', ip: '10.77.1.10', port: 'm1', dev: 'eth0' };
const OUT = path.join(ARTIFACTS_DIR, 'printer-paper-netns');
const LONG_NOTE = 'please bring the sauce on the side and the bread well toasted, the guest is allergic to sesame';

if (ROLE === 'inside') insideFlow();
else outerTest();

function outerTest() {
  const skip = namespaceSkipReason() ?? (existsSync(CAPTURE_BINARY) ? null : `${CAPTURE_BINARY} is not built (make build)`);
  test('a 512-dot printer: its paper chosen in the settings, the test slip names it, tickets and bill are drawn no wider', { skip: skip ?? false }, async () => {
    const nets = new Namespaces(PREFIX);
    try {
      const till = nets.add('till');
      const printers = nets.add('printers');
      buildPrinterLan(nets, till, printers, '10.77.1.1/24', [COUNTER]);
      for (const ns of [till, printers]) assert.equal(nets.ip(ns, 'route', 'show', 'default').trim(), '', `${ns} has no default route`);
      const { code, output } = await runInside(till, fileURLToPath(import.meta.url), { PRINTER_PAPER_NETNS_ROLE: 'inside', PRINTER_PAPER_NETNS_PRINTERS: printers });
      assert.equal(code, 0, `the flow inside the namespace failed:\n${output.slice(-6000)}`);
    } finally {
      nets.close();
      assert.deepEqual(leftoverNamespaces(PREFIX), [], 'every namespace of the run is removed');
    }
  });
}

function insideFlow() {
  const printersNs = process.env.PRINTER_PAPER_NETNS_PRINTERS;
  const problems = [];
  const consoleLines = [];
  let cloud;
  let token;
  let till;
  let browser;
  let page;
  let jobs;
  let counter;

  const shot = (name) => saveShot(page, `printer-paper-${name}`, { settle: true });
  const toast = (text) => page.getByRole('status').filter({ hasText: text }).first().waitFor(WAIT);
  const savedCard = (label) => page.getByRole('group', { name: label, exact: true });
  const storedProfile = () => page.evaluate(() => JSON.parse(localStorage.getItem('app_printer_profile') ?? '{"printers":[]}'));

  // The raster sizes of a decoded job ("raster WxH") and the texts its listing quotes.
  async function decoded(n) {
    const job = await counter.job(n);
    const rasters = job.layout.filter((l) => l.startsWith('raster')).map((l) => l.slice('raster '.length).split('x').map(Number));
    const texts = [...job.listing.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]);
    return { job, rasters, texts };
  }

  before(async () => {
    await rm(OUT, { recursive: true, force: true });
    await mkdir(OUT, { recursive: true });
    counter = await startCapture({ label: 'counter', ns: printersNs, bind: COUNTER.ip, port: 9100, paper: DOTS });

    cloud = await startDevcloud({ env: { DEVCLOUD_PORT: '8787' } });
    token = await enrollSeeder(cloud);
    // Saved before paper widths existed: no paper in the record.
    await savePrinterProfile(cloud, token, [profilePrinter(COUNTER.id, COUNTER.label, COUNTER)]);
    await saveRouting(cloud, token, { food: `profile:${COUNTER.id}`, drinks: `profile:${COUNTER.id}` });
    await setCustomerBill(cloud, token, true, {
      address: 'Bole Road, next to the big roundabout, opposite the blue pharmacy, Addis Ababa',
      footer: 'Thank you for eating with us today! Come back soon and bring your friends along.',
    });

    till = await startTill({ env: { TILL_LAN_INTERFACES: 'lan0' } });
    browser = await launchChromium();
    const context = await browser.newContext({ viewport: { width: 1024, height: 600 } });
    page = await context.newPage();
    jobs = watchPrintJobs(page);
    watchPage(page, problems);
    page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));

    await openCashierPage(page, till, cloud, '/dashboard/cashier/printer-settings', 'Printers');
  });

  after(async () => {
    if (process.exitCode) console.error(`page console:\n${consoleLines.slice(-60).join('\n')}\ntill log:\n${till?.stderr().slice(-4000)}`);
    await browser?.close();
    await till?.stop();
    await cloud?.stop();
    await counter?.stop();
  });

  test('the saved printer reads as 80 mm at 576 dots; 512 dots is chosen in the settings and shared with the branch', async () => {
    await savedCard('Counter').getByText('Ready', { exact: true }).waitFor(WAIT);
    const picker = savedCard('Counter').getByRole('combobox', { name: 'Paper for Counter' });
    await picker.getByText('80 mm · 576 dots').waitFor(WAIT);
    await picker.click();
    await page.getByRole('option', { name: /80 mm · 512 dots/ }).click();
    await toast('"Counter" now prints on 80 mm · 512 dots paper');
    await picker.getByText('80 mm · 512 dots').waitFor(WAIT);
    assert.deepEqual(
      (await storedProfile()).printers.map((p) => [p.id, p.paper]),
      [[COUNTER.id, 'mm80_512']],
    );
    const branch = async () => (await cloud.api('GET', '/settings/system/printer-profile', { token })).body;
    await until(async () => JSON.stringify(await branch()).includes('"paper":"mm80_512"'), 'the branch profile to hold the paper');
    await shot('chosen');
  });

  test('"Test print" names the width it printed for', async () => {
    await savedCard('Counter').getByRole('button', { name: 'Test print' }).click();
    await toast('Test slip sent to "Counter"');
    const [slip] = await counter.waitForPrinted(1);
    const { job: printedSlip, texts } = await decoded(slip.n);
    await copyFile(printedSlip.ticketFile, path.join(OUT, `counter-slip-${slip.n}.png`));
    assert.equal(texts[0], 'PRINTER IDENTITY');
    assert.ok(texts.includes('Paper: 80 mm, 512 dots'), `the slip names the paper: ${texts.join(' | ')}`);
    // A text job for this paper: its rule lines and columns fit 42 characters.
    const job = jobs.jobs.findLast((j) => j.sections.some((s) => s.Title?.text === 'PRINTER IDENTITY'));
    assert.equal(job?.request.paper_size, 'Mm72', 'the slip is a job for the 512-dot paper');
    await shot('test-slip');
  });

  test('an order\'s tickets and customer bill come out drawn 512 dots wide, nothing wider', async () => {
    const before = counter.printed().length;
    const [record] = await pushOrders(cloud, token, [
      newOrder([orderLine(1, { department: 'Food', amharic: true, note: LONG_NOTE }), orderLine(2, { department: 'Drinks', amharic: false })], { notes: LONG_NOTE }),
    ]);
    await announceOrder(cloud, record);
    const printed = await counter.waitForPrinted(before + 1);
    const { job, rasters } = await decoded(printed[before].n);
    // One job: the food ticket, the drinks ticket and the customer bill, each cut off.
    assert.equal(job.layout.filter((l) => l === 'partial cut').length, 3, job.layout.join(', '));
    assert.ok(rasters.length >= 3, job.layout.join(', '));
    for (const [w] of rasters) assert.ok(w <= DOTS, `a raster ${w} dots wide on a ${DOTS}-dot printer: ${job.layout.join(', ')}`);
    assert.deepEqual([...new Set(rasters.map(([w]) => w))], [DOTS], 'every picture is drawn at the paper width, not scaled down');
    await copyFile(job.ticketFile, path.join(OUT, `counter-job-${job.n}.png`));
    for (let k = 0; k < job.rasters.length; k++) await writeFile(path.join(OUT, `counter-job-${job.n}-raster-${k + 1}.png`), job.rasters[k]);
    const sent = jobs.jobs.filter((j) => j.images.length > 0);
    assert.ok(sent.length >= 1 && sent.every((j) => j.request.paper_size === 'Mm72'), 'the ticket job names the 512-dot paper');
    // No CUPS in this namespace: the settings' listing of this PC's printers fails, as it says.
    assert.deepEqual(problems.filter((p) => !/Failed to load resource|request failed|Failed to list printers|print spooler/.test(p)), []);
  });
}
