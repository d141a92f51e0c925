// The back office's orders page over a busy month: the till in browser mode (chromium, devcloud)
// with ORDERS_PAGE_BENCH_ORDERS (20,000) orders of the last 30 days in its local database, most
// of them paid (each with its payment), written after the till's first start migrated it; the
// devcloud holds the same orders and payments. Then the same at ten times the orders
// (ORDERS_PAGE_BENCH_SCALES, "1,10"), each scale on a fresh till, so the growth of each figure
// shows beside it. Signed in as the administrator (no look-back limit). Figures, each the median
// of ORDERS_PAGE_BENCH_RUNS (5) runs, with the cloud up and then down (signed in first, then the
// `down` fault):
//  - navigation from the dashboard (once it has painted its figures) to the page's first rows
//    painted (its `till:orders-painted` mark);
//  - a filter change (the Status "Paid" button, then "All" again) to the table repainted, at the
//    frame after;
//  - with ORDERS_PAGE_BENCH_PROFILE=1, one more navigation each way under chromium's CPU profiler:
//    the profile is kept beside the results and its heaviest functions (self time) printed;
//  - the reference in the same run: bare reads of the rows the page loads (every order and every
//    payment) through the same SQL bridge the page uses. Ratios to it are printed beside the figures.
// Aims (at the first scale, cloud up and down): first rows painted <= 300 ms, a filter <= 50 ms;
// the bench exits non-zero when one is not met.
import { existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { signIn } from '../../e2e/lib/adminPage.mjs';
import { startTillFlow } from '../../e2e/lib/enrolled.mjs';
import { REPO_DIR, TILL_BINARY } from '../../e2e/lib/till.mjs';
import { bareReads } from '../lib/bridgeReads.mjs';
import { printHeaviest, underProfiler } from '../lib/cpuProfile.mjs';
import { cleanups, median } from '../lib/common.mjs';
import { benchOrder, benchPayment, LOCAL_DB, storeLocally } from '../lib/orderHistory.mjs';
import { leaveToDashboard, navigateToMark } from '../lib/paintNavigation.mjs';
import { machine, reportAgainstReference } from '../lib/reference.mjs';

const BUILD = path.resolve(REPO_DIR, process.env.TILL_BUILD ?? 'build');
const ORDERS = Number(process.env.ORDERS_PAGE_BENCH_ORDERS ?? 20_000);
const SCALES = (process.env.ORDERS_PAGE_BENCH_SCALES ?? '1,10').split(',').map(Number).filter((n) => n > 0);
const AIMS = { navigation: 300, filter: 50 };
const RUNS = Number(process.env.ORDERS_PAGE_BENCH_RUNS ?? 5);
const DAYS = 30;
const WAIT = { timeout: 120_000 };
// The first load with the cloud up merges every cloud order: it may take long.
const LOAD_LIMIT_MS = Number(process.env.ORDERS_PAGE_BENCH_LOAD_LIMIT_MS ?? 600_000);
const ORDERS_PATH = '/dashboard/orders';
const MARK = 'till:orders-painted';
const CASHIER = 'user-cashier';
const TYPES = ['cafe', 'restaurant', 'cafe', 'barista'];
// Records per push to the cloud (its limit is 500).
const CLOUD_BATCH = 400;

// The month's orders, newest first, and the payments of the paid ones: one in five waits, one
// in fifty was voided.
function month(count) {
  const now = Date.now();
  const span = DAYS * 86_400_000;
  const orders = [];
  const payments = [];
  for (let n = 0; n < count; n++) {
    const at = new Date(now - 120_000 - Math.floor((n * span) / count)).toISOString();
    const voided = n % 50 === 1;
    const paid = !voided && n % 5 !== 0;
    const status = voided ? 'cancelled' : paid ? 'completed' : 'pending';
    const order = benchOrder(n, { id: `month-order-${n}`, at, number: count - n, status, paid, type: TYPES[n % TYPES.length] });
    orders.push(order);
    if (paid) payments.push(benchPayment(n, order, { id: `month-payment-${n}`, processedBy: CASHIER }));
  }
  return { orders, payments };
}

// The same month in the cloud, pushed by another till of the branch.
async function storeInCloud(cloud, { orders, payments }) {
  const other = await cloud.enroll('Bench other till');
  const byOrder = new Map(payments.map((p) => [p.order_id, p]));
  const half = CLOUD_BATCH / 2;
  for (let i = 0; i < orders.length; i += half) {
    const batch = orders.slice(i, i + half);
    const body = { orders: batch, payments: batch.map((o) => byOrder.get(o.id)).filter(Boolean) };
    const r = await cloud.api('POST', '/orders/sync', { token: other.token, body });
    if (r.status !== 200) throw new Error(`cloud push: ${r.status} ${JSON.stringify(r.body).slice(0, 300)}`);
  }
}

const navigate = (page, limitMs) => navigateToMark(page, { to: ORDERS_PATH, mark: MARK, limitMs });

// In the page: a press on a Status button of the filter panel, timed until the table (or the
// empty message in its place) shows other rows, at the frame after.
function filterChange(page, label) {
  return page.evaluate(async (label) => {
    const panel = [...document.querySelectorAll('button, [role="radio"]')].filter(
      (b) => b.textContent.trim() === label && !b.closest('table') && (b.hasAttribute('aria-pressed') || b.getAttribute('role') === 'radio'),
    );
    if (panel.length !== 1) throw new Error(`${panel.length} Status buttons "${label}" on the page`);
    const listed = () => {
      const table = document.querySelector('table');
      return table ? table.innerText : (document.body.innerText.match(/No orders match these filters\./)?.[0] ?? '');
    };
    const before = listed();
    const started = performance.now();
    panel[0].click();
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      if (listed() !== before) break;
      if (performance.now() - started > 30_000) throw new Error(`the table did not change after "${label}"`);
    }
    await new Promise((r) => requestAnimationFrame(r));
    return performance.now() - started;
  }, label);
}

const PROFILE = process.env.ORDERS_PAGE_BENCH_PROFILE === '1';

// One navigation under the CPU profiler: the profile kept under the build, the heaviest
// functions by self time printed (the bundle is minified: names with their place in it).
async function profiledNavigation(page, cloud, label) {
  await leave(page);
  const since = (await cloud.log()).at(-1)?.seq ?? 0;
  const navStart = new Date().toISOString();
  const file = path.join(BUILD, 'bench', `orders-page-${label}.cpuprofile`);
  const { value: ms, heaviest } = await underProfiler(page, file, () => navigate(page, LOAD_LIMIT_MS));
  console.log(`orders-page: profiled navigation, cloud ${label} from ${navStart.slice(11, 23)}: ${ms.toFixed(0)} ms (${path.relative(REPO_DIR, file)}); self time:`);
  printHeaviest(heaviest);
  for (const e of (await cloud.log()).filter((x) => x.seq > since && x.method !== 'OPTIONS')) {
    console.log(`  cloud ${e.at.slice(11, 23)} ${e.method} ${e.path} ${new URLSearchParams(e.query)} ${e.status ?? e.fault} in ${e.duration_ms} ms`);
  }
  return ms;
}

const HOME_MARK = 'till:admin-home-painted';

// Back on the dashboard, once it has painted its own figures: the dashboard's loads are its own
// cost, not the orders page's.
async function leave(page) {
  await page.evaluate((mark) => performance.clearMarks(mark), HOME_MARK);
  await leaveToDashboard(page, WAIT);
  await page.waitForFunction((mark) => performance.getEntriesByName(mark).length > 0, HOME_MARK, WAIT);
}

async function timedNavigations(page, runs) {
  const out = [];
  for (let i = 0; i < runs; i++) {
    await leave(page);
    out.push(await navigate(page, LOAD_LIMIT_MS));
  }
  return out;
}

// RUNS navigations and RUNS filter changes (each a change: "Paid", then "All" again).
async function measure(page) {
  const navigations = await timedNavigations(page, RUNS);
  const filters = [];
  for (let i = 0; i < RUNS; i++) {
    filters.push(await filterChange(page, 'Paid'));
    await filterChange(page, 'All');
  }
  return { navigations, filters };
}

// One till over `count` orders: its figures, each a median of RUNS.
async function runScale(count) {
  const flow = await startTillFlow({ viewport: { width: 1440, height: 900 }, tillEnv: { TILL_LOG: 'warn' } });
  cleanups.push(() => void flow.stop());
  try {
    const { page, till, cloud } = flow;
    page.on('crash', () => console.error(`orders-page: the page crashed (${count} orders); page errors: ${flow.pageErrors.slice(-3).join(' | ')}`));
    const data = month(count);
    const stored = await storeLocally(till, data.orders, data.payments);
    await storeInCloud(cloud, data);

    await signIn(page, 'admin', 'admin123');
    await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(WAIT);
    // The first visit after sign-in; timed, not counted.
    const first = PROFILE ? await profiledNavigation(page, cloud, `first-${count}`) : await navigate(page, LOAD_LIMIT_MS);
    const up = await measure(page);
    if (PROFILE) await profiledNavigation(page, cloud, `up-${count}`);

    await cloud.fault({ mode: 'down' });
    await page.evaluate(() => window.dispatchEvent(new Event('offline')));
    await page.waitForFunction(() => window.isSyncOnline === false, null, WAIT);
    const down = await measure(page);
    if (PROFILE) await profiledNavigation(page, cloud, `down-${count}`);
    await cloud.clearFaults();

    const bare = [];
    for (let i = 0; i < RUNS; i++) {
      bare.push((await bareReads(page, LOCAL_DB, [{ query: 'SELECT * FROM orders' }, { query: 'SELECT * FROM payments' }])).ms);
    }
    return { stored, first, up, down, bare: median(bare) };
  } finally {
    await flow.stop();
  }
}

async function main() {
  if (!existsSync(TILL_BINARY)) throw new Error(`${TILL_BINARY} is not built (make till)`);
  const loadBefore = os.loadavg()[0];
  const metrics = {};
  const lines = [];
  const missed = [];
  let runs = null;
  for (const scale of SCALES) {
    const count = ORDERS * scale;
    const r = await runScale(count);
    const sfx = scale === 1 ? '' : `_${scale}x`;
    const at = scale === 1 ? '' : ` (${scale}x the orders)`;
    const aimed = scale === SCALES[0];
    const aim = (what) => (aimed ? ` (aim: <= ${AIMS[what]})` : '');
    const m = {
      [`navigation_cloud_down_ms${sfx}`]: { value: median(r.down.navigations), unit: 'ms', note: `dashboard to the first rows painted, the cloud down${at}${aim('navigation')}`, aim: aimed ? AIMS.navigation : undefined },
      [`filter_change_cloud_down_ms${sfx}`]: { value: median(r.down.filters), unit: 'ms', note: `Status "Paid" pressed to the table repainted, the cloud down${at}${aim('filter')}`, aim: aimed ? AIMS.filter : undefined },
      [`navigation_cloud_up_ms${sfx}`]: { value: median(r.up.navigations), unit: 'ms', note: `dashboard to the first rows painted, devcloud holding the same orders${at}${aim('navigation')}`, aim: aimed ? AIMS.navigation : undefined },
      [`filter_change_cloud_up_ms${sfx}`]: { value: median(r.up.filters), unit: 'ms', note: `Status "Paid" pressed to the table repainted, the cloud up${at}${aim('filter')}`, aim: aimed ? AIMS.filter : undefined },
      [`first_visit_cloud_up_ms${sfx}`]: { value: r.first, unit: 'ms', note: `the first visit after sign-in, the cloud up (one run)${at}` },
      [`bare_reads_ms${sfx}`]: { value: r.bare, unit: 'ms', note: `every order and payment read and parsed through the same bridge${at}` },
    };
    Object.assign(metrics, m);
    if (scale === SCALES[0]) runs = { runs: RUNS, days: DAYS, stored_orders: r.stored.orders, stored_payments: r.stored.payments };
    lines.push(`orders-page: ${r.stored.orders} orders and ${r.stored.payments} payments over ${DAYS} days, ${RUNS} runs each (medians)`);
    for (const [name, x] of Object.entries(m)) {
      if (name.startsWith('bare_reads_ms')) continue;
      const goal = x.aim === undefined ? '' : x.value <= x.aim ? `  aim <= ${x.aim}: met` : `  aim <= ${x.aim}: NOT MET`;
      if (x.aim !== undefined && x.value > x.aim) missed.push(name);
      lines.push(`orders-page: ${name.padEnd(32)} ${x.value.toFixed(0).padStart(7)} ms  ${(x.value / r.bare).toFixed(2).padStart(6)}x the bare reads (${r.bare.toFixed(0)} ms)${goal}`);
    }
  }
  const plain = Object.fromEntries(Object.entries(metrics).map(([k, { aim: _aim, ...v }]) => [k, v]));
  const result = {
    bench: 'orders-page',
    when: new Date().toISOString(),
    machine: { ...machine(), load_before: Number(loadBefore.toFixed(1)), load_after: Number(os.loadavg()[0].toFixed(1)) },
    runs: { ...runs, scales: SCALES },
    metrics: plain,
  };
  await reportAgainstReference(result, { build: BUILD, title: 'orders-page figures against the reference run:' });
  for (const l of lines) console.log(l);
  if (missed.length) throw new Error(`aims not met: ${missed.join(', ')}`);
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(`orders-page bench failed: ${e.stack ?? e.message}`);
    process.exit(1);
  },
);
