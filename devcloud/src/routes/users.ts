// Staff administration and the account changes tills push (password, PIN hash).
import type { Store } from '../db.ts';
import type { Device } from '../devices.ts';
import { HttpError, isObject } from '../http.ts';
import type { RouteContext, Router } from '../router.ts';
import { BCRYPT_HASH, newId } from '../secrets.ts';
import { recordChange } from './sync.ts';
import {
  ADMIN_ROLES,
  BACK_OFFICE_ROLE,
  FULL_NAME_MAX,
  PHONE_MAX,
  ROLES,
  USERNAME_MAX,
  accountText,
  checkSecret,
  deletedUsernameKey,
  findByUsername,
  hashSecret,
  listUsers,
  otherActiveAdmins,
  requireUser,
  splitFullName,
  userRecord,
  usernameKey,
  validPin,
  type UserRow,
} from '../users.ts';

const MIN_PASSWORD = 4;

// The signed-in user on whose behalf the till writes (the till adds `user_id` to write bodies).
function actingUser(ctx: RouteContext): UserRow | null {
  const body = ctx.body;
  const raw = isObject(body) ? body.user_id : undefined;
  if (raw === undefined || raw === null || raw === '') return null;
  const row = ctx.store.db.prepare('SELECT * FROM users WHERE business_id = ? AND id = ?').get(ctx.device.business_id, String(raw));
  return (row as UserRow | undefined) ?? null;
}

function requireAdmin(ctx: RouteContext): UserRow {
  const who = actingUser(ctx);
  if (!who || who.is_active !== 1 || !ADMIN_ROLES.includes(who.role)) {
    throw new HttpError(403, 'Administrator permissions are required');
  }
  return who;
}

function password(body: Record<string, unknown>, name: string, label: string): string | null {
  const v = body[name];
  if (v === undefined || v === null || v === '') return null;
  if (typeof v !== 'string' || v.length < MIN_PASSWORD) throw new HttpError(400, `${label} must have at least ${MIN_PASSWORD} characters`);
  if (v.length > 128) throw new HttpError(400, `${label} is too long`);
  return v;
}

function pinOf(body: Record<string, unknown>): string | null {
  const v = body.pin;
  if (v === undefined || v === null || v === '') return null;
  if (!validPin(v)) throw new HttpError(400, 'PIN must be 4 digits');
  return v;
}

function roleOf(body: Record<string, unknown>, required: boolean): string | null {
  const v = body.role;
  if (v === undefined || v === null || v === '') {
    if (required) throw new HttpError(400, 'Role is required');
    return null;
  }
  if (typeof v !== 'string' || !ROLES.includes(v)) throw new HttpError(400, `Unknown role: ${String(v).slice(0, 40)}`);
  return v;
}

function activeOf(v: unknown): number | null {
  if (v === undefined || v === null) return null;
  return v === false || v === 0 || v === '0' ? 0 : 1;
}

function menuAccessOf(v: unknown): string | null {
  if (v === undefined || v === null) return null;
  const text = JSON.stringify(v);
  if (text.length > 10_000) throw new HttpError(400, 'menu_access is too large');
  return text;
}

function record(store: Store, device: Device, id: string) {
  return userRecord(requireUser(store, device.business_id, id));
}

interface Fields {
  username?: string;
  full_name?: string | null;
  phone?: string | null;
  role?: string;
  is_active?: number;
  password_hash?: string;
  pin_hash?: string;
  menu_access?: string | null;
}

function updateUser(store: Store, id: string, fields: Fields, at: string) {
  const set: Record<string, unknown> = { ...fields };
  if (fields.username !== undefined) set.username_key = usernameKey(fields.username);
  if (fields.full_name !== undefined) Object.assign(set, splitFullName(fields.full_name));
  set.updated_at = at;
  const cols = Object.keys(set);
  // Column names come from the fixed list above, never from the request.
  store.db.prepare(`UPDATE users SET ${cols.map((c) => `${c} = @${c}`).join(', ')} WHERE id = @id`).run({ ...set, id });
  const owner = store.db.prepare('SELECT business_id FROM users WHERE id = ?').get(id) as { business_id: string } | undefined;
  if (owner) recordChange(store, owner.business_id, 'user', { id }, at);
}

function fieldsFrom(body: Record<string, unknown>, creating: boolean): Fields {
  const f: Fields = {};
  const username = accountText(body, 'username', 'Username', USERNAME_MAX, creating);
  if (username !== null) f.username = username;
  if ('full_name' in body) f.full_name = accountText(body, 'full_name', 'Full name', FULL_NAME_MAX);
  if ('phone' in body) f.phone = accountText(body, 'phone', 'Phone', PHONE_MAX);
  const role = roleOf(body, creating);
  if (role !== null) f.role = role;
  const active = activeOf(body.is_active);
  if (active !== null) f.is_active = active;
  const pw = password(body, 'password', 'Password');
  if (pw !== null) f.password_hash = hashSecret(pw);
  const pin = pinOf(body);
  if (pin !== null) f.pin_hash = hashSecret(pin);
  if ('menu_access' in body) f.menu_access = menuAccessOf(body.menu_access);
  return f;
}

interface AccountChange {
  role?: string;
  is_active?: number;
  deleting?: boolean;
}

// Nobody changes their own role or state or deletes themselves, and the last active
// administrator is never removed, turned off or given another role: the back office would be
// locked for good.
function guardAccountChange(store: Store, who: UserRow, target: UserRow, change: AccountChange): void {
  const roleChanges = change.role !== undefined && change.role !== target.role;
  const stateChanges = change.is_active !== undefined && change.is_active !== target.is_active;
  if (who.id === target.id) {
    if (change.deleting) throw new HttpError(400, 'You cannot delete your own account');
    if (roleChanges) throw new HttpError(400, 'You cannot change your own role');
    if (stateChanges) throw new HttpError(400, 'You cannot deactivate your own account');
  }
  const removesAdmin = change.deleting || (stateChanges && change.is_active === 0) || (roleChanges && change.role !== BACK_OFFICE_ROLE);
  if (target.role === BACK_OFFICE_ROLE && target.is_active === 1 && removesAdmin && otherActiveAdmins(store, target.business_id, target.id) === 0) {
    throw new HttpError(409, 'At least one active administrator must remain');
  }
}

export function registerUsers(router: Router): void {
  router.get('/api/users', ({ store, device, query }) => {
    let users = listUsers(store, device.business_id);
    const role = query.get('role');
    if (role) users = users.filter((u) => u.role === role);
    const active = query.get('is_active');
    if (active !== null) users = users.filter((u) => String(u.is_active) === (active === 'false' || active === '0' ? '0' : '1'));
    return { body: { status: 'success', data: { users: users.map(userRecord) } } };
  });

  router.get('/api/users/:id', ({ store, device, params }) => ({
    body: { status: 'success', data: { user: record(store, device, params.id) } },
  }));

  router.post('/api/users', (ctx) => {
    requireAdmin(ctx);
    const { body, store, device, now } = ctx;
    if (!isObject(body)) throw new HttpError(400, 'Username is required');
    const f = fieldsFrom(body, true);
    if (!f.password_hash && !f.pin_hash) throw new HttpError(400, 'A password or a PIN is required');
    if (findByUsername(store, device.business_id, f.username!)) throw new HttpError(409, 'Username is already taken');
    const id = newId();
    const at = now().toISOString();
    const names = splitFullName(f.full_name ?? null);
    store.db
      .prepare(
        `INSERT INTO users (id, business_id, branch_id, username, username_key, full_name, first_name, last_name, phone,
                            role, is_active, password_hash, pin_hash, cancel_password, menu_access, created_at, updated_at)
         VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, ?)`,
      )
      .run(
        id,
        device.business_id,
        device.branch_id,
        f.username!,
        usernameKey(f.username!),
        f.full_name ?? null,
        names.first_name,
        names.last_name,
        f.phone ?? null,
        f.role!,
        f.is_active ?? 1,
        f.password_hash ?? null,
        f.pin_hash ?? null,
        f.menu_access ?? null,
        at,
        at,
      );
    recordChange(store, device.business_id, 'user', { id }, at);
    const user = record(store, device, id);
    return { status: 201, body: { status: 'success', message: 'User created', data: { user }, user } };
  });

  router.post('/api/users/sync', (ctx) => {
    const who = requireAdmin(ctx);
    const { body, store, device, now } = ctx;
    const list = Array.isArray(body) ? body : isObject(body) && Array.isArray(body.users) ? body.users : null;
    if (!list) throw new HttpError(400, 'A list of users is required');
    let updated = 0;
    const skipped: string[] = [];
    store.tx(() => {
      for (const item of list) {
        if (!isObject(item) || typeof item.id !== 'string') continue;
        const existing = store.db.prepare('SELECT * FROM users WHERE business_id = ? AND id = ?').get(device.business_id, item.id) as
          | UserRow
          | undefined;
        if (!existing || existing.deleted_at) {
          skipped.push(item.id);
          continue;
        }
        const { password: _p, pin: _n, ...safe } = item;
        const f = fieldsFrom(safe, false);
        if (f.username) {
          const other = findByUsername(store, device.business_id, f.username);
          if (other && other.id !== item.id) throw new HttpError(409, `Username is already taken: ${f.username}`);
        }
        guardAccountChange(store, who, existing, f);
        updateUser(store, item.id, f, now().toISOString());
        updated++;
      }
    });
    return { body: { status: 'success', data: { updated, skipped } } };
  });

  router.put('/api/users/:id', (ctx) => {
    const who = requireAdmin(ctx);
    const { body, store, device, params, now } = ctx;
    const target = requireUser(store, device.business_id, params.id);
    if (!isObject(body)) throw new HttpError(400, 'Nothing to update');
    const f = fieldsFrom(body, false);
    if (f.username) {
      const other = findByUsername(store, device.business_id, f.username);
      if (other && other.id !== params.id) throw new HttpError(409, 'Username is already taken');
    }
    guardAccountChange(store, who, target, f);
    updateUser(store, params.id, f, now().toISOString());
    const user = record(store, device, params.id);
    return { body: { status: 'success', message: 'User updated', data: { user }, user } };
  });

  // The account stays, deleted and turned off without its secrets, and the change is announced:
  // every till's next pull of the staff list turns it off there too.
  router.delete('/api/users/:id', (ctx) => {
    const who = requireAdmin(ctx);
    const { store, device, params, now } = ctx;
    const target = requireUser(store, device.business_id, params.id);
    guardAccountChange(store, who, target, { deleting: true });
    const at = now().toISOString();
    store.tx(() => {
      store.db
        .prepare(
          `UPDATE users SET is_active = 0, deleted_at = ?, username_key = ?, password_hash = NULL, pin_hash = NULL,
                            cancel_password = NULL, updated_at = ?
            WHERE business_id = ? AND id = ?`,
        )
        .run(at, deletedUsernameKey(target.id), at, device.business_id, target.id);
      store.db.prepare('DELETE FROM auth_sessions WHERE user_id = ?').run(target.id);
      recordChange(store, device.business_id, 'user', { id: target.id, deleted: true }, at);
    });
    return { body: { status: 'success', message: 'User deleted' } };
  });

  router.patch('/api/users/:id/toggle-status', (ctx) => {
    const who = requireAdmin(ctx);
    const { store, device, params, now } = ctx;
    const user = requireUser(store, device.business_id, params.id);
    const next = user.is_active === 1 ? 0 : 1;
    guardAccountChange(store, who, user, { is_active: next });
    updateUser(store, params.id, { is_active: next }, now().toISOString());
    const rec = record(store, device, params.id);
    return { body: { status: 'success', message: rec.is_active ? 'User activated' : 'User deactivated', data: { user: rec }, user: rec } };
  });

  router.post('/api/users/:id/change-password', (ctx) => {
    const { body, store, device, params, now } = ctx;
    const user = requireUser(store, device.business_id, params.id);
    const who = actingUser(ctx);
    if (who && who.id !== user.id && !ADMIN_ROLES.includes(who.role)) {
      throw new HttpError(403, 'You can only change your own password');
    }
    if (!isObject(body)) throw new HttpError(400, 'Current and new password are required');
    if (typeof body.current_password !== 'string' || body.current_password === '') {
      throw new HttpError(400, 'Current password is required');
    }
    const next = password(body, 'new_password', 'New password');
    if (next === null) throw new HttpError(400, 'New password is required');
    if (!checkSecret(body.current_password, user.password_hash)) throw new HttpError(400, 'Current password is incorrect');
    updateUser(store, user.id, { password_hash: hashSecret(next) }, now().toISOString());
    return { body: { status: 'success', message: 'Password updated successfully' } };
  });

  router.post('/api/users/:id/pin-hash', ({ body, store, device, params, now }) => {
    const user = requireUser(store, device.business_id, params.id);
    if (!isObject(body) || typeof body.pin_hash !== 'string' || !BCRYPT_HASH.test(body.pin_hash)) {
      throw new HttpError(400, 'pin_hash must be a bcrypt hash');
    }
    // The till names the hash it believes the cloud holds (the password hash while no PIN was set),
    // so a change made elsewhere meanwhile is not silently overwritten.
    const held = user.pin_hash ?? user.password_hash;
    if (held !== null && body.previous_pin_hash !== held) {
      throw new HttpError(409, 'The PIN was changed elsewhere; refresh the staff list and try again');
    }
    updateUser(store, user.id, { pin_hash: body.pin_hash }, now().toISOString());
    return { body: { status: 'success', message: 'PIN updated', data: { user: record(store, device, user.id) } } };
  });
}
