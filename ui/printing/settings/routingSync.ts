// The department routing between this till and the branch copy. A change made here and not yet
// taken by the cloud wins and is sent; otherwise the branch copy wins whenever the cloud answered,
// an emptied one too. Sign-in and the settings screen both load through `syncBranchRouting`.
import { logWarn } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import { serialized } from '../../services/orderCommon';
import { getDepartmentPrinterMap, setDepartmentPrinterMap, type DepartmentPrinterMap } from '../registry';

export const ROUTING_UNSENT_KEY = 'app_printer_department_map_unsent';
export const ROUTING_SEND_DELAY_MS = 800;

function readMarker(): string | null {
  try {
    return localStorage.getItem(ROUTING_UNSENT_KEY);
  } catch {
    return null;
  }
}

function writeMarker(on: boolean): void {
  try {
    if (on) localStorage.setItem(ROUTING_UNSENT_KEY, '1');
    else localStorage.removeItem(ROUTING_UNSENT_KEY);
  } catch {
    /* storage off: the change is sent by the screen's own timer or not at all */
  }
}

export function hasUnsentRouting(): boolean {
  return readMarker() !== null;
}

// Called with every local change, before it is stored, so a send that never happens stays due.
export function markRoutingUnsent(): void {
  writeMarker(true);
}

// Sends the local map; the marker stays when a newer change came while this one was on its way.
// One push at a time: a slow older one landing after a newer one would leave the branch the older map.
export function pushLocalRouting(): Promise<boolean> {
  return serialized('printer-routing:push', pushRoutingNow);
}

async function pushRoutingNow(): Promise<boolean> {
  const map = getDepartmentPrinterMap();
  const text = JSON.stringify(map);
  try {
    const taken = await services.settings.pushBranchPrinterRouting(map);
    if (taken && JSON.stringify(getDepartmentPrinterMap()) === text) writeMarker(false);
    return taken;
  } catch (e) {
    logWarn('[printer-routing] push to backend failed (kept locally):', e);
    return false;
  }
}

export async function syncBranchRouting(): Promise<DepartmentPrinterMap> {
  try {
    if (hasUnsentRouting()) {
      await pushLocalRouting();
      return getDepartmentPrinterMap();
    }
    const { answered, routing } = await services.settings.fetchBranchPrinterRouting();
    // A change made while the answer was on its way is newer than the answer.
    if (!answered || hasUnsentRouting()) return getDepartmentPrinterMap();
    setDepartmentPrinterMap(routing);
    return getDepartmentPrinterMap();
  } catch (e) {
    logWarn('[printer-routing] load failed, using the local routing:', e);
    return getDepartmentPrinterMap();
  }
}

export interface SendTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realTimers: SendTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface RoutingSender {
  // Restarts the wait; the whole map goes out once the changes pause.
  schedule(): void;
  // Drops a waiting send; the marker keeps it due for the next load.
  cancel(): void;
}

export function createRoutingSender(timers: SendTimers = realTimers, delayMs = ROUTING_SEND_DELAY_MS): RoutingSender {
  let handle: unknown = null;
  return {
    schedule() {
      if (handle !== null) timers.clearTimeout(handle);
      handle = timers.setTimeout(() => {
        handle = null;
        void pushLocalRouting();
      }, delayMs);
    },
    cancel() {
      if (handle !== null) timers.clearTimeout(handle);
      handle = null;
    },
  };
}
