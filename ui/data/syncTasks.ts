// What every sync task shares, below the services that own the tasks: batch sizes, the
// order back-off rule, the injectable clock and the small helpers a push or pull is built from.
import { failureMessage } from './apiClient';
import { businessDayStart, currentBusinessDate } from './businessDay';
import { readUnsyncedRows, type Entity } from './rows';
import { logError, logWarn } from './safeLog';

export const SYNC_BATCH_SIZE = 50;
export const SYNC_PARALLEL_BATCH = 5;
export const SYNC_BACKOFF_BASE_MS = 30_000;
export const SYNC_BACKOFF_MAX_MS = 1_800_000;

let clock: () => Date = () => new Date();

export function setSyncTasksClock(fn: (() => Date) | null): void {
  clock = fn ?? (() => new Date());
}

export function syncNow(): Date {
  return clock();
}

export function rawOf(row: Entity): Entity {
  const { raw_json: _raw, ...rest } = row;
  return rest;
}

export function metaOf(row: Entity | null | undefined): Entity {
  const m = row?.meta;
  if (m && typeof m === 'object' && !Array.isArray(m)) return m as Entity;
  if (typeof m === 'string') {
    try {
      const p = JSON.parse(m);
      return p && typeof p === 'object' && !Array.isArray(p) ? (p as Entity) : {};
    } catch {
      return {};
    }
  }
  return {};
}

export function chunks<T>(list: T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

// Runs `work` on the list five at a time; the next group starts when the group has settled.
export async function inGroups<T>(list: T[], work: (item: T) => Promise<boolean>): Promise<number> {
  let n = 0;
  for (const group of chunks(list, SYNC_PARALLEL_BATCH)) {
    const results = await Promise.allSettled(group.map(work));
    for (const r of results) if (r.status === 'fulfilled' && r.value) n++;
  }
  return n;
}

export async function countUnsynced(table: string): Promise<number> {
  return (await readUnsyncedRows(table)).length;
}

export function refusalMessage(e: unknown): string {
  return failureMessage(e) ?? (e instanceof Error ? e.message : String(e));
}

// ---- back-off -------------------------------------------------------------------------------

export function syncBackoffDelay(count: number): number {
  return Math.min(SYNC_BACKOFF_BASE_MS * 2 ** Math.max(0, count - 1), SYNC_BACKOFF_MAX_MS);
}

export function isInSyncBackoff(order: Entity, now: Date = clock()): boolean {
  const b = metaOf(order).sync_backoff as { next_attempt_at?: unknown } | undefined;
  if (!b || typeof b !== 'object') return false;
  const at = Date.parse(String(b.next_attempt_at ?? ''));
  return Number.isFinite(at) && at > now.getTime();
}

// ---- pulls ----------------------------------------------------------------------------------

export async function guarded(message: string, work: () => Promise<unknown>): Promise<void> {
  try {
    await work();
  } catch (e) {
    logError(message, e);
  }
}

// The list under `key` in the body's `data`, else in the body; null when the answer has none.
export function listedIn(body: unknown, key: string): unknown[] | null {
  const b = body as Record<string, unknown> | null;
  if (!b || typeof b !== 'object') return null;
  const inner = b.data as Record<string, unknown> | undefined;
  const v = inner && typeof inner === 'object' && Array.isArray(inner[key]) ? inner[key] : b[key];
  if (Array.isArray(v)) return v;
  logWarn(`[sync] The cloud's answer holds no ${key} list; the local copy is kept`);
  return null;
}

export function listIn(body: unknown, key: string): unknown[] {
  return listedIn(body, key) ?? [];
}

// The start of the current business day, the `date_from` of the day's pulls.
export function dayFrom(): string {
  return businessDayStart(currentBusinessDate()).toISOString();
}
