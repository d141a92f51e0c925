// A waiter's phones stay signed in for hours; when the till would no longer take the PIN they
// signed in with (the waiter deactivated, removed, no longer a waiter, or given another PIN) the
// hub ends their sessions and closes their sockets at once. The till's own users rows are the
// truth, as for the PIN check itself.
import { sql } from 'drizzle-orm';
import { getDb } from '../data/db';
import { logWarn } from '../data/safeLog';
import { users } from '../data/schema';
import { isActiveUser, WAITER_ROLES } from '../data/users';
import { invoke } from '../platform/native';

// A PIN a waiter changes from a phone is the phone's own doing: the hub keeps that session and
// ends the others itself. The new hash is the till's while the change is queued, then the
// cloud's own hash of the same PIN once it comes back; both are taken as the waiter's, until the
// cloud's has come or this time has passed.
export const OWN_PIN_CHANGE_MS = 24 * 60 * 60_000;

interface Standing {
  pin: string;
  queued: boolean; // a PIN change of the waiter still waits for the cloud
}

// Waiter id -> what it signs in with; absent: cannot sign in on a phone.
let known: Map<string, Standing> | null = null;
const ownChanges = new Map<string, number>();
let running: Promise<void> = Promise.resolve();
let clock: () => number = () => Date.now();

export function setWaiterSessionsClock(fn: (() => number) | null): void {
  clock = fn ?? (() => Date.now());
}

export function forgetWaiterStandingsForTests(): void {
  known = null;
  ownChanges.clear();
}

export function expectOwnPinChange(userId: string): void {
  ownChanges.set(userId, clock());
}

export function cancelOwnPinChange(userId: string): void {
  ownChanges.delete(userId);
}

async function readStandings(): Promise<Map<string, Standing>> {
  const db = await getDb();
  const rows = await db
    .select({
      id: users.id,
      role: users.role,
      is_active: users.is_active,
      pin: users.pin,
      passcode: users.passcode,
      queued: sql<number>`json_extract(${users.raw_json}, '$.pending_pin') IS NOT NULL`,
    })
    .from(users);
  const out = new Map<string, Standing>();
  for (const r of rows) {
    if (!WAITER_ROLES.includes(String(r.role)) || !isActiveUser(r)) continue;
    out.set(String(r.id), { pin: r.pin || r.passcode || '', queued: Number(r.queued) === 1 });
  }
  return out;
}

// Whether a new hash is the phone's own change; the cloud's hash of it ends the expectation.
function ownChange(id: string, now: Standing): boolean {
  const at = ownChanges.get(id);
  if (at === undefined) return false;
  if (clock() - at >= OWN_PIN_CHANGE_MS) {
    ownChanges.delete(id);
    return false;
  }
  if (!now.queued) ownChanges.delete(id);
  return true;
}

async function check(): Promise<void> {
  let now: Map<string, Standing>;
  try {
    now = await readStandings();
  } catch (e) {
    logWarn('[lan] could not read the waiters to check their phone sessions', e);
    return;
  }
  const before = known;
  known = now;
  // The first look only learns what holds now: the hub's sessions are no older than this page's.
  if (!before) return;
  const ended: string[] = [];
  for (const [id, was] of before) {
    const after = now.get(id);
    if (after?.pin === was.pin) continue;
    if (after !== undefined && ownChange(id, after)) continue;
    ended.push(id);
  }
  for (const userId of ended) {
    try {
      await invoke('lan_end_waiter_sessions', { userId });
    } catch (e) {
      logWarn('[lan] could not sign a waiter out of its phones', e);
    }
  }
}

// Compares the waiters with the last look and ends the sessions of those who lost their PIN.
// Looks run one after another; never rejects.
export function endStaleWaiterSessions(): Promise<void> {
  running = running.then(check, check);
  return running;
}
