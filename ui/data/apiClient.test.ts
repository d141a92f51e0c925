// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The cloud client against a real devcloud process: what it sends (seen in devcloud's request
// log), what it refuses to send, how failures are logged, and that the device token never
// reaches the console.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fingerprint } from '../../devcloud/testing/devcloud.mjs';
import { devcloudPerFile } from './testing/devcloudPerFile';
import { freshCloudLayer, type FreshCloudLayer } from './testing/cloudLayer';

const cloud = devcloudPerFile();
let layer: FreshCloudLayer;
let consoleCalls: unknown[][];

beforeEach(async () => {
  consoleCalls = [];
  for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
      consoleCalls.push([level, ...args]);
    });
  }
  layer = await freshCloudLayer({ apiBase: cloud.apiBase, commands: { 'plugin:app|version': () => '1.2.3' } });
});
afterEach(() => {
  // Whatever a test did, the device token never reached the console.
  const token = layer?.enrollment.getDeviceToken();
  if (token) {
    for (const call of consoleCalls) expect(JSON.stringify(call)).not.toContain(token);
  }
  vi.restoreAllMocks();
  layer?.dispose();
});

function calls(level: string) {
  return consoleCalls.filter((c) => c[0] === level).map((c) => c.slice(1));
}

async function apiEntries(since = 0) {
  return (await cloud.log(since)).filter((e) => e.method !== 'OPTIONS');
}

describe('before enrollment', () => {
  it('sends only the health probe and the enrollment, and refuses the rest unsent', async () => {
    const health = await layer.api.api.get('/health');
    expect(health.data.status).toBe('success');
    const err = await layer.api.api.get('/users').catch((e) => e);
    expect(layer.api.isCancelled(err)).toBe(true);
    expect(err.message).toBe('Blocked /users: device is not enrolled yet');
    const bad = await layer.api.api.post('/devices/enroll', { code: 'NOPE' }).catch((e) => e);
    expect(bad.response.status).toBe(400);
    expect((await apiEntries()).map((e) => `${e.method} ${e.path}`)).toEqual(['GET /api/health', 'POST /api/devices/enroll']);
    // The refused request is not logged as a failure.
    expect(calls('warn').concat(calls('error')).flat().join(' ')).not.toContain('/users');
  });
});

describe('after enrollment', () => {
  beforeEach(async () => {
    await layer.enroll();
    await cloud.clearLog();
  });

  it('sends the device token, the version, the client name and the page origin', async () => {
    await layer.api.api.get('/users');
    const [entry] = await apiEntries();
    const token = layer.enrollment.getDeviceToken()!;
    expect(entry.headers['x-device-token']).toBe(fingerprint(token));
    expect(entry.headers['x-app-version']).toBe('1.2.3');
    expect(entry.headers['x-app-client']).toBe(layer.api.APP_CLIENT_ID);
    expect(entry.origin).toBe('http://127.0.0.1:47813');
    expect(entry.status).toBe(200);
  });

  it('adds the signed-in user to write bodies only', async () => {
    layer.session.setSessionUser({ id: 'user-cashier', role: 'cashier' });
    const { api } = layer.api;
    const owned = { note: 'kept', user_id: 'someone-else' };
    const zero = { note: 'z', user_id: 0 };
    const cases: [string, () => Promise<unknown>, unknown][] = [
      ['DELETE /api/things/1', () => api.delete('/things/1'), { user_id: 'user-cashier' }],
      ['POST /api/things', () => api.post('/things', owned), owned],
      ['POST /api/things/zero', () => api.post('/things/zero', zero), { note: 'z', user_id: 'user-cashier' }],
      ['PUT /api/things/empty', () => api.put('/things/empty', { user_id: '' }), { user_id: 'user-cashier' }],
      ['PATCH /api/things/list', () => api.patch('/things/list', [1, 2]), [1, 2]],
      ['GET /api/things', () => api.get('/things'), null],
      ['POST /api/auth/logout', () => api.post('/auth/logout'), null],
      ['PUT /api/auth/profile/user-cashier', () => api.put('/auth/profile/user-cashier', { full_name: 'A B' }), { full_name: 'A B' }],
    ];
    for (const [, send] of cases) await send().catch(() => undefined);
    const entries = await apiEntries();
    expect(entries.map((e) => `${e.method} ${e.path}`)).toEqual(cases.map((c) => c[0]));
    entries.forEach((e, i) => expect(e.body, cases[i][0]).toEqual(cases[i][2]));
    // The caller's own object is left as it was.
    expect(zero.user_id).toBe(0);
  });

  it('logs failed answers by status, and nothing for sign-in paths', async () => {
    const { api } = layer.api;
    const cases: [number, unknown, string, 'error' | 'warn', string[]][] = [
      [401, {}, '/things', 'error', ['Unauthorized access. Please login again.']],
      [403, {}, '/things', 'warn', ['Access forbidden. Insufficient permissions.']],
      [404, {}, '/things', 'warn', ['Resource not found:', '/things']],
      [409, { message: 'User already exists' }, '/things', 'error', ['User already exists']],
      [409, {}, '/things', 'error', ['Conflict error occurred.']],
      [500, {}, '/things', 'warn', ['Server error. Please try again later.']],
      [418, { message: 'Short and stout' }, '/things', 'warn', ['Short and stout']],
      [422, {}, '/things', 'warn', ['An error occurred.']],
    ];
    for (const [status, body, path, level, expected] of cases) {
      await cloud.clearFaults();
      await cloud.fault({ method: 'GET', path: `/api${path}`, status, body });
      consoleCalls = [];
      const err = await api.get(path).catch((e) => e);
      expect(err.response.status).toBe(status);
      expect(calls(level), `${status}`).toEqual([expected]);
    }
    await cloud.clearFaults();
    await cloud.fault({ path: '/api/auth/login', status: 401 });
    consoleCalls = [];
    const err = await api.post('/auth/login', { username: 'x', password: 'y' }).catch((e) => e);
    expect(err.response.status).toBe(401);
    expect(consoleCalls).toEqual([]);
  });

  it('gives up after its time limit and on a dropped connection, without logging', async () => {
    const { api } = layer.api;
    await cloud.fault({ mode: 'hang', path: '/api/users' });
    const slow = await api.get('/users', { timeout: 300 }).catch((e) => e);
    expect(slow.response).toBeUndefined();
    expect(layer.api.isRetryableError(slow)).toBe(true);
    await cloud.clearFaults();
    await cloud.fault({ mode: 'down' });
    const down = await api.get('/users').catch((e) => e);
    expect(down.response).toBeUndefined();
    expect(layer.api.isRetryableError(down)).toBe(true);
    expect(calls('warn').concat(calls('error'))).toEqual([]);
    const faulted = (await cloud.log()).filter((e) => e.fault);
    expect(faulted.map((e) => e.fault)).toEqual(['hang', 'down']);
  });

  it('keeps the device token out of failures and their logged form', async () => {
    const token = layer.enrollment.getDeviceToken()!;
    await cloud.fault({ path: '/api/users', status: 500 });
    const err = await layer.api.api.get('/users').catch((e) => e);
    expect(JSON.stringify(err.toJSON ? err.toJSON() : err)).not.toContain(token);
    expect(JSON.stringify(err.config.headers)).not.toContain(token);
    const ok = await layer.api.api.get('/health');
    expect(JSON.stringify(ok.config.headers)).not.toContain(token);
    const { redactForLog, logError } = await import('./safeLog');
    const shown = redactForLog(err) as Record<string, unknown>;
    expect(shown).toMatchObject({ status: 500, method: 'GET', url: '/users' });
    expect(JSON.stringify(shown)).not.toContain(token);
    logError('failed:', Object.assign(new Error(`x ${token} y`), { config: { headers: { 'x-device-token': token } } }));
    expect(JSON.stringify(consoleCalls)).toContain('[redacted]');
  });
});

describe('online test and stubs', () => {
  it('follows the sync engine flag before the browser', () => {
    expect(navigator.onLine).toBe(true);
    expect(layer.api.isOnline()).toBe(true);
    layer.setOnline(false);
    expect(layer.api.isOnline()).toBe(false);
    layer.setOnline(true);
    expect(layer.api.isOnline()).toBe(true);
  });

  it('answers stubbed operations with an empty success and a warning', async () => {
    const res = await layer.registry.services.sync.getConfig();
    expect(res).toEqual({ data: { status: 'success', data: [] }, status: 200, statusText: 'OK', headers: {}, config: {} });
    expect(calls('warn')).toEqual([["[API STUB] The backend module 'Sync' is not implemented yet."]]);
  });

  it('builds local answers in the envelope', () => {
    const { localAnswer, localNotFound, localFailure } = layer.api;
    expect(localAnswer({ a: 1 }, 201)).toMatchObject({ data: { status: 'success', data: { a: 1 } }, status: 201, statusText: 'Created' });
    expect(localNotFound('User not found locally')).toMatchObject({ status: 404, statusText: 'Not Found', data: { status: 'error' } });
    const f = localFailure(409, 'User already exists');
    expect(f.message).toBe('User already exists');
    expect(f.response).toMatchObject({ status: 409, data: { status: 'error', message: 'User already exists' } });
  });

  it('removes trailing slashes from the base and uses paths as given without one', () => {
    expect(layer.api.normalizeBaseUrl(' http://h:1/api// ')).toBe('http://h:1/api');
    layer.api.setApiBaseUrl('');
    expect(layer.api.api.defaults.baseURL).toBeUndefined();
  });
});

describe('through the page', () => {
  it('passes the CORS preflight from the page origin and sends its headers', async () => {
    const page = await freshCloudLayer({ apiBase: cloud.apiBase, transport: 'page', commands: { 'plugin:app|version': () => '1.2.3' } });
    try {
      await page.enroll();
      await page.api.api.get('/users');
      const entries = await cloud.log();
      const preflight = entries.find((e) => e.method === 'OPTIONS' && e.path === '/api/users');
      expect(preflight?.status).toBe(204);
      expect(preflight?.headers['access-control-request-headers']).toContain('x-device-token');
      const get = entries.find((e) => e.method === 'GET' && e.path === '/api/users');
      expect(get?.status).toBe(200);
      expect(get?.origin).toBe('http://127.0.0.1:47813');
      expect(get?.headers['x-device-token']).toBe(fingerprint(page.enrollment.getDeviceToken()!));
    } finally {
      page.dispose();
    }
  });
});
