// Whether the cloud can be reached: the health probe and the two-failures rule. The flag itself
// lives on the page (`window.isSyncOnline`) so every service reads it through `isOnline`.
import { api, HEALTH_PROBE_TIMEOUT_MS } from './apiClient';
import { pageGlobals } from '../platform/page';
import { logWarn } from './safeLog';

export { isOnline } from './apiClient';

export const OFFLINE_CONFIRM_THRESHOLD = 2;

// One probe's outcome: whether the cloud answered it, and the online flag it leaves (which only
// turns off after OFFLINE_CONFIRM_THRESHOLD failures in a row).
export interface ConnectionReading {
  reachable: boolean;
  online: boolean;
}

export type HealthRequest = () => Promise<{ status: number; data?: unknown }>;

export function defaultHealthRequest(): Promise<{ status: number; data?: unknown }> {
  return api.get('/health', { timeout: HEALTH_PROBE_TIMEOUT_MS });
}

export function browserReportsOnline(): boolean {
  if (typeof navigator !== 'undefined' && typeof navigator.onLine === 'boolean') return navigator.onLine;
  return true;
}

export function writeSyncOnlineFlag(online: boolean): void {
  pageGlobals().isSyncOnline = online;
}

// One probe: true for a 200 or a body whose status is "success".
export async function probeHealth(request: HealthRequest): Promise<boolean> {
  try {
    const res = await request();
    const body = res?.data as { status?: unknown } | null | undefined;
    return res?.status === 200 || (!!body && typeof body === 'object' && body.status === 'success');
  } catch (e) {
    logWarn('[sync] Health probe failed', e);
    return false;
  }
}

// Counts failed probes; only OFFLINE_CONFIRM_THRESHOLD failures in a row take the till offline.
export class ProbeCounter {
  consecutiveFailures = 0;

  // The online flag a probe result leads to, given the current one.
  next(current: boolean, ok: boolean): boolean {
    if (ok) {
      this.consecutiveFailures = 0;
      return true;
    }
    this.consecutiveFailures += 1;
    return this.consecutiveFailures >= OFFLINE_CONFIRM_THRESHOLD ? false : current;
  }

  reset(): void {
    this.consecutiveFailures = 0;
  }
}
