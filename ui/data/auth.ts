// Signing staff in at the till: by user name and password checked by the cloud (with the saved
// password hash as a fallback only while the cloud gives no answer), by PIN, or by staff
// password checked on the till. Every user handed out is stripped of its secrets.
import bcrypt from 'bcryptjs';
import {
  api,
  cloudAnsweredLast,
  isDefiniteRefusal,
  isOnline,
  localEnvelope,
  localFailure,
  type ApiFailure,
  type ApiResponse,
} from './apiClient';
import { readRowById, readRows, type Entity } from './rows';
import { logWarn } from './safeLog';
import {
  checkSignIn,
  guardKey,
  phoneGuardKey,
  recordSignInFailure,
  recordSignInSuccess,
  rememberCloudRefusal,
  wasRefusedByCloud,
} from './signInGuard';
import {
  SENSITIVE_USER_FIELDS,
  USERS_CACHE_PREFIX,
  WAITER_ROLES,
  isActiveUser,
  serializeUserWrite,
  splitFullName,
  stripSensitiveFields,
  type UserRecord,
} from './users';
import { invalidateCache } from './cache';
import { upsertRow } from './rows';

export { SENSITIVE_USER_FIELDS, stripSensitiveFields };

export const OWNER_ROLES = ['owner', 'business_admin', 'super_admin'];
export const OFFLINE_SIGN_IN_ROLES = ['cashier'];
export const OFFLINE_SIGN_IN_REFUSED = 'Only cashiers can sign in while offline. Connect to the internet to sign in.';
export const OFFLINE_TOKEN_PREFIX = 'offline_token_';
export const LOCAL_AUTH_TOKEN = 'local_auth_token';
export const PASSWORD_HASH_COST = 10;

export const PROFILE_OFFLINE = 'Profile updates are disabled when the application is offline.';
export const PASSWORD_OFFLINE = 'Password/PIN changes are disabled when the application is offline.';

export type UserRole = 'admin' | 'cashier' | 'cafe_waiter' | 'waiter' | 'owner' | 'business_admin' | 'super_admin' | string;

export interface TraditionalCredentials {
  username: string;
  password: string;
  pin?: string;
  [member: string]: unknown;
}

export interface PinCredentials {
  name: string;
  pin: string;
}

export interface StaffCredentials {
  name: string;
  password: string;
}

export interface AuthResultBody {
  status: 'success';
  message: string;
  token: string;
  user: Entity;
  data: { user: Entity };
  server_time?: string;
  // Set when the cloud had no part in it: the cashier-only rule of offline sign-in applies.
  offline?: true;
}

export async function comparePassword(plain: unknown, hash: unknown): Promise<boolean> {
  if (typeof plain !== 'string' || plain === '' || typeof hash !== 'string' || hash === '') return false;
  try {
    return await bcrypt.compare(plain, hash);
  } catch {
    return false;
  }
}

// The one place a role gets the name people call it by.
export const ROLE_LABELS: Readonly<Record<string, string>> = {
  admin: 'Administrator',
  cashier: 'Cashier',
  cafe_waiter: 'Cafe waiter',
  waiter: 'Waiter',
  owner: 'Owner',
  business_admin: 'Business administrator',
  super_admin: 'Super administrator',
};

// A role the till does not know yet still reads as words: "head_chef" is "Head chef".
export function getRoleDisplayName(role: unknown): string {
  if (role === undefined || role === null) return '';
  const key = String(role).trim();
  const known = Object.prototype.hasOwnProperty.call(ROLE_LABELS, key) ? ROLE_LABELS[key] : undefined;
  if (known) return known;
  const words = key.replace(/_+/g, ' ').trim();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

export function refusal(message: string, status = 401, extra: Record<string, unknown> = {}): ApiFailure {
  return localFailure(status, message, extra);
}

function authResult(
  user: Entity,
  message: string,
  token: string,
  serverTime?: string,
  offline = false,
): ApiResponse<{ user: Entity }> {
  const stripped = stripSensitiveFields(user);
  const body: AuthResultBody = { status: 'success', message, token, user: stripped, data: { user: stripped } };
  if (serverTime !== undefined) body.server_time = serverTime;
  if (offline) body.offline = true;
  return localEnvelope(body as unknown as Parameters<typeof localEnvelope>[0]) as ApiResponse<{ user: Entity }>;
}

function exact(a: unknown, b: string): boolean {
  return typeof a === 'string' && a === b;
}

function byName(rows: Entity[], name: string): Entity | undefined {
  return rows.find((u) => exact(u.username, name) || exact(u.full_name, name) || exact(u.name, name));
}

// A local check refused before it is made, while the user waits out failed attempts.
function guardRefusal(message: string): ApiFailure {
  return refusal(message, 429, { locked: true });
}

async function guarded(
  key: string,
  secret: string,
  check: () => Promise<boolean>,
  refusalText: string,
): Promise<void> {
  const verdict = await checkSignIn(key);
  if (!verdict.allowed) throw guardRefusal(verdict.message!);
  if (!(await check())) {
    await recordSignInFailure(key, secret);
    throw refusal(refusalText);
  }
  await recordSignInSuccess(key);
}

// A check made on the till alone counts as an online sign-in only while the cloud is answering:
// the online flag waits for two failed probes, and the cloud may just have gone silent.
function cloudOutOfReach(): boolean {
  return !isOnline() || cloudAnsweredLast() === false;
}

// Keys under which a refusal by the cloud of this name is remembered.
function refusalKeys(typedName: string, user?: Entity | null): string[] {
  const keys = [guardKey(null, typedName)];
  if (user?.id !== undefined) keys.push(guardKey(user.id, typedName));
  return keys;
}

// ---- the local copy of a cloud user ---------------------------------------------------------

function pendingOf(row: Entity | null, member: 'pending_profile' | 'pending_pin'): Record<string, unknown> | null {
  const p = row?.[member];
  return p && typeof p === 'object' ? (p as Record<string, unknown>) : null;
}

// Writes the cloud's user over the local row of the same id (matched by id only: another
// person's row with a similar name is never touched). The cloud's hashes win when it sends them
// (it has just accepted this password, so a hash kept here from before a change made elsewhere
// is stale); the saved ones stay when it sends none, and queued changes stay with their effect.
export async function storeSignedInUser(cloud: Entity): Promise<UserRecord> {
  if (cloud.id === undefined || cloud.id === null || cloud.id === '') throw new Error('The cloud user has no id');
  const id = String(cloud.id);
  return serializeUserWrite(async () => {
    const local = await readRowById('users', id);
    const { raw_json: _raw, pin_hash, password: _password, ...fromCloud } = cloud;
    const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : '');
    const record: UserRecord = { ...fromCloud, id };
    record.is_active = cloud.is_active === false || cloud.is_active === 0 ? 0 : 1;
    record.pin = text(pin_hash) || text(cloud.pin) || text(local?.pin);
    record.passcode = text(cloud.password_hash) || text(cloud.passcode) || text(local?.passcode);
    const passwordHash = text(cloud.password_hash) || text(local?.password_hash);
    if (passwordHash) record.password_hash = passwordHash;
    const profile = pendingOf(local, 'pending_profile');
    const pin = pendingOf(local, 'pending_pin');
    if (profile) {
      record.pending_profile = profile;
      for (const k of ['full_name', 'username', 'first_name', 'last_name']) if (local && local[k] !== undefined) record[k] = local[k];
    }
    if (pin) {
      record.pending_pin = pin;
      record.pin = local!.pin as string;
    }
    record.synced = profile || pin ? 0 : 1;
    await upsertRow('users', record);
    invalidateCache(USERS_CACHE_PREFIX);
    return record;
  });
}

// ---- sign-in --------------------------------------------------------------------------------

function pinLogin(credentials: PinCredentials): Promise<ApiResponse<{ user: Entity }>> {
  return checkPin(credentials, false);
}

// `cloudSilent`: the cloud has just given no answer to this very sign-in.
async function checkPin(credentials: PinCredentials, cloudSilent: boolean): Promise<ApiResponse<{ user: Entity }>> {
  const name = String(credentials?.name ?? '');
  const pin = String(credentials?.pin ?? '');
  const user = byName(await readRows('users'), name);
  const key = guardKey(user?.id, name);
  // A PIN is checked against the PIN hash. Without one the saved password hash stands in, except
  // for a secret the cloud has just refused as this user's password.
  await guarded(
    key,
    pin,
    async () => {
      if (!user || !isActiveUser(user)) return false;
      if (user.pin) return comparePassword(pin, user.pin);
      if (await wasRefusedByCloud(refusalKeys(name, user), pin)) return false;
      return comparePassword(pin, user.passcode);
    },
    'Invalid PIN',
  );
  const offline = cloudSilent || cloudOutOfReach();
  return authResult(user!, 'Logged in successfully', LOCAL_AUTH_TOKEN, new Date().toISOString(), offline);
}

async function staffLogin(credentials: StaffCredentials): Promise<ApiResponse<{ user: Entity }>> {
  const name = String(credentials?.name ?? '');
  const password = String(credentials?.password ?? '');
  const user = byName(await readRows('users'), name);
  const key = guardKey(user?.id, name);
  await guarded(
    key,
    password,
    async () => {
      if (!user || !isActiveUser(user)) return false;
      // A password the cloud has just refused is not let in by an older hash saved here.
      if (await wasRefusedByCloud(refusalKeys(name, user), password)) return false;
      return comparePassword(password, (user.password_hash as string) || (user.passcode as string));
    },
    'Invalid Credentials',
  );
  return authResult(user!, 'Logged in successfully', LOCAL_AUTH_TOKEN, undefined, cloudOutOfReach());
}

async function localPasswordLogin(username: string, password: string): Promise<ApiResponse<{ user: Entity }>> {
  const user = (await readRows('users')).find((u) => exact(u.username, username));
  const key = guardKey(user?.id, username);
  await guarded(
    key,
    password,
    async () => {
      if (!user || !isActiveUser(user)) return false;
      if (await wasRefusedByCloud(refusalKeys(username, user), password)) return false;
      return comparePassword(password, user.passcode);
    },
    'Invalid credentials',
  );
  return authResult(user!, 'Logged in offline', `${OFFLINE_TOKEN_PREFIX}${Date.now()}`, new Date().toISOString(), true);
}

function cloudUserOf(answer: unknown): Entity | null {
  const a = answer as { user?: unknown; data?: { user?: unknown } } | null;
  const u = a?.user ?? a?.data?.user;
  return u && typeof u === 'object' && !Array.isArray(u) ? (u as Entity) : null;
}

async function login(credentials: TraditionalCredentials): Promise<ApiResponse> {
  const username = String(credentials?.username ?? '');
  const password = String(credentials?.password ?? '');
  const pin = typeof credentials?.pin === 'string' && credentials.pin !== '' ? credentials.pin : undefined;
  if (isOnline()) {
    let res: ApiResponse | null = null;
    let failure: unknown = null;
    try {
      res = (await api.post('/auth/login', credentials)) as unknown as ApiResponse;
    } catch (e) {
      failure = e;
    }
    if (res) {
      const answer = res.data as Record<string, unknown>;
      const cloudUser = cloudUserOf(answer);
      if (!cloudUser) {
        // An answer without a user is the cloud's word on these credentials.
        const local = (await readRows('users')).find((u) => exact(u.username, username));
        await rememberCloudRefusal(refusalKeys(username, local), [password, pin]);
        return res;
      }
      let stored: UserRecord;
      try {
        stored = await storeSignedInUser(cloudUser);
      } catch (e) {
        logWarn('Could not save the signed-in user on this till:', e);
        return res;
      }
      await recordSignInSuccess(guardKey(stored.id, username), guardKey(null, username));
      const token =
        (typeof answer.token === 'string' && answer.token) ||
        (typeof answer.access_token === 'string' && answer.access_token) ||
        `local_auth_token_${Date.now()}`;
      const message = typeof answer.message === 'string' && answer.message ? answer.message : 'Logged in successfully';
      const serverTime = typeof answer.server_time === 'string' ? answer.server_time : undefined;
      return authResult(stored, message, token, serverTime);
    }
    // The cloud refused (or gave no answer): a PIN given along is checked on its own.
    if (isDefiniteRefusal(failure)) {
      const local = (await readRows('users')).find((u) => exact(u.username, username));
      await rememberCloudRefusal(refusalKeys(username, local), [password, pin]);
      if (pin) return pinLogin({ name: username, pin });
      // A definite refusal is final for the saved password hash.
      throw failure;
    }
    if (pin) return checkPin({ name: username, pin }, true);
  }
  return localPasswordLogin(username, password);
}

async function logout(): Promise<ApiResponse> {
  if (!isOnline()) return localEnvelope({ status: 'success', message: 'Logged out successfully' });
  return (await api.post('/auth/logout')) as unknown as ApiResponse;
}

async function updateProfile(userId: unknown, data: { full_name?: string; username?: string }): Promise<ApiResponse> {
  if (!isOnline()) throw localFailure(503, PROFILE_OFFLINE);
  const id = String(userId);
  const res = (await api.put(`/auth/profile/${encodeURIComponent(id)}`, data)) as unknown as ApiResponse;
  try {
    await serializeUserWrite(async () => {
      const row = await readRowById('users', id);
      if (!row) return;
      const { pending_profile: _dropped, ...rest } = row;
      const next: Entity = { ...rest };
      if (data.username !== undefined) next.username = data.username;
      if (data.full_name !== undefined) {
        next.full_name = data.full_name;
        const trimmed = String(data.full_name).trim();
        if (trimmed) Object.assign(next, splitFullName(trimmed));
      }
      next.synced = pendingOf(row, 'pending_pin') ? 0 : 1;
      await upsertRow('users', next);
    });
    invalidateCache(USERS_CACHE_PREFIX);
  } catch (e) {
    logWarn('Could not update the local profile after the cloud accepted it:', e);
  }
  return res;
}

async function changePassword(
  userId: unknown,
  body: { current_password: string; new_password: string },
): Promise<ApiResponse> {
  if (!isOnline()) throw localFailure(503, PASSWORD_OFFLINE);
  const id = String(userId);
  const res = (await api.post(`/users/${encodeURIComponent(id)}/change-password`, {
    current_password: body?.current_password,
    new_password: body?.new_password,
  })) as unknown as ApiResponse;
  try {
    const hash = await bcrypt.hash(String(body?.new_password ?? ''), PASSWORD_HASH_COST);
    await serializeUserWrite(async () => {
      const row = await readRowById('users', id);
      if (!row) return;
      // Both saved password hashes follow, so the old password stops working on this till too.
      const next: Entity = { ...row, passcode: hash };
      if (row.password_hash !== undefined && row.password_hash !== null && row.password_hash !== '') next.password_hash = hash;
      next.synced = pendingOf(row, 'pending_profile') || pendingOf(row, 'pending_pin') ? 0 : 1;
      await upsertRow('users', next);
    });
    invalidateCache(USERS_CACHE_PREFIX);
  } catch (e) {
    logWarn('Could not save the new password on this till:', e);
  }
  return res;
}

export type WaiterPinCheck = { user: Entity; waitMs: 0 } | { user: null; waitMs: number };

// The local PIN check for the waiters' phones: the stripped user, or none with the wait still to
// sit out (0 for a plain miss). Counted apart from the till's own sign-in checks.
// `phoneWithoutFailures`: the hub saw no wrong PIN from the phone's address lately. Others'
// guesses fill the waiter's wait here too, so such a phone is not held back by it (its own
// failures still count).
export async function checkWaiterPin(userId: unknown, pin: unknown, options: { phoneWithoutFailures?: boolean } = {}): Promise<WaiterPinCheck> {
  const id = String(userId ?? '');
  const secret = typeof pin === 'string' ? pin : String(pin ?? '');
  const key = phoneGuardKey(id);
  const verdict = await checkSignIn(key);
  if (!verdict.allowed && !options.phoneWithoutFailures) return { user: null, waitMs: Math.max(1, verdict.waitMs) };
  const user = (await readRows('users')).find((u) => String(u.id) === id);
  const ok =
    !!user &&
    isActiveUser(user) &&
    WAITER_ROLES.includes(String(user.role)) &&
    (await comparePassword(secret, (user.pin as string) || (user.passcode as string)));
  if (!ok) {
    await recordSignInFailure(key, secret);
    return { user: null, waitMs: 0 };
  }
  await recordSignInSuccess(key);
  return { user: stripSensitiveFields(user!), waitMs: 0 };
}

export async function verifyWaiterPin(userId: unknown, pin: unknown): Promise<Entity | null> {
  return (await checkWaiterPin(userId, pin)).user;
}

export const authAdapter = { login, pinLogin, staffLogin, logout, updateProfile, changePassword };

export class AuthFacade {
  constructor(private readonly adapter: typeof authAdapter = authAdapter) {}
  login(credentials: TraditionalCredentials) {
    return this.adapter.login(credentials);
  }
  pinLogin(credentials: PinCredentials) {
    return this.adapter.pinLogin(credentials);
  }
  staffLogin(credentials: StaffCredentials) {
    return this.adapter.staffLogin(credentials);
  }
  logout() {
    return this.adapter.logout();
  }
  updateProfile(userId: unknown, data: { full_name?: string; username?: string }) {
    return this.adapter.updateProfile(userId, data);
  }
  changePassword(userId: unknown, body: { current_password: string; new_password: string }) {
    return this.adapter.changePassword(userId, body);
  }
}
