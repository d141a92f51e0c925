// The back office's wide lists on the smallest counter screen (1024x600), light and dark: the
// orders and payments tables keep Status and the amount in sight while the other columns scroll,
// a table reads "Table 2" beside the order number, the inventory's row actions stay reachable
// beside its level columns, and the organizations page's tabs can all be reached.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { goInApp, signIn } from './lib/adminPage.mjs';
import { MENU, startBackOfficeFlow } from './lib/backOffice.mjs';
import { saveShot } from './lib/browser.mjs';
import { historyOrder, seedCloudHistory } from './lib/orderHistory.mjs';

const WAIT = { timeout: 30_000 };
const LONG = { timeout: 90_000 };
const SMALL = { width: 1024, height: 600 };
const { macchiato, avocado, tibs, shiro } = MENU;

const HISTORY = [
  historyOrder({ minutes: 1, table: 2, lines: [[macchiato, 2], [tibs, 1]], pay: { method: 'cash' } }),
  historyOrder({ minutes: 2, table: 5, lines: [[shiro, 2], [avocado, 1]], pay: { method: 'telebirr', reference: 'CE12ABC3D4' } }),
  historyOrder({ minutes: 3, table: 12, lines: [[tibs, 3]], pay: { split: [['cash', 400], ['cbe', 440]] }, notes: 'Corner booth, birthday' }),
  historyOrder({ minutes: 4, table: 7, lines: [[avocado, 1]] }),
  historyOrder({ minutes: 5, table: 9, lines: [[macchiato, 1]], status: 'cancelled' }),
];

let flow;
let page;
let office;

async function open(path, heading, ready) {
  await goInApp(page, path);
  await page.getByRole('heading', { level: 1, name: heading }).waitFor(WAIT);
  await ready().waitFor(LONG);
}

// Brings an element into sight up and down only: scrolling sideways to it would hide the fault
// this flow looks for, so every sideways scroller is put back where it was.
async function scrollDownTo(locator) {
  await locator.evaluate((el) => {
    const sideways = [];
    for (let p = el.parentElement; p; p = p.parentElement) if (p.scrollWidth > p.clientWidth) sideways.push([p, p.scrollLeft]);
    el.scrollIntoView({ block: 'center', inline: 'nearest' });
    for (const [p, left] of sideways) p.scrollLeft = left;
  });
}

// Where an element sits against the window and the boxes that clip it sideways, and whether
// its middle is itself on top there (not under a pinned column or a shade's arrow).
async function placement(locator) {
  return locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    let from = 0;
    let to = innerWidth;
    for (let p = el.parentElement; p; p = p.parentElement) {
      if (getComputedStyle(p).overflowX === 'visible') continue;
      const b = p.getBoundingClientRect();
      from = Math.max(from, b.left);
      to = Math.min(to, b.right);
    }
    const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    const onTop = !!top && (el === top || el.contains(top));
    return { left: Math.round(r.left), right: Math.round(r.right), from: Math.round(from), to: Math.round(to), onTop, whole: onTop && r.left >= from - 1 && r.right <= to + 1 };
  });
}

async function assertInSight(locator, what) {
  await scrollDownTo(locator);
  const p = await placement(locator);
  assert.ok(p.whole, `${what} in sight at 1024 px: ${JSON.stringify(p)}`);
}

// The sideways scroller holding a table, moved to one end.
async function scrollTable(table, to) {
  return table.evaluate((el, end) => {
    const box = el.parentElement;
    box.scrollLeft = end === 'start' ? 0 : box.scrollWidth;
    return { scrolls: box.scrollWidth > box.clientWidth + 1, left: box.scrollLeft };
  }, to);
}

// The "Table · Waiter" column reads "Table n" or "No table", never a bare "#n".
async function assertTablesInWords(table) {
  const texts = await table.locator('tbody tr').evaluateAll((trs) => trs.map((tr) => tr.cells[1]?.textContent ?? ''));
  assert.ok(texts.length > 0 && texts.every((t) => /^(Table \d+|No table)( · |$)/.test(t)), texts.join(' | '));
}

async function shot(name, theme) {
  await saveShot(page, `back-office-narrow-${name}-1024x600-${theme}`, { settle: true });
}

async function useTheme(theme) {
  const toggle = page.getByRole('button', { name: theme === 'dark' ? 'Switch to dark mode' : 'Switch to light mode' });
  if (await toggle.isVisible()) await toggle.click();
  await page.waitForFunction((dark) => document.documentElement.classList.contains('dark') === dark, theme === 'dark', WAIT);
}

// The list's Status and amount headers, and a row's cells under them, in sight at both ends of
// the sideways scroll; the first column in sight at its start.
async function checkPinnedEnd(table, amountHead, what) {
  const head = (name) => table.getByRole('columnheader', { name, exact: true });
  await scrollDownTo(head('Status'));
  for (const end of ['start', 'end']) {
    await scrollTable(table, end);
    await assertInSight(head('Status'), `${what}: the Status header (scrolled to the ${end})`);
    await assertInSight(head(amountHead), `${what}: the ${amountHead} header (scrolled to the ${end})`);
  }
  const { scrolls } = await scrollTable(table, 'start');
  await assertInSight(head('Order'), `${what}: the Order header`);
  return scrolls;
}

describe('the back office on a 1024x600 screen', () => {
  before(async () => {
    ({ flow, office } = await startBackOfficeFlow({
      viewport: SMALL,
      seed: async (c, o) => {
        await seedCloudHistory(c, o.token, HISTORY);
      },
    }));
    ({ page } = flow);
    page.on('dialog', (d) => d.accept());
    await signIn(page, 'admin', 'admin123');
    await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(LONG);
  });

  after(async () => {
    await flow?.stop();
  });

  for (const theme of ['light', 'dark']) {
    test(`${theme}: the orders table keeps Status and Total in sight and names tables in words`, async () => {
      await useTheme(theme);
      const table = page.getByRole('table');
      await open('/dashboard/orders', 'Orders', () => table.locator('tbody tr').first());
      await page.getByText('Showing 1–5 of 5').waitFor(LONG);
      const row = table.locator('tbody tr').filter({ hasText: 'Table 12' });
      await row.waitFor(WAIT);
      await assertTablesInWords(table);
      const scrolls = await checkPinnedEnd(table, 'Total', 'orders');
      await assertInSight(row.getByText('840.00 Birr', { exact: true }), 'an order total');
      await shot('orders', theme);
      if (scrolls) {
        // Midway, the scrolled columns pass under the pinned ones behind a shade.
        await table.evaluate((el) => {
          el.parentElement.scrollLeft = (el.parentElement.scrollWidth - el.parentElement.clientWidth) / 2;
        });
        await shot('orders-scrolled', theme);
        await scrollTable(table, 'start');
      }
    });

    test(`${theme}: the payments table keeps Status and Amount in sight`, async () => {
      const table = page.getByRole('table');
      await open('/dashboard/payments', 'Payments', () => table.locator('tbody tr').first());
      const row = table.locator('tbody tr').filter({ hasText: 'Table 5' });
      await row.waitFor(WAIT);
      await assertTablesInWords(table);
      await checkPinnedEnd(table, 'Amount', 'payments');
      await assertInSight(row.getByText('Paid', { exact: true }), 'a payment status');
      await shot('payments', theme);
    });

    test(`${theme}: the inventory's row actions are reachable beside its levels`, async () => {
      await open('/dashboard/inventory', 'Inventory Management', () => page.getByRole('button', { name: 'Adjust Milk' }));
      const items = page.getByRole('table', { name: 'Inventory items' });
      for (const name of ['Adjust Milk', 'Edit Milk', 'Deactivate Milk']) await assertInSight(items.getByRole('button', { name }), name);
      await assertInSight(items.getByRole('columnheader', { name: 'Actions' }), 'the Actions header');
      await shot('inventory', theme);
      await items.getByRole('button', { name: 'Adjust Milk' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.getByText('Now at this location:', { exact: false }).waitFor(WAIT);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached', ...WAIT });
    });

    test(`${theme}: every tab of the organizations page can be reached`, async () => {
      await open('/dashboard/organizations', 'Organizations', () => page.getByRole('tablist'));
      const tabs = page.getByRole('tablist').getByRole('tab');
      const names = await tabs.allTextContents();
      assert.equal(names.length, 6, names.join(', '));
      await assertInSight(tabs.first(), 'the first tab');
      await shot('organizations', theme);
      const last = tabs.last();
      // Hidden tabs are announced by an arrow at the edge; it brings them into sight.
      for (let i = 0; i < 4 && !(await placement(last)).whole; i++) {
        const arrow = page.getByRole('button', { name: 'Scroll right' });
        assert.ok(await arrow.isVisible(), `a hidden tab has an arrow beside it: ${JSON.stringify(await placement(last))}`);
        await arrow.click();
        await page.waitForTimeout(400);
      }
      await assertInSight(last, 'the last tab');
      await last.click();
      assert.equal(await last.getAttribute('aria-selected'), 'true');
      await shot('organizations-last-tab', theme);
      await tabs.first().click();
    });
  }

  test('nothing went wrong on the pages', () => {
    assert.deepEqual(flow.pageErrors, []);
    assert.ok(office);
  });
});
