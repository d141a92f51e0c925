// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The services' sync tasks run by the sync engine over a real SQLite file and a real devcloud:
// what the automatic tick carries, and how the cloud's answers are read.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { manualTimers, type ManualTimers } from '../data/testing/manualTimers';
import { opsLayerPerTest } from './testing/opsLayer';

// The cloud pages its orders by 20, as a busy day's list comes.
const cloud = devcloudPerFile({ env: { DEVCLOUD_ORDERS_PAGE_LIMIT: '20' } });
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

async function task(name: string) {
  const { SYNC_TASKS } = await import('./syncTasks');
  return SYNC_TASKS.find((x) => x.name === name)!;
}

function cloudOrder(id: string): Row {
  return JSON.parse(String(cloudRows('SELECT raw_json FROM cloud_orders WHERE id = ?', id)[0].raw_json));
}

const UUID = (n: number) => `3f2504e0-4f89-41d3-9a0c-${String(n).padStart(12, '0')}`;

describe("the cloud's answers", () => {
  const cashierId = () => cloud.demo.users.find((u) => u.username === 'cashier')!.id;

  it.each([
    ['names both shifts', null, [1, 1]],
    ['names one of them', { status: 'success', data: { persisted_ids: ['shift-a'], shifts: [] } }, [1, 0]],
    ['holds no list', { status: 'success', data: {} }, [0, 0]],
  ])('a shift push whose answer %s marks only the shifts it names as synced', async (_case, body, synced) => {
    for (const id of ['shift-a', 'shift-b']) {
      const at = new Date().toISOString();
      await t.rows.upsertRow('cashierShifts', { id, cashier_id: cashierId(), status: 'closed', opened_at: at, closed_at: at, synced: 0 });
    }
    if (body) await cloud.fault({ method: 'POST', path: '/api/shifts/sync', status: 200, body, times: 1 });
    expect(await (await task('cashier_shifts')).push!()).toBe(synced[0] + synced[1]);
    expect(['shift-a', 'shift-b'].map((id) => local('cashierShifts', id)?.synced)).toEqual(synced);
  });

  it.each([
    ['tables_pull', '/api/tables', 'diningTables', { id: 'table-here', number: '99', table_number: 99, status: 'available' }],
    ['organizations_pull', '/api/organizations', 'organizations', { id: 'org-here', name: 'Kept Ltd', is_active: 1 }],
  ])('%s keeps the local rows when a 200 answer holds no list, and drops them on a real list', async (name, path, table, row) => {
    await t.rows.upsertRow(table, { ...row, synced: 1 });
    await cloud.fault({ method: 'GET', path, status: 200, body: { status: 'success', data: {} }, times: 1 });
    await (await task(name)).pull!();
    expect(local(table, row.id)).toBeDefined();
    // The cloud's own list does not have it: a row it no longer lists goes.
    await (await task(name)).pull!();
    expect(local(table, row.id)).toBeUndefined();
  });

  it('the orders pull reads every page of the day', async () => {
    const other = await cloud.enroll('Other till');
    const at = new Date().toISOString();
    const orders = Array.from({ length: 45 }, (_, i) => ({
      id: UUID(100 + i),
      status: 'pending',
      payment_status: 'pending',
      type: 'dine_in',
      items: [{ menu_item_id: 'item-tea', quantity: 1, unit_price: 25, subtotal: 25 }],
      total_amount: 25,
      created_at: at,
      updated_at: at,
    }));
    expect((await cloud.api('POST', '/orders/sync', { token: other.token, body: { orders, payments: [] } })).status).toBe(200);
    await (await task('orders_pull')).pull!();
    expect(orders.filter((o) => local('orders', o.id))).toHaveLength(45);
    const pages = (await cloud.log()).filter((e) => e.method === 'GET' && e.path === '/api/orders');
    expect(pages).toHaveLength(3);
  });

  it("keeps a paid order paid in the cloud against another till's older unpaid copy, and reopens it once its payment is cancelled", async () => {
    const here = t.enrollment.getDeviceToken()!;
    const other = (await cloud.enroll('Other till')).token;
    const id = UUID(801);
    const at = new Date().toISOString();
    const copy = { id, status: 'pending', payment_status: 'pending', type: 'dine_in', items: [{ menu_item_id: 'item-tea', quantity: 2, unit_price: 25, subtotal: 50 }], total_amount: 50, created_at: at, updated_at: at };
    const push = (token: string, order: Row, payments: Row[] = []) => cloud.api('POST', '/orders/sync', { token, body: { orders: [order], payments } });
    await push(other, copy);
    const payment = { id: UUID(901), order_id: id, amount: 50, payment_method: 'cash', status: 'paid', paid_at: at };
    await push(other, { ...copy, status: 'done', payment_status: 'paid' }, [payment]);

    // This till never saw the payment: its copy is the one from before.
    expect((await push(here, { ...copy, notes: 'printed here' })).body.data.persisted_ids).toEqual([id]);
    expect(cloudOrder(id)).toMatchObject({ status: 'done', payment_status: 'paid', notes: 'printed here' });

    await push(other, { ...copy, status: 'done', payment_status: 'paid' }, [{ ...payment, status: 'cancelled' }]);
    await push(other, { ...copy, status: 'pending', payment_status: 'pending' });
    expect(cloudOrder(id)).toMatchObject({ status: 'pending', payment_status: 'pending' });
  });

  it('never sends an unpaid copy of an order this till holds a paid payment for', async () => {
    const id = UUID(802);
    await seedOrder(id);
    await t.rows.upsertRow('payments', { id: UUID(902), order_id: id, amount: 50, payment_method: 'cash', status: 'paid', created_at: new Date().toISOString(), synced: 1 });
    expect(await (await task('orders')).push!()).toBe(1);
    const sent = (await cloud.log()).filter((e) => e.method === 'POST' && e.path === '/api/orders/sync').flatMap((e) => (e.body as Row).orders);
    expect(sent).toMatchObject([{ id, status: 'done', payment_status: 'paid' }]);
    expect(cloudOrder(id)).toMatchObject({ status: 'done', payment_status: 'paid' });
  });

  it('sends an order reopened offline only after the cancelled payment, so the cloud reopens it too', async () => {
    const { engine } = await engineOnTicks();
    const id = UUID(803);
    await seedOrder(id);
    const answer = await payments.paymentsAdapter.create({ order_id: id, amount: 50, payment_method: 'cash', status: 'paid' });
    const paymentId = String(answer.data.data?.payment?.id);
    expect(await engine.sync()).toBe(true);
    expect(cloudOrder(id)).toMatchObject({ payment_status: 'paid' });

    t.setOnline(false);
    await payments.paymentsAdapter.updateStatus(paymentId, 'cancelled');
    expect(local('orders', id)).toMatchObject({ payment_status: 'pending', synced: 0 });
    t.setOnline(true);
    expect(await engine.sync()).toBe(true);
    expect(await engine.sync()).toBe(true);
    expect(cloudOrder(id)).toMatchObject({ status: 'pending', payment_status: 'pending' });
    expect(local('orders', id)?.synced).toBe(1);
    expect(local('payments', paymentId)?.synced).toBe(1);
  });
});
