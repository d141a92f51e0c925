// The retention prune, the owner clean-up and the prune watcher over a real SQLite file.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshDataLayer, type FreshDataLayer } from './testing/dataLayer';

let layer: FreshDataLayer;
let retention: typeof import('./retention');

const NOW = Date.parse('2026-12-19T10:00:00.000Z');
const DAY = 86_400_000;
const ago = (days: number, extraMs = 0) => new Date(NOW - days * DAY + extraMs).toISOString();

beforeEach(async () => {
  localStorage.clear();
  layer = await freshDataLayer();
  await layer.db.getDb();
  retention = await import('./retention');
  retention.setRetentionClock(() => NOW);
});
afterEach(() => {
  retention.setRetentionClock(null);
  vi.restoreAllMocks();
  layer.dispose();
});

const conn = () => layer.bridge.connection();

type Synced = 0 | 1 | null;

function order(id: string, status: string, createdAt: string, synced: Synced, raw: Record<string, unknown> = {}) {
  conn()
    .prepare('INSERT INTO orders (id, status, synced, created_at, raw_json) VALUES (?, ?, ?, ?, ?)')
    .run(id, status, synced, createdAt, JSON.stringify({ id, status, created_at: createdAt, ...raw }));
}

function child(table: string, id: string, orderId: string, synced: Synced, extra: Record<string, unknown> = {}) {
  const cols = ['id', 'order_id', 'synced', 'raw_json', ...Object.keys(extra)];
  const values = [id, orderId, synced, JSON.stringify({ id, order_id: orderId, ...extra }), ...Object.values(extra)];
  if (table === 'deliveryMaterialEvents') {
    cols.push('material_id');
    values.push('m-any');
  }
  conn()
    .prepare(`INSERT INTO "${table}" (${cols.map((c) => `"${c}"`).join(', ')}) VALUES (${cols.map(() => '?').join(', ')})`)
    .run(...(values as unknown[]));
}

function ids(table: string): string[] {
  return (conn().prepare(`SELECT id FROM "${table}" ORDER BY id`).all() as { id: string }[]).map((r) => r.id);
}

const CHILD_TABLES = ['payments', 'itemAdditions', 'deliveryOrderDetails', 'deliveryPayments', 'deliveryMaterials', 'deliveryMaterialEvents', 'stockMovements'];

function childIdsOf(orderId: string): string[] {
  return CHILD_TABLES.flatMap((t) => (conn().prepare(`SELECT id FROM "${t}" WHERE order_id = ?`).all(orderId) as { id: string }[]).map((r) => `${t}:${r.id}`));
}

// Each case: an order with its children, and whether the prune takes it (with every child) or
// leaves it whole.
interface OrderCase {
  id: string;
  status?: string;
  age: number;
  synced?: Synced;
  raw?: Record<string, unknown>;
  children?: [table: string, synced: Synced, extra?: Record<string, unknown>][];
  pruned: boolean;
}

const FULL_SET: OrderCase['children'] = [
  ['payments', 1],
  ['itemAdditions', 1],
  ['deliveryOrderDetails', 1],
  ['deliveryPayments', 1],
  ['deliveryMaterials', 1, { status: 'closed' }],
  ['deliveryMaterialEvents', 1],
  ['stockMovements', 1],
];

const ORDER_CASES: OrderCase[] = [
  { id: 'done-8d-synced-all-children', status: 'done', age: 8, children: FULL_SET, pruned: true },
  { id: 'cancelled-8d-synced', status: 'cancelled', age: 8, pruned: true },
  { id: 'done-8d-unsynced', status: 'done', age: 8, synced: 0, pruned: false },
  { id: 'pending-30d-synced', status: 'pending', age: 30, pruned: false },
  { id: 'done-6d-synced', status: 'done', age: 6, children: [['payments', 1]], pruned: false },
  { id: 'done-8d-unsynced-payment', status: 'done', age: 8, children: [['payments', 0], ['itemAdditions', 1]], pruned: false },
  { id: 'done-8d-unsynced-addition', status: 'done', age: 8, children: [['payments', 1], ['itemAdditions', 0]], pruned: false },
  { id: 'done-8d-unsynced-delivery-payment', status: 'done', age: 8, children: [['deliveryPayments', 0]], pruned: false },
  { id: 'done-8d-unsynced-stock', status: 'done', age: 8, children: [['stockMovements', 0]], pruned: false },
  { id: 'done-8d-payment-synced-null', status: 'done', age: 8, children: [['payments', null]], pruned: false },
  { id: 'done-8d-material-out', status: 'done', age: 8, children: [['deliveryMaterials', 1, { status: 'out' }]], pruned: false },
  { id: 'done-8d-material-no-status', status: 'done', age: 8, children: [['deliveryMaterials', 1]], pruned: true },
  { id: 'done-8d-unsynced-material-event', status: 'done', age: 8, children: [['deliveryMaterialEvents', 0]], pruned: false },
  // Rows of another till: stored as synced here so that this till does not push them.
  { id: 'done-8d-peer-not-uploaded', status: 'done', age: 8, raw: { peer_origin: 'till-b', peer_uploaded: false }, pruned: false },
  { id: 'done-8d-peer-uploaded', status: 'done', age: 8, raw: { peer_origin: 'till-b', peer_uploaded: true }, pruned: true },
  {
    id: 'done-8d-peer-payment-not-uploaded',
    status: 'done',
    age: 8,
    children: [['payments', 1, { peer_origin: 'till-b', peer_uploaded: false }]],
    pruned: false,
  },
];

function seedOrders(cases: OrderCase[]) {
  for (const c of cases) {
    order(c.id, c.status ?? 'done', ago(c.age), c.synced === undefined ? 1 : c.synced, c.raw);
    (c.children ?? []).forEach(([table, synced, extra], i) => {
      const { peer_origin, peer_uploaded, ...columns } = extra ?? {};
      const row = `${c.id}-${table}-${i}`;
      child(table, row, c.id, synced, columns);
      if (peer_origin !== undefined) {
        conn()
          .prepare(`UPDATE "${table}" SET raw_json = ? WHERE id = ?`)
          .run(JSON.stringify({ id: row, order_id: c.id, peer_origin, peer_uploaded }), row);
      }
    });
  }
}

describe('retention prune', () => {
  it('deletes old synced final orders with all their children and keeps every order that still waits for the cloud whole', async () => {
    seedOrders(ORDER_CASES);
    const before = Object.fromEntries(ORDER_CASES.map((c) => [c.id, childIdsOf(c.id)]));

    const counts = await retention.pruneLocalData();

    expect(counts.orders).toBe(ORDER_CASES.filter((c) => c.pruned).length);
    const left = new Set(ids('orders'));
    for (const c of ORDER_CASES) {
      expect({ id: c.id, kept: left.has(c.id) }).toEqual({ id: c.id, kept: !c.pruned });
      expect({ id: c.id, children: childIdsOf(c.id) }).toEqual({ id: c.id, children: c.pruned ? [] : before[c.id] });
    }
    // Nothing unsynced anywhere was touched.
    for (const t of ['orders', ...CHILD_TABLES]) {
      const unsynced = conn().prepare(`SELECT count(*) AS n FROM "${t}" WHERE synced IS NOT 1`).get() as { n: number };
      const expected = ORDER_CASES.flatMap((c) => [
        ...(t === 'orders' && c.synced !== undefined && c.synced !== 1 ? [1] : []),
        ...(c.children ?? []).filter(([table, s]) => table === t && s !== 1),
      ]).length;
      expect({ t, n: unsynced.n }).toEqual({ t, n: expected });
    }
  });

  it('takes an order just past the cutoff and keeps one just inside it', async () => {
    order('just-past', 'done', ago(7, -1), 1);
    order('just-inside', 'done', ago(7, 1), 1);
    order('at-cutoff', 'done', ago(7), 1);
    expect((await retention.pruneLocalData()).orders).toBe(1);
    expect(ids('orders')).toEqual(['at-cutoff', 'just-inside']);
    // A shorter retention reaches further.
    expect((await retention.pruneLocalData(6)).orders).toBe(2);
  });

  it('prunes attendance by day and expenses by time, synced rows only', async () => {
    const cutoffDay = ago(7).slice(0, 10);
    const dayBefore = new Date(Date.parse(`${cutoffDay}T00:00:00.000Z`) - DAY).toISOString().slice(0, 10);
    const rows: [table: string, id: string, column: string, value: string, synced: Synced, pruned: boolean][] = [
      ['attendance', 'a-day-before', 'date', dayBefore, 1, true],
      ['attendance', 'a-cutoff-day', 'date', cutoffDay, 1, false],
      ['attendance', 'a-old-unsynced', 'date', dayBefore, 0, false],
      ['expenses', 'e-old', 'created_at', ago(9), 1, true],
      ['expenses', 'e-old-unsynced', 'created_at', ago(9), 0, false],
      ['expenses', 'e-recent', 'created_at', ago(2), 1, false],
    ];
    for (const [table, id, column, value, synced] of rows) {
      conn().prepare(`INSERT INTO "${table}" (id, "${column}", synced, raw_json) VALUES (?, ?, ?, ?)`).run(id, value, synced, JSON.stringify({ id }));
    }
    expect(await retention.pruneLocalData()).toEqual({ orders: 0, attendance: 1, expenses: 1 });
    const left = new Set([...ids('attendance'), ...ids('expenses')]);
    for (const [, id, , , , pruned] of rows) expect({ id, kept: left.has(id) }).toEqual({ id, kept: !pruned });
  });

  it('a failing delete stops the prune; what went stays gone and the next run deletes the rest', async () => {
    seedOrders([{ id: 'o1', age: 9, children: [['payments', 1], ['itemAdditions', 1]], pruned: true }]);
    conn().exec(`CREATE TRIGGER no_delete BEFORE DELETE ON itemAdditions BEGIN SELECT RAISE(ABORT, 'disk is full'); END`);
    await expect(retention.pruneLocalData()).rejects.toThrow(/disk is full/);
    expect(ids('payments')).toEqual([]);
    expect(ids('itemAdditions')).toEqual(['o1-itemAdditions-1']);
    expect(ids('orders')).toEqual(['o1']);
    conn().exec('DROP TRIGGER no_delete');
    expect((await retention.pruneLocalData()).orders).toBe(1);
    expect([...ids('orders'), ...ids('itemAdditions')]).toEqual([]);
  });

  it('the cascade keeps an order whose child went unsynced after it was chosen', async () => {
    seedOrders([{ id: 'o1', age: 9, children: [['payments', 1], ['itemAdditions', 1]], pruned: true }]);
    // A child written while the cascade runs (after its own checks): the order delete sees it.
    const bridge = layer.bridge as unknown as { call: (cmd: string, args: Record<string, unknown>) => Promise<unknown> };
    const original = bridge.call.bind(bridge);
    let injected = false;
    vi.spyOn(bridge, 'call').mockImplementation(async (cmd, args) => {
      const query = String((args as { query?: unknown }).query ?? '');
      if (!injected && /^delete from "orders"/i.test(query)) {
        injected = true;
        child('itemAdditions', 'late', 'o1', 0);
      }
      return original(cmd, args);
    });
    const deleted = await retention.deleteOrdersCascade(['o1']);
    expect(injected).toBe(true);
    expect(deleted).toEqual([]);
    expect(ids('orders')).toEqual(['o1']);
    expect(ids('itemAdditions')).toEqual(['late']);
  });

  it('deleteOrdersCascade does nothing for an empty list', async () => {
    order('o1', 'done', ago(9), 1);
    expect(await retention.deleteOrdersCascade([])).toEqual([]);
    expect(await retention.deleteOrdersCascade(null)).toEqual([]);
    expect(ids('orders')).toEqual(['o1']);
  });
});

describe('owner clean-up', () => {
  const CLEANED = '2026-12-18T12:00:00.000Z';

  function seedKinds() {
    order('o-in', 'done', '2026-12-10T09:00:00.000Z', 1);
    child('payments', 'p-in', 'o-in', 1);
    order('o-in-unsynced-child', 'done', '2026-12-10T09:00:00.000Z', 1);
    child('payments', 'p-unsynced', 'o-in-unsynced-child', 0);
    order('o-in-unsynced', 'pending', '2026-12-10T09:00:00.000Z', 0);
    order('o-after-clean', 'done', '2026-12-18T13:00:00.000Z', 1);
    order('o-before-from', 'done', '2026-11-01T09:00:00.000Z', 1);
    const ins = (table: string, id: string, cols: Record<string, unknown>, raw: Record<string, unknown>, synced: Synced = 1) => {
      const names = ['id', 'synced', 'raw_json', ...Object.keys(cols)];
      conn()
        .prepare(`INSERT INTO "${table}" (${names.map((n) => `"${n}"`).join(', ')}) VALUES (${names.map(() => '?').join(', ')})`)
        .run(id, synced, typeof raw === 'string' ? raw : JSON.stringify({ id, ...raw }), ...(Object.values(cols) as unknown[]));
    };
    ins('expenses', 'e-by-expense-date', { created_at: '2026-12-18T20:00:00.000Z' }, { expense_date: '2026-12-10T00:00:00.000Z' });
    ins('expenses', 'e-by-created', { created_at: '2026-12-11T00:00:00.000Z' }, {});
    ins('expenses', 'e-unsynced', { created_at: '2026-12-11T00:00:00.000Z' }, {}, 0);
    ins('staffMeals', 'm-in', { eaten_at: '2026-12-12T12:00:00.000Z' }, {});
    ins('staffMeals', 'm-raw-date', {}, { eaten_at: '2026-12-12T12:00:00.000Z' });
    ins('staffMeals', 'm-after', { eaten_at: '2026-12-19T08:00:00.000Z' }, {});
    ins('cashierShifts', 's-closed', { opened_at: '2026-12-12T06:00:00.000Z', status: 'closed' }, {});
    ins('cashierShifts', 's-open', { opened_at: '2026-12-12T06:00:00.000Z', status: 'open' }, {});
    ins('cashierShifts', 's-open-in-raw', { opened_at: '2026-12-12T06:00:00.000Z' }, { status: 'open' });
    conn().prepare(`INSERT INTO cashierShifts (id, synced, raw_json, opened_at, status) VALUES ('s-bad-json', 1, 'not json', '2026-12-12T06:00:00.000Z', 'closed')`).run();
  }

  const all = () => [...ids('orders'), ...ids('expenses'), ...ids('staffMeals'), ...ids('cashierShifts')].sort();

  const CASES: { name: string; payload: Record<string, unknown>; deleted: string[] }[] = [
    {
      name: 'kinds missing: orders only, within from..cleaned_at',
      payload: { from: '2026-12-01T00:00:00.000Z', to: '2026-12-31T00:00:00.000Z', cleaned_at: CLEANED },
      deleted: ['o-in'],
    },
    { name: 'no bounds: every synced order up to cleaned_at', payload: { kinds: ['orders'], cleaned_at: CLEANED }, deleted: ['o-before-from', 'o-in'] },
    {
      name: 'expenses by expense_date, else created_at',
      payload: { kinds: ['expenses'], from: '2026-12-01T00:00:00.000Z', cleaned_at: CLEANED },
      deleted: ['e-by-created', 'e-by-expense-date'],
    },
    { name: 'staff meals by eaten_at column, else raw', payload: { kinds: ['staff_meals'], cleaned_at: CLEANED }, deleted: ['m-in', 'm-raw-date'] },
    { name: 'shifts: open ones stay', payload: { kinds: ['shifts'], cleaned_at: CLEANED }, deleted: ['s-bad-json', 's-closed'] },
    { name: 'an unparsable cleaned_at deletes nothing', payload: { kinds: ['orders', 'expenses'], cleaned_at: 'soon' }, deleted: [] },
    { name: 'a missing cleaned_at deletes nothing', payload: { kinds: ['orders'] }, deleted: [] },
    { name: 'an unparsable from deletes nothing', payload: { kinds: ['orders'], from: 'yesterday', cleaned_at: CLEANED }, deleted: [] },
  ];

  for (const c of CASES) {
    it(c.name, async () => {
      seedKinds();
      const before = all();
      const n = await retention.applyDataCleanupEvent(c.payload);
      expect(n).toBe(c.deleted.length);
      expect(before.filter((id) => !all().includes(id)).sort()).toEqual([...c.deleted].sort());
    });
  }

  it('deletes the children of a cleaned order and keeps an order with an unsynced child whole', async () => {
    seedKinds();
    await retention.applyDataCleanupEvent({ cleaned_at: CLEANED });
    expect(ids('payments')).toEqual(['p-unsynced']);
    expect(ids('orders')).toContain('o-in-unsynced-child');
    expect(ids('orders')).toContain('o-in-unsynced');
  });
});

describe('prune watcher', () => {
  class ManualTimers {
    now = 0;
    private next = 1;
    private jobs = new Map<number, { at: number; every: number | null; fn: () => void }>();
    setTimeout = (fn: () => void, ms: number) => this.add(fn, ms, null);
    setInterval = (fn: () => void, ms: number) => this.add(fn, ms, ms);
    clearTimeout = (h: unknown) => void this.jobs.delete(h as number);
    clearInterval = (h: unknown) => void this.jobs.delete(h as number);
    get pending() {
      return this.jobs.size;
    }
    private add(fn: () => void, ms: number, every: number | null) {
      const id = this.next++;
      this.jobs.set(id, { at: this.now + ms, every, fn });
      return id;
    }
    advance(ms: number) {
      const end = this.now + ms;
      for (;;) {
        const due = [...this.jobs.entries()].filter(([, j]) => j.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        const [id, job] = due;
        this.now = job.at;
        if (job.every === null) this.jobs.delete(id);
        else job.at += job.every;
        job.fn();
      }
      this.now = end;
    }
  }

  const flush = () => new Promise((r) => setTimeout(r, 0));

  it('runs 60 s after start and then every 6 hours, skipping while a sync cycle runs, and stops', async () => {
    const timers = new ManualTimers();
    let syncing = false;
    const runs: number[] = [];
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const watcher = retention.createLocalDataPruneWatcher({
      timers,
      isSyncing: () => syncing,
      prune: async (days) => {
        runs.push(timers.now);
        expect(days).toBe(7);
        return runs.length === 1 ? { orders: 2, attendance: 0, expenses: 1 } : { orders: 0, attendance: 0, expenses: 0 };
      },
    });
    watcher.start();
    watcher.start();
    timers.advance(59_999);
    expect(runs).toEqual([]);
    timers.advance(1);
    await flush();
    expect(runs).toEqual([60_000]);
    expect(log).toHaveBeenCalledWith('[LocalDataPruneWatcher] Pruned 2 order(s), 0 attendance row(s), 1 expense(s) older than 7d.');
    syncing = true;
    timers.advance(retention.PRUNE_INTERVAL_MS);
    await flush();
    expect(runs).toEqual([60_000]);
    syncing = false;
    timers.advance(retention.PRUNE_INTERVAL_MS);
    await flush();
    expect(runs).toEqual([60_000, 60_000 + 2 * retention.PRUNE_INTERVAL_MS]);
    expect(log).toHaveBeenCalledTimes(1);
    watcher.stop();
    expect(timers.pending).toBe(0);
  });

  it('never runs two prunes at once and logs a failure', async () => {
    let release!: () => void;
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const watcher = retention.createLocalDataPruneWatcher({
      prune: () =>
        new Promise((_, reject) => {
          release = () => reject(new Error('database is locked'));
        }),
    });
    const first = watcher.runOnce();
    expect(await watcher.runOnce()).toBe('skipped');
    release();
    expect(await first).toBe('failed');
    expect(error).toHaveBeenCalledWith('[LocalDataPruneWatcher] Prune failed:', expect.objectContaining({ message: 'database is locked' }));
  });

  it('prunes the real database by default', async () => {
    order('old', 'done', ago(10), 1);
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const watcher = retention.createLocalDataPruneWatcher();
    expect(await watcher.runOnce()).toBe('pruned');
    expect(ids('orders')).toEqual([]);
  });
});
