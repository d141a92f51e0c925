// The till's own order numbers: the local series follows the highest number seen (from the
// cloud or made here) since the last reset; the cloud's reset marker starts a new series.
import { sql, type SQL } from 'drizzle-orm';
import { getDb } from '../data/db';
import { pageStorage } from '../platform/page';
import { orderColumns, orders } from '../data/schema';
import { getTillCode, nextTillOrderNumber } from './crossTill';

export const ORDER_NUMBER_HWM_KEY = 'pos_order_number_hwm';
export const ORDER_NUMBER_RESET_KEY = 'pos_order_number_reset_at';

interface HighWater {
  n: number;
  // The reset marker the number belongs to ("-" for none).
  marker: string;
}

const storage = pageStorage;

function positiveInt(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && /^\s*\d+\s*$/.test(v) ? Number(v) : NaN;
  return Number.isSafeInteger(n) && n > 0 ? n : 0;
}

function timeOf(v: unknown): number {
  if (v instanceof Date) return v.getTime();
  if (typeof v === 'number') return Number.isFinite(v) ? v : NaN;
  if (typeof v !== 'string' || v.trim() === '') return NaN;
  const ms = Date.parse(v);
  return Number.isFinite(ms) ? ms : NaN;
}

export function getOrderNumberResetAt(): string | null {
  try {
    const v = storage()?.getItem(ORDER_NUMBER_RESET_KEY) ?? null;
    return v !== null && Number.isFinite(Date.parse(v)) ? v : null;
  } catch {
    return null;
  }
}

export function noteOrderNumberResetAt(value: unknown): void {
  const ms = timeOf(value);
  if (!Number.isFinite(ms)) return;
  const stored = getOrderNumberResetAt();
  if (stored !== null && Date.parse(stored) >= ms) return;
  try {
    storage()?.setItem(ORDER_NUMBER_RESET_KEY, new Date(ms).toISOString());
  } catch {
    // without storage the old series goes on
  }
}

function readHighWater(): HighWater {
  try {
    const raw = storage()?.getItem(ORDER_NUMBER_HWM_KEY);
    if (!raw) return { n: 0, marker: '-' };
    const parsed = JSON.parse(raw) as Partial<HighWater>;
    return { n: positiveInt(parsed?.n), marker: typeof parsed?.marker === 'string' ? parsed.marker : '-' };
  } catch {
    return { n: 0, marker: '-' };
  }
}

// The highest number of the current series, 0 when a reset started a new one.
export function getOrderNumberHighWater(): number {
  const hwm = readHighWater();
  return hwm.marker === (getOrderNumberResetAt() ?? '-') ? hwm.n : 0;
}

export function noteOrderNumber(value: unknown, createdAt?: unknown): void {
  const n = positiveInt(value);
  if (n === 0) return;
  const marker = getOrderNumberResetAt();
  if (marker !== null) {
    const at = timeOf(createdAt);
    // An order from before the reset belongs to the old series.
    if (!Number.isFinite(at) || at < Date.parse(marker)) return;
  }
  if (n <= getOrderNumberHighWater()) return;
  try {
    storage()?.setItem(ORDER_NUMBER_HWM_KEY, JSON.stringify({ n, marker: marker ?? '-' }));
  } catch {
    // the local orders still hold the numbers
  }
}

// The highest number of a series since the reset marker: without a marker the number's index
// is read from its top; with one, the orders since the marker (a day's worth) are looked at.
// Numbers stored as text are read as numbers; other texts number nothing.
async function highestLocal(column: SQL, extra: SQL = sql`1 = 1`): Promise<number> {
  const db = await getDb();
  const marker = getOrderNumberResetAt();
  const numeric = sql`${column} < 9007199254740992`;
  const query =
    marker === null
      ? db.select({ n: sql<number | null>`CAST(${column} AS INTEGER)` }).from(orders).where(sql`${numeric} AND ${extra}`).orderBy(sql`${column} DESC`).limit(1)
      : db
          .select({ n: sql<number | null>`max(CAST(${column} AS INTEGER))` })
          .from(orders)
          // The unary plus keeps the planner on the creation time's index.
          .where(sql`${orders.created_at} >= ${marker} AND +${column} < 9007199254740992 AND ${extra}`);
  const rows = (await query) as { n: number | null }[];
  return positiveInt(rows[0]?.n ?? 0);
}

// The next number of the local series; it is noted at once so that the next call moves on.
export async function nextLocalOrderNumber(now: Date): Promise<number> {
  const next = Math.max(getOrderNumberHighWater(), await highestLocal(orderColumns.order_number)) + 1;
  noteOrderNumber(next, now.toISOString());
  return next;
}

export async function nextTillNumber(code: string): Promise<number> {
  return nextTillOrderNumber(
    code,
    () => highestLocal(orderColumns.till_order_number, sql`${orderColumns.till_code} = ${code}`),
    getOrderNumberResetAt(),
  );
}

export interface OrderNumbering {
  order_number?: number;
  till_code?: string;
  till_order_number?: number;
}

// Offline with a till code: the till's own series; else the local series.
export async function numberNewOrder(online: boolean, now: Date): Promise<OrderNumbering> {
  const code = online ? null : getTillCode();
  if (code) return { till_code: code, till_order_number: await nextTillNumber(code) };
  return { order_number: await nextLocalOrderNumber(now) };
}
