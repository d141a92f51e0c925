// One order paid on two tills: whichever paid first, with the cloud up or cut and then back,
// both payments end marked "Paid twice?" on both tills and in the cloud, each with the till and
// the cashier that took it, and a till that took neither reads them so from the cloud.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import Database from 'better-sqlite3';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { cloudTills, type Tills, type Till } from './testing/twoTills';

const cloud = devcloudPerFile();
let t: Tills;

const CASHIERS: Record<string, { id: string; full_name: string }> = {
  A: { id: 'user-hana', full_name: 'Hana Tesfaye' },
  B: { id: 'user-dawit', full_name: 'Dawit Alemu' },
};

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  t = await cloudTills(cloud.apiBase);
  for (const till of t.tills) {
    for (const c of Object.values(CASHIERS)) await till.rows.upsertRow('users', { ...c, role: 'cashier', synced: 1 });
  }
  // Till C takes no part: it knows the payments only from the cloud.
  t.unlist(t.c!);
  t.partition(t.a, t.c!);
  t.partition(t.b, t.c!);
});
afterEach(async () => {
  await t?.settle();
  for (const till of t?.tills ?? []) await till.payments.settlePaymentPushes();
  t?.dispose();
  vi.restoreAllMocks();
});

async function takeOrder(till: Till) {
  const res = await till.orders.createCafe({
    employee_id: 'user-sara',
    created_by_id: 'user-hana',
    type: 'dine_in',
    items: [{ menu_item_id: 'item-tea', menu_item_name: 'Spiced Tea', quantity: 1, unit_price: 25, subtotal: 25 }],
    total_amount: 25,
  });
  return (res as any).data.data as Record<string, any>;
}

async function pay(till: Till, orderId: string): Promise<string> {
  const res = await till.payments.paymentsAdapter.create({ order_id: orderId, amount: 25, payment_method: 'cash', processed_by: CASHIERS[till.name].id });
  const payment = (res.data.data as any).payment;
  expect(payment, `till ${till.name} paid`).toMatchObject({ status: 'paid' });
  return String(payment.id);
}

function cloudPayments(orderId: string): Record<string, any>[] {
  const db = new Database(cloud.dbFile, { readonly: true, fileMustExist: true });
  try {
    const rows = db.prepare('SELECT raw_json FROM payments WHERE order_id = ?').all(orderId) as { raw_json: string }[];
    return rows.map((r) => JSON.parse(r.raw_json)).filter((p) => String(p.status).toLowerCase() !== 'cancelled');
  } finally {
    db.close();
  }
}

// What a screen shows of each live payment of the order: its id, the mark, its till and cashier.
function marks(rows: Record<string, any>[]): string[] {
  return rows
    .filter((p) => String(p.status).toLowerCase() !== 'cancelled')
    .map((p) => `${p.id} ${p.duplicate_payment === true ? 'Paid twice?' : 'unmarked'} ${p.paid_on_till_code ?? '-'} ${p.processed_by_name ?? '-'}`)
    .sort();
}

describe('an order paid on two tills', () => {
  it.each([
    { first: 'A', cloudUp: true },
    { first: 'B', cloudUp: true },
    { first: 'A', cloudUp: false },
    { first: 'B', cloudUp: false },
  ])('both payments are marked on both tills and in the cloud (first $first, cloud up: $cloudUp)', async ({ first, cloudUp }) => {
    const order = await takeOrder(t.a);
    await t.settle();
    for (const till of [t.a, t.b]) await till.syncNow();
    const [one, two] = first === 'A' ? [t.a, t.b] : [t.b, t.a];

    const ids: Record<string, string> = {};
    if (cloudUp) {
      // The link between the tills cut, the cloud up: neither till sees the other's payment before
      // it reaches the cloud (linked, the second till would be told the first is paying).
      t.partition(t.a, t.b);
      ids[one.name] = await pay(one, order.id);
      await one.payments.settlePaymentPushes();
      ids[two.name] = await pay(two, order.id);
      await two.payments.settlePaymentPushes();
      t.heal(t.a, t.b);
      await t.advance(6000);
      await t.settle();
    } else {
      // The cloud and the link between the tills cut; both take the money.
      for (const till of t.tills) till.setOnline(false);
      t.partition(t.a, t.b);
      ids[one.name] = await pay(one, order.id);
      await t.advance(3000);
      ids[two.name] = await pay(two, order.id);
      await t.advance(3000);
      // The link comes back first, then the cloud.
      t.heal(t.a, t.b);
      await t.advance(3000);
      await t.advance(3000);
      for (const till of t.tills) till.setOnline(true);
    }
    for (let round = 0; round < 2; round += 1) for (const till of [t.a, t.b]) await till.syncNow();
    await t.settle();
    await t.c!.pullNow();

    const want = [`${ids.A} Paid twice? A Hana Tesfaye`, `${ids.B} Paid twice? B Dawit Alemu`].sort();
    for (const till of t.tills) expect(marks(till.local('payments', 'order_id = ?', order.id)), `till ${till.name}`).toEqual(want);
    expect(marks(cloudPayments(order.id)), 'the cloud').toEqual(want);
    // Every payment reached the cloud, marks and all: nothing waits on either till.
    for (const till of [t.a, t.b]) {
      expect(till.local('payments', 'order_id = ?', order.id).map((p) => p.synced), `till ${till.name}`).toEqual([1, 1]);
    }
  });
});
