// Printing from the cashier's till end to end: the real till in browser mode prints through a
// private cupsd (raw queues "bar" and "kitchen") and straight over TCP into capture printers.
// Orders reach the page over the cloud's realtime channel; what comes out at each printer is
// decoded and compared dot for dot with the pages the UI sent.
import assert from 'node:assert/strict';
import { copyFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { MENU, newOrder, orderLine, startBackOffice } from './lib/backOffice.mjs';
import { enrollDevice, signIn } from './lib/adminPage.mjs';
import { saveShot } from './lib/browser.mjs';
import { startCapture } from './lib/capture.mjs';
import { cashierHome, passShiftGate } from './lib/cashierShift.mjs';
import { addCaptureQueues, cupsUnavailable, startPrivateCups } from './lib/cups.mjs';
import { startTillFlow } from './lib/enrolled.mjs';
import { bestMatch, drawnDots } from './lib/glyphs.mjs';
import { compareDots, decodePng, pageDots } from './lib/png.mjs';
import { ARTIFACTS_DIR, sleep, until } from './lib/till.mjs';
import { localRows, tillCall, watchPrintJobs } from './lib/tillIpc.mjs';

const WAIT = { timeout: 30_000 };
const FONT_LOAD_FAILED = 'Ethiopic font load failed for receipt image:';
const NOTO = "bold 28px 'Noto Sans Ethiopic'";
const ABYSSINICA = "bold 28px 'Abyssinica SIL'";
// Amharic item names (food for the kitchen, a drink for the bar) and the bill's thanks.
const SHIRO_AMHARIC = 'ሽሮ ተጋቢኖ';
const MACCHIATO_AMHARIC = 'ማኪያቶ';
const THANKS_AMHARIC = 'እናመሰግናለን!';

let cups;
let captures;
let flow;
let cloud;
let office;
let till;
let page;
let printJobs;
const consoleLines = [];
let pageErrors;
// Per capture printer: how many of its jobs have been checked, and the reference the page prints
// to it by.
const checked = { bar: 0, kitchen: 0, main: 0 };
let refs;

const shot = (name) => saveShot(page, `printing-${name}`, { settle: true });

async function keepTicket(job, name) {
  await mkdir(ARTIFACTS_DIR, { recursive: true });
  await copyFile(job.ticketFile, path.join(ARTIFACTS_DIR, `printing-ticket-${name}.png`));
}

async function signInCashier() {
  await signIn(page, 'cashier', 'cashier123');
  await passShiftGate(page);
}

async function printedFlag(orderId) {
  const rows = await localRows(till, 'SELECT is_printed FROM orders WHERE id = ?', [orderId]);
  assert.equal(rows.length, 1, `order ${orderId} is in the local database`);
  return rows[0].is_printed;
}

// Jobs the printer took, as the page heard it.
function printedAt(name) {
  return printJobs.jobs.filter((j) => j.printer === refs[name] && j.outcome?.ok).length;
}

// What a job must look like at the printer: per Image section its raster (a whole number of
// bytes wide), per Cut section its cut.
function layoutSent(job) {
  return job.sections.map((s) => {
    if (s.Image) {
      const png = decodePng(Buffer.from(s.Image.data, 'base64'));
      return `raster ${Math.ceil(png.width / 8) * 8}x${png.height}`;
    }
    return `${s.Cut?.mode} cut`;
  });
}

/**
 * Waits for new jobs at the capture printers and checks each against the job the page sent:
 * `tickets` gives per printer the number of tickets (partial cuts) of each new job. Printers not
 * named must have printed nothing new. Answers the received jobs per printer.
 */
async function expectPrinted(tickets) {
  const received = {};
  for (const [name, perJob] of Object.entries(tickets)) {
    const want = checked[name] + perJob.length;
    const sent = (await printJobs.waitFor((j) => j.printer === refs[name] && j.outcome.ok, want)).slice(checked[name]);
    await captures[name].waitForJobs(want);
    received[name] = [];
    for (const [k, job] of sent.entries()) {
      const got = await captures[name].job(checked[name] + k + 1);
      const layout = layoutSent(job);
      assert.deepEqual(got.layout, layout, `${name}: the decoded commands are the job's images and cuts`);
      assert.equal(layout.filter((l) => l === 'partial cut').length, perJob[k], `${name}: tickets in the job`);
      assert.equal(layout.at(-1), 'partial cut', `${name}: the job ends with a partial cut`);
      assert.ok(layout.every((l) => l.startsWith('raster 576x') || l === 'partial cut'), `${name}: ${layout.join(', ')}`);
      job.images.forEach((image, i) => {
        const differs = compareDots(pageDots(decodePng(Buffer.from(image, 'base64'))), pageDots(decodePng(got.rasters[i])));
        assert.equal(differs, null, `${name}: raster ${i + 1} of job ${got.n} against its page`);
      });
      received[name].push({ ...got, sent: job });
    }
    checked[name] = want;
  }
  for (const name of Object.keys(checked)) {
    assert.equal(printedAt(name), checked[name], `${name}: no job sent beyond those expected`);
    assert.equal(captures[name].count(), checked[name], `${name}: no job received beyond those expected`);
  }
  return received;
}

// The rasters of each ticket of a received job (a ticket ends at its cut), as dots.
function ticketsOf(job) {
  const tickets = [[]];
  let r = 0;
  for (const l of job.layout) {
    if (l.startsWith('raster')) tickets.at(-1).push(pageDots(decodePng(job.rasters[r++])));
    else tickets.push([]);
  }
  return tickets.filter((t) => t.length > 0);
}

// How far the text drawn in the font is from its best place on the ticket (0: the same dots).
async function differsFrom(ticket, text, font, align = 'left') {
  const template = await drawnDots(page, text, font, align);
  return Math.min(...ticket.map((raster) => bestMatch(raster, template).share));
}

describe('printing at the cashier till', { skip: cupsUnavailable() ?? false }, () => {
  before(async () => {
    // The capture printers listen before CUPS is told about them (a job to a port not yet open
    // would wait for CUPS's retry).
    const [bar, kitchen, main] = await Promise.all(['bar', 'kitchen', 'main'].map((label) => startCapture({ label })));
    captures = { bar, kitchen, main };
    refs = { bar: 'bar', kitchen: 'kitchen', main: main.address };
    cups = await startPrivateCups();
    await addCaptureQueues(cups, { bar, kitchen });

    flow = await startTillFlow({
      tillEnv: cups.env,
      realtime: true,
      enroll: false,
      prepare: async (c) => {
        office = await startBackOffice(c);
        // The owner's settings, there before the cashier first signs in; no printer routing yet.
        await office.setSetting('customer_bill_config', {
          enabled: true,
          copies: 1,
          business_name: 'Kavrel Demo Café',
          footer: 'Thank you! Please come again.',
          show: { amharic: true },
        });
        await office.setSetting('print_cancelled_order_tickets', true);
      },
    });
    ({ cloud, till, page, pageErrors } = flow);
    printJobs = watchPrintJobs(page);
    page.on('console', (m) => consoleLines.push(m.text()));
    await enrollDevice(page, till, cloud);
  });

  after(async () => {
    await flow?.stop();
    await cups?.stop();
    await Promise.all(Object.values(captures ?? {}).map((c) => c.stop()));
  });

  // Orders of the flow, kept for the later steps.
  const orders = {};

  test('the till started with CUPS_SERVER lists the private queues; a queue that rejects jobs refuses them', async () => {
    const queues = await tillCall(till, 'plugin:thermal-printer|list_thermal_printers');
    assert.deepEqual(
      queues.map((q) => [q.name, q.identifier]).sort(),
      ['bar', 'kitchen'].map((q) => [q, captures[q].address.replace('tcp://', 'socket://')]),
    );
    await cups.reject('kitchen');
    const job = {
      printer: 'kitchen',
      paper_size: 'Mm80',
      options: { code_page: 6 },
      sections: [{ Cut: { mode: 'partial', feed: 0 } }],
    };
    await assert.rejects(tillCall(till, 'plugin:thermal-printer|print_thermal_printer', { printJobRequest: job }), /not accepting jobs/);
    await cups.accept('kitchen');
    assert.equal(captures.kitchen.count(), 0);
  });

  test('with no printer chosen for this till an order stays unprinted', async () => {
    await signInCashier();
    await until(async () => (await cloud.realtime()).sockets.length === 1, 'the page on the realtime channel');
    orders.english = await office.putOrder(
      newOrder({ table: 3, items: [orderLine(MENU.macchiato, 2), orderLine(MENU.tibs, 1, { notes: 'No onions' })], notes: 'Window seat' }),
    );
    assert.equal(await office.emit('new_order', { order: orders.english }), 1);

    const failed = page.getByText(/Thermal printer printing failed: No printer is configured for this order.s departments/);
    await failed.first().waitFor(WAIT);
    await shot('no-printer');
    assert.equal(await printedFlag(orders.english.id), 0);
    assert.equal(printJobs.jobs.length, 0, 'no job was sent');
  });

  test('a main printer given as a tcp:// address prints the waiting order: both tickets and the bill', async () => {
    await page.evaluate((address) => localStorage.setItem('app_main_printer', address), refs.main);
    // The loop tries the unprinted order again on its own.
    const { main } = await expectPrinted({ main: [3] });
    await keepTicket(main[0], 'main-printer');
    await until(async () => (await printedFlag(orders.english.id)) === 1, 'the order marked printed');
    await shot('main-printer');
    await page.evaluate(() => localStorage.removeItem('app_main_printer'));
  });

  test('two departments routed through the branch each get their ticket once, the bill with the first', async () => {
    await office.setRouting({ drinks: { printer: 'bar' }, food: { printer: 'kitchen' } });
    // The routing is read at sign-in; a new page load reads it afresh.
    await page.reload();
    await cashierHome(page).waitFor(WAIT);
    await page.waitForFunction(() => (localStorage.getItem('app_printer_department_map') ?? '').includes('kitchen'), null, WAIT);

    orders.second = await office.putOrder(newOrder({ table: 5, items: [orderLine(MENU.avocado), orderLine(MENU.tibs, 2)] }));
    await office.emit('new_order', { order: orders.second });
    const first = await expectPrinted({ bar: [2], kitchen: [1] });
    await keepTicket(first.bar[0], 'bar-english');
    await until(async () => (await printedFlag(orders.second.id)) === 1, 'the English order marked printed');

    orders.amharic = await office.putOrder(
      newOrder({
        table: 7,
        items: [orderLine(MENU.macchiato, 1, { name: MACCHIATO_AMHARIC }), orderLine(MENU.shiro, 1, { name: SHIRO_AMHARIC, notes: 'ቅመም አትጨምሩ' })],
        notes: 'በፍጥነት',
      }),
    );
    await office.emit('new_order', { order: orders.amharic });
    const second = await expectPrinted({ bar: [2], kitchen: [1] });
    await keepTicket(second.kitchen[0], 'kitchen-amharic');
    await keepTicket(second.bar[0], 'bar-amharic-with-bill');
    orders.amharicKitchenJob = second.kitchen[0];
    orders.amharicBarJob = second.bar[0];
    await until(async () => (await printedFlag(orders.amharic.id)) === 1, 'the Amharic order marked printed');
  });

  test('each Amharic ticket line is at its department and drawn in Noto Sans Ethiopic, not Abyssinica SIL', async () => {
    const faces = await page.evaluate(() =>
      [...document.fonts].filter((f) => f.family.replace(/['"]/g, '') === 'Noto Sans Ethiopic').map((f) => f.status),
    );
    assert.ok(faces.length >= 1 && faces.every((s) => s === 'loaded'), `Noto Sans Ethiopic faces: ${faces}`);
    const [kitchenTicket] = ticketsOf(orders.amharicKitchenJob);
    const [barTicket, bill] = ticketsOf(orders.amharicBarJob);
    const cases = [
      // [where, text, font, align, printed there]
      ['kitchen ticket', SHIRO_AMHARIC, NOTO, 'left', true],
      ['kitchen ticket', MACCHIATO_AMHARIC, NOTO, 'left', false],
      ['bar ticket', MACCHIATO_AMHARIC, NOTO, 'left', true],
      ['bar ticket', SHIRO_AMHARIC, NOTO, 'left', false],
      ['bill', THANKS_AMHARIC, "32px 'Noto Sans Ethiopic'", 'center', true],
    ];
    const tickets = { 'kitchen ticket': kitchenTicket, 'bar ticket': barTicket, bill };
    for (const [where, text, font, align, there] of cases) {
      const share = await differsFrom(tickets[where], text, font, align);
      const pct = `${(share * 100).toFixed(1)} % of its dots differ`;
      if (there) assert.ok(share <= 0.02, `${where}: ${text} in ${font}: ${pct}`);
      else assert.ok(share >= 0.2, `${where}: ${text} is not printed there, yet matches (${pct})`);
    }
    // The same line in the system's other Ethiopic font would not pass for it.
    assert.ok((await differsFrom(kitchenTicket, SHIRO_AMHARIC, ABYSSINICA)) >= 0.2, 'Abyssinica SIL would look different');
  });

  test('added items print only at their department', async () => {
    const { order, addition } = await office.addItems(orders.amharic.id, [orderLine(MENU.shiro, 1, { name: SHIRO_AMHARIC })]);
    await office.emit('order_items_added', { order, addition });
    await expectPrinted({ kitchen: [1] });
    await until(async () => {
      const rows = await localRows(till, 'SELECT printed FROM itemAdditions WHERE id = ?', [addition.id]);
      return rows[0]?.printed === 1;
    }, 'the addition marked printed');
  });

  test('a cancelled item and a cancelled order print their cancellation tickets', async () => {
    const drink = orders.second.items.find((i) => i.menu_item_id === MENU.avocado.id);
    const withCancelledItem = await office.cancelItem(orders.second.id, drink.id);
    await office.emit('order_updated', { order: withCancelledItem });
    await expectPrinted({ bar: [1] });

    const cancelled = await office.setStatus(orders.amharic.id, 'cancelled');
    await office.emit('order_updated', { order: cancelled });
    await expectPrinted({ bar: [1], kitchen: [1] });
  });

  test('a reprint for one department prints only that department\'s ticket, without the bill', async () => {
    await office.emit('order_reprint', { order_id: orders.english.id, department: 'food' });
    await expectPrinted({ kitchen: [1] });
  });

  test('while a queue rejects jobs the order stays unprinted; once it accepts, only that printer prints', async () => {
    await cups.reject('kitchen');
    const failedBefore = printJobs.jobs.filter((j) => j.printer === 'kitchen' && j.outcome && !j.outcome.ok).length;
    orders.rejected = await office.putOrder(newOrder({ table: 2, items: [orderLine(MENU.macchiato), orderLine(MENU.shiro)] }));
    await office.emit('new_order', { order: orders.rejected });
    // The cashier is told which printer failed.
    const told = page.getByText(/Thermal printer printing failed: Printing failed on "kitchen": .*not accepting jobs/);
    await Promise.all([expectPrinted({ bar: [2] }), told.first().waitFor(WAIT)]);
    await shot('queue-rejecting');
    // The loop tries the kitchen again, and only the kitchen.
    await printJobs.waitFor((j) => j.printer === 'kitchen' && !j.outcome.ok, failedBefore + 2);
    assert.equal(await printedFlag(orders.rejected.id), 0);

    await cups.accept('kitchen');
    // The kitchen's ticket once more, and nothing at the bar.
    await expectPrinted({ kitchen: [1] });
    await until(async () => (await printedFlag(orders.rejected.id)) === 1, 'the order marked printed');
  });

  test('with the Noto font blocked one line says so and the tickets still print', async (t) => {
    const woff2 = /\.woff2(\?|$)/;
    await page.route(woff2, (route) => route.abort('blockedbyclient'));
    t.after(() => page.unroute(woff2));
    const linesBefore = consoleLines.length;
    await page.reload();
    await cashierHome(page).waitFor(WAIT);
    orders.blocked = await office.putOrder(newOrder({ table: 4, items: [orderLine(MENU.macchiato), orderLine(MENU.shiro, 1, { name: SHIRO_AMHARIC })] }));
    await office.emit('new_order', { order: orders.blocked });
    const { kitchen } = await expectPrinted({ bar: [2], kitchen: [1] });
    await keepTicket(kitchen[0], 'kitchen-font-blocked');
    const said = consoleLines.slice(linesBefore).filter((l) => l.includes(FONT_LOAD_FAILED));
    assert.equal(said.length, 1, said.join('\n'));
    // The next family drew the line instead.
    assert.ok((await differsFrom(ticketsOf(kitchen[0])[0], SHIRO_AMHARIC, ABYSSINICA)) <= 0.02);
  });

  test('nothing prints twice', async () => {
    // Two more turns of the print loop (every 2 s) find nothing left to print.
    await sleep(5_000);
    for (const name of Object.keys(checked)) {
      assert.equal(captures[name].count(), checked[name], `${name}: jobs received`);
      assert.equal(printedAt(name), checked[name], `${name}: jobs sent`);
    }
    assert.deepEqual(pageErrors, []);
  });
});
