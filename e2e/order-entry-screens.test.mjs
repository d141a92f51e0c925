// The cashier's order entry on the smallest counter screen (1024x600), light and dark: the table
// is chosen beside the search without opening the filters; adding items to an order names that
// order and its table; a delivery offers no table. Each state is kept as a picture.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { signIn } from './lib/adminPage.mjs';
import { saveShot } from './lib/browser.mjs';
import { cashierHome, passShiftGate } from './lib/cashierShift.mjs';
import { startTillFlow } from './lib/enrolled.mjs';
import {
  addItem,
  addItemsHeading,
  cartPanel,
  chooseTable,
  openOrderEntryFor,
  openSelectWaiter,
  orderEntryHeading,
} from './lib/orderEntry.mjs';
import { until } from './lib/till.mjs';
import { orderCard, orderLabel, toast } from './lib/tillCashier.mjs';
import { localRows } from './lib/tillIpc.mjs';

const WAIT = { timeout: 30_000 };
const VIEWPORT = { width: 1024, height: 600 };

describe('order entry at 1024x600', { concurrency: 1 }, () => {
  let flow;
  let page;
  let order;

  // The page as it stands, then the same in the dark theme.
  async function shots(name) {
    await saveShot(page, `order-entry-${name}-1024x600`, { settle: true });
    await page.emulateMedia({ colorScheme: 'dark' });
    try {
      await saveShot(page, `order-entry-${name}-1024x600-dark`, { settle: true });
    } finally {
      await page.emulateMedia({ colorScheme: 'light' });
    }
  }

  // Wholly inside the window: nothing to scroll or unfold to reach it.
  async function inView(locator, what) {
    const box = await locator.boundingBox();
    assert.ok(box, `${what} is drawn`);
    assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= VIEWPORT.width && box.y + box.height <= VIEWPORT.height, `${what} within the window: ${JSON.stringify(box)}`);
  }

  before(async () => {
    flow = await startTillFlow({ viewport: VIEWPORT });
    ({ page } = flow);
    await signIn(page, 'cashier', 'cashier123');
    await passShiftGate(page);
  });

  after(async () => {
    await flow?.stop();
  });

  test('the table is chosen beside the search, with the filters left folded', async () => {
    await openOrderEntryFor(page, 'Abebe Kebede');
    const filters = page.getByRole('button', { name: 'Filters' });
    assert.equal(await filters.getAttribute('aria-expanded'), 'false');
    const table = page.getByRole('region', { name: 'Menu filters' }).getByRole('group', { name: 'Table' });
    await inView(table.getByRole('button', { name: 'Take Away', exact: true }), '"Take Away"');
    await inView(table.getByRole('button', { name: /^Select table/ }), 'the table picker');
    // One row for the search and the filters, one for the table: the menu keeps the rest.
    const search = await page.getByRole('textbox', { name: 'Search menu' }).boundingBox();
    const folded = await filters.boundingBox();
    assert.ok(Math.abs(search.y - folded.y) < 8, `the filters button beside the search: ${search.y} ${folded.y}`);
    await chooseTable(page, 3);
    assert.equal(await filters.getAttribute('aria-expanded'), 'false');
    await addItem(page, 'Macchiato', 2);
    await cartPanel(page).getByTestId('destination').filter({ hasText: /^Table #3$/ }).waitFor(WAIT);
    await shots('table');

    await cartPanel(page).getByRole('button', { name: 'Place Order', exact: true }).click();
    await toast(page, 'Order created successfully!');
    await cashierHome(page).waitFor(WAIT);
    order = await until(async () => {
      const rows = await localRows(flow.till, 'SELECT raw_json FROM orders', []);
      const list = rows.map((r) => JSON.parse(r.raw_json)).filter((o) => String(o.table_number) === '3');
      return list.length === 1 ? list[0] : null;
    }, 'the table order on the till');
  });

  test('adding items names the order and its table, not "Create Order" and "No table"', async () => {
    await orderCard(page, order).getByRole('button', { name: 'Add items' }).click();
    await addItemsHeading(page).waitFor(WAIT);
    assert.equal(await page.getByRole('heading', { level: 1 }).innerText(), `Add to Order ${orderLabel(order)}`);
    assert.equal(await orderEntryHeading(page).count(), 0);
    await cartPanel(page).getByTestId('destination').filter({ hasText: /^Table #3$/ }).waitFor(WAIT);
    assert.equal(await cartPanel(page).getByText('No table', { exact: true }).count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Take Away', exact: true }).count(), 0);
    await addItem(page, 'Espresso');
    await shots('add-items');
    await page.getByRole('button', { name: 'Dashboard' }).click();
    await cashierHome(page).waitFor(WAIT);
  });

  test('a delivery order offers no take-away and no table', async () => {
    await openSelectWaiter(page);
    await page.getByRole('button', { name: /Start Delivery Order/ }).click();
    await orderEntryHeading(page).waitFor(WAIT);
    await page.getByRole('list', { name: 'Menu items' }).waitFor(WAIT);
    assert.equal(await page.getByRole('group', { name: 'Table' }).count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Take Away', exact: true }).count(), 0);
    assert.equal(await page.getByRole('button', { name: /^Select table/ }).count(), 0);
    await addItem(page, 'Macchiato');
    await cartPanel(page).getByTestId('destination').filter({ hasText: /^No delivery method$/ }).waitFor(WAIT);
    await shots('delivery');
  });

  test('nothing went wrong in the page', () => {
    assert.deepEqual(flow.pageErrors, []);
  });
});
