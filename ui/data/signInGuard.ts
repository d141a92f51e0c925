// Limits on the sign-in checks made on the till itself (PIN, staff password, saved password):
// failed submissions are counted per user, with a growing wait after the first few and then a
// lock-out of some minutes; a success clears the count. The counts live in the till's database,
// so every page of the till (each browser tab, the phones' PIN check) shares them, and a reload
// or a restart does not reset them.
//
// It also remembers, for a while and in memory only, which secrets the cloud has just refused
// for a user: a password the cloud refused must not then pass a check against the password hash
// saved on the till (which may be older than the cloud's).
import { and, eq, inArray, lte, notInArray, or, sql } from 'drizzle-orm';
import { getDb } from './db';
import { logWarn } from './safeLog';
import { signInAttempts } from './schema';

export const FREE_FAILURES = 3;
export const LOCKOUT_FAILURES = 8;
export const FIRST_DELAY_MS = 1_000;
export const LOCKOUT_MS = 5 * 60_000;
export const MAX_LOCKOUT_MS = 60 * 60_000;
// The phones' PIN check is counted under keys of its own and only ever slows down: the hub limits
// phones itself, and a guess from the Wi-Fi must not lock the waiter out at the till.
export const PHONE_MAX_DELAY_MS = 30_000;
// The same wrong secret tried again within this time (the sign-in page tries one secret in up to
// three modes) counts once.
export const SAME_SECRET_WINDOW_MS = 60_000;
export const CLOUD_REFUSAL_MEMORY_MS = 15 * 60_000;
const MAX_ENTRIES = 500;
// A count left alone this long (and no longer blocking) is forgotten.
const ENTRY_LIFETIME_MS = 24 * 60 * 60_000;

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

// Earlier builds kept the counts in this browser profile; the keys may hold names typed by mistake
// (a password in the name field), so the old copy goes.
try {
  if (typeof localStorage !== 'undefined') localStorage.removeItem('pos_sign_in_attempts');
} catch {
  /* no storage here */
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

export function phoneBlockAfter(failures: number): number {
  return Math.min(blockAfter(failures), PHONE_MAX_DELAY_MS);
}

export function phoneGuardKey(userId: unknown): string {
  return `phone:${String(userId ?? '')}`;
}

const isPhoneKey = (key: string) => key.startsWith('phone:');

// A wait rule for 0, 1, 2, ... failures up to the first count that reaches its longest wait, as
// JSON for the counting statement (which takes the last entry for any higher count).
function schedule(rule: (failures: number) => number, longest: number): { steps: number[]; json: string } {
  const steps: number[] = [];
  for (let n = 0; steps[steps.length - 1] !== longest; n++) steps.push(rule(n));
  return { steps, json: JSON.stringify(steps) };
}
const TILL_SCHEDULE = schedule(blockAfter, MAX_LOCKOUT_MS);
const PHONE_SCHEDULE = schedule(phoneBlockAfter, PHONE_MAX_DELAY_MS);

function waitText(ms: number, locked: boolean): string {
  if (locked) {
    const minutes = Math.max(1, Math.ceil(ms / 60_000));
    return `Too many failed sign-in attempts. Try again in ${minutes} minute${minutes === 1 ? '' : 's'}.`;
  }
  const seconds = Math.max(1, Math.ceil(ms / 1000));
  return `Too many failed sign-in attempts. Wait ${seconds} second${seconds === 1 ? '' : 's'} and try again.`;
}

// Whether a check may run now. A database that cannot be read rejects, and the sign-in with it.
export async function checkSignIn(key: string): Promise<GuardVerdict> {
  const db = await getDb();
  const [entry] = await db
    .select({ failures: signInAttempts.failures, blockedUntil: signInAttempts.blocked_until })
    .from(signInAttempts)
    .where(eq(signInAttempts.key, key))
    .limit(1);
  const now = clock();
  const blockedUntil = Number(entry?.blockedUntil ?? 0);
  if (!entry || blockedUntil <= now) return { allowed: true, waitMs: 0, locked: false };
  const waitMs = blockedUntil - now;
  const locked = !isPhoneKey(key) && Number(entry.failures) >= LOCKOUT_FAILURES;
  return { allowed: false, waitMs, locked, message: waitText(waitMs, locked) };
}

// Adds one failure to the key's count and sets its wait, in one statement, so two pages failing
// at once both count.
async function countFailure(key: string, now: number): Promise<void> {
  const db = await getDb();
  const t = signInAttempts;
  const { steps, json } = isPhoneKey(key) ? PHONE_SCHEDULE : TILL_SCHEDULE;
  const first = isPhoneKey(key) ? phoneBlockAfter(1) : blockAfter(1);
  // A forgotten count starts again.
  const failures = sql`(CASE WHEN ${t.updated_at} <= ${now - ENTRY_LIFETIME_MS} AND ${t.blocked_until} <= ${now} THEN 1 ELSE ${t.failures} + 1 END)`;
  const wait = sql`json_extract(${json}, '$[' || min(${failures}, ${steps.length - 1}) || ']')`;
  await db
    .insert(t)
    .values({ key, failures: 1, blocked_until: now + first, updated_at: now })
    .onConflictDoUpdate({
      target: t.key,
      set: { failures, blocked_until: sql`${now} + ${wait}`, updated_at: now },
    });
  // Old counts go, and the table stays small however many names are tried.
  const newest = db.select({ key: t.key }).from(t).orderBy(sql`${t.updated_at} DESC`).limit(MAX_ENTRIES);
  await db
    .delete(t)
    .where(or(and(lte(t.updated_at, now - ENTRY_LIFETIME_MS), lte(t.blocked_until, now)), notInArray(t.key, newest)));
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
  try {
    await countFailure(key, now);
  } catch (e) {
    // The refusal stands; only this failure goes uncounted.
    logWarn('Could not count a failed sign-in:', e);
  }
}

export async function recordSignInSuccess(...keys: string[]): Promise<void> {
  for (const key of keys) {
    for (const k of [...recentFailures.keys()]) if (k.startsWith(`${key}\u0000`)) recentFailures.delete(k);
  }
  if (keys.length === 0) return;
  try {
    const db = await getDb();
    await db.delete(signInAttempts).where(inArray(signInAttempts.key, keys));
  } catch (e) {
    logWarn('Could not clear the failed sign-ins:', e);
  }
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
