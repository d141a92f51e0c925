// The cloud stand-in itself, as a real process: origins it serves, device tokens, its request
// log (secrets only as fingerprints), scriptable faults, input checks and its demo data.
import Database from 'better-sqlite3';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import { fingerprint, httpJson, startDevcloud } from '../../../devcloud/testing/devcloud.mjs';
import { devcloudPerFile } from './devcloudPerFile';

const cloud = devcloudPerFile();
let token: string;

beforeEach(async () => {
  token = (await cloud.enroll()).token;
  await cloud.clearLog();
});

function preflight(origin: string, headers = 'content-type,x-device-token') {
  return httpJson(`${cloud.apiBase}/users`, {
    method: 'OPTIONS',
    headers: { origin, 'access-control-request-method': 'POST', 'access-control-request-headers': headers },
  });
}

const admin = () => cloud.demo.users.find((u) => u.role === 'admin')!;

describe('origins', () => {
  it('lets the till window and browser mode call it, and no other page', async () => {
    const cases: [string, boolean][] = [
      ['till://app', true],
      ['http://127.0.0.1:47813', true],
      ['http://127.0.0.1:5173', true],
      ['http://localhost:47813', true],
      ['http://localhost', true],
      ['https://127.0.0.1:47813', false],
      ['http://127.0.0.1.example.com', false],
      ['http://example.com', false],
      ['till://other', false],
      ['null', false],
    ];
    for (const [origin, allowed] of cases) {
      const r = await preflight(origin);
      expect(r.status, origin).toBe(allowed ? 204 : 403);
      expect(r.headers['access-control-allow-origin'], origin).toBe(allowed ? origin : undefined);
      if (allowed) expect(String(r.headers['access-control-allow-headers'])).toContain('x-device-token');
    }
    expect((await preflight('till://app', 'content-type,x-evil')).status).toBe(403);
    // A page of another origin gets nothing done, not even a plain request.
    const foreign = await httpJson(`${cloud.apiBase}/health`, { headers: { origin: 'http://example.com' } });
    expect(foreign.status).toBe(403);
    const own = await httpJson(`${cloud.apiBase}/health`, { headers: { origin: 'till://app' } });
    expect(own.status).toBe(200);
    expect(own.headers['access-control-allow-origin']).toBe('till://app');
  });
});

describe('devices', () => {
  it('answers only enrolled devices outside health and enrollment', async () => {
    expect((await cloud.api('GET', '/health')).status).toBe(200);
    const cases: [string | undefined, number, string][] = [
      [undefined, 401, 'Device is not enrolled'],
      ['f'.repeat(64), 401, 'Unknown device token'],
      [token, 200, ''],
    ];
    for (const [t, status, message] of cases) {
      const r = await cloud.api('GET', '/users', { token: t });
      expect(r.status).toBe(status);
      if (message) expect(r.body).toEqual({ status: 'error', message });
    }
    expect((await cloud.api('POST', '/devices/enroll', { body: { code: 'NOPE' } })).body.message).toBe('Invalid or expired enrollment code');
    expect((await cloud.api('POST', '/devices/enroll', { body: {} })).body.message).toBe('Enrollment code is required');
  });
});

describe('request log', () => {
  it('shows secrets only as fingerprints', async () => {
    const a = admin();
    await cloud.api('POST', '/auth/login', { token, body: { username: a.username, password: a.password } });
    await cloud.api('POST', '/devices/enroll', { body: { code: cloud.demo.enrollment_code } });
    const entries = await cloud.log();
    const text = JSON.stringify(entries);
    for (const secret of [a.password, token, cloud.demo.enrollment_code]) expect(text).not.toContain(secret);
    expect(entries[0]).toMatchObject({
      method: 'POST',
      path: '/api/auth/login',
      status: 200,
      body: { username: a.username, password: `[redacted ${fingerprint(a.password)}]` },
      headers: { 'x-device-token': fingerprint(token) },
    });
    expect(entries[1].body.code).toBe(`[redacted ${fingerprint(cloud.demo.enrollment_code)}]`);
    const since = await cloud.log(entries[0].seq);
    expect(since.map((e) => e.seq)).toEqual([entries[1].seq]);
  });
});

describe('faults', () => {
  it('answers a scripted status a given number of times on matching routes only', async () => {
    await cloud.fault({ method: 'GET', path: '/api/users/*', status: 503, times: 2 });
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await cloud.api('GET', `/users/${admin().id}`, { token })).status);
    expect(statuses).toEqual([503, 503, 200]);
    expect((await cloud.api('GET', '/users', { token })).status).toBe(200);
    expect((await cloud.log()).map((e) => e.fault)).toEqual(['status', 'status', null, null]);
  });

  it('drops connections while down, but keeps its admin routes and preflights of other faults', async () => {
    await cloud.fault({ path: '/api/**', status: 500 });
    expect((await preflight('till://app')).status).toBe(204);
    await cloud.clearFaults();
    await cloud.fault({ mode: 'down' });
    await expect(cloud.api('GET', '/health')).rejects.toThrow();
    expect((await cloud.log()).at(-1)?.fault).toBe('down');
    await cloud.clearFaults();
    expect((await cloud.api('GET', '/health')).status).toBe(200);
  });

  it('refuses a fault it cannot play', async () => {
    for (const fault of [{ mode: 'explode' }, { status: 99 }, { mode: 'status', status: 500, times: 0 }, { mode: 'hang', path: 'api' }]) {
      const r = await httpJson(`${cloud.origin}/__dev/faults`, { method: 'POST', body: fault });
      expect(r.status, JSON.stringify(fault)).toBe(400);
    }
  });
});

describe('input', () => {
  it('refuses bad and unauthorised requests with a clear answer', async () => {
    const a = admin();
    const cashier = cloud.demo.users.find((u) => u.role === 'cashier')!;
    const cases: [string, string, unknown, number, string][] = [
      ['POST', '/auth/login', { username: "admin' OR '1'='1", password: 'x' }, 401, 'Invalid credentials'],
      ['POST', '/auth/login', { username: 'admin' }, 400, 'Username and password are required'],
      ['POST', `/users/${cashier.id}/pin-hash`, { pin_hash: '1234' }, 400, 'pin_hash must be a bcrypt hash'],
      [
        'POST',
        `/users/${cashier.id}/pin-hash`,
        { pin_hash: `$2a$10$${'a'.repeat(53)}`, previous_pin_hash: `$2a$10$${'b'.repeat(53)}` },
        409,
        'The PIN was changed elsewhere; refresh the staff list and try again',
      ],
      ['POST', `/users/${cashier.id}/change-password`, { current_password: 'nope', new_password: 'abcdef' }, 400, 'Current password is incorrect'],
      ['POST', '/users', { username: 'x', password: 'abcd', role: 'cashier', user_id: cashier.id }, 403, 'Administrator permissions are required'],
      ['POST', '/users', { username: 'x', password: 'abcd', role: 'chef', user_id: a.id }, 400, 'Unknown role: chef'],
      ['DELETE', `/users/${a.id}`, { user_id: a.id }, 400, 'You cannot delete your own account'],
      ['PUT', `/auth/profile/${cashier.id}`, { username: 'ADMIN' }, 409, 'Username is already taken'],
      ['GET', '/users/nobody', undefined, 404, 'User not found'],
      ['GET', '/nowhere', undefined, 404, 'Not found: /api/nowhere'],
      ['DELETE', '/health', undefined, 405, 'Method DELETE is not allowed on /api/health'],
    ];
    for (const [method, path, body, status, message] of cases) {
      const r = await cloud.api(method, path, { token, body });
      expect(r.status, `${method} ${path}`).toBe(status);
      expect(r.body, `${method} ${path}`).toEqual({ status: 'error', message });
    }
    const bad = await new Promise<number>((resolve, reject) => {
      import('node:http').then(({ request }) => {
        const req = request(`${cloud.apiBase}/auth/login`, { method: 'POST', headers: { 'content-type': 'application/json', 'x-device-token': token } }, (res) => {
          res.resume();
          resolve(res.statusCode!);
        });
        req.on('error', reject);
        req.end('{"username":');
      });
    });
    expect(bad).toBe(400);
    const big = await cloud.api('POST', '/users/sync', { token, body: { users: [], pad: 'x'.repeat(1024 * 1024) } });
    expect(big.status).toBe(413);
  });
});

describe('data', () => {
  it('keeps its file for its owner only and seeds the demo business', async () => {
    expect(statSync(cloud.dbFile).mode & 0o777).toBe(0o600);
    const db = new Database(cloud.dbFile, { readonly: true, fileMustExist: true });
    try {
      const kinds = db.prepare('SELECT kind, count(*) AS n FROM records GROUP BY kind ORDER BY kind').all();
      expect(kinds).toEqual(
        expect.arrayContaining([
          { kind: 'categories', n: 4 },
          { kind: 'main_categories', n: 2 },
          { kind: 'menu_items', n: 8 },
          { kind: 'payment_methods', n: 3 },
          { kind: 'tables', n: 8 },
          { kind: 'organizations', n: 2 },
          { kind: 'couriers', n: 2 },
          { kind: 'delivery_places', n: 3 },
          { kind: 'delivery_methods', n: 2 },
          { kind: 'roles', n: 4 },
          { kind: 'recipes', n: 2 },
          { kind: 'inventory_items', n: 4 },
        ]),
      );
    } finally {
      db.close();
    }
    const users = (await cloud.api('GET', '/users', { token })).body.data.users;
    expect(users.map((u: { role: string }) => u.role).sort()).toEqual(['admin', 'cafe_waiter', 'cashier', 'waiter']);
    for (const u of users) {
      expect(u.pin_hash).toMatch(/^\$2[aby]\$10\$/);
      expect(u.password_hash).toMatch(/^\$2[aby]\$10\$/);
    }
  });

  it('lets every demo user sign in with its password and with its PIN, and not with another', async () => {
    for (const u of cloud.demo.users) {
      const tries: [Record<string, string>, number][] = [
        [{ password: u.password }, 200],
        [{ pin: u.pin }, 200],
        [{ password: `${u.password}x` }, 401],
        [{ pin: u.pin === '9999' ? '9998' : '9999' }, 401],
      ];
      for (const [secret, status] of tries) {
        const r = await cloud.api('POST', '/auth/login', { token, body: { username: u.username, ...secret } });
        expect([u.username, Object.keys(secret)[0], r.status]).toEqual([u.username, Object.keys(secret)[0], status]);
      }
    }
  });

  it('writes its port to the file it is given', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'devcloud-port-'));
    const other = await startDevcloud({ env: { DEVCLOUD_PORT_FILE: join(dir, 'port') } });
    try {
      expect(readFileSync(join(dir, 'port'), 'utf8').trim()).toBe(String(other.port));
    } finally {
      await other.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
