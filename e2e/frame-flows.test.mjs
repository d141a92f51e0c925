// The dashboard frame in a real browser: every entry of the cashier's rail can be reached on the
// till's screen sizes, the administrator's sidebar shows its labels whole, and a page whose till
// went away says so.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { signIn as signInOn, signOut as signOutOn } from './lib/adminPage.mjs';
import { saveShot } from './lib/browser.mjs';
import { passShiftGate } from './lib/cashierShift.mjs';
import { startTillFlow } from './lib/enrolled.mjs';
import { sleep } from './lib/till.mjs';

const WAIT = { timeout: 30_000 };
const RAIL_LABELS = ['Home', 'New', 'Quick', 'Tabs', 'Orders', 'Delivery', 'Orgs', 'Meal', 'Payments', 'Sold', 'Expenses', 'Printers'];
let flow;
let cloud;
let till;
let page;
let pageErrors;

async function shot(name) {
  // Toasts of earlier steps gone (a pointer resting on one holds it) and colour transitions
  // finished: the picture shows the frame at rest.
  await page.mouse.move(page.viewportSize().width - 10, page.viewportSize().height / 2);
  await page.locator('[role="status"]').filter({ hasText: 'Logged out successfully' }).waitFor({ state: 'hidden', ...WAIT });
  await saveShot(page, `frame-${name}`, { animations: 'disabled' });
}

const signIn = (name, secret) => signInOn(page, name, secret);
const signOut = (fullName) => signOutOn(page, fullName);

const fullNameOf = (username) => cloud.demo.users.find((u) => u.username === username).full_name;

// Whether a person sees the element whole: inside the box that scrolls it, at least `minHeight`
// tall and on top at its centre (not under the scroll cue or anything else).
function seenWhole(locator, box, minHeight) {
  return locator.evaluate(
    (el, [boxSelector, least]) => {
      const r = el.getBoundingClientRect();
      const b = el.closest(boxSelector).getBoundingClientRect();
      const inside = r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5 && r.height >= least;
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return inside && el.contains(top);
    },
    [box, minHeight],
  );
}

const listScroll = (list) => list.evaluate((el) => ({ top: el.scrollTop, overflow: el.scrollHeight - el.clientHeight }));

before(async () => {
  flow = await startTillFlow();
  ({ cloud, till, page, pageErrors } = flow);
});

after(() => flow?.stop());

test('every entry of the cashier rail can be reached, with a cue while more lie beyond', async () => {
  await signIn('cashier', 'cashier123');
  await passShiftGate(page);
  const rail = page.getByRole('navigation', { name: 'Cashier navigation' });
  const list = page.getByTestId('cashier-rail-list');
  const below = rail.getByRole('button', { name: 'More entries below' });
  const above = rail.getByRole('button', { name: 'More entries above' });

  for (const [width, height, fits] of [
    [1280, 800, true],
    [1024, 600, false],
  ]) {
    const size = `${width}x${height}`;
    await page.setViewportSize({ width, height });
    await list.evaluate((el) => el.scrollTo({ top: 0 }));
    if (fits) {
      assert.equal((await listScroll(list)).overflow <= 0, true, `${size}: the rail fits without scrolling`);
      await sleep(100);
      assert.equal(await below.count(), 0, `${size}: no cue when nothing lies below`);
    } else {
      await below.waitFor({ state: 'visible', ...WAIT });
      assert.equal(await above.count(), 0, `${size}: no upward cue at the top`);
    }
    assert.deepEqual(await rail.locator('a').allTextContents(), RAIL_LABELS);
    await shot(`cashier-rail-${size}`);

    for (const label of RAIL_LABELS) {
      const link = rail.getByRole('link', { name: label, exact: true });
      await link.scrollIntoViewIfNeeded();
      // Touch targets stay large.
      assert.equal(await seenWhole(link, '[data-testid="cashier-rail-list"]', 44), true, `${size}: ${label} is seen whole`);
      const href = await link.getAttribute('href');
      await link.click();
      await page.waitForURL((u) => u.pathname === href, WAIT);
      // The rail marks the entry when it renders for the new address, a moment after the URL.
      await rail.locator(`a[href="${href}"][aria-current="page"]`).waitFor(WAIT).catch(() => undefined);
      assert.equal(await link.getAttribute('aria-current'), 'page', `${size}: ${label} is the open entry`);
    }

    if (!fits) {
      // At the end of the list the cue points back up only.
      await above.waitFor({ state: 'visible', ...WAIT });
      assert.equal(await below.count(), 0);
      await shot(`cashier-rail-${size}-end`);
      // The cue itself scrolls: back to the top, then one tap down.
      await list.evaluate((el) => el.scrollTo({ top: 0 }));
      await below.waitFor({ state: 'visible', ...WAIT });
      await below.click();
      await page.waitForFunction((el) => el.scrollTop > 0, await list.elementHandle(), WAIT);
    }
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await signOut(fullNameOf('cashier'));
});

test('the administrator sidebar shows every label whole and every entry can be scrolled to', async () => {
  await signIn('admin', 'admin123');
  await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(WAIT);
  const sidebar = page.getByRole('complementary', { name: 'Main navigation' });
  await sidebar.getByRole('link', { name: 'Inventory Management' }).waitFor(WAIT);
  await sidebar.getByRole('button', { name: 'More entries below' }).waitFor({ state: 'visible', ...WAIT });
  const clipped = await sidebar.locator('a span, p').evaluateAll((els) =>
    els
      .filter((el) => el.scrollWidth > el.clientWidth + 0.5 || getComputedStyle(el).textOverflow === 'ellipsis')
      .map((el) => el.textContent),
  );
  assert.deepEqual(clipped, []);
  await shot('admin-sidebar');
  const links = await sidebar.locator('a[href]').all();
  assert.equal(links.length, 21);
  for (const link of links) {
    await link.scrollIntoViewIfNeeded();
    assert.equal(await seenWhole(link, '[data-testid="main-nav-list"]', 32), true, `${await link.textContent()} is seen whole`);
  }
  await sidebar.getByRole('button', { name: 'More entries above' }).waitFor({ state: 'visible', ...WAIT });
  assert.equal(await sidebar.getByRole('button', { name: 'More entries below' }).count(), 0);
  await signOut(fullNameOf('admin'));
  assert.deepEqual(pageErrors, []);
});

test('a page whose till stopped says so on screen and does not hammer the till', async () => {
  await signIn('cashier', '2222');
  await passShiftGate(page);
  const sockets = [];
  page.on('websocket', (ws) => sockets.push(ws.url()));

  process.kill(till.pid, 'SIGKILL');
  await till.exited;
  const notice = page.getByRole('alert').filter({ hasText: 'The till has stopped' });
  await notice.waitFor(WAIT);
  assert.match(await notice.textContent(), /Start it again, then open the address it prints\./);
  await shot('till-stopped');

  // The page under the notice cannot be used any more.
  const home = page.getByRole('navigation', { name: 'Cashier navigation' }).getByRole('link', { name: 'Orders', exact: true });
  const covered = await home.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return !el.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
  });
  assert.equal(covered, true);

  // The retries space out: a few attempts over several seconds, never a stream of them.
  const seen = sockets.length;
  await sleep(6_000);
  const attempts = sockets.length - seen;
  assert.ok(attempts >= 1 && attempts <= 4, `${attempts} attempts to reconnect in 6 s`);
  await notice.waitFor(WAIT);
});
