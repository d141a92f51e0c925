// The users service: the local staff list kept in step with the cloud, the staff lists screens
// and phones need, cloud-only administration, and profile and PIN changes made on the till that
// take effect at once and are queued in the user's row until the cloud accepts them.
import bcrypt from 'bcryptjs';
import {
  api,
  failureMessage,
  failureStatus,
  isOnline,
  isRetryableError,
  isTransientStatus,
  localAnswer,
  localEnvelope,
  localFailure,
  localNotFound,
  type ApiResponse,
} from './apiClient';
import { cached, invalidateCache } from './cache';
import { bulkUpsertRows, deleteRowsByColumn, readRowById, readRows, readUnsyncedRows, upsertRow, type Entity } from './rows';
import { logWarn } from './safeLog';

export const USERS_CACHE_PREFIX = 'users';
export const PIN_HASH_COST = 10;
export const MAX_SERVER_ERROR_ATTEMPTS = 20;
export const WAITER_ROLES = ['cafe_waiter', 'waiter'];

export const SENSITIVE_USER_FIELDS = ['pin', 'passcode', 'password', 'password_hash', 'pin_hash', 'cancel_password'] as const;

export type UserRecord = Entity & { id: string; username?: string; role?: string };

export interface PendingProfile {
  full_name: string;
  username: string;
  queued_at: string;
  server_error_attempts?: number;
}

export interface PendingPin {
  pin_hash: string;
  previous_pin_hash: string;
  queued_at: string;
  server_error_attempts?: number;
}

export type PushOutcome = 'pushed' | 'retry' | { rejected: string };

// A copy without the secrets: the six hash and password members, and the hashes inside a queued
// PIN change.
export function stripSensitiveFields<T extends Record<string, unknown>>(user: T): T {
  const copy: Record<string, unknown> = { ...user };
  for (const f of SENSITIVE_USER_FIELDS) delete copy[f];
  delete copy.pending_pin;
  delete copy.raw_json;
  return copy as T;
}

export function isActiveUser(user: Entity | null | undefined): boolean {
  if (!user) return false;
  const v = user.is_active;
  return !(v === false || v === 0 || v === '0' || v === 'false');
}

export function splitFullName(full: string): { first_name: string; last_name: string } {
  const words = String(full ?? '')
    .trim()
    .split(/\s+/)
    .filter(Boolean);
  return { first_name: words[0] ?? '', last_name: words.slice(1).join(' ') };
}

function pendingProfileOf(row: Entity | null): PendingProfile | null {
  const p = row?.pending_profile as PendingProfile | undefined;
  return p && typeof p === 'object' && typeof p.queued_at === 'string' ? p : null;
}

function pendingPinOf(row: Entity | null): PendingPin | null {
  const p = row?.pending_pin as PendingPin | undefined;
  return p && typeof p === 'object' && typeof p.queued_at === 'string' && typeof p.pin_hash === 'string' ? p : null;
}

function syncedFlag(row: Entity): number {
  return pendingProfileOf(row) || pendingPinOf(row) ? 0 : 1;
}

// ---- the write queue ------------------------------------------------------------------------

let writeChain: Promise<unknown> = Promise.resolve();

// Runs work after every earlier write of this service has settled; a failure reaches its caller
// only.
export function serializeUserWrite<T>(work: () => Promise<T>): Promise<T> {
  const run = writeChain.then(work, work);
  writeChain = run.then(
    () => undefined,
    () => undefined,
  );
  return run;
}

// Writes a whole user row: the stored JSON is the entity as given.
async function writeUserRow(row: Entity): Promise<void> {
  const { raw_json: _raw, ...entity } = row;
  await upsertRow('users', { ...entity, synced: syncedFlag(entity) });
}

// ---- the cloud's list -----------------------------------------------------------------------

// A cloud user as the till stores it (with the hashes offline sign-in needs).
export function mapCloudUser(cloud: Entity): UserRecord {
  const { pin_hash, pin, password_hash, passcode, password: _pw, cancel_password, ...rest } = cloud;
  return {
    ...rest,
    id: String(cloud.id),
    username: cloud.username as string,
    role: cloud.role as string,
    is_active: cloud.is_active === false || cloud.is_active === 0 ? 0 : 1,
    pin: (pin_hash as string) || (pin as string) || '',
    passcode: (password_hash as string) || (passcode as string) || '',
    cancel_password: cancel_password ?? null,
    synced: 1,
    full_name: cloud.full_name,
    first_name: cloud.first_name,
    last_name: cloud.last_name,
    phone: cloud.phone,
    menu_access: cloud.menu_access ?? null,
  };
}

// A queued change's effect stays on the row until the cloud has taken it.
function withQueuedEffect(record: UserRecord, local: Entity | null): UserRecord {
  const profile = pendingProfileOf(local);
  const pin = pendingPinOf(local);
  const out: UserRecord = { ...record };
  if (profile) {
    out.pending_profile = profile;
    out.full_name = profile.full_name;
    out.username = profile.username;
    Object.assign(out, splitFullName(profile.full_name));
  }
  if (pin) {
    out.pending_pin = pin;
    out.pin = pin.pin_hash;
  }
  if (profile || pin) out.synced = 0;
  return out;
}

// The cloud keeps a deleted account in its list, marked, so that tills drop it.
export function isDeletedCloudUser(user: Entity): boolean {
  const v = user.is_deleted;
  return v === true || v === 1 || (typeof user.deleted_at === 'string' && user.deleted_at !== '');
}

async function storeCloudList(list: Entity[]): Promise<UserRecord[]> {
  return serializeUserWrite(async () => {
    const locals = new Map((await readRows('users')).map((r) => [String(r.id), r]));
    const valid = list.filter((u) => u && typeof u === 'object' && u.id !== undefined && u.id !== null && u.id !== '');
    // A deleted account leaves this till with its hashes, so it signs in nowhere.
    const deleted = valid.filter(isDeletedCloudUser).map((u) => String(u.id));
    const records = valid
      .filter((u) => !isDeletedCloudUser(u))
      .map((u) => withQueuedEffect(mapCloudUser(u), locals.get(String(u.id)) ?? null));
    console.log('[Users Sync] Upserting', records.length, 'users');
    await bulkUpsertRows('users', records);
    await deleteRowsByColumn('users', 'id', deleted.filter((id) => locals.has(id)));
    return records;
  });
}

function usersAnswer(users: Entity[]): ApiResponse<{ users: Entity[] }> {
  return localAnswer({ users: users.map((u) => stripSensitiveFields(u)) });
}

async function localUsers(): Promise<Entity[]> {
  return readRows('users');
}

async function getAll(params?: Record<string, unknown>): Promise<ApiResponse<{ users: Entity[] }>> {
  const key = `${USERS_CACHE_PREFIX}:getAll:${JSON.stringify(params ?? {})}`;
  return cached(key, async () => {
    if (isOnline()) {
      try {
        const res = await api.get('/users', { params });
        const body = res.data as { data?: { users?: unknown }; users?: unknown };
        const list = Array.isArray(body?.data?.users) ? body.data.users : Array.isArray(body?.users) ? body.users : [];
        if (list.length > 0) return usersAnswer(await storeCloudList(list as Entity[]));
      } catch (e) {
        logWarn('Error fetching users online, falling back to localDb:', e);
      }
    }
    return usersAnswer(await localUsers());
  });
}

async function filtered(pred: (u: Entity) => boolean): Promise<ApiResponse<{ users: Entity[] }>> {
  const all = await getAll();
  const users = (all.data?.data?.users ?? []) as Entity[];
  return localAnswer({ users: users.filter(pred) });
}

function requireOnline(message: string): void {
  if (!isOnline()) throw localFailure(503, message);
}

function userPath(id: unknown, rest = ''): string {
  return `/users/${encodeURIComponent(String(id))}${rest}`;
}

export const usersAdapter = {
  getAll,

  async getById(id: unknown): Promise<ApiResponse<Entity>> {
    const row = await readRowById('users', String(id));
    if (!row) return localNotFound('User not found locally');
    return localAnswer(stripSensitiveFields(row));
  },

  async syncBulk(batch: unknown): Promise<ApiResponse> {
    const res = await api.post('/users/sync', batch);
    invalidateCache(USERS_CACHE_PREFIX);
    return res;
  },

  async create(user: Record<string, unknown>): Promise<ApiResponse> {
    requireOnline('User creation is only allowed when online');
    const res = await api.post('/users', user);
    invalidateCache(USERS_CACHE_PREFIX);
    return res;
  },

  async update(id: unknown, fields: Record<string, unknown>): Promise<ApiResponse> {
    requireOnline('User management requires an internet connection');
    const res = await api.put(userPath(id), fields);
    invalidateCache(USERS_CACHE_PREFIX);
    return res;
  },

  async delete(id: unknown): Promise<ApiResponse> {
    requireOnline('User management requires an internet connection');
    let res: ApiResponse;
    try {
      res = await api.delete(userPath(id));
    } catch (e) {
      // A repeat of a delete whose answer was lost: the cloud no longer has the account.
      if (failureStatus(e) !== 404 || !(await readRowById('users', String(id)))) throw e;
      res = localEnvelope({ status: 'success', message: 'User deleted' });
    }
    // The account's hashes leave this till at once: offline it must not sign in here either.
    try {
      await serializeUserWrite(() => deleteRowsByColumn('users', 'id', [String(id)]));
    } catch (e) {
      logWarn('Could not remove the deleted user from this till; the next pull removes it:', e);
    }
    invalidateCache(USERS_CACHE_PREFIX);
    return res;
  },

  async toggleStatus(id: unknown): Promise<ApiResponse> {
    requireOnline('User management requires an internet connection');
    const res = await api.patch(userPath(id, '/toggle-status'));
    invalidateCache(USERS_CACHE_PREFIX);
    return res;
  },

  getByRole: (role: string) => filtered((u) => u.role === role),
  getEmployees: () => getAll(),
  getWaiters: () => filtered((u) => WAITER_ROLES.includes(String(u.role)) && isActiveUser(u)),
  getCashiers: () => filtered((u) => u.role === 'cashier'),
};

export class UserFacade {
  constructor(private readonly adapter: typeof usersAdapter = usersAdapter) {}
  getAll(params?: Record<string, unknown>) {
    return this.adapter.getAll(params);
  }
  getById(id: unknown) {
    return this.adapter.getById(id);
  }
  syncBulk(batch: unknown) {
    return this.adapter.syncBulk(batch);
  }
  create(user: Record<string, unknown>) {
    return this.adapter.create(user);
  }
  update(id: unknown, fields: Record<string, unknown>) {
    return this.adapter.update(id, fields);
  }
  delete(id: unknown) {
    return this.adapter.delete(id);
  }
  toggleStatus(id: unknown) {
    return this.adapter.toggleStatus(id);
  }
  getByRole(role: string) {
    return this.adapter.getByRole(role);
  }
  getEmployees() {
    return this.adapter.getEmployees();
  }
  getWaiters() {
    return this.adapter.getWaiters();
  }
  getCashiers() {
    return this.adapter.getCashiers();
  }
}

// ---- queued changes -------------------------------------------------------------------------

function norm(v: unknown): string {
  return String(v ?? '')
    .trim()
    .toLowerCase();
}

export async function isUsernameTaken(userId: unknown, username: string): Promise<boolean> {
  const wanted = norm(username);
  if (!wanted) return false;
  const rows = await readRows('users');
  return rows.some((r) => String(r.id) !== String(userId) && norm(r.username) === wanted);
}

const NOT_ON_THIS_TILL = 'User not found on this till';

export async function queueProfileChange(userId: unknown, change: { full_name: string; username: string }): Promise<void> {
  const fullName = String(change?.full_name ?? '').trim();
  const username = String(change?.username ?? '').trim();
  if (!fullName) throw new Error('Full name is required');
  if (!username) throw new Error('Username is required');
  await serializeUserWrite(async () => {
    const row = await readRowById('users', String(userId));
    if (!row) throw new Error(NOT_ON_THIS_TILL);
    const pending: PendingProfile = { full_name: fullName, username, queued_at: new Date().toISOString() };
    await writeUserRow({ ...row, full_name: fullName, username, ...splitFullName(fullName), pending_profile: pending });
  });
  invalidateCache(USERS_CACHE_PREFIX);
}

export async function queuePinChange(userId: unknown, newPin: string): Promise<void> {
  const pin = String(newPin ?? '');
  if (!/^\d{4}$/.test(pin)) throw new Error('New PIN must be exactly 4 digits');
  const hash = await bcrypt.hash(pin, PIN_HASH_COST);
  await serializeUserWrite(async () => {
    const row = await readRowById('users', String(userId));
    if (!row) throw new Error(NOT_ON_THIS_TILL);
    const previous = pendingPinOf(row)?.previous_pin_hash || (row.pin as string) || (row.passcode as string) || '';
    if (!previous) throw new Error('No PIN is set for this account');
    const pending: PendingPin = { pin_hash: hash, previous_pin_hash: previous, queued_at: new Date().toISOString() };
    await writeUserRow({ ...row, pin: hash, pending_pin: pending });
  });
  invalidateCache(USERS_CACHE_PREFIX);
}

type Kind = 'profile' | 'pin';

function pendingOf(row: Entity | null, kind: Kind): PendingProfile | PendingPin | null {
  return kind === 'profile' ? pendingProfileOf(row) : pendingPinOf(row);
}

// Counts a server failure against the queued change (while it is still the same change) and
// tells whether the change has now been given up.
async function countServerErrorAttempt(userId: string, kind: Kind, queuedAt: string): Promise<boolean> {
  return serializeUserWrite(async () => {
    const row = await readRowById('users', userId);
    const pending = pendingOf(row, kind);
    if (!row || !pending || pending.queued_at !== queuedAt) return false;
    const attempts = (Number(pending.server_error_attempts) || 0) + 1;
    const member = kind === 'profile' ? 'pending_profile' : 'pending_pin';
    await writeUserRow({ ...row, [member]: { ...pending, server_error_attempts: attempts } });
    return attempts >= MAX_SERVER_ERROR_ATTEMPTS;
  });
}

// "retry" while the failure may pass, else the failure's text for a rejection.
async function classifyFailure(error: unknown, userId: string, kind: Kind, queuedAt: string): Promise<'retry' | string> {
  if (isRetryableError(error)) {
    if (isTransientStatus(error)) return 'retry';
    const givenUp = await countServerErrorAttempt(userId, kind, queuedAt);
    if (!givenUp) return 'retry';
  }
  return failureMessage(error) ?? (error instanceof Error ? error.message : String(error));
}

function cloudUserOf(answer: unknown): Entity | null {
  const a = answer as { user?: unknown; data?: { user?: unknown } } | null;
  const u = a?.user ?? a?.data?.user;
  return u && typeof u === 'object' ? (u as Entity) : null;
}

export async function pushPendingProfile(userId: string): Promise<PushOutcome> {
  const row = await readRowById('users', userId);
  const pending = pendingProfileOf(row);
  if (!row || !pending) return 'pushed';
  try {
    const res = await api.put(`/auth/profile/${encodeURIComponent(userId)}`, {
      full_name: pending.full_name,
      username: pending.username,
    });
    await serializeUserWrite(async () => {
      const now = await readRowById('users', userId);
      const still = pendingProfileOf(now);
      if (!now || !still || still.queued_at !== pending.queued_at) return;
      const answered = cloudUserOf(res.data);
      const fullName = typeof answered?.full_name === 'string' ? answered.full_name : pending.full_name;
      const username = typeof answered?.username === 'string' ? answered.username : pending.username;
      const { pending_profile: _done, ...rest } = now;
      await writeUserRow({ ...rest, full_name: fullName, username, ...splitFullName(fullName) });
    });
    return 'pushed';
  } catch (error) {
    const verdict = await classifyFailure(error, userId, 'profile', pending.queued_at);
    if (verdict === 'retry') return 'retry';
    await serializeUserWrite(async () => {
      const now = await readRowById('users', userId);
      const still = pendingProfileOf(now);
      if (!now || !still || still.queued_at !== pending.queued_at) return;
      // The names stay as the till has them; only the queued change goes.
      const { pending_profile: _dropped, ...rest } = now;
      await writeUserRow(rest);
    });
    return { rejected: verdict };
  }
}

export async function pushPendingPin(userId: string): Promise<PushOutcome> {
  const row = await readRowById('users', userId);
  const pending = pendingPinOf(row);
  if (!row || !pending) return 'pushed';
  try {
    await api.post(`/users/${encodeURIComponent(userId)}/pin-hash`, {
      pin_hash: pending.pin_hash,
      previous_pin_hash: pending.previous_pin_hash,
    });
    await serializeUserWrite(async () => {
      const now = await readRowById('users', userId);
      const still = pendingPinOf(now);
      if (!now || !still) return;
      if (still.queued_at !== pending.queued_at) {
        // A newer PIN was queued meanwhile: the cloud now holds the hash just accepted.
        await writeUserRow({ ...now, pending_pin: { ...still, previous_pin_hash: pending.pin_hash } });
        return;
      }
      const { pending_pin: _done, ...rest } = now;
      await writeUserRow(rest);
    });
    return 'pushed';
  } catch (error) {
    const verdict = await classifyFailure(error, userId, 'pin', pending.queued_at);
    if (verdict === 'retry') return 'retry';
    await serializeUserWrite(async () => {
      const now = await readRowById('users', userId);
      const still = pendingPinOf(now);
      if (!now || !still || still.queued_at !== pending.queued_at) return;
      const { pending_pin: _dropped, ...rest } = now;
      await writeUserRow({ ...rest, pin: still.previous_pin_hash });
    });
    return { rejected: verdict };
  }
}

export async function pushPendingPinNow(userId: unknown): Promise<PushOutcome> {
  if (!isOnline()) return 'retry';
  const id = String(userId);
  const row = await readRowById('users', id);
  if (!pendingPinOf(row)) return 'pushed';
  const outcome = await pushPendingPin(id);
  invalidateCache(USERS_CACHE_PREFIX);
  return outcome;
}

function logOutcome(kind: Kind, userId: string, outcome: PushOutcome): void {
  const word = kind === 'profile' ? 'profile' : 'PIN';
  if (outcome === 'retry') console.warn(`[users] queued ${word} change for`, userId, 'will retry');
  else if (typeof outcome === 'object') {
    console.warn(`[users] backend rejected the queued ${word} change for`, userId, '- dropping it:', outcome.rejected);
  }
}

// The push of the sync task `user_profiles`: the number of changes the cloud accepted.
export async function pushPendingUserChanges(): Promise<number> {
  if (!isOnline()) return 0;
  const rows = (await readUnsyncedRows('users')).filter((r) => pendingProfileOf(r) || pendingPinOf(r));
  let pushed = 0;
  for (const r of rows) {
    const id = String(r.id);
    for (const kind of ['profile', 'pin'] as Kind[]) {
      const now = await readRowById('users', id);
      if (!pendingOf(now, kind)) continue;
      const outcome = kind === 'profile' ? await pushPendingProfile(id) : await pushPendingPin(id);
      if (outcome === 'pushed') pushed++;
      else logOutcome(kind, id, outcome);
    }
  }
  if (rows.length > 0) invalidateCache(USERS_CACHE_PREFIX);
  return pushed;
}

export async function countPendingUserChanges(): Promise<number> {
  const rows = await readUnsyncedRows('users');
  let n = 0;
  for (const r of rows) {
    if (pendingProfileOf(r)) n++;
    if (pendingPinOf(r)) n++;
  }
  return n;
}
