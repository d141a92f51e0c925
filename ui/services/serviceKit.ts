// Small pieces the shift, staff-meal, delivery-material, stock-location and expense services
// share: the clock they stamp records with, local settings texts, reading a member out of a
// cloud answer, and money in cents.
import { eq } from 'drizzle-orm';
import { getDb } from '../data/db';
import { systemSettings } from '../data/schema';

// The clock of these services; tests set their own.
let clock: () => Date = () => new Date();

export function setServiceClock(now: (() => Date) | null): void {
  clock = now ?? (() => new Date());
}

export function serviceNow(): Date {
  return new Date(clock().getTime());
}

export function serviceNowIso(): string {
  return serviceNow().toISOString();
}

export async function readLocalSetting(key: string): Promise<string | null> {
  const db = await getDb();
  const rows = await db.select().from(systemSettings).where(eq(systemSettings.key, key)).limit(1);
  const row = rows[0] as { value?: unknown } | undefined;
  return row && typeof row.value === 'string' ? row.value : null;
}

export async function writeLocalSetting(key: string, value: string): Promise<void> {
  const db = await getDb();
  const at = serviceNowIso();
  await db
    .insert(systemSettings)
    .values({ key, value, updated_at: at })
    .onConflictDoUpdate({ target: systemSettings.key, set: { value, updated_at: at } });
}

// A stored JSON object, or null when missing or unreadable.
export async function readLocalJson<T = Record<string, unknown>>(key: string): Promise<T | null> {
  const text = await readLocalSetting(key);
  if (text === null) return null;
  try {
    const parsed = JSON.parse(text);
    return parsed && typeof parsed === 'object' ? (parsed as T) : null;
  } catch {
    return null;
  }
}

export function isRecord(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// A member of a cloud body: inside its `data` first, else at the top.
export function bodyMember(body: unknown, name: string): unknown {
  if (!isRecord(body)) return undefined;
  const inner = body.data;
  if (isRecord(inner) && inner[name] !== undefined) return inner[name];
  return body[name];
}

// An entity as it is sent or handed out: without the storage-only members.
export function plainEntity(row: Record<string, unknown>): Record<string, unknown> {
  const { raw_json: _raw, ...rest } = row;
  return rest;
}

export function toNumber(v: unknown, fallback = 0): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? n : fallback;
}

// The money module's cents under the names the shift figures use.
export { centsOf as toCents, centsToBirr as fromCents } from '../data/money';

export function textOrNull(v: unknown): string | null {
  if (v === undefined || v === null) return null;
  const t = String(v).trim();
  return t === '' ? null : t;
}

export function timeMs(v: unknown): number {
  if (typeof v !== 'string' || v === '') return NaN;
  return Date.parse(v);
}
