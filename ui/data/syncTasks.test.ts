// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The push tasks over a real SQLite file and a real devcloud process.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { httpJson } from '../../devcloud/testing/devcloud.mjs';
import { devcloudPerFile } from './testing/devcloudPerFile';
import { freshCloudLayer, type FreshCloudLayer } from './testing/cloudLayer';

const cloud = devcloudPerFile();
let layer: FreshCloudLayer;
let tasks: typeof import('./syncTasks') & typeof import('../services/syncTasks') & typeof import('../services/expenseSync');
let clockMs = Date.parse('2026-12-19T09:00:00.000Z');

const UUID = (n: number) => `3f2504e0-4f89-41d3-9a0c-${String(n).padStart(12, '0')}`;

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  layer = await freshCloudLayer({ apiBase: cloud.apiBase });
  await layer.enroll();
  const cashier = cloud.demo.users.find((u) => u.username === 'cashier')!;
  layer.session.setSessionUser({ id: cashier.id, role: cashier.role, username: cashier.username, full_name: cashier.full_name });
  layer.setOnline(true);
  tasks = { ...(await import('./syncTasks')), ...(await import('../services/syncTasks')), ...(await import('../services/expenseSync')) };
  clockMs = Date.parse('2026-12-19T09:00:00.000Z');
  tasks.setSyncTasksClock(() => new Date(clockMs));
  await cloud.clearLog();
});
afterEach(async () => {
  await cloud.clearFaults();
  vi.restoreAllMocks();
  layer?.dispose();
});

type Row = Record<string, any>;

function local(table: string, id: string): Row {
  const r = layer.bridge.connection().prepare(`SELECT * FROM "${table}" WHERE id = ?`).get(id) as Row;
  return { ...r, ...JSON.parse(String(r.raw_json)), synced: r.synced };
}

function task(name: string) {
  return tasks.SYNC_TASKS.find((t) => t.name === name)!;
}

async function seedOrders(n: number, from = 0) {
  for (let i = from; i < from + n; i++) {
    await layer.rows.upsertRow('orders', {
      id: UUID(i),
      order_number: 900 + i,
      status: 'pending',
      payment_status: 'pending',
      type: 'dine_in',
      items: [{ menu_item_id: 'item-tea', quantity: 1, unit_price: 25, subtotal: 25 }],
      total_amount: 25,
      created_at: '2026-12-19T08:00:00.000Z',
      updated_at: '2026-12-19T08:00:00.000Z',
      synced: 0,
    });
  }
}

async function posts(path: string) {
  return (await cloud.log()).filter((e) => e.method === 'POST' && e.path === path);
}

async function untilHeld() {
  while ((await cloud.held()) === 0) await new Promise((r) => setTimeout(r, 5));
}

describe('orders task', () => {
  it('sends 120 orders in calls of 50, 50 and 20 and writes back the cloud numbers', async () => {
    await seedOrders(120);
    expect(await task('orders').push!()).toBe(120);
    expect((await posts('/api/orders/sync')).map((e) => e.body.orders.length)).toEqual([50, 50, 20]);
    const o = local('orders', UUID(0));
    expect(o.synced).toBe(1);
    expect(o.order_number).not.toBe(900);
    expect(await task('orders').countUnsynced!()).toBe(0);
  });

  it('an answer without id lists stores nothing: the orders stay unsynced with a growing back-off', async () => {
    await seedOrders(2);
    await cloud.fault({ mode: 'status', method: 'POST', path: '/api/orders/sync', status: 200, body: { status: 'success', data: {} }, times: 1 });
    expect(await task('orders').push!()).toBe(0);
    let o = local('orders', UUID(0));
    expect(o.synced).toBe(0);
    expect(o.meta.sync_backoff).toEqual({ count: 1, next_attempt_at: '2026-12-19T09:00:30.000Z' });
    // In back-off: not sent, still counted.
    await cloud.clearLog();
    expect(await task('orders').push!()).toBe(0);
    expect(await posts('/api/orders/sync')).toEqual([]);
    expect(await task('orders').countUnsynced!()).toBe(2);
    clockMs += 31_000;
    await cloud.fault({ mode: 'status', method: 'POST', path: '/api/orders/sync', status: 200, body: { status: 'success' }, times: 1 });
    await task('orders').push!();
    o = local('orders', UUID(0));
    expect(o.meta.sync_backoff).toEqual({ count: 2, next_attempt_at: '2026-12-19T09:01:31.000Z' });
    clockMs += 61_000;
    expect(await task('orders').push!()).toBe(2);
    expect(local('orders', UUID(0)).synced).toBe(1);
    expect(local('orders', UUID(0)).meta.sync_backoff).toBeUndefined();
  });

  it('a slice refused with 413 goes one by one; a single order refused with 409 stays unsynced and in back-off', async () => {
    await seedOrders(3);
    await cloud.fault(
      { mode: 'status', method: 'POST', path: '/api/orders/sync', status: 413, times: 1 },
      { mode: 'status', method: 'POST', path: '/api/orders/sync', status: 409, times: 1 },
    );
    expect(await task('orders').push!()).toBe(2);
    const sizes = (await posts('/api/orders/sync')).map((e) => e.body.orders.length);
    expect(sizes).toEqual([3, 1, 1, 1]);
    expect(local('orders', UUID(0)).synced).toBe(0);
    expect(local('orders', UUID(0)).meta.sync_backoff.count).toBe(1);
    expect([local('orders', UUID(1)).synced, local('orders', UUID(2)).synced]).toEqual([1, 1]);
  });

  it('an order changed while its push was in flight keeps the change and stays unsynced', async () => {
    await seedOrders(1);
    await cloud.fault({ mode: 'hold', method: 'POST', path: '/api/orders/sync', times: 1 });
    const push = task('orders').push!();
    await untilHeld();
    const { raw_json: _r, ...rest } = local('orders', UUID(0));
    await layer.rows.upsertRow('orders', { ...rest, status: 'ready', updated_at: '2026-12-19T09:00:05.000Z', synced: 0 });
    await cloud.release();
    await push;
    const after = local('orders', UUID(0));
    expect(after.status).toBe('ready');
    expect(after.synced).toBe(0);
    expect(after.order_number).not.toBe(900);
  });
});

describe('payments task', () => {
  async function seedPayment(id: string, orderId: string) {
    await layer.rows.upsertRow('payments', {
      id,
      order_id: orderId,
      amount: 25,
      payment_method: 'cash',
      status: 'paid',
      paid_at: '2026-12-19T08:10:00.000Z',
      created_at: '2026-12-19T08:10:00.000Z',
      updated_at: '2026-12-19T08:10:00.000Z',
      synced: 0,
    });
  }

  it('marks only the payments the cloud named; an answer without the list leaves them unsynced', async () => {
    await seedOrders(2);
    await seedPayment(UUID(100), UUID(0));
    await seedPayment(UUID(101), UUID(1));
    await cloud.fault({ mode: 'status', method: 'POST', path: '/api/orders/sync', status: 200, body: { status: 'success', data: { persisted_ids: [] } }, times: 1 });
    expect(await task('payments').push!()).toBe(0);
    expect(local('payments', UUID(100)).synced).toBe(0);
    expect(await task('payments').push!()).toBe(2);
    expect([local('payments', UUID(100)).synced, local('payments', UUID(101)).synced]).toEqual([1, 1]);
    // A replay is answered the same way and stores nothing twice.
    const again = await cloud.api('POST', '/orders/sync', {
      token: layer.enrollment.getDeviceToken()!,
      body: { orders: [], payments: [{ id: UUID(100), order_id: UUID(0), amount: 25, status: 'paid' }] },
    });
    expect(again.body.data.payments_persisted_ids).toEqual([UUID(100)]);
  });

  it('a payment refused with 409 on its own stays unsynced; the others of its slice are stored', async () => {
    await seedOrders(2);
    await seedPayment(UUID(100), UUID(0));
    await seedPayment(UUID(101), UUID(1));
    await cloud.fault(
      { mode: 'status', method: 'POST', path: '/api/orders/sync', status: 409, times: 1 },
      { mode: 'status', method: 'POST', path: '/api/orders/sync', status: 409, times: 1 },
    );
    expect(await task('payments').push!()).toBe(1);
    expect(local('payments', UUID(100)).synced).toBe(0);
    expect(local('payments', UUID(101)).synced).toBe(1);
  });

  it('a payment changed while its push was in flight stays unsynced with the change', async () => {
    await seedOrders(1);
    await seedPayment(UUID(100), UUID(0));
    await cloud.fault({ mode: 'hold', method: 'POST', path: '/api/orders/sync', times: 1 });
    const push = task('payments').push!();
    await untilHeld();
    const { raw_json: _r, ...rest } = local('payments', UUID(100));
    await layer.rows.upsertRow('payments', { ...rest, status: 'cancelled', updated_at: '2026-12-19T09:00:05.000Z', synced: 0 });
    await cloud.release();
    expect(await push).toBe(0);
    expect(local('payments', UUID(100))).toMatchObject({ status: 'cancelled', synced: 0 });
  });
});

describe('item additions task', () => {
  it('reconciles an addition refused because its order is paid; a 4xx from the reconcile marks it rejected for good', async () => {
    await seedOrders(2);
    expect(await task('orders').push!()).toBe(2);
    for (const [id, order] of [
      [UUID(200), UUID(0)],
      [UUID(201), UUID(1)],
    ]) {
      await layer.rows.upsertRow('itemAdditions', {
        id,
        order_id: order,
        items: [{ menu_item_id: 'item-tea', quantity: 1, unit_price: 25, subtotal: 25 }],
        added_by: 'user-cashier',
        printed: 0,
        synced: 0,
      });
    }
    await cloud.fault(
      { mode: 'status', method: 'POST', path: '/api/orders/*/items', status: 400, body: { status: 'error', message: 'This order has already been paid' }, times: 2 },
      { mode: 'status', method: 'POST', path: `/api/orders/${UUID(1)}/items/reconcile`, status: 422, body: { status: 'error', message: 'Too late' }, times: 1 },
    );
    expect(await task('item_additions').push!()).toBe(1);
    expect(local('itemAdditions', UUID(200)).synced).toBe(1);
    expect(local('itemAdditions', UUID(201))).toMatchObject({ synced: 1, rejected: true, rejected_reason: 'Too late', reconcile_attempted: true });
    await cloud.clearLog();
    expect(await task('item_additions').push!()).toBe(0);
    expect((await cloud.log()).filter((e) => e.path.includes('/items'))).toEqual([]);
  });
});

describe('expenses task', () => {
  it.each([
    [{ total: 12.5, title: 'Soap', category: 'Office cleaning' }, { amount: 12, amount_cents: 50, category: 'supplies', description: 'Soap' }],
    [{ total: 300, category: 'Landlord', paid_to: 'Abel', notes: 'March' }, { amount: 300, amount_cents: 0, category: 'other', description: 'Paid to: Abel — March' }],
    [{ amount: 10, category: 'Rent - March' }, { amount: 10, amount_cents: 0, category: 'rent' }],
    [{ total: 7, items: [{ name: ' Milk ', cost: 4 }, { name: '', cost: 1 }, { name: 'Sugar', cost: 'x' }] }, { amount: 7, category: 'supplies', description: 'Milk (4), Sugar (0)' }],
    [{ total: 5, category: 'Custom fixed', fixed_cost_id: 'fc-1' }, { category: 'Custom fixed', fixed_cost_id: 'fc-1' }],
    [{ total: 9, items: [{ item: 'Charcoal ', cost: 6 }, { item: '', name: 'Matches', cost: 3 }, { item: 42, cost: 0 }] }, { description: 'Charcoal (6), Matches (3)' }],
  ])('wire form of %j', (row, expected) => {
    expect(tasks.toExpensePayload({ id: 'x', ...row })).toMatchObject(expected);
  });

  it('pushes UUID-keyed expenses once, skips other ids, and keeps an expense edited in flight unsynced', async () => {
    const base = { category: 'rent', total: 10, created_at: '2026-12-19T08:00:00.000Z', updated_at: '2026-12-19T08:00:00.000Z', synced: 0 };
    await layer.rows.upsertRow('expenses', { id: UUID(300), ...base, items: [{ item: 'Charcoal', cost: 6 }, { name: 'Matches', cost: 4 }] });
    await layer.rows.upsertRow('expenses', { id: 'local_1_abc', ...base });
    expect(await task('expenses').countUnsynced!()).toBe(1);
    await cloud.fault({ mode: 'drop', method: 'POST', path: '/api/expenses', times: 1 });
    expect(await task('expenses').push!()).toBe(0);
    expect(local('expenses', UUID(300)).synced).toBe(0);
    expect(await task('expenses').push!()).toBe(1);
    expect(local('expenses', UUID(300)).synced).toBe(1);
    expect(local('expenses', 'local_1_abc').synced).toBe(0);
    const stored = await cloud.api('GET', '/expenses', { token: layer.enrollment.getDeviceToken()! });
    expect(stored.body.data.expenses.map((e: Row) => [e.id, e.description])).toEqual([[UUID(300), 'Charcoal (6), Matches (4)']]);

    await layer.rows.upsertRow('expenses', { id: UUID(301), ...base });
    await cloud.fault({ mode: 'hold', method: 'POST', path: '/api/expenses', times: 1 });
    const push = task('expenses').push!();
    await untilHeld();
    await layer.rows.upsertRow('expenses', { id: UUID(301), ...base, total: 11, updated_at: '2026-12-19T09:00:05.000Z' });
    await cloud.release();
    expect(await push).toBe(0);
    expect(local('expenses', UUID(301))).toMatchObject({ total: 11, synced: 0 });
  });
});

describe('expense items into the cloud', () => {
  it('an expense entered as items reaches the cloud with what was bought and its total', async () => {
    const { expensesService } = await import('../services/expenses');
    const made = (
      await expensesService.create({
        category: 'supplies',
        payment_method: 'cash',
        items: [
          { item: 'Sugar', cost: '120.50' },
          { item: 'Milk', cost: '80' },
        ],
      })
    ).data.data!.expense;
    expect(await task('expenses').push!()).toBe(1);
    const stored = (await cloud.api('GET', '/expenses', { token: layer.enrollment.getDeviceToken()! })).body.data.expenses as Row[];
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({
      id: made.id,
      amount: 200,
      amount_cents: 50,
      category: 'supplies',
      payment_method: 'cash',
      description: 'Sugar (120.5), Milk (80)',
    });
    expect(local('expenses', String(made.id)).synced).toBe(1);
  });

  it.each([
    ['online', true, 1, ['Gas (40)', 'Gas (45)']],
    ['offline', false, 0, []],
  ] as const)('a saved expense is sent at once while %s, and so is its change; the screens hear of it', async (_, online, synced, sent) => {
    const { expensesService } = await import('../services/expenses');
    const heard: string[] = [];
    const stop = tasks.onExpenseSent((id) => void heard.push(id));
    layer.setOnline(online);
    const sentNow = async () => (await posts('/api/expenses')).map((e) => e.body.description);
    const made = (await expensesService.create({ category: 'supplies', items: [{ item: 'Gas', cost: '40' }] })).data.data!.expense;
    await vi.waitFor(async () => expect(await sentNow()).toEqual(sent.slice(0, 1)));
    await vi.waitFor(() => expect(local('expenses', String(made.id)).synced).toBe(synced));
    if (online) {
      // Sent, so no longer changeable here: the change goes with a fresh expense instead.
      const next = (await expensesService.create({ category: 'supplies', items: [{ item: 'Gas', cost: '45' }] })).data.data!.expense;
      await vi.waitFor(async () => expect(await sentNow()).toEqual(sent));
      await vi.waitFor(() => expect(local('expenses', String(next.id)).synced).toBe(1));
      expect(heard).toEqual([made.id, next.id]);
    } else {
      await expensesService.update(made.id, { total: 41 });
      expect(await sentNow()).toEqual([]);
      expect(heard).toEqual([]);
      expect(await task('expenses').countUnsynced!()).toBe(1);
    }
    stop();
  });

  it('an expense deleted while its push is in flight stays once the cloud has it', async () => {
    const { expensesService } = await import('../services/expenses');
    await cloud.fault({ mode: 'hold', method: 'POST', path: '/api/expenses', times: 1 });
    const made = (await expensesService.create({ category: 'supplies', items: [{ item: 'Charcoal', cost: '60' }] })).data.data!.expense;
    await untilHeld();
    const deleting = expensesService.delete(made.id);
    const outcome = deleting.then(
      () => 'deleted',
      (e: Error) => e.message,
    );
    await new Promise((r) => setTimeout(r, 50));
    expect(local('expenses', String(made.id)).synced).toBe(0);
    await cloud.release();
    await expect(deleting).rejects.toMatchObject({ response: { status: 409 } });
    expect(await outcome).toBe('This expense was already sent to the cloud and can no longer be deleted on this till.');
    expect(local('expenses', String(made.id)).synced).toBe(1);
    const stored = (await cloud.api('GET', '/expenses', { token: layer.enrollment.getDeviceToken()! })).body.data.expenses as Row[];
    expect(stored.map((e) => e.id)).toEqual([made.id]);
  });

  it('an unsent expense changed online goes out with its change, once', async () => {
    const { expensesService } = await import('../services/expenses');
    layer.setOnline(false);
    const made = (await expensesService.create({ category: 'rent', total: '100' })).data.data!.expense;
    layer.setOnline(true);
    await expensesService.update(made.id, { total: '120' });
    await vi.waitFor(() => expect(local('expenses', String(made.id)).synced).toBe(1));
    expect(await task('expenses').push!()).toBe(0);
    expect((await posts('/api/expenses')).map((e) => e.body.amount)).toEqual([120]);
  });
});

describe('change feed over devcloud', () => {
  it('reads the events the cloud recorded and moves the cursor past them', async () => {
    const { SyncEngine, SYNC_CURSOR_KEY } = await import('./syncEngine');
    const resets: unknown[] = [];
    const seen: string[] = [];
    const engine = new SyncEngine({
      listenWindow: false,
      browserOnline: () => true,
      noteOrderNumberResetAt: (v) => void resets.push(v),
      dispatch: (n) => void seen.push(n),
    });
    // Skip what the seeding recorded.
    const first = await cloud.api('GET', '/sync/changes?since=0&limit=1000', { token: layer.enrollment.getDeviceToken()! });
    localStorage.setItem(SYNC_CURSOR_KEY, String(first.body.nextCursor));
    const added = await httpJson(`${cloud.origin}/__dev/changes`, {
      method: 'POST',
      body: { events: [{ entityType: 'order_number_reset', payload: { reset_at: '2026-12-19T06:00:00.000Z' } }, { entityType: 'user', payload: { id: 'u' } }] },
    });
    await engine.pollChangeFeed();
    expect(resets).toEqual(['2026-12-19T06:00:00.000Z']);
    expect(seen).toEqual(['lan:users-changed']);
    expect(localStorage.getItem(SYNC_CURSOR_KEY)).toBe(String(added.body.last_seq));
  });
});
