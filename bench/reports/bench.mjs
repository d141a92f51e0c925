// The back office's reports on a busy month: the till in browser mode (chromium) against a
// private devcloud holding REPORTS_BENCH_ORDERS (15,000) orders of the last 31 business days with
// their payments (four of five paid, methods by turns), pushed there as another till of the branch
// would; the till pulls them as the pages load. Signed in as the administrator. Figures, each the
// median of REPORTS_BENCH_RUNS (5) runs after a first, untimed-for-the-median visit:
//  - the reports page's 31-day range from the dashboard to its figures and sales chart painted
//    (the till's rows first), and to them repainted with the cloud's payments;
//  - foods and drinks sold over the same range to its figures and top-items chart painted;
//  - "Export to Excel" pressed to the browser's download started, on each page;
//  - the longest main-thread task (long-task observer) over all of it.
// Then the same again with ten times the orders in the cloud's month (REPORTS_BENCH_TENFOLD_RUNS,
// 3), to show how the cost grows. Aims (at 15,000 orders): figures and chart painted within
// 400 ms, complete with the cloud's refresh within 1.5 s, an export within 1 s, no task over
// 500 ms; the bench fails when one is missed.
import path from 'node:path';
import { signIn } from '../../e2e/lib/adminPage.mjs';
import { businessDayKey } from '../../e2e/lib/orderHistory.mjs';
import { REPO_DIR } from '../../e2e/lib/till.mjs';
import { runBrowserBench } from '../lib/browserBench.mjs';
import { printHeaviest, underProfiler } from '../lib/cpuProfile.mjs';
import { median } from '../lib/common.mjs';
import { benchOrder, benchPayment } from '../lib/orderHistory.mjs';
import { leaveToDashboard } from '../lib/paintNavigation.mjs';

const BUILD = path.resolve(REPO_DIR, process.env.TILL_BUILD ?? 'build');
const ORDERS = Number(process.env.REPORTS_BENCH_ORDERS ?? 15_000);
const RUNS = Number(process.env.REPORTS_BENCH_RUNS ?? 5);
// The run at ten times the orders beside it (REPORTS_BENCH_TENFOLD=0 leaves it out).
const TENFOLD = process.env.REPORTS_BENCH_TENFOLD !== '0';
const TENFOLD_RUNS = Number(process.env.REPORTS_BENCH_TENFOLD_RUNS ?? 3);
const DAYS = 31;
const WAIT = { timeout: 120_000 };
const LIMIT_MS = Number(process.env.REPORTS_BENCH_LIMIT_MS ?? 600_000);
// Orders and payments per push to the cloud (its limit is 500 records).
const BATCH = 200;
const FROM = businessDayKey(DAYS - 1);
const TO = businessDayKey(0);
const PAGES = {
  reports: { to: `/dashboard/reports?from=${FROM}&to=${TO}`, figures: 'sales-figures', chart: 'sales' },
  items: { to: `/dashboard/payments-items?from=${FROM}&to=${TO}`, figures: 'items-figures', chart: 'category' },
};

// Orders `from` to `to` (exclusive) of a month of `total`, newest first, spread evenly over the
// 31 business days; four of five paid.
function month(from, to, total, prefix) {
  const now = Date.now();
  const span = (DAYS - 1) * 86_400_000 + 12 * 3_600_000;
  const orders = [];
  const payments = [];
  for (let n = from; n < to; n++) {
    const at = new Date(now - 120_000 - Math.floor((n * span) / total)).toISOString();
    const paid = n % 5 !== 0;
    const order = benchOrder(n, { id: `${prefix}-order-${n}`, at, number: 1 + n, status: paid ? 'completed' : 'pending', paid });
    for (const line of order.items) line.main_category = line.menu_item_id === 'item-macchiato' || line.menu_item_id === 'item-avocado' ? 'Drinks' : 'Foods';
    orders.push(order);
    if (paid) payments.push(benchPayment(n, order, { id: `${prefix}-payment-${n}`, processedBy: 'user-cashier' }));
  }
  return { orders, payments };
}

async function seedCloud(cloud, token, { orders, payments }) {
  const push = async (body) => {
    const r = await cloud.api('POST', '/orders/sync', { token, body });
    if (r.status >= 300) throw new Error(`/orders/sync: ${r.status} ${JSON.stringify(r.body).slice(0, 300)}`);
  };
  for (let i = 0; i < orders.length; i += BATCH) await push({ orders: orders.slice(i, i + BATCH), payments: [] });
  for (let i = 0; i < payments.length; i += BATCH) await push({ orders: [], payments: payments.slice(i, i + BATCH) });
}

// In the page, once: every long task kept for the bench to read.
function watchLongTasks(page) {
  return page.evaluate(() => {
    window.__benchLongTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__benchLongTasks.push(e.duration);
    }).observe({ type: 'longtask' });
  });
}

const longestTask = (page) => page.evaluate(() => Math.max(0, ...window.__benchLongTasks));

// In the page: from the dashboard to `to`, timed until the figures and a bar of the chart are
// on screen (from the till's rows), and until the cloud's refresh is painted, at the frame after.
function paintFigures(page, { to, figures, chart }, limitMs) {
  return page.evaluate(
    async ({ to, figures, chart, limitMs }) => {
      const started = performance.now();
      history.pushState(null, '', to);
      dispatchEvent(new PopStateEvent('popstate'));
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        if (document.querySelector(`[data-testid="${figures}"]`) && document.querySelector(`[data-chart="${chart}"] .recharts-bar-rectangle`)) break;
        if (performance.now() - started > limitMs) throw new Error(`${to}: no figures and chart within ${limitMs} ms`);
      }
      await new Promise((r) => requestAnimationFrame(r));
      const first = performance.now() - started;
      // The figures stay busy until the cloud's payments are in.
      while (document.querySelector(`[data-testid="${figures}"]`)?.getAttribute('aria-busy') === 'true') {
        await new Promise((r) => requestAnimationFrame(r));
        if (performance.now() - started > limitMs) throw new Error(`${to}: the figures were not refreshed within ${limitMs} ms`);
      }
      await new Promise((r) => requestAnimationFrame(r));
      return { first, complete: performance.now() - started };
    },
    { to, figures, chart, limitMs },
  );
}

async function timedExport(page) {
  const started = performance.now();
  const [download] = await Promise.all([page.waitForEvent('download', WAIT), page.getByRole('button', { name: 'Export to Excel' }).click()]);
  const ms = performance.now() - started;
  await download.cancel().catch(() => undefined);
  return ms;
}

async function visit(page, target) {
  await leaveToDashboard(page, WAIT);
  const { first, complete } = await paintFigures(page, target, LIMIT_MS);
  const exported = await timedExport(page);
  return { paint: first, complete, exported };
}

// Both pages visited `runs` times after a first visit of the reports page (timed apart).
async function measure(page, runs) {
  const first = await visit(page, PAGES.reports);
  const reports = [];
  const items = [];
  for (let i = 0; i < runs; i++) {
    reports.push(await visit(page, PAGES.reports));
    items.push(await visit(page, PAGES.items));
  }
  return { first, reports, items };
}

function figures({ first, reports, items }, suffix, aims) {
  const aim = (ms) => (aims ? { aim: ms } : {});
  const note = (text, ms) => (aims ? `${text} (aim: at most ${ms})` : `${text} (ten times the orders: how the cost grows)`);
  return {
    [`reports_painted_ms${suffix}`]: { value: median(reports.map((r) => r.paint)), unit: 'ms', ...aim(400), note: note(`dashboard to the ${DAYS}-day sales figures and chart painted`, 400) },
    [`reports_complete_ms${suffix}`]: { value: median(reports.map((r) => r.complete)), unit: 'ms', ...aim(1500), note: note("dashboard to the figures complete with the cloud's refresh", 1500) },
    [`reports_export_ms${suffix}`]: { value: median(reports.map((r) => r.exported)), unit: 'ms', ...aim(1000), note: note('Export to Excel pressed to the download started', 1000) },
    [`items_painted_ms${suffix}`]: { value: median(items.map((r) => r.paint)), unit: 'ms', ...aim(400), note: note(`dashboard to the ${DAYS}-day items sold and top-items chart painted`, 400) },
    [`items_complete_ms${suffix}`]: { value: median(items.map((r) => r.complete)), unit: 'ms', ...aim(1500), note: note("dashboard to the figures complete with the cloud's refresh", 1500) },
    [`items_export_ms${suffix}`]: { value: median(items.map((r) => r.exported)), unit: 'ms', ...aim(1000), note: note('Export to Excel pressed to the download started', 1000) },
    [`first_visit_ms${suffix}`]: { value: first.complete, unit: 'ms', note: "the first visit after the cloud's month grew, to the figures complete, pulling the month into the till (one run)" },
  };
}

runBrowserBench('reports', { build: BUILD }, async ({ page, cloud }) => {
  const other = await cloud.enroll('Bench other till');
  const base = month(0, ORDERS, ORDERS, 'report');
  await seedCloud(cloud, other.token, base);

  await signIn(page, 'admin', 'admin123');
  await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(WAIT);
  await watchLongTasks(page);
  const atBase = await measure(page, RUNS);
  // REPORTS_BENCH_PROFILE=file: one more visit of each page under the CPU profiler.
  if (process.env.REPORTS_BENCH_PROFILE) {
    for (const [name, target] of Object.entries(PAGES)) {
      const { heaviest } = await underProfiler(page, `${process.env.REPORTS_BENCH_PROFILE}-${name}.cpuprofile`, () => visit(page, target));
      console.log(`heaviest functions, ${name} visit:`);
      printHeaviest(heaviest);
    }
  }
  const longest = await longestTask(page);
  const metrics = { ...figures(atBase, '', true), longest_main_thread_task_ms: { value: longest, unit: 'ms', aim: 500, note: 'the longest task over every visit and export (aim: at most 500)' } };
  const runs = { runs: RUNS, days: DAYS, cloud_orders: base.orders.length, cloud_payments: base.payments.length };
  if (TENFOLD) {
    // The same month ten times as busy: the other nine tenths, between the orders already there.
    const total = ORDERS * 10;
    const more = month(0, total, total, 'report-10x');
    more.orders = more.orders.filter((_, i) => i % 10 !== 0);
    more.payments = more.payments.filter((p) => Number(p.order_id.split('-').pop()) % 10 !== 0);
    await seedCloud(cloud, other.token, more);
    await watchLongTasks(page);
    Object.assign(metrics, figures(await measure(page, TENFOLD_RUNS), '_10x', false));
    metrics.longest_main_thread_task_ms_10x = { value: await longestTask(page), unit: 'ms', note: 'the longest task at ten times the orders' };
    Object.assign(runs, { runs_10x: TENFOLD_RUNS, cloud_orders_10x: base.orders.length + more.orders.length, cloud_payments_10x: base.payments.length + more.payments.length });
  }
  return { runs, metrics };
});
