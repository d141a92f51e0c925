// The signed-in user on whose behalf a till writes (the till adds `user_id` to write bodies), and
// the role checks of the settings, menu and organization areas.
import { HttpError, isObject } from './http.ts';
import type { RouteContext } from './router.ts';
import { ADMIN_ROLES, type UserRow } from './users.ts';

export const STAFF_ROLES = [...ADMIN_ROLES, 'cashier'];

export function actingUserOf(ctx: RouteContext, raw: unknown = isObject(ctx.body) ? ctx.body.user_id : undefined): UserRow | null {
  if (raw === undefined || raw === null || raw === '') return null;
  const row = ctx.store.db.prepare('SELECT * FROM users WHERE business_id = ? AND id = ?').get(ctx.device.business_id, String(raw));
  return (row as UserRow | undefined) ?? null;
}

export function requireActing(ctx: RouteContext, roles: string[], message: string): UserRow {
  const who = actingUserOf(ctx);
  if (!who || who.is_active !== 1 || !roles.includes(who.role)) throw new HttpError(403, message);
  return who;
}
