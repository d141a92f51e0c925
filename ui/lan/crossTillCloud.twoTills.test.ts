// Three tills of one branch and the shop's cloud: what the tills did while the cloud was out of
// reach and their links were cut reaches every till and the cloud once everything is back.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import Database from 'better-sqlite3';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { cloudTills, type Tills, type Till } from './testing/twoTills';

const cloud = devcloudPerFile();
let t: Tills;

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  t = await cloudTills(cloud.apiBase);
});
afterEach(async () => {
  await t?.settle();
  for (const till of t?.tills ?? []) await till.payments.settlePaymentPushes();
  t?.dispose();
  vi.restoreAllMocks();
});

const TEA = { menu_item_id: 'item-tea', menu_item_name: 'Spiced Tea', quantity: 1, unit_price: 25, subtotal: 25 };
const TIBS = { menu_item_id: 'item-tibs', menu_item_name: 'Beef Tibs', quantity: 1, unit_price: 180, subtotal: 180 };

async function takeOrder(till: Till) {
  const res = await till.orders.createCafe({
    employee_id: 'user-sara',
    created_by_id: 'user-cashier',
    type: 'dine_in',
    items: [TEA],
    total_amount: 25,
  });
  return (res as any).data.data as Record<string, any>;
}

function lines(items: unknown): string[] {
  return (Array.isArray(items) ? items : [])
    .filter((i: any) => i.status !== 'cancelled')
    .map((i: any) => `${i.menu_item_id} x${i.quantity}`)
    .sort();
}

function cloudOrder(id: string): Record<string, any> {
  const db = new Database(cloud.dbFile, { readonly: true, fileMustExist: true });
  try {
    const row = db.prepare('SELECT raw_json FROM cloud_orders WHERE id = ?').get(id) as { raw_json: string };
    return JSON.parse(row.raw_json);
  } finally {
    db.close();
  }
}

function setOnline(online: boolean) {
  for (const till of t.tills) till.setOnline(online);
}

// Everything back: links healed, the cloud reachable, "Sync now" on every till until nothing moves.
async function allBack(order: string, pullFirst: boolean) {
  t.heal(t.a, t.c!);
  t.heal(t.b, t.c!);
  await t.advance(3000);
  await t.advance(3000);
  setOnline(true);
  const tills = [...order].map((n) => t.tills.find((x) => x.name === n)!);
  if (pullFirst) for (const till of tills) await till.pullNow();
  for (let round = 0; round < 3; round += 1) for (const till of tills) await till.syncNow();
  await t.settle();
}

describe('an order the cloud has, paid on a cut-off till while another adds to it', () => {
  // syncs: the order the tills sync in once all is back; between: a till that had the cloud for a
  // while before; pullFirst: every till pulls (orders, item additions) before it pushes.
  it.each([
    { syncs: 'ABC', between: null, pullFirst: false },
    { syncs: 'CBA', between: 'A', pullFirst: false },
    { syncs: 'CAB', between: 'B', pullFirst: false },
    // The paying till holds the other till's addition row, pulled from the cloud, and not its lines.
    { syncs: 'ABC', between: 'B', pullFirst: true },
    { syncs: 'CAB', between: 'B', pullFirst: true },
  ])('keeps the addition on every till and in the cloud (syncs $syncs, $between had the cloud, pulls first: $pullFirst)', async ({ syncs, between, pullFirst }) => {
    const order = await takeOrder(t.a);
    await t.settle();
    for (const till of t.tills) await till.syncNow();
    expect(t.b.localById('orders', order.id)).toMatchObject({ peer_uploaded: true });

    setOnline(false);
    t.partition(t.a, t.c!);
    t.partition(t.b, t.c!);
    const paid = await t.c!.payments.paymentsAdapter.create({ order_id: order.id, amount: 25, payment_method: 'cash' });
    expect(paid.data.data).toMatchObject({ payment: { status: 'paid' } });
    await t.advance(3000);
    const added = await t.b.orders.addItems(order.id, { items: [TIBS], addition_id: 'add-tibs', updated_by: 'user-cashier' });
    expect(added.data.data).toMatchObject({ addition_id: 'add-tibs' });
    await t.advance(3000);
    if (between) {
      const w = t.tills.find((x) => x.name === between)!;
      w.setOnline(true);
      await w.syncNow();
      w.setOnline(false);
      await t.advance(3000);
    }

    await allBack(syncs, pullFirst);
    const want = ['item-tea x1', 'item-tibs x1'];
    for (const till of t.tills) expect(lines(till.localById('orders', order.id)!.items), till.name).toEqual(want);
    expect(lines(cloudOrder(order.id).items), 'cloud').toEqual(want);
    for (const till of t.tills) expect(till.local('payments', 'order_id = ?', order.id).filter((p) => p.status !== 'cancelled'), till.name).toHaveLength(1);
  });
});

describe('an order paid on a till with the cloud and on one cut off from it and from that till', () => {
  it('ends with both payments marked as paid twice on every till', async () => {
    const order = await takeOrder(t.a);
    await t.settle();
    for (const till of t.tills) await till.syncNow();

    // B alone: a till it still reached would tell A that B is paying.
    for (const other of t.tills) if (other !== t.b) t.partition(t.b, other);
    t.b.setOnline(false);
    const offline = await t.b.payments.paymentsAdapter.create({ order_id: order.id, amount: 25, payment_method: 'cash' });
    expect(offline.data.data).toMatchObject({ payment: { status: 'paid' } });
    const online = await t.a.payments.paymentsAdapter.create({ order_id: order.id, amount: 25, payment_method: 'cash' });
    expect(online.data.data).toMatchObject({ payment: { status: 'paid' } });
    await t.settle();

    for (const other of t.tills) if (other !== t.b) t.heal(t.b, other);
    t.b.setOnline(true);
    // Up as the payments task sends a payment the cloud has not seen (the cloud takes it along).
    const mine = t.b.localById('payments', String((offline.data.data as any).payment.id))!;
    await t.b.orderSync.syncBulk({ orders: [], payments: [t.b.payments.toPaymentPayload(mine)] });
    for (let round = 0; round < 2; round += 1) for (const till of t.tills) await till.syncNow();
    await t.settle();
    for (const till of t.tills) {
      const live = till.local('payments', 'order_id = ?', order.id).filter((p) => p.status !== 'cancelled');
      expect(live.map((p) => p.duplicate_payment), till.name).toEqual([true, true]);
    }
  });
});

describe('an order paid on two tills with the cloud at the same moment', () => {
  it('the cloud refuses the second payment: both are marked as paid twice and both cashiers are told at once', async () => {
    const order = await takeOrder(t.a);
    await t.settle();
    for (const till of t.tills) await till.syncNow();

    // Neither till sees the other's payment before it reaches the cloud: the tills cannot reach
    // each other (on one LAN the second is refused before it is taken).
    const [a, b, c] = t.tills;
    const pairs = [[a, b], [a, c], [b, c]] as const;
    for (const [x, y] of pairs) t.partition(x, y);
    const first = await t.a.payments.paymentsAdapter.create({ order_id: order.id, amount: 25, payment_method: 'cash' });
    await t.a.payments.settlePaymentPushes();
    const second = await t.b.payments.paymentsAdapter.create({ order_id: order.id, amount: 25, payment_method: 'telebirr' });
    expect(second.data.data).toMatchObject({ payment: { status: 'paid' } });
    await t.b.payments.settlePaymentPushes();
    for (const [x, y] of pairs) t.heal(x, y);
    await t.advance(6000);
    await t.settle();

    const ids = [first, second].map((r) => String((r.data.data as any).payment.id)).sort();
    for (const till of [t.a, t.b]) {
      const live = till.local('payments', 'order_id = ?', order.id).filter((p) => p.status !== 'cancelled');
      expect(live.map((p) => String(p.id)).sort(), till.name).toEqual(ids);
      expect(live.map((p) => p.duplicate_payment), till.name).toEqual([true, true]);
    }
    expect(t.b.toasts.filter((m) => m.includes('Paid twice?'))).toEqual([`error: ${t.b.payments.paidTwiceAtOnceText(t.b.localById('orders', order.id)!)}`]);
    expect(t.a.toasts.filter((m) => m.includes('Paid twice?'))).toHaveLength(1);
    // Marked, the refused payment is sent again and the cloud keeps it beside the first, marked too.
    expect(t.b.localById('payments', String((second.data.data as any).payment.id))).toMatchObject({ synced: 1, duplicate_payment_sent: true });
  });
});
