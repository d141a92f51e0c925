import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import cases from './binding_cases.json';
import { numberParameters, SqliteTestBridge, upsertStatement } from './sqliteTestBridge';

interface Expect {
  type: string;
  text?: string;
  number?: number;
}
interface Case {
  name: string;
  column: string;
  value: unknown;
  js?: boolean;
  bridge: Expect;
  batch: Expect;
}

const DB = 'sqlite:bind.db';
let bridge: SqliteTestBridge;
beforeEach(() => {
  bridge = new SqliteTestBridge();
});
afterEach(() => bridge.dispose());

const call = (cmd: string, args: Record<string, unknown>) => bridge.call(cmd, args);

async function stored(id: string): Promise<Expect> {
  const [row] = (await call('plugin:sql|select', {
    db: DB,
    query: 'SELECT typeof(v) AS type, v AS value, CAST(v AS TEXT) AS text FROM t WHERE id = $1',
    values: [id],
  })) as { type: string; value: unknown; text: string }[];
  if (row.type === 'null') return { type: 'null' };
  if (row.type === 'real') return { type: 'real', number: row.value as number };
  return { type: row.type, text: row.text };
}

describe('binding cases shared with the native side', () => {
  for (const c of (cases.cases as Case[]).filter((x) => x.js !== false)) {
    it(c.name, async () => {
      await call('plugin:sql|load', { db: DB });
      await call('plugin:sql|execute', { db: DB, query: `CREATE TABLE t (id TEXT PRIMARY KEY, v ${c.column})`, values: [] });
      await call('plugin:sql|execute', { db: DB, query: 'INSERT INTO t (id, v) VALUES (?1, ?2)', values: ['bridge', c.value] });
      await call('atomic_upsert_rows', { db: DB, writes: [{ table: 't', values: { v: c.value, id: 'batch' } }] });
      expect(await stored('bridge')).toEqual(c.bridge);
      expect(await stored('batch')).toEqual(c.batch);
    });
  }
});

describe('test bridge', () => {
  beforeEach(async () => {
    await call('plugin:sql|load', { db: DB });
    await call('plugin:sql|execute', {
      db: DB,
      query: 'CREATE TABLE orders (id TEXT PRIMARY KEY, status TEXT, synced INTEGER, raw_json TEXT NOT NULL)',
    });
  });

  it('numbers ?, ?N and $N parameters as SQLite does, outside quotes and comments', () => {
    expect(numberParameters('SELECT ?, ?, ?5, ?, $2')).toEqual({ text: 'SELECT $1, $2, $5, $6, $2', count: 6 });
    expect(numberParameters("SELECT '?', \"$1\", `?`, [?2] -- ?\n, ? /* $9 */")).toEqual({
      text: "SELECT '?', \"$1\", `?`, [?2] -- ?\n, $1 /* $9 */",
      count: 1,
    });
    expect(numberParameters("SELECT 'it''s ?', ?")).toEqual({ text: "SELECT 'it''s ?', $1", count: 1 });
  });

  it('executes and selects like the bridge', async () => {
    expect(await call('plugin:sql|execute', { db: DB, query: 'INSERT INTO orders VALUES ($1, $2, $3, $4)', values: ['a', 'x', 1, '{}'] })).toEqual([1, 1]);
    expect(await call('plugin:sql|select', { db: DB, query: 'SELECT raw_json, id FROM orders WHERE id = ?', values: ['a'] })).toEqual([
      { raw_json: '{}', id: 'a' },
    ]);
    await expect(call('plugin:sql|select', { db: DB, query: 'SELECT * FROM nope', values: [] })).rejects.toBe('no such table: nope');
    await expect(call('plugin:sql|select', { db: 'sqlite:other.db', query: 'SELECT 1', values: [] })).rejects.toBe(
      "db 'sqlite:other.db' is not loaded",
    );
    await expect(call('device_info', {})).rejects.toBe('command device_info not found');
  });

  it('builds the batch statement from the sorted columns', () => {
    expect(upsertStatement('orders', ['id', 'raw_json', 'status', 'synced'])).toBe(
      'INSERT INTO "orders" ("id", "raw_json", "status", "synced") VALUES (?1, ?2, ?3, ?4) ON CONFLICT("id") DO UPDATE SET ' +
        '"raw_json" = excluded."raw_json", "status" = excluded."status", "synced" = excluded."synced"',
    );
    expect(upsertStatement('we"ird', ['id'])).toBe('INSERT INTO "we""ird" ("id") SELECT ?1 WHERE NOT EXISTS (SELECT 1 FROM "we""ird" WHERE "id" = ?1)');
  });

  it('applies the batch in order, all or nothing, with the native texts', async () => {
    const rows = () => call('plugin:sql|select', { db: DB, query: 'SELECT id, status, synced FROM orders ORDER BY id', values: [] });
    const write = (writes: unknown) => call('atomic_upsert_rows', { db: DB, writes });
    await write([]);
    await write([
      { table: 'orders', values: { synced: 0, id: 'a', status: 'pending', raw_json: '{}' } },
      ['orders', { id: 'a', status: 'done', raw_json: '{}' }],
      { table: 'orders', values: { id: 'b', raw_json: '{}' }, extra: 'ignored' },
    ]);
    expect(await rows()).toEqual([
      { id: 'a', status: 'done', synced: 0 },
      { id: 'b', status: null, synced: null },
    ]);
    // Only id: an existing row stays; a new one fails on raw_json and takes the batch with it.
    await write([{ table: 'orders', values: { id: 'a' } }]);
    const failures: [unknown, string][] = [
      [[{ table: 'orders', values: { id: 'c', raw_json: '{}' } }, { table: 'orders', values: { id: 'z' } }], "atomic_upsert_rows: write on table 'orders' failed: NOT NULL constraint failed: orders.raw_json"],
      [[{ table: 'orders', values: { id: 'c', raw_json: '{}' } }, { table: 'orders', values: { status: 'x' } }], "atomic_upsert_rows: write on table 'orders' is missing 'id'"],
      [[{ table: 'orders', values: { id: 'c', raw_json: '{}' } }, { table: 'nope', values: { id: 'c' } }], "atomic_upsert_rows: write on table 'nope' failed: no such table: nope"],
      [[{ table: 'orders', values: { id: 'c', raw_json: '{}', 'x" = 1; --': 1 } }], "atomic_upsert_rows: write on table 'orders' failed: table orders has no column named x\" = 1; --"],
      [[{ table: 'sqlite_master', values: { id: 'c' } }], "atomic_upsert_rows: write on table 'sqlite_master' failed: no such table: sqlite_master"],
      [[{ table: 'orders', values: [1] }], 'invalid args `writes` for command `atomic_upsert_rows`: invalid type: a sequence, expected a map'],
      [[['orders', 'x']], 'invalid args `writes` for command `atomic_upsert_rows`: invalid type: string "x", expected a map'],
      [[{ table: 1, values: {} }], 'invalid args `writes` for command `atomic_upsert_rows`: invalid type: integer `1`, expected a string'],
      [[5], 'invalid args `writes` for command `atomic_upsert_rows`: invalid type: integer `5`, expected struct AtomicWrite'],
      [[{ table: 'ORDERS', values: { ID_not: null, id: 'c', raw_json: '{}' } }], "atomic_upsert_rows: write on table 'ORDERS' failed: table ORDERS has no column named ID_not"],
      [[{ table: 'orders' }], 'invalid args `writes` for command `atomic_upsert_rows`: missing field `values`'],
      [[['orders']], 'invalid args `writes` for command `atomic_upsert_rows`: invalid length 1, expected struct AtomicWrite with 2 elements'],
      ['no', 'invalid args `writes` for command `atomic_upsert_rows`: invalid type: string "no", expected a sequence'],
    ];
    for (const [writes, text] of failures) await expect(write(writes)).rejects.toBe(text);
    expect(await rows()).toEqual([
      { id: 'a', status: 'done', synced: 0 },
      { id: 'b', status: null, synced: null },
    ]);
    await expect(call('atomic_upsert_rows', { db: 'sqlite:x.db', writes: [] })).rejects.toBe("db 'sqlite:x.db' is not loaded");
    // Names compare as SQLite compares them.
    await write([{ table: 'Orders', values: { id: 'b', Synced: 1, raw_json: '{}' } }]);
    expect(((await rows()) as unknown[])[1]).toEqual({ id: 'b', status: null, synced: 1 });
  });
});
