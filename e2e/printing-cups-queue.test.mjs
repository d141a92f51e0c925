// A CUPS queue that would not print now: paused with cupsdisable, or refusing jobs with
// cupsreject. The real till prints through a private cupsd (raw queues "bar" and "kitchen") into
// capture printers. While the kitchen's queue is held the order's kitchen ticket is not counted
// printed and the cashier is told the queue's state; once the queue prints again the ticket comes
// out exactly once, and nothing more follows.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { MENU, newOrder, orderLine, startBackOffice } from './lib/backOffice.mjs';
import { enrollDevice, signIn } from './lib/adminPage.mjs';
import { saveShot } from './lib/browser.mjs';
import { startCapture } from './lib/capture.mjs';
import { cashierHome, passShiftGate } from './lib/cashierShift.mjs';
import { addCaptureQueues, cupsUnavailable, startPrivateCups } from './lib/cups.mjs';
import { startTillFlow } from './lib/enrolled.mjs';
import { until } from './lib/till.mjs';
import { localRows, watchPrintJobs } from './lib/tillIpc.mjs';

const WAIT = { timeout: 30_000 };
// The failure toast is shown at most once per 30 s, so a second case may wait that long for it.
const TOLD = { timeout: 75_000 };

let cups;
let captures;
let flow;
let office;
let till;
let page;
let printJobs;

const shot = (name) => saveShot(page, `printing-cups-queue-${name}`, { settle: true });

async function printedFlag(orderId) {
  const rows = await localRows(till, 'SELECT is_printed FROM orders WHERE id = ?', [orderId]);
  assert.equal(rows.length, 1, `order ${orderId} is in the local database`);
  return rows[0].is_printed;
}

const failedAt = (queue) => printJobs.jobs.filter((j) => j.printer === queue && j.outcome && !j.outcome.ok).length;

describe('a CUPS queue that is paused or refuses jobs', { skip: cupsUnavailable() ?? false }, () => {
  before(async () => {
    const [bar, kitchen] = await Promise.all(['bar', 'kitchen'].map((label) => startCapture({ label })));
    captures = { bar, kitchen };
    cups = await startPrivateCups();
    await addCaptureQueues(cups, captures);
    // The routing is there before the cashier first signs in.
    const routed = async (cloud) => {
      office = await startBackOffice(cloud);
      await office.setRouting({ drinks: { printer: 'bar' }, food: { printer: 'kitchen' } });
    };
    flow = await startTillFlow({ tillEnv: cups.env, realtime: true, enroll: false, prepare: routed });
    ({ till, page } = flow);
    printJobs = watchPrintJobs(page);
    await enrollDevice(page, till, flow.cloud);
    await signIn(page, 'cashier', 'cashier123');
    await passShiftGate(page);
    await cashierHome(page).waitFor(WAIT);
    await until(async () => (await flow.cloud.realtime()).sockets.length === 1, 'the page on the realtime channel');
    await page.waitForFunction(() => (localStorage.getItem('app_printer_department_map') ?? '').includes('kitchen'), null, WAIT);
  });

  after(async () => {
    await flow?.stop();
    await cups?.stop();
    await Promise.all(Object.values(captures ?? {}).map((c) => c.stop()));
  });

  // [case, hold the kitchen queue, release it, what the cashier is told]
  const cases = [
    ['paused with cupsdisable', ['/usr/sbin/cupsdisable'], ['/usr/sbin/cupsenable'], /Thermal printer printing failed: Printing failed on "kitchen": Printer queue 'kitchen' is paused/],
    ['refusing jobs with cupsreject', ['/usr/sbin/cupsreject'], ['/usr/sbin/cupsaccept'], /Thermal printer printing failed: Printing failed on "kitchen": Printer queue 'kitchen' is not accepting jobs/],
  ];
  let tables = 10;
  for (const [name, hold, release, told] of cases) {
    test(`a queue ${name}: the ticket is not counted printed, the cashier sees why, and it prints once when the queue is back`, async () => {
      const barBefore = captures.bar.count();
      const kitchenBefore = captures.kitchen.count();
      for (const tool of hold) await cups.admin(tool, ['kitchen']);
      const failedBefore = failedAt('kitchen');

      const order = await office.putOrder(newOrder({ table: ++tables, items: [orderLine(MENU.macchiato), orderLine(MENU.shiro)] }));
      await office.emit('new_order', { order });
      await page.getByText(told).first().waitFor(TOLD);
      await shot(name.split(' ')[0]);
      // The bar took its ticket (and the bill) once; the kitchen's is tried again, and fails again.
      await captures.bar.waitForJobs(barBefore + 1);
      await printJobs.waitFor((j) => j.printer === 'kitchen' && j.outcome && !j.outcome.ok, failedBefore + 2);
      assert.equal(await printedFlag(order.id), 0, 'the order is not counted printed');
      assert.equal(captures.kitchen.count(), kitchenBefore, 'the kitchen printed nothing while its queue was held');

      for (const tool of release) await cups.admin(tool, ['kitchen']);
      await captures.kitchen.waitForJobs(kitchenBefore + 1);
      await until(async () => (await printedFlag(order.id)) === 1, 'the order marked printed');

      // A later order prints at both printers; by then nothing else of the first one came out.
      const next = await office.putOrder(newOrder({ table: ++tables, items: [orderLine(MENU.macchiato), orderLine(MENU.shiro)] }));
      await office.emit('new_order', { order: next });
      await captures.kitchen.waitForJobs(kitchenBefore + 2);
      await captures.bar.waitForJobs(barBefore + 2);
      await until(async () => (await printedFlag(next.id)) === 1, 'the next order marked printed');
      assert.equal(captures.kitchen.count(), kitchenBefore + 2, 'the held ticket printed once, then the next order\'s');
      assert.equal(captures.bar.count(), barBefore + 2, 'the bar printed each order once');
    });
  }
});
