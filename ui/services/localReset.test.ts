// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The local reset over the test bridge and a real devcloud: refused while any emptied table holds
// one row the cloud has not confirmed, or a payment reference fix is queued; when allowed it
// leaves no rows, no enrollment, no till keys and no signed-in user.
import { describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { opsLayerPerTest } from './testing/opsLayer';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'admin');

const reset = () => import('./localReset');

// Every emptied table that tracks what reached the cloud, and a row it could hold.
const UNSYNCED_CASES: [string, Record<string, unknown>][] = [
  ['users', { username: 'new.waiter', role: 'waiter' }],
  ['roles', { name: 'barista' }],
  ['paymentMethods', { name: 'voucher' }],
  ['menuItems', { name: 'Tea', price: 20 }],
  ['categories', { name: 'Teas' }],
  ['mainCategories', { name: 'Drinks' }],
  ['menuItemCategories', { menu_item_id: 'm1', category_id: 'c1' }],
  ['diningTables', { table_number: 9 }],
  ['orders', { status: 'pending', total_amount: 90, created_at: '2026-03-01T08:00:00.000Z' }],
  ['payments', { order_id: 'o1', amount: 90, status: 'paid' }],
  ['itemAdditions', { order_id: 'o1' }],
  ['deliveryOrderDetails', { order_id: 'o1' }],
  ['deliveryPayments', { order_id: 'o1', amount_cents: 100 }],
  ['attendance', { user_id: 'u1', date: '2026-03-01' }],
  ['inventoryItems', { name: 'Tea leaves' }],
  ['inventoryStock', { inventory_item_id: 'i1', location_id: 'l1' }],
  ['stockMovements', { inventory_item_id: 'i1' }],
  ['stockTransfers', { status: 'pending' }],
  ['stockTransferItems', { transfer_id: 'st1' }],
  ['stockLocations', { name: 'Back store' }],
  ['recipes', { menu_item_id: 'm1' }],
  ['recipeIngredients', { recipe_id: 'r1' }],
  ['organizations', { name: 'Org' }],
  ['expenses', { amount: 10, created_at: '2026-03-01T08:00:00.000Z' }],
  ['cashierShifts', { status: 'open', opened_at: '2026-03-01T08:00:00.000Z' }],
  ['staffMeals', { eaten_at: '2026-03-01T08:00:00.000Z' }],
  ['deliveryMaterials', { order_id: 'o1', status: 'out' }],
  ['deliveryMaterialEvents', { order_id: 'o1', material_id: 'dm1', kind: 'sent' }],
];

function tableCount(table: string): number {
  return (t.bridge.connection().prepare(`SELECT count(*) AS n FROM "${table}"`).get() as { n: number }).n;
}

describe('the local reset', () => {
  it('checks every table of the local schema that tracks the cloud', async () => {
    const { resetTables } = await reset();
    const tracked = resetTables().filter((name) => {
      const cols = t.bridge.connection().prepare(`PRAGMA table_info("${name}")`).all() as { name: string }[];
      return cols.some((c) => c.name === 'synced');
    });
    expect(tracked.sort()).toEqual(UNSYNCED_CASES.map(([n]) => n).sort());
  });

  it.each(UNSYNCED_CASES)('is refused by one unsynced row in %s, with its count', async (table, fields) => {
    const mod = await reset();
    await t.registry.services.settings.getPaymentMethods();
    await t.rows.upsertRow(table, { id: `blocker-${table}`, ...fields, synced: 0 });
    const reload = vi.fn();
    const refused = await mod.resetLocalData({ reload }).catch((e) => e);
    expect(refused).toBeInstanceOf(mod.LocalResetRefused);
    expect(refused.blockers).toEqual({ tables: [{ table, count: 1 }], referenceFixes: 0, total: 1 });
    expect(refused.message).toContain(`1 in ${table}`);
    expect(reload).not.toHaveBeenCalled();
    expect(t.enrollment.isEnrolled()).toBe(true);
    expect(tableCount('paymentMethods')).toBeGreaterThan(0);
  });

  it('is allowed on a till a full sync filled; a row without a sync mark holds it back', async () => {
    const mod = await reset();
    const tasks = await import('./syncTasks');
    const { SyncEngine } = await import('../data/syncEngine');
    const engine = new SyncEngine({ tasks: () => tasks.SYNC_TASKS, browserOnline: () => true, signedIn: () => true, listenWindow: false });
    expect(await engine.sync()).toBe(true);
    expect(tableCount('menuItems')).toBeGreaterThan(0);
    expect(await mod.localResetBlockers()).toEqual({ tables: [], referenceFixes: 0, total: 0 });
    // A row that never said it reached the cloud may be the only copy: it is not thrown away.
    t.bridge.connection().prepare("INSERT INTO roles (id, name, synced, raw_json) VALUES ('r-old', 'old', NULL, '{}')").run();
    expect(await mod.localResetBlockers()).toEqual({ tables: [{ table: 'roles', count: 1 }], referenceFixes: 0, total: 1 });
    t.bridge.connection().prepare("DELETE FROM roles WHERE id = 'r-old'").run();
    const reload = vi.fn();
    await mod.resetLocalData({ reload });
    expect(reload).toHaveBeenCalledTimes(1);
    expect(tableCount('menuItems') + tableCount('roles') + tableCount('users')).toBe(0);
  });

  it('is refused while a sync cycle runs, and stops the automatic sync before emptying', async () => {
    const mod = await reset();
    await t.registry.services.settings.getPaymentMethods();
    const engine = { isSyncingInProgress: () => true, stopAutoSync: vi.fn() };
    const reload = vi.fn();
    await expect(mod.resetLocalData({ reload, engine })).rejects.toThrow(mod.RESET_WHILE_SYNCING_MESSAGE);
    expect(engine.stopAutoSync).not.toHaveBeenCalled();
    expect(tableCount('paymentMethods')).toBeGreaterThan(0);
    expect(t.enrollment.isEnrolled()).toBe(true);

    engine.isSyncingInProgress = () => false;
    await mod.resetLocalData({ reload, engine });
    expect(engine.stopAutoSync).toHaveBeenCalledTimes(1);
    expect(tableCount('paymentMethods')).toBe(0);
  });

  it('is refused while a payment reference fix waits in browser storage', async () => {
    const mod = await reset();
    localStorage.setItem('pv_reference_fix_queue', JSON.stringify([{ payment_id: 'p1', reference: 'CE12ABC3D4', queued_at: 'x' }]));
    const refused = await mod.resetLocalData({ reload: vi.fn() }).catch((e) => e);
    expect(refused.blockers).toMatchObject({ tables: [], referenceFixes: 1, total: 1 });
  });

  it('when nothing waits, empties every table, the enrollment, the till keys and the session user', async () => {
    const mod = await reset();
    await t.registry.services.settings.getPaymentMethods();
    await t.rows.upsertRow('orders', { id: 'o-synced', status: 'done', total_amount: 10, created_at: '2026-03-01T08:00:00.000Z', synced: 1 });
    await t.rows.upsertRow('deliveryAddresses', { id: 'addr-1', phone: '0911', address: 'Bole' });
    localStorage.setItem('pos_sync_cursor', '12');
    localStorage.setItem('pos_peer_key', 'ab'.repeat(16));
    localStorage.setItem('theme', 'dark');
    sessionStorage.setItem('pos_marker', '1');
    expect(t.session.getSessionUser()).not.toBeNull();
    const reload = vi.fn();
    await mod.resetLocalData({ reload });
    expect(reload).toHaveBeenCalledTimes(1);
    for (const table of mod.resetTables()) expect([table, tableCount(table)]).toEqual([table, 0]);
    expect(tableCount('__drizzle_migrations')).toBeGreaterThan(0);
    expect(t.enrollment.isEnrolled()).toBe(false);
    const keys = Object.keys(localStorage).concat(Object.keys(sessionStorage));
    expect(keys.filter((k) => k.startsWith('pos_'))).toEqual([]);
    expect(localStorage.getItem('theme')).toBe('dark');
    expect(t.session.getSessionUser()).toBeNull();
    // Un-enrolled: the cloud client refuses everything but enrollment and the health probe.
    await expect(t.api.api.get('/settings/payment-methods')).rejects.toThrow(/not enrolled/);
  });
});
