// Order entry with a big menu: the till in browser mode (chromium, devcloud) with a 500-item menu
// in its local database and a 30-line cart on the order-entry page. Figures:
//  - a tap on a tile until the tile and the cart show the new quantity, at the frame after
//    (median of ORDER_ENTRY_BENCH_TAPS taps, 40);
//  - tiles redrawn per tap (1 expected) and by the menu reload that follows a sync with the menu
//    unchanged (0 expected), counted in the production bundle from React's commits: a devtools
//    hook installed before the page loads walks each committed tree, and a tile counts as redrawn
//    when its host fiber is another object than at the commit before (a memo that bails out keeps
//    its child fiber). The counter is checked on the first render (every tile once) first;
//  - the reference in the same run: the page's first render of all tiles (opened from the home to
//    every tile painted, median of ORDER_ENTRY_BENCH_RUNS, 5). The tap's ratio to it is printed.
// The bench fails when a tap redraws other tiles or the reload redraws any.
import { existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { goInApp, signIn } from '../../e2e/lib/adminPage.mjs';
import { startBackOffice } from '../../e2e/lib/backOffice.mjs';
import { cashierHome, passShiftGate } from '../../e2e/lib/cashierShift.mjs';
import { startTillFlow } from '../../e2e/lib/enrolled.mjs';
import { openOrderEntryFor } from '../../e2e/lib/orderEntry.mjs';
import { REPO_DIR, TILL_BINARY, until } from '../../e2e/lib/till.mjs';
import { localRows, tillCall } from '../../e2e/lib/tillIpc.mjs';
import { cleanups, median } from '../lib/common.mjs';
import { machine, reportAgainstReference } from '../lib/reference.mjs';

const BUILD = path.resolve(REPO_DIR, process.env.TILL_BUILD ?? 'build');
const MENU_SIZE = 500;
const CART_LINES = 30;
const TAPS = Number(process.env.ORDER_ENTRY_BENCH_TAPS ?? 40);
const RUNS = Number(process.env.ORDER_ENTRY_BENCH_RUNS ?? 5);
const WAIT = { timeout: 120_000 };
const LOCAL_DB = 'sqlite:cafe_local.db';
const CASHIER = 'user-cashier';
const ENTRY_PATH = '/dashboard/cashier/create-order';
const TILE = '[data-item-id]';
const BATCH = 100;

// In the page before anything loads: the devtools hook React's production bundle looks for.
// `__redraws.arm()` notes the tiles' fibers as they stand; while counting, each commit adds the
// tiles whose host fiber changed since the commit before.
function installRedrawCounter(tileSelector) {
  const seen = new WeakMap();
  const state = { counting: false, commits: 0, redrawn: 0, tiles: 0, root: null };
  const walk = (root, count) => {
    let tiles = 0;
    const stack = root?.current ? [root.current] : [];
    while (stack.length) {
      const f = stack.pop();
      // 5: a host element.
      if (f.tag === 5 && f.stateNode instanceof Element && f.stateNode.matches(tileSelector)) {
        tiles++;
        if (seen.get(f.stateNode) !== f) {
          if (count) state.redrawn++;
          seen.set(f.stateNode, f);
        }
      }
      if (f.sibling) stack.push(f.sibling);
      if (f.child) stack.push(f.child);
    }
    state.tiles = tiles;
  };
  state.arm = () => {
    walk(state.root, false);
    state.commits = 0;
    state.redrawn = 0;
    state.counting = true;
  };
  state.stop = () => {
    state.counting = false;
    return { commits: state.commits, redrawn: state.redrawn, tiles: state.tiles };
  };
  window.__redraws = state;
  let renderers = 0;
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject(internals) {
      renderers += 1;
      this.renderers.set(renderers, internals);
      return renderers;
    },
    onCommitFiberRoot(_id, root) {
      state.root = root;
      if (!state.counting) return;
      state.commits++;
      walk(root, true);
    },
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    setStrictMode() {},
    checkDCE() {},
  };
}

// The menu: the cloud's demo items (pulled by the till) and as many more, stored as the till
// keeps pulled items, to make MENU_SIZE.
async function storeMenu(till) {
  await tillCall(till, 'plugin:sql|load', { db: LOCAL_DB });
  const count = async () => (await localRows(till, 'SELECT count(*) AS n FROM menuItems'))[0].n;
  const pulled = await until(async () => {
    const n = await count();
    return n > 0 ? n : null;
  }, 'the cloud menu on the till', 60_000);
  const rows = [];
  for (let n = 0; rows.length < MENU_SIZE - pulled; n++) {
    const main = n % 3 === 0 ? 'food' : 'drinks';
    const category = `Bench ${main} ${n % 12}`;
    const item = {
      id: `bench-item-${String(n).padStart(3, '0')}`,
      name: `Bench item ${String(n).padStart(3, '0')}`,
      price: 20 + (n % 37) * 5 + (n % 4) * 0.25,
      category,
      main_category: main,
      sub_category: category,
      is_available: true,
      categories: [],
      predefined_notes: n % 5 === 0 ? ['No sugar', 'Extra hot'] : [],
    };
    rows.push(item);
  }
  for (let i = 0; i < rows.length; i += BATCH) {
    const batch = rows.slice(i, i + BATCH);
    await tillCall(till, 'plugin:sql|execute', {
      db: LOCAL_DB,
      query: `INSERT INTO menuItems (id, name, category, main_category, sub_category, is_available, synced, raw_json) VALUES ${batch.map(() => '(?, ?, ?, ?, ?, 1, 1, ?)').join(', ')}`,
      values: batch.flatMap((r) => [r.id, r.name, r.category, r.main_category, r.sub_category, JSON.stringify(r)]),
    });
  }
  return count();
}

// In the page: the order-entry page opened from the home, timed to the frame after every tile
// is drawn; with the counter armed, so the tiles' first render is counted too.
function firstRender(page, expected) {
  return page.evaluate(
    async ({ to, tile, expected }) => {
      window.__redraws.arm();
      const started = performance.now();
      history.pushState(null, '', to);
      dispatchEvent(new PopStateEvent('popstate'));
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        if (document.querySelectorAll(tile).length >= expected) break;
        if (performance.now() - started > 60_000) throw new Error('the tiles did not appear');
      }
      await new Promise((r) => setTimeout(r, 0));
      const ms = performance.now() - started;
      // Later commits of the opening (the delivery methods, the places) redraw no tile.
      await new Promise((r) => setTimeout(r, 500));
      return { ms, ...window.__redraws.stop() };
    },
    { to: ENTRY_PATH, tile: TILE, expected },
  );
}

// In the page: one tap on a tile, timed until the tile's badge and its cart line show `qty`, at
// the frame after. With `count`, the tiles redrawn by the tap's commits (until they settle).
function tap(page, id, qty, count) {
  return page.evaluate(
    async ({ id, qty, count }) => {
      const tile = document.querySelector(`[data-item-id="${CSS.escape(id)}"]`);
      const name = tile.querySelector('span').textContent;
      const lineQty = () =>
        [...document.querySelectorAll('section[aria-label="Order Summary"] li')]
          .find((li) => li.getAttribute('aria-label') === name)
          ?.querySelector('[aria-label="Quantity"]')?.textContent;
      const badge = () => tile.querySelector('[data-testid="in-cart-qty"]')?.textContent;
      if (count) window.__redraws.arm();
      const started = performance.now();
      tile.click();
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        if (parseInt(badge() ?? '0', 10) === qty && Number(lineQty()) === qty) break;
        if (performance.now() - started > 10_000) throw new Error(`the tap on ${name} did not show ${qty}`);
      }
      await new Promise((r) => setTimeout(r, 0));
      const ms = performance.now() - started;
      if (!count) return { ms };
      await new Promise((r) => setTimeout(r, 300));
      return { ms, ...window.__redraws.stop() };
    },
    { id, qty, count },
  );
}

// The back office saves a menu item again: the till's change feed hears of it at its next sync
// tick and drops its cached menu, so the reload the page does after a sync reads every item afresh
// from the local rows (new objects). Counted from the feed's answer until the page has been quiet
// for a second, the reload raised at once as the end of a sync cycle raises it. With `price` the
// item's local row changes first, as a menu pull stores a changed price.
async function reloadAfterSync(page, till, office, price) {
  const feed = page.waitForResponse(async (r) => {
    if (new URL(r.url()).pathname !== '/api/sync/changes' || r.status() !== 200) return false;
    const body = await r.json().catch(() => null);
    return (body?.events ?? body?.data?.events ?? []).some((e) => e.entityType === 'menu_item');
  }, WAIT);
  if (price !== undefined) {
    await tillCall(till, 'plugin:sql|execute', {
      db: LOCAL_DB,
      query: "UPDATE menuItems SET raw_json = json_set(raw_json, '$.price', ?) WHERE id = 'item-macchiato'",
      values: [price],
    });
  }
  await office.saveItem(price === undefined ? {} : { price });
  await feed;
  return page.evaluate(async (event) => {
    const r = window.__redraws;
    // The feed's events are applied as soon as its answer is read.
    await new Promise((res) => setTimeout(res, 100));
    r.arm();
    window.dispatchEvent(new CustomEvent(event));
    const started = performance.now();
    let last = r.commits;
    let quietSince = performance.now();
    for (;;) {
      await new Promise((res) => setTimeout(res, 50));
      if (r.commits !== last) {
        last = r.commits;
        quietSince = performance.now();
      }
      if (r.commits > 0 && performance.now() - quietSince > 1_000) break;
      if (performance.now() - started > 30_000) break;
    }
    return r.stop();
  }, 'local-data-changed');
}

async function main() {
  if (!existsSync(TILL_BINARY)) throw new Error(`${TILL_BINARY} is not built (make till)`);
  const loadBefore = os.loadavg()[0];
  let backOffice;
  const flow = await startTillFlow({
    viewport: { width: 1280, height: 800 },
    tillEnv: { TILL_LOG: 'warn' },
    onContext: (context) => context.addInitScript(installRedrawCounter, TILE),
    prepare: async (cloud) => {
      const office = await startBackOffice(cloud, 'Bench back office');
      await office.openShift(CASHIER);
      // The owner saving Macchiato again, as it is or with `fields` changed.
      backOffice = {
        async saveItem(fields) {
          const body = { user_id: 'user-admin', name: 'Macchiato', ...fields };
          const r = await cloud.api('PUT', '/menu/items/item-macchiato', { token: office.token, body });
          if (r.status !== 200) throw new Error(`menu item save: ${r.status} ${JSON.stringify(r.body)}`);
        },
      };
    },
  });
  cleanups.push(() => void flow.stop());
  const problems = [];
  try {
    const { page, till } = flow;
    const stored = await storeMenu(till);
    if (stored !== MENU_SIZE) throw new Error(`${stored} menu items on the till, not ${MENU_SIZE}`);
    await signIn(page, 'cashier', 'cashier123');
    await passShiftGate(page);
    // The waiter picked once; the page is opened again from the home for each run.
    await openOrderEntryFor(page, 'Abebe Kebede');
    await page.locator(TILE).nth(MENU_SIZE - 1).waitFor(WAIT);

    const renders = [];
    for (let i = 0; i < RUNS; i++) {
      await goInApp(page, '/dashboard');
      await cashierHome(page).waitFor(WAIT);
      const run = await firstRender(page, MENU_SIZE);
      // The counter itself, on a case whose answer is known: every tile drawn once.
      if (run.redrawn !== MENU_SIZE || run.tiles !== MENU_SIZE) {
        throw new Error(`the redraw counter saw ${run.redrawn} tiles drawn of ${run.tiles} on the first render, not ${MENU_SIZE}`);
      }
      renders.push(run.ms);
    }

    const ids = await page.locator(TILE).evaluateAll((tiles) => tiles.map((t) => t.getAttribute('data-item-id')));
    const cartIds = ids.filter((_, i) => i % Math.floor(MENU_SIZE / CART_LINES) === 0).slice(0, CART_LINES);
    const quantities = new Map();
    const perTap = [];
    // The cart built one line at a time, each tap counted.
    for (const id of cartIds) {
      quantities.set(id, 1);
      perTap.push((await tap(page, id, 1, true)).redrawn);
    }
    const taps = [];
    for (let i = 0; i < TAPS; i++) {
      const id = cartIds[(i * 7) % CART_LINES];
      quantities.set(id, quantities.get(id) + 1);
      taps.push((await tap(page, id, quantities.get(id), false)).ms);
    }
    // A few more counted taps with all 30 lines in the cart.
    for (let i = 0; i < 10; i++) {
      const id = cartIds[(i * 11) % CART_LINES];
      quantities.set(id, quantities.get(id) + 1);
      perTap.push((await tap(page, id, quantities.get(id), true)).redrawn);
    }

    const reloads = [];
    for (let i = 0; i < 2; i++) reloads.push(await reloadAfterSync(page, till, backOffice));
    // The control: with a price changed the reload replaces the menu, and every tile redraws.
    const changed = await reloadAfterSync(page, till, backOffice, 46);
    if (changed.redrawn !== MENU_SIZE) {
      throw new Error(`a reload after a menu change redrew ${changed.redrawn} tiles, not ${MENU_SIZE}: the reloads did not read the menu afresh`);
    }
    const reloadRedrawn = Math.max(...reloads.map((r) => r.redrawn));
    if (perTap.some((n) => n !== 1)) problems.push(`a tap redrew other tiles: ${perTap.join(', ')}`);
    if (reloadRedrawn !== 0) problems.push(`the reload after a sync redrew ${reloadRedrawn} tiles`);
    if (reloads.some((r) => r.commits === 0)) problems.push('a sync cycle ended without the page reloading');

    const reference = median(renders);
    const tapMs = median(taps);
    const metrics = {
      tap_to_paint_ms: { value: tapMs, unit: 'ms', note: `a tap until its tile and the ${CART_LINES}-line cart show the new quantity, painted` },
      tiles_redrawn_per_tap: { value: median(perTap), unit: 'tiles', note: `median over ${perTap.length} taps (max ${Math.max(...perTap)}); 1 expected` },
      reload_tiles_redrawn: { value: reloadRedrawn, unit: 'tiles', note: 'most over the menu reloads after a sync with the menu unchanged; 0 expected' },
      first_render_ms: { value: reference, unit: 'ms', note: `the page opened from the home to all ${MENU_SIZE} tiles painted` },
    };
    const result = {
      bench: 'order-entry',
      when: new Date().toISOString(),
      machine: { ...machine(), load_before: Number(loadBefore.toFixed(1)), load_after: Number(os.loadavg()[0].toFixed(1)) },
      runs: { menu_items: MENU_SIZE, cart_lines: CART_LINES, taps: TAPS, first_renders: RUNS, reload_commits: reloads.map((r) => r.commits), changed_menu_redrawn: changed.redrawn },
      metrics,
    };
    await reportAgainstReference(result, { build: BUILD, title: 'order-entry figures against the reference run:' });
    console.log(`order-entry: ${MENU_SIZE} tiles, a ${CART_LINES}-line cart, ${TAPS} timed taps, ${RUNS} first renders (medians)`);
    console.log(`order-entry: tap to tile and cart painted ${tapMs.toFixed(1)} ms, ${(tapMs / reference).toFixed(3)}x the first render of all tiles (${reference.toFixed(0)} ms)`);
    console.log(`order-entry: tiles redrawn per tap ${perTap.join(' ')}; after a sync with the menu unchanged ${reloads.map((r) => `${r.redrawn} in ${r.commits} commits`).join(', ')}; with a price changed ${changed.redrawn}`);
  } finally {
    await flow.stop();
  }
  if (problems.length) throw new Error(problems.join('; '));
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(`order-entry bench failed: ${e.stack ?? e.message}`);
    process.exit(1);
  },
);
