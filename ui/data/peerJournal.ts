// Version stamps and the change journal for the two tables that tills exchange directly
// (orders, payments). Peers pull "what changed since revision N of epoch E" from the journal.
import { pageStorage } from '../platform/page';

export const PEER_REV_KEY = 'pos_peer_rev';
export const PEER_EPOCH_KEY = 'pos_peer_epoch';
export const PEER_INDEX_KEY = 'pos_peer_index';
export const PEER_JOURNAL_MAX_AGE_MS = 259_200_000;
export const PEER_JOURNAL_MAX_ENTRIES = 5000;
export const PEER_FLUSH_DELAY_MS = 250;

type IndexEntry = [rev: number, at: number];

export interface PeerChange {
  table: string;
  id: string;
  rev: number;
}

export interface PeerChanges {
  epoch: string;
  rev: number;
  changes: PeerChange[];
}

// A journal entry that a write earns once it has landed.
export interface PeerTouch {
  table: string;
  id: string;
}

let loaded = false;
let counter = 0;
let epoch = '';
let index: Record<string, IndexEntry> = {};
let flushTimer: ReturnType<typeof setTimeout> | null = null;
let lastVersion = 0;
const listeners = new Set<() => void>();

const storage = pageStorage;

function store(key: string, value: string) {
  try {
    storage()?.setItem(key, value);
  } catch {
    /* full or unavailable storage: the journal lives in memory for this run */
  }
}

function read(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function randomBase36(n: number): string {
  let out = '';
  while (out.length < n) out += Math.random().toString(36).slice(2);
  return out.slice(0, n);
}

export function newPeerEpochId(): string {
  return Date.now().toString(36) + randomBase36(6);
}

export function peerTrackedTable(table: string): boolean {
  return table === 'orders' || table === 'payments';
}

function startEpoch() {
  epoch = newPeerEpochId();
  counter = 0;
  index = {};
  store(PEER_EPOCH_KEY, epoch);
}

export function loadPeerJournal(): void {
  if (loaded) return;
  loaded = true;
  const rev = Number(read(PEER_REV_KEY));
  counter = Number.isFinite(rev) ? rev : 0;
  epoch = read(PEER_EPOCH_KEY) ?? '';
  index = {};
  const raw = read(PEER_INDEX_KEY);
  if (raw) {
    try {
      const parsed = JSON.parse(raw);
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) index = parsed;
    } catch {
      index = {};
    }
  }
  if (!epoch) startEpoch();
}

function scheduleFlush() {
  if (flushTimer !== null) return;
  flushTimer = setTimeout(flushPeerJournal, PEER_FLUSH_DELAY_MS);
}

export function flushPeerJournal(): void {
  if (flushTimer !== null) {
    clearTimeout(flushTimer);
    flushTimer = null;
  }
  const cutoff = Date.now() - PEER_JOURNAL_MAX_AGE_MS;
  let entries = Object.entries(index).filter(([, v]) => Array.isArray(v) && Number(v[1]) >= cutoff);
  if (entries.length > PEER_JOURNAL_MAX_ENTRIES) {
    entries.sort((a, b) => Number(b[1][0]) - Number(a[1][0]));
    entries = entries.slice(0, PEER_JOURNAL_MAX_ENTRIES);
  }
  index = Object.fromEntries(entries);
  store(PEER_REV_KEY, String(counter));
  store(PEER_INDEX_KEY, JSON.stringify(index));
}

export function resetPeerJournal(): void {
  loaded = true;
  startEpoch();
  scheduleFlush();
}

export function seedPeerJournal(pairs: { table: string; id: string }[]): void {
  loadPeerJournal();
  let added = false;
  const now = Date.now();
  for (const { table, id } of pairs ?? []) {
    const key = `${table}:${id}`;
    if (index[key]) continue;
    counter += 1;
    index[key] = [counter, now];
    added = true;
  }
  if (added) scheduleFlush();
}

export function onPeerJournalChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

// Enters landed writes into the journal and tells the listeners. Called only after the write
// succeeded, so a failed write never announces a change that is not in the database.
export function recordPeerChanges(touches: PeerTouch[]): void {
  if (touches.length === 0) return;
  loadPeerJournal();
  for (const { table, id } of touches) {
    counter += 1;
    index[`${table}:${id}`] = [counter, Date.now()];
    scheduleFlush();
    for (const listener of listeners) {
      try {
        listener();
      } catch {
        /* a listener's failure is its own */
      }
    }
  }
}

export function nextPeerVersion(previous: unknown): number {
  const prev = typeof previous === 'number' && Number.isFinite(previous) ? previous : Number(previous);
  const base = Number.isFinite(prev) ? prev : 0;
  const next = Math.max(Date.now(), base + 1, lastVersion + 1);
  lastVersion = next;
  return next;
}

type Entity = Record<string, unknown>;

function isObject(v: unknown): v is Entity {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// A new version for a locally changed row.
export function stampPeerVersion(entity: Entity): Entity {
  const synced = entity.synced ?? 0;
  return {
    ...entity,
    peer_v: nextPeerVersion(entity.peer_v),
    peer_uploaded: entity.peer_uploaded === true || synced === 1 || synced === true,
  };
}

export interface Stamped<T> {
  entity: T;
  touch: PeerTouch | null;
}

export function stampIfPeerTracked<T>(table: string, entity: T): Stamped<T> {
  if (!peerTrackedTable(table) || !isObject(entity)) return { entity, touch: null };
  if (entity._peer_merge) {
    const { _peer_merge: _drop, ...rest } = entity;
    return { entity: rest as T, touch: null };
  }
  if (entity.peer_origin && !entity.peer_uploaded) {
    const synced = entity.synced ?? 1;
    if (synced === 1 || synced === true) return { entity, touch: null };
    return { entity: { ...entity, synced: 1 } as T, touch: null };
  }
  const id = entity.id;
  const touch = id === undefined || id === null || id === '' ? null : { table, id: String(id) };
  return { entity: stampPeerVersion(entity) as T, touch };
}

export function peerChangesSince(rev: number, sinceEpoch: string | null | undefined): PeerChanges {
  loadPeerJournal();
  const start = sinceEpoch === epoch ? Math.max(0, Number(rev) || 0) : 0;
  const changes: PeerChange[] = [];
  for (const [key, value] of Object.entries(index)) {
    const entryRev = Number(Array.isArray(value) ? value[0] : NaN);
    if (!(entryRev > start)) continue;
    const colon = key.indexOf(':');
    changes.push(
      colon < 0
        ? { table: 'orders', id: key, rev: entryRev }
        : { table: key.slice(0, colon), id: key.slice(colon + 1), rev: entryRev },
    );
  }
  changes.sort((a, b) => a.rev - b.rev);
  return { epoch, rev: counter, changes };
}
