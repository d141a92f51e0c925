// The one place that catches the till up with the cloud: named push and pull tasks on a 20 s
// tick (pulls every sixth tick) and in full on demand, the online state from the health probe,
// and the change feed that tells which cached copies to drop.
import { api, isOnline } from './apiClient';
import { linkSession } from './authSession';
import { clearCache, invalidateCache } from './cache';
import { notify } from './notify';
import {
  browserReportsOnline,
  defaultHealthRequest,
  OFFLINE_CONFIRM_THRESHOLD,
  probeHealth,
  ProbeCounter,
  writeSyncOnlineFlag,
  type ConnectionReading,
  type HealthRequest,
} from './onlineState';
import { logError, logWarn } from './safeLog';
import { getSessionUser } from './session';
import { providedSyncTasks, type SyncTask } from './syncTask';

export type { SyncTask } from './syncTask';


export interface SyncStatus {
  online: boolean;
  syncing: boolean;
  unsyncedCount: number;
}

export interface SyncProgress {
  active: boolean;
  completed: number;
  total: number;
  silent?: boolean;
  task?: string;
}

// What one push task did in a run: confirmed rows, whether it failed, and what it still holds.
export interface SyncTaskOutcome {
  name: string;
  pushed: number;
  failed: boolean;
  // Rows still waiting after the run; null when the task cannot count them.
  remaining: number | null;
}

// The outcome of a cycle as callers tell it: `complete` only when the cloud answered, no push
// failed and nothing of what ran is left unsent.
export type SyncRunState = 'complete' | 'incomplete' | 'busy' | 'offline' | 'failed';

export interface SyncResult {
  state: SyncRunState;
  // Whether the cloud answered the health probe of this run; null when none ran.
  cloudReachable: boolean | null;
  tasks: SyncTaskOutcome[];
  pushed: number;
  remaining: number;
}

export function notRunResult(state: 'busy' | 'offline' | 'failed', cloudReachable: boolean | null = null): SyncResult {
  return { state, cloudReachable, tasks: [], pushed: 0, remaining: 0 };
}

export interface ChangeEvent {
  entityType: string;
  payload?: Record<string, unknown> | null;
}

export const PUSH_TASKS = [
  'cashier_shifts',
  'orders',
  'item_additions',
  'payments',
  'delivery_details',
  'delivery_payments',
  'delivery_materials',
  'expenses',
  'staff_meals',
  'user_profiles',
] as const;

export const PULL_TASKS = [
  'users_pull',
  'roles_pull',
  'settings_pull',
  'payment_methods_pull',
  'organizations_pull',
  'menu_items_pull',
  'tables_pull',
  'recipes_pull',
  'orders_pull',
  'item_additions_pull',
  'delivery_settings_pull',
  'deliveries_pull',
] as const;

const SLOW_TASK_MS = 60_000;

export const ALL_SYNC_TASKS: readonly string[] = [...PUSH_TASKS, ...PULL_TASKS];

// Every push runs by itself: money, shifts, meals and profile changes never wait for a button.
export const AUTO_SYNC_TASKS: readonly string[] = [
  'cashier_shifts',
  'orders',
  'orders_pull',
  'item_additions',
  'item_additions_pull',
  'payments',
  'expenses',
  'delivery_details',
  'delivery_payments',
  'delivery_materials',
  'staff_meals',
  'user_profiles',
  'deliveries_pull',
  'delivery_settings_pull',
];

export const AUTO_SYNC_INTERVAL_MS = 20_000;
export const FULL_PULL_EVERY_TICKS = 6;
export const SYNC_CURSOR_KEY = 'pos_sync_cursor';
export const ONLINE_STATUS_EVENT = 'pos-online-status-change';
export const CHANGE_FEED_LIMIT = 200;
export { OFFLINE_CONFIRM_THRESHOLD };

const ENTITY_CACHE_KEYS: Record<string, string> = {
  menu_item: 'menu',
  category: 'menu',
  main_category: 'menu',
  table: 'tables',
  user: 'users',
  role: 'settings:roles',
  payment_method: 'settings:paymentMethods',
  delivery_method: 'settings:deliveryMethods',
  courier: 'settings:couriers',
  delivery_place: 'settings:places',
};

const STOCK_ENTITIES = new Set(['inventory_item', 'inventory_stock', 'stock_transfer']);

const SETTING_CACHE_KEYS: Record<string, string> = {
  force_table_selection: 'settings:tableSelection',
  waiter_logout_after_order: 'settings:waiterSession',
  waiter_logout_delay_minutes: 'settings:waiterSession',
  allow_low_stock_orders: 'settings:inventory',
  allow_cashier_manage_org_orders: 'settings:organizations',
  organization_order_allowed_user_ids: 'settings:orgOrderAllowedUsers',
  enable_cashier_receipt: 'settings:receipt',
  printer_department_routing: 'settings:printerRouting',
};

export interface SyncTimers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export interface ChangeFeedAnswer {
  events?: unknown;
  nextCursor?: unknown;
}

export interface SyncEngineOptions {
  tasks?: () => SyncTask[] | Promise<SyncTask[]>;
  timers?: SyncTimers;
  health?: HealthRequest;
  browserOnline?: () => boolean;
  signedIn?: () => boolean;
  fetchChanges?: (since: number, limit: number) => Promise<ChangeFeedAnswer>;
  storage?: Pick<Storage, 'getItem' | 'setItem'> | null;
  // Applies one owner clean-up event; the number of local rows it removed.
  applyDataCleanup?: (payload: Record<string, unknown>) => Promise<number> | number;
  noteOrderNumberResetAt?: (value: unknown) => unknown;
  refreshStock?: () => unknown;
  dispatch?: (name: string, detail?: unknown) => void;
  listenWindow?: boolean;
}

function defaultDispatch(name: string, detail?: unknown): void {
  if (typeof window === 'undefined') return;
  window.dispatchEvent(detail === undefined ? new Event(name) : new CustomEvent(name, { detail }));
}

async function defaultFetchChanges(since: number, limit: number): Promise<ChangeFeedAnswer> {
  const res = await api.get('/sync/changes', { params: { since, limit } });
  const body = (res.data ?? {}) as Record<string, unknown>;
  const inner = body.data && typeof body.data === 'object' ? (body.data as Record<string, unknown>) : body;
  return { events: inner.events ?? body.events, nextCursor: inner.nextCursor ?? body.nextCursor };
}

function defaultStorage(): Pick<Storage, 'getItem' | 'setItem'> | null {
  return typeof localStorage !== 'undefined' ? localStorage : null;
}

const defaultTimers: SyncTimers = {
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
};

export class SyncEngine {
  online: boolean;
  syncing = false;
  readonly listeners = new Set<(s: SyncStatus) => void>();
  readonly progressListeners = new Set<(p: SyncProgress) => void>();
  progress: SyncProgress = { active: false, completed: 0, total: 0 };
  autoSyncTimer: unknown = null;
  autoSyncTickCount = 0;
  private readonly probes = new ProbeCounter();
  private polling = false;
  private flushWaiting = false;
  private readonly opts: SyncEngineOptions;
  private readonly pendingWork = new Set<Promise<unknown>>();

  constructor(options: SyncEngineOptions = {}) {
    this.opts = options;
    this.online = (options.browserOnline ?? browserReportsOnline)();
    if (options.listenWindow !== false && typeof window !== 'undefined') {
      window.addEventListener('online', () => this.setOnline(true));
      window.addEventListener('offline', () => this.setOnline(false));
    }
  }

  get consecutiveProbeFailures(): number {
    return this.probes.consecutiveFailures;
  }

  private browserOnline(): boolean {
    return (this.opts.browserOnline ?? browserReportsOnline)();
  }

  private storage(): Pick<Storage, 'getItem' | 'setItem'> | null {
    return this.opts.storage === undefined ? defaultStorage() : this.opts.storage;
  }

  private async tasks(): Promise<SyncTask[]> {
    const tasks = this.opts.tasks ?? providedSyncTasks()?.tasks;
    return tasks ? tasks() : [];
  }

  // Work started without waiting for it (probe, polls, reconnect flush); tests settle it.
  private track(p: Promise<unknown>): void {
    const t = p.catch(() => undefined);
    this.pendingWork.add(t);
    void t.finally(() => this.pendingWork.delete(t));
  }

  async settle(): Promise<void> {
    while (this.pendingWork.size > 0) await Promise.allSettled([...this.pendingWork]);
  }

  // ---- online state -------------------------------------------------------------------------

  setOnline(flag: boolean): void {
    if (flag === this.online) return;
    this.online = flag;
    if (flag) {
      notify.success('You are back online.', { id: 'sync-online' });
      clearCache();
      // A cycle already running may have found the cloud away: the flush follows it.
      if (this.syncing) this.flushWaiting = true;
      else this.reconnectFlush();
      this.track(this.pollChangeFeed());
    }
    writeSyncOnlineFlag(flag);
    // Screens that show the online state follow this event.
    (this.opts.dispatch ?? defaultDispatch)(ONLINE_STATUS_EVENT);
    this.notifyListeners();
  }

  private reconnectFlush(): void {
    this.track(
      this.sync([...AUTO_SYNC_TASKS], { silent: true }).catch((e) => {
        logWarn('[sync] Reconnect order flush failed', e);
      }),
    );
  }

  async verifyConnection(): Promise<boolean> {
    return (await this.probeConnection()).online;
  }

  // verifyConnection with the probe's own result beside the flag. The cloud is asked even when
  // the browser reports no network: a shop's LAN may reach the cloud (or its local stand-in)
  // without any route to the internet, which is all the browser's flag knows about.
  async probeConnection(): Promise<ConnectionReading> {
    const ok = await probeHealth(this.opts.health ?? defaultHealthRequest);
    this.setOnline(this.probes.next(this.online, ok));
    return { reachable: ok, online: this.online };
  }

  // ---- status -------------------------------------------------------------------------------

  async getUnsyncedCount(): Promise<number> {
    let sum = 0;
    for (const t of await this.tasks()) {
      if (!t.countUnsynced) continue;
      try {
        const n = Number(await t.countUnsynced());
        if (Number.isFinite(n)) sum += n;
      } catch (e) {
        logWarn('[sync] Failed to count unsynced records', e);
      }
    }
    return sum;
  }

  isAppOnline(): boolean {
    return this.online;
  }

  isSyncingInProgress(): boolean {
    return this.syncing;
  }

  private async status(): Promise<SyncStatus> {
    const unsyncedCount = await this.getUnsyncedCount();
    return { online: this.online, syncing: this.syncing, unsyncedCount };
  }

  notifyListeners(): Promise<void> {
    const p = this.status().then((s) => {
      for (const l of [...this.listeners]) {
        try {
          l(s);
        } catch (e) {
          logError('[sync] Listener error', e);
        }
      }
    });
    this.track(p);
    return p;
  }

  subscribe(listener: (s: SyncStatus) => void): () => void {
    this.listeners.add(listener);
    this.track(
      this.status().then((s) => {
        if (!this.listeners.has(listener)) return;
        try {
          listener(s);
        } catch (e) {
          logError('[sync] Listener error', e);
        }
      }),
    );
    return () => {
      this.listeners.delete(listener);
    };
  }

  subscribeProgress(listener: (p: SyncProgress) => void): () => void {
    this.progressListeners.add(listener);
    this.callProgress(listener);
    return () => {
      this.progressListeners.delete(listener);
    };
  }

  private callProgress(l: (p: SyncProgress) => void): void {
    try {
      l({ ...this.progress });
    } catch (e) {
      logError('[sync] Progress listener error', e);
    }
  }

  private tellProgress(): void {
    for (const l of [...this.progressListeners]) this.callProgress(l);
  }

  // ---- cycles -------------------------------------------------------------------------------

  private async runTask(task: SyncTask, pushed: Map<string, number>): Promise<void> {
    // A task that never settles holds every later run back: say which one it is.
    const slow = setTimeout(() => logWarn(`[sync] Task "${task.name}" still running after ${SLOW_TASK_MS / 1000} s`), SLOW_TASK_MS);
    try {
      await this.runTaskSteps(task, pushed);
    } finally {
      clearTimeout(slow);
    }
  }

  private async runTaskSteps(task: SyncTask, pushed: Map<string, number>): Promise<void> {
    if (task.push) {
      try {
        const n = Number(await task.push());
        pushed.set(task.name, Number.isFinite(n) ? n : 0);
      } catch (e) {
        logError(`[sync] Push task "${task.name}" failed`, e);
      }
    }
    if (task.pull) {
      try {
        await task.pull();
      } catch (e) {
        logError(`[sync] Pull task "${task.name}" failed`, e);
      }
    }
  }

  private async remainingOf(task: SyncTask): Promise<number | null> {
    if (!task.countUnsynced) return null;
    try {
      const n = Number(await task.countUnsynced());
      return Number.isFinite(n) ? n : null;
    } catch (e) {
      logWarn('[sync] Failed to count unsynced records', e);
      return null;
    }
  }

  // True when the cycle ran to its end, whatever it could send; `syncReport` tells what it sent.
  // The automatic tick takes this road, so it does not count what is left after every run.
  async sync(names?: string[] | null, options: { silent?: boolean } = {}): Promise<boolean> {
    const r = await this.runCycle(names, options, false);
    return r.state === 'complete' || r.state === 'incomplete';
  }

  syncReport(names?: string[] | null, options: { silent?: boolean } = {}): Promise<SyncResult> {
    return this.runCycle(names, options, true);
  }

  private async runCycle(names: string[] | null | undefined, options: { silent?: boolean }, countLeft: boolean): Promise<SyncResult> {
    if (this.syncing) return notRunResult('busy');
    const silent = options.silent === true;
    this.syncing = true;
    void this.notifyListeners();
    let total = 0;
    try {
      // The browser's flag alone stops nothing that a probe found the cloud for (a shop LAN
      // without internet); offline by both, the run does not start.
      if (!this.browserOnline() && !this.online) {
        this.probes.reset();
        logWarn('[sync] Cannot start sync while offline.');
        return notRunResult('offline', false);
      }
      const probe = this.probeConnection();
      this.track(probe);
      const wanted = names && names.length > 0 ? new Set(names) : null;
      const byName = new Map((await this.tasks()).map((t) => [t.name, t]));
      const run = ALL_SYNC_TASKS.filter((n) => (wanted ? wanted.has(n) : true))
        .map((n) => byName.get(n))
        .filter((t): t is SyncTask => !!t);
      total = run.length;
      this.progress = { active: true, completed: 0, total, silent };
      this.tellProgress();
      const pushed = new Map<string, number>();
      for (const task of run) {
        this.progress = { ...this.progress, task: task.name };
        this.tellProgress();
        await this.runTask(task, pushed);
        this.progress = { ...this.progress, completed: this.progress.completed + 1 };
        this.tellProgress();
      }
      const n = [...pushed.values()].reduce((a, b) => a + b, 0);
      if (n > 0 && !silent) notify.success(`Synced ${n} change${n === 1 ? '' : 's'}.`, { id: 'sync-success' });
      const tasks: SyncTaskOutcome[] = [];
      for (const task of run) {
        if (!task.push) continue;
        tasks.push({ name: task.name, pushed: pushed.get(task.name) ?? 0, failed: !pushed.has(task.name), remaining: countLeft ? await this.remainingOf(task) : null });
      }
      const remaining = tasks.reduce((s, t) => s + (t.remaining ?? 0), 0);
      // Every task returns quietly while the cloud is away, so the probe decides whether it answered.
      const cloudReachable = await probe.then((r) => r.reachable, () => false);
      const complete = cloudReachable && remaining === 0 && tasks.every((t) => !t.failed);
      return { state: complete ? 'complete' : 'incomplete', cloudReachable, tasks, pushed: n, remaining };
    } catch (e) {
      logError('[sync] Failed to complete sync cycle', e);
      if (!silent) notify.error('Sync failed. Please try again.');
      return notRunResult('failed');
    } finally {
      this.syncing = false;
      this.progress = { active: false, completed: total, total, silent };
      this.tellProgress();
      void this.notifyListeners();
      if (this.flushWaiting) {
        this.flushWaiting = false;
        this.reconnectFlush();
      }
    }
  }

  // ---- automatic tick -----------------------------------------------------------------------

  startAutoSync(intervalMs: number = AUTO_SYNC_INTERVAL_MS): void {
    if (this.autoSyncTimer !== null) return;
    const timers = this.opts.timers ?? defaultTimers;
    this.autoSyncTimer = timers.setInterval(() => {
      this.track(this.autoSyncTick());
    }, intervalMs);
  }

  stopAutoSync(): void {
    if (this.autoSyncTimer === null) return;
    (this.opts.timers ?? defaultTimers).clearInterval(this.autoSyncTimer);
    this.autoSyncTimer = null;
  }

  async autoSyncTick(): Promise<void> {
    const signedIn = this.opts.signedIn ?? (() => getSessionUser() !== null);
    if (!signedIn()) return;
    this.track(this.pollChangeFeed());
    if (this.syncing) return;
    this.autoSyncTickCount += 1;
    const full = this.autoSyncTickCount % FULL_PULL_EVERY_TICKS === 0;
    const names = full ? [...AUTO_SYNC_TASKS] : AUTO_SYNC_TASKS.filter((n) => !n.endsWith('_pull'));
    try {
      await this.sync(names, { silent: true });
    } catch (e) {
      logError('[sync] Auto-sync tick failed', e);
    }
  }

  // ---- change feed --------------------------------------------------------------------------

  readCursor(): number {
    const raw = this.storage()?.getItem(SYNC_CURSOR_KEY);
    const n = raw === null || raw === undefined ? NaN : Number(raw);
    return Number.isFinite(n) ? n : 0;
  }

  async pollChangeFeed(): Promise<void> {
    if (this.polling || !isOnline()) return;
    this.polling = true;
    try {
      const since = this.readCursor();
      const answer = await (this.opts.fetchChanges ?? defaultFetchChanges)(since, CHANGE_FEED_LIMIT);
      const events = (Array.isArray(answer?.events) ? answer.events : []).filter(
        (e): e is ChangeEvent => !!e && typeof e === 'object' && typeof (e as ChangeEvent).entityType === 'string',
      );
      if (events.length === 0) return;
      this.applyInvalidations(events);
      this.refreshStockOn(events);
      await this.applyCleanups(events);
      const next = answer.nextCursor;
      if (next !== undefined && next !== null && Number.isFinite(Number(next))) {
        this.storage()?.setItem(SYNC_CURSOR_KEY, String(Number(next)));
      }
    } catch (e) {
      logWarn('[sync] Cache-invalidation poll failed', e);
    } finally {
      this.polling = false;
    }
  }

  private applyInvalidations(events: ChangeEvent[]): void {
    const dispatch = this.opts.dispatch ?? defaultDispatch;
    if (events.some((e) => e.entityType === 'user')) dispatch('lan:users-changed');
    for (const e of events) {
      const payload = e.payload && typeof e.payload === 'object' ? e.payload : {};
      const key = ENTITY_CACHE_KEYS[e.entityType];
      if (key) invalidateCache(key);
      else if (e.entityType === 'order_number_reset') this.noteReset(payload.reset_at);
      else if (e.entityType === 'system_setting') {
        const k = SETTING_CACHE_KEYS[String(payload.key ?? '')];
        if (k) invalidateCache(k);
      }
    }
  }

  // Levels change with every order the cloud stores and every adjustment or transfer: the
  // stock check reads this till's copy, so it follows them.
  private refreshStockOn(events: ChangeEvent[]): void {
    if (!events.some((e) => STOCK_ENTITIES.has(e.entityType))) return;
    const refresh = this.opts.refreshStock ?? providedSyncTasks()?.refreshStock;
    if (!refresh) return;
    this.track(
      Promise.resolve()
        .then(refresh)
        .catch((e) => logWarn('[sync] Failed to refresh stock levels after a change', e)),
    );
  }

  private noteReset(value: unknown): void {
    const note = this.opts.noteOrderNumberResetAt ?? providedSyncTasks()?.noteOrderNumberResetAt;
    if (note) this.track(Promise.resolve(note(value)));
  }

  private async applyCleanups(events: ChangeEvent[]): Promise<void> {
    const apply = this.opts.applyDataCleanup ?? cleanupHandler;
    let removed = 0;
    for (const e of events) {
      if (e.entityType !== 'data_cleanup' || !apply) continue;
      const payload = e.payload && typeof e.payload === 'object' ? e.payload : {};
      const n = Number(await apply(payload));
      if (Number.isFinite(n)) removed += n;
    }
    if (removed > 0) {
      console.info(`[sync] Owner cleanup removed ${removed} local row(s)`);
      const dispatch = this.opts.dispatch ?? defaultDispatch;
      dispatch('local-data-changed');
      dispatch('cashier:refresh-dashboard');
    }
  }
}

let cleanupHandler: SyncEngineOptions['applyDataCleanup'] | null = null;

// The owner clean-ups of the change feed are applied by the retention module, which plugs in here.
export function setDataCleanupHandler(fn: SyncEngineOptions['applyDataCleanup'] | null): void {
  cleanupHandler = fn;
}

export const syncEngine = new SyncEngine();

// A full sync after each sign-in.
linkSession({ fullSync: () => syncEngine.sync() });

export function isOnlineNow(): boolean {
  return syncEngine.isAppOnline();
}
