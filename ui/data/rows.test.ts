import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { eq } from 'drizzle-orm';
import { freshDataLayer, type FreshDataLayer } from './testing/dataLayer';
import { schema } from './schema';

let layer: FreshDataLayer;
beforeEach(async () => {
  localStorage.clear();
  layer = await freshDataLayer();
  await layer.db.getDb();
});
afterEach(() => layer.dispose());

const conn = () => layer.bridge.connection();
const rowOf = (table: string, id: string) => conn().prepare(`SELECT * FROM "${table}" WHERE id = ?`).get(id) as Record<string, unknown>;

describe('row conventions', () => {
  it('turn an entity into row values', () => {
    const { toRowValues } = layer.rows;
    const v = toRowValues({ id: 'o1', status: 'pending', is_printed: true, note: undefined, items: [{ a: 1 }], synced: true });
    expect(v).toEqual({
      id: 'o1',
      status: 'pending',
      is_printed: 1,
      items: [{ a: 1 }],
      synced: 1,
      raw_json: JSON.stringify({ id: 'o1', status: 'pending', is_printed: true, items: [{ a: 1 }], synced: true }),
    });
    expect(toRowValues({ name: 'x' }, 'given').id).toBe('given');
    expect(JSON.parse(String(toRowValues({ name: 'x' }, 'given').raw_json))).toEqual({ name: 'x', id: 'given' });
    expect(toRowValues({ name: 'x' }).id).toMatch(/^[0-9a-f-]{36}$/);
    expect(toRowValues({ id: 'a' }).synced).toBe(0);
    // A read-back entity written again does not nest its old raw_json.
    const again = toRowValues({ id: 'a', raw_json: '{"id":"a","old":1}', old: 1 });
    expect(JSON.parse(String(again.raw_json))).toEqual({ id: 'a', old: 1 });
  });

  it('new local ids are UUIDs, or a fallback without a secure source', () => {
    expect(layer.rows.newLocalId()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    vi.stubGlobal('crypto', {});
    try {
      expect(layer.rows.newLocalId()).toMatch(/^local_\d{13}_[0-9a-z]{9}$/);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('round-trip an entity through raw_json and the typed columns', async () => {
    const { upsertRow, readRows, readRowById, getRowById, readUnsyncedRows } = layer.rows;
    const entity = { id: 'm1', name: 'Tibs', is_available: false, price: 120.5, tags: ['hot'], prep_time_minutes: 12, synced: 0 };
    expect(await upsertRow('menuItems', entity)).toBe('m1');
    const stored = rowOf('menuItems', 'm1');
    expect(stored).toMatchObject({ id: 'm1', name: 'Tibs', is_available: 0, prep_time_minutes: 12, synced: 0, category: null });
    expect(JSON.parse(String(stored.raw_json))).toEqual(entity);
    const back = await readRowById('menuItems', 'm1');
    expect(back).toMatchObject({ ...entity, is_available: false });
    expect(await getRowById(schema.menuItems, 'nope')).toBeNull();
    expect(await readRows('menuItems')).toHaveLength(1);
    expect((await readUnsyncedRows('menuItems')).map((r) => r.id)).toEqual(['m1']);
    // An update writes only the given columns; the others keep their stored value.
    await upsertRow('menuItems', { id: 'm1', sku: 'S-1', synced: 1 });
    expect(rowOf('menuItems', 'm1')).toMatchObject({ name: 'Tibs', sku: 'S-1', synced: 1 });
    expect(await readUnsyncedRows('menuItems')).toEqual([]);
  });

  it('read a row as its columns when raw_json is unusable, and never lose the printed flag', async () => {
    const insert = conn().prepare('INSERT INTO orders (id, status, is_printed, synced, raw_json) VALUES (?, ?, ?, ?, ?)');
    insert.run('a', 'pending', 1, 1, JSON.stringify({ id: 'a', is_printed: 0, note: 'x' }));
    insert.run('b', 'pending', 0, 0, JSON.stringify({ id: 'b', meta: { is_printed: 1 } }));
    insert.run('c', 'done', 0, 1, 'null');
    insert.run('d', 'done', 0, 1, '[1,2]');
    insert.run('e', 'done', null, 1, '{broken');
    insert.run('f', 'pending', 0, 1, JSON.stringify({ id: 'f', status: 'done', synced: 0 }));
    const byId = Object.fromEntries((await layer.rows.readRows('orders')).map((r) => [r.id, r]));
    expect(byId.a).toMatchObject({ is_printed: 1, note: 'x' });
    expect(byId.b.is_printed).toBe(1);
    expect(byId.c).toMatchObject({ id: 'c', status: 'done', raw_json: 'null' });
    expect(byId.d).toMatchObject({ id: 'd', status: 'done' });
    expect(byId.e).toMatchObject({ id: 'e', is_printed: null });
    // raw_json wins for members, except the synced flag, which the column holds.
    expect(byId.f).toMatchObject({ status: 'done', synced: 1 });
  });

  it('the read-out order and payment members follow the record through every writer', async () => {
    const { upsertRow, atomicUpsertRows, bulkUpsertRows } = layer.rows;
    await upsertRow('orders', { id: 'o1', status: 'pending', payment_status: 'unpaid', type: 'cafe', total_amount: 120.5, order_number: 7, updated_at: 'a' });
    await atomicUpsertRows([{ table: 'orders', row: { id: 'o2', total_amount: '40.25', payment_status: 'paid' } }]);
    await bulkUpsertRows('payments', [{ id: 'p1', order_id: 'o1', amount: 60, payment_method: 'cash', created_at: '2026-12-01T08:00:00Z' }]);
    // A later write without a member takes it out of the record, and so out of the column.
    await upsertRow('orders', { id: 'o1', status: 'done', payment_status: 'paid', total_amount: 99 });
    const read = (q: string) => conn().prepare(q).all();
    expect(read('SELECT id, payment_status, order_type, total_amount, order_number, updated_at FROM orders ORDER BY id')).toEqual([
      { id: 'o1', payment_status: 'paid', order_type: null, total_amount: 99, order_number: null, updated_at: null },
      { id: 'o2', payment_status: 'paid', order_type: null, total_amount: 40.25, order_number: null, updated_at: null },
    ]);
    expect(read('SELECT amount, payment_method, created_at FROM payments')).toEqual([{ amount: 60, payment_method: 'cash', created_at: '2026-12-01T08:00:00Z' }]);
    // A record that is not JSON reads as nothing rather than failing the statement.
    conn().prepare("INSERT INTO orders (id, raw_json) VALUES ('bad', 'not json')").run();
    expect(read("SELECT payment_status FROM orders WHERE id = 'bad'")).toEqual([{ payment_status: null }]);
    expect(read("SELECT count(*) AS n FROM orders WHERE payment_status = 'paid'")).toEqual([{ n: 2 }]);
  });

  it('a value written through the bridge and through the batch command is the same value', async () => {
    const { upsertRow, atomicUpsertRows, readRowsWhere } = layer.rows;
    await upsertRow('orders', { id: 'via-bridge', waiter_id: 12, organization_id: 3.5 });
    await atomicUpsertRows([{ table: 'orders', row: { id: 'via-batch', waiter_id: 12, organization_id: 3.5 } }]);
    const stored = conn().prepare('SELECT id, waiter_id, typeof(waiter_id) AS t, organization_id FROM orders ORDER BY id').all();
    expect(stored).toEqual([
      { id: 'via-batch', waiter_id: '12', t: 'text', organization_id: '3.5' },
      { id: 'via-bridge', waiter_id: '12', t: 'text', organization_id: '3.5' },
    ]);
    const found = await readRowsWhere('orders', eq(schema.orders.waiter_id, '12'));
    expect(found.map((r) => r.id).sort()).toEqual(['via-batch', 'via-bridge']);
    // Flags given as booleans to the query layer are the stored 1 and 0 as well.
    const db = await layer.db.getDb();
    await db.insert(schema.users).values({ id: 'u', is_active: true as unknown as number, raw_json: '{}' });
    expect(conn().prepare("SELECT is_active, typeof(is_active) AS t FROM users").get()).toEqual({ is_active: 1, t: 'integer' });
    const active = await readRowsWhere('users', eq(schema.users.is_active, true as unknown as number));
    expect(active.map((r) => r.id)).toEqual(['u']);
  });

  it('bulk upserts never erase a stored value with a missing or null one', async () => {
    const { bulkUpsertRows, upsertRow } = layer.rows;
    await upsertRow('users', { id: 'u1', username: 'abebe', pin: 'hash-1', synced: 1 });
    await bulkUpsertRows('users', [{ id: 'u1', username: 'abebe2', synced: 1 }]);
    expect(rowOf('users', 'u1')).toMatchObject({ username: 'abebe2', pin: 'hash-1' });
    await bulkUpsertRows('users', [{ id: 'u1', pin: null, synced: 1 }]);
    expect(rowOf('users', 'u1').pin).toBe('hash-1');
    await upsertRow('users', { id: 'u1', username: 'abebe2' });
    expect(rowOf('users', 'u1').pin).toBe('hash-1');
    await upsertRow('users', { id: 'u1', pin: null });
    expect(rowOf('users', 'u1').pin).toBeNull();
    expect(await bulkUpsertRows('users', [])).toEqual([]);
    expect(await bulkUpsertRows('users', null)).toEqual([]);
  });

  it('bulk upserts and deletes go in batches of 200', async () => {
    const { bulkUpsertRows, deleteRowsByIds, deleteRowsByColumn, deleteRow } = layer.rows;
    const ids = Array.from({ length: 450 }, (_, i) => `t${i}`);
    const written = await bulkUpsertRows('diningTables', ids.map((id, i) => ({ id, table_number: i, status: i % 2 ? 'free' : 'busy', synced: 1 })));
    expect(written).toEqual(ids);
    const inserts = layer.bridge.calls.filter((c) => c.cmd === 'plugin:sql|execute' && /^insert into "diningTables"/i.test(String(c.args.query)));
    expect(inserts.map((c) => (c.args.values as unknown[]).length / 5)).toEqual([200, 200, 50]);

    const before = layer.bridge.calls.length;
    await deleteRowsByIds('diningTables', ids.slice(0, 450));
    const deletes = layer.bridge.calls.slice(before).filter((c) => /^delete from/i.test(String(c.args.query)));
    expect(deletes.map((c) => (c.args.values as unknown[]).length)).toEqual([200, 200, 50]);
    expect(conn().prepare('SELECT count(*) AS n FROM diningTables').get()).toEqual({ n: 0 });

    await bulkUpsertRows('diningTables', [{ id: 'x', status: 'free' }, { id: 'y', status: 'busy' }, { id: 'z', status: 'busy' }]);
    await deleteRowsByColumn('diningTables', 'status', ['busy']);
    await deleteRowsByIds('diningTables', []);
    await deleteRowsByColumn('diningTables', 'status', null);
    expect(conn().prepare('SELECT id FROM diningTables').pluck().all()).toEqual(['x']);
    await deleteRow('diningTables', 'x');
    expect(conn().prepare('SELECT count(*) AS n FROM diningTables').get()).toEqual({ n: 0 });
    await expect(deleteRowsByColumn('diningTables', 'id; DROP TABLE users', ['x'])).rejects.toThrow('has no column');
    await expect(layer.rows.readRows('nope')).rejects.toThrow('Unknown local table "nope"');
  });
});

describe('peer stamping', () => {
  it('marks payments uploaded only when synced, and raises the version on every write', async () => {
    const { upsertRow, readRowById } = layer.rows;
    await upsertRow('payments', { id: 'p1', order_id: 'o1', synced: 1 });
    expect(await readRowById('payments', 'p1')).toMatchObject({ peer_uploaded: true });
    await upsertRow('payments', { id: 'p2', order_id: 'o1', synced: 0 });
    expect(await readRowById('payments', 'p2')).toMatchObject({ peer_uploaded: false });
    await upsertRow('payments', { id: 'p3', order_id: 'o1', synced: 0, peer_uploaded: true });
    expect(await readRowById('payments', 'p3')).toMatchObject({ peer_uploaded: true });

    const first = await upsertRow('orders', { id: 'o1', status: 'pending' }).then(() => readRowById('orders', 'o1'));
    const second = await upsertRow('orders', { ...first, status: 'done' }).then(() => readRowById('orders', 'o1'));
    expect(Number(second!.peer_v)).toBeGreaterThan(Number(first!.peer_v));
    // Menu rows are not exchanged between tills.
    await upsertRow('menuItems', { id: 'm', name: 'x' });
    expect(await readRowById('menuItems', 'm')).not.toHaveProperty('peer_v');
  });

  it('stores rows from a peer as they came', async () => {
    const { upsertRow, readRowById } = layer.rows;
    const changes = layer.peer.peerChangesSince(0, null).changes.length;
    await upsertRow('orders', { id: 'x1', peer_origin: 'till-b', peer_uploaded: false, peer_v: 42, synced: 0 });
    expect(rowOf('orders', 'x1').synced).toBe(1);
    expect(await readRowById('orders', 'x1')).toMatchObject({ peer_v: 42 });
    await upsertRow('orders', { id: 'x2', _peer_merge: true, peer_v: 7, status: 'done' });
    const merged = await readRowById('orders', 'x2');
    expect(merged).toMatchObject({ peer_v: 7 });
    expect(merged).not.toHaveProperty('_peer_merge');
    expect(layer.peer.peerChangesSince(0, null).changes.length).toBe(changes);
  });

  it('journals a new order under the id it is stored with', async () => {
    const id = await layer.rows.upsertRow('orders', { status: 'pending' });
    const { epoch } = layer.peer.peerChangesSince(0, null);
    expect(layer.peer.peerChangesSince(0, epoch).changes).toEqual([{ table: 'orders', id, rev: expect.any(Number) }]);
  });

  it('a failed write leaves no journal entry and tells no listener', async () => {
    const heard = vi.fn();
    layer.peer.onPeerJournalChange(heard);
    const { epoch, rev } = layer.peer.peerChangesSince(0, null);
    conn().exec("CREATE TRIGGER no_bad BEFORE INSERT ON orders WHEN NEW.status = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    await expect(layer.rows.upsertRow('orders', { id: 'b1', status: 'bad' })).rejects.toMatch(/refused/);
    await expect(
      layer.rows.atomicUpsertRows([
        { table: 'payments', row: { id: 'bp', order_id: 'b2' } },
        { table: 'orders', row: { id: 'b2', status: 'bad' } },
      ]),
    ).rejects.toMatch(/^atomic_upsert_rows: write on table 'orders' failed: refused/);
    expect(heard).not.toHaveBeenCalled();
    expect(layer.peer.peerChangesSince(rev, epoch)).toEqual({ epoch, rev, changes: [] });
    await layer.rows.atomicUpsertRows([
      { table: 'payments', row: { id: 'gp', order_id: 'g' } },
      { table: 'orders', row: { id: 'g', status: 'done' } },
    ]);
    expect(heard).toHaveBeenCalledTimes(2);
    expect(layer.peer.peerChangesSince(rev, epoch).changes.map((c) => `${c.table}:${c.id}`)).toEqual(['payments:gp', 'orders:g']);
  });
});

describe('writing a row pulled from another till', () => {
  // What is stored before the write, set straight in SQLite (null: no row yet).
  const cases: { name: string; stored: { synced: number; raw_json: string } | null; peerV: unknown; written: boolean }[] = [
    { name: 'a new row', stored: null, peerV: 5, written: true },
    { name: 'a newer version of a pushed row', stored: { synced: 1, raw_json: '{"id":"r","peer_v":5}' }, peerV: 6, written: true },
    { name: 'an equal version', stored: { synced: 1, raw_json: '{"id":"r","peer_v":5}' }, peerV: 5, written: false },
    { name: 'an older version', stored: { synced: 1, raw_json: '{"id":"r","peer_v":5}' }, peerV: 4, written: false },
    { name: 'a change not yet pushed', stored: { synced: 0, raw_json: '{"id":"r","peer_v":1}' }, peerV: 99, written: false },
    { name: 'a stored row without a version', stored: { synced: 1, raw_json: '{"id":"r"}' }, peerV: 1, written: true },
    { name: 'a stored version written as text', stored: { synced: 1, raw_json: '{"id":"r","peer_v":"5"}' }, peerV: 5, written: false },
    { name: 'stored JSON that does not parse', stored: { synced: 1, raw_json: 'not json' }, peerV: 1, written: true },
    { name: 'an incoming row without a version', stored: { synced: 1, raw_json: '{"id":"r"}' }, peerV: undefined, written: false },
    { name: 'a version that is epoch milliseconds', stored: { synced: 1, raw_json: '{"id":"r","peer_v":1700000000000}' }, peerV: 1700000000001, written: true },
  ];
  it.each(cases)('$name', async ({ stored, peerV, written }) => {
    if (stored) conn().prepare('INSERT INTO orders (id, status, synced, raw_json) VALUES (?, ?, ?, ?)').run('r', 'before', stored.synced, stored.raw_json);
    const journal = layer.peer.peerChangesSince(0, null);
    const incoming = { id: 'r', status: 'peer', peer_v: peerV, synced: 1, _peer_merge: true };
    expect(await layer.rows.upsertRowIfPeerNewer('orders', incoming)).toBe(written);
    const row = rowOf('orders', 'r');
    expect(row.status).toBe(written ? 'peer' : 'before');
    if (written) expect(JSON.parse(String(row.raw_json))).not.toHaveProperty('_peer_merge');
    expect(layer.peer.peerChangesSince(0, null).changes).toEqual(journal.changes);
  });
});

describe('writing rows the cloud sent', () => {
  it('replaces only pushed rows, checked at the write, and answers the ids written', async () => {
    const insert = conn().prepare('INSERT INTO orders (id, status, synced, raw_json) VALUES (?, ?, ?, ?)');
    insert.run('pushed', 'before', 1, '{"id":"pushed","status":"before","note":"kept"}');
    // A cashier's change that landed after the caller read the row as pushed.
    insert.run('changed', 'cashier', 0, '{"id":"changed","status":"cashier"}');
    const written = await layer.rows.upsertRowsIfPushed('orders', [
      { id: 'pushed', status: 'cloud', synced: 1 },
      { id: 'changed', status: 'cloud', synced: 1 },
      { id: 'new', status: 'cloud', is_printed: 0, synced: 1 },
      { status: 'no id' },
    ]);
    expect(written.sort()).toEqual(['new', 'pushed']);
    expect(rowOf('orders', 'pushed')).toMatchObject({ status: 'cloud', synced: 1 });
    expect(rowOf('orders', 'changed')).toMatchObject({ status: 'cashier', synced: 0 });
    expect(rowOf('orders', 'new')).toMatchObject({ status: 'cloud', synced: 1 });
    expect(layer.peer.peerChangesSince(0, null).changes.map((c) => c.id).sort()).toEqual(['new', 'pushed']);
  });
});

describe('atomic batch upsert', () => {
  it('writes all rows in one go and answers their ids', async () => {
    const ids = await layer.rows.atomicUpsertRows([
      { table: 'payments', row: { id: 'pay-1', order_id: 'ord-1', status: 'paid', synced: 0, method: 'cash' } },
      { table: 'orders', row: { id: 'ord-1', status: 'done', is_printed: true, lines: [1, 2] } },
      { table: 'deviceEnrollment', row: { id: 1, token: 't' } },
    ]);
    expect(ids).toEqual(['pay-1', 'ord-1', '1']);
    const call = layer.bridge.calls.find((c) => c.cmd === 'atomic_upsert_rows')!;
    expect(call.args.db).toBe('sqlite:cafe_local.db');
    const writes = call.args.writes as { table: string; values: Record<string, unknown> }[];
    expect(writes.map((w) => w.table)).toEqual(['payments', 'orders', 'device_enrollment']);
    // Members that are not columns stay in raw_json only.
    expect(Object.keys(writes[0].values).sort()).toEqual(['id', 'order_id', 'raw_json', 'status', 'synced']);
    expect(writes[1].values.is_printed).toBe(1);
    expect(rowOf('orders', 'ord-1')).toMatchObject({ status: 'done', is_printed: 1, synced: 0 });
    expect(JSON.parse(String(rowOf('payments', 'pay-1').raw_json))).toMatchObject({ method: 'cash', peer_uploaded: false });
  });

  it('writes nothing when one write fails, and answers with that write\'s text', async () => {
    await layer.rows.upsertRow('orders', { id: 'keep', status: 'pending' });
    const before = conn().prepare('SELECT * FROM orders').all();
    const failing = layer.rows.atomicUpsertRows([
      { table: 'orders', row: { id: 'n1' } },
      { table: 'orders', row: { id: 'keep', status: 'done' } },
      { table: 'inventoryStock', row: { id: 's1', location_id: 'l' } }, // inventory_item_id is required
      { table: 'orders', row: { id: 'n2' } },
      { table: 'orders', row: { id: 'n3' } },
    ]);
    await expect(failing).rejects.toMatch(/^atomic_upsert_rows: write on table 'inventoryStock' failed: NOT NULL constraint failed/);
    expect(conn().prepare('SELECT * FROM orders').all()).toEqual(before);
    expect(conn().prepare('SELECT count(*) AS n FROM inventoryStock').get()).toEqual({ n: 0 });
  });

  it('an empty list does not reach the native side', async () => {
    const n = layer.bridge.calls.length;
    expect(await layer.rows.atomicUpsertRows([])).toEqual([]);
    expect(layer.bridge.calls.length).toBe(n);
  });
});

describe('query layer', () => {
  it('answers empty reads plainly and refuses transactions that would span pooled connections', async () => {
    const db = await layer.db.getDb();
    expect(await db.select().from(schema.orders)).toEqual([]);
    expect(await db.select().from(schema.orders).where(eq(schema.orders.id, 'none')).get()).toBeUndefined();
    await db.insert(schema.systemSettings).values({ key: 'k', value: 'v' });
    expect(await db.select().from(schema.systemSettings).get()).toEqual({ key: 'k', value: 'v', updated_at: null });
    await expect(db.transaction(async () => undefined)).rejects.toThrow(layer.db.NO_LAYER_TRANSACTIONS);
    expect(layer.db.rowToValues({ b: 2, a: 1 })).toEqual([2, 1]);
    expect(layer.db.rowToValues(null)).toEqual([]);
    expect(layer.db.rowToValues([1])).toEqual([]);
    expect(layer.db.rowsToValues('x')).toEqual([]);
  });

  it('rejects a failed statement with the bridge\'s text alone, keeping parameters out of it', async () => {
    const db = await layer.db.getDb();
    const failed = await db
      .insert(schema.deviceEnrollment)
      .values({ id: 1, token: null as unknown as string })
      .then(
        () => null,
        (e) => e,
      );
    expect(failed).toBe('NOT NULL constraint failed: device_enrollment.token');
    await db.insert(schema.deviceEnrollment).values({ id: 1, token: 'secret-token' });
    const dup = await db.insert(schema.deviceEnrollment).values({ id: 1, token: 'secret-token' }).then(() => null, (e) => e);
    expect(String(dup)).toMatch(/UNIQUE constraint failed/);
    expect(String(dup)).not.toContain('secret-token');
    // The handle stays usable.
    expect(await db.select().from(schema.deviceEnrollment)).toHaveLength(1);
  });

  it('clears reference data, or all local data but enrollment, addresses and shifts', async () => {
    const { upsertRow } = layer.rows;
    const db = await layer.db.getDb();
    for (const t of ['users', 'roles', 'orders', 'payments', 'menuItems', 'cashierShifts', 'expenses'] as const) await upsertRow(t, { id: `${t}-1` });
    await db.insert(schema.systemSettings).values({ key: 'a', value: 'b' });
    await db.insert(schema.deliveryAddresses).values({ id: 'addr', phone: '0911', address: 'Bole' });
    await db.insert(schema.deviceEnrollment).values({ id: 1, token: 't' });
    const count = (t: string) => (conn().prepare(`SELECT count(*) AS n FROM "${t}"`).get() as { n: number }).n;

    window.alert = vi.fn();
    await window.clearDb!();
    expect(window.alert).toHaveBeenCalledWith('Local Database Cleared! Please refresh the page.');
    expect([count('users'), count('roles'), count('systemSettings')]).toEqual([0, 0, 0]);
    expect([count('orders'), count('menuItems')]).toEqual([1, 1]);

    await layer.db.clearAllLocalData();
    expect([count('orders'), count('payments'), count('menuItems'), count('expenses')]).toEqual([0, 0, 0, 0]);
    expect([count('device_enrollment'), count('deliveryAddresses'), count('cashierShifts')]).toEqual([1, 1, 1]);
  });
});
