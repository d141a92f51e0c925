// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The services' sync tasks run by the sync engine over a real SQLite file and a real devcloud:
// what the automatic tick carries, and how the cloud's answers are read.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { manualTimers, type ManualTimers } from '../data/testing/manualTimers';
import { opsLayerPerTest } from './testing/opsLayer';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'cashier');
let payments: typeof import('./payments');

type Row = Record<string, any>;

beforeEach(async () => {
  payments = await import('./payments');
  await cloud.clearLog();
});
afterEach(async () => {
  await payments?.settlePaymentPushes();
  await cloud.clearFaults();
});

const local = (table: string, id: string): Row | undefined => t.local(table, 'id = ?', id)[0];
const cloudRows = (sql: string, ...params: unknown[]) => t.cloudRows(sql, ...params);

// The engine as the start-up wires it, its 20 s tick on a clock the test moves.
async function engineOnTicks(): Promise<{ engine: import('../data/syncEngine').SyncEngine; timers: ManualTimers; tick: () => Promise<void> }> {
  const { SyncEngine } = await import('../data/syncEngine');
  (await import('./syncTasks')).installSyncTasks();
  const timers = manualTimers();
  const engine = new SyncEngine({ timers, browserOnline: () => true, signedIn: () => true, listenWindow: false, dispatch: () => undefined });
  engine.startAutoSync();
  const tick = async () => {
    timers.advance(20_000);
    await engine.settle();
    await payments.settlePaymentPushes();
  };
  return { engine, timers, tick };
}

async function seedOrder(id: string, extra: Row = {}): Promise<void> {
  const at = new Date().toISOString();
  await t.rows.upsertRow('orders', {
    id,
    order_number: 700,
    status: 'pending',
    payment_status: 'pending',
    type: 'dine_in',
    items: [{ menu_item_id: 'item-tea', menu_item_name: 'Tea', quantity: 2, unit_price: 25, subtotal: 50 }],
    total_amount: 50,
    created_at: at,
    updated_at: at,
    synced: 0,
    ...extra,
  });
}

describe('the automatic push', () => {
  it('takes a payment made while the cloud was down to the cloud once it is back, with nobody pressing Sync', async () => {
    const { engine, tick } = await engineOnTicks();
    const orderId = '3f2504e0-4f89-41d3-9a0c-000000000701';
    await seedOrder(orderId);
    await tick();
    expect(local('orders', orderId)?.synced).toBe(1);

    await cloud.fault({ mode: 'down', method: '*' });
    const answer = await payments.paymentsAdapter.create({ order_id: orderId, amount: 50, payment_method: 'cash', status: 'paid' });
    const paymentId = String(answer.data.data?.payment?.id);
    await payments.settlePaymentPushes();
    // Two failed probes in a row: the till is offline and the payment waits here.
    await tick();
    await tick();
    expect(engine.isAppOnline()).toBe(false);
    expect(local('payments', paymentId)?.synced).toBe(0);
    expect(cloudRows('SELECT id FROM payments WHERE order_id = ?', orderId)).toEqual([]);

    await cloud.clearFaults();
    await tick();
    expect(engine.isAppOnline()).toBe(true);
    expect(cloudRows('SELECT id FROM payments WHERE order_id = ?', orderId).map((r) => r.id)).toEqual([paymentId]);
    expect(local('payments', paymentId)?.synced).toBe(1);
    expect(await engine.getUnsyncedCount()).toBe(0);
  });
});
