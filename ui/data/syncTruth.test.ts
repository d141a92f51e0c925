// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// What a sync run reports, over real SQLite and a devcloud: a run with the cloud down is never a
// success and names what it could not send; rows the cloud refuses are listed with its reason,
// can be sent again (all) or kept here only (not money), and name themselves where they hold the
// local reset and the approved clean-up back.
import { describe, expect, it } from 'vitest';
import { devcloudPerFile } from './testing/devcloudPerFile';
import { opsLayerPerTest } from '../services/testing/opsLayer';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'admin');

const uuid = () => crypto.randomUUID();
const NOW = () => new Date().toISOString();

async function engineOver() {
  const { SyncEngine } = await import('./syncEngine');
  const { SYNC_TASKS } = await import('../services/syncTasks');
  return new SyncEngine({ tasks: () => SYNC_TASKS, browserOnline: () => true, signedIn: () => true, listenWindow: false });
}

const refusals = () => import('./syncRefusals');
const actions = () => import('../services/refusedRows');
const outcome = () => import('./syncOutcome');

describe('the outcome of a run', () => {
  it('with the cloud down is incomplete and says which kinds of change wait and how many', async () => {
    await t.rows.upsertRow('payments', { id: uuid(), order_id: 'o-1', amount: 50, payment_method: 'cash', status: 'paid', synced: 0 });
    await t.rows.upsertRow('expenses', { id: uuid(), title: 'Milk', total: 30, created_at: NOW(), synced: 0 });
    await t.rows.upsertRow('expenses', { id: uuid(), title: 'Sugar', total: 12, created_at: NOW(), synced: 0 });
    await cloud.fault({ mode: 'down', method: '*' });
    const engine = await engineOver();
    const r = await engine.syncReport();
    expect(r).toMatchObject({ state: 'incomplete', cloudReachable: false, pushed: 0, remaining: 3 });
    expect(r.tasks.find((x) => x.name === 'payments')).toMatchObject({ remaining: 1 });
    expect(r.tasks.find((x) => x.name === 'expenses')).toMatchObject({ remaining: 2, failed: false });
    const { describeSyncResult } = await outcome();
    expect(describeSyncResult(r, 'Sync finished')).toEqual({ ok: false, text: 'The cloud could not be reached. 3 changes not sent: 1 payment, 2 expenses.' });
    // Callers of the boolean still learn that the cycle ran.
    expect(await engine.sync()).toBe(true);
  });

  it('with the cloud down and nothing waiting is still not a success', async () => {
    await cloud.fault({ mode: 'down', method: '*' });
    const r = await (await engineOver()).syncReport();
    expect(r).toMatchObject({ state: 'incomplete', cloudReachable: false, remaining: 0 });
    expect((await outcome()).describeSyncResult(r, 'Sync finished').text).toBe(
      'The cloud could not be reached. Nothing is waiting here, but the latest changes could not be fetched.',
    );
  });

  it('with the cloud up sends everything and is complete', async () => {
    await t.rows.upsertRow('expenses', { id: uuid(), title: 'Milk', total: 30, created_at: NOW(), synced: 0 });
    const r = await (await engineOver()).syncReport();
    expect(r).toMatchObject({ state: 'complete', cloudReachable: true, remaining: 0 });
    expect(r.tasks.find((x) => x.name === 'expenses')).toMatchObject({ pushed: 1, remaining: 0 });
    expect((await outcome()).describeSyncResult(r, 'Sync finished')).toEqual({ ok: true, text: 'Sync finished' });
  });

  it('a run refused because one is running is busy, not a success', async () => {
    const engine = await engineOver();
    const first = engine.syncReport();
    expect(await engine.syncReport()).toMatchObject({ state: 'busy' });
    await first;
  });
});

type Case = {
  kind: 'payment' | 'shift' | 'staff_meal' | 'expense' | 'order' | 'item_addition';
  table: string;
  seed: () => Promise<string>;
  push: (id: string) => Promise<unknown>;
  reason: RegExp;
};

const sync = async (task: string) => (await engineOver()).syncReport([task], { silent: true });

const CASES: Case[] = [
  {
    kind: 'payment',
    table: 'payments',
    // The cloud holds a payment of this id for another order. (A second payment of the same order
    // is no refusal: it is marked paid twice and kept beside the first.)
    seed: async () => {
      const id = uuid();
      const other = await cloud.api('POST', '/payments', {
        token: t.enrollment.getDeviceToken()!,
        body: { id, order_id: uuid(), amount: 40, payment_method: 'cash', status: 'paid' },
      });
      expect(other.status).toBe(201);
      await t.rows.upsertRow('payments', { id, order_id: uuid(), amount: 40, payment_method: 'telebirr', status: 'paid', synced: 0 });
      return id;
    },
    push: async (id) => (await import('../services/payments')).pushPayment(id),
    reason: /Payment id is already used for another order/,
  },
  {
    kind: 'shift',
    table: 'cashierShifts',
    seed: async () => {
      const id = uuid();
      await t.rows.upsertRow('cashierShifts', { id, cashier_id: 'nobody', cashier_name: 'Ghost', status: 'open', opened_at: NOW(), synced: 0 });
      return id;
    },
    push: () => sync('cashier_shifts'),
    reason: /Unknown cashier/,
  },
  {
    kind: 'staff_meal',
    table: 'staffMeals',
    seed: async () => {
      const id = uuid();
      await t.rows.upsertRow('staffMeals', { id, consumer_id: 'nobody', status: 'served', eaten_at: NOW(), items: [{ menu_item_id: 'm1', quantity: 1 }], synced: 0 });
      return id;
    },
    push: () => sync('staff_meals'),
    reason: /staff meal/i,
  },
  {
    kind: 'expense',
    table: 'expenses',
    seed: async () => {
      const id = uuid();
      await t.rows.upsertRow('expenses', { id, title: 'Refund', total: -12, created_at: NOW(), synced: 0 });
      return id;
    },
    push: () => sync('expenses'),
    reason: /Invalid expense amount/,
  },
  {
    kind: 'order',
    table: 'orders',
    seed: async () => {
      const id = uuid();
      await t.rows.upsertRow('orders', {
        id,
        status: 'pending',
        type: 'cafe',
        total_amount: -10,
        created_at: NOW(),
        items: [{ id: `${id}-1`, menu_item_id: 'm1', menu_item_name: 'Tea', quantity: 1, unit_price: 10, subtotal: 10 }],
        synced: 0,
      });
      return id;
    },
    push: () => sync('orders'),
    reason: /negative/,
  },
  {
    kind: 'item_addition',
    table: 'itemAdditions',
    seed: async () => {
      const orderId = uuid();
      await t.rows.upsertRow('orders', {
        id: orderId,
        status: 'pending',
        type: 'cafe',
        total_amount: 10,
        created_at: NOW(),
        items: [{ id: `${orderId}-1`, menu_item_id: 'm1', menu_item_name: 'Tea', quantity: 1, unit_price: 10, subtotal: 10 }],
        synced: 0,
      });
      expect((await sync('orders')).state).toBe('complete');
      const id = uuid();
      await t.rows.upsertRow('itemAdditions', { id, order_id: orderId, added_at: NOW(), items: [{ menu_item_id: 'm1', menu_item_name: 'Tea', quantity: 0, unit_price: 10 }], synced: 0 });
      return id;
    },
    push: () => sync('item_additions'),
    reason: /invalid quantity/,
  },
];

describe('a row the cloud refused', () => {
  it.each(CASES)('($kind) is listed with the reason, sent again on asking, and kept here only when it is not money', async (c) => {
    const { listRefused } = await refusals();
    const id = await c.seed();
    await c.push(id);
    const listed = await listRefused();
    expect(listed.map((r) => [r.kind, r.id])).toEqual([[c.kind, id]]);
    expect(listed[0].reason).toMatch(c.reason);
    expect(listed[0].label).not.toBe('');

    // Sending again asks the cloud again; its refusal stands, with the same reason.
    const before = (await cloud.log()).length;
    const { sendRefusedAgain, keepRefusedHere, KEEP_MONEY_REFUSED } = await actions();
    const r = await sendRefusedAgain(c.kind, id, await engineOver());
    expect(r.state).toBe('incomplete');
    expect((await cloud.log()).length).toBeGreaterThan(before);
    expect((await listRefused()).map((x) => [x.kind, x.id, c.reason.test(x.reason)])).toEqual([[c.kind, id, true]]);

    const money = c.kind === 'payment' || c.kind === 'shift';
    if (money) {
      await expect(keepRefusedHere(c.kind, id, listed[0].reason)).rejects.toThrow(KEEP_MONEY_REFUSED);
      expect(t.local(c.table, 'id = ?', id)[0].synced).toBe(0);
      expect(await listRefused()).toHaveLength(1);
      return;
    }
    await keepRefusedHere(c.kind, id, listed[0].reason);
    const row = t.local(c.table, 'id = ?', id)[0];
    expect(row).toMatchObject({ synced: 1, rejected: true, sync_kept_local: true });
    expect(row.rejected_reason).toMatch(c.reason);
    expect(await listRefused()).toEqual([]);
    // It no longer counts as waiting, and is not sent again.
    const after = (await cloud.log()).length;
    const again = await sync(c.kind === 'item_addition' ? 'item_additions' : c.kind === 'staff_meal' ? 'staff_meals' : `${c.kind}s`);
    expect(again.tasks[0].remaining).toBe(0);
    expect((await cloud.log()).slice(after).some((e) => JSON.stringify(e.body ?? '').includes(id))).toBe(false);
  });

  it('leaves the list once the row got through', async () => {
    const { listRefused } = await refusals();
    const id = uuid();
    await t.rows.upsertRow('expenses', { id, title: 'Refund', total: -12, created_at: NOW(), synced: 0 });
    await sync('expenses');
    expect(await listRefused()).toHaveLength(1);
    // Corrected here, then sent again: the cloud takes it.
    await t.rows.upsertRow('expenses', { ...t.local('expenses', 'id = ?', id)[0], total: 12, raw_json: undefined });
    const r = await (await actions()).sendRefusedAgain('expense', id, await engineOver());
    expect(r.state).toBe('complete');
    expect(await listRefused()).toEqual([]);
    expect(t.cloudRows('SELECT id FROM cloud_expenses WHERE id = ?', id)).toHaveLength(1);
  });

  it('survives a restart: the entry lives in the local database', async () => {
    const { noteRefused, listRefused } = await refusals();
    const id = uuid();
    await t.rows.upsertRow('payments', { id, order_id: 'o-1', amount: 10, status: 'paid', synced: 0 });
    await noteRefused('payment', id, 'Payment id is already used', 409);
    const stored = t.bridge.connection().prepare('SELECT kind, row_id, reason, status FROM sync_refusals').all();
    expect(stored).toEqual([{ kind: 'payment', row_id: id, reason: 'Payment id is already used', status: 409 }]);
    expect((await listRefused()).map((r) => r.reason)).toEqual(['Payment id is already used']);
  });

  it('names itself where it holds the local reset back', async () => {
    const c = CASES[0];
    const id = await c.seed();
    await c.push(id);
    const reset = await import('../services/localReset');
    const refused = await reset.resetLocalData({ reload: () => undefined }).catch((e) => e);
    expect(refused).toBeInstanceOf(reset.LocalResetRefused);
    expect(refused.blockers.refused.map((r: { id: string }) => r.id)).toEqual([id]);
    expect(refused.message).toContain('The cloud refused 1 payment: send it again or keep it here only under "Refused by the cloud".');
  });

  it('names itself in the approved clean-up that waits for it', async () => {
    const c = CASES[3];
    const id = await c.seed();
    await c.push(id);
    const { createCleanupApprovalWatcher } = await import('./cleanupWatcher');
    const shown: string[] = [];
    const engine = await engineOver();
    const watcher = createCleanupApprovalWatcher({
      engine: () => engine,
      toasts: { info: (m) => void shown.push(m), success: (m) => void shown.push(m), error: (m) => void shown.push(m) },
      storage: null,
      wipe: async () => {
        throw new Error('must not wipe');
      },
    });
    expect(await watcher.wipe('req-1')).toBe('pending');
    expect(shown).toEqual([
      'Data cleanup approved — finishing sync (1 record pending) before clearing. The cloud refused 1 expense: send it again, or keep it here only, under "Refused by the cloud" in Settings.',
    ]);
    watcher.stop();
  });
});
