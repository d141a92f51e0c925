// Peer sync between the tills of one branch: while the cloud is out of reach every till pulls the
// orders, payments and item additions the others changed (every few seconds, and at once when nudged), and answers
// the peer calls that reach it through the LAN bridge.
import { gte, inArray } from 'drizzle-orm';
import { isOnline } from '../data/apiClient';
import { getDb } from '../data/db';
import { notify } from '../data/notify';
import {
  onPeerJournalChange,
  peerChangesSince,
  readRowById,
  readRowsByIds,
  resetPeerJournal,
  seedPeerJournal,
  type Entity,
} from '../data/rows';
import { itemAdditions as itemAdditionsTable, orders as ordersTable, payments as paymentsTable } from '../data/schema';
import { invoke, isDesktopShell } from '../platform/native';
import { pageStorage } from '../platform/page';
import { getTillCode, tillOrderLabel, type Row } from '../services/crossTill';
import { FIRST_TICKET_ADDITIONS, metaOf } from '../services/orderCommon';
import { isPrintedOrder, keepPrintedAndPaid, locallyPaidOrders, withOrderLocks, type OrderRowsTx } from '../services/orderRows';
import { resendPeerKey } from '../services/peerKey';
import { MARK_SENT, markPaidTwice, tellPaidTwiceOnce } from '../services/payments';
import { printedByOf, printedHere, printRoleAnswer, setOwnTill, setPrintRoleAsker } from '../services/printOwner';
import { answerCrossTillCall, installPeerCrossTill, isCrossTillKind } from './crossTillPeer';
import { notePeerPull } from './peerTills';
import { askPrintRolesSoon, PRINT_ROLE_KIND, refreshPrintRoles } from './printRoles';

export { setPeerKey } from '../services/peerKey';

export interface PeerInfo {
  server_id: string;
  [key: string]: unknown;
}

export interface PeerRequestPayload {
  kind: string;
  from: string;
  body: unknown;
}

export interface PeerCursor {
  epoch: string;
  rev: number;
}

export const PEER_PAGE_LIMIT = 100;
export const PEER_MAX_PAGES = 20;
export const PEER_PULL_INTERVAL_MS = 3000;
export const PEER_NUDGE_DELAY_MS = 400;
// A pull that waits this long for a page has likely lost it (the other till's page reloaded under
// it, its hub waits 10 s for the page's answer): the next pull goes ahead and the old one stops.
export const PEER_PULL_STUCK_MS = 3000;
export const PEER_CHANGE_WINDOW_MS = 172_800_000;
export const PEER_RESEED_WINDOW_MS = 259_200_000;
export const PEER_CLOCK_WARNING_EVERY_MS = 600_000;
export const PEER_TOAST_MS = 15_000;
export const PEER_CURSORS_KEY = 'pos_peer_cursors';

export const CLOCK_SKEW_TEXT =
  "This till can't share orders with another till on this network: their clocks differ by more than 5 minutes. Set the correct date and time on both tills.";

// ---- clock and timers (tests drive them) ----

export interface PeerSyncTimers {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  setInterval(fn: () => void, ms: number): unknown;
}

const realTimers: PeerSyncTimers = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  setInterval: (fn, ms) => setInterval(fn, ms),
};

let timers: PeerSyncTimers = realTimers;

export function setPeerSyncTimers(next: PeerSyncTimers | null): void {
  timers = next ?? realTimers;
}

// ---- module state ----

let ownId = '';
let started = false;
// The pull going on from each till, and when it last heard from it.
const pulling = new Map<string, { heardAt: number }>();
const pullAgain = new Set<string>();
const lastSkewWarning = new Map<string, number>();
let nudgeTimer: unknown = null;

export function ownServerId(): string {
  return ownId;
}

function isObject(v: unknown): v is Row {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  const m = isObject(e) ? e.message : undefined;
  return typeof m === 'string' ? m : String(e);
}

function num(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? n : NaN;
}

export function isPeerOnlyRow(row: Row | null | undefined): boolean {
  return !!row && !!row.peer_origin && row.peer_uploaded !== true;
}

// ---- the hub ----

// The hub's answer: whether it holds the branch key, and every till of the branch with how it
// stands with this one.
export type PeerState = 'connected' | 'unreachable' | 'refused';
export type PeerRefusal = 'no_branch_key' | 'different_key' | 'clock_skew';

export interface PeerStanding extends PeerInfo {
  name: string;
  till_code: string | null;
  addrs: string[];
  state: PeerState;
  since_ms: number;
  reason: PeerRefusal | null;
  counted: boolean;
}

export interface LanPeers {
  has_branch_key: boolean;
  peers: PeerStanding[];
}

export async function readLanPeers(): Promise<LanPeers> {
  const none: LanPeers = { has_branch_key: false, peers: [] };
  if (!isDesktopShell()) return none;
  try {
    const answer = await invoke<unknown>('lan_peers');
    if (!isObject(answer) || !Array.isArray(answer.peers)) return none;
    const peers = answer.peers.filter(
      (p): p is PeerStanding => isObject(p) && typeof p.server_id === 'string' && p.server_id !== '',
    );
    return { has_branch_key: answer.has_branch_key === true, peers };
  } catch {
    return none;
  }
}

// The tills this one counts: they proved the branch key (pulls, nudges and holds go to them).
export async function listPeers(): Promise<PeerInfo[]> {
  return (await readLanPeers()).peers.filter((p) => p.counted === true);
}

export async function callPeer(peerId: string, kind: string, body: Row): Promise<Row> {
  return invoke<Row>('lan_peer_call', { peerId, kind, body });
}

// ---- cursors ----

function readCursors(): Record<string, unknown> {
  try {
    const raw = pageStorage()?.getItem(PEER_CURSORS_KEY);
    const parsed = raw ? JSON.parse(raw) : {};
    return isObject(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

export function peerCursor(peerId: string): PeerCursor {
  const c = readCursors()[peerId];
  if (!isObject(c)) return { epoch: '', rev: 0 };
  const rev = num(c.rev);
  return { epoch: typeof c.epoch === 'string' ? c.epoch : '', rev: Number.isFinite(rev) ? rev : 0 };
}

function storeCursor(peerId: string, cursor: PeerCursor): void {
  const all = readCursors();
  all[peerId] = cursor;
  try {
    pageStorage()?.setItem(PEER_CURSORS_KEY, JSON.stringify(all));
  } catch {
    // kept for this pull only; the next pull starts from the stored one
  }
}

// ---- merging ----

function changedLocalData(): void {
  if (typeof window === 'undefined') return;
  window.dispatchEvent(new Event('local-data-changed'));
  window.dispatchEvent(new Event('cashier:refresh-dashboard'));
}

// The merge rule as read: a pushed local copy older than the incoming row may be replaced.
function incomingWins(incoming: Row, local: Entity | null): boolean {
  if (!local) return true;
  const synced = local.synced ?? 1;
  if (Number(synced) === 0 || synced === false) return false;
  const localV = num(local.peer_v);
  return num(incoming.peer_v) > (Number.isFinite(localV) ? localV : 0);
}

function withOrigin(copy: Row, incoming: Row, local: Entity | null, fromPeer: string): Row {
  const origin = incoming.peer_origin || local?.peer_origin || fromPeer;
  if (ownId && origin === ownId) {
    delete copy.peer_origin;
    copy.peer_uploaded = true;
  } else {
    copy.peer_origin = origin;
    copy.peer_uploaded = incoming.peer_uploaded === true;
  }
  return copy;
}

function orderCopy(incoming: Row, local: Entity | null, fromPeer: string, paidHere: boolean): Row {
  const { raw_json: _raw, order_number_series: _series, ...rest } = incoming;
  const { pending_additions: _a, pending_item_cancellations: _c, sync_backoff: _b, ...meta } = metaOf(incoming);
  const copy = withOrigin({ ...rest, meta }, incoming, local, fromPeer);
  // An order paid here, whose payment is still live, stays paid whatever the peer's copy says.
  // The copy keeps the sender's print state: the till that prints the order may be this one.
  const kept = keepPrintedAndPaid(copy, local, paidHere);
  // Which additions an order's first tickets carried is known where they printed: a copy printed
  // here keeps its own list, or an addition the sender made before it heard of the print would
  // count as printed on those tickets and never print.
  if (isPrintedOrder(local)) {
    const own = metaOf(local!)[FIRST_TICKET_ADDITIONS];
    const { [FIRST_TICKET_ADDITIONS]: _theirs, ...rest } = metaOf(kept);
    kept.meta = own === undefined ? rest : { ...rest, [FIRST_TICKET_ADDITIONS]: own };
  }
  return { ...kept, synced: 1, is_printed: isPrintedOrder(copy) || isPrintedOrder(local) ? 1 : 0, _peer_merge: true };
}

function paymentCopy(incoming: Row, local: Entity | null, fromPeer: string): Row {
  const { raw_json: _raw, ...rest } = incoming;
  const copy: Row = { ...withOrigin(rest, incoming, local, fromPeer), synced: 1, _peer_merge: true };
  // Each till marks the payments it holds; a mark held here, and its having reached the cloud, stay.
  if (local?.duplicate_payment === true) copy.duplicate_payment = true;
  if (local?.[MARK_SENT] === true) copy[MARK_SENT] = true;
  return copy;
}

// An id is a text or a number; anything else from a peer would be stored under its printed form.
function hasId(row: Row): boolean {
  return (typeof row.id === 'string' && row.id !== '') || (typeof row.id === 'number' && Number.isFinite(row.id));
}

// The rows of a page worth a write, one per id (the newest when a page repeats one).
function mergeCandidates(rows: unknown[]): Map<string, Row> {
  const byId = new Map<string, Row>();
  for (const row of rows) {
    if (!isObject(row) || !hasId(row)) continue;
    const id = String(row.id);
    const seen = byId.get(id);
    if (!seen || num(row.peer_v) > num(seen.peer_v)) byId.set(id, row);
  }
  return byId;
}

// One read of the page's rows and one conditional write for all that win by the rule as read,
// under the locks of the orders concerned (no service change of them starts from a read made
// before the merge); the write re-checks the rule all the same.
async function mergePage(
  tx: OrderRowsTx,
  table: 'orders' | 'payments',
  candidates: Map<string, Row>,
  copy: (incoming: Row, local: Entity | null, paidHere: boolean) => Row,
): Promise<string[]> {
  const locals = new Map((await readRowsByIds(table === 'orders' ? ordersTable : paymentsTable, [...candidates.keys()])).map((r) => [String(r.id), r]));
  const paid = table === 'orders' ? await locallyPaidOrders(tx, locals) : new Set<string>();
  const writes: Row[] = [];
  for (const [id, row] of candidates) {
    const local = locals.get(id) ?? null;
    if (incomingWins(row, local)) writes.push({ ...copy(row, local, paid.has(id)), id });
  }
  return tx.writeIfPeerNewer(table, writes);
}

export async function mergePeerOrders(rows: unknown, fromPeer: string): Promise<number> {
  const stored = await mergeOrders(rows, fromPeer);
  if (stored > 0) changedLocalData();
  return stored;
}

export async function mergePeerPayments(rows: unknown, fromPeer: string): Promise<number> {
  const stored = await mergePayments(rows, fromPeer);
  if (stored > 0) changedLocalData();
  return stored;
}

export async function mergePeerItemAdditions(rows: unknown, fromPeer: string): Promise<number> {
  const stored = await mergeItemAdditions(rows, fromPeer);
  if (stored > 0) changedLocalData();
  return stored;
}

async function mergeOrders(rows: unknown, fromPeer: string): Promise<number> {
  if (!Array.isArray(rows)) return 0;
  const candidates = mergeCandidates(rows);
  if (candidates.size === 0) return 0;
  const stored = await withOrderLocks(candidates.keys(), async (tx) => {
    const marked = await takeRelayedPrintMarks(tx, candidates, fromPeer);
    return [...marked, ...(await mergePage(tx, 'orders', candidates, (row, local, paidHere) => orderCopy(row, local, fromPeer, paidHere)))];
  });
  return stored.length;
}

// A copy of a third till's order that the sender printed is sent on for its print mark alone:
// the till that took the order has the say on everything else, so a till that holds the order
// takes only the mark, and keeps its own version. Such rows leave `candidates`.
async function takeRelayedPrintMarks(tx: OrderRowsTx, candidates: Map<string, Row>, fromPeer: string): Promise<string[]> {
  const relayed = [...candidates.values()].filter((r) => typeof r.peer_origin === 'string' && r.peer_origin !== '' && r.peer_origin !== fromPeer && r.peer_uploaded !== true);
  if (relayed.length === 0) return [];
  const locals = new Map((await readRowsByIds(ordersTable, relayed.map((r) => String(r.id)))).map((r) => [String(r.id), r]));
  const writes: { table: 'orders'; row: Row }[] = [];
  for (const row of relayed) {
    const local = locals.get(String(row.id));
    if (!local) continue;
    candidates.delete(String(row.id));
    if (!isPrintedOrder(row) || isPrintedOrder(local)) continue;
    const { raw_json: _raw, ...kept } = local;
    writes.push({ table: 'orders', row: { ...kept, is_printed: 1, meta: { ...metaOf(local), is_printed: 1, ...printedByOf(row) }, _peer_merge: true } });
  }
  return writes.length > 0 ? tx.write(writes) : [];
}

function isPrintedAddition(row: Row | null | undefined): boolean {
  return !!row && (row.printed === 1 || row.printed === true || row.printed === '1');
}

// Why a peer's item addition cannot be stored, or null when it can.
function additionFault(row: unknown): string | null {
  if (!isObject(row) || !hasId(row)) return 'it has no id';
  if (!((typeof row.order_id === 'string' && row.order_id !== '') || (typeof row.order_id === 'number' && Number.isFinite(row.order_id)))) return 'it names no order';
  if (!Array.isArray(row.items)) return 'its items are not a list';
  return null;
}

function refusedAddition(row: unknown, fromPeer: string, reason: string): void {
  const id = isObject(row) && hasId(row) ? ` ${String(row.id)}` : '';
  console.warn(`[peer-sync] An item addition${id} from till ${fromPeer} was not stored: ${reason}.`);
}

// Item additions do not change once made, but for their print mark: a new one is stored as it
// came, with the sender's print state; one held here takes only a print mark it lacks, and a mark
// held here is never taken back. Under the locks of the orders concerned, as every addition write.
async function mergeItemAdditions(rows: unknown, fromPeer: string): Promise<number> {
  if (!Array.isArray(rows)) return 0;
  const candidates = new Map<string, Row>();
  for (const row of rows) {
    const fault = additionFault(row);
    if (fault) {
      refusedAddition(row, fromPeer, fault);
      continue;
    }
    const r = row as Row;
    const seen = candidates.get(String(r.id));
    if (!seen || (isPrintedAddition(r) && !isPrintedAddition(seen))) candidates.set(String(r.id), r);
  }
  if (candidates.size === 0) return 0;
  const orderIds = new Set([...candidates.values()].map((row) => String(row.order_id)));
  const stored = await withOrderLocks(orderIds, async (tx) => {
    const locals = new Map((await readRowsByIds(itemAdditionsTable, [...candidates.keys()])).map((r) => [String(r.id), r]));
    const writes: { table: 'itemAdditions'; row: Row }[] = [];
    for (const [id, row] of candidates) {
      const local = locals.get(id) ?? null;
      if (local && String(local.order_id) !== String(row.order_id)) {
        refusedAddition(row, fromPeer, 'this till holds that addition for another order');
        continue;
      }
      if (local) {
        if (isPrintedAddition(local) || !isPrintedAddition(row)) continue;
        const { raw_json: _raw, ...kept } = local;
        writes.push({ table: 'itemAdditions', row: { ...kept, printed: 1, ...printedByOf(row) } });
        continue;
      }
      const { raw_json: _raw, synced: _synced, first_tickets: _first, order: _order, ...rest } = row;
      // The till that made it sends it to the cloud with its order.
      const copy = withOrigin({ ...rest, id, order_id: String(row.order_id), printed: isPrintedAddition(row) ? 1 : 0 }, row, null, fromPeer);
      writes.push({ table: 'itemAdditions', row: { ...copy, synced: 1 } });
    }
    return writes.length > 0 ? tx.write(writes) : [];
  });
  return stored.length;
}

async function mergePayments(rows: unknown, fromPeer: string): Promise<number> {
  if (!Array.isArray(rows)) return 0;
  // A payment is held under its order's lock; one that names no order is no payment.
  const candidates = new Map([...mergeCandidates(rows)].filter(([, row]) => row.order_id !== undefined && row.order_id !== null && row.order_id !== ''));
  if (candidates.size === 0) return 0;
  const orderIds = new Set([...candidates.values()].map((row) => String(row.order_id)));
  const stored = await withOrderLocks(orderIds, (tx) => mergePage(tx, 'payments', candidates, (row, local) => paymentCopy(row, local, fromPeer)));
  const touchedOrders = new Set<string>();
  for (const id of stored) {
    const orderId = candidates.get(id)?.order_id;
    if (orderId !== undefined && orderId !== null && orderId !== '') touchedOrders.add(String(orderId));
  }
  if (touchedOrders.size > 0) {
    try {
      await flagPaidTwice([...touchedOrders]);
    } catch (e) {
      console.warn('[peer-sync] duplicate payment check failed', e);
    }
  }
  return stored.length;
}

export function twicePaidText(order: Row | null): string {
  const label = order
    ? (tillOrderLabel(order) ?? (order.order_number !== undefined && order.order_number !== null && order.order_number !== '' ? `#${order.order_number}` : null))
    : null;
  return `Order ${label ?? 'an order'} was paid on two tills while they couldn't reach each other. Check whether the customer paid twice — the owner will see it as "Paid twice?".`;
}

// Two live payments of one order can only come from tills that could not reach each other: both
// are marked for the owner, and the cashier is told once.
async function flagPaidTwice(orderIds: string[]): Promise<void> {
  const twicePaid = await markPaidTwice(orderIds);
  for (const orderId of twicePaid.keys()) tellPaidTwiceOnce(orderId, twicePaidText(await readRowById(ordersTable, orderId)));
}

// ---- pulling ----

export async function pullFromPeer(peerId: string): Promise<number> {
  // A nudge during a pull may tell of a change the pull read past: one more pull follows it.
  const running = pulling.get(peerId);
  if (running && timers.now() - running.heardAt < PEER_PULL_STUCK_MS) {
    pullAgain.add(peerId);
    return 0;
  }
  const me = { heardAt: timers.now() };
  pulling.set(peerId, me);
  const current = () => pulling.get(peerId) === me;
  // The screens reload every order when told of a change: told once per pull, not per page.
  let merged = 0;
  try {
    let cursor = peerCursor(peerId);
    for (let page = 0; page < PEER_MAX_PAGES; page += 1) {
      const answer: unknown = await callPeer(peerId, 'changes', { since: cursor.rev, epoch: cursor.epoch, limit: PEER_PAGE_LIMIT });
      me.heardAt = timers.now();
      // A page that is not an object says nothing about where the peer stands: the cursor stays.
      if (!isObject(answer)) throw new Error('bad_page: the other till answered something that is not a page of changes');
      // Payments first: an order reopened on the other till (its payment cancelled there) is
      // then no longer held paid here when its own row is merged.
      merged += await mergePayments(answer.payments, peerId);
      merged += await mergeOrders(answer.orders, peerId);
      merged += await mergeItemAdditions(answer.item_additions, peerId);
      const rev = num(answer.rev);
      cursor = { epoch: typeof answer.epoch === 'string' ? answer.epoch : answer.epoch == null ? '' : String(answer.epoch), rev: Number.isFinite(rev) ? rev : 0 };
      // A pull that a later one went ahead of merges what it got (newer rows win) but leaves the
      // cursor to the later one.
      if (!current()) break;
      storeCursor(peerId, cursor);
      if (answer.more !== true) break;
    }
    notePeerPull(peerId, merged, timers.now());
    return merged;
  } finally {
    const was = current();
    if (was) pulling.delete(peerId);
    if (merged > 0) changedLocalData();
    if (was && pullAgain.delete(peerId)) pullFromPeer(peerId).catch(() => undefined);
  }
}

// Each till listed is pulled once per page life, online too: what it nudged while this till was
// down (a payment among them) would otherwise reach this till only once the other uploads it.
const caughtUp = new Set<string>();

export async function pullAllPeers(): Promise<void> {
  const online = isOnline();
  for (const peer of await listPeers()) {
    if (online && caughtUp.has(peer.server_id)) continue;
    try {
      await pullFromPeer(peer.server_id);
      caughtUp.add(peer.server_id);
    } catch (e) {
      if (errorText(e).startsWith('clock_skew')) warnPeerClockSkew(peer);
    }
  }
}

export function nudgePeersSoon(): void {
  if (isOnline() || nudgeTimer !== null) return;
  nudgeTimer = timers.setTimeout(() => {
    nudgeTimer = null;
    void listPeers().then((peers) => {
      for (const peer of peers) callPeer(peer.server_id, 'nudge', {}).catch(() => undefined);
    });
  }, PEER_NUDGE_DELAY_MS);
}

export function warnPeerClockSkew(peer: PeerInfo): void {
  const id = String(peer?.server_id ?? '');
  const now = timers.now();
  const last = lastSkewWarning.get(id);
  if (last !== undefined && now - last < PEER_CLOCK_WARNING_EVERY_MS) return;
  lastSkewWarning.set(id, now);
  notify.error(CLOCK_SKEW_TEXT, { id: `peer-skew-${id}`, duration: PEER_TOAST_MS });
}

// ---- answering ----

function withoutRawJson(row: Entity): Row {
  const { raw_json: _raw, ...rest } = row;
  return rest;
}

type PageTable = 'orders' | 'payments' | 'itemAdditions';

function pageTable(table: string): PageTable {
  return table === 'payments' || table === 'itemAdditions' ? table : 'orders';
}

export async function peerChangesPage(body: Row): Promise<Row> {
  const asked = num(body.limit);
  const limit = Math.min(200, Math.max(1, !Number.isFinite(asked) || asked === 0 ? PEER_PAGE_LIMIT : Math.trunc(asked)));
  const since = num(body.since);
  const journal = peerChangesSince(Number.isFinite(since) ? since : 0, typeof body.epoch === 'string' ? body.epoch : null);
  const taken = journal.changes.slice(0, limit);
  const cutoff = timers.now() - PEER_CHANGE_WINDOW_MS;
  const out: Record<PageTable, Row[]> = { orders: [], payments: [], itemAdditions: [] };
  const idsOf = (table: PageTable) => taken.filter((c) => pageTable(c.table) === table).map((c) => c.id);
  const [orderRows, paymentRows, additionRows] = await Promise.all([
    readRowsByIds(ordersTable, idsOf('orders')),
    readRowsByIds(paymentsTable, idsOf('payments')),
    readRowsByIds(itemAdditionsTable, idsOf('itemAdditions')),
  ]);
  const byKey = new Map<string, Entity>();
  for (const r of orderRows) byKey.set(`orders:${String(r.id)}`, r);
  for (const r of paymentRows) byKey.set(`payments:${String(r.id)}`, r);
  for (const r of additionRows) byKey.set(`itemAdditions:${String(r.id)}`, r);
  for (const change of taken) {
    const table = pageTable(change.table);
    const row = byKey.get(`${table}:${change.id}`);
    if (!row || (isPeerOnlyRow(row) && !printedHere(row))) continue;
    const made = row.created_at ?? row.added_at;
    const created = typeof made === 'string' ? Date.parse(made) : NaN;
    if (Number.isFinite(created) && created < cutoff) continue;
    out[table].push(withoutRawJson(row));
  }
  const more = journal.changes.length > taken.length;
  return {
    epoch: journal.epoch,
    rev: more ? taken[taken.length - 1].rev : journal.rev,
    orders: out.orders,
    payments: out.payments,
    item_additions: out.itemAdditions,
    more,
  };
}

export async function answerPeerCall(payload: PeerRequestPayload): Promise<unknown> {
  const p: Row = isObject(payload) ? payload : {};
  const kind = typeof p.kind === 'string' ? p.kind : String(p.kind ?? '');
  const from = typeof p.from === 'string' ? p.from : '';
  const body: Row = isObject(p.body) ? p.body : {};
  switch (kind) {
    case 'hello':
      return { server_id: ownId, till_code: getTillCode(), online: isOnline() };
    case 'changes':
      return peerChangesPage(body);
    case 'nudge':
      if (from) pullFromPeer(from).catch(() => undefined);
      return { ok: true };
    case PRINT_ROLE_KIND:
      return printRoleAnswer();
    default:
      if (isCrossTillKind(kind)) return answerCrossTillCall(kind, from, body);
      throw new Error(`Unknown peer call ${kind}`);
  }
}

// ---- start ----

async function reseedPeerJournal(): Promise<void> {
  const day = new Date(timers.now() - PEER_RESEED_WINDOW_MS).toISOString().slice(0, 10);
  const db = await getDb();
  const orderIds = (await db.select({ id: ordersTable.id }).from(ordersTable).where(gte(ordersTable.created_at, day))).map((r) =>
    String(r.id),
  );
  const paymentIds: string[] = [];
  const additionIds: string[] = [];
  for (let i = 0; i < orderIds.length; i += 500) {
    const group = orderIds.slice(i, i + 500);
    const rows = await db.select({ id: paymentsTable.id }).from(paymentsTable).where(inArray(paymentsTable.order_id, group));
    for (const r of rows) paymentIds.push(String(r.id));
    const additions = await db.select({ id: itemAdditionsTable.id }).from(itemAdditionsTable).where(inArray(itemAdditionsTable.order_id, group));
    for (const r of additions) additionIds.push(String(r.id));
  }
  seedPeerJournal([
    ...orderIds.map((id) => ({ table: 'orders', id })),
    ...paymentIds.map((id) => ({ table: 'payments', id })),
    ...additionIds.map((id) => ({ table: 'itemAdditions', id })),
  ]);
}

export async function startPeerSync(): Promise<void> {
  if (started || !isDesktopShell()) return;
  started = true;
  installPeerCrossTill({ listPeers, callPeer, mergePeerOrders, mergePeerPayments, isPeerOnlyRow, ownServerId });
  try {
    const status = await invoke<unknown>('lan_status');
    if (isObject(status) && typeof status.server_id === 'string') ownId = status.server_id;
  } catch {
    // unknown for now: rows of this till that come back keep the sender as their origin
  }
  setOwnTill(ownId, getTillCode);
  resetPeerJournal();
  reseedPeerJournal().catch((e) => console.error('[peer-sync] reseed failed', e));
  await resendPeerKey();
  onPeerJournalChange(nudgePeersSoon);
  timers.setInterval(() => {
    void pullAllPeers();
  }, PEER_PULL_INTERVAL_MS);
  // Which tills print is asked online too: orders reach the printing till through the cloud as well.
  const hub = { listPeers, callPeer };
  setPrintRoleAsker(() => askPrintRolesSoon(hub));
  void refreshPrintRoles(hub);
  timers.setInterval(() => void refreshPrintRoles(hub), PEER_PULL_INTERVAL_MS);
}
