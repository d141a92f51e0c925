// Watches the cloud for an approved clean-up request of this till while online. Once the owner
// approved it, the till finishes its sync, wipes its local data, confirms, and reloads. A wipe
// that fails is not confirmed; a wipe whose confirmation was lost is confirmed on the next check
// without wiping again.
import toast from 'react-hot-toast';
import {
  completeDataCleanupRequest,
  getActiveDataCleanupRequest,
  wipeLocalData,
  type DataCleanupRequest,
} from './cleanupRequests';
import { notify } from './notify';
import { REAL_TIMERS, type WatcherTimers } from './retention';
import { retentionSyncEngine, type RetentionSyncEngine } from './retentionEngine';
import { logError } from './safeLog';
import { describeRefused, listRefused, type RefusedRow } from './syncRefusals';

export const CLEANUP_POLL_MS = 120_000;
export const CLEANUP_RELOAD_DELAY_MS = 800;
// The id of a request whose wipe is done but whose confirmation has not reached the cloud yet.
export const CLEANUP_WIPED_KEY = 'pos_cleanup_wiped_request';
export const CLEANUP_PENDING_TOAST_ID = 'data-cleanup-pending';

export function pendingCleanupMessage(n: number): string {
  return `Data cleanup approved — finishing sync (${n} record${n === 1 ? '' : 's'} pending) before clearing.`;
}

// The pending text, naming the refused rows among those that hold the wipe back.
export function pendingCleanupText(n: number, refused: RefusedRow[]): string {
  const base = pendingCleanupMessage(n);
  if (refused.length === 0) return base;
  return `${base} The cloud refused ${describeRefused(refused)}: send ${refused.length === 1 ? 'it' : 'them'} again, or keep ${refused.length === 1 ? 'it' : 'them'} here only, under "Refused by the cloud" in Settings.`;
}

export interface CleanupToasts {
  info(message: string, id: string): void;
  success(message: string): void;
  error(message: string): void;
}

const TOASTS: CleanupToasts = {
  info: (message, id) => {
    toast(message, { id });
  },
  success: (message) => notify.success(message),
  error: (message) => notify.error(message),
};

export interface CleanupWatcherOptions {
  timers?: WatcherTimers;
  toasts?: CleanupToasts;
  engine?: () => RetentionSyncEngine | null;
  fetchActive?: () => Promise<DataCleanupRequest | null>;
  complete?: (id: string) => Promise<unknown>;
  wipe?: () => Promise<void>;
  reload?: () => void;
  storage?: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null;
  listRefused?: () => Promise<RefusedRow[]>;
}

// What one check did: nothing to do, waiting for unsynced rows, wiped (and confirmed or not), or
// failed.
export type CleanupOutcome = 'idle' | 'busy' | 'offline' | 'pending' | 'wiped' | 'wiped-unconfirmed' | 'confirmed' | 'failed';

export interface CleanupApprovalWatcher {
  setOnline(online: boolean): void;
  stop(): void;
  // One check now (what the timer calls).
  poll(): Promise<CleanupOutcome>;
  wipe(id: string): Promise<CleanupOutcome>;
}

function browserStorage(): Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

function safeStorage(s: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null) {
  return {
    get(key: string): string | null {
      try {
        return s?.getItem(key) ?? null;
      } catch {
        return null;
      }
    },
    set(key: string, value: string) {
      try {
        s?.setItem(key, value);
      } catch {
        /* unavailable storage: the confirmation is retried only in this run */
      }
    },
    remove(key: string) {
      try {
        s?.removeItem(key);
      } catch {
        /* as above */
      }
    },
  };
}

export function createCleanupApprovalWatcher(options: CleanupWatcherOptions = {}): CleanupApprovalWatcher {
  const timers = options.timers ?? REAL_TIMERS;
  const toasts = options.toasts ?? TOASTS;
  const engineOf = options.engine ?? retentionSyncEngine;
  const fetchActive = options.fetchActive ?? getActiveDataCleanupRequest;
  const complete = options.complete ?? completeDataCleanupRequest;
  const wipeData = options.wipe ?? (() => wipeLocalData());
  const reload = options.reload ?? (() => window.location.reload());
  const refusedRows = options.listRefused ?? (() => listRefused());
  const store = safeStorage(options.storage === undefined ? browserStorage() : options.storage);
  let online = false;
  let interval: unknown = null;
  let reloadTimer: unknown = null;
  let wiping = false;
  let unconfirmed: string | null = store.get(CLEANUP_WIPED_KEY);

  function rememberWiped(id: string | null) {
    unconfirmed = id;
    if (id === null) store.remove(CLEANUP_WIPED_KEY);
    else store.set(CLEANUP_WIPED_KEY, id);
  }

  async function confirm(id: string): Promise<boolean> {
    try {
      await complete(id);
      rememberWiped(null);
      return true;
    } catch (e) {
      logError('[CleanupApprovalWatcher] Confirming the cleanup failed; it is sent again on the next check:', e);
      return false;
    }
  }

  async function wipe(id: string): Promise<CleanupOutcome> {
    if (wiping) return 'busy';
    wiping = true;
    try {
      if (unconfirmed === id) {
        // Wiped before; only the confirmation was lost.
        return (await confirm(id)) ? 'confirmed' : 'wiped-unconfirmed';
      }
      const engine = engineOf();
      if (!engine) throw new Error('The sync engine is not running');
      await engine.sync(undefined, { silent: false });
      const n = await engine.getUnsyncedCount();
      if (n > 0) {
        const refused = await refusedRows().catch(() => []);
        toasts.info(pendingCleanupText(n, refused), CLEANUP_PENDING_TOAST_ID);
        return 'pending';
      }
      await wipeData();
      rememberWiped(id);
      const confirmed = await confirm(id);
      toasts.success('Local data cleared. Reloading…');
      if (reloadTimer === null) {
        reloadTimer = timers.setTimeout(() => {
          reloadTimer = null;
          reload();
        }, CLEANUP_RELOAD_DELAY_MS);
      }
      return confirmed ? 'wiped' : 'wiped-unconfirmed';
    } catch (e) {
      logError('[CleanupApprovalWatcher] Wipe failed:', e);
      toasts.error('Data cleanup failed. It will retry shortly.');
      return 'failed';
    } finally {
      wiping = false;
    }
  }

  async function poll(): Promise<CleanupOutcome> {
    if (!online) return 'offline';
    if (wiping) return 'busy';
    let request: DataCleanupRequest | null;
    try {
      request = await fetchActive();
    } catch {
      return 'idle';
    }
    const id = request && typeof request.id === 'string' && request.id !== '' ? request.id : null;
    // A request that was wiped for and is no longer open has nothing left to confirm.
    if (unconfirmed !== null && id !== unconfirmed) rememberWiped(null);
    if (!request || !id || request.status !== 'approved') return 'idle';
    return wipe(id);
  }

  const tick = () => {
    void poll();
  };

  return {
    setOnline(next: boolean) {
      if (next === online) return;
      online = next;
      if (next) {
        tick();
        interval = timers.setInterval(tick, CLEANUP_POLL_MS);
      } else if (interval !== null) {
        timers.clearInterval(interval);
        interval = null;
      }
    },
    stop() {
      online = false;
      if (interval !== null) timers.clearInterval(interval);
      if (reloadTimer !== null) timers.clearTimeout(reloadTimer);
      interval = null;
      reloadTimer = null;
    },
    poll,
    wipe,
  };
}
