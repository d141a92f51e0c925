// The cashier home over a busy business day: the till in browser mode (chromium, devcloud) with
// 2,000 orders of the day in its local database, most of them paid (each with its payment), the
// rest waiting. Figures, each the median of several runs:
//  - sign-in to the home painted with its lists (the first load reads the local database only);
//  - one full refresh (local rows and the cloud's, on a local data change) and one local-only
//    refresh (the home opened again: its first load reads the local database only);
//  - the reference in the same run: bare reads of the same rows (the day's orders and payments)
//    through the same SQL bridge the page uses (its WebSocket to the till), without the home's work.
// The ratios to the reference are printed beside the figures. CASHIER_HOME_BENCH_ORDERS (2000),
// CASHIER_HOME_BENCH_WAITING (200 of them unpaid), CASHIER_HOME_BENCH_RUNS (5).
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
import { machine, reportAgainstReference } from '../lib/reference.mjs';

const BUILD = path.resolve(REPO_DIR, process.env.TILL_BUILD ?? 'build');
const ORDERS = Number(process.env.CASHIER_HOME_BENCH_ORDERS ?? 2000);
const WAITING = Number(process.env.CASHIER_HOME_BENCH_WAITING ?? 200);
const RUNS = Number(process.env.CASHIER_HOME_BENCH_RUNS ?? 5);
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
async function storeDay(till) {
  const from = businessDayStart().getTime() + 60_000;
  const span = Math.max(Date.now() - 60_000 - from, 60_000);
  const orders = [];
  const payments = [];
  for (let n = 0; n < ORDERS; n++) {
    const at = new Date(from + Math.floor((n * span) / ORDERS)).toISOString();
    const paid = n < ORDERS - WAITING;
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

async function signInRun(page) {
  await signIn(page, 'cashier', 'cashier123');
  const clicked = await page.evaluate(() => performance.now());
  const shown = await homeShown(page);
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

async function main() {
  if (!existsSync(TILL_BINARY)) throw new Error(`${TILL_BINARY} is not built (make till)`);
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
    const stored = await storeDay(till);
    const dayStart = businessDayStart().toISOString();

    // One sign-in to warm the caches and keep the account for the runs.
    await signInRun(page);
    await signOut(page, cloudName);
    const signIns = [];
    for (let i = 0; i < RUNS; i++) {
      signIns.push(await signInRun(page));
      if (i < RUNS - 1) await signOut(page, cloudName);
    }
    const full = [];
    const local = [];
    for (let i = 0; i < RUNS; i++) {
      full.push(await refreshRun(page, till, 'full', i));
      local.push(await refreshRun(page, till, 'local', i));
    }
    const bare = [];
    for (let i = 0; i < RUNS; i++) bare.push((await dayReads(page, dayStart)).ms);

    const reference = median(bare);
    const metrics = {
      sign_in_to_home_ms: { value: median(signIns), unit: 'ms', note: 'sign-in click to the home showing its lists (local-only load)' },
      full_refresh_ms: { value: median(full), unit: 'ms', note: 'a local data change event to the new payment listed (local rows and the cloud)' },
      local_refresh_ms: { value: median(local), unit: 'ms', note: 'the home opened again to the new payment listed (local rows only)' },
      bare_reads_ms: { value: reference, unit: 'ms', note: "the day's orders and payments read and parsed through the same bridge" },
    };
    const result = {
      bench: 'cashier-home',
      when: new Date().toISOString(),
      machine: { ...machine(), load_before: Number(loadBefore.toFixed(1)), load_after: Number(os.loadavg()[0].toFixed(1)) },
      runs: { runs: RUNS, stored_orders: stored.orders, stored_payments: stored.payments, waiting: WAITING },
      metrics,
    };
    await reportAgainstReference(result, { build: BUILD, title: 'cashier-home figures against the reference run:' });
    console.log(`cashier-home: ${stored.orders} orders and ${stored.payments} payments in the local database, ${RUNS} runs each (medians)`);
    for (const [name, m] of Object.entries(metrics)) {
      if (name === 'bare_reads_ms') continue;
      console.log(`cashier-home: ${name.padEnd(20)} ${m.value.toFixed(0).padStart(6)} ms  ${(m.value / reference).toFixed(1).padStart(5)}x the bare reads (${reference.toFixed(0)} ms)`);
    }
  } finally {
    await flow.stop();
  }
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(`cashier-home bench failed: ${e.stack ?? e.message}`);
    process.exit(1);
  },
);
