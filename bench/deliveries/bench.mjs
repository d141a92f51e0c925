// The back office's deliveries board on a busy branch: the till in browser mode (chromium,
// devcloud) with DELIVERIES_BENCH_OPEN (500) open deliveries of the last three days, in every
// open state (no courier yet, out with a courier, delivered and unpaid, paid with plates still
// out), with their couriers, payments and material lines, beside DELIVERIES_BENCH_OTHERS (20,000)
// other orders of the last 30 days, all in its local database; the devcloud holds the same
// deliveries. Signed in as the administrator. Figures, each the median of DELIVERIES_BENCH_RUNS
// (5) runs, with the cloud down (the `down` fault) and then up:
//  - navigation from the dashboard to the board painted (its `till:deliveries-painted` mark);
//  - a keystroke in the search field to the list repainted, at the frame after;
//  - a card chosen to its panel painted, at the frame after;
//  - with DELIVERIES_BENCH_PROFILE=1, one more of each with the cloud down under chromium's CPU
//    profiler: the profiles kept beside the results and their heaviest functions printed.
// Aim with the cloud down: the board under 1 s, a keystroke and a choice under 100 ms.
import { existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { signIn } from '../../e2e/lib/adminPage.mjs';
import { MENU } from '../../e2e/lib/backOffice.mjs';
import { COURIERS, delivery, deliveryOrder, minutesAgo, PLACES, seedCloudDeliveries, seedTillDeliveries, WARE } from '../../e2e/lib/deliveries.mjs';
import { startTillFlow } from '../../e2e/lib/enrolled.mjs';
import { REPO_DIR, TILL_BINARY } from '../../e2e/lib/till.mjs';
import { cleanups, median } from '../lib/common.mjs';
import { printHeaviest, underProfiler } from '../lib/cpuProfile.mjs';
import { benchOrder, benchPayment, storeLocally } from '../lib/orderHistory.mjs';
import { leaveToDashboard, navigateToMark, timedNavigations } from '../lib/paintNavigation.mjs';
import { machine, reportAgainstReference } from '../lib/reference.mjs';

const BUILD = path.resolve(REPO_DIR, process.env.TILL_BUILD ?? 'build');
const OPEN = Number(process.env.DELIVERIES_BENCH_OPEN ?? 500);
const OTHERS = Number(process.env.DELIVERIES_BENCH_OTHERS ?? 20_000);
const RUNS = Number(process.env.DELIVERIES_BENCH_RUNS ?? 5);
const DAYS = 30;
const WAIT = { timeout: 120_000 };
// The first load with the cloud up pulls every delivery and writes it: it may take long.
const LOAD_LIMIT_MS = Number(process.env.DELIVERIES_BENCH_LOAD_LIMIT_MS ?? 600_000);
const BOARD = { to: '/dashboard/deliveries', mark: 'till:deliveries-painted', limitMs: LOAD_LIMIT_MS };
const LIST_PANE = '[aria-label="Delivery orders"]';
// The search keystroke: a digit, which keeps the orders whose number, phone or address holds it.
const KEY = '7';
const PLACE_LIST = Object.values(PLACES);
const COURIER_LIST = Object.values(COURIERS);
const LINES = [
  [[MENU.tibs, 1]],
  [[MENU.shiro, 2], [MENU.avocado, 1]],
  [[MENU.tibs, 2], [MENU.macchiato, 2]],
  [[MENU.shiro, 1]],
];

// The n-th open delivery: its state by turns.
function openDelivery(n) {
  const order = deliveryOrder({
    id: `bench-delivery-${n}`,
    at: minutesAgo(20 + Math.floor((n * 3 * 1440) / OPEN)),
    lines: LINES[n % LINES.length],
    recipient: `Customer ${n}`,
    phone: `+2519${String(30_000_000 + n)}`,
    place: PLACE_LIST[n % PLACE_LIST.length],
    address: `House ${100 + n}`,
  });
  const courier = COURIER_LIST[n % COURIER_LIST.length];
  const total = Math.round(order.total_amount * 100);
  const plates = { ware: WARE.plate, quantity: 2 };
  switch (n % 5) {
    case 0:
      return delivery(order);
    case 1:
      return delivery(order, { courier, materials: [plates], sentMinutesAgo: 30 });
    case 2:
      return delivery(order, { courier, status: 'delivered', materials: [{ ware: WARE.bowl, quantity: 1 }], sentMinutesAgo: 90 });
    case 3:
      return delivery(order, {
        courier,
        status: 'delivered',
        payments: [{ amount_cents: total, method: `Cash (${courier.name})` }],
        materials: [{ ...plates, returned: 1 }],
        sentMinutesAgo: 26 * 60,
      });
    default:
      return delivery(order, {
        courier,
        status: 'delivered',
        fee_cents: 5000,
        payments: [{ amount_cents: Math.floor(total / 2), method: 'Telebirr' }],
        materials: [plates, { ware: WARE.bowl, quantity: 1 }],
        sentMinutesAgo: 50 * 60,
      });
  }
}

// The month's other orders (dine-in and café), newest first, the paid ones with their payment.
function others() {
  const now = Date.now();
  const span = DAYS * 86_400_000;
  const orders = [];
  const payments = [];
  for (let n = 0; n < OTHERS; n++) {
    const at = new Date(now - 120_000 - Math.floor((n * span) / OTHERS)).toISOString();
    const paid = n % 5 !== 0;
    const order = benchOrder(n, { id: `other-order-${n}`, at, number: 100_000 + OTHERS - n, status: paid ? 'completed' : 'pending', paid });
    orders.push(order);
    if (paid) payments.push(benchPayment(n, order, { id: `other-payment-${n}`, processedBy: 'user-cashier' }));
  }
  return { orders, payments };
}

// In the page: the search field set to `value` as a keystroke would (React reads the input
// event), timed until the list pane shows other cards, at the frame after.
function search(page, value) {
  return page.evaluate(
    async ({ value, pane }) => {
      const list = document.querySelector(pane);
      const field = list?.querySelector('input[placeholder="Order #, name, phone, address"]');
      if (!field) throw new Error('no search field in the list pane');
      const before = list.textContent;
      const started = performance.now();
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, value);
      field.dispatchEvent(new Event('input', { bubbles: true }));
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        if (list.textContent !== before) break;
        if (performance.now() - started > 30_000) throw new Error(`the list did not change for "${value}"`);
      }
      await new Promise((r) => requestAnimationFrame(r));
      return performance.now() - started;
    },
    { value, pane: LIST_PANE },
  );
}

// In the page: the `nth` card of the list pane chosen, timed until the detail pane names its
// order, at the frame after.
function choose(page, nth) {
  return page.evaluate(
    async ({ nth, pane }) => {
      const list = document.querySelector(pane);
      const cards = [...list.querySelectorAll('button')].filter((b) => /^#\d+ · /.test(b.textContent.trim()));
      const card = cards[nth % cards.length];
      if (!card) throw new Error('no delivery card in the list pane');
      const label = card.textContent.trim().match(/^#\d+/)[0];
      const named = new RegExp(`${label}(?!\\d)`);
      const detail = [...list.parentElement.children].find((el) => el !== list && !el.contains(list));
      if (!detail) throw new Error('no detail pane beside the list');
      if (named.test(detail.textContent)) throw new Error(`${label} is shown already`);
      const started = performance.now();
      card.click();
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        if (named.test(detail.textContent)) break;
        if (performance.now() - started > 30_000) throw new Error(`the panel of ${label} did not show`);
      }
      await new Promise((r) => requestAnimationFrame(r));
      return performance.now() - started;
    },
    { nth, pane: LIST_PANE },
  );
}

// RUNS navigations, RUNS keystrokes (each from an empty field, cleared again untimed) and RUNS
// choices of a card further down each time.
async function measure(page) {
  const navigations = await timedNavigations(page, RUNS, BOARD, WAIT);
  const keystrokes = [];
  for (let i = 0; i < RUNS; i++) {
    keystrokes.push(await search(page, KEY));
    await search(page, '');
  }
  const choices = [];
  for (let i = 0; i < RUNS; i++) choices.push(await choose(page, 1 + i * 7));
  return { navigations, keystrokes, choices };
}

const PROFILE = process.env.DELIVERIES_BENCH_PROFILE === '1';

// A navigation, a keystroke and a choice, each under the profiler.
async function profiled(page) {
  const steps = [
    ['navigation', async () => (await leaveToDashboard(page, WAIT), () => navigateToMark(page, BOARD))],
    ['keystroke', async () => () => search(page, KEY)],
    ['choice', async () => () => choose(page, 3)],
  ];
  for (const [name, prepare] of steps) {
    const step = await prepare();
    const file = path.join(BUILD, 'bench', `deliveries-${name}.cpuprofile`);
    const { value, heaviest } = await underProfiler(page, file, step);
    console.log(`deliveries: profiled ${name}, cloud down: ${value.toFixed(0)} ms (${path.relative(REPO_DIR, file)}); self time:`);
    printHeaviest(heaviest);
  }
  await search(page, '');
}

async function main() {
  if (!existsSync(TILL_BINARY)) throw new Error(`${TILL_BINARY} is not built (make till)`);
  const loadBefore = os.loadavg()[0];
  const flow = await startTillFlow({ viewport: { width: 1440, height: 900 }, tillEnv: { TILL_LOG: 'warn' } });
  cleanups.push(() => void flow.stop());
  try {
    const { page, till, cloud } = flow;
    const deliveries = Array.from({ length: OPEN }, (_, n) => openDelivery(n));
    const other = await cloud.enroll('Bench other till');
    const numbered = await seedCloudDeliveries(cloud, other.token, deliveries);
    await seedTillDeliveries(till, deliveries, { synced: true, numbers: new Map(numbered.map((o) => [o.id, o.order_number])) });
    const month = others();
    const stored = await storeLocally(till, month.orders, month.payments);

    await signIn(page, 'admin', 'admin123');
    await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(WAIT);
    // The first visit pulls the cloud's deliveries over the local rows; timed, not counted.
    const first = await navigateToMark(page, BOARD);
    await page.locator(LIST_PANE).getByText(/^#\d+ · /).first().waitFor(WAIT);

    await cloud.fault({ mode: 'down' });
    await page.evaluate(() => window.dispatchEvent(new Event('offline')));
    await page.waitForFunction(() => window.isSyncOnline === false, null, WAIT);
    const down = await measure(page);
    if (PROFILE) await profiled(page);
    await cloud.clearFaults();
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    await page.waitForFunction(() => window.isSyncOnline !== false, null, WAIT);
    const up = await measure(page);

    const metrics = {
      navigation_cloud_down_ms: { value: median(down.navigations), unit: 'ms', note: 'dashboard to the board painted, the cloud down (aim: under 1000)' },
      keystroke_cloud_down_ms: { value: median(down.keystrokes), unit: 'ms', note: 'a search keystroke to the list repainted, the cloud down (aim: under 100)' },
      choice_cloud_down_ms: { value: median(down.choices), unit: 'ms', note: 'a card chosen to its panel painted, the cloud down (aim: under 100)' },
      navigation_cloud_up_ms: { value: median(up.navigations), unit: 'ms', note: 'dashboard to the board painted, devcloud holding the same deliveries' },
      keystroke_cloud_up_ms: { value: median(up.keystrokes), unit: 'ms', note: 'a search keystroke to the list repainted, the cloud up' },
      choice_cloud_up_ms: { value: median(up.choices), unit: 'ms', note: 'a card chosen to its panel painted, the cloud up' },
      first_visit_cloud_up_ms: { value: first, unit: 'ms', note: "the first visit after sign-in, pulling the cloud's deliveries (one run)" },
    };
    const result = {
      bench: 'deliveries',
      when: new Date().toISOString(),
      machine: { ...machine(), load_before: Number(loadBefore.toFixed(1)), load_after: Number(os.loadavg()[0].toFixed(1)) },
      runs: { runs: RUNS, open_deliveries: OPEN, stored_orders: stored.orders, stored_payments: stored.payments },
      metrics,
    };
    await reportAgainstReference(result, { build: BUILD, title: 'deliveries figures against the reference run:' });
    console.log(`deliveries: ${OPEN} open deliveries among ${stored.orders} orders, ${RUNS} runs each (medians)`);
    for (const [name, m] of Object.entries(metrics)) console.log(`deliveries: ${name.padEnd(26)} ${m.value.toFixed(0).padStart(7)} ms`);
  } finally {
    await flow.stop();
  }
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(`deliveries bench failed: ${e.stack ?? e.message}`);
    process.exit(1);
  },
);
