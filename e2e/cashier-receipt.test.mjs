// The cashier receipt page end to end: the real till in browser mode with devcloud, a cashier
// signed in and paid orders in the cloud. Print Receipt goes through a private cupsd into a
// capture printer whose decoded listing is read back line by line; Browser Print is watched at
// the print dialog's call.
import assert from 'node:assert/strict';
import { copyFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { MENU, orderLine, paidOrder, startBackOffice } from './lib/backOffice.mjs';
import { enrollDevice, signIn } from './lib/adminPage.mjs';
import { saveShot } from './lib/browser.mjs';
import { startCapture } from './lib/capture.mjs';
import { passShiftGate } from './lib/cashierShift.mjs';
import { cupsUnavailable, startPrivateCups } from './lib/cups.mjs';
import { startTillFlow } from './lib/enrolled.mjs';
import { ARTIFACTS_DIR } from './lib/till.mjs';
import { watchPrintJobs } from './lib/tillIpc.mjs';

const WAIT = { timeout: 30_000 };
const SHIRO_AMHARIC = 'ሽሮ ተጋቢኖ';

let cups;
let capture;
let flow;
let page;
let office;
let printJobs;
const orders = {};

const shot = (name) => saveShot(page, `cashier-receipt-${name}`, { settle: true });

// The printer's picture of a job, kept beside the screenshots.
async function keepTicket(job, name) {
  await mkdir(ARTIFACTS_DIR, { recursive: true });
  await copyFile(job.ticketFile, path.join(ARTIFACTS_DIR, `cashier-receipt-ticket-${name}.png`));
}

// The text the printer printed, one entry per run of printable bytes (escapes as the decoder
// writes them: \xNN for a byte outside ASCII).
function printedTexts(listing) {
  return listing
    .split('\n')
    .map((l) => l.match(/^TEXT "(.*)"\s*(;.*)?$/)?.[1])
    .filter((t) => t !== undefined)
    .map((t) => t.replace(/\\(["\\])/g, '$1').trim());
}

async function chooseOrder(number) {
  await page.getByRole('list', { name: 'Paid orders' }).getByRole('button', { name: new RegExp(`^Order #${number}\\b`) }).click();
  await page.getByTestId('receipt-preview').waitFor(WAIT);
}

async function printReceipt() {
  const before = capture.count();
  await page.getByRole('button', { name: 'Print Receipt' }).click();
  await page.getByText('Receipt printed successfully').last().waitFor(WAIT);
  await capture.waitForJobs(before + 1);
  return capture.job(before + 1);
}

describe('the cashier receipt page', { skip: cupsUnavailable() ?? false }, () => {
  before(async () => {
    capture = await startCapture({ label: 'receipt' });
    cups = await startPrivateCups();
    await cups.addRawQueue('receipt', capture.address.replace('tcp://', 'socket://'));
    flow = await startTillFlow({
      tillEnv: cups.env,
      enroll: false,
      prepare: async (cloud) => {
        office = await startBackOffice(cloud);
        await office.setSetting('enable_cashier_receipt', true);
        orders.english = await office.putOrder(paidOrder(4, [orderLine(MENU.macchiato, 2), orderLine(MENU.tibs, 1)]));
        orders.bare = await office.putOrder(paidOrder(6, [], 86.25));
        orders.amharic = await office.putOrder(paidOrder(9, [orderLine(MENU.shiro, 1, { name: SHIRO_AMHARIC })]));
      },
    });
    page = flow.page;
    printJobs = watchPrintJobs(page);
    await enrollDevice(page, flow.till, flow.cloud);
    await signIn(page, 'cashier', 'cashier123');
    await passShiftGate(page);
  });

  after(async () => {
    await flow?.stop();
    await cups?.stop();
    await capture?.stop();
  });

  test('"Preview receipt" in the cashier menu opens the page with the paid orders and the CUPS queue chosen', async () => {
    await page.locator('nav[aria-label="Cashier navigation"] button[aria-label$=" menu"]').click();
    await page.getByRole('menuitem', { name: 'Preview receipt' }).click();
    await page.getByRole('heading', { level: 1, name: 'Cashier Receipt' }).waitFor(WAIT);
    const list = page.getByRole('list', { name: 'Paid orders' });
    await list.waitFor(WAIT);
    for (const o of Object.values(orders)) await list.getByText(`Order #${o.order_number}`).waitFor(WAIT);
    await page.getByRole('button', { name: 'Choose printer' }).filter({ hasText: 'receipt' }).waitFor(WAIT);
    await shot('page');
  });

  test('Print Receipt prints the order as windows-1252 text through the CUPS queue', async () => {
    await chooseOrder(orders.english.order_number);
    // Macchiato 2 × 45 and Beef Tibs 280: 370, service charge 37.00, tax 15 % of 407 = 61.05.
    await page.getByTestId('receipt-preview').getByText('468.05 Birr').waitFor(WAIT);
    await shot('preview');
    const job = await printReceipt();
    await keepTicket(job, 'english');
    const lines = printedTexts(job.listing);
    for (const want of ['Subtotal: 370.00 Birr', 'Service Charge (10%): 37.00 Birr', 'Tax: 61.05 Birr', 'TOTAL: 468.05 Birr', 'Thank you for your business!'])
      assert.ok(lines.includes(want), `"${want}" printed:\n${lines.join('\n')}`);
    assert.ok(lines.some((l) => /^Macchiato\s+2\s+90\.00$/.test(l)), `the Macchiato row:\n${lines.join('\n')}`);
    assert.ok(lines.some((l) => /^Beef Tibs\s+1\s+280\.00$/.test(l)), `the Tibs row:\n${lines.join('\n')}`);
    // The default business name's é is one windows-1252 byte, not its two UTF-8 bytes.
    assert.ok(lines.includes('Your Caf\\xE9 Name'), lines.join('\n'));
    assert.ok(!/\\x[C-F][0-9A-F]\\x[89AB][0-9A-F]/.test(job.listing), 'no UTF-8 sequence in the printout');
    assert.deepEqual(job.layout, ['partial cut']);
    const sent = printJobs.jobs.at(-1);
    assert.equal(sent.printer, 'receipt');
  });

  test('an order without items prints "Amount:" and its total, not 0.00', async () => {
    await chooseOrder(orders.bare.order_number);
    await page.getByTestId('receipt-preview').getByText('Amount:').waitFor(WAIT);
    const lines = printedTexts((await printReceipt()).listing);
    assert.ok(lines.includes('Amount: 86.25 Birr'), lines.join('\n'));
    assert.ok(lines.includes('TOTAL: 86.25 Birr'), lines.join('\n'));
    assert.ok(!lines.some((l) => /0\.00 Birr|Subtotal/.test(l)), lines.join('\n'));
  });

  test('an Amharic item prints the receipt as a raster image, not as UTF-8 bytes', async () => {
    await chooseOrder(orders.amharic.order_number);
    await page.getByTestId('receipt-preview').getByText(SHIRO_AMHARIC).waitFor(WAIT);
    const job = await printReceipt();
    await keepTicket(job, 'amharic');
    assert.ok(job.layout.length >= 2 && job.layout.slice(0, -1).every((l) => l.startsWith('raster 576x')), job.layout.join(', '));
    assert.equal(job.layout.at(-1), 'partial cut');
    assert.deepEqual(printedTexts(job.listing), [], 'no text bytes at all');
    assert.ok(!job.listing.includes('\\xE1\\x88'), 'no Ethiopic UTF-8 bytes');
  });

  test('Browser Print writes the receipt into a window of its own and opens the print dialog', async () => {
    await chooseOrder(orders.english.order_number);
    await page.evaluate(() => {
      const calls = (window.__receiptPrints = []);
      const open = window.open.bind(window);
      window.open = (...args) => {
        const w = open(...args);
        if (w) w.print = () => calls.push({ args, text: w.document.body.innerText, title: w.document.title });
        return w;
      };
    });
    await page.getByRole('button', { name: 'Browser Print' }).click();
    await page.waitForFunction(() => window.__receiptPrints.length === 1, null, WAIT);
    const [call] = await page.evaluate(() => window.__receiptPrints);
    assert.deepEqual(call.args, ['', 'Receipt', 'width=400,height=600']);
    assert.equal(call.title, 'Receipt');
    for (const want of ['Beef Tibs', 'TOTAL:', '468.05 Birr', 'Cashier Signature']) assert.ok(call.text.includes(want), `${want} in:\n${call.text}`);
  });

  test('the format settings change the preview at once and stay for the next visit', async () => {
    await page.getByRole('button', { name: 'Show Format Settings' }).click();
    await page.getByLabel('Business Name').fill('Lomi Café Piassa');
    await page.getByLabel('Show Service Charge').click();
    await page.getByTestId('receipt-preview').getByText('Lomi Café Piassa').waitFor(WAIT);
    // Without the service charge: 370 + 15 % = 425.50.
    await page.getByTestId('receipt-preview').getByText('425.50 Birr').waitFor(WAIT);
    await shot('format-settings');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('receiptFormat')));
    assert.equal(stored.businessName, 'Lomi Café Piassa');
    assert.equal(stored.showServiceCharge, false);
    assert.deepEqual(flow.pageErrors, []);
  });

  test('with enable_cashier_receipt turned off the menu no longer offers "Preview receipt"', async () => {
    await office.setSetting('enable_cashier_receipt', false);
    const answered = page.waitForResponse((r) => new URL(r.url()).pathname.endsWith('/settings/system/receipt'), WAIT);
    await page.reload();
    await page.getByRole('heading', { level: 1, name: 'Cashier Receipt' }).waitFor(WAIT);
    assert.equal((await (await answered).json()).data.enable_cashier_receipt, false);
    await page.locator('nav[aria-label="Cashier navigation"] button[aria-label$=" menu"]').click();
    await page.getByRole('menuitem', { name: 'App Updates' }).waitFor(WAIT);
    assert.equal(await page.getByRole('menuitem', { name: 'Preview receipt' }).count(), 0);
    await page.keyboard.press('Escape');
  });
});
