// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The users service and queued account changes against a real devcloud process.
import Database from 'better-sqlite3';
import bcrypt from 'bcryptjs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type FaultRule } from '../../devcloud/testing/devcloud.mjs';
import { devcloudPerFile } from './testing/devcloudPerFile';
import { freshCloudLayer, type FreshCloudLayer } from './testing/cloudLayer';
import { WAIT } from './testing/wait';

const cloud = devcloudPerFile();
let layer: FreshCloudLayer;

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  layer = await freshCloudLayer({ apiBase: cloud.apiBase });
  await layer.enroll();
  await layer.users.usersAdapter.getAll();
  layer.cache.clearCache();
  await cloud.clearLog();
});
afterEach(() => {
  vi.restoreAllMocks();
  layer?.dispose();
});

function demo(username: string) {
  return cloud.demo.users.find((x) => x.username === username)!;
}

function localRow(id: string) {
  const row = layer.bridge.connection().prepare('SELECT * FROM users WHERE id = ?').get(id) as Record<string, unknown> | undefined;
  return row ? { ...row, ...JSON.parse(String(row.raw_json)) } : undefined;
}

async function cloudUser(id: string) {
  const res = await cloud.api('GET', `/users/${id}`, { token: layer.enrollment.getDeviceToken()! });
  return res.body.data.user;
}

async function requestsTo(pathPart: string) {
  return (await cloud.log()).filter((e) => e.method !== 'OPTIONS' && e.path.includes(pathPart));
}

const SECRETS = ['pin', 'passcode', 'password_hash', 'pin_hash', 'cancel_password', 'pending_pin', 'raw_json'];

describe('the staff list', () => {
  it('stores the cloud list with its hashes, answers it without them, and keeps it five minutes', async () => {
    const res = await layer.registry.services.users.getAll();
    const users = res.data.data!.users;
    expect(users.map((u) => u.id).sort()).toEqual(cloud.demo.users.map((u) => u.id).sort());
    for (const u of users) for (const f of SECRETS) expect(u, f).not.toHaveProperty(f);
    const row = localRow(demo('sara').id)!;
    expect(row).toMatchObject({ username: 'sara', role: 'waiter', is_active: 1, synced: 1 });
    expect(await bcrypt.compare(demo('sara').pin, String(row.pin))).toBe(true);
    await layer.registry.services.users.getAll();
    expect(await requestsTo('/api/users')).toHaveLength(1);
    layer.cache.invalidateCache('users');
    await layer.registry.services.users.getAll();
    expect(await requestsTo('/api/users')).toHaveLength(2);
  });

  it('answers the saved list when the cloud sends none, fails or the till is offline', async () => {
    const saved = layer.bridge.connection().prepare('SELECT id, raw_json FROM users ORDER BY id').all();
    const cases: [string, () => Promise<unknown>][] = [
      ['empty list', () => cloud.fault({ path: '/api/users', status: 200, body: { status: 'success', data: { users: [] } } })],
      ['500', () => cloud.fault({ path: '/api/users', status: 500 })],
      ['offline', async () => layer.setOnline(false)],
    ];
    for (const [name, arrange] of cases) {
      await cloud.clearFaults();
      layer.cache.clearCache();
      await arrange();
      const res = await layer.users.usersAdapter.getAll();
      expect(res.data.data!.users, name).toHaveLength(4);
      expect(layer.bridge.connection().prepare('SELECT id, raw_json FROM users ORDER BY id').all(), name).toEqual(saved);
    }
  });

  it('filters waiters, cashiers and roles', async () => {
    const abebe = demo('abebe');
    await cloud.api('PATCH', `/users/${demo('sara').id}/toggle-status`, {
      token: layer.enrollment.getDeviceToken()!,
      body: { user_id: demo('admin').id },
    });
    layer.cache.clearCache();
    const waiters = (await layer.users.usersAdapter.getWaiters()).data.data!.users;
    expect(waiters.map((u) => u.id)).toEqual([abebe.id]);
    expect((await layer.users.usersAdapter.getCashiers()).data.data!.users.map((u) => u.username)).toEqual(['cashier']);
    expect((await layer.users.usersAdapter.getByRole('admin')).data.data!.users.map((u) => u.username)).toEqual(['admin']);
    expect(await layer.users.usersAdapter.getById('nobody')).toMatchObject({ status: 404, data: { message: 'User not found locally' } });
  });

  it('refuses user administration while offline', async () => {
    layer.setOnline(false);
    const u = layer.users.usersAdapter;
    await expect(u.create({ username: 'x' })).rejects.toThrow('User creation is only allowed when online');
    for (const op of [() => u.update('a', {}), () => u.delete('a'), () => u.toggleStatus('a')]) {
      await expect(op()).rejects.toThrow('User management requires an internet connection');
    }
    expect(await cloud.log()).toEqual([]);
  });

  it('creates users at the cloud as the signed-in administrator', async () => {
    layer.session.setSessionUser({ id: demo('admin').id, role: 'admin' });
    const res = await layer.users.usersAdapter.create({ username: 'meron', password: 'meron123', role: 'cashier', full_name: 'Meron T' });
    expect(res.status).toBe(201);
    const again = await layer.users.usersAdapter.create({ username: 'MERON', password: 'x1234', role: 'cashier' }).catch((e) => e);
    expect(again.response).toMatchObject({ status: 409, data: { message: 'Username is already taken' } });
    layer.session.setSessionUser({ id: demo('cashier').id, role: 'cashier' });
    const refused = await layer.users.usersAdapter.delete(demo('sara').id).catch((e) => e);
    expect(refused.response.status).toBe(403);
  });

  it('tells a taken user name in any letter case', async () => {
    expect(await layer.users.isUsernameTaken(demo('sara').id, ' ABEBE ')).toBe(true);
    expect(await layer.users.isUsernameTaken(demo('abebe').id, 'abebe')).toBe(false);
  });
});

describe('queued PIN changes', () => {
  it('takes effect on the till at once, offline too, and reaches the cloud when pushed', async () => {
    const sara = demo('sara');
    const before = await cloudUser(sara.id);
    layer.setOnline(false);
    await layer.users.queuePinChange(sara.id, '8642');
    expect(await layer.auth.verifyWaiterPin(sara.id, '8642')).toMatchObject({ id: sara.id });
    expect(await layer.users.pushPendingPinNow(sara.id)).toBe('retry');
    expect(await layer.users.countPendingUserChanges()).toBe(1);
    expect(localRow(sara.id)!.synced).toBe(0);
    layer.setOnline(true);
    expect(await layer.users.pushPendingUserChanges()).toBe(1);
    const [sent] = await requestsTo('/pin-hash');
    expect(sent.path).toBe(`/api/users/${sara.id}/pin-hash`);
    const after = await cloudUser(sara.id);
    expect(after.pin_hash).not.toBe(before.pin_hash);
    expect(await bcrypt.compare('8642', after.pin_hash)).toBe(true);
    expect(localRow(sara.id)).toMatchObject({ synced: 1 });
    expect(localRow(sara.id)).not.toHaveProperty('pending_pin');
    expect(await layer.users.countPendingUserChanges()).toBe(0);
  });

  it('sends the second of two offline changes with the hash the cloud held before the first', async () => {
    const sara = demo('sara');
    const held = (await cloudUser(sara.id)).pin_hash;
    layer.setOnline(false);
    await layer.users.queuePinChange(sara.id, '1212');
    await layer.users.queuePinChange(sara.id, '3434');
    expect(await layer.users.countPendingUserChanges()).toBe(1);
    layer.setOnline(true);
    expect(await layer.users.pushPendingPinNow(sara.id)).toBe('pushed');
    expect(await bcrypt.compare('3434', (await cloudUser(sara.id)).pin_hash)).toBe(true);
    expect((await requestsTo('/pin-hash')).length).toBe(1);
    expect(held).toBeTruthy();
  });

  it('leaves a newer change queued on the hash just accepted', async () => {
    const sara = demo('sara');
    await layer.users.queuePinChange(sara.id, '1111');
    await cloud.fault({ mode: 'hold', path: '/api/users/*/pin-hash', times: 1 });
    const push = layer.users.pushPendingPin(sara.id);
    await vi.waitFor(async () => expect(await cloud.held()).toBe(1), WAIT);
    // Queued while the cloud is still deciding on the first.
    await layer.users.queuePinChange(sara.id, '2222');
    await cloud.release();
    expect(await push).toBe('pushed');
    const row = localRow(sara.id)!;
    const cloudHash = (await cloudUser(sara.id)).pin_hash;
    expect(await bcrypt.compare('1111', cloudHash)).toBe(true);
    expect(row.pending_pin.previous_pin_hash).toBe(cloudHash);
    expect(row.synced).toBe(0);
    expect(await layer.users.pushPendingUserChanges()).toBe(1);
    expect(await bcrypt.compare('2222', (await cloudUser(sara.id)).pin_hash)).toBe(true);
  });

  it('keeps the new PIN through a pull of the users', async () => {
    const sara = demo('sara');
    layer.setOnline(false);
    await layer.users.queuePinChange(sara.id, '5656');
    layer.setOnline(true);
    layer.cache.clearCache();
    await layer.users.usersAdapter.getAll();
    const row = localRow(sara.id)!;
    expect(row.synced).toBe(0);
    expect(await bcrypt.compare('5656', String(row.pin))).toBe(true);
    expect(row.pending_pin).toBeTruthy();
  });

  it('restores the previous PIN when the cloud refuses the change', async () => {
    const sara = demo('sara');
    const previous = localRow(sara.id)!.pin;
    await layer.users.queuePinChange(sara.id, '7777');
    await cloud.fault({ path: '/api/users/*/pin-hash', status: 409, body: { status: 'error', message: 'PIN changed elsewhere' } });
    expect(await layer.users.pushPendingPinNow(sara.id)).toEqual({ rejected: 'PIN changed elsewhere' });
    const row = localRow(sara.id)!;
    expect(row.pin).toBe(previous);
    expect(row).not.toHaveProperty('pending_pin');
    expect(row.synced).toBe(1);
    expect(await layer.auth.verifyWaiterPin(sara.id, sara.pin)).toMatchObject({ id: sara.id });
  });

  it('refuses a change for an unknown user or an account without any hash', async () => {
    await expect(layer.users.queuePinChange('nobody', '1234')).rejects.toThrow('User not found on this till');
    const conn = layer.bridge.connection();
    const id = demo('sara').id;
    const raw = JSON.parse(String(localRow(id)!.raw_json));
    conn.prepare(`UPDATE users SET pin = '', passcode = '', raw_json = ? WHERE id = ?`).run(JSON.stringify({ ...raw, pin: '', passcode: '' }), id);
    await expect(layer.users.queuePinChange(id, '1234')).rejects.toThrow('No PIN is set for this account');
  });
});

describe('queued profile changes', () => {
  it('shows the new names at once and writes what the cloud answers when pushed', async () => {
    const abebe = demo('abebe');
    layer.setOnline(false);
    await layer.users.queueProfileChange(abebe.id, { full_name: '  Abebe   Kebede Alemu ', username: 'abebek' });
    expect(localRow(abebe.id)).toMatchObject({ full_name: 'Abebe   Kebede Alemu', first_name: 'Abebe', last_name: 'Kebede Alemu', synced: 0 });
    layer.setOnline(true);
    expect(await layer.users.pushPendingUserChanges()).toBe(1);
    expect(localRow(abebe.id)).toMatchObject({ username: 'abebek', synced: 1 });
    expect(localRow(abebe.id)).not.toHaveProperty('pending_profile');
    expect((await cloudUser(abebe.id)).username).toBe('abebek');
  });

  it('keeps the names but drops the change when the cloud refuses it', async () => {
    const abebe = demo('abebe');
    await layer.users.queueProfileChange(abebe.id, { full_name: 'Abebe K', username: 'sara' });
    expect(await layer.users.pushPendingUserChanges()).toBe(0);
    const row = localRow(abebe.id)!;
    expect(row).toMatchObject({ full_name: 'Abebe K', username: 'sara', synced: 1 });
    expect(row).not.toHaveProperty('pending_profile');
    expect(console.warn).toHaveBeenCalledWith(
      '[users] backend rejected the queued profile change for',
      abebe.id,
      '- dropping it:',
      'Username is already taken',
    );
  });
});

describe('retrying queued changes', () => {
  const transient: [string, FaultRule][] = [
    ['no answer', { mode: 'down' }],
    ['408', { status: 408 }],
    ['429', { status: 429 }],
    ['502', { status: 502 }],
    ['503', { status: 503 }],
    ['504', { status: 504 }],
  ];
  const counted: [string, FaultRule][] = [
    ['500', { status: 500 }],
    ['501', { status: 501 }],
    ['507', { status: 507 }],
  ];
  const refused: [string, FaultRule][] = [
    ['400', { status: 400 }],
    ['404', { status: 404 }],
    ['409', { status: 409 }],
    ['422', { status: 422 }],
  ];

  async function queueBoth(id: string) {
    await layer.users.queueProfileChange(id, { full_name: 'Sara T', username: 'sarat' });
    await layer.users.queuePinChange(id, '2468');
  }

  it('retries transient failures without counting, counts other server errors, drops refusals', async () => {
    const id = demo('sara').id;
    const run = async (name: string, fault: FaultRule) => {
      await cloud.clearFaults();
      await queueBoth(id);
      await cloud.fault({ ...fault, path: '/api/auth/profile/*' } as FaultRule, { ...fault, path: '/api/users/*/pin-hash' } as FaultRule);
      const pushed = await layer.users.pushPendingUserChanges();
      const row = localRow(id)!;
      return { name, pushed, row };
    };
    for (const [name, fault] of transient) {
      const { pushed, row } = await run(name, fault);
      expect(pushed, name).toBe(0);
      expect(row.pending_profile.server_error_attempts, name).toBeUndefined();
      expect(row.pending_pin.server_error_attempts, name).toBeUndefined();
      expect(row.synced, name).toBe(0);
    }
    for (const [name, fault] of counted) {
      const { pushed, row } = await run(name, fault);
      expect(pushed, name).toBe(0);
      expect(row.pending_profile.server_error_attempts, name).toBe(1);
      expect(row.pending_pin.server_error_attempts, name).toBe(1);
    }
    for (const [name, fault] of refused) {
      const { pushed, row } = await run(name, fault);
      expect(pushed, name).toBe(0);
      expect(row, name).not.toHaveProperty('pending_profile');
      expect(row, name).not.toHaveProperty('pending_pin');
      expect(row, name).toMatchObject({ username: 'sarat', synced: 1 });
      expect(await bcrypt.compare(demo('sara').pin, String(row.pin)), name).toBe(true);
    }
  });

  it('gives a change up after 20 server errors and takes it on the first success before that', async () => {
    const id = demo('sara').id;
    await layer.users.queuePinChange(id, '1357');
    await cloud.fault({ path: '/api/users/*/pin-hash', status: 500 });
    for (let n = 1; n < 20; n++) {
      expect(await layer.users.pushPendingPinNow(id), `attempt ${n}`).toBe('retry');
    }
    expect(localRow(id)!.pending_pin.server_error_attempts).toBe(19);
    expect(await layer.users.pushPendingPinNow(id)).toEqual({ rejected: 'Injected fault: status 500' });
    expect(localRow(id)).not.toHaveProperty('pending_pin');
    expect(await bcrypt.compare(demo('sara').pin, String(localRow(id)!.pin))).toBe(true);
    expect((await requestsTo('/pin-hash')).length).toBe(20);

    await layer.users.queuePinChange(id, '1357');
    await cloud.clearFaults();
    await cloud.fault({ path: '/api/users/*/pin-hash', status: 500, times: 5 });
    for (let n = 1; n <= 5; n++) expect(await layer.users.pushPendingPinNow(id)).toBe('retry');
    expect(await layer.users.pushPendingPinNow(id)).toBe('pushed');
    expect(await bcrypt.compare('1357', (await cloudUser(id)).pin_hash)).toBe(true);
  });
});

describe('the write queue', () => {
  it('runs writes one after another and passes each failure to its own caller only', async () => {
    const order: string[] = [];
    const slow = layer.users.serializeUserWrite(async () => {
      await new Promise((r) => setTimeout(r, 20));
      order.push('slow');
    });
    const failing = layer.users.serializeUserWrite(async () => {
      order.push('failing');
      throw new Error('boom');
    });
    const last = layer.users.serializeUserWrite(async () => {
      order.push('last');
      return 7;
    });
    await slow;
    await expect(failing).rejects.toThrow('boom');
    expect(await last).toBe(7);
    expect(order).toEqual(['slow', 'failing', 'last']);
  });
});

// Rows of the devcloud's own database, read from its file.
function cloudRows(sql: string, ...params: unknown[]) {
  const db = new Database(cloud.dbFile, { readonly: true, fileMustExist: true });
  try {
    return db.prepare(sql).all(...params) as Record<string, any>[];
  } finally {
    db.close();
  }
}

async function pinRefused(till: FreshCloudLayer, name: string, pin: string): Promise<string | undefined> {
  const e = await till.auth.authAdapter.pinLogin({ name, pin }).then(
    () => undefined,
    (failure) => failure,
  );
  return e?.response?.data?.message;
}

describe('deleted accounts', () => {
  it('are refused by PIN here at once and, after a pull, on another till', async () => {
    layer.session.setSessionUser({ id: demo('admin').id, role: 'admin' });
    const created = await layer.users.usersAdapter.create({ username: 'meron', full_name: 'Meron Tesfaye', role: 'cashier', pin: '5678' });
    const id = String((created.data as any).user.id);
    await layer.users.usersAdapter.getAll();
    const other = await freshCloudLayer({ apiBase: cloud.apiBase, keepStorage: true });
    try {
      await other.enroll();
      await other.users.usersAdapter.getAll();
      for (const till of [layer, other]) expect(await pinRefused(till, 'meron', '5678')).toBeUndefined();

      await layer.users.usersAdapter.delete(id);
      expect(localRow(id)).toBeUndefined();
      layer.setOnline(false);
      expect(await pinRefused(layer, 'meron', '5678')).toBe('Invalid PIN');
      layer.setOnline(true);

      // The cloud keeps it, turned off, without secrets, and tells every till.
      const [kept] = cloudRows('SELECT * FROM users WHERE id = ?', id);
      expect(kept).toMatchObject({ is_active: 0, pin_hash: null, password_hash: null });
      expect(kept.deleted_at).toBeTruthy();
      const changes = cloudRows("SELECT payload FROM change_events WHERE entity_type = 'user'").map((r) => JSON.parse(r.payload));
      expect(changes).toContainEqual({ id, deleted: true });

      // The other till still holds the hashes until its pull of the staff list.
      other.cache.clearCache();
      const listed = (await other.users.usersAdapter.getAll()).data.data!.users;
      expect(listed.map((u) => u.id)).not.toContain(id);
      expect(other.bridge.connection().prepare('SELECT id FROM users WHERE id = ?').get(id)).toBeUndefined();
      other.setOnline(false);
      expect(await pinRefused(other, 'meron', '5678')).toBe('Invalid PIN');
      other.setOnline(true);

      // The name is free again; the old account stays gone.
      const again = await layer.users.usersAdapter.create({ username: 'Meron', role: 'cashier', pin: '1357' });
      expect(again.status).toBe(201);
      const gone = await layer.users.usersAdapter.update(id, { full_name: 'Back again' }).catch((e) => e);
      expect(gone.response).toMatchObject({ status: 404, data: { message: 'User not found' } });
    } finally {
      other.dispose();
    }
  });
});

describe('a delete whose answer was lost', () => {
  it('is taken as done when the repeat finds the account gone, and the row leaves this till', async () => {
    layer.session.setSessionUser({ id: demo('admin').id, role: 'admin' });
    const sara = demo('sara');
    await cloud.fault({ mode: 'drop', method: 'DELETE', path: '/api/users/*', times: 1 });
    const lost = await layer.users.usersAdapter.delete(sara.id).catch((e) => e);
    expect(lost).toBeInstanceOf(Error);
    expect(localRow(sara.id)).toBeDefined();
    const again = await layer.users.usersAdapter.delete(sara.id);
    expect(again.data).toMatchObject({ status: 'success', message: 'User deleted' });
    expect(localRow(sara.id)).toBeUndefined();
    expect(cloudRows("SELECT count(*) AS n FROM change_events WHERE entity_type = 'user'")[0].n).toBe(1);
    // An id the till never had is still the cloud's refusal.
    const unknown = await layer.users.usersAdapter.delete('user-nobody').catch((e) => e);
    expect(unknown.response).toMatchObject({ status: 404, data: { message: 'User not found' } });
  });
});

describe('account administration refusals', () => {
  const owner = { id: 'user-owner-x', username: 'owner-x' };
  const long = (n: number) => 'x'.repeat(n);

  // [case, actor, method, route, body, status, message]
  const CASES: [string, string, string, string, Record<string, unknown> | unknown[], number, string][] = [
    ['own role', 'user-admin', 'PUT', '/users/user-admin', { role: 'cashier' }, 400, 'You cannot change your own role'],
    ['own state by edit', 'user-admin', 'PUT', '/users/user-admin', { is_active: false }, 400, 'You cannot deactivate your own account'],
    ['own state by toggle', 'user-admin', 'PATCH', '/users/user-admin/toggle-status', {}, 400, 'You cannot deactivate your own account'],
    ['own account deleted', 'user-admin', 'DELETE', '/users/user-admin', {}, 400, 'You cannot delete your own account'],
    ['own role in a batch', 'user-admin', 'POST', '/users/sync', { users: [{ id: 'user-sara', full_name: 'Sara T' }, { id: 'user-admin', role: 'waiter' }] }, 400, 'You cannot change your own role'],
    ['last administrator demoted', owner.id, 'PUT', '/users/user-admin', { role: 'cashier' }, 409, 'At least one active administrator must remain'],
    ['last administrator turned off', owner.id, 'PATCH', '/users/user-admin/toggle-status', {}, 409, 'At least one active administrator must remain'],
    ['last administrator deleted', owner.id, 'DELETE', '/users/user-admin', {}, 409, 'At least one active administrator must remain'],
    ['last administrator in a batch', owner.id, 'POST', '/users/sync', { users: [{ id: 'user-admin', is_active: 0 }] }, 409, 'At least one active administrator must remain'],
    ['username taken, other case and blanks', 'user-admin', 'POST', '/users', { username: ' CASHIER ', role: 'cashier', pin: '1234' }, 409, 'Username is already taken'],
    ['username taken on edit', 'user-admin', 'PUT', '/users/user-sara', { username: 'Abebe' }, 409, 'Username is already taken'],
    ['username taken on a profile', 'user-admin', 'PUT', '/auth/profile/user-sara', { username: 'abebe ' }, 409, 'Username is already taken'],
    ['PIN of three digits', 'user-admin', 'POST', '/users', { username: 'meron', role: 'cashier', pin: '123' }, 400, 'PIN must be 4 digits'],
    ['PIN with a letter', 'user-admin', 'PUT', '/users/user-sara', { pin: '12a4' }, 400, 'PIN must be 4 digits'],
    ['PIN as a number', 'user-admin', 'POST', '/users', { username: 'meron', role: 'cashier', pin: 1234 }, 400, 'PIN must be 4 digits'],
    ['PIN of five digits', 'user-admin', 'PUT', '/users/user-sara', { pin: '12345' }, 400, 'PIN must be 4 digits'],
    ['no secret', 'user-admin', 'POST', '/users', { username: 'meron', role: 'cashier' }, 400, 'A password or a PIN is required'],
    ['line break in a username', 'user-admin', 'POST', '/users', { username: 'mer\non', role: 'cashier', pin: '1234' }, 400, 'Username must not contain control characters'],
    ['tab in a full name', 'user-admin', 'PUT', '/users/user-sara', { full_name: 'Sara\tTadesse' }, 400, 'Full name must not contain control characters'],
    ['bell in a phone', 'user-admin', 'PUT', '/users/user-sara', { phone: '0911\u0007' }, 400, 'Phone must not contain control characters'],
    ['line separator in a profile name', 'user-admin', 'PUT', '/auth/profile/user-sara', { full_name: 'Sara\u2028T' }, 400, 'Full name must not contain control characters'],
    ['long username', 'user-admin', 'POST', '/users', { username: long(61), role: 'cashier', pin: '1234' }, 400, 'Username is too long'],
    ['long full name', 'user-admin', 'PUT', '/users/user-sara', { full_name: long(121) }, 400, 'Full name is too long'],
    ['long phone', 'user-admin', 'PUT', '/users/user-sara', { phone: long(41) }, 400, 'Phone is too long'],
    ['unknown role', 'user-admin', 'POST', '/users', { username: 'meron', role: 'chef', pin: '1234' }, 400, 'Unknown role: chef'],
  ];

  it('refuses each with a message naming what is wrong and writes nothing', async () => {
    const token = layer.enrollment.getDeviceToken()!;
    const made = await cloud.api('POST', '/users', {
      token,
      body: { user_id: 'user-admin', username: owner.username, role: 'owner', password: 'owner123' },
    });
    expect(made.status).toBe(201);
    const ownerId = String(made.body.data.user.id);
    const snapshot = () => ({
      users: cloudRows('SELECT * FROM users ORDER BY id'),
      changes: cloudRows('SELECT count(*) AS n FROM change_events')[0].n,
    });
    const before = snapshot();
    for (const [name, actor, method, route, body, status, message] of CASES) {
      const res = await cloud.api(method, route, { token, body: { ...(body as object), user_id: actor === owner.id ? ownerId : actor } });
      expect({ name, status: res.status, message: res.body?.message }).toEqual({ name, status, message });
    }
    expect(snapshot()).toEqual(before);
  });

  it('lets a second administrator demote the first, and stores names trimmed', async () => {
    const token = layer.enrollment.getDeviceToken()!;
    const second = await cloud.api('POST', '/users', {
      token,
      body: { user_id: 'user-admin', username: '  second  ', full_name: '  Second   Admin ', role: 'admin', password: 'second123' },
    });
    expect(second.body.data.user).toMatchObject({ username: 'second', full_name: 'Second   Admin', first_name: 'Second', last_name: 'Admin' });
    const demote = await cloud.api('PUT', '/users/user-admin', { token, body: { user_id: second.body.data.user.id, role: 'cashier' } });
    expect(demote.body.data.user).toMatchObject({ role: 'cashier', is_active: true });
  });
});
