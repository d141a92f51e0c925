// Helpers of the shift, staff-meal, delivery-ware and stock-location areas: branch settings,
// the business day, checked members of till bodies.
import type { Store } from './db.ts';
import type { Device } from './devices.ts';
import { HttpError, isObject } from './http.ts';
import type { RouteContext } from './router.ts';
import { ADMIN_ROLES, type UserRow } from './users.ts';

export const DAY_START_HOUR = 6;
export const MAX_ID = 100;

export function branchSettings(store: Store, device: Device): Record<string, any> {
  const row = store.db
    .prepare('SELECT data FROM ops_settings WHERE branch_id = ? AND business_id = ?')
    .get(device.branch_id, device.business_id) as { data: string } | undefined;
  return row ? JSON.parse(row.data) : {};
}

// Start of the business day holding `now` (local time, days start at 06:00).
export function businessDayStart(now: Date): Date {
  const d = new Date(now.getTime());
  d.setHours(d.getHours() - DAY_START_HOUR);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate(), DAY_START_HOUR, 0, 0, 0);
}

export function idOf(v: unknown, label: string): string {
  if (typeof v !== 'string' || v.trim() === '') throw new HttpError(400, `${label} is required`);
  const t = v.trim();
  if (t.length > MAX_ID) throw new HttpError(400, `${label} is too long`);
  return t;
}

export function textOf(v: unknown, label: string, max = 500): string | null {
  if (v === undefined || v === null) return null;
  if (typeof v !== 'string') throw new HttpError(400, `${label} must be text`);
  const t = v.trim();
  if (t.length > max) throw new HttpError(400, `${label} is too long`);
  return t === '' ? null : t;
}

export function timeOf(v: unknown, label: string, fallback: Date): string {
  if (v === undefined || v === null || v === '') return fallback.toISOString();
  if (typeof v !== 'string' || !Number.isFinite(Date.parse(v))) throw new HttpError(400, `${label} must be a date and time`);
  return new Date(Date.parse(v)).toISOString();
}

export function intOf(v: unknown, label: string, min: number, max: number): number {
  const n = typeof v === 'number' ? v : NaN;
  if (!Number.isInteger(n) || n < min || n > max) throw new HttpError(400, `${label} must be a whole number from ${min} to ${max}`);
  return n;
}

export function listOf(body: unknown, name: string, max = 500): unknown[] {
  const v = isObject(body) ? body[name] : undefined;
  if (!Array.isArray(v)) throw new HttpError(400, `${name} must be a list`);
  if (v.length > max) throw new HttpError(413, `At most ${max} ${name} per request`);
  return v;
}

export function businessUser(store: Store, device: Device, id: string): UserRow | null {
  const row = store.db.prepare('SELECT * FROM users WHERE business_id = ? AND id = ?').get(device.business_id, id);
  return (row as UserRow | undefined) ?? null;
}

// The signed-in administrator on whose behalf the till writes (`user_id` of the body).
export function requireAdminUser(ctx: RouteContext): UserRow {
  const raw = isObject(ctx.body) ? ctx.body.user_id : undefined;
  const who = typeof raw === 'string' && raw !== '' ? businessUser(ctx.store, ctx.device, raw) : null;
  if (!who || who.is_active !== 1 || !ADMIN_ROLES.includes(who.role)) {
    throw new HttpError(403, 'Administrator permissions are required');
  }
  return who;
}
