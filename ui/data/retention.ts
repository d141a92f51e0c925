// Keeps the local database small: old orders, attendance and expenses that the cloud already has
// are pruned, and an owner's clean-up in the cloud is mirrored here. Nothing that still waits for
// the cloud is ever deleted: such a row stays, and an order with any such child stays whole.
import { and, eq, inArray, lt, sql, type SQL } from 'drizzle-orm';
import type { SQLiteColumn } from 'drizzle-orm/sqlite-core';
import { dbOrDefault, type LocalDatabase } from './db';
import { parseRawJson, type Entity } from './rows';
import { resolveTable, sqlTableName, type LocalTable, type TableRef } from './schema';
import { logError } from './safeLog';
import { retentionSyncEngine } from './retentionEngine';

export const LOCAL_RETENTION_DAYS = 7;
export const PRUNE_FIRST_DELAY_MS = 60_000;
export const PRUNE_INTERVAL_MS = 21_600_000;
export const TERMINAL_ORDER_STATUSES = ['done', 'cancelled'] as const;
// Child tables of an order (rows keyed to it by order_id), deleted before it in this order.
export const ORDER_CHILD_TABLES = [
  'payments',
  'itemAdditions',
  'deliveryOrderDetails',
  'deliveryPayments',
  'deliveryMaterials',
  'deliveryMaterialEvents',
  'stockMovements',
] as const;

const DAY_MS = 86_400_000;
const ID_BATCH = 200;

export interface PruneCounts {
  orders: number;
  attendance: number;
  expenses: number;
}

let clock: () => number = () => Date.now();

// Tests move time; null puts the wall clock back.
export function setRetentionClock(now: (() => number) | null): void {
  clock = now ?? (() => Date.now());
}

function col(table: LocalTable, name: string): SQLiteColumn {
  const c = (table as unknown as Record<string, SQLiteColumn>)[name];
  if (!c) throw new Error(`Table "${sqlTableName(table)}" has no column "${name}"`);
  return c;
}

function batches<T>(list: T[], size = ID_BATCH): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

function isOne(v: unknown): boolean {
  return Number(v) === 1;
}

// A row another till made and has not uploaded yet: stored here as synced only so that this till
// does not push it; the cloud does not have it.
export function isPeerOnlyRow(row: Entity): boolean {
  const raw = parseRawJson(row.raw_json) ?? {};
  const origin = raw.peer_origin ?? row.peer_origin;
  const uploaded = raw.peer_uploaded ?? row.peer_uploaded;
  return origin !== undefined && origin !== null && origin !== '' && uploaded !== true;
}

type Row = Record<string, unknown>;

async function rowsWhere(handle: LocalDatabase, table: TableRef, where: SQL | undefined): Promise<Row[]> {
  return (await handle.select().from(resolveTable(table)).where(where)) as Row[];
}

async function idsStillThere(handle: LocalDatabase, table: TableRef, ids: string[]): Promise<Set<string>> {
  const t = resolveTable(table);
  const left = new Set<string>();
  for (const batch of batches(ids)) {
    for (const r of await rowsWhere(handle, t, inArray(col(t, 'id'), batch))) left.add(String(r.id));
  }
  return left;
}

// Deletes the given rows that are synced (a row changed meanwhile stays) and answers how many went.
async function deleteSyncedByIds(handle: LocalDatabase, table: TableRef, ids: string[]): Promise<number> {
  if (ids.length === 0) return 0;
  const t = resolveTable(table);
  for (const batch of batches(ids)) {
    await handle.delete(t).where(and(inArray(col(t, 'id'), batch), eq(col(t, 'synced'), 1)));
  }
  const left = await idsStillThere(handle, t, ids);
  return ids.filter((id) => !left.has(id)).length;
}

// Orders that must stay whole: not synced, another till's not yet uploaded, or with a child row
// that is.
async function ordersToKeep(handle: LocalDatabase, ids: string[]): Promise<Set<string>> {
  const keep = new Set<string>();
  const orders = resolveTable('orders');
  for (const batch of batches(ids)) {
    for (const r of await rowsWhere(handle, orders, inArray(col(orders, 'id'), batch))) {
      if (!isOne(r.synced) || isPeerOnlyRow(r)) keep.add(String(r.id));
    }
    for (const name of ORDER_CHILD_TABLES) {
      const t = resolveTable(name);
      const peerTracked = name === 'payments';
      for (const r of await rowsWhere(handle, t, inArray(col(t, 'order_id'), batch))) {
        if (!isOne(r.synced) || (peerTracked && isPeerOnlyRow(r))) keep.add(String(r.order_id));
      }
    }
  }
  return keep;
}

// The order delete checks again, in the same statement, that no child row waits for the cloud, so
// a child written after the check above keeps its order too.
function noUnsyncedChild(orders: LocalTable): SQL {
  const orderId = col(orders, 'id');
  const checks = ORDER_CHILD_TABLES.map(
    (name) =>
      sql`NOT EXISTS (SELECT 1 FROM ${sql.identifier(sqlTableName(name))} AS c WHERE c.order_id = ${orderId} AND c.synced IS NOT 1)`,
  );
  return sql.join(checks, sql` AND `);
}

// Deletes orders with their child rows (children first, so a failure half-way leaves orders the
// next run finds again). Only synced rows go; an order with any child that is not synced, or that
// came from another till and is not in the cloud yet, is kept whole. Answers the ids deleted.
export async function deleteOrdersCascade(orderIds: unknown[] | null | undefined, db?: LocalDatabase): Promise<string[]> {
  if (!orderIds || orderIds.length === 0) return [];
  const ids = [...new Set(orderIds.filter((v) => v !== undefined && v !== null && v !== '').map(String))];
  if (ids.length === 0) return [];
  const handle = await dbOrDefault(db);
  const keep = await ordersToKeep(handle, ids);
  const doomed = ids.filter((id) => !keep.has(id));
  if (doomed.length === 0) return [];
  for (const name of ORDER_CHILD_TABLES) {
    const t = resolveTable(name);
    for (const batch of batches(doomed)) {
      await handle.delete(t).where(and(inArray(col(t, 'order_id'), batch), eq(col(t, 'synced'), 1)));
    }
  }
  const orders = resolveTable('orders');
  for (const batch of batches(doomed)) {
    await handle.delete(orders).where(and(inArray(col(orders, 'id'), batch), eq(col(orders, 'synced'), 1), noUnsyncedChild(orders)));
  }
  const left = await idsStillThere(handle, orders, doomed);
  return doomed.filter((id) => !left.has(id));
}

// The retention prune: synced orders in a final state older than `days`, with their children,
// and synced attendance rows and expenses older than that.
export async function pruneLocalData(days: number = LOCAL_RETENTION_DAYS, db?: LocalDatabase): Promise<PruneCounts> {
  const handle = await dbOrDefault(db);
  const cutoff = new Date(clock() - days * DAY_MS).toISOString();
  const cutoffDay = cutoff.slice(0, 10);

  const orders = resolveTable('orders');
  const candidates = (
    await rowsWhere(
      handle,
      orders,
      and(eq(col(orders, 'synced'), 1), inArray(col(orders, 'status'), [...TERMINAL_ORDER_STATUSES]), lt(col(orders, 'created_at'), cutoff)),
    )
  ).map((r) => String(r.id));

  let deletedOrders: string[] = [];
  if (candidates.length > 0) {
    // Ware still out with a delivery keeps its order here until it is back.
    const spared = new Set<string>();
    const materials = resolveTable('deliveryMaterials');
    const events = resolveTable('deliveryMaterialEvents');
    for (const batch of batches(candidates)) {
      for (const r of await rowsWhere(handle, materials, inArray(col(materials, 'order_id'), batch))) {
        if (r.status !== null && r.status !== undefined && r.status !== 'closed') spared.add(String(r.order_id));
      }
      for (const r of await rowsWhere(handle, events, and(inArray(col(events, 'order_id'), batch), eq(col(events, 'synced'), 0)))) {
        spared.add(String(r.order_id));
      }
    }
    deletedOrders = await deleteOrdersCascade(
      candidates.filter((id) => !spared.has(id)),
      handle,
    );
  }

  const attendance = resolveTable('attendance');
  const oldAttendance = (await rowsWhere(handle, attendance, and(eq(col(attendance, 'synced'), 1), lt(col(attendance, 'date'), cutoffDay)))).map(
    (r) => String(r.id),
  );
  const attendanceCount = await deleteSyncedByIds(handle, attendance, oldAttendance);

  const expenses = resolveTable('expenses');
  const oldExpenses = (await rowsWhere(handle, expenses, and(eq(col(expenses, 'synced'), 1), lt(col(expenses, 'created_at'), cutoff)))).map(
    (r) => String(r.id),
  );
  const expenseCount = await deleteSyncedByIds(handle, expenses, oldExpenses);

  return { orders: deletedOrders.length, attendance: attendanceCount, expenses: expenseCount };
}

// ---- owner clean-up -------------------------------------------------------------------------

export interface DataCleanupPayload {
  kinds?: unknown;
  from?: unknown;
  to?: unknown;
  cleaned_at?: unknown;
  [member: string]: unknown;
}

function timeOf(v: unknown): number {
  return typeof v === 'string' && v.trim() !== '' ? Date.parse(v) : NaN;
}

function missing(v: unknown): boolean {
  return v === undefined || v === null || v === '';
}

function present(v: unknown): boolean {
  return v !== undefined && v !== null && v !== '';
}

// Rows of the kinds and dates the owner cleaned in the cloud; only synced rows, and nothing dated
// after the clean-up itself. Answers the number of rows deleted (orders' children not counted).
export async function applyDataCleanupEvent(payload: DataCleanupPayload | null | undefined, db?: LocalDatabase): Promise<number> {
  const p = payload && typeof payload === 'object' ? payload : {};
  const cleanedAt = timeOf(p.cleaned_at);
  if (!Number.isFinite(cleanedAt)) return 0;
  const from = missing(p.from) ? -Infinity : timeOf(p.from);
  const toGiven = missing(p.to) ? Infinity : timeOf(p.to);
  if (Number.isNaN(from) || Number.isNaN(toGiven)) return 0;
  const to = Math.min(toGiven, cleanedAt);
  const inRange = (v: unknown) => {
    const t = timeOf(v);
    return Number.isFinite(t) && from <= t && t <= to;
  };
  const kinds = Array.isArray(p.kinds) ? p.kinds.filter((k): k is string => typeof k === 'string') : ['orders'];
  const handle = await dbOrDefault(db);
  let total = 0;

  const syncedRows = async (table: TableRef) => {
    const t = resolveTable(table);
    return (await rowsWhere(handle, t, eq(col(t, 'synced'), 1))).map((r) => ({ row: r, raw: parseRawJson(r.raw_json) ?? {} }));
  };

  if (kinds.includes('expenses')) {
    const ids = (await syncedRows('expenses'))
      .filter(({ row, raw }) => inRange(present(raw.expense_date) ? raw.expense_date : row.created_at))
      .map(({ row }) => String(row.id));
    total += await deleteSyncedByIds(handle, 'expenses', ids);
  }
  if (kinds.includes('staff_meals')) {
    const ids = (await syncedRows('staffMeals'))
      .filter(({ row, raw }) => inRange(present(row.eaten_at) ? row.eaten_at : raw.eaten_at))
      .map(({ row }) => String(row.id));
    total += await deleteSyncedByIds(handle, 'staffMeals', ids);
  }
  if (kinds.includes('shifts')) {
    const ids = (await syncedRows('cashierShifts'))
      .filter(({ row, raw }) => (present(row.status) ? row.status : raw.status) !== 'open')
      .filter(({ row, raw }) => inRange(present(row.opened_at) ? row.opened_at : raw.opened_at))
      .map(({ row }) => String(row.id));
    total += await deleteSyncedByIds(handle, 'cashierShifts', ids);
  }
  if (kinds.includes('orders')) {
    const ids = (await syncedRows('orders')).filter(({ row }) => inRange(row.created_at)).map(({ row }) => String(row.id));
    total += (await deleteOrdersCascade(ids, handle)).length;
  }
  return total;
}

// ---- the prune watcher ----------------------------------------------------------------------

export interface WatcherTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const REAL_TIMERS: WatcherTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (h) => globalThis.clearInterval(h as ReturnType<typeof setInterval>),
};

export interface PruneWatcherOptions {
  timers?: WatcherTimers;
  prune?: (days: number) => Promise<PruneCounts>;
  // Whether a sync cycle runs now; the connected sync engine's answer by default.
  isSyncing?: () => boolean;
}

export type PruneRunResult = 'pruned' | 'skipped' | 'failed';

export interface PruneWatcher {
  start(): void;
  stop(): void;
  // One run now (what the timers call); skipped while a prune or a sync cycle runs.
  runOnce(): Promise<PruneRunResult>;
}

export function createLocalDataPruneWatcher(options: PruneWatcherOptions = {}): PruneWatcher {
  const timers = options.timers ?? REAL_TIMERS;
  const prune = options.prune ?? ((days: number) => pruneLocalData(days));
  const isSyncing = options.isSyncing ?? (() => retentionSyncEngine()?.isSyncingInProgress() ?? false);
  let first: unknown = null;
  let every: unknown = null;
  let running = false;

  async function runOnce(): Promise<PruneRunResult> {
    if (running || isSyncing()) return 'skipped';
    running = true;
    try {
      const c = await prune(LOCAL_RETENTION_DAYS);
      if (c.orders > 0 || c.attendance > 0 || c.expenses > 0) {
        console.log(
          `[LocalDataPruneWatcher] Pruned ${c.orders} order(s), ${c.attendance} attendance row(s), ${c.expenses} expense(s) older than ${LOCAL_RETENTION_DAYS}d.`,
        );
      }
      return 'pruned';
    } catch (e) {
      logError('[LocalDataPruneWatcher] Prune failed:', e);
      return 'failed';
    } finally {
      running = false;
    }
  }

  const tick = () => {
    void runOnce();
  };

  return {
    start() {
      if (first !== null || every !== null) return;
      first = timers.setTimeout(() => {
        first = null;
        tick();
        every = timers.setInterval(tick, PRUNE_INTERVAL_MS);
      }, PRUNE_FIRST_DELAY_MS);
    },
    stop() {
      if (first !== null) timers.clearTimeout(first);
      if (every !== null) timers.clearInterval(every);
      first = null;
      every = null;
    },
    runOnce,
  };
}
