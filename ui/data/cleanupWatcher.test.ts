// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// Clean-up requests against a real devcloud: filed by the till's administrator, approved by the
// owner, seen by the watcher, wiped over the real SQLite file, then confirmed; a failed wipe is not
// confirmed, unsynced rows hold the wipe back, and a lost confirmation is sent again without a
// second wipe.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { httpJson, startDevcloud, type RunningDevcloud } from '../../devcloud/testing/devcloud.mjs';
import { freshCloudLayer, type FreshCloudLayer } from './testing/cloudLayer';
import { WAIT } from './testing/wait';

let cloud: RunningDevcloud;
let t: FreshCloudLayer;
let requests: typeof import('./cleanupRequests');
let watcherMod: typeof import('./cleanupWatcher');

beforeAll(async () => {
  cloud = await startDevcloud();
});
afterAll(async () => {
  await cloud?.stop();
});

let dbDir: string;

async function freshTill(keepStorage = false) {
  t = await freshCloudLayer({ apiBase: cloud.apiBase, keepStorage, dir: dbDir });
  if (!keepStorage) await t.enroll();
  else await t.enrollment.loadEnrollment();
  requests = await import('./cleanupRequests');
  watcherMod = await import('./cleanupWatcher');
  signIn('admin');
}

function signIn(username: string) {
  const u = cloud.demo.users.find((x: { username: string }) => x.username === username)!;
  t.session.setSessionUser({ id: u.id, role: u.role, username: u.username, full_name: u.full_name });
}

beforeEach(async () => {
  dbDir = mkdtempSync(join(tmpdir(), 'till-cleanup-'));
  await cloud.reset();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  await freshTill();
});
afterEach(() => {
  vi.restoreAllMocks();
  t?.dispose();
  rmSync(dbDir, { recursive: true, force: true });
});

const conn = () => t.bridge.connection();
const count = (table: string, where = '1 = 1') => (conn().prepare(`SELECT count(*) AS n FROM "${table}" WHERE ${where}`).get() as { n: number }).n;

function seedLocal() {
  const ins = (table: string, id: string, synced: number, cols: Record<string, unknown> = {}) => {
    const names = ['id', 'synced', 'raw_json', ...Object.keys(cols)];
    conn()
      .prepare(`INSERT INTO "${table}" (${names.map((n) => `"${n}"`).join(', ')}) VALUES (${names.map(() => '?').join(', ')})`)
      .run(id, synced, JSON.stringify({ id, ...cols }), ...(Object.values(cols) as unknown[]));
  };
  ins('orders', 'o1', 1, { status: 'done', created_at: '2026-12-18T10:00:00.000Z' });
  ins('payments', 'p1', 1, { order_id: 'o1', status: 'paid' });
  ins('users', 'u1', 1, { username: 'someone' });
  ins('menuItems', 'mi1', 1, { name: 'Macchiato' });
  ins('cashierShifts', 'shift1', 1, { status: 'open' });
  conn().prepare(`INSERT INTO systemSettings (key, value) VALUES ('pos_day_start_hour', '6')`).run();
  conn().prepare(`INSERT INTO deliveryAddresses (id, phone, address) VALUES ('addr1', '0911', 'Bole')`).run();
}

function localTotals() {
  return {
    orders: count('orders'),
    payments: count('payments'),
    users: count('users'),
    menuItems: count('menuItems'),
    systemSettings: count('systemSettings'),
    cashierShifts: count('cashierShifts'),
    deliveryAddresses: count('deliveryAddresses'),
    device_enrollment: count('device_enrollment'),
  };
}

const WIPED = { orders: 0, payments: 0, users: 0, menuItems: 0, systemSettings: 0, cashierShifts: 1, deliveryAddresses: 1, device_enrollment: 1 };

// The sync engine as the watcher sees it: a cycle that can "push" (mark rows synced) and a count of
// what still waits, both over the real file.
function fakeEngine(push: () => void = () => undefined) {
  const calls: { names?: string[]; silent?: boolean }[] = [];
  return {
    calls,
    engine: {
      async sync(names?: string[], options?: { silent?: boolean }) {
        calls.push({ names, silent: options?.silent });
        push();
        return true;
      },
      async getUnsyncedCount() {
        return count('orders', 'synced = 0') + count('payments', 'synced = 0');
      },
      isSyncingInProgress: () => false,
      isAppOnline: () => true,
      subscribe: () => () => undefined,
    },
  };
}

function recorder() {
  const shown: { kind: string; message: string; id?: string }[] = [];
  return {
    shown,
    toasts: {
      info: (message: string, id: string) => void shown.push({ kind: 'info', message, id }),
      success: (message: string) => void shown.push({ kind: 'success', message }),
      error: (message: string) => void shown.push({ kind: 'error', message }),
    },
  };
}

class ManualTimers {
  private next = 1;
  jobs = new Map<number, { ms: number; fn: () => void; every: boolean }>();
  setTimeout = (fn: () => void, ms: number) => this.add(fn, ms, false);
  setInterval = (fn: () => void, ms: number) => this.add(fn, ms, true);
  clearTimeout = (h: unknown) => void this.jobs.delete(h as number);
  clearInterval = (h: unknown) => void this.jobs.delete(h as number);
  private add(fn: () => void, ms: number, every: boolean) {
    const id = this.next++;
    this.jobs.set(id, { ms, fn, every });
    return id;
  }
  fire(ms: number) {
    for (const [id, job] of [...this.jobs]) {
      if (job.ms !== ms) continue;
      if (!job.every) this.jobs.delete(id);
      job.fn();
    }
  }
}

async function ownerFiles(status: 'approved' | 'pending' = 'approved') {
  const r = await httpJson(`${cloud.origin}/__dev/data-cleanup/requests`, { method: 'POST', body: { device_name: 'Test till', status } });
  expect(r.status).toBe(201);
  return r.body.request as { id: string; status: string };
}

function cloudRequest(id: string) {
  return httpJson(`${cloud.origin}/__dev/data-cleanup/requests`).then((r) => (r.body.requests as { id: string }[]).find((x) => x.id === id) as Record<string, unknown>);
}

async function completeCalls(since: number) {
  return (await cloud.log(since)).filter((e: { method: string; path: string }) => e.method === 'POST' && /\/complete$/.test(e.path));
}

function watch(options: Partial<import('./cleanupWatcher').CleanupWatcherOptions> & { engine: () => unknown }) {
  const timers = new ManualTimers();
  const rec = recorder();
  const reload = vi.fn();
  const watcher = watcherMod.createCleanupApprovalWatcher({
    timers,
    toasts: rec.toasts,
    reload,
    ...(options as import('./cleanupWatcher').CleanupWatcherOptions),
  });
  return { watcher, timers, shown: rec.shown, reload };
}

describe('the clean-up request flow', () => {
  it('filed at the till, approved by the owner, seen by the watcher: the till syncs, wipes, then confirms and reloads', async () => {
    seedLocal();
    const filed = (await requests.requestDataCleanup('  moving to the new counter  ')) as { data: { id: string; status: string; reason: string } };
    expect(filed.data).toMatchObject({ status: 'pending', reason: 'moving to the new counter' });
    const id = filed.data.id;
    expect(await requests.getActiveDataCleanupRequest()).toMatchObject({ id, status: 'pending' });

    const { calls, engine } = fakeEngine();
    let atConfirm: ReturnType<typeof localTotals> | null = null;
    const seen: unknown[] = [];
    const { watcher, timers, shown, reload } = watch({
      engine: () => engine,
      fetchActive: async () => {
        const r = await requests.getActiveDataCleanupRequest();
        seen.push(r?.status);
        return r;
      },
      complete: async (rid) => {
        atConfirm = localTotals();
        return requests.completeDataCleanupRequest(rid);
      },
    });
    // Not approved yet: nothing happens.
    expect(await watcher.poll()).toBe('offline');
    watcher.setOnline(true);
    await vi.waitFor(() => expect(seen).toEqual(['pending']), WAIT);
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toEqual([]);
    expect(localTotals().orders).toBe(1);

    const approved = await httpJson(`${cloud.origin}/__dev/data-cleanup/requests/${id}/approve`, { method: 'POST', body: {} });
    expect(approved.status).toBe(200);
    expect(await watcher.poll()).toBe('wiped');
    expect(calls).toEqual([{ names: undefined, silent: false }]);
    // Wiped first, confirmed after.
    expect(atConfirm).toEqual(WIPED);
    expect(localTotals()).toEqual(WIPED);
    expect(await cloudRequest(id)).toMatchObject({ status: 'completed' });
    expect(await requests.getActiveDataCleanupRequest()).toBeNull();
    expect(shown).toEqual([{ kind: 'success', message: 'Local data cleared. Reloading…' }]);
    expect(reload).not.toHaveBeenCalled();
    timers.fire(watcherMod.CLEANUP_RELOAD_DELAY_MS);
    expect(reload).toHaveBeenCalledTimes(1);
    watcher.stop();
  });

  it('a failed wipe is not confirmed; the next poll wipes and confirms', async () => {
    seedLocal();
    const req = await ownerFiles();
    conn().exec(`CREATE TRIGGER no_wipe BEFORE DELETE ON payments BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END`);
    const { engine } = fakeEngine();
    const since = await cloud.lastSeq();
    const { watcher, timers, shown, reload } = watch({ engine: () => engine });
    watcher.setOnline(true);
    await vi.waitFor(() => expect(shown.length).toBe(1), WAIT);
    expect(shown).toEqual([{ kind: 'error', message: 'Data cleanup failed. It will retry shortly.' }]);
    expect(console.error).toHaveBeenCalledWith('[CleanupApprovalWatcher] Wipe failed:', expect.stringMatching(/disk I\/O error/));
    expect(await completeCalls(since)).toEqual([]);
    expect(await cloudRequest(req.id)).toMatchObject({ status: 'approved' });
    expect(count('payments')).toBe(1);

    conn().exec('DROP TRIGGER no_wipe');
    timers.fire(watcherMod.CLEANUP_POLL_MS);
    await vi.waitFor(() => expect(shown.length).toBe(2), WAIT);
    expect(shown[1]).toEqual({ kind: 'success', message: 'Local data cleared. Reloading…' });
    expect(localTotals()).toEqual(WIPED);
    expect(await cloudRequest(req.id)).toMatchObject({ status: 'completed' });
    timers.fire(watcherMod.CLEANUP_RELOAD_DELAY_MS);
    expect(reload).toHaveBeenCalledTimes(1);
    watcher.stop();
  });

  it('unsynced rows hold the wipe back with a toast naming them; once they are pushed the next poll wipes', async () => {
    seedLocal();
    conn().prepare(`INSERT INTO payments (id, order_id, status, synced, raw_json) VALUES ('p-late', 'o1', 'paid', 0, '{"id":"p-late"}')`).run();
    conn().prepare(`INSERT INTO orders (id, status, synced, raw_json) VALUES ('o-late', 'pending', 0, '{"id":"o-late"}'), ('o-late2', 'pending', 0, '{"id":"o-late2"}')`).run();
    const req = await ownerFiles();
    let cloudAccepts = false;
    const { calls, engine } = fakeEngine(() => {
      if (cloudAccepts) conn().exec(`UPDATE payments SET synced = 1; UPDATE orders SET synced = 1`);
    });
    const since = await cloud.lastSeq();
    const { watcher, timers, shown } = watch({ engine: () => engine });
    watcher.setOnline(true);
    await vi.waitFor(() => expect(shown.length).toBe(1), WAIT);
    expect(shown[0]).toEqual({
      kind: 'info',
      message: 'Data cleanup approved — finishing sync (3 records pending) before clearing.',
      id: watcherMod.CLEANUP_PENDING_TOAST_ID,
    });
    expect(count('payments')).toBe(2);
    expect(count('orders')).toBe(3);
    expect(await completeCalls(since)).toEqual([]);

    // One row left: the singular.
    conn().exec(`UPDATE orders SET synced = 1`);
    timers.fire(watcherMod.CLEANUP_POLL_MS);
    await vi.waitFor(() => expect(shown.length).toBe(2), WAIT);
    expect(shown[1].message).toBe('Data cleanup approved — finishing sync (1 record pending) before clearing.');
    expect(await cloudRequest(req.id)).toMatchObject({ status: 'approved' });

    cloudAccepts = true;
    timers.fire(watcherMod.CLEANUP_POLL_MS);
    await vi.waitFor(() => expect(shown.length).toBe(3), WAIT);
    expect(shown[2].kind).toBe('success');
    expect(calls.length).toBe(3);
    expect(localTotals()).toEqual(WIPED);
    expect(await cloudRequest(req.id)).toMatchObject({ status: 'completed' });
    watcher.stop();
  });

  it('a confirmation lost on its way is sent again after the reload, without a second wipe', async () => {
    seedLocal();
    const req = await ownerFiles();
    await cloud.fault({ method: 'POST', path: '/api/data-cleanup/requests/*/complete', status: 503, times: 1 });
    const first = fakeEngine();
    const one = watch({ engine: () => first.engine });
    one.watcher.setOnline(true);
    await vi.waitFor(() => expect(one.shown.length).toBe(1), WAIT);
    expect(one.shown[0].kind).toBe('success');
    expect(localTotals()).toEqual(WIPED);
    expect(await cloudRequest(req.id)).toMatchObject({ status: 'approved' });
    expect(localStorage.getItem(watcherMod.CLEANUP_WIPED_KEY)).toBe(req.id);
    one.timers.fire(watcherMod.CLEANUP_RELOAD_DELAY_MS);
    expect(one.reload).toHaveBeenCalledTimes(1);
    one.watcher.stop();

    // The reloaded page: work done since the wipe must survive the retried confirmation.
    t.dispose();
    await freshTill(true);
    conn().prepare(`INSERT INTO orders (id, status, synced, raw_json) VALUES ('o-new', 'done', 1, '{"id":"o-new"}')`).run();
    const second = fakeEngine();
    const two = watch({ engine: () => second.engine });
    two.watcher.setOnline(true);
    await vi.waitFor(async () => expect(await cloudRequest(req.id)).toMatchObject({ status: 'completed' }), WAIT);
    expect(second.calls).toEqual([]);
    expect(count('orders')).toBe(1);
    expect(two.shown).toEqual([]);
    await vi.waitFor(() => expect(localStorage.getItem(watcherMod.CLEANUP_WIPED_KEY)).toBeNull(), WAIT);
    two.watcher.stop();
  });

  it('polls only while online, every 120 s, and never runs two wipes at once', async () => {
    const req = await ownerFiles();
    let releaseSync!: () => void;
    const calls: number[] = [];
    const engine = {
      sync: () =>
        new Promise<boolean>((resolve) => {
          calls.push(1);
          releaseSync = () => resolve(true);
        }),
      getUnsyncedCount: async () => 0,
      isSyncingInProgress: () => false,
      isAppOnline: () => true,
      subscribe: () => () => undefined,
    };
    const { watcher, timers } = watch({ engine: () => engine });
    watcher.setOnline(true);
    await vi.waitFor(() => expect(calls.length).toBe(1), WAIT);
    expect(await watcher.poll()).toBe('busy');
    expect(await watcher.wipe(req.id)).toBe('busy');
    releaseSync();
    await vi.waitFor(async () => expect(await cloudRequest(req.id)).toMatchObject({ status: 'completed' }), WAIT);
    watcher.setOnline(false);
    expect(timers.jobs.size).toBe(1); // only the reload
    expect(await watcher.poll()).toBe('offline');
    watcher.stop();
    expect(timers.jobs.size).toBe(0);
  });

  it('without a connected sync engine the wipe does not start', async () => {
    seedLocal();
    const req = await ownerFiles();
    const { watcher, shown } = watch({ engine: () => null });
    watcher.setOnline(true);
    await vi.waitFor(() => expect(shown.length).toBe(1), WAIT);
    expect(shown[0].kind).toBe('error');
    expect(localTotals().orders).toBe(1);
    expect(await cloudRequest(req.id)).toMatchObject({ status: 'approved' });
    watcher.stop();
  });
});

describe('devcloud clean-up requests', () => {
  it('only an administrator files one, and a device has one open request at a time', async () => {
    signIn('cashier');
    await expect(requests.requestDataCleanup('no')).rejects.toMatchObject({ response: { status: 403 } });
    signIn('admin');
    const a = (await requests.requestDataCleanup()) as { data: { id: string; reason: unknown } };
    expect(a.data.reason).toBeNull();
    const b = (await requests.requestDataCleanup('again')) as { data: { id: string } };
    expect(b.data.id).toBe(a.data.id);
    expect((await cloud.log()).filter((e: { path: string; body: unknown }) => e.path === '/api/data-cleanup/requests').map((e: { body: unknown }) => e.body)).toEqual([
      { reason: 'no', user_id: 'user-cashier' },
      { user_id: 'user-admin' },
      { reason: 'again', user_id: 'user-admin' },
    ]);
  });

  it('completing needs an approved request of this very device; a repeat answers the same', async () => {
    const filed = (await requests.requestDataCleanup()) as { data: { id: string } };
    const id = filed.data.id;
    await expect(requests.completeDataCleanupRequest(id)).rejects.toMatchObject({ response: { status: 409 } });
    await expect(requests.completeDataCleanupRequest('no-such-request')).rejects.toMatchObject({ response: { status: 404 } });
    await expect(requests.completeDataCleanupRequest('')).rejects.toThrow(/id is required/);

    // Another till of the business cannot complete it.
    const other = await cloud.enroll('Other till');
    const theirs = await cloud.api('POST', `/data-cleanup/requests/${id}/complete`, { token: other.token, body: {} });
    expect(theirs.status).toBe(404);

    await httpJson(`${cloud.origin}/__dev/data-cleanup/requests/${id}/approve`, { method: 'POST', body: {} });
    const done1 = (await requests.completeDataCleanupRequest(id)) as { data: { status: string; completed_at: string } };
    const done2 = (await requests.completeDataCleanupRequest(id)) as { data: { status: string; completed_at: string } };
    expect(done1.data.status).toBe('completed');
    expect(done2.data).toEqual(done1.data);
    expect(await requests.getActiveDataCleanupRequest()).toBeNull();
  });

  it('a rejected request is no longer active and cannot be completed', async () => {
    const req = await ownerFiles('pending');
    expect(await requests.getActiveDataCleanupRequest()).toMatchObject({ id: req.id, status: 'pending' });
    const r = await httpJson(`${cloud.origin}/__dev/data-cleanup/requests/${req.id}/reject`, { method: 'POST', body: {} });
    expect(r.body.request.status).toBe('rejected');
    expect(await requests.getActiveDataCleanupRequest()).toBeNull();
    await expect(requests.completeDataCleanupRequest(req.id)).rejects.toMatchObject({ response: { status: 409 } });
    const again = await httpJson(`${cloud.origin}/__dev/data-cleanup/requests/${req.id}/approve`, { method: 'POST', body: {} });
    expect(again.status).toBe(409);
  });
});

describe('the wipe', () => {
  it('empties the same tables as clearing all local data, and keeps rows that still wait for the cloud', async () => {
    const tables = (conn().prepare(`SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name <> '__drizzle_migrations'`).all() as { name: string }[]).map((r) => r.name);
    const fill = () => {
      for (const name of tables) {
        const cols = (conn().prepare(`PRAGMA table_info("${name}")`).all() as { name: string; notnull: number; pk: number }[]);
        if (name === 'device_enrollment') continue;
        const values: Record<string, unknown> = {};
        for (const c of cols) {
          if (c.name === 'synced') values.synced = 1;
          else if (c.notnull || c.pk) values[c.name] = c.name === 'raw_json' ? '{}' : `${name}-${c.name}`;
        }
        const names = Object.keys(values);
        conn().prepare(`INSERT OR REPLACE INTO "${name}" (${names.map((n) => `"${n}"`).join(', ')}) VALUES (${names.map(() => '?').join(', ')})`).run(...Object.values(values));
      }
    };
    const left = () => Object.fromEntries(tables.map((n) => [n, count(n)]));
    fill();
    await t.db.clearAllLocalData();
    const byClear = left();
    fill();
    await requests.wipeLocalData();
    expect(left()).toEqual(byClear);

    conn().prepare(`INSERT INTO expenses (id, synced, raw_json) VALUES ('e-unsynced', 0, '{}')`).run();
    conn().prepare(`INSERT INTO stockMovements (id, synced, raw_json) VALUES ('sm-unsynced', 0, '{}')`).run();
    await requests.wipeLocalData();
    expect([count('expenses'), count('stockMovements')]).toEqual([1, 1]);
  });
});
