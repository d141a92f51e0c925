// The cashier home over a busy business day: the till in browser mode (chromium, devcloud) with
// 2,000 orders of the day in its local database, most of them paid (each with its payment), the
// rest waiting. Figures, each the median of several runs:
//  - sign-in to the home painted with its lists (the first load reads the local database only);
//  - one full refresh (local rows and the cloud's, on a local data change) and one local-only
//    refresh (the home opened again: its first load reads the local database only);
//  - the reference in the same run: bare reads of the same rows (the day's orders and payments)
//    through the same SQL bridge the page uses (its WebSocket to the till), without the home's work.
//  - a new order, and a new payment, shown on the home with 500 orders waiting: the row written
//    into the local database and the change event its writer sends, to the home showing it.
// The ratios to the reference are printed beside the figures. The whole run is made again at ten
// times the data, its figures beside the first's. The aims are printed beside the figures and the
// bench exits non-zero when one is not met. CASHIER_HOME_BENCH_ORDERS (2000),
// CASHIER_HOME_BENCH_WAITING (200 of them unpaid), CASHIER_HOME_BENCH_SHOWN_WAITING (500),
// CASHIER_HOME_BENCH_RUNS (5), CASHIER_HOME_BENCH_SCALES (1,10), CASHIER_HOME_BENCH_PROFILE (a
// folder: CPU profiles of a sign-in and of a new order shown).
import { existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { goInApp, signIn, signOut } from '../../e2e/lib/adminPage.mjs';
import { startBackOffice } from '../../e2e/lib/backOffice.mjs';
import { cashierHome, passShiftGate } from '../../e2e/lib/cashierShift.mjs';
import { startTillFlow } from '../../e2e/lib/enrolled.mjs';
import { REPO_DIR, TILL_BINARY } from '../../e2e/lib/till.mjs';
import { tillCall } from '../../e2e/lib/tillIpc.mjs';
import { bareReads } from '../lib/bridgeReads.mjs';
import { cleanups, median } from '../lib/common.mjs';
import { benchOrder, benchPayment, LOCAL_DB, storeLocally } from '../lib/orderHistory.mjs';
import { printHeaviest, underProfiler } from '../lib/cpuProfile.mjs';
import { machine, reportAgainstReference } from '../lib/reference.mjs';

const BUILD = path.resolve(REPO_DIR, process.env.TILL_BUILD ?? 'build');
const ORDERS = Number(process.env.CASHIER_HOME_BENCH_ORDERS ?? 2000);
const WAITING = Number(process.env.CASHIER_HOME_BENCH_WAITING ?? 200);
const SHOWN_WAITING = Number(process.env.CASHIER_HOME_BENCH_SHOWN_WAITING ?? 500);
const RUNS = Number(process.env.CASHIER_HOME_BENCH_RUNS ?? 5);
const SCALES = String(process.env.CASHIER_HOME_BENCH_SCALES ?? '1,10')
  .split(',')
  .map(Number)
  .filter((n) => n > 0);
const PROFILE_DIR = process.env.CASHIER_HOME_BENCH_PROFILE ?? '';
// The aims, at the first scale's data.
const AIMS = { sign_in_to_home_ms: 150, new_order_shown_ms: 50, new_payment_shown_ms: 50 };
const WAIT = { timeout: 120_000 };
const DAY_START_HOUR = 6;
const CASHIER = 'user-cashier';
// A cashier page to leave the home for, so that opening it again mounts it afresh.
const AWAY = '/dashboard/cashier/shift';

// The start of the business day now running (it begins at 06:00 local time).
function businessDayStart(now = new Date()) {
  const start = new Date(now);
  start.setHours(DAY_START_HOUR, 0, 0, 0);
  if (start > now) start.setDate(start.getDate() - 1);
  return start;
}

// The day's orders and the payments of the paid ones, written straight into the local database.
async function storeDay(till, count, waiting) {
  const from = businessDayStart().getTime() + 60_000;
  const span = Math.max(Date.now() - 60_000 - from, 60_000);
  const orders = [];
  const payments = [];
  for (let n = 0; n < count; n++) {
    const at = new Date(from + Math.floor((n * span) / count)).toISOString();
    const paid = n < count - waiting;
    const order = benchOrder(n, { id: `day-order-${n}`, at, number: n + 1, status: paid ? 'completed' : 'pending', paid });
    orders.push(order);
    if (paid) payments.push(benchPayment(n, order, { id: `day-payment-${n}`, processedBy: CASHIER }));
  }
  return storeLocally(till, orders, payments);
}

// In the page: the home shows its lists (the recent payments and the orders waiting, in place of
// their placeholders). Answers the page's clock at the first frame that shows them.
function homeShown(page) {
  return page
    .waitForFunction(
      () => {
        const listed = (name) => document.querySelector(`[role="region"][aria-label="${name}"] li`) !== null;
        return listed('Recent payments') && listed('Ready for payment') ? performance.now() : null;
      },
      null,
      { ...WAIT, polling: 'raf' },
    )
    .then((h) => h.jsonValue());
}

// The same rows the home reads (the day's orders and every payment), read bare.
function dayReads(page, dayStart) {
  return bareReads(page, LOCAL_DB, [
    { query: 'SELECT * FROM orders WHERE created_at >= ? ORDER BY created_at DESC', values: [dayStart] },
    { query: 'SELECT * FROM payments' },
  ]);
}

// The page's clock at the first frame with the home's heading (the home mounted, its lists
// loading or shown).
function homeMounted(page) {
  return page
    .waitForFunction(() => ([...document.querySelectorAll('h1')].some((h) => h.textContent === 'Cashier Dashboard') ? performance.now() : null), null, { ...WAIT, polling: 'raf' })
    .then((h) => h.jsonValue());
}

const mountedAt = [];

async function signInRun(page) {
  await signIn(page, 'cashier', 'cashier123');
  const clicked = await page.evaluate(() => performance.now());
  const [mounted, shown] = await Promise.all([homeMounted(page), homeShown(page)]);
  mountedAt.push(mounted - clicked);
  await passShiftGate(page);
  return shown - clicked;
}

// One refresh of the home, timed until the home lists the row written just before it (a new paid
// order and its payment, so the lists must change). `full`: the local data change event, whose
// refresh reads the local rows and the cloud's; `local`: the home opened again, whose first
// refresh reads the local database only.
async function refreshRun(page, till, kind, n) {
  const id = `refresh-${kind}-${n}`;
  const at = new Date().toISOString();
  const order = { id, order_number: 90_000 + n * 2 + (kind === 'full' ? 0 : 1), status: 'completed', payment_status: 'paid', table_number: '99', items: [], total_amount: 10, created_at: at, updated_at: at };
  const payment = { id: `${id}-payment`, order_id: id, order_number: order.order_number, amount: 10, payment_method: 'cash', status: 'paid', processed_by: CASHIER, paid_at: at, created_at: at };
  await tillCall(till, 'plugin:sql|execute', {
    db: LOCAL_DB,
    query: 'INSERT INTO orders (id, status, synced, created_at, is_printed, raw_json) VALUES (?, ?, 1, ?, 1, ?)',
    values: [id, 'completed', at, JSON.stringify(order)],
  });
  await tillCall(till, 'plugin:sql|execute', {
    db: LOCAL_DB,
    query: 'INSERT INTO payments (id, order_id, status, synced, raw_json) VALUES (?, ?, ?, 1, ?)',
    values: [payment.id, id, 'paid', JSON.stringify(payment)],
  });
  if (kind === 'local') {
    await goInApp(page, AWAY);
    await cashierHome(page).waitFor({ state: 'detached', ...WAIT });
  }
  return page.evaluate(
    async ({ kind, label, home }) => {
      const started = performance.now();
      if (kind === 'full') window.dispatchEvent(new CustomEvent('local-data-changed', { detail: { type: 'payment' } }));
      else {
        history.pushState(null, '', home);
        dispatchEvent(new PopStateEvent('popstate'));
      }
      const region = () => document.querySelector('[role="region"][aria-label="Recent payments"]');
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        if (region()?.innerText.includes(label)) return performance.now() - started;
        if (performance.now() - started > 120_000) throw new Error(`the ${kind} refresh did not list ${label}`);
      }
    },
    { kind, label: `#${order.order_number}`, home: '/dashboard' },
  );
}

// More unpaid orders of the day, so that `waiting` wait on the home.
async function storeWaiting(till, count) {
  const orders = [];
  const at = new Date().toISOString();
  for (let n = 0; n < count; n++) orders.push(benchOrder(n, { id: `waiting-order-${n}`, at, number: 50_000 + n, status: 'pending', paid: false }));
  return storeLocally(till, orders, []);
}

// A new order (a phone's) or a payment of a waiting order (another till's), written into the local
// database, then the change event its writer sends; timed to the first frame that shows it: the
// order's card on the list; the payment counted in the day's figures and its order's card gone.
async function changeShownRun(page, till, kind, n) {
  const at = new Date().toISOString();
  const number = 70_000 + n;
  const order = benchOrder(n, { id: `shown-order-${kind}-${n}`, at, number, status: 'pending', paid: false });
  await storeLocally(till, [order], []);
  let detail = { orderIds: [order.id] };
  let event = 'cashier:refresh-dashboard';
  if (kind === 'payment') {
    // The order is on the list first; then it is paid.
    await page.evaluate((d) => window.dispatchEvent(new CustomEvent('cashier:refresh-dashboard', { detail: d })), detail);
    await page.waitForFunction((label) => document.querySelector(`[role="region"][aria-label="Ready for payment"] li[aria-label="${label}"]`) !== null, `Order #${number}`, WAIT);
    const paid = { ...order, status: 'completed', payment_status: 'paid', updated_at: new Date().toISOString() };
    const payment = benchPayment(n, paid, { id: `shown-payment-${n}`, processedBy: CASHIER });
    await tillCall(till, 'plugin:sql|execute', { db: LOCAL_DB, query: 'UPDATE orders SET status = ?, raw_json = ? WHERE id = ?', values: ['completed', JSON.stringify(paid), order.id] });
    await storeLocally(till, [], [{ ...payment, created_at: at, paid_at: at }]);
    detail = { orderIds: [order.id], paymentIds: [payment.id] };
    event = 'local-data-changed';
  }
  return page.evaluate(
    async ({ kind, event, detail, label }) => {
      const count = () => document.querySelector('[data-testid="cashier-payments-count"]')?.textContent;
      const before = count();
      const started = performance.now();
      window.dispatchEvent(new CustomEvent(event, { detail }));
      const card = () => document.querySelector(`[role="region"][aria-label="Ready for payment"] li[aria-label="Order ${label}"]`);
      // The payments figure counts it (the recent list names a payment's order only once its details are read).
      const counted = () => count() !== before;
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        if (kind === 'order' ? card() !== null : counted() && card() === null) return performance.now() - started;
        if (performance.now() - started > 120_000) throw new Error(`the home did not show the ${kind} of ${label}`);
      }
    },
    { kind, event, detail, label: `#${number}` },
  );
}

// One run of every figure over `scale` times the data.
async function runAtScale(scale) {
  const orders = ORDERS * scale;
  const waiting = WAITING * scale;
  const shownWaiting = SHOWN_WAITING * scale;
  const loadBefore = os.loadavg()[0];
  const flow = await startTillFlow({
    viewport: { width: 1280, height: 800 },
    tillEnv: { TILL_LOG: 'warn' },
    prepare: async (cloud) => {
      // The cashier's shift is open, so every sign-in passes the gate to the home.
      await (await startBackOffice(cloud, 'Bench back office')).openShift(CASHIER);
    },
  });
  cleanups.push(() => void flow.stop());
  try {
    const { page, till } = flow;
    const cloudName = flow.cloud.demo.users.find((u) => u.id === CASHIER).full_name;
    const stored = await storeDay(till, orders, waiting);
    const dayStart = businessDayStart().toISOString();

    // One sign-in to warm the caches and keep the account for the runs.
    await signInRun(page);
    await signOut(page, cloudName);
    const signIns = [];
    for (let i = 0; i < RUNS; i++) {
      signIns.push(await signInRun(page));
      await signOut(page, cloudName);
    }
    if (PROFILE_DIR) {
      const { heaviest } = await underProfiler(page, path.join(PROFILE_DIR, `sign-in-${scale}x.cpuprofile`), () => signInRun(page));
      console.log(`cashier-home: heaviest functions of a sign-in at ${scale}x the data:`);
      printHeaviest(heaviest);
      await signOut(page, cloudName);
    }
    await signInRun(page);
    const full = [];
    const local = [];
    for (let i = 0; i < RUNS; i++) {
      full.push(await refreshRun(page, till, 'full', i));
      local.push(await refreshRun(page, till, 'local', i));
    }
    const bare = [];
    for (let i = 0; i < RUNS; i++) bare.push((await dayReads(page, dayStart)).ms);

    const moreWaiting = Math.max(shownWaiting - waiting, 0);
    const withWaiting = await storeWaiting(till, moreWaiting);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('local-data-changed')));
    // The list's count beside its title.
    await page.waitForFunction(
      (n) => document.querySelector('[role="region"][aria-label="Ready for payment"] h3 + span')?.textContent === String(n),
      shownWaiting,
      WAIT,
    );
    const orderShown = [];
    const paymentShown = [];
    for (let i = 0; i < RUNS; i++) {
      orderShown.push(await changeShownRun(page, till, 'order', 2 * i));
      paymentShown.push(await changeShownRun(page, till, 'payment', 2 * i + 1));
    }
    if (PROFILE_DIR) {
      const { heaviest } = await underProfiler(page, path.join(PROFILE_DIR, `order-shown-${scale}x.cpuprofile`), () => changeShownRun(page, till, 'order', 1000));
      console.log(`cashier-home: heaviest functions of a new order shown at ${scale}x the data:`);
      printHeaviest(heaviest);
    }
    return {
      stored,
      shownStored: withWaiting,
      loadBefore,
      loadAfter: os.loadavg()[0],
      figures: {
        sign_in_to_home_ms: median(signIns),
        sign_in_to_home_mounted_ms: median(mountedAt.splice(0)),
        new_order_shown_ms: median(orderShown),
        new_payment_shown_ms: median(paymentShown),
        full_refresh_ms: median(full),
        local_refresh_ms: median(local),
        bare_reads_ms: median(bare),
      },
    };
  } finally {
    await flow.stop();
  }
}

const NOTES = {
  sign_in_to_home_ms: 'sign-in click to the home showing its lists (local-only load)',
  sign_in_to_home_mounted_ms: "sign-in click to the home's heading (the sign-in path before the home's own loading)",
  new_order_shown_ms: "a new unpaid order's change event to its card on the list",
  new_payment_shown_ms: "a new payment's change event to it counted in the figures and its order's card gone",
  full_refresh_ms: 'a local data change event to the new payment listed (local rows and the cloud)',
  local_refresh_ms: 'the home opened again to the new payment listed (local rows only)',
  bare_reads_ms: "the day's orders and payments read and parsed through the same bridge",
};

async function main() {
  if (!existsSync(TILL_BINARY)) throw new Error(`${TILL_BINARY} is not built (make till)`);
  const byScale = [];
  for (const scale of SCALES) byScale.push({ scale, ...(await runAtScale(scale)) });
  const metrics = {};
  const runs = { runs: RUNS };
  for (const r of byScale) {
    const suffix = r.scale === 1 ? '' : `_${r.scale}x`;
    for (const [name, value] of Object.entries(r.figures)) {
      metrics[name.replace(/_ms$/, `${suffix}_ms`)] = { value, unit: 'ms', note: `${NOTES[name]}${suffix ? `, at ${r.scale}x the data` : ''}` };
    }
    Object.assign(runs, {
      [`stored_orders${suffix}`]: r.stored.orders,
      [`stored_payments${suffix}`]: r.stored.payments,
      [`waiting${suffix}`]: WAITING * r.scale,
      [`shown_waiting${suffix}`]: SHOWN_WAITING * r.scale,
    });
  }
  const result = {
    bench: 'cashier-home',
    when: new Date().toISOString(),
    machine: { ...machine(), load_before: Number(byScale[0].loadBefore.toFixed(1)), load_after: Number(byScale.at(-1).loadAfter.toFixed(1)) },
    runs,
    metrics,
  };
  await reportAgainstReference(result, { build: BUILD, title: 'cashier-home figures against the reference run:' });
  const first = byScale[0];
  const tenfold = byScale.find((r) => r.scale === 10 * first.scale);
  console.log(`cashier-home: ${first.stored.orders} orders and ${first.stored.payments} payments in the local database, ${RUNS} runs each (medians)`);
  let missed = 0;
  for (const [name, value] of Object.entries(first.figures)) {
    const aim = AIMS[name];
    const met = aim === undefined || value <= aim;
    if (!met) missed++;
    const grown = tenfold ? `  ${tenfold.figures[name].toFixed(0).padStart(6)} ms at 10x (${(tenfold.figures[name] / value).toFixed(1)}x)` : '';
    const aimText = aim === undefined ? '' : `  aim <= ${aim} ms ${met ? 'met' : 'NOT MET'}`;
    console.log(`cashier-home: ${name.padEnd(22)} ${value.toFixed(0).padStart(6)} ms${grown}${aimText}`);
  }
  if (missed > 0) throw new Error(`${missed} aim(s) not met`);
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(`cashier-home bench failed: ${e.stack ?? e.message}`);
    process.exit(1);
  },
);
