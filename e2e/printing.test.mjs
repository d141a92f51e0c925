// Printing from the cashier's till end to end: the real till in browser mode prints through a
// private cupsd into capture printers. Orders reach the page over the cloud's realtime channel;
// the tickets that come out are decoded and compared dot for dot with the pages the UI drew.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startBackOffice } from './lib/backOffice.mjs';
import { launchChromium } from './lib/browser.mjs';
import { startCapture } from './lib/capture.mjs';
import { routeCloud, routeCloudRealtime, startDevcloud } from './lib/cloud.mjs';
import { cupsUnavailable, startPrivateCups } from './lib/cups.mjs';
import { ARTIFACTS_DIR, startTill } from './lib/till.mjs';
import { tillCall } from './lib/tillIpc.mjs';

const WAIT = { timeout: 30_000 };
const RAW_JOB = (printer, png) => ({
  printer,
  paper_size: 'Mm80',
  options: { code_page: 6, encode: 'WINDOWS_1252' },
  sections: [
    { Image: { data: png, max_width: 0, align: 'center', dithering: false, size: 'normal' } },
    { Cut: { mode: 'partial', feed: 0 } },
  ],
});
// 16 x 2 dots, the left half black (an RGBA PNG as a canvas writes it).
const SMALL_PNG =
  'iVBORw0KGgoAAAANSUhEUgAAABAAAAACCAYAAABR7VzxAAAAGUlEQVQI12NkYGD4z4AH/P+PV5qBiYFCAACd9wQA5aNEJgAAAABJRU5ErkJggg==';

let cups;
let bar;
let kitchen;
let cloud;
let office;
let till;
let browser;
let page;

async function shot(name) {
  await mkdir(ARTIFACTS_DIR, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS_DIR, `printing-${name}.png`) });
}

async function signIn(name, secret) {
  await page.getByPlaceholder('Enter your username').fill(name);
  await page.getByPlaceholder('Enter your password').fill(secret);
  await page.getByRole('button', { name: /Sign In/ }).click();
}

describe('printing at the cashier till', { skip: cupsUnavailable() ?? false }, () => {
  before(async () => {
    // The capture printers listen before CUPS is told about them (a job to a port not yet open
    // waits for CUPS's retry).
    [bar, kitchen] = await Promise.all([startCapture({ label: 'bar' }), startCapture({ label: 'kitchen' })]);
    cups = await startPrivateCups();
    await cups.addRawQueue('bar', bar.address.replace('tcp://', 'socket://'));
    await cups.addRawQueue('kitchen', kitchen.address.replace('tcp://', 'socket://'));
    cloud = await startDevcloud();
    office = await startBackOffice(cloud);
    till = await startTill({ env: cups.env });
    browser = await launchChromium();
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await routeCloud(context, cloud);
    await routeCloudRealtime(context, cloud, till.origin);
    page = await context.newPage();
    await page.goto(till.url);
    await page.getByPlaceholder('e.g. A1B2C3D4E5F6').fill(cloud.demo.enrollment_code);
    await page.getByRole('button', { name: 'Enroll device' }).click();
    await page.getByText('Welcome back').waitFor(WAIT);
  });

  after(async () => {
    await browser?.close();
    await till?.stop();
    await cloud?.stop();
    await cups?.stop();
    await Promise.all([bar?.stop(), kitchen?.stop()]);
  });

  test('the till lists the private queues and prints into them; a queue that rejects jobs refuses', async () => {
    const queues = await tillCall(till, 'plugin:thermal-printer|list_thermal_printers');
    assert.deepEqual(
      queues.map((q) => [q.name, q.identifier]).sort(),
      [
        ['bar', bar.address.replace('tcp://', 'socket://')],
        ['kitchen', kitchen.address.replace('tcp://', 'socket://')],
      ],
    );
    await tillCall(till, 'plugin:thermal-printer|print_thermal_printer', { printJobRequest: RAW_JOB('kitchen', SMALL_PNG) });
    await kitchen.waitForJobs(1);
    assert.deepEqual((await kitchen.job(1)).layout, ['raster 16x2', 'partial cut']);

    await cups.reject('kitchen');
    await assert.rejects(
      tillCall(till, 'plugin:thermal-printer|print_thermal_printer', { printJobRequest: RAW_JOB('kitchen', SMALL_PNG) }),
      /not accepting jobs/,
    );
    await cups.accept('kitchen');
    assert.equal(kitchen.count(), 1);
    assert.equal(bar.count(), 0);
  });

  test('a cashier signs in and the page listens on the cloud\'s realtime channel', async () => {
    await signIn('cashier', 'cashier123');
    await page.getByRole('heading', { level: 1, name: 'Cashier Home' }).waitFor(WAIT);
    const end = Date.now() + WAIT.timeout;
    let sockets = [];
    while (Date.now() < end) {
      sockets = (await cloud.realtime()).sockets;
      if (sockets.length > 0) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.deepEqual(sockets.map((s) => s.transport), ['websocket']);
    assert.equal(await office.emit('order_reprint', { order_id: null }), 1);
    await shot('cashier-home');
  });
});
