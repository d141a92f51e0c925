// The back office's figures end to end: the real till in browser mode with a private devcloud
// holding today's and yesterday's orders (a split payment, a cancelled order, a cancelled line,
// an unpaid order and a delivery paid through its delivery payment). The admin home shows today's
// sales and orders and the Z-report under its tab; the reports page the same sales per day and by
// method, exported to a workbook read back here; foods and drinks sold the items by main category.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, before, describe, test } from 'node:test';
import XLSX from 'xlsx';
import { goInApp, signIn } from './lib/adminPage.mjs';
import { MENU, startBackOfficeFlow } from './lib/backOffice.mjs';
import { saveShot } from './lib/browser.mjs';
import { delivery, deliveryOrder, minutesAgo, seedCloudDeliveries } from './lib/deliveries.mjs';
import { businessDayKey, historyOrder, seedCloudHistory } from './lib/orderHistory.mjs';

const WAIT = { timeout: 30_000 };
const LONG = { timeout: 90_000 };
const LARGE = { width: 1280, height: 800 };
const { macchiato, avocado, tibs, shiro } = MENU;
const CATEGORY = { [macchiato.id]: 'Drinks', [avocado.id]: 'Drinks', [tibs.id]: 'Foods' };

// Lines carry their main category as order entry stores it; Shiro has none ("Other").
function categorised(entry) {
  for (const item of entry.order.items) if (CATEGORY[item.menu_item_id]) item.main_category = CATEGORY[item.menu_item_id];
  return entry;
}

function withCancelledLine(entry, index) {
  const line = entry.order.items[index];
  line.status = 'cancelled';
  entry.order.total_amount -= line.subtotal;
  entry.payments[0].amount -= line.subtotal;
  return entry;
}

const HISTORY = [
  // 370, cash
  categorised(historyOrder({ minutes: 1, table: 3, lines: [[macchiato, 2], [tibs, 1]], pay: { method: 'cash' } })),
  // 390, split cash 190 + telebirr 200
  categorised(historyOrder({ minutes: 2, table: 5, lines: [[shiro, 2], [avocado, 1]], pay: { split: [['cash', 190], ['telebirr', 200]] } })),
  // cancelled: counts nowhere
  categorised(historyOrder({ minutes: 3, table: 6, lines: [[avocado, 1]], status: 'cancelled' })),
  // open, 45
  categorised(historyOrder({ minutes: 4, table: 8, lines: [[macchiato, 1]] })),
  // tibs 280 paid cash; the Shiro line was cancelled
  withCancelledLine(categorised(historyOrder({ minutes: 5, table: 9, lines: [[tibs, 1], [shiro, 1]], pay: { method: 'cash' } })), 1),
  // yesterday: 560 cbe
  categorised(historyOrder({ daysBack: 1, table: 2, lines: [[tibs, 2]], pay: { method: 'cbe' } })),
];

// A delivery of one Beef Tibs, paid in full by a delivery payment of 280 Birr.
const DELIVERY_ORDER = deliveryOrder({ at: minutesAgo(20), lines: [[tibs, 1]] });
DELIVERY_ORDER.items[0].main_category = 'Foods';
const DELIVERIES = [delivery(DELIVERY_ORDER, { payments: [{ amount_cents: 28000, method: 'Cash' }] })];

let flow;
let page;
const today = businessDayKey(0);
const yesterday = businessDayKey(1);

// Each screen as the counter's small screen shows it, then the large one the flow works at.
async function shot(name) {
  for (const [size, viewport] of [['1024x600', { width: 1024, height: 600 }], ['1280x800', LARGE]]) {
    await page.setViewportSize(viewport);
    await page.evaluate(() => document.querySelectorAll('main, [data-scroll]').forEach((el) => el.scrollTo?.(0, 0)));
    await saveShot(page, `back-office-reports-${name}-${size}`, { settle: true, fullPage: true });
  }
}

const stat = (scope, title) => page.getByTestId(scope).locator('div', { has: page.getByText(title, { exact: true }) }).last();

async function statText(scope, title) {
  return (await stat(scope, title).innerText()).replace(title, '').trim();
}

describe('the back office figures', () => {
  before(async () => {
    ({ flow } = await startBackOfficeFlow({
      viewport: LARGE,
      seed: async (c, o) => {
        await seedCloudHistory(c, o.token, HISTORY);
        await seedCloudDeliveries(c, o.token, DELIVERIES);
      },
    }));
    ({ page } = flow);
    await signIn(page, 'admin', 'admin123');
    await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(LONG);
  });

  after(async () => {
    await flow?.stop();
  });

  test('the admin home shows today against the seeded orders, and the Z-report tab', async () => {
    await page.getByTestId('home-figures').waitFor(LONG);
    // 370 + 390 + 280 + the delivery's 280
    await page.getByTestId('home-figures').getByText('1,320.00 Birr').waitFor(LONG);
    assert.equal(await statText('home-figures', "Today's sales"), '1,320.00 Birr');
    // five live orders today (the cancelled one left out), one of them open
    assert.match(await statText('home-figures', 'Orders today'), /^5\s+1 open$/);
    assert.match(await statText('home-figures', "This till's expenses today"), /^0\.00 Birr\s+0 entries$/);
    await page.locator('[data-chart="sales"] .recharts-bar-rectangle').first().waitFor(WAIT);
    await shot('home');
    await page.getByRole('tab', { name: 'Reports' }).click();
    await page.getByRole('button', { name: 'Generate Report' }).waitFor(WAIT);
    await shot('home-z-report');
  });

  test('the reports page: sales per day and by method, exported and read back', async () => {
    await goInApp(page, '/dashboard/reports');
    await page.getByRole('heading', { level: 1, name: 'Reports' }).waitFor(WAIT);
    await page.getByRole('button', { name: 'Generate Report' }).waitFor(WAIT);
    // the last 7 days by default: yesterday's 560 too
    await page.getByTestId('sales-figures').getByText('1,880.00 Birr').waitFor(LONG);
    assert.equal(await statText('sales-figures', 'Orders'), '6');
    assert.equal(await statText('sales-figures', 'Average per order'), '313.33 Birr');
    const methods = page.getByRole('table', { name: 'Sales by payment method' });
    const methodRows = await methods.locator('tbody tr').allInnerTexts();
    assert.deepEqual(
      methodRows.map((r) => r.split('\t').map((c) => c.trim())),
      [
        ['Cash', '4', '1,120.00 Birr'],
        ['CBE Birr', '1', '560.00 Birr'],
        ['Telebirr', '1', '200.00 Birr'],
      ],
    );
    await page.locator('[data-chart="sales"] .recharts-bar-rectangle').first().waitFor(WAIT);
    await shot('reports-week');

    await page.getByRole('group', { name: 'Quick ranges' }).getByRole('button', { name: 'Today', exact: true }).click();
    await page.getByTestId('sales-figures').getByText('1,320.00 Birr').waitFor(LONG);
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Export to Excel' }).click()]);
    assert.equal(download.suggestedFilename(), `Sales ${today}.xlsx`);
    const book = XLSX.read(await readFile(await download.path()), { type: 'buffer' });
    assert.deepEqual(book.SheetNames, ['Sales by day', 'By payment method']);
    const byDay = book.Sheets['Sales by day'];
    assert.deepEqual(XLSX.utils.sheet_to_json(byDay, { header: 1 })[0], ['Business day', 'Orders', 'Sales (Birr)', 'Cash (Birr)', 'Telebirr (Birr)']);
    assert.equal(byDay.A2.t, 's');
    assert.equal(byDay.A2.v, today);
    for (const [cell, value] of [['B2', 5], ['C2', 1320], ['D2', 1120], ['E2', 200]]) {
      assert.equal(byDay[cell].t, 'n', cell);
      assert.equal(byDay[cell].v, value, cell);
    }
    assert.deepEqual(XLSX.utils.sheet_to_json(book.Sheets['By payment method'], { header: 1 }), [
      ['Payment method', 'Payments', 'Amount (Birr)'],
      ['Cash', 4, 1120],
      ['Telebirr', 1, 200],
    ]);
    await shot('reports-today');
  });

  test('foods and drinks sold: items under their main category, paid and unpaid apart', async () => {
    await goInApp(page, '/dashboard/payments-items');
    await page.getByRole('heading', { level: 1, name: 'Foods and drinks sold' }).waitFor(WAIT);
    await page.getByTestId('items-figures').waitFor(LONG);
    assert.equal(await statText('items-figures', 'Items sold'), '9');
    assert.equal(await statText('items-figures', 'Amount'), '1,365.00 Birr');
    assert.equal(await statText('items-figures', 'Not yet paid'), '1 item');
    const rowsOf = async (category) =>
      (await page.getByRole('table', { name: `${category} sold` }).locator('tbody tr').allInnerTexts()).map((r) => r.split('\t').map((c) => c.trim()));
    assert.deepEqual(await rowsOf('Foods'), [['Beef Tibs', '3', '3', '0', '840.00 Birr']]);
    assert.deepEqual(await rowsOf('Drinks'), [
      ['Macchiato', '3', '2', '1', '135.00 Birr'],
      ['Avocado Juice', '1', '1', '0', '90.00 Birr'],
    ]);
    assert.deepEqual(await rowsOf('Other'), [['Shiro Tegabino', '2', '2', '0', '300.00 Birr']]);
    await page.locator('[data-chart="category"] .recharts-bar-rectangle').first().waitFor(WAIT);
    await shot('foods-drinks-sold');

    // yesterday alone: the two Beef Tibs
    await page.getByLabel('From', { exact: true }).fill(yesterday);
    await page.getByLabel('To', { exact: true }).fill(yesterday);
    await page.getByRole('table', { name: 'Foods sold' }).getByText('560.00 Birr').first().waitFor(LONG);
    assert.equal(await statText('items-figures', 'Items sold'), '2');
    assert.deepEqual(flow.pageErrors, []);
  });

  test('offline, a range past what the till keeps says its figures are partial', async () => {
    await flow.cloud.fault({ mode: 'down' });
    await page.evaluate(() => window.dispatchEvent(new Event('offline')));
    await page.waitForFunction(() => window.isSyncOnline === false, null, WAIT);
    await goInApp(page, '/dashboard/reports');
    await page.getByTestId('sales-figures').getByText('1,880.00 Birr').waitFor(LONG);
    const note = page.getByText('Offline: these figures cover only what this till still holds (about the last 7 days).');
    assert.equal(await note.count(), 0, 'seven days are all on the till');
    await page.getByRole('group', { name: 'Quick ranges' }).getByRole('button', { name: 'Last 30 days' }).click();
    await note.waitFor(WAIT);
    // what the till holds still adds up
    await page.getByTestId('sales-figures').getByText('1,880.00 Birr').waitFor(LONG);
    await shot('reports-offline');
    await flow.cloud.clearFaults();
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
  });
});
