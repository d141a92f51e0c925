// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// Fault injection: a till over a real SQLite file writes random orders, item additions and
// payments, online and offline, while a real devcloud drops answers after committing, answers
// 5xx, hangs past the client's time limit, and goes down and up. At the end, with the faults
// off and the queues drained by full syncs, both sides must hold the same rows exactly once.
// Replay a failure with SYNC_SEED=<printed seed>.
import Database from 'better-sqlite3';
import { afterEach, expect, it, vi } from 'vitest';
import { type FaultRule } from '../../devcloud/testing/devcloud.mjs';
import { businessDayStart, currentBusinessDate } from './businessDay';
import { devcloudPerFile } from './testing/devcloudPerFile';
import { freshCloudLayer, type FreshCloudLayer } from './testing/cloudLayer';

const ROUNDS = 14;
const CLIENT_TIMEOUT_MS = 400;

const cloud = devcloudPerFile();
let layer: FreshCloudLayer;

afterEach(async () => {
  await cloud.clearFaults();
  vi.restoreAllMocks();
  layer?.dispose();
});

function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

type Row = Record<string, any>;

const MENU = [
  { id: 'item-macchiato', price: 45 },
  { id: 'item-tea', price: 25 },
  { id: 'item-firfir', price: 120 },
  { id: 'item-juice', price: 60 },
];

function cloudRows(sql: string, ...params: unknown[]): Row[] {
  const db = new Database(cloud.dbFile, { readonly: true, fileMustExist: true });
  try {
    return db.prepare(sql).all(...params) as Row[];
  } finally {
    db.close();
  }
}

function localRows(table: string): Row[] {
  return (layer.bridge.connection().prepare(`SELECT * FROM "${table}"`).all() as Row[]).map((r) => ({
    ...r,
    ...JSON.parse(String(r.raw_json)),
    synced: r.synced,
  }));
}

function itemKey(items: unknown): string {
  const list = Array.isArray(items) ? (items as Row[]) : [];
  return JSON.stringify(
    list
      .map((i) => [String(i.menu_item_id), Number(i.quantity), Number(i.subtotal), String(i.status ?? 'pending')])
      .sort((a, b) => String(a).localeCompare(String(b))),
  );
}

it('converges to one copy of every order, payment and addition under scripted faults', { timeout: 120_000 }, async () => {
  const seed = Number(process.env.SYNC_SEED) || Math.floor(Math.random() * 2 ** 31);
  process.stdout.write(`sync reliability seed: ${seed} (replay with SYNC_SEED=${seed})\n`);
  const rand = mulberry32(seed);
  const pick = <T,>(list: T[]): T => list[Math.floor(rand() * list.length)];

  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  layer = await freshCloudLayer({ apiBase: cloud.apiBase });
  await layer.enroll();
  const cashier = cloud.demo.users.find((u) => u.username === 'cashier')!;
  layer.session.setSessionUser({ id: cashier.id, role: cashier.role, username: cashier.username, full_name: cashier.full_name });
  // Hung requests give up quickly: the client's time limits are capped for this run.
  layer.api.api.interceptors.request.use((config) => {
    config.timeout = Math.min(config.timeout || CLIENT_TIMEOUT_MS, CLIENT_TIMEOUT_MS);
    return config;
  });

  const orders = await import('../services/orders');
  const payments = await import('../services/payments');
  const common = await import('../services/orderCommon');
  const tasks = { ...(await import('./syncTasks')), ...(await import('../services/syncTasks')) };
  const { SyncEngine } = await import('./syncEngine');

  // The run's orders must fall in today's business day whenever the test runs: the pull keeps to it.
  const dayStart = businessDayStart(currentBusinessDate()).getTime();
  let clockMs = Math.max(dayStart + 60_000, Date.now() - 40 * 60_000);
  const clock = () => new Date(clockMs);
  common.setOrdersClock(clock);
  payments.setPaymentsClock(clock);
  tasks.setSyncTasksClock(clock);

  const engine = new SyncEngine({ tasks: () => tasks.SYNC_TASKS, browserOnline: () => true, signedIn: () => true, listenWindow: false });
  layer.setOnline(true);

  const faultMenu: (() => FaultRule[])[] = [
    () => [],
    () => [{ mode: 'drop', method: 'POST', path: '/api/orders/sync', times: 1 + Math.floor(rand() * 3) }],
    () => [{ mode: 'drop', method: 'POST', path: '/api/orders/*/items', times: 1 + Math.floor(rand() * 2) }],
    () => [{ mode: 'drop', method: 'POST', path: '/api/payments', times: 1 + Math.floor(rand() * 2) }],
    () => [{ mode: 'status', method: '*', path: '/api/orders/**', status: pick([500, 502, 503]), times: 1 + Math.floor(rand() * 3) }],
    () => [{ mode: 'status', method: 'POST', path: '/api/payments', status: 503, times: 1 }],
    () => [{ mode: 'hang', method: 'POST', path: '/api/orders/sync', times: 1 }],
    () => [{ mode: 'down', method: '*', times: 2 + Math.floor(rand() * 6) }],
  ];

  const act = async () => {
    const local = localRows('orders');
    const open = local.filter((o) => o.payment_status !== 'paid' && o.status !== 'cancelled');
    const r = rand();
    if (r < 0.45 || open.length === 0) {
      const lines = Array.from({ length: 1 + Math.floor(rand() * 3) }, () => {
        const m = pick(MENU);
        const q = 1 + Math.floor(rand() * 3);
        return { menu_item_id: m.id, menu_item_name: m.id, quantity: q, unit_price: m.price, subtotal: q * m.price };
      });
      await orders.createCafe({ employee_id: 'user-sara', created_by_id: cashier.id, type: 'dine_in', table_number: String(1 + Math.floor(rand() * 8)), items: lines });
    } else if (r < 0.7) {
      const o = pick(open);
      const m = pick(MENU);
      await orders.addItems(o.id, { items: [{ menu_item_id: m.id, menu_item_name: m.id, quantity: 1, unit_price: m.price, subtotal: m.price }], updated_by: cashier.id });
    } else {
      const o = pick(open);
      await payments.paymentsAdapter.create({ order_id: o.id, amount: Number(o.total_amount), payment_method: pick(['cash', 'telebirr']), processed_by: cashier.id });
    }
  };

  let faultHits = 0;
  for (let round = 0; round < ROUNDS; round++) {
    const offline = rand() < 0.25;
    layer.setOnline(!offline);
    engine.online = !offline;
    const faults = faultMenu[Math.floor(rand() * faultMenu.length)]();
    if (faults.length > 0) await cloud.fault(...faults);
    const ops = 2 + Math.floor(rand() * 4);
    for (let i = 0; i < ops; i++) {
      await act().catch(() => undefined);
      clockMs += 1000 + Math.floor(rand() * 20_000);
    }
    if (!offline && rand() < 0.7) await engine.sync(['orders', 'item_additions', 'payments'], { silent: true });
    if (!offline && rand() < 0.3) await engine.verifyConnection();
    await common.settleBackgroundWork();
    await payments.settlePaymentPushes();
    await engine.settle();
    faultHits += (await cloud.log()).filter((e) => e.fault !== null).length;
    await cloud.clearLog();
    await cloud.clearFaults();
  }

  // Faults off, back online, every back-off over: full syncs drain the queues.
  await cloud.clearFaults();
  layer.setOnline(true);
  engine.online = true;
  clockMs += 31 * 60_000;
  for (let i = 0; i < 4; i++) {
    await common.settleBackgroundWork();
    await payments.settlePaymentPushes();
    await engine.settle();
    expect(await engine.sync(undefined, { silent: true })).toBe(true);
    await engine.settle();
  }
  await common.settleBackgroundWork();
  await payments.settlePaymentPushes();

  const localOrders = localRows('orders');
  const localPayments = localRows('payments');
  const localAdditions = localRows('itemAdditions');
  process.stdout.write(`orders ${localOrders.length}, payments ${localPayments.length}, additions ${localAdditions.length}, faulted requests ${faultHits}\n`);
  expect(localOrders.length).toBeGreaterThan(0);
  expect(faultHits).toBeGreaterThan(0);
  expect(localOrders.filter((o) => Number(o.synced) !== 1).map((o) => o.id)).toEqual([]);
  expect(localPayments.filter((p) => Number(p.synced) !== 1).map((p) => p.id)).toEqual([]);
  expect(localAdditions.filter((a) => Number(a.synced) !== 1).map((a) => a.id)).toEqual([]);

  const business = cloud.demo.business.id;
  const cOrders = new Map(cloudRows('SELECT * FROM cloud_orders WHERE business_id = ?', business).map((r) => [r.id, { ...JSON.parse(r.raw_json), order_number: r.order_number }]));
  expect([...cOrders.keys()].sort()).toEqual(localOrders.map((o) => o.id).sort());
  for (const o of localOrders) {
    const c = cOrders.get(o.id)!;
    expect({ id: o.id, total: Number(o.total_amount), status: o.status, pay: o.payment_status ?? null, items: itemKey(o.items), n: Number(o.order_number) }).toEqual({
      id: o.id,
      total: Number(c.total_amount),
      status: c.status,
      pay: c.payment_status ?? null,
      items: itemKey(c.items),
      n: Number(c.order_number),
    });
  }
  const cPayments = new Map(
    cloudRows('SELECT * FROM payments').map((r) => [r.id, JSON.parse(r.raw_json)]).filter(([, p]) => cOrders.has(p.order_id)) as [string, Row][],
  );
  expect([...cPayments.keys()].sort()).toEqual(localPayments.map((p) => p.id).sort());
  for (const p of localPayments) {
    const c = cPayments.get(p.id)!;
    expect({ amount: Number(p.amount), status: p.status, order: p.order_id }).toEqual({ amount: Number(c.amount), status: c.status, order: c.order_id });
  }
  // One live payment per order in the cloud.
  const live = [...cPayments.values()].filter((p) => p.status !== 'cancelled').map((p) => p.order_id);
  expect(new Set(live).size).toBe(live.length);
  const cAdditions = cloudRows('SELECT id, order_id FROM order_item_additions WHERE business_id = ?', business);
  expect(cAdditions.map((a) => a.id).sort()).toEqual(localAdditions.map((a) => a.id).sort());
  for (const a of localAdditions) expect(cAdditions.find((c) => c.id === a.id)?.order_id).toBe(a.order_id);
});
