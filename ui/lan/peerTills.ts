// The other tills of this branch as the hub knows them (`lan_peers`), read once where the answer
// enters, and when this till last pulled their changes.
import { invoke, isDesktopShell } from '../platform/native';
import { pageStorage } from '../platform/page';
import { getStoredPeerKey } from '../services/peerKey';

// "listed": an answer that does not say how the till stands (a hub from before states were
// reported); such a till is shown, never as connected.
export type PeerTillState = 'connected' | 'unreachable' | 'refused' | 'listed';

export interface PeerTill {
  serverId: string;
  name: string;
  tillCode: string | null;
  addrs: string[];
  port: number | null;
  state: PeerTillState;
  // When the till entered its state (ms since the epoch), when the hub says.
  sinceMs: number | null;
  // Why it refused: "no_branch_key", "different_key", "clock_skew", or another code as sent.
  reason: string | null;
}

export interface BranchTills {
  // Whether this till's hub holds the branch key; null when the hub does not say.
  hasBranchKey: boolean | null;
  tills: PeerTill[];
}

export const PEER_PULLS_KEY = 'pos_peer_pulls';

export interface PeerPulls {
  // The last pull that went through, and the last one that brought a change.
  pulledMs: number | null;
  changedMs: number | null;
}

const STATES: readonly string[] = ['connected', 'unreachable', 'refused'];

function isObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function text(v: unknown): string | null {
  return typeof v === 'string' && v.trim() !== '' ? v.trim() : null;
}

function time(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : null;
}

function toPeerTill(raw: unknown): PeerTill | null {
  if (!isObject(raw)) return null;
  const serverId = text(raw.server_id);
  if (!serverId) return null;
  const code = text(raw.till_code);
  const port = typeof raw.port === 'number' && Number.isInteger(raw.port) && raw.port > 0 && raw.port < 65536 ? raw.port : null;
  const state = typeof raw.state === 'string' && STATES.includes(raw.state) ? (raw.state as PeerTillState) : 'listed';
  return {
    serverId,
    name: text(raw.name) ?? 'Till',
    tillCode: code && /^[A-Z]{1,3}$/.test(code) ? code : null,
    addrs: Array.isArray(raw.addrs) ? raw.addrs.filter((a): a is string => typeof a === 'string' && a !== '') : [],
    port,
    state,
    sinceMs: time(raw.since_ms),
    reason: state === 'refused' ? text(raw.reason) : null,
  };
}

// A list (the older answer) or {tills | peers: list, has_branch_key}. Without the hub's word on
// the key, the stored key decides: the hub is handed the stored key at every start.
export function toBranchTills(raw: unknown, storedKey: () => string | null = getStoredPeerKey): BranchTills {
  const list = Array.isArray(raw) ? raw : isObject(raw) ? (Array.isArray(raw.tills) ? raw.tills : Array.isArray(raw.peers) ? raw.peers : []) : [];
  const tills = list.map(toPeerTill).filter((t): t is PeerTill => t !== null);
  const said = isObject(raw) && typeof raw.has_branch_key === 'boolean' ? raw.has_branch_key : null;
  return { hasBranchKey: said ?? storedKey() !== null, tills };
}

export async function readBranchTills(): Promise<BranchTills | null> {
  if (!isDesktopShell()) return null;
  return toBranchTills(await invoke<unknown>('lan_peers'));
}

// ---- pull times ----

function readPulls(): Record<string, unknown> {
  try {
    const raw = pageStorage()?.getItem(PEER_PULLS_KEY);
    const parsed = raw ? JSON.parse(raw) : {};
    return isObject(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

export function peerPulls(peerId: string): PeerPulls {
  const p = readPulls()[peerId];
  return isObject(p) ? { pulledMs: time(p.pulled_ms), changedMs: time(p.changed_ms) } : { pulledMs: null, changedMs: null };
}

// Called by peer sync after each pull that went through.
export function notePeerPull(peerId: string, merged: number, nowMs: number): void {
  const all = readPulls();
  const before = peerPulls(peerId);
  all[peerId] = { pulled_ms: nowMs, changed_ms: merged > 0 ? nowMs : before.changedMs };
  try {
    pageStorage()?.setItem(PEER_PULLS_KEY, JSON.stringify(all));
  } catch {
    // a nicety for the tills panel; the next pull writes it again
  }
}
