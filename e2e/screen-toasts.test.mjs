// Toasts on the cashier's screens in chromium at the counter PC's smallest size: at the bottom
// centre over no button, gone after their time under a resting pointer; and Amharic on screen
// drawn with the Noto Sans Ethiopic the tickets use. Pictures in light and dark.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { signIn } from './lib/adminPage.mjs';
import { startBackOffice } from './lib/backOffice.mjs';
import { saveShot } from './lib/browser.mjs';
import { cashierHome, passShiftGate } from './lib/cashierShift.mjs';
import { startTillFlow } from './lib/enrolled.mjs';
import { addItem, menuTile, openOrderEntryFor } from './lib/orderEntry.mjs';
import { sleep } from './lib/till.mjs';

const WAIT = { timeout: 30_000 };
const SHIRO_AMHARIC = 'ሽሮ ተጋቢኖ';
let flow;
let page;

const toastBar = (text) => page.getByRole('status').filter({ hasText: text }).locator('..');

// Where the toast is and the visible buttons it overlaps.
function placeOf(bar, keepClear) {
  return bar.evaluate((el, names) => {
    const r = el.getBoundingClientRect();
    const hit = (b) => b.left < r.right && r.left < b.right && b.top < r.bottom && r.top < b.bottom;
    // Controls fixed to the window (bottom bars, floating buttons), and those named, that it lies over.
    const fixed = (b) => {
      if (names.includes(b.textContent.trim())) return true;
      for (let n = b; n; n = n.parentElement) if (getComputedStyle(n).position === 'fixed') return !n.contains(el);
      return false;
    };
    const covered = [...document.querySelectorAll('button, a[href], input')]
      .filter((b) => !el.contains(b) && b.getClientRects().length > 0 && fixed(b) && hit(b.getBoundingClientRect()))
      .map((b) => b.getAttribute('aria-label') || b.getAttribute('title') || b.textContent.trim());
    // A tap on the toast reaches what lies beneath it.
    const under = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    const tapsThrough = !!under && !el.contains(under);
    return { centre: (r.left + r.right) / 2, bottom: r.bottom, top: r.top, covered, tapsThrough, width: innerWidth, height: innerHeight };
  }, keepClear);
}

async function checkToast(text, name, shownFor, keepClear = []) {
  const bar = toastBar(text);
  await bar.waitFor({ state: 'visible', ...WAIT });
  await sleep(500); // its entrance finished
  const at = await placeOf(bar, keepClear);
  assert.ok(Math.abs(at.centre - at.width / 2) <= 2, `${name}: centred (${JSON.stringify(at)})`);
  assert.ok(at.bottom > at.height * 0.6, `${name}: at the bottom (${JSON.stringify(at)})`);
  assert.deepEqual(at.covered, [], `${name}: over no button fixed to the window`);
  assert.equal(at.tapsThrough, true, `${name}: taps pass through`);
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await saveShot(page, `screen-toasts-${name}-${scheme}-1024x600`);
  }
  await page.emulateMedia({ colorScheme: 'light' });
  // A pointer resting on the toast does not hold it.
  const box = await bar.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await bar.waitFor({ state: 'hidden', timeout: shownFor + 3_000 });
}

before(async () => {
  flow = await startTillFlow({
    viewport: { width: 1024, height: 600 },
    prepare: async (cloud) => {
      const office = await startBackOffice(cloud);
      const r = await cloud.api('PUT', '/menu/items/item-shiro', { token: office.token, body: { user_id: 'user-admin', name: SHIRO_AMHARIC } });
      assert.ok(r.status < 300, JSON.stringify(r.body));
    },
  });
  page = flow.page;
  await signIn(page, 'cashier', 'cashier123');
  await passShiftGate(page);
});

after(() => flow?.stop());

test('on the cashier home with its Unhide button, a toast sits at the bottom centre over no button and goes', async () => {
  await cashierHome(page).waitFor(WAIT);
  await page.getByTitle('Hide orders, payments and totals — leave only New and Quick order').click();
  await page.getByRole('button', { name: 'Show everything' }).waitFor(WAIT);
  await page.evaluate(() =>
    window.dispatchEvent(new CustomEvent('till:download', { detail: { ok: true, path: '/home/till/Downloads/Sales of the day (2).xlsx' } })),
  );
  await checkToast('Saved to /home/till/Downloads/Sales of the day (2).xlsx', 'cashier-home-hidden', 6_000);
  await page.getByRole('button', { name: 'Show everything' }).click();
  await cashierHome(page).waitFor(WAIT);
});

test('in order entry, the added-item toast sits at the bottom centre over no fixed button nor Place Order; Amharic is drawn with Noto Sans Ethiopic', async () => {
  await openOrderEntryFor(page, 'Abebe Kebede');
  const tile = menuTile(page, SHIRO_AMHARIC);
  await tile.waitFor(WAIT);
  await addItem(page, SHIRO_AMHARIC);
  await checkToast('Added to order', 'order-entry', 2_000, ['Place Order']);
  // A longer one too: the cart's button at the foot of the window stays clear of it.
  await page.evaluate(() =>
    window.dispatchEvent(new CustomEvent('till:download', { detail: { ok: false, error: 'the download folder /srv/shared/exports cannot be used' } })),
  );
  await checkToast('Could not save the file: the download folder /srv/shared/exports cannot be used', 'order-entry-long', 8_000, ['Place Order']);

  // The face chromium really drew the dish's name with.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
  await tile.evaluate((el, name) => {
    const holder = [...el.querySelectorAll('*')].find((n) => n.childElementCount === 0 && n.textContent.trim() === name);
    holder.setAttribute('data-amharic-probe', '');
  }, SHIRO_AMHARIC);
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '[data-amharic-probe]' });
  const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
  const ethiopic = fonts.filter((f) => f.glyphCount > 1);
  assert.deepEqual(
    ethiopic.map((f) => [f.familyName, f.isCustomFont]),
    [['Noto Sans Ethiopic', true]],
    JSON.stringify(fonts),
  );
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await saveShot(page, `screen-toasts-amharic-${scheme}-1024x600`, { settle: true });
  }
  await page.emulateMedia({ colorScheme: 'light' });
  assert.deepEqual(flow.pageErrors, []);
});
