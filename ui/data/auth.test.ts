// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// Signing in at the till against a real devcloud process: online, offline (cashiers only), the
// cloud's refusal standing against the saved hashes, and the limit on local attempts.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startDevcloud, type RunningDevcloud } from '../../devcloud/testing/devcloud.mjs';
import type { AuthSession, LoginMode } from './authSession';
import { freshCloudLayer, type FreshCloudLayer } from './testing/cloudLayer';

type Fault = Parameters<RunningDevcloud['fault']>[0];

let cloud: RunningDevcloud;
let layer: FreshCloudLayer;
let session: AuthSession;
let now: number;

const SENSITIVE = ['pin', 'passcode', 'password', 'password_hash', 'pin_hash', 'cancel_password', 'pending_pin', 'raw_json'];

beforeAll(async () => {
  cloud = await startDevcloud();
});
afterAll(async () => {
  await cloud?.stop();
});

// Layers whose folder a later layer reuses: disposed after it.
let earlier: FreshCloudLayer[] = [];

async function newLayer(keepStorage = false, dir?: string) {
  layer = await freshCloudLayer({ apiBase: cloud.apiBase, keepStorage, dir });
  if (!keepStorage) now = Date.parse('2025-03-01T08:00:00Z');
  layer.guard.setSignInClock(() => now);
  session = layer.authSession.createAuthSession(() => layer.registry.services.auth);
  session.restore();
}

beforeEach(async () => {
  await cloud.reset();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  await newLayer();
  await layer.enroll();
  await cloud.clearLog();
});
afterEach(() => {
  vi.restoreAllMocks();
  layer?.dispose();
  for (const l of earlier) l.dispose();
  earlier = [];
});

function demo(username: string) {
  const u = cloud.demo.users.find((x) => x.username === username);
  if (!u) throw new Error(`no demo user ${username}`);
  return u;
}

function patchLocalUser(id: string, patch: Record<string, unknown>) {
  const conn = layer.bridge.connection();
  const row = conn.prepare('SELECT raw_json FROM users WHERE id = ?').get(id) as { raw_json: string };
  const sets = Object.keys(patch).map((k) => `"${k}" = @${k}`);
  conn.prepare(`UPDATE users SET ${sets.join(', ')}, raw_json = @raw WHERE id = @id`).run({
    ...patch,
    raw: JSON.stringify({ ...JSON.parse(row.raw_json), ...patch }),
    id,
  });
}

function localRow(id: string) {
  const row = layer.bridge.connection().prepare('SELECT * FROM users WHERE id = ?').get(id) as Record<string, unknown> | undefined;
  return row ? { ...row, ...JSON.parse(String(row.raw_json)) } : undefined;
}

// Saves the cloud's staff list on the till, as the sign-in page does when it opens.
async function pullUsers() {
  await layer.registry.services.users.getAll();
  layer.cache.clearCache();
}

// The sign-in page's chain: password, then staff password, then PIN, stopping at the offline
// refusal.
async function pageSignIn(name: string, secret: string, offline = false) {
  const attempts: [LoginMode, Record<string, string>][] = [
    ['traditional', { username: name, password: secret }],
    ['staff', { name, password: secret }],
    ['pin', { name, pin: secret }],
  ];
  let last = { success: false, error: 'none' } as Awaited<ReturnType<AuthSession['login']>>;
  for (const [mode, credentials] of attempts) {
    last = await session.login(credentials, mode, true, { offline });
    if (last.success || last.error === layer.auth.OFFLINE_SIGN_IN_REFUSED) return { ...last, mode };
  }
  return { ...last, mode: 'none' };
}

async function cloudRequests() {
  return (await cloud.log()).filter((e) => e.method !== 'OPTIONS');
}

function expectStripped(user: Record<string, unknown> | undefined) {
  expect(user).toBeTruthy();
  for (const f of SENSITIVE) expect(user, f).not.toHaveProperty(f);
}

describe('online sign-in', () => {
  it('signs in with the cloud, keeps a local copy with the hashes and hands out a stripped user', async () => {
    const admin = demo('admin');
    const res = await layer.registry.services.auth.login({ username: admin.username, password: admin.password });
    const body = res.data as Record<string, any>;
    expect(body).toMatchObject({ status: 'success', message: 'Logged in successfully' });
    expect(body.token).toMatch(/^[0-9a-f]{64}$/);
    expectStripped(body.user);
    expectStripped(body.data.user);
    expect(body.user).toMatchObject({ id: admin.id, username: 'admin', role: 'admin', full_name: admin.full_name });
    const row = localRow(admin.id)!;
    expect(row).toMatchObject({ username: 'admin', role: 'admin', is_active: 1, synced: 1 });
    expect(await layer.auth.comparePassword(admin.password, row.passcode)).toBe(true);
    expect(await layer.auth.comparePassword(admin.pin, row.pin)).toBe(true);
    const [sent] = await cloudRequests();
    expect(sent.path).toBe('/api/auth/login');
    expect(sent.body).not.toHaveProperty('user_id');
    expect(JSON.stringify(sent.body)).not.toContain(admin.password);
  });

  it('stores the signed-in user for the session without secrets', async () => {
    const admin = demo('admin');
    const out = await session.login({ username: admin.username, password: admin.password });
    expect(out.success).toBe(true);
    expectStripped(out.user);
    expect(session.getState()).toMatchObject({ isAuthenticated: true, loading: false, signingIn: false });
    const stored = JSON.parse(sessionStorage.getItem('session_user_v1')!);
    expectStripped(stored);
    expect(stored.id).toBe(admin.id);
    expect(session.isAdmin()).toBe(true);
    expect(session.hasRole('admin')).toBe(true);
    expect(session.hasAnyRole(['cashier', 'Admin'])).toBe(false);
    // A reload of the view keeps the user; a new start begins signed out.
    const reloaded = layer.authSession.createAuthSession(() => layer.registry.services.auth);
    reloaded.restore();
    expect(reloaded.getState().user?.id).toBe(admin.id);
  });

  it('signs a waiter in by PIN on the till without any cloud call', async () => {
    await pullUsers();
    await cloud.clearLog();
    const abebe = demo('abebe');
    const out = await session.login({ name: abebe.full_name, pin: abebe.pin }, 'pin');
    expect(out.success).toBe(true);
    expect(out.user).toMatchObject({ id: abebe.id, role: 'cafe_waiter' });
    expect(await cloudRequests()).toEqual([]);
  });

  it('takes the cloud password over a stale saved hash after a change made elsewhere', async () => {
    await pullUsers();
    const cashier = demo('cashier');
    const changed = await cloud.api('PUT', `/users/${cashier.id}`, {
      token: layer.enrollment.getDeviceToken()!,
      body: { password: 'brand-new-1', user_id: demo('admin').id },
    });
    expect(changed.status).toBe(200);
    expect((await pageSignIn('cashier', 'brand-new-1')).success).toBe(true);
    session.logout();
    // Offline now: the new password works and the old one no longer does.
    layer.setOnline(false);
    expect(await pageSignIn('cashier', cashier.password)).toMatchObject({ success: false });
    expect(await pageSignIn('cashier', 'brand-new-1')).toMatchObject({ success: true, mode: 'traditional' });
  });
});

describe('offline sign-in', () => {
  beforeEach(async () => {
    await pullUsers();
    await cloud.clearLog();
  });

  it('lets a cashier in with the saved password while the cloud is down, and no one else', async () => {
    await cloud.fault({ mode: 'down' });
    const cashier = demo('cashier');
    const res = await layer.registry.services.auth.login({ username: 'cashier', password: cashier.password });
    const body = res.data as Record<string, any>;
    expect(body.message).toBe('Logged in offline');
    expect(body.token).toMatch(/^offline_token_\d+$/);
    expectStripped(body.user);
    expect(await pageSignIn('cashier', cashier.password)).toMatchObject({ success: true, mode: 'traditional' });
    session.logout();
    expect(await pageSignIn('admin', demo('admin').password)).toEqual({
      success: false,
      error: layer.auth.OFFLINE_SIGN_IN_REFUSED,
      mode: 'traditional',
    });
    expect(await pageSignIn('abebe', demo('abebe').pin, true)).toMatchObject({ success: false, error: layer.auth.OFFLINE_SIGN_IN_REFUSED });
    expect(session.getState().user).toBeNull();
  });

  it('asks nothing of the cloud while the till is offline, and takes a cashier PIN typed as the password', async () => {
    layer.setOnline(false);
    const cashier = demo('cashier');
    expect(await pageSignIn('cashier', cashier.pin)).toMatchObject({ success: true, mode: 'pin' });
    session.logout();
    expect(await pageSignIn(cashier.full_name, cashier.pin, true)).toMatchObject({ success: true, mode: 'pin' });
    expect(await cloudRequests()).toEqual([]);
  });

  it('falls back to the saved password only when the cloud gave no answer', async () => {
    layer.api.api.defaults.timeout = 400;
    const cashier = demo('cashier');
    const noAnswer: [string, Parameters<RunningDevcloud['fault']>[0]][] = [
      ['down', { mode: 'down' }],
      ['hang', { mode: 'hang', path: '/api/auth/login' }],
      ['408', { path: '/api/auth/login', status: 408 }],
      ['429', { path: '/api/auth/login', status: 429 }],
      ['500', { path: '/api/auth/login', status: 500 }],
      ['502', { path: '/api/auth/login', status: 502 }],
      ['503', { path: '/api/auth/login', status: 503 }],
    ];
    for (const [name, fault] of noAnswer) {
      await cloud.clearFaults();
      await cloud.fault(fault);
      const out = await session.login({ username: 'cashier', password: cashier.password });
      expect(out, name).toMatchObject({ success: true });
      session.logout();
    }
    const refusals: [string, number][] = [
      ['400', 400],
      ['401', 401],
      ['403', 403],
      ['404', 404],
      ['409', 409],
      ['422', 422],
    ];
    for (const [name, status] of refusals) {
      await cloud.clearFaults();
      await cloud.fault({ path: '/api/auth/login', status, body: { status: 'error', message: `refused ${name}` } });
      const out = await pageSignIn('cashier', cashier.password);
      expect(out, name).toEqual({ success: false, error: 'Invalid PIN', mode: 'none' });
      expect(session.getState().user, name).toBeNull();
    }
  });
});

describe('a sign-in the cloud did not answer', () => {
  beforeEach(async () => {
    await pullUsers();
    await cloud.clearLog();
  });

  // The online flag still says online in every case: it turns off only after two failed probes.
  it.each([
    ['the cloud is down', { mode: 'down' }],
    ['the cloud cannot decide now', { path: '/api/auth/login', status: 503 }],
  ] as [string, Fault][])('is offline whatever the flag says (%s): cashiers only, by PIN too', async (_name, fault) => {
    const admin = demo('admin');
    await cloud.fault(fault);
    layer.setOnline(true);
    const refusedOffline = { success: false, error: layer.auth.OFFLINE_SIGN_IN_REFUSED };
    expect(await pageSignIn('admin', admin.pin)).toEqual({ ...refusedOffline, mode: 'pin' });
    expect(await pageSignIn('admin', admin.password)).toEqual({ ...refusedOffline, mode: 'traditional' });
    expect(await pageSignIn(admin.full_name, admin.pin)).toEqual({ ...refusedOffline, mode: 'pin' });
    expect(session.getState().user).toBeNull();
    expect(await pageSignIn('cashier', demo('cashier').pin)).toMatchObject({ success: true, mode: 'pin' });
    session.logout();
    // The cloud answers again: the administrator's PIN is an online sign-in.
    await cloud.clearFaults();
    expect(await pageSignIn('admin', admin.pin)).toMatchObject({ success: true, mode: 'pin', user: { role: 'admin' } });
  });

  it('a PIN alone after a probe the cloud did not answer is offline', async () => {
    const { probeHealth, defaultHealthRequest } = await import('./onlineState');
    const admin = demo('admin');
    layer.setOnline(true);
    await cloud.fault({ mode: 'down' });
    expect(await probeHealth(defaultHealthRequest)).toBe(false);
    expect(await session.login({ name: 'admin', pin: admin.pin }, 'pin')).toEqual({
      success: false,
      error: layer.auth.OFFLINE_SIGN_IN_REFUSED,
    });
    expect(await session.login({ name: 'admin', password: admin.password }, 'staff')).toMatchObject({ success: false });
    await cloud.clearFaults();
    expect(await probeHealth(defaultHealthRequest)).toBe(true);
    expect(await session.login({ name: 'admin', pin: admin.pin }, 'pin')).toMatchObject({ success: true });
  });
});

describe('a refusal by the cloud stands', () => {
  beforeEach(async () => {
    await pullUsers();
    await cloud.clearLog();
  });

  it('does not let a refused password in by the saved hash, by staff password or later offline', async () => {
    const cashier = demo('cashier');
    // The cloud no longer takes the password the till still has a hash of.
    await cloud.fault({ path: '/api/auth/login', status: 401, body: { status: 'error', message: 'Invalid credentials' } });
    const res = await layer.registry.services.auth.login({ username: 'cashier', password: cashier.password }).catch((e) => e);
    expect(res.response.status).toBe(401);
    expect(await session.login({ name: 'cashier', password: cashier.password }, 'staff')).toEqual({
      success: false,
      error: 'Invalid Credentials',
    });
    // The hashes stay saved: a PIN typed after a 401 is how PIN entry works online.
    const row = localRow(cashier.id)!;
    expect(await layer.auth.comparePassword(cashier.password, row.passcode)).toBe(true);
    expect(await pageSignIn('cashier', cashier.pin)).toMatchObject({ success: true, mode: 'pin' });
    session.logout();
    // Later, with the cloud out of reach, the refused password is still refused.
    await cloud.clearFaults();
    await cloud.fault({ mode: 'down' });
    expect(await pageSignIn('cashier', cashier.password)).toMatchObject({ success: false });
  });

  it('treats an answer without a user as a refusal', async () => {
    const cashier = demo('cashier');
    await cloud.fault({ path: '/api/auth/login', status: 200, body: { status: 'error', message: 'Account pending approval' } });
    expect(await session.login({ username: 'cashier', password: cashier.password })).toEqual({
      success: false,
      error: 'Account pending approval',
    });
    expect(await pageSignIn('cashier', cashier.password)).toMatchObject({ success: false });
  });

  it('does not let a refused password in through the PIN check of an account without a PIN', async () => {
    const cashier = demo('cashier');
    patchLocalUser(cashier.id, { pin: '' });
    // Without a cloud refusal the password hash stands in for the PIN.
    layer.setOnline(false);
    expect(await session.login({ name: 'cashier', pin: cashier.password }, 'pin')).toMatchObject({ success: true });
    session.logout();
    layer.setOnline(true);
    await cloud.fault({ path: '/api/auth/login', status: 401 });
    expect(await pageSignIn('cashier', cashier.password)).toMatchObject({ success: false, mode: 'none' });
  });
});

describe('accounts saved on the till', () => {
  beforeEach(async () => {
    await pullUsers();
    layer.setOnline(false);
  });

  it('refuses an inactive account by every mode, and the phone PIN check refuses non-waiters', async () => {
    const sara = demo('sara');
    expect(await layer.auth.verifyWaiterPin(sara.id, sara.pin)).toMatchObject({ id: sara.id, role: 'waiter' });
    expectStripped((await layer.auth.verifyWaiterPin(sara.id, sara.pin)) as Record<string, unknown>);
    expect(await layer.auth.verifyWaiterPin(sara.id, '0000')).toBeNull();
    const cashier = demo('cashier');
    expect(await layer.auth.verifyWaiterPin(cashier.id, cashier.pin)).toBeNull();
    patchLocalUser(cashier.id, { is_active: 0 });
    const auth = layer.registry.services.auth;
    await expect(auth.login({ username: 'cashier', password: cashier.password })).rejects.toMatchObject({ response: { status: 401 } });
    await expect(auth.pinLogin({ name: 'cashier', pin: cashier.pin })).rejects.toMatchObject({
      response: { status: 401, data: { message: 'Invalid PIN' } },
    });
    await expect(auth.staffLogin({ name: 'cashier', password: cashier.password })).rejects.toMatchObject({
      response: { status: 401, data: { message: 'Invalid Credentials' } },
    });
  });

  it('compares names exactly', async () => {
    const out = await session.login({ name: ' cashier', pin: demo('cashier').pin }, 'pin');
    expect(out).toEqual({ success: false, error: 'Invalid PIN' });
  });

  it('merges a cloud user into the local row of the same id only', async () => {
    layer.setOnline(true);
    const conn = layer.bridge.connection();
    const other = { id: 'local-other', username: 'ADMIN', full_name: 'Selam Bekele', role: 'cashier' };
    conn
      .prepare(`INSERT INTO users (id, username, role, is_active, pin, passcode, synced, raw_json) VALUES (?, ?, ?, 1, 'p', 'q', 1, ?)`)
      .run(other.id, other.username, other.role, JSON.stringify(other));
    const admin = demo('admin');
    expect((await session.login({ username: 'admin', password: admin.password })).success).toBe(true);
    expect(localRow('local-other')).toMatchObject({ ...other, pin: 'p', passcode: 'q' });
    expect(localRow(admin.id)).toMatchObject({ username: 'admin', role: 'admin' });
  });

  it('keeps a queued PIN change through an online sign-in', async () => {
    layer.setOnline(true);
    const sara = demo('sara');
    await layer.users.queuePinChange(sara.id, '9876');
    await cloud.fault({ path: '/api/users/*/pin-hash', status: 503 });
    expect((await session.login({ username: 'sara', password: sara.password })).success).toBe(true);
    const row = localRow(sara.id)!;
    expect(row.synced).toBe(0);
    expect(row.pending_pin).toBeTruthy();
    expect(await layer.auth.comparePassword('9876', row.pin)).toBe(true);
  });
});

describe('attempt limit on the till', () => {
  beforeEach(async () => {
    await pullUsers();
    layer.setOnline(false);
  });

  async function pin(name: string, secret: string) {
    return session.login({ name, pin: secret }, 'pin');
  }

  it('slows down after three failures, locks out after eight, and a success resets it', async () => {
    const cashier = demo('cashier');
    const steps: [number, string][] = [];
    for (let n = 1; n <= 8; n++) {
      const wait = layer.guard.blockAfter(n - 1);
      now += wait;
      const out = await pin('cashier', `90${String(n).padStart(2, '0')}`);
      steps.push([n, out.error ?? 'ok']);
      if (n >= 4 && n < 8) {
        // Right after the n-th failure even the right PIN waits.
        const early = await pin('cashier', cashier.pin);
        expect(early.error, `after ${n}`).toMatch(/^Too many failed sign-in attempts\. Wait \d+ seconds? and try again\.$/);
      }
    }
    expect(steps.every(([, e]) => e === 'Invalid PIN')).toBe(true);
    const locked = await pin('cashier', cashier.pin);
    expect(locked.error).toBe('Too many failed sign-in attempts. Try again in 5 minutes.');
    // Other accounts are not affected.
    expect((await pin('Abebe Kebede', demo('abebe').pin)).error).toBe(layer.auth.OFFLINE_SIGN_IN_REFUSED);
    now += 4 * 60_000;
    expect((await pin('cashier', cashier.pin)).error).toBe('Too many failed sign-in attempts. Try again in 1 minute.');
    now += 60_000;
    expect((await pin('cashier', cashier.pin)).success).toBe(true);
    session.logout();
    // The count started again.
    for (let n = 1; n <= 3; n++) expect((await pin('cashier', `80${n}0`)).error).toBe('Invalid PIN');
    expect((await pin('cashier', cashier.pin)).success).toBe(true);
  });

  it('counts one submission once across the modes and keeps the count over a reload', async () => {
    for (let n = 1; n <= 8; n++) {
      now += layer.guard.blockAfter(n - 1);
      const out = await pageSignIn('cashier', `70${n}0`, true);
      expect(out.success).toBe(false);
    }
    const key = layer.guard.guardKey(demo('cashier').id, 'cashier');
    expect(await layer.guard.checkSignIn(key)).toMatchObject({ allowed: false, locked: true });
    // A reload of the view: the lock-out holds.
    const before = layer;
    before.bridge.close();
    earlier.push(before);
    await newLayer(true, before.bridge.dir);
    layer.setOnline(false);
    expect(await pageSignIn('cashier', demo('cashier').pin, true)).toMatchObject({
      success: false,
      error: 'Too many failed sign-in attempts. Try again in 5 minutes.',
    });
  });

  it('holds for the whole till: another page with its own browser storage is refused too', async () => {
    const cashier = demo('cashier');
    const first = { layer, session };
    for (let n = 1; n <= 8; n++) {
      now += layer.guard.blockAfter(n - 1);
      expect((await pin('cashier', `60${n}0`)).error).toBe('Invalid PIN');
    }
    // A second page of the same till: the same database file, a browser profile of its own.
    earlier.push(first.layer);
    layer = await freshCloudLayer({ apiBase: cloud.apiBase, dir: first.layer.bridge.dir });
    layer.guard.setSignInClock(() => now);
    layer.setOnline(false);
    session = layer.authSession.createAuthSession(() => layer.registry.services.auth);
    session.restore();
    expect(localStorage.length).toBe(0);
    expect(await pageSignIn('cashier', cashier.pin, true)).toEqual({
      success: false,
      error: 'Too many failed sign-in attempts. Try again in 5 minutes.',
      mode: 'none',
    });
    // The lock-out over, a success on the second page clears the count for the first as well.
    now += layer.guard.LOCKOUT_MS;
    expect((await pin('cashier', cashier.pin)).success).toBe(true);
    const key = layer.guard.guardKey(cashier.id, 'cashier');
    expect(await first.layer.guard.checkSignIn(key)).toEqual({ allowed: true, waitMs: 0, locked: false });
  });

  it('counts failures made on two pages at the same moment, every one of them', async () => {
    const key = layer.guard.guardKey(demo('cashier').id, 'cashier');
    const first = layer;
    earlier.push(first);
    const second = await freshCloudLayer({ apiBase: cloud.apiBase, dir: first.bridge.dir, slow: true });
    layer = second;
    second.guard.setSignInClock(() => now);
    await Promise.all(
      [first, second].flatMap((page, p) =>
        Array.from({ length: 6 }, (_, n) => page.guard.recordSignInFailure(key, `secret-${p}-${n}`)),
      ),
    );
    const row = first.bridge.connection().prepare('SELECT failures, blocked_until FROM sign_in_attempts WHERE key = ?').get(key);
    expect(row).toEqual({ failures: 12, blocked_until: now + layer.guard.blockAfter(12) });
    for (const page of [first, second]) {
      expect(await page.guard.checkSignIn(key)).toMatchObject({ allowed: false, locked: true, waitMs: layer.guard.MAX_LOCKOUT_MS });
    }
  });

  it('slows the phone PIN check down on its own count, never locking the waiter out at the till', async () => {
    const sara = demo('sara');
    for (let n = 1; n <= 12; n++) {
      now += layer.guard.phoneBlockAfter(n - 1);
      expect(await layer.auth.checkWaiterPin(sara.id, `55${String(n).padStart(2, '0')}`)).toEqual({ user: null, waitMs: 0 });
    }
    // While the wait runs even the right PIN is held back, and the caller learns for how long.
    expect(await layer.auth.checkWaiterPin(sara.id, sara.pin)).toEqual({ user: null, waitMs: layer.guard.PHONE_MAX_DELAY_MS });
    expect(await layer.auth.verifyWaiterPin(sara.id, sara.pin)).toBeNull();
    // The till's own sign-in never heard of the phone's misses.
    expect(await layer.guard.checkSignIn(layer.guard.guardKey(sara.id, 'sara'))).toEqual({ allowed: true, waitMs: 0, locked: false });
    layer.setOnline(true);
    expect((await pin('sara', sara.pin)).success).toBe(true);
    now += layer.guard.PHONE_MAX_DELAY_MS;
    expect(await layer.auth.verifyWaiterPin(sara.id, sara.pin)).toMatchObject({ id: sara.id });
  });
});

describe('profile and password', () => {
  it('changes the password at the cloud and on the till, so the old one stops working here', async () => {
    const cashier = demo('cashier');
    expect((await session.login({ username: 'cashier', password: cashier.password })).success).toBe(true);
    const out = await session.changePassword(cashier.id, cashier.password, 'fresh-pass-9');
    expect(out).toEqual({ success: true, message: 'Password updated successfully' });
    const sent = (await cloudRequests()).find((e) => e.path.endsWith('/change-password'))!;
    expect(sent.body.user_id).toBe(cashier.id);
    layer.setOnline(false);
    expect((await session.login({ name: 'cashier', password: cashier.password }, 'staff')).success).toBe(false);
    expect((await session.login({ name: 'cashier', password: 'fresh-pass-9' }, 'staff')).success).toBe(true);
  });

  it('refuses profile and password changes offline, and shows the cloud message of a refusal', async () => {
    const notes = vi.spyOn(layer.notify.notify, 'error').mockImplementation(() => undefined);
    layer.setOnline(false);
    expect(await session.updateProfile('x', { full_name: 'A' })).toEqual({ success: false, error: layer.auth.PROFILE_OFFLINE });
    expect(await session.changePassword('x', 'a', 'b')).toEqual({ success: false, error: layer.auth.PASSWORD_OFFLINE });
    await expect(layer.registry.services.auth.updateProfile('x', {})).rejects.toMatchObject({ response: { status: 503 } });
    layer.setOnline(true);
    const cashier = demo('cashier');
    expect(await session.changePassword(cashier.id, 'wrong', 'fresh-pass-9')).toEqual({
      success: false,
      error: 'Current password is incorrect',
    });
    expect(notes.mock.calls.map((c) => c[0])).toEqual([
      layer.auth.PROFILE_OFFLINE,
      layer.auth.PASSWORD_OFFLINE,
      'Current password is incorrect',
    ]);
  });

  it('updates the profile at the cloud, in the local row and in the session', async () => {
    const cashier = demo('cashier');
    await session.login({ username: 'cashier', password: cashier.password });
    const out = await session.updateProfile(cashier.id, { full_name: '  Dawit  Haile Mariam ', username: 'dawit' });
    expect(out.success).toBe(true);
    expect(out.user).toMatchObject({ id: cashier.id, username: 'dawit' });
    expectStripped(out.user);
    expect(localRow(cashier.id)).toMatchObject({ username: 'dawit', first_name: 'Dawit', last_name: 'Haile Mariam', synced: 1 });
    expect(JSON.parse(sessionStorage.getItem('session_user_v1')!).username).toBe('dawit');
  });
});

describe('roles', () => {
  it('names the roles', () => {
    const cases: [unknown, string][] = [
      ['admin', 'Administrator'],
      ['cashier', 'Cashier'],
      ['super_admin', 'Super administrator'],
      ['business_admin', 'Business administrator'],
      ['owner', 'Owner'],
      ['cafe_waiter', 'Cafe waiter'],
      ['waiter', 'Waiter'],
      ['head_chef', 'Head chef'],
      ['store__keeper', 'Store keeper'],
      ['constructor', 'Constructor'],
      [undefined, ''],
    ];
    for (const [role, shown] of cases) expect(layer.auth.getRoleDisplayName(role)).toBe(shown);
  });
});
