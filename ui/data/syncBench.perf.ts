// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The sync benchmark: 5,000 unsynced orders with a payment each pushed to a real devcloud by the
// sync tasks, and a change feed of 5,000 events pulled page by page. Prints rows per second. Then
// the automatic 20 s tick's time, with 50 unsynced payments waiting and with nothing waiting.
import { afterAll, beforeAll, expect, it, vi } from 'vitest';
import { startDevcloud, httpJson, type RunningDevcloud } from '../../devcloud/testing/devcloud.mjs';
import { freshCloudLayer, type FreshCloudLayer } from './testing/cloudLayer';
import { manualTimers } from './testing/manualTimers';

const N = Number(process.env.SYNC_BENCH_ROWS) || 5_000;
let cloud: RunningDevcloud;
let layer: FreshCloudLayer;

beforeAll(async () => {
  cloud = await startDevcloud();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  layer = await freshCloudLayer({ apiBase: cloud.apiBase });
  await layer.enroll();
  layer.setOnline(true);
});
afterAll(async () => {
  layer?.dispose();
  await cloud?.stop();
});

function report(label: string, rows: number, ms: number) {
  process.stdout.write(`${label}: ${rows} rows in ${(ms / 1000).toFixed(2)} s = ${Math.round((rows / ms) * 1000)} rows/s\n`);
}

it('pushes orders with payments and pulls the change feed', async () => {
  const tasks = await import('../services/syncTasks');
  const at = new Date().toISOString();
  const orders = Array.from({ length: N }, (_, i) => ({
    id: `bench-order-${i}`,
    order_number: i + 1,
    status: 'completed',
    payment_status: 'paid',
    type: 'dine_in',
    table_number: String(1 + (i % 8)),
    items: [
      { menu_item_id: 'item-macchiato', menu_item_name: 'Macchiato', quantity: 2, unit_price: 45, subtotal: 90 },
      { menu_item_id: 'item-firfir', menu_item_name: 'Firfir', quantity: 1, unit_price: 120, subtotal: 120 },
    ],
    total_amount: 210,
    created_at: at,
    updated_at: at,
    synced: 0,
  }));
  const payments = orders.map((o, i) => ({
    id: `bench-payment-${i}`,
    order_id: o.id,
    amount: 210,
    payment_method: 'cash',
    status: 'paid',
    paid_at: at,
    created_at: at,
    updated_at: at,
    synced: 0,
  }));
  await layer.rows.bulkUpsertRows('orders', orders);
  await layer.rows.bulkUpsertRows('payments', payments);

  const task = (name: string) => tasks.SYNC_TASKS.find((t) => t.name === name)!;
  let t0 = performance.now();
  const pushedOrders = await task('orders').push!();
  const ordersMs = performance.now() - t0;
  t0 = performance.now();
  const pushedPayments = await task('payments').push!();
  const paymentsMs = performance.now() - t0;
  expect([pushedOrders, pushedPayments]).toEqual([N, N]);
  report('push orders (50 per call)', N, ordersMs);
  report('push payments (50 per call)', N, paymentsMs);
  report('push orders + payments', 2 * N, ordersMs + paymentsMs);

  const { SyncEngine, SYNC_CURSOR_KEY } = await import('./syncEngine');
  const token = layer.enrollment.getDeviceToken()!;
  const seeded = await cloud.api('GET', '/sync/changes?since=0&limit=1000', { token });
  const start = Number(seeded.body.nextCursor);
  const kinds = ['menu_item', 'table', 'user', 'payment_method', 'courier'];
  const added = await httpJson(`${cloud.origin}/__dev/changes`, {
    method: 'POST',
    body: { events: kinds.map((k, i) => ({ entityType: k, payload: { id: `x${i}` } })), times: N / kinds.length },
  });
  const last = Number(added.body.last_seq);
  localStorage.setItem(SYNC_CURSOR_KEY, String(start));
  const engine = new SyncEngine({ listenWindow: false, browserOnline: () => true, dispatch: () => undefined });
  t0 = performance.now();
  let polls = 0;
  while (engine.readCursor() < last) {
    await engine.pollChangeFeed();
    polls++;
    if (polls > N) throw new Error('the change feed did not advance');
  }
  const feedMs = performance.now() - t0;
  report(`pull change feed (${polls} polls of 200)`, last - start, feedMs);
});

const TICK_ROUNDS = 5;
const TICK_PAYMENTS = 50;

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

it('times the automatic tick with 50 unsynced payments', async () => {
  const { SyncEngine } = await import('./syncEngine');
  const { SYNC_TASKS } = await import('../services/syncTasks');
  const timers = manualTimers();
  const engine = new SyncEngine({ tasks: () => SYNC_TASKS, timers, browserOnline: () => true, signedIn: () => true, listenWindow: false, dispatch: () => undefined });
  engine.startAutoSync();
  const tick = async () => {
    const t0 = performance.now();
    timers.advance(20_000);
    await engine.settle();
    return performance.now() - t0;
  };
  const orders = SYNC_TASKS.find((t) => t.name === 'orders')!;
  const loaded: number[] = [];
  const idle: number[] = [];
  let left = 0;
  for (let round = 0; round < TICK_ROUNDS; round++) {
    const at = new Date().toISOString();
    const ids = Array.from({ length: TICK_PAYMENTS }, (_, i) => `tick-${round}-${i}`);
    await layer.rows.bulkUpsertRows(
      'orders',
      ids.map((id, i) => ({ id: `${id}-order`, order_number: 90_000 + round * 100 + i, status: 'done', payment_status: 'paid', type: 'dine_in', items: [{ menu_item_id: 'item-tea', quantity: 1, unit_price: 25, subtotal: 25 }], total_amount: 25, created_at: at, updated_at: at, synced: 0 })),
    );
    await orders.push!();
    await layer.rows.bulkUpsertRows(
      'payments',
      ids.map((id) => ({ id, order_id: `${id}-order`, amount: 25, payment_method: 'cash', status: 'paid', paid_at: at, created_at: at, updated_at: at, synced: 0 })),
    );
    loaded.push(await tick());
    left = (await layer.rows.readUnsyncedRows('payments')).length;
    idle.push(await tick());
  }
  process.stdout.write(
    `automatic tick, ${TICK_PAYMENTS} unsynced payments: median ${median(loaded).toFixed(1)} ms of ${TICK_ROUNDS} (${loaded.map((ms) => ms.toFixed(0)).join(', ')}); payments still unsynced after it: ${left}\n`,
  );
  process.stdout.write(`automatic tick, nothing waiting: median ${median(idle).toFixed(1)} ms of ${TICK_ROUNDS} (${idle.map((ms) => ms.toFixed(0)).join(', ')})\n`);
});
