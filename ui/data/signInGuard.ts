// Limits on the sign-in checks made on the till itself (PIN, staff password, saved password):
// failed submissions are counted per user, with a growing wait after the first few and then a
// lock-out of some minutes; a success clears the count. The counts live in localStorage so a
// reload or a restart does not reset them.
//
// It also remembers, for a while and in memory only, which secrets the cloud has just refused
// for a user: a password the cloud refused must not then pass a check against the password hash
// saved on the till (which may be older than the cloud's).

export const SIGN_IN_ATTEMPTS_KEY = 'pos_sign_in_attempts';
export const FREE_FAILURES = 3;
export const LOCKOUT_FAILURES = 8;
export const FIRST_DELAY_MS = 1_000;
export const LOCKOUT_MS = 5 * 60_000;
export const MAX_LOCKOUT_MS = 60 * 60_000;
// The same wrong secret tried again within this time (the sign-in page tries one secret in up to
// three modes) counts once.
export const SAME_SECRET_WINDOW_MS = 60_000;
export const CLOUD_REFUSAL_MEMORY_MS = 15 * 60_000;
const MAX_ENTRIES = 500;
const ENTRY_LIFETIME_MS = 24 * 60 * 60_000;

interface Entry {
  failures: number;
  blockedUntil: number;
  updatedAt: number;
}

export interface GuardVerdict {
  allowed: boolean;
  waitMs: number;
  locked: boolean;
  message?: string;
}

let clock: () => number = () => Date.now();

// For tests: a clock under the test's control (null restores the real one).
export function setSignInClock(fn: (() => number) | null): void {
  clock = fn ?? (() => Date.now());
}

function storage(): Storage | null {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

let memory: Record<string, Entry> | null = null;

function readAll(): Record<string, Entry> {
  const store = storage();
  if (!store) return (memory ??= {});
  try {
    const parsed = JSON.parse(store.getItem(SIGN_IN_ATTEMPTS_KEY) ?? '{}');
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
      const out: Record<string, Entry> = {};
      for (const [k, v] of Object.entries(parsed as Record<string, unknown>)) {
        const e = v as Partial<Entry>;
        if (e && typeof e.failures === 'number' && typeof e.blockedUntil === 'number') {
          out[k] = { failures: e.failures, blockedUntil: e.blockedUntil, updatedAt: Number(e.updatedAt) || 0 };
        }
      }
      return out;
    }
  } catch {
    /* unreadable: start again (the lock-outs are lost, nothing else) */
  }
  return {};
}

function writeAll(all: Record<string, Entry>): void {
  const now = clock();
  const keys = Object.keys(all).filter((k) => now - all[k].updatedAt < ENTRY_LIFETIME_MS || all[k].blockedUntil > now);
  keys.sort((a, b) => all[b].updatedAt - all[a].updatedAt);
  const kept: Record<string, Entry> = {};
  for (const k of keys.slice(0, MAX_ENTRIES)) kept[k] = all[k];
  const store = storage();
  if (!store) {
    memory = kept;
    return;
  }
  try {
    store.setItem(SIGN_IN_ATTEMPTS_KEY, JSON.stringify(kept));
  } catch {
    memory = kept;
  }
}

// The key a submission counts under: the user's id when the name matched a saved account, else
// the typed name (so guessing names is slowed down too).
export function guardKey(userId: unknown, typedName: unknown): string {
  if (userId !== undefined && userId !== null && userId !== '') return `user:${String(userId)}`;
  return `name:${String(typedName ?? '').trim().toLowerCase()}`;
}

// The wait imposed after the n-th failure in a row.
export function blockAfter(failures: number): number {
  if (failures <= FREE_FAILURES) return 0;
  if (failures < LOCKOUT_FAILURES) return FIRST_DELAY_MS * 2 ** (failures - FREE_FAILURES - 1);
  return Math.min(LOCKOUT_MS * 2 ** (failures - LOCKOUT_FAILURES), MAX_LOCKOUT_MS);
}

function waitText(ms: number, locked: boolean): string {
  if (locked) {
    const minutes = Math.max(1, Math.ceil(ms / 60_000));
    return `Too many failed sign-in attempts. Try again in ${minutes} minute${minutes === 1 ? '' : 's'}.`;
  }
  const seconds = Math.max(1, Math.ceil(ms / 1000));
  return `Too many failed sign-in attempts. Wait ${seconds} second${seconds === 1 ? '' : 's'} and try again.`;
}

export function checkSignIn(key: string): GuardVerdict {
  const entry = readAll()[key];
  const now = clock();
  if (!entry || entry.blockedUntil <= now) return { allowed: true, waitMs: 0, locked: false };
  const waitMs = entry.blockedUntil - now;
  const locked = entry.failures >= LOCKOUT_FAILURES;
  return { allowed: false, waitMs, locked, message: waitText(waitMs, locked) };
}

// ---- secrets, by fingerprint only ---------------------------------------------------------

const salt = (() => {
  const bytes = new Uint8Array(16);
  try {
    globalThis.crypto.getRandomValues(bytes);
  } catch {
    for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
  }
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
})();

// A salted one-way fingerprint of a secret, good for this page's life only.
export async function secretFingerprint(secret: string): Promise<string> {
  const text = `${salt}\u0000${secret}`;
  const subtle = globalThis.crypto?.subtle;
  if (subtle) {
    const digest = await subtle.digest('SHA-256', new TextEncoder().encode(text));
    return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
  }
  // No digest here: FNV-1a over the salted text (kept in memory only, never stored).
  let h1 = 0x811c9dc5;
  let h2 = 0x01000193;
  for (let i = 0; i < text.length; i++) {
    h1 = Math.imul(h1 ^ text.charCodeAt(i), 0x01000193) >>> 0;
    h2 = Math.imul(h2 ^ text.charCodeAt(i), 0x811c9dc5) >>> 0;
  }
  return `${h1.toString(16)}${h2.toString(16)}`;
}

const recentFailures = new Map<string, number>(); // key + fingerprint -> when

export async function recordSignInFailure(key: string, secret: string): Promise<void> {
  const now = clock();
  const fp = `${key}\u0000${await secretFingerprint(secret)}`;
  for (const [k, at] of recentFailures) if (now - at >= SAME_SECRET_WINDOW_MS) recentFailures.delete(k);
  const seen = recentFailures.get(fp);
  recentFailures.set(fp, now);
  if (seen !== undefined && now - seen < SAME_SECRET_WINDOW_MS) return;
  const all = readAll();
  const entry = all[key] ?? { failures: 0, blockedUntil: 0, updatedAt: now };
  entry.failures += 1;
  entry.blockedUntil = now + blockAfter(entry.failures);
  entry.updatedAt = now;
  all[key] = entry;
  writeAll(all);
}

export function recordSignInSuccess(...keys: string[]): void {
  const all = readAll();
  let changed = false;
  for (const key of keys) {
    if (all[key]) {
      delete all[key];
      changed = true;
    }
    for (const k of [...recentFailures.keys()]) if (k.startsWith(`${key}\u0000`)) recentFailures.delete(k);
  }
  if (changed) writeAll(all);
}

// ---- what the cloud refused ----------------------------------------------------------------

const cloudRefusals = new Map<string, number>(); // key + fingerprint -> when

export async function rememberCloudRefusal(keys: string[], secrets: unknown[]): Promise<void> {
  const now = clock();
  for (const [k, at] of cloudRefusals) if (now - at >= CLOUD_REFUSAL_MEMORY_MS) cloudRefusals.delete(k);
  for (const secret of secrets) {
    if (typeof secret !== 'string' || secret === '') continue;
    const fp = await secretFingerprint(secret);
    for (const key of keys) cloudRefusals.set(`${key}\u0000${fp}`, now);
  }
  while (cloudRefusals.size > MAX_ENTRIES) cloudRefusals.delete(cloudRefusals.keys().next().value as string);
}

export async function wasRefusedByCloud(keys: string[], secret: string): Promise<boolean> {
  if (cloudRefusals.size === 0 || !secret) return false;
  const now = clock();
  const fp = await secretFingerprint(secret);
  return keys.some((key) => {
    const at = cloudRefusals.get(`${key}\u0000${fp}`);
    return at !== undefined && now - at < CLOUD_REFUSAL_MEMORY_MS;
  });
}
