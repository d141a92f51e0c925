// The cashier's screens on the smallest counter screen (1024x600), light and dark: each shows its
// heading, none makes the whole window scroll sideways, and each screen's main button is in sight.
// The start screen is seen in both themes before the shift is accepted; the Z-report is the
// administrator's, so the flow ends signed in as one.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { goInApp, signIn, signOut } from './lib/adminPage.mjs';
import { saveShot } from './lib/browser.mjs';
import { acceptShift, startScreen } from './lib/cashierShift.mjs';
import { startTillFlow } from './lib/enrolled.mjs';

const WAIT = { timeout: 30_000 };
const LONG = { timeout: 90_000 };
const SMALL = { width: 1024, height: 600 };
const THEMES = ['light', 'dark'];

let flow;
let page;

const heading = (name) => page.getByRole('heading', { level: 1, name, exact: true }).filter({ visible: true });
const button = (name) => page.getByRole('button', { name, exact: true });

// Each screen: how it is reached (after the previous one), its level-1 heading, what shows once its
// data is in, and its main button. The start screen is reached by signing in.
const SCREENS = [
  { name: 'shift-start', heading: 'Accept your shift', main: () => page.getByRole('button', { name: /^Accept shift/ }) },
  { name: 'home', path: '/dashboard', heading: 'Cashier Dashboard', main: () => page.getByRole('region', { name: 'Shift' }).getByRole('button', { name: 'End shift' }) },
  { name: 'waiter-tabs', path: '/dashboard/cashier/employees', heading: 'Waiter Tabs', ready: () => page.getByText('Pick a waiter', { exact: true }) },
  { name: 'staff-meal', path: '/dashboard/cashier/staff-meal', heading: 'Staff meal', ready: () => page.getByText(/Br left today$/), main: () => button('Record staff meal') },
  { name: 'shift-report', path: '/dashboard/cashier/shift', heading: 'Shift Report', ready: () => page.getByText(/Shift #\d+ · open/), main: () => button('Close shift') },
  { name: 'z-report', admin: true, path: '/dashboard/reports', heading: 'Z-Report', main: () => button('Generate Report') },
];

async function shot(name, theme) {
  await saveShot(page, `cashier-pages-narrow-${name}-1024x600-${theme}`, { settle: true });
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

// The screen's scrollers back at their top (the same screen seen again keeps its inner scroll);
// the rail keeps its own.
async function scrollToTop(locator) {
  await locator.evaluate((el) => {
    for (let p = el.parentElement; p; p = p.parentElement) p.scrollTop = 0;
    document.scrollingElement.scrollTop = 0;
  });
}

// Scrolls up and down only to the element; any sideways scroller is put back, so a button pushed
// off to the side is still caught.
async function scrollDownTo(locator) {
  await locator.evaluate((el) => {
    const sideways = [];
    for (let p = el.parentElement; p; p = p.parentElement) if (p.scrollWidth > p.clientWidth) sideways.push([p, p.scrollLeft]);
    el.scrollIntoView({ block: 'center', inline: 'nearest' });
    for (const [p, left] of sideways) p.scrollLeft = left;
  });
}

// Whether the element lies wholly inside the window and every box that clips it, with its middle
// on top there (not under a footer, a toast or another layer). A disabled button lets the pointer
// through, so for the look-up it takes the pointer back.
async function placement(locator) {
  return locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const pointer = el.style.pointerEvents;
    el.style.pointerEvents = 'auto';
    const box = { left: 0, right: innerWidth, top: 0, bottom: innerHeight };
    for (let p = el.parentElement; p; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const b = p.getBoundingClientRect();
      if (s.overflowX !== 'visible') [box.left, box.right] = [Math.max(box.left, b.left), Math.min(box.right, b.right)];
      if (s.overflowY !== 'visible') [box.top, box.bottom] = [Math.max(box.top, b.top), Math.min(box.bottom, b.bottom)];
    }
    const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    el.style.pointerEvents = pointer;
    const onTop = !!top && (el === top || el.contains(top));
    const inside = r.left >= box.left - 1 && r.right <= box.right + 1 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
    const round = (o) => Object.fromEntries(Object.entries(o).map(([k, v]) => [k, Math.round(v)]));
    return { button: round({ left: r.left, right: r.right, top: r.top, bottom: r.bottom }), clip: round(box), onTop, whole: onTop && inside };
  });
}

async function assertInSight(locator, what) {
  await locator.waitFor(WAIT);
  await scrollDownTo(locator);
  const p = await placement(locator);
  assert.ok(p.whole, `${what} in sight at 1024x600: ${JSON.stringify(p)}`);
}

describe("the cashier's screens on a 1024x600 screen", { concurrency: 1 }, () => {
  before(async () => {
    flow = await startTillFlow({ viewport: SMALL });
    ({ page } = flow);
    page.on('dialog', (d) => d.accept());
    await signIn(page, 'cashier', 'cashier123');
    await startScreen(page).waitFor(LONG);
  });

  after(async () => {
    await flow?.stop();
  });

  for (const s of SCREENS) {
    for (const theme of THEMES) {
      test(`${theme}: ${s.name} shows its heading, fits the width${s.main ? ' and its main button is in sight' : ''}`, async () => {
        if (s.admin && theme === THEMES[0]) {
          await signOut(page, 'Dawit Haile');
          await signIn(page, 'admin', 'admin123');
          await heading('Admin Dashboard').waitFor(LONG);
          // The sign-out's toast would stand over the page in its picture.
          await page.getByText('Logged out successfully').waitFor({ state: 'detached', ...WAIT });
        }
        await useTheme(theme);
        if (s.path) await goInApp(page, s.path);
        await heading(s.heading).waitFor(WAIT);
        if (s.ready) await s.ready().first().waitFor(LONG);
        if (s.main) await s.main().waitFor(WAIT);
        assert.ok(await heading(s.heading).first().isVisible(), `${s.name}: the heading is shown`);
        await assertNoSidewaysScroll(s.name);
        await scrollToTop(heading(s.heading).first());
        await shot(s.name, theme);
        if (s.main) await assertInSight(s.main(), `${s.name}: the ${(await s.main().innerText()).trim()} button`);
        if (s.name === 'shift-start' && theme === THEMES.at(-1)) await acceptShift(page);
      });
    }
  }

  test('nothing went wrong on the screens', () => {
    assert.deepEqual(flow.pageErrors, []);
  });
});
