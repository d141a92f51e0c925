import { afterEach, describe, expect, it } from 'vitest';
import Database from 'better-sqlite3';
import { freshDataLayer, type FreshDataLayer } from './testing/dataLayer';
import { SqliteTestBridge, tempDir } from './testing/sqliteTestBridge';
import { isAlreadyAppliedFailure, migrate, splitStatements, type MigrationTarget } from './migrator';
import { journal, migrations } from './migrations';
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const TAGS = journal.entries.map((e) => e.tag);

let layer: FreshDataLayer | undefined;
const dirs: string[] = [];
afterEach(() => {
  layer?.dispose();
  layer = undefined;
  for (const d of dirs.splice(0)) rmSync(d, { recursive: true, force: true });
});

function dir() {
  const d = tempDir();
  dirs.push(d);
  return d;
}

// A migration target straight on a file, for preparing databases as older builds left them.
function fileTarget(folder: string): MigrationTarget & { close(): void } {
  const b = new SqliteTestBridge({ dir: folder });
  const key = b.load('sqlite:cafe_local.db');
  return {
    execute: async (query, values) => b.execute(key, query, values as never),
    select: async (query, values) => b.select(key, query, values as never),
    close: () => b.close(),
  };
}

const firstEntries = (n: number) => ({ ...journal, entries: journal.entries.slice(0, n) });

describe('migrations', () => {
  it('ship nineteen entries whose statements match their purpose', () => {
    expect(journal).toMatchObject({ version: '7', dialect: 'sqlite' });
    expect(journal.entries.map((e) => [e.idx, e.version, e.when, e.breakpoints])).toEqual(
      TAGS.map((_, i) => [i, '6', 1781153402801 + i, true]),
    );
    const counts = TAGS.map((t) => splitStatements(migrations[t]).length);
    expect(counts).toEqual([23, 1, 4, 1, 7, 4, 6, 2, 3, 3, 5, 1, 1, 4, 12, 5, 20, 8, 6]);
    const created = splitStatements(migrations['0000_stale_texas_twister']).map((s) => /CREATE (?:UNIQUE )?(?:TABLE|INDEX) `([^`]+)`/.exec(s)?.[1]);
    expect(created).toEqual([
      'attendance', 'categories', 'diningTables', 'expenses', 'inventoryItems', 'inventoryStock', 'mainCategories',
      'menuItemCategories', 'menuItems', 'orders', 'organizations', 'paymentMethods', 'payments', 'recipeIngredients',
      'recipes', 'roles', 'stockLocations', 'stockLocations_slug_unique', 'stockMovements', 'stockTransferItems',
      'stockTransfers', 'systemSettings', 'users',
    ]);
  });

  it('a new database gets every migration once, in order, even with several callers waiting', async () => {
    layer = await freshDataLayer();
    const [a, b, c] = await Promise.all([layer.db.getDb(), layer.db.getDb(), layer.db.LocalDb.init()]);
    expect(a).toBe(b);
    expect(a).toBe(c);
    expect(await layer.db.LocalDb.init()).toBe(a);
    expect(layer.bridge.calls.filter((x) => x.cmd === 'plugin:sql|load')).toHaveLength(1);
    const ledger = layer.bridge.connection().prepare('SELECT hash, created_at FROM __drizzle_migrations ORDER BY id').all();
    expect(ledger).toEqual(TAGS.map((hash, i) => ({ hash, created_at: 1781153402801 + i })));
    expect(layer.db.getDbStatus()).toEqual({ state: 'ready' });
  });

  it('a second start only looks the migrations up', async () => {
    const d = dir();
    layer = await freshDataLayer({ dir: d });
    await layer.db.getDb();
    layer.dispose();
    layer = await freshDataLayer({ dir: d });
    await layer.db.getDb();
    const executes = layer.bridge.calls.filter((x) => x.cmd === 'plugin:sql|execute');
    const selects = layer.bridge.calls.filter((x) => x.cmd === 'plugin:sql|select');
    expect(executes).toHaveLength(1);
    expect(executes[0].args.query).toMatch(/CREATE TABLE IF NOT EXISTS "__drizzle_migrations"/);
    expect(selects.map((s) => (s.args.values as string[])[0])).toEqual(TAGS);
    expect(layer.bridge.connection().prepare('SELECT count(*) AS n FROM __drizzle_migrations').get()).toEqual({ n: 19 });
  });

  it('completes a migration that stopped part-way (its first index already exists)', async () => {
    const d = dir();
    const target = fileTarget(d);
    await migrate(target, firstEntries(4));
    await target.execute(splitStatements(migrations['0004_perf_indexes'])[0], []);
    target.close();
    expect(splitStatements(migrations['0004_perf_indexes'])[0]).toMatch(/^--/);
    layer = await freshDataLayer({ dir: d });
    await layer.db.getDb();
    const n = layer.bridge.connection().prepare("SELECT count(*) AS n FROM sqlite_master WHERE type = 'index' AND name LIKE 'orders_%'").get();
    expect(n).toEqual({ n: 12 });
    expect(layer.bridge.connection().prepare('SELECT count(*) AS n FROM __drizzle_migrations').get()).toEqual({ n: 19 });
  });

  it('passes over "already exists" only for creating statements', () => {
    const cases: [string, unknown, boolean][] = [
      ['CREATE TABLE `x` (id text)', 'table `x` already exists', true],
      ['-- why\n-- more\n\n  create   unique\tindex `i` ON `x` (`a`)', 'index i already exists', true],
      ['CREATE INDEX `i` ON `x` (`a`)', new Error('wrapped', { cause: 'index `i` ALREADY EXISTS' }), true],
      ['ALTER TABLE `x` ADD `b` text', { message: 'duplicate column name: b' }, true],
      ['UPDATE `x` SET a = 1', 'table x already exists', false],
      ['INSERT INTO x VALUES (1)', 'UNIQUE constraint failed', false],
      ['CREATE TABLE `x` (id text)', 'near "(": syntax error', false],
      ['DROP TABLE x', 'already exists', false],
    ];
    for (const [statement, error, expected] of cases) expect(isAlreadyAppliedFailure(statement, error), statement).toBe(expected);
  });

  it('a database that cannot be migrated fails readiness with that error, for good', async () => {
    const d = dir();
    const conn = new Database(join(d, 'cafe_local.db'));
    conn.exec('CREATE VIEW orders AS SELECT 1 AS id'); // a foreign object where a table must go
    conn.close();
    layer = await freshDataLayer({ dir: d, slow: true });
    const seen: string[] = [];
    layer.db.onDbStatus((s) => seen.push(s.state));
    const first = await layer.db.getDb().then(
      () => 'ready',
      (e) => e,
    );
    expect(String(first)).toMatch(/cannot modify orders because it is a view/);
    await expect(layer.db.getDb()).rejects.toBe(first);
    await expect(layer.rows.readRows('orders')).rejects.toBe(first);
    expect(layer.db.getDbStatus()).toMatchObject({ state: 'failed', error: first, message: String(first) });
    expect(seen).toEqual(['failed']);
    // No ledger row for the failed migration: the next start tries it again.
    expect(layer.bridge.connection().prepare('SELECT hash FROM __drizzle_migrations ORDER BY id').pluck().all()).toEqual(TAGS.slice(0, 2));
  });

  it('a database that cannot be opened fails readiness', async () => {
    const d = dir();
    writeFileSync(join(d, 'nope'), 'x'); // a file where the folder must go
    layer = await freshDataLayer({ dir: join(d, 'nope') });
    await expect(layer.db.getDb()).rejects.toMatch(/EEXIST|ENOTDIR/);
    expect(layer.db.getDbStatus().state).toBe('failed');
  });

  it('a missing migration text is named', async () => {
    const target = fileTarget(dir());
    const j = { ...journal, entries: [...journal.entries, { idx: 11, version: '6', when: 1, tag: '0011_x', breakpoints: true }] };
    await expect(migrate(target, j)).rejects.toThrow('[SQLite DB] Missing migration SQL for tag "0011_x"');
    target.close();
  });
});

describe('status migrations on a database that holds rows', () => {
  const ORDERS: [id: string, status: string | null, raw: unknown][] = [
    ['o-paid', 'Paid', { status: 'Paid' }],
    ['o-served', 'SERVED', { status: 'SERVED', payment_status: '' }],
    ['o-void', 'Void', { status: 'Void' }],
    ['o-odd', 'weird', { status: 'weird' }],
    ['o-null', null, { payment_status: 'Canceled' }],
    ['o-completed', 'completed', { status: 'completed' }],
    ['o-pending', 'pending', { status: 'pending', payment_status: 'pending' }],
    ['o-done-paid', 'done', { status: 'done', payment_status: 'PAID' }],
    ['o-bad-json', 'ready', '{not json'],
    ['o-no-status', 'paid', { total: 5 }],
  ];
  const PAYMENTS: [id: string, status: string | null, raw: unknown][] = [
    ['p-pending', 'pending', { status: 'pending' }],
    ['p-Pending', 'Pending', { status: 'PENDING' }],
    ['p-void', 'voided', { status: 'voided' }],
    ['p-odd', 'whatever', { status: 'whatever' }],
    ['p-null', null, { amount: 3 }],
    ['p-split', 'pending', { amount: 4 }],
  ];

  function seed(conn: Database.Database) {
    const o = conn.prepare('INSERT INTO orders (id, status, raw_json) VALUES (?, ?, ?)');
    for (const [id, status, raw] of ORDERS) o.run(id, status, typeof raw === 'string' ? raw : JSON.stringify({ id, ...(raw as object) }));
    const p = conn.prepare('INSERT INTO payments (id, status, raw_json) VALUES (?, ?, ?)');
    for (const [id, status, raw] of PAYMENTS) p.run(id, status, JSON.stringify({ id, ...(raw as object) }));
  }

  function read(conn: Database.Database) {
    const orders = Object.fromEntries(
      (conn.prepare('SELECT id, status, raw_json FROM orders').all() as { id: string; status: string; raw_json: string }[]).map((r) => {
        let j: Record<string, unknown> | string;
        try {
          j = JSON.parse(r.raw_json);
        } catch {
          j = r.raw_json;
        }
        return [r.id, typeof j === 'string' ? [r.status, j] : [r.status, j.status, j.payment_status]];
      }),
    );
    const payments = Object.fromEntries(
      (conn.prepare('SELECT id, status, raw_json FROM payments').all() as { id: string; status: string; raw_json: string }[]).map((r) => [
        r.id,
        [r.status, JSON.parse(r.raw_json).status],
      ]),
    );
    return { orders, payments };
  }

  const EXPECTED = {
    orders: {
      'o-paid': ['done', 'done', 'paid'],
      'o-served': ['done', 'done', 'paid'], // pending from the vocabulary, paid because done
      'o-void': ['cancelled', 'cancelled', 'pending'],
      'o-odd': ['pending', 'pending', 'pending'],
      'o-null': ['pending', 'pending', 'cancelled'],
      'o-completed': ['done', 'done', 'paid'],
      'o-pending': ['pending', 'pending', 'pending'],
      'o-done-paid': ['done', 'done', 'paid'],
      'o-bad-json': ['done', '{not json'],
      'o-no-status': ['done', 'done', 'paid'], // the JSON copy takes the column's status
    },
    payments: {
      'p-pending': ['pending', 'pending'],
      'p-Pending': ['pending', 'pending'],
      'p-void': ['cancelled', 'cancelled'],
      'p-odd': ['paid', 'paid'],
      'p-null': ['paid', 'paid'],
      'p-split': ['pending', 'pending'],
    },
  };

  it('rewrite legacy statuses in both copies and keep pending payments pending, on every run', async () => {
    const d = dir();
    const file = join(d, 'cafe_local.db');
    const target = fileTarget(d);
    await migrate(target, firstEntries(2)); // as a build from before the vocabulary left it
    target.close();
    const conn = new Database(file);
    seed(conn);
    conn.close();

    layer = await freshDataLayer({ dir: d });
    await layer.db.getDb();
    const live = layer.bridge.connection();
    expect(read(live)).toEqual(EXPECTED);

    // Readers see the canonical values too.
    const paid = await layer.rows.readRowById('orders', 'o-paid');
    expect(paid).toMatchObject({ status: 'done', payment_status: 'paid' });
    expect(await layer.rows.readRowById('payments', 'p-pending')).toMatchObject({ status: 'pending' });

    // A start that stopped after the rewrites but before their ledger rows runs them again.
    live.prepare("DELETE FROM __drizzle_migrations WHERE hash IN ('0002_status_vocabulary', '0003_done_implies_paid')").run();
    layer.dispose();
    layer = await freshDataLayer({ dir: d });
    await layer.db.getDb();
    expect(read(layer.bridge.connection())).toEqual(EXPECTED);
    expect(layer.bridge.connection().prepare('SELECT count(*) AS n FROM __drizzle_migrations').get()).toEqual({ n: 19 });
  });
});
