// Taking a removed phone's internet access away at the cloud. A removal the cloud has not
// confirmed is kept in browser storage and sent again when the till is online, so an offline
// till or a refusal never leaves a removed phone with a working cloud token.
import { api, failureStatus, isOnline, isRetryableError } from '../data/apiClient';
import { ONLINE_STATUS_EVENT } from '../data/syncEngine';

export const PENDING_PHONE_REVOCATIONS_KEY = 'pos_pending_phone_revocations';
export const PHONE_REVOCATION_RETRY_MS = 60_000;

// 'removed': the cloud confirmed it (or no longer knows the phone); 'offline': no answer, kept;
// 'refused': the cloud answered with a refusal, kept and tried again later.
export type CloudPhoneRevocation = 'removed' | 'offline' | 'refused';

export function cloudPhoneRoute(id: string): string {
  return `/devices/waiter-phones/${encodeURIComponent(id)}`;
}

function readPending(): string[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(PENDING_PHONE_REVOCATIONS_KEY) ?? '[]');
    if (!Array.isArray(parsed)) return [];
    return [...new Set(parsed.filter((v): v is string => typeof v === 'string' && v.trim() !== ''))];
  } catch {
    return [];
  }
}

function writePending(ids: string[]): void {
  try {
    if (ids.length === 0) localStorage.removeItem(PENDING_PHONE_REVOCATIONS_KEY);
    else localStorage.setItem(PENDING_PHONE_REVOCATIONS_KEY, JSON.stringify(ids));
  } catch (e) {
    console.warn('[lan] could not store the phone removals still to confirm', e);
  }
}

function keep(id: string): void {
  const ids = readPending();
  if (!ids.includes(id)) writePending([...ids, id]);
}

function forget(id: string): void {
  writePending(readPending().filter((v) => v !== id));
}

// The removals the cloud has not confirmed yet, oldest first.
export function pendingPhoneRevocations(): string[] {
  return readPending();
}

async function sendRevocation(id: string): Promise<CloudPhoneRevocation> {
  if (!isOnline()) return 'offline';
  try {
    await api.delete(cloudPhoneRoute(id));
  } catch (error) {
    // The cloud no longer knows the phone: nothing left to take away.
    if (failureStatus(error) === 404) return 'removed';
    // No answer at all (also a request the client held back before enrollment) or 408/429/5xx.
    if (isRetryableError(error)) return 'offline';
    console.warn('[lan] the cloud refused to remove a waiter phone', failureStatus(error));
    return 'refused';
  }
  return 'removed';
}

/**
 * Asks the cloud to end the internet access of the phone `id`. The removal is stored first and
 * dropped only once the cloud confirmed it, so whatever the answer it is not lost.
 */
export async function revokeCloudWaiterPhone(id: unknown): Promise<CloudPhoneRevocation> {
  if (typeof id !== 'string') {
    console.warn('[lan] a phone removal without a device id was not sent to the cloud');
    return 'refused';
  }
  const key = id.trim();
  // A phone paired with a blank id never got online access from this till: nothing to take away.
  if (key === '') return 'removed';
  keep(key);
  const outcome = await sendRevocation(key);
  if (outcome === 'removed') forget(key);
  else if (retry) scheduleRetry();
  else installRetry(browserTimers, false);
  return outcome;
}

let resending: Promise<void> | null = null;

// Sends every kept removal again, oldest first; stops at the first one without an answer.
export function resendPhoneRevocations(): Promise<void> {
  if (resending) return resending;
  const run = (async () => {
    await Promise.resolve();
    for (const id of readPending()) {
      const outcome = await sendRevocation(id);
      if (outcome === 'removed') forget(id);
      else if (outcome === 'offline') break;
    }
  })();
  resending = run.finally(() => {
    resending = null;
  });
  return resending;
}

export interface RevocationTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const browserTimers: RevocationTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

let retry: { timers: RevocationTimers; handle: unknown; stop: () => void } | null = null;

function scheduleRetry(): void {
  if (!retry || retry.handle !== null || readPending().length === 0) return;
  const current = retry;
  current.handle = current.timers.setTimeout(() => {
    current.handle = null;
    void resendPhoneRevocations().finally(() => {
      if (retry === current) scheduleRetry();
    });
  }, PHONE_REVOCATION_RETRY_MS);
}

/**
 * Keeps resending the stored removals: once now, when the till comes online, and every minute
 * while any is left. Returns the function that stops it.
 */
export function startPhoneRevocationRetry(timers: RevocationTimers = browserTimers): () => void {
  return installRetry(timers, true);
}

export function stopPhoneRevocationRetry(): void {
  retry?.stop();
}

function installRetry(timers: RevocationTimers, resendNow: boolean): () => void {
  retry?.stop();
  const onStatus = () => {
    if (isOnline()) void resendPhoneRevocations();
  };
  const self = {
    timers,
    handle: null as unknown,
    stop: () => {
      window.removeEventListener(ONLINE_STATUS_EVENT, onStatus);
      if (self.handle !== null) timers.clearTimeout(self.handle);
      self.handle = null;
      if (retry === self) retry = null;
    },
  };
  retry = self;
  window.addEventListener(ONLINE_STATUS_EVENT, onStatus);
  if (resendNow) {
    void resendPhoneRevocations().finally(() => {
      if (retry === self) scheduleRetry();
    });
  } else scheduleRetry();
  return self.stop;
}
