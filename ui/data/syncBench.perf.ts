// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The sync benchmark: 5,000 unsynced orders with a payment each pushed to a real devcloud by the
// sync tasks, and a change feed of 5,000 events pulled page by page. Prints rows per second.
import { afterAll, beforeAll, expect, it, vi } from 'vitest';
import { startDevcloud, httpJson, type RunningDevcloud } from '../../devcloud/testing/devcloud.mjs';
import { freshCloudLayer, type FreshCloudLayer } from './testing/cloudLayer';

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
