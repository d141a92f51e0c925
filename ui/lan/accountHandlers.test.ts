// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// A waiter's account and cloud requests from the phone, over the real local database and a real
// devcloud with its faults; only the hub's commands are answered here.
import bcrypt from 'bcryptjs';
import Database from 'better-sqlite3';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { freshCloudLayer, type FreshCloudLayer } from '../data/testing/cloudLayer';

const cloud = devcloudPerFile();

type Handlers = typeof import('./accountHandlers');

let layer: FreshCloudLayer;
let h: Handlers;
let hub: { tls: boolean | 'fail' };
let clock: number;

const ABEBE = { id: 'user-abebe', full_name: 'Abebe Kebede', username: 'abebe', role: 'cafe_waiter' };
const SARA = { id: 'user-sara', full_name: 'Sara Tadesse', username: 'sara', role: 'waiter' };

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  hub = { tls: true };
  clock = Date.parse('2026-01-05T09:00:00.000Z');
  layer = await freshCloudLayer({
    apiBase: cloud.apiBase,
    commands: {
      lan_status: () => {
        if (hub.tls === 'fail') throw 'hub not running';
        return { running: true, tls: hub.tls, port: 47800 };
      },
      lan_publish_catalog: () => null,
    },
  });
  await layer.enroll();
  // The staff list as the sync leaves it on the till.
  await layer.users.usersAdapter.getAll();
  h = await import('./accountHandlers');
  h.setAccountClock(() => clock);
  await cloud.clearLog();
});

afterEach(async () => {
  await h.accountBackgroundWork();
  vi.restoreAllMocks();
  layer.dispose();
});

function cloudSql<T = Record<string, any>>(sql: string, ...params: unknown[]): T[] {
  const db = new Database(cloud.dbFile, { fileMustExist: true });
  try {
    const stmt = db.prepare(sql);
    return (stmt.reader ? stmt.all(...params) : (stmt.run(...params), [])) as T[];
  } finally {
    db.close();
  }
}

const localUser = (id: string) => layer.rows.readRowById('users', id);
const requests = async (part: string) => (await cloud.log()).filter((e) => e.path.includes(part)).map((e) => `${e.method} ${e.path}`);

async function refusal(p: Promise<unknown>) {
  const e = await p.then(
    () => null,
    (x: unknown) => x,
  );
  expect(e, 'the request was not refused').not.toBeNull();
  return e as any;
}

async function expectRefused(p: Promise<unknown>, status: number, code: string, message: string) {
  const e = await refusal(p);
  expect(e.name).toBe('LanRequestError');
  expect({ status: e.status, code: e.code, message: e.message }).toEqual({ status, code, message });
}

describe('profile change', () => {
  const change = (input: unknown, waiter_id: unknown = ABEBE.id) => h.handleUpdateProfile({ waiter_id, input });

  it.each([
    [{ full_name: '  ', username: 'abebe' }, 400, 'invalid_request', 'Full name is required'],
    [{ username: 'abebe' }, 400, 'invalid_request', 'Full name is required'],
    [{ full_name: 'Abebe', username: '  ab  ' }, 400, 'invalid_request', 'Username must be at least 3 characters'],
    [{ full_name: 'Abebe', username: 42 }, 400, 'invalid_request', 'Username must be at least 3 characters'],
    [{ full_name: 'Abebe', username: ' SARA ' }, 409, 'username_taken', 'The username "SARA" is already taken'],
  ])('refuses %j', async (input, status, code, message) => {
    await expectRefused(change(input), status, code, message);
    expect(await requests('/auth/profile')).toEqual([]);
  });

  it('is sent to the cloud while it answers, names trimmed', async () => {
    const answer = await change({ full_name: ' Abebe K. ', username: ' abebe2 ' });
    expect(answer).toEqual({ user: { id: ABEBE.id, full_name: 'Abebe K.', username: 'abebe2', role: 'cafe_waiter' } });
    expect(cloudSql('SELECT full_name, username FROM users WHERE id = ?', ABEBE.id)).toEqual([{ full_name: 'Abebe K.', username: 'abebe2' }]);
    expect(await localUser(ABEBE.id)).toMatchObject({ full_name: 'Abebe K.', username: 'abebe2' });
  });

  it.each([
    ['down', { mode: 'down' as const, path: '/api/auth/profile/**' }],
    ['503', { status: 503, path: '/api/auth/profile/**', method: 'PUT' }],
  ])('is kept on the till and pushed later while the cloud is %s', async (_label, fault) => {
    await cloud.fault(fault);
    expect(await change({ full_name: 'Abebe K.', username: 'abebe2' })).toEqual({
      user: { id: ABEBE.id, full_name: 'Abebe K.', username: 'abebe2' },
      queued: true,
    });
    expect(await localUser(ABEBE.id)).toMatchObject({ full_name: 'Abebe K.', username: 'abebe2', pending_profile: { username: 'abebe2' } });
    expect(cloudSql('SELECT username FROM users WHERE id = ?', ABEBE.id)).toEqual([{ username: 'abebe' }]);
    await cloud.clearFaults();
    expect(await layer.users.pushPendingUserChanges()).toBe(1);
    expect(cloudSql('SELECT full_name, username FROM users WHERE id = ?', ABEBE.id)).toEqual([{ full_name: 'Abebe K.', username: 'abebe2' }]);
  });

  it("passes the cloud's refusal on and keeps nothing", async () => {
    await cloud.fault({ status: 409, path: '/api/auth/profile/**', method: 'PUT', body: { status: 'error', error: 'username_taken', message: 'Username is already taken' } });
    const e = await refusal(change({ full_name: 'Abebe', username: 'newname' }));
    const { toLanRequestError } = await import('./requestKit');
    expect(toLanRequestError(e)).toMatchObject({ status: 409, code: 'username_taken', message: 'Username is already taken' });
    expect(await localUser(ABEBE.id)).toMatchObject({ username: 'abebe' });
    expect((await localUser(ABEBE.id))!.pending_profile).toBeUndefined();
  });

  it('is stored without a cloud request while offline', async () => {
    layer.setOnline(false);
    expect(await change({ full_name: 'Abebe', username: 'abebe' })).toMatchObject({ queued: true });
    expect(await cloud.log()).toEqual([]);
  });
});

describe('PIN change', () => {
  const change = (input: unknown) => h.handleChangePin({ waiter_id: ABEBE.id, input });
  const pinWorks = async (pin: string) => (await layer.auth.verifyWaiterPin(ABEBE.id, pin)) !== null;
  const setCloudPin = async (pin: string) =>
    cloudSql('UPDATE users SET pin_hash = ? WHERE id = ?', await bcrypt.hash(pin, 4), ABEBE.id);

  it.each([
    [{ new_pin: '1234' }, 'Current PIN is required'],
    [{ current_pin: '3333', new_pin: '12a4' }, 'New PIN must be exactly 4 digits'],
    [{ current_pin: '3333', new_pin: '123' }, 'New PIN must be exactly 4 digits'],
    [{ current_pin: '3333', new_pin: '12345' }, 'New PIN must be exactly 4 digits'],
    [{ current_pin: '3333', new_pin: ' 1234' }, 'New PIN must be exactly 4 digits'],
  ])('refuses %j', async (input, message) => {
    await expectRefused(change(input), 400, 'invalid_request', message);
    expect(await pinWorks('3333')).toBe(true);
  });

  it('is pushed at once while the cloud answers', async () => {
    expect(await change({ current_pin: '3333', new_pin: '5678' })).toEqual({ ok: true, queued: false });
    expect(await pinWorks('5678')).toBe(true);
    const [{ pin_hash }] = cloudSql<{ pin_hash: string }>('SELECT pin_hash FROM users WHERE id = ?', ABEBE.id);
    expect(await bcrypt.compare('5678', pin_hash)).toBe(true);
  });

  it('succeeds after one refresh when the PIN was changed at the cloud a moment ago', async () => {
    await setCloudPin('7777');
    expect(await change({ current_pin: '7777', new_pin: '8888' })).toEqual({ ok: true, queued: false });
    expect(await requests('/api/users')).toEqual(['GET /api/users', 'POST /api/users/user-abebe/pin-hash']);
  });

  it('reads the users again after a miss at most once a minute per waiter', async () => {
    await expectRefused(change({ current_pin: '0000', new_pin: '8888' }), 401, 'invalid_pin', 'Current PIN is incorrect');
    await expectRefused(change({ current_pin: '0001', new_pin: '8888' }), 401, 'invalid_pin', 'Current PIN is incorrect');
    expect(await requests('/api/users')).toEqual(['GET /api/users']);
    // Another waiter has a minute of his own.
    await expectRefused(h.handleChangePin({ waiter_id: SARA.id, input: { current_pin: '0000', new_pin: '1234' } }), 401, 'invalid_pin', 'Current PIN is incorrect');
    expect(await requests('/api/users')).toHaveLength(2);
    clock += 59_999;
    await setCloudPin('7777');
    await expectRefused(change({ current_pin: '7777', new_pin: '8888' }), 401, 'invalid_pin', 'Current PIN is incorrect');
    clock += 1;
    expect(await change({ current_pin: '7777', new_pin: '8888' })).toEqual({ ok: true, queued: false });
  });

  it('is kept on the till while the cloud is down, works at once, and is pushed later', async () => {
    await cloud.fault({ mode: 'down', path: '/api/users/**' });
    expect(await change({ current_pin: '3333', new_pin: '5678' })).toEqual({ ok: true, queued: true });
    expect(await pinWorks('5678')).toBe(true);
    await cloud.clearFaults();
    expect(await layer.users.pushPendingUserChanges()).toBe(1);
    const [{ pin_hash }] = cloudSql<{ pin_hash: string }>('SELECT pin_hash FROM users WHERE id = ?', ABEBE.id);
    expect(await bcrypt.compare('5678', pin_hash)).toBe(true);
  });

  it('is queued offline', async () => {
    layer.setOnline(false);
    expect(await change({ current_pin: '3333', new_pin: '5678' })).toEqual({ ok: true, queued: true });
    expect(await cloud.log()).toEqual([]);
  });

  it("answers the cloud's rejection as a conflict and puts the old PIN back", async () => {
    await cloud.fault({ status: 409, method: 'POST', path: '/api/users/*/pin-hash', body: { status: 'error', message: 'The PIN was changed elsewhere' } });
    await expectRefused(change({ current_pin: '3333', new_pin: '5678' }), 409, 'pin_conflict', 'The PIN was changed elsewhere');
    expect(await pinWorks('3333')).toBe(true);
    expect(await pinWorks('5678')).toBe(false);
  });
});

describe('payment reference check', () => {
  const check = (order_id: unknown, input: unknown, waiter: unknown = ABEBE) => h.handleVerifyReceipt({ waiter, order_id, input });
  const good = { reference: ' FT123 ', payment_method: 'telebirr' };

  async function order(id: string, owner: Record<string, string>, toCloud: boolean) {
    const o = { id, order_number: 5, total_amount: 90, status: 'pending', items: [], meta: {}, created_at: new Date().toISOString(), ...owner };
    await layer.rows.upsertRow('orders', { ...o, synced: 1 });
    if (toCloud) expect((await cloud.api('POST', '/orders', { token: layer.enrollment.getDeviceToken()!, body: o })).status).toBe(201);
  }

  it.each([
    [{ payment_method: 'telebirr' }, 'Enter the transaction ID'],
    [{ reference: 'FT1', payment_method: ' ' }, 'Pick how the customer paid'],
  ])('refuses %j', async (input, message) => {
    await expectRefused(check('o-1', input), 400, 'invalid_request', message);
  });

  it('hands the reference to the cloud and takes the order back with it', async () => {
    await order('o-1', { waiter_id: ABEBE.id }, true);
    const answer = (await check('o-1', good)) as any;
    expect(answer.receipt).toMatchObject({ order_id: 'o-1', reference: 'FT123', payment_method: 'telebirr', waiter_id: ABEBE.id, waiter_name: 'Abebe Kebede' });
    await h.accountBackgroundWork();
    const local = await layer.rows.readRowById('orders', 'o-1');
    expect(local!.meta).toMatchObject({ waiter_receipt: { reference: 'FT123' } });
  });

  it.each([
    ['another waiter (waiter_id)', { waiter_id: SARA.id }],
    ['another waiter (employee_id)', { employee_id: SARA.id }],
    ['another waiter (created_by_id)', { created_by_id: SARA.id }],
  ])("refuses an order of %s", async (_label, owner) => {
    await order('o-2', owner, true);
    await expectRefused(check('o-2', good), 403, 'not_your_order', 'You can only check payments for your own orders');
    expect(await requests('/payment-verifications')).toEqual([]);
  });

  it('tells an order the till does not have from one the cloud does not have yet', async () => {
    await expectRefused(check('o-none', good), 404, 'not_found', 'Order not found');
    await expectRefused(check(undefined, good), 404, 'not_found', 'Order not found');
    await order('o-3', { waiter_id: ABEBE.id }, false);
    await expectRefused(check('o-3', good), 404, 'not_found', "This order hasn't reached the server yet. Try again in a minute.");
  });

  it('refuses while offline', async () => {
    await order('o-4', { waiter_id: ABEBE.id }, false);
    layer.setOnline(false);
    await expectRefused(
      check('o-4', good),
      503,
      'offline',
      "The cashier has no internet, so the receipt can't be checked now. Tell the cashier the transaction ID.",
    );
  });
});

describe('online access', () => {
  const ask = () => h.handleOnlineAccess({ waiter: ABEBE, phone_id: 'ph-9', phone_name: ' Abebe phone ' });
  const NOT_ENCRYPTED = "This till can't hand out online access while its connection to phones isn't encrypted.";

  it('grants a cloud token of its own to the phone over TLS', async () => {
    const grant = (await ask()) as any;
    expect(grant).toEqual({
      api_url: cloud.apiBase,
      device_token: expect.stringMatching(/^[0-9a-f]{64}$/),
      business_id: cloud.demo.business.id,
      branch_id: cloud.demo.branch.id,
      branch_name: 'Test till',
    });
    expect((await cloud.log()).find((e) => e.path === '/api/devices/waiter-phones')!.body).toEqual({ phone_id: 'ph-9', name: 'Abebe phone' });
    expect((await cloud.api('GET', '/waiter-calls', { token: grant.device_token })).status).toBe(200);
  });

  it.each([
    ['over plain HTTP', false],
    ['when the hub status cannot be read', 'fail' as const],
  ])('is refused %s, before the cloud is asked', async (_label, tls) => {
    hub.tls = tls;
    await expectRefused(ask(), 503, 'offline', NOT_ENCRYPTED);
    expect(await requests('/devices')).toEqual([]);
  });

  it('is refused offline, without a branch, and without a web address for the cloud', async () => {
    layer.setOnline(false);
    await expectRefused(ask(), 503, 'offline', 'The cashier has no internet right now. Try again later.');
    layer.setOnline(true);
    layer.api.setApiBaseUrl('till://cloud');
    await expectRefused(ask(), 503, 'offline', "This till isn't set up for online access.");
    layer.api.setApiBaseUrl(cloud.apiBase);
    const e = layer.enrollment.getEnrollment()!;
    await layer.enrollment.saveEnrollment({ ...e, branchId: '' });
    await expectRefused(ask(), 503, 'offline', "This till isn't set up for online access.");
    expect(await requests('/devices/waiter')).toEqual([]);
  });

  it('refuses an answer without a token', async () => {
    await cloud.fault({ status: 201, path: '/api/devices/waiter-phones', method: 'POST', body: { status: 'success' } });
    await expectRefused(ask(), 500, 'http', "The server didn't issue a token");
  });
});

describe('table calls', () => {
  it('lists the open calls and acknowledges one in the waiter\'s name', async () => {
    const call = await cloud.waiterCall({ table_number: 4, quiet: true });
    const listed = (await h.handleWaiterCalls({ waiter: ABEBE })) as any;
    expect(listed.calls.map((c: any) => c.id)).toEqual([call.id]);
    const acked = (await h.handleAckWaiterCall({ waiter: { id: 'w', username: 'abebe' }, call_id: call.id })) as any;
    expect(acked.call).toMatchObject({ id: call.id, status: 'acknowledged', acked_by: 'abebe' });
    expect(((await h.handleWaiterCalls({})) as any).calls).toEqual([]);
  });

  it('answers an empty list offline and refuses an acknowledgement', async () => {
    await cloud.waiterCall({ table_number: 4, quiet: true });
    layer.setOnline(false);
    expect(await h.handleWaiterCalls({ waiter: ABEBE })).toEqual({ calls: [] });
    await expectRefused(h.handleAckWaiterCall({ waiter: ABEBE, call_id: 'c-1' }), 503, 'offline', 'The cashier has no internet right now.');
    expect(await requests('/waiter-calls')).toEqual([]);
  });
});
