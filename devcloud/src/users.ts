// Staff accounts of a business, and the record the cloud answers for one.
import bcrypt from 'bcryptjs';
import type { Store } from './db.ts';
import { HttpError, optionalText, requireText } from './http.ts';

export const OWNER_ROLES = ['owner', 'business_admin', 'super_admin'];
export const ADMIN_ROLES = ['admin', ...OWNER_ROLES];
export const ROLES = ['admin', 'cashier', 'cafe_waiter', 'waiter', ...OWNER_ROLES];
export const BCRYPT_COST = 10;

export interface UserRow {
  id: string;
  business_id: string;
  branch_id: string | null;
  username: string;
  username_key: string;
  full_name: string | null;
  first_name: string | null;
  last_name: string | null;
  phone: string | null;
  role: string;
  is_active: number;
  password_hash: string | null;
  pin_hash: string | null;
  cancel_password: string | null;
  menu_access: string | null;
  created_at: string;
  updated_at: string;
  deleted_at: string | null;
}

export const USERNAME_MAX = 60;
export const FULL_NAME_MAX = 120;
export const PHONE_MAX = 40;
// The role the till's back office opens for: one active account of it must always remain.
export const BACK_OFFICE_ROLE = 'admin';

// Control characters (line breaks, tabs, escapes) have no place in names shown on screens,
// tickets and phones.
const CONTROL_CHARS = /[\u0000-\u001f\u007f-\u009f\u2028\u2029]/;

// A text member of an account: trimmed, capped, free of control characters.
export function accountText(body: Record<string, unknown>, name: string, label: string, max: number, required = false): string | null {
  const text = required ? requireText(body, name, label, max) : optionalText(body, name, label, max);
  if (text !== null && CONTROL_CHARS.test(text)) throw new HttpError(400, `${label} must not contain control characters`);
  return text;
}

// The username key a deleted account keeps: no typed name folds to it, so the name is free again.
export function deletedUsernameKey(id: string): string {
  return `\u0000deleted:${id}`;
}

export function usernameKey(username: string): string {
  return username.trim().toLowerCase();
}

export function splitFullName(full: string | null): { first_name: string | null; last_name: string | null } {
  const words = (full ?? '').trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return { first_name: null, last_name: null };
  return { first_name: words[0], last_name: words.slice(1).join(' ') || null };
}

function parseMenuAccess(text: string | null): unknown {
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// The user as enrolled devices get it: with the bcrypt hashes, which tills need to sign staff in
// while offline.
export function userRecord(row: UserRow): Record<string, unknown> {
  return {
    id: row.id,
    username: row.username,
    full_name: row.full_name,
    first_name: row.first_name,
    last_name: row.last_name,
    name: row.full_name ?? row.username,
    phone: row.phone,
    role: row.role,
    is_active: row.is_active === 1,
    pin_hash: row.pin_hash,
    password_hash: row.password_hash,
    cancel_password: row.cancel_password,
    menu_access: parseMenuAccess(row.menu_access),
    business_id: row.business_id,
    branch_id: row.branch_id,
    created_at: row.created_at,
    updated_at: row.updated_at,
    ...(row.deleted_at ? { is_deleted: true, deleted_at: row.deleted_at } : {}),
  };
}

export function findUser(store: Store, businessId: string, id: string): UserRow | undefined {
  return store.db.prepare('SELECT * FROM users WHERE business_id = ? AND id = ?').get(businessId, id) as UserRow | undefined;
}

// A deleted account counts as not found for everything but the staff list.
export function requireUser(store: Store, businessId: string, id: string): UserRow {
  const row = findUser(store, businessId, id);
  if (!row || row.deleted_at) throw new HttpError(404, 'User not found');
  return row;
}

export function findByUsername(store: Store, businessId: string, username: string): UserRow | undefined {
  return store.db
    .prepare('SELECT * FROM users WHERE business_id = ? AND username_key = ?')
    .get(businessId, usernameKey(username)) as UserRow | undefined;
}

export function listUsers(store: Store, businessId: string): UserRow[] {
  return store.db.prepare('SELECT * FROM users WHERE business_id = ? ORDER BY created_at, username').all(businessId) as UserRow[];
}

// The number of active, not deleted accounts of the back-office role other than `exceptId`.
export function otherActiveAdmins(store: Store, businessId: string, exceptId: string): number {
  const row = store.db
    .prepare('SELECT count(*) AS n FROM users WHERE business_id = ? AND role = ? AND is_active = 1 AND deleted_at IS NULL AND id <> ?')
    .get(businessId, BACK_OFFICE_ROLE, exceptId) as { n: number };
  return row.n;
}

export function hashSecret(secret: string, cost = BCRYPT_COST): string {
  return bcrypt.hashSync(secret, cost);
}

export function checkSecret(secret: unknown, hash: string | null): boolean {
  if (typeof secret !== 'string' || secret === '' || !hash) return false;
  try {
    return bcrypt.compareSync(secret, hash);
  } catch {
    return false;
  }
}

export function validPin(pin: unknown): pin is string {
  return typeof pin === 'string' && /^\d{4}$/.test(pin);
}
