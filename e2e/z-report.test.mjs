// The Z-report end to end: the real till in browser mode with no printer known and a private
// devcloud holding the day's orders. An administrator opens Reports, generates today's report,
// prints it (as HTML: the page's frame print() is replaced by a record), and, with the cloud's
// report route down, is told the report needs the cloud while the last report stays.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { signIn } from './lib/adminPage.mjs';
import { saveShot } from './lib/browser.mjs';
import { startTillFlow } from './lib/enrolled.mjs';

const WAIT = { timeout: 30_000 };
const OFFLINE = 'Z-report requires online connection to backend';

let flow;
let cloud;
let page;
let scratch;

const shot = (name) => saveShot(page, `z-report-${name}`, { settle: true });

// Every frame the page adds prints into window.__printed instead of opening the print dialog.
function catchHtmlPrints() {
  window.__printed = [];
  const append = Node.prototype.appendChild;
  Node.prototype.appendChild = function (node) {
    const out = append.call(this, node);
    if (node instanceof HTMLIFrameElement && node.contentWindow) {
      const doc = node.contentDocument;
      node.contentWindow.print = () => window.__printed.push({ title: doc.title, html: doc.documentElement.outerHTML });
    }
    return out;
  };
}

// Today's sales as another till of the business pushed them: two paid orders and a cancelled one.
async function seedToday() {
  const { token } = await cloud.enroll('Back office');
  const now = new Date().toISOString();
  const order = (id, total, status, category) => ({
    id,
    employee_id: 'user-cashier',
    status,
    payment_status: status === 'cancelled' ? 'pending' : 'paid',
    total_amount: total,
    created_at: now,
    items: [{ id: `${id}-1`, menu_item_id: `m-${id}`, menu_item_name: 'Item', quantity: 1, unit_price: total, subtotal: total, main_category: category }],
  });
  const body = {
    orders: [order('zr-1', 1250, 'done', 'food'), order('zr-2', 340.5, 'done', 'drinks'), order('zr-3', 95, 'cancelled', 'food')],
    payments: [
      { id: 'zr-pay-1', order_id: 'zr-1', amount: 1250, payment_method: 'cash', status: 'paid', created_at: now },
      { id: 'zr-pay-2', order_id: 'zr-2', amount: 340.5, payment_method: 'telebirr', status: 'paid', created_at: now },
    ],
  };
  const res = await cloud.api('POST', '/orders/sync', { token, body });
  assert.equal(res.status, 200, JSON.stringify(res.body));
}

const stat = (title) => page.getByText(title, { exact: true }).locator('xpath=following-sibling::p[1]').textContent();

before(async () => {
  scratch = mkdtempSync(path.join(os.tmpdir(), 'z-report-'));
  flow = await startTillFlow({
    // No printer anywhere: CUPS answers nothing, so the report prints as HTML.
    tillEnv: { CUPS_SERVER: path.join(scratch, 'no-cups.sock') },
    onContext: (context) => context.addInitScript(catchHtmlPrints),
  });
  ({ cloud, page } = flow);
  await seedToday();
});

after(async () => {
  await flow?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test('an administrator generates and prints the day’s Z-report; with the cloud down it says so and keeps the report', async () => {
  await signIn(page, 'admin', 'admin123');
  await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(WAIT);
  await page.getByRole('complementary', { name: 'Main navigation' }).getByRole('link', { name: 'Reports', exact: true }).click();
  await page.getByRole('heading', { level: 1, name: 'Z-Report' }).waitFor(WAIT);
  await page.getByText('Date Range').waitFor(WAIT);
  await shot('empty');

  await page.getByRole('button', { name: 'Generate Report' }).click();
  await page.getByText('Summary', { exact: true }).waitFor(WAIT);
  assert.equal(await stat('Total Orders'), '2');
  assert.equal(await stat('Gross Sales'), '1,590.50 Birr');
  assert.equal(await stat('Refunds'), '0.00 Birr');
  assert.equal(await stat('Net Sales'), '1,590.50 Birr');
  const payments = page.getByRole('table', { name: 'Payment Breakdown' });
  assert.deepEqual(await payments.locator('tbody tr').allInnerTexts(), ['Cash\t1\t1,250.00 Birr\t78.6%', 'Telebirr\t1\t340.50 Birr\t21.4%']);
  assert.deepEqual(await page.getByRole('table', { name: 'Employee Activity' }).locator('tbody tr').allInnerTexts(), ['Dawit Haile\t2\t1,590.50 Birr']);
  await page.getByText('Voided Transactions').waitFor(WAIT);
  assert.match((await page.getByRole('table', { name: 'Voided Transactions' }).locator('tbody tr').allInnerTexts())[0], /^#\d+\tDawit Haile\t95\.00 Birr\t/);
  const [query] = (await cloud.log()).filter((e) => e.method === 'GET' && e.path === '/api/orders/z-report').map((e) => e.query);
  // The period is the business day (it starts at 06:00), as the reports read it.
  const shifted = new Date(Date.now() - 6 * 3_600_000);
  const start = new Date(shifted.getFullYear(), shifted.getMonth(), shifted.getDate(), 6);
  const end = new Date(shifted.getFullYear(), shifted.getMonth(), shifted.getDate() + 1, 6, 0, 0, -1);
  assert.deepEqual(query, { start_date: start.toISOString(), end_date: end.toISOString() });
  assert.equal(await page.locator('main').getByText('$').count(), 0);
  await shot('report');
  await page.getByRole('table', { name: 'Voided Transactions' }).scrollIntoViewIfNeeded();
  await shot('tables');

  await page.getByRole('button', { name: 'Print Report' }).click();
  await page.waitForFunction(() => window.__printed?.length === 1, null, WAIT);
  const [printed] = await page.evaluate(() => window.__printed);
  assert.equal(printed.title, 'Z-Report');
  for (const text of ['1,590.50 Birr', '1,250.00 Birr', '78.6%', 'Dawit Haile', '95.00 Birr']) assert.ok(printed.html.includes(text), text);
  assert.ok(!printed.html.includes('$'));

  // The cloud's report route gone: the reason shows, the range and the last report stay.
  await cloud.fault({ path: '/api/orders/z-report', mode: 'down' });
  try {
    await page.getByRole('button', { name: 'Generate Report' }).click();
    await page.getByRole('alert').filter({ hasText: OFFLINE }).waitFor(WAIT);
    assert.equal(await stat('Gross Sales'), '1,590.50 Birr');
    assert.equal(await page.getByText('Pick start date').count(), 0);
    await page.getByRole('alert').scrollIntoViewIfNeeded();
    await shot('cloud-down');
  } finally {
    await cloud.clearFaults();
  }
  assert.deepEqual(flow.pageErrors, []);
});
