// The back office's settings, tables, users, organizations, deliveries, expenses and report pages
// on the smallest counter screen (1024x600), light and dark: each shows its heading, none makes
// the whole window scroll sideways, and every form's main button can be reached.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { goInApp, signIn } from './lib/adminPage.mjs';
import { MENU, startBackOfficeFlow } from './lib/backOffice.mjs';
import { saveShot } from './lib/browser.mjs';
import { delivery, deliveryOrder, PLACES, seedCloudDeliveries } from './lib/deliveries.mjs';
import { historyOrder, seedCloudHistory } from './lib/orderHistory.mjs';

const WAIT = { timeout: 30_000 };
const LONG = { timeout: 90_000 };
const SMALL = { width: 1024, height: 600 };
const { macchiato, avocado, tibs, shiro } = MENU;

const HISTORY = [
  historyOrder({ minutes: 1, table: 2, lines: [[macchiato, 2], [tibs, 1]], pay: { method: 'cash' } }),
  historyOrder({ minutes: 2, table: 5, lines: [[shiro, 2], [avocado, 1]], pay: { method: 'telebirr', reference: 'CE12ABC3D4' } }),
  historyOrder({ minutes: 3, table: 12, lines: [[tibs, 3]], pay: { split: [['cash', 400], ['cbe', 440]] } }),
  historyOrder({ minutes: 4, table: 7, lines: [[avocado, 1]] }),
  historyOrder({ daysBack: 1, minutes: 5, table: 9, lines: [[shiro, 1]], pay: { method: 'cash' } }),
];

const DELIVERIES = [
  deliveryOrder({ recipient: 'Almaz Bekele', phone: '+251911223344', place: PLACES.bole, address: 'Edna Mall, 3rd floor', lines: [[tibs, 1]], notes: 'Extra awaze' }),
  deliveryOrder({ recipient: 'Selam Tesfaye', phone: '+251922334455', place: PLACES.kazanchis, address: 'UNECA gate 2', lines: [[shiro, 1], [macchiato, 2]] }),
];

let flow;
let page;

const button = (name) => page.getByRole('button', { name, exact: true });
const deliveryList = () => page.locator('[aria-label="Delivery orders"]');

// Each page: where it lives, its level-1 heading, what shows once its data is in, and, for a
// page with a form, how the form opens and the button that saves it.
const PAGES = [
  { name: 'settings', path: '/dashboard/settings/data-management', heading: 'Settings', ready: () => button('Save hour'), main: () => button('Save hour') },
  { name: 'tables', path: '/dashboard/tables', heading: 'Tables', ready: () => button('Add table'), opens: () => button('Add table'), main: () => page.getByRole('dialog').getByRole('button', { name: 'Save', exact: true }) },
  { name: 'users', path: '/dashboard/users', heading: 'User Management', ready: () => page.getByTestId('user-row-admin'), opens: () => button('Add user'), main: () => page.getByRole('form', { name: 'Add user' }).getByRole('button', { name: 'Create user' }) },
  { name: 'organizations', path: '/dashboard/organizations', heading: 'Organizations', ready: () => button('Add Organization'), opens: () => button('Add Organization'), main: () => page.getByRole('dialog').getByRole('button', { name: 'Create', exact: true }) },
  { name: 'deliveries', path: '/dashboard/deliveries', heading: 'Deliveries', ready: () => deliveryList().getByRole('button', { name: /Almaz Bekele/ }), picks: () => deliveryList().getByRole('button', { name: /Almaz Bekele/ }), picked: () => page.getByText('Next step · send it out') },
  { name: 'expenses', path: '/dashboard/expenses', heading: 'Expenses', ready: () => page.getByRole('region', { name: 'Expenses list' }).getByText('Printer paper'), opens: () => button('Add expense'), main: () => page.getByRole('dialog').getByRole('button', { name: 'Save', exact: true }) },
  { name: 'reports', path: '/dashboard/reports', heading: 'Reports', ready: () => page.getByTestId('sales-figures') },
  { name: 'foods-drinks-sold', path: '/dashboard/payments-items', heading: 'Foods and drinks sold', ready: () => page.getByTestId('items-figures') },
];

async function shot(name, theme) {
  await saveShot(page, `back-office-pages-narrow-${name}-1024x600-${theme}`, { settle: true });
}

async function useTheme(theme) {
  const toggle = page.getByRole('button', { name: theme === 'dark' ? 'Switch to dark mode' : 'Switch to light mode' });
  if (await toggle.isVisible()) await toggle.click();
  await page.waitForFunction((dark) => document.documentElement.classList.contains('dark') === dark, theme === 'dark', WAIT);
}

async function assertNoSidewaysScroll(what) {
  const { width, inner } = await page.evaluate(() => ({ width: document.scrollingElement.scrollWidth, inner: innerWidth }));
  assert.ok(width <= inner + 1, `${what}: the window scrolls sideways (${width} px wide in ${inner} px)`);
}

// Scrolls up and down only to the element (a dialog's own scroller included); any sideways
// scroller is put back, so a button pushed off to the side is still caught.
async function scrollDownTo(locator) {
  await locator.evaluate((el) => {
    const sideways = [];
    for (let p = el.parentElement; p; p = p.parentElement) if (p.scrollWidth > p.clientWidth) sideways.push([p, p.scrollLeft]);
    el.scrollIntoView({ block: 'center', inline: 'nearest' });
    for (const [p, left] of sideways) p.scrollLeft = left;
  });
}

// Whether the element lies wholly inside the window and every box that clips it, with its
// middle on top there (not under a footer, a toast or another layer).
async function placement(locator) {
  return locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const box = { left: 0, right: innerWidth, top: 0, bottom: innerHeight };
    for (let p = el.parentElement; p; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const b = p.getBoundingClientRect();
      if (s.overflowX !== 'visible') [box.left, box.right] = [Math.max(box.left, b.left), Math.min(box.right, b.right)];
      if (s.overflowY !== 'visible') [box.top, box.bottom] = [Math.max(box.top, b.top), Math.min(box.bottom, b.bottom)];
    }
    const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    const onTop = !!top && (el === top || el.contains(top));
    const inside = r.left >= box.left - 1 && r.right <= box.right + 1 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
    const round = (o) => Object.fromEntries(Object.entries(o).map(([k, v]) => [k, Math.round(v)]));
    return { button: round({ left: r.left, right: r.right, top: r.top, bottom: r.bottom }), clip: round(box), onTop, whole: onTop && inside };
  });
}

async function assertReachable(locator, what) {
  await locator.waitFor(WAIT);
  await scrollDownTo(locator);
  const p = await placement(locator);
  assert.ok(p.whole, `${what} in sight at 1024x600: ${JSON.stringify(p)}`);
}

// One expense on this till, so the expenses page shows its list rather than its empty state.
async function addExpense() {
  await goInApp(page, '/dashboard/expenses');
  await button('Add expense').click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('combobox', { name: 'Category' }).click();
  await page.getByRole('option', { name: 'Supplies', exact: true }).click();
  await dialog.getByPlaceholder('Item purchased').fill('Printer paper');
  await dialog.getByRole('textbox', { name: 'Cost for Printer paper' }).fill('350');
  await dialog.getByRole('button', { name: 'Save', exact: true }).click();
  await dialog.waitFor({ state: 'detached', ...WAIT });
  await page.getByRole('region', { name: 'Expenses list' }).getByText('Printer paper').waitFor(WAIT);
}

describe('the back office pages on a 1024x600 screen', () => {
  before(async () => {
    ({ flow } = await startBackOfficeFlow({
      viewport: SMALL,
      seed: async (c, o) => {
        await seedCloudHistory(c, o.token, HISTORY);
        await seedCloudDeliveries(c, o.token, DELIVERIES.map((d) => delivery(d)));
      },
    }));
    ({ page } = flow);
    page.on('dialog', (d) => d.accept());
    await signIn(page, 'admin', 'admin123');
    await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(LONG);
    await addExpense();
  });

  after(async () => {
    await flow?.stop();
  });

  for (const theme of ['light', 'dark']) {
    for (const p of PAGES) {
      test(`${theme}: ${p.name} shows its heading, fits the width${p.main ? ' and its save button can be reached' : ''}`, async () => {
        await useTheme(theme);
        await goInApp(page, p.path);
        const heading = page.getByRole('heading', { level: 1, name: p.heading, exact: true });
        await heading.waitFor(WAIT);
        await p.ready().first().waitFor(LONG);
        assert.ok(await heading.isVisible(), `${p.name}: the heading is shown`);
        await assertNoSidewaysScroll(p.name);
        await page.evaluate(() => document.scrollingElement.scrollTo(0, 0));
        await shot(p.name, theme);
        if (p.picks) {
          await p.picks().click();
          await p.picked().waitFor(WAIT);
          await assertNoSidewaysScroll(`${p.name} with an entry open`);
          await shot(`${p.name}-open`, theme);
        }
        if (!p.main) return;
        if (!p.opens) {
          await assertReachable(p.main(), `${p.name}: the ${await p.main().innerText()} button`);
          return;
        }
        await p.opens().click();
        const dialog = page.getByRole('dialog');
        await dialog.waitFor(WAIT);
        await p.main().waitFor(WAIT);
        await shot(`${p.name}-dialog`, theme);
        await assertReachable(p.main(), `${p.name}: the dialog's ${await p.main().innerText()} button`);
        await assertNoSidewaysScroll(`${p.name} with its dialog open`);
        await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'detached', ...WAIT });
      });
    }
  }

  test('nothing went wrong on the pages', () => {
    assert.deepEqual(flow.pageErrors, []);
  });
});
