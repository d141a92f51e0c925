// The sync engine with scripted tasks, timers, health answers and change-feed pages.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SyncEngine, type SyncTask, type ChangeFeedAnswer, AUTO_SYNC_TASKS, SYNC_CURSOR_KEY } from './syncEngine';
import { cacheGet, cacheSet } from './cache';
import { notify } from './notify';

interface Rig {
  engine: SyncEngine;
  ran: string[];
  tick: () => Promise<void>;
  health: { ok: boolean[] };
  pages: ChangeFeedAnswer[];
  dispatched: string[];
  resets: unknown[];
}

function rig(extra: { tasks?: SyncTask[]; signedIn?: boolean } = {}): Rig {
  const ran: string[] = [];
  const names = [
    'cashier_shifts', 'orders', 'item_additions', 'payments', 'delivery_details', 'delivery_payments', 'delivery_materials',
    'expenses', 'staff_meals', 'user_profiles', 'users_pull', 'orders_pull', 'item_additions_pull', 'delivery_settings_pull', 'deliveries_pull',
  ];
  const tasks: SyncTask[] =
    extra.tasks ??
    names.map((name) =>
      name.endsWith('_pull')
        ? { name, pull: async () => void ran.push(name) }
        : { name, push: async () => (ran.push(name), 0), countUnsynced: async () => 1 },
    );
  let timerFn: (() => void) | null = null;
  const health = { ok: [] as boolean[] };
  const pages: ChangeFeedAnswer[] = [];
  const dispatched: string[] = [];
  const resets: unknown[] = [];
  const engine = new SyncEngine({
    tasks: () => tasks,
    timers: { setInterval: (fn) => ((timerFn = fn), 1), clearInterval: () => (timerFn = null) },
    health: async () => {
      const ok = health.ok.length > 0 ? health.ok.shift()! : true;
      if (!ok) throw new Error('unreachable');
      return { status: 200, data: { status: 'success' } };
    },
    browserOnline: () => true,
    signedIn: () => extra.signedIn ?? true,
    fetchChanges: async () => pages.shift() ?? { events: [] },
    dispatch: (name) => void dispatched.push(name),
    noteOrderNumberResetAt: (v) => void resets.push(v),
    listenWindow: false,
  });
  return {
    engine,
    ran,
    health,
    pages,
    dispatched,
    resets,
    tick: async () => {
      timerFn?.();
      await engine.settle();
    },
  };
}

beforeEach(() => {
  localStorage.clear();
  delete window.isSyncOnline;
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('sync cycles', () => {
  it('runs the named tasks in the fixed order, whatever order they were asked in', async () => {
    const r = rig();
    expect(await r.engine.sync(['orders_pull', 'payments', 'orders'])).toBe(true);
    expect(r.ran).toEqual(['orders', 'payments', 'orders_pull']);
  });

  it('runs nothing and answers true for unknown names; refuses a second cycle while one runs', async () => {
    const r = rig();
    expect(await r.engine.sync(['no_such_task'])).toBe(true);
    expect(r.ran).toEqual([]);
    const first = r.engine.sync();
    expect(await r.engine.sync()).toBe(false);
    expect(await first).toBe(true);
  });

  it('contains a failing push: the pull of the same task and later tasks still run', async () => {
    const ran: string[] = [];
    const tasks: SyncTask[] = [
      { name: 'orders', push: async () => { throw new Error('boom'); }, pull: async () => void ran.push('orders:pull') },
      { name: 'payments', push: async () => (ran.push('payments'), 2) },
    ];
    const r = rig({ tasks });
    const toast = vi.spyOn(notify, 'success').mockImplementation(() => undefined);
    expect(await r.engine.sync()).toBe(true);
    expect(ran).toEqual(['orders:pull', 'payments']);
    expect(toast).toHaveBeenCalledWith('Synced 2 changes.', { id: 'sync-success' });
    toast.mockClear();
    expect(await r.engine.sync(undefined, { silent: true })).toBe(true);
    expect(toast).not.toHaveBeenCalledWith('Synced 2 changes.', expect.anything());
  });

  it('reports progress through the run and ends inactive with completed = total', async () => {
    const r = rig();
    const seen: { active: boolean; completed: number; total: number; task?: string }[] = [];
    r.engine.subscribeProgress((p) => seen.push(p));
    await r.engine.sync(['orders', 'payments']);
    expect(seen[0]).toMatchObject({ active: false, completed: 0, total: 0 });
    expect(seen.some((p) => p.active && p.task === 'payments' && p.completed === 1 && p.total === 2)).toBe(true);
    expect(seen[seen.length - 1]).toMatchObject({ active: false, completed: 2, total: 2 });
  });

  it('sums unsynced counts for status listeners; a failing count counts 0', async () => {
    const tasks: SyncTask[] = [
      { name: 'orders', countUnsynced: async () => 3 },
      { name: 'payments', countUnsynced: async () => { throw new Error('x'); } },
      { name: 'expenses', countUnsynced: async () => 2 },
    ];
    const r = rig({ tasks });
    const got: number[] = [];
    r.engine.subscribe((s) => got.push(s.unsyncedCount));
    await r.engine.settle();
    expect(got).toEqual([5]);
  });
});

describe('automatic tick', () => {
  it('runs pushes on ticks 1-5 and adds the pulls on tick 6', async () => {
    const r = rig();
    r.engine.startAutoSync();
    const pushes = [
      'cashier_shifts', 'orders', 'item_additions', 'payments', 'delivery_details', 'delivery_payments', 'delivery_materials',
      'expenses', 'staff_meals', 'user_profiles',
    ];
    for (let i = 1; i <= 5; i++) {
      r.ran.length = 0;
      await r.tick();
      expect(r.ran).toEqual(pushes);
    }
    r.ran.length = 0;
    await r.tick();
    expect(r.ran).toEqual([...pushes, 'orders_pull', 'item_additions_pull', 'delivery_settings_pull', 'deliveries_pull']);
    expect(AUTO_SYNC_TASKS.length).toBe(14);
  });

  it('does not count a tick that finds a cycle running, and does nothing while nobody is signed in', async () => {
    let release!: () => void;
    const gate = new Promise<void>((res) => (release = res));
    const r = rig({ tasks: [{ name: 'orders', push: async () => (await gate, 0) }] });
    const slow = r.engine.sync(['orders']);
    await r.engine.autoSyncTick();
    expect(r.engine.autoSyncTickCount).toBe(0);
    release();
    expect(await slow).toBe(true);
    await r.engine.autoSyncTick();
    expect(r.engine.autoSyncTickCount).toBe(1);
    const idle = rig({ signedIn: false });
    await idle.engine.autoSyncTick();
    expect(idle.engine.autoSyncTickCount).toBe(0);
    expect(idle.ran).toEqual([]);
  });
});

describe('online state', () => {
  it('goes offline only after two failed probes in a row, and back online with a toast, a cache flush and a flush', async () => {
    const r = rig();
    const toast = vi.spyOn(notify, 'success').mockImplementation(() => undefined);
    r.health.ok.push(false, false, true);
    expect(await r.engine.verifyConnection()).toBe(true);
    expect(r.engine.consecutiveProbeFailures).toBe(1);
    expect(await r.engine.verifyConnection()).toBe(false);
    expect(window.isSyncOnline).toBe(false);
    cacheSet('menu:x', 1);
    r.ran.length = 0;
    expect(await r.engine.verifyConnection()).toBe(true);
    await r.engine.settle();
    expect(window.isSyncOnline).toBe(true);
    expect(toast).toHaveBeenCalledWith('You are back online.', { id: 'sync-online' });
    expect(cacheGet('menu:x')).toBeUndefined();
    expect(r.ran).toEqual([
      'cashier_shifts', 'orders', 'item_additions', 'payments', 'delivery_details', 'delivery_payments', 'delivery_materials',
      'expenses', 'staff_meals', 'user_profiles', 'orders_pull', 'item_additions_pull', 'delivery_settings_pull', 'deliveries_pull',
    ]);
  });

  it('runs a reconnect flush that finds a cycle running right after that cycle', async () => {
    let release!: () => void;
    const gate = new Promise<void>((res) => (release = res));
    const ran: string[] = [];
    const r = rig({
      tasks: [
        { name: 'orders_pull', pull: async () => void ran.push('orders_pull') },
        { name: 'payments', push: async () => (ran.push('payments'), 0) },
        { name: 'users_pull', pull: async () => (ran.push('users_pull:start'), await gate, ran.push('users_pull:end')) },
      ],
    });
    vi.spyOn(notify, 'success').mockImplementation(() => undefined);
    r.engine.setOnline(false);
    const manual = r.engine.sync(['users_pull']);
    await vi.waitFor(() => expect(ran).toEqual(['users_pull:start']));
    r.engine.setOnline(true);
    release();
    expect(await manual).toBe(true);
    await r.engine.settle();
    expect(ran).toEqual(['users_pull:start', 'users_pull:end', 'payments', 'orders_pull']);
  });

  it('tells beside the flag whether the cloud answered the probe itself', async () => {
    const r = rig();
    vi.spyOn(notify, 'success').mockImplementation(() => undefined);
    r.health.ok.push(false, false, true);
    expect(await r.engine.probeConnection()).toEqual({ reachable: false, online: true });
    expect(await r.engine.probeConnection()).toEqual({ reachable: false, online: false });
    expect(await r.engine.probeConnection()).toEqual({ reachable: true, online: true });
    await r.engine.settle();
  });
});

describe('change feed', () => {
  it('applies a page: cache keys, one users-changed event, the reset marker; stores the cursor', async () => {
    const r = rig();
    cacheSet('menu:all', 1);
    cacheSet('tables:getAll', 1);
    cacheSet('users:getAll:{}', 1);
    cacheSet('settings:receipt', 1);
    cacheSet('settings:couriers', 1);
    r.pages.push({
      events: [
        { entityType: 'menu_item', payload: { id: 'm1' } },
        { entityType: 'table', payload: {} },
        { entityType: 'user', payload: { id: 'u1' } },
        { entityType: 'user', payload: { id: 'u2' } },
        { entityType: 'system_setting', payload: { key: 'enable_cashier_receipt' } },
        { entityType: 'order_number_reset', payload: { reset_at: '2026-12-19T06:00:00.000Z' } },
        { entityType: 'something_else' },
      ],
      nextCursor: 42,
    });
    await r.engine.pollChangeFeed();
    for (const k of ['menu:all', 'tables:getAll', 'users:getAll:{}', 'settings:receipt']) expect(cacheGet(k)).toBeUndefined();
    expect(cacheGet('settings:couriers')).toBe(1);
    expect(r.dispatched).toEqual(['lan:users-changed']);
    expect(r.resets).toEqual(['2026-12-19T06:00:00.000Z']);
    expect(localStorage.getItem(SYNC_CURSOR_KEY)).toBe('42');
  });

  it('leaves the cursor on an empty page, and does not poll while offline', async () => {
    const r = rig();
    localStorage.setItem(SYNC_CURSOR_KEY, '7');
    r.pages.push({ events: [], nextCursor: 99 });
    await r.engine.pollChangeFeed();
    expect(localStorage.getItem(SYNC_CURSOR_KEY)).toBe('7');
    window.isSyncOnline = false;
    r.pages.push({ events: [{ entityType: 'table' }], nextCursor: 100 });
    await r.engine.pollChangeFeed();
    expect(r.pages.length).toBe(1);
    expect(r.engine.readCursor()).toBe(7);
  });
});
