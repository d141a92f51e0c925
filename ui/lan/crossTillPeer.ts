// Cross-till order operations over peer calls: payment holds between the tills of a branch, and
// changes to an order that another till took (and has not uploaded) sent to that till.
import { eq } from 'drizzle-orm';
import { api, failureMessage, isOnline } from '../data/apiClient';
import { readRowById, readRowsWhere, type Entity } from '../data/rows';
import { payments as paymentsTable } from '../data/schema';
import { services } from '../data/serviceRegistry';
import {
  getTillCode,
  localOnlyCrossTill,
  PAYMENT_HOLD_MS,
  PaymentHoldError,
  PEER_RESERVE_WAIT_MS,
  PeerForwardError,
  setCrossTill,
  type CrossTill,
  type ForwardKind,
  type OriginPayment,
  type PaymentActionKind,
  type Row,
} from '../services/crossTill';
import { closedOrderFailure, isClosedOrderText } from '../services/closedOrders';
import { metaOf } from '../services/orderCommon';
import { changeOrder } from '../services/orderRows';
import { isLivePayment } from '../services/paymentRows';

// The peer call kinds these operations answer.
export const CROSS_TILL_KINDS = ['reserve', 'pay', 'confirm_payment', 'payment_status', 'add_items', 'cancel_item', 'update_status'] as const;
export type CrossTillKind = (typeof CROSS_TILL_KINDS)[number];

export function isCrossTillKind(kind: string): kind is CrossTillKind {
  return (CROSS_TILL_KINDS as readonly string[]).includes(kind);
}

export const CLOUD_ORDER_TIMEOUT_MS = 8_000;
const TRANSPORT_PREFIXES = ['unreachable', 'unknown_peer', 'peer_sync_off', 'bad_signature', 'clock_skew'];
const CLOUD_FALLBACK_KINDS = new Set(['add_items', 'cancel_item', 'update_status', 'pay']);

export interface PeerReserveAnswer {
  ok: boolean;
  reason?: 'paid' | 'busy';
  till_code?: string | null;
  // With "busy": the server id of the till holding the order.
  till?: string;
}

interface HeldEntry {
  till: string;
  tillCode: string | null;
  until: number;
}

interface OwnEntry {
  until: number;
  yielded: boolean;
  // Only while the other tills' answers are awaited may a smaller server id take the order.
  deciding: boolean;
  // Tills this hold answered busy: none of them can be paying, whatever a third till says.
  refused: Set<string>;
}

// Payment holds between tills, one book per page life.
export class PaymentHoldBook {
  readonly held = new Map<string, HeldEntry>();
  readonly own = new Map<string, OwnEntry>();

  constructor(
    readonly selfId: () => string,
    readonly selfCode: () => string | null,
    readonly now: () => number = () => Date.now(),
  ) {}

  heldByOther(orderId: string, except?: string): HeldEntry | null {
    const h = this.held.get(orderId);
    return h && h.until > this.now() && h.till !== except ? h : null;
  }

  ownActive(orderId: string): OwnEntry | null {
    const o = this.own.get(orderId);
    return o && o.until > this.now() && !o.yielded ? o : null;
  }

  pruneHeld(): void {
    const t = this.now();
    for (const [id, h] of this.held) if (h.until <= t) this.held.delete(id);
  }
}

function tillLabel(code: unknown): string {
  return typeof code === 'string' && code !== '' ? `Till ${code}` : 'another till';
}

function busyText(code: unknown): string {
  return `${tillLabel(code)} is taking payment for this order right now.`;
}

function asRow(v: unknown): Row {
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as Row) : {};
}

function objectOrNull(v: unknown): Row | null {
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as Row) : null;
}

function idText(v: unknown): string {
  if (typeof v === 'string') return v.trim();
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return '';
}

function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

function isTransportFailure(text: string): boolean {
  return TRANSPORT_PREFIXES.some((p) => text.startsWith(p));
}

function withoutRaw(row: Entity | null): Row | null {
  if (!row) return null;
  const { raw_json: _raw, ...rest } = row;
  return rest;
}

// A service's refusal as an error the calling till can show: its message alone.
function refusal(e: unknown): Error {
  if (e instanceof PaymentHoldError || e instanceof PeerForwardError) return e;
  return new Error(failureMessage(e) ?? errorText(e));
}

function withTimeout<T>(work: Promise<T>, ms: number, timers: CrossTillTimers): Promise<T | null> {
  return new Promise((resolve) => {
    const handle = timers.setTimeout(() => resolve(null), ms);
    work.then(
      (v) => {
        timers.clearTimeout(handle);
        resolve(v);
      },
      () => {
        timers.clearTimeout(handle);
        resolve(null);
      },
    );
  });
}

export interface CrossTillTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

// A till as peer sync lists it.
export interface PeerInfo {
  server_id: string;
  [key: string]: unknown;
}

// What these operations use of peer sync. Peer sync hands them over when it installs them, so
// neither module imports the other.
export interface PeerLinks {
  listPeers: () => Promise<PeerInfo[]>;
  callPeer: (peerId: string, kind: string, body: Row) => Promise<Row>;
  mergePeerOrders: (rows: unknown, fromPeer: string) => Promise<number>;
  mergePeerPayments: (rows: unknown, fromPeer: string) => Promise<number>;
  isPeerOnlyRow: (row: Row | null | undefined) => boolean;
  ownServerId: () => string;
}

export interface CrossTillDeps extends Omit<PeerLinks, 'ownServerId'> {
  selfId: () => string;
  selfCode: () => string | null;
  isOnline: () => boolean;
  now: () => number;
  timers: CrossTillTimers;
  // The cloud's copy of an order, or null when it has none or cannot be asked.
  cloudOrder: (orderId: string) => Promise<Row | null>;
}

export interface PeerCrossTill extends CrossTill {
  readonly book: PaymentHoldBook;
  answer(kind: CrossTillKind, from: string, body: unknown): Promise<Row>;
}

export async function fetchCloudOrder(orderId: string): Promise<Row | null> {
  try {
    const res = await api.get(`/orders/${encodeURIComponent(orderId)}`, { timeout: CLOUD_ORDER_TIMEOUT_MS });
    const data = asRow(asRow(res.data).data);
    const order = objectOrNull(data.order) ?? data;
    return idText(order.id) === orderId ? order : null;
  } catch {
    return null;
  }
}

function liveAnswer(payment: Row, code: string | null): PeerReserveAnswer {
  return { ok: false, reason: 'paid', till_code: payment.peer_origin ? null : code };
}

// The answer envelope's payment: the `payment` inside its `data`, else `data` itself.
function answeredPayment(res: unknown): Row | null {
  const data = objectOrNull(asRow(res).data);
  if (!data) return null;
  return objectOrNull(data.payment) ?? data;
}

export function createPeerCrossTill(deps: CrossTillDeps): PeerCrossTill {
  const book = new PaymentHoldBook(deps.selfId, deps.selfCode, deps.now);

  async function reservePaymentHold(order: Row): Promise<void> {
    const orderId = idText(order?.id);
    if (!orderId) return;
    const other = book.heldByOther(orderId);
    if (other) throw new PaymentHoldError(busyText(other.tillCode));
    if (book.ownActive(orderId)) throw new PaymentHoldError('This order is already being paid on this till.');
    // Recorded online and without peers too: a till that cannot see us yet (or has no
    // internet) may still ask, and must be told this till is paying.
    const mine: OwnEntry = { until: deps.now() + PAYMENT_HOLD_MS, yielded: false, deciding: true, refused: new Set() };
    book.own.set(orderId, mine);
    // Online too: a payment is written here first and reaches the cloud later, so two tills that
    // both reach the cloud would each take one (the cloud then refuses the second, after the money
    // was taken). The tills on the LAN are asked whenever there are any.
    let peers: PeerInfo[] = [];
    try {
      peers = (await deps.listPeers()).filter((p) => idText(p?.server_id) !== '');
    } catch {
      peers = [];
    }
    if (peers.length === 0) {
      mine.deciding = false;
      // A till with a smaller server id may have asked while the list was read, and been given
      // the order: a till that lists none must not take the payment as well.
      if (mine.yielded) giveUp(orderId, mine, undefined);
      return;
    }
    const body = { order_id: orderId, till_code: deps.selfCode() };
    const answers = await Promise.all(
      peers.map((p) => withTimeout(deps.callPeer(idText(p.server_id), 'reserve', body), PEER_RESERVE_WAIT_MS, deps.timers)),
    );
    mine.deciding = false;
    // A till that granted us, or that we answered busy, cannot be paying: a third till's "busy"
    // naming it is a grant that till could not use (it needs our grant as well).
    const cannotPay = new Set(peers.filter((_, i) => asRow(answers[i]).ok === true).map((p) => idText(p.server_id)));
    for (const t of mine.refused) cannotPay.add(t);
    const refusals = answers
      .map(asRow)
      .filter((a) => a.ok === false && !(a.reason === 'busy' && typeof a.till === 'string' && cannotPay.has(a.till)));
    // The cashier hears of a payment made, else of the till that wins the race: the smallest id.
    const refused =
      refusals.find((a) => a.reason === 'paid') ??
      refusals.reduce<Row | undefined>((best, a) => (!best || (typeof a.till === 'string' && (typeof best.till !== 'string' || a.till < best.till)) ? a : best), undefined);
    if (!refused && !mine.yielded) return;
    giveUp(orderId, mine, refused);
  }

  // Given up, not paid: a reserve read meanwhile may take the order. Without a refusal the hold
  // gave way to a till that asked, which is named when it said its code.
  function giveUp(orderId: string, mine: OwnEntry, refused: Row | undefined): never {
    mine.yielded = true;
    if (book.own.get(orderId) === mine) book.own.delete(orderId);
    const code = refused ? refused.till_code : (book.heldByOther(orderId)?.tillCode ?? null);
    if (refused && refused.reason === 'paid') throw new PaymentHoldError(`This order was already paid on ${tillLabel(code)}.`);
    throw new PaymentHoldError(busyText(code));
  }

  function releasePaymentHold(orderId: string): void {
    book.own.delete(idText(orderId));
  }

  // The cloud has the order after all: the change is applied here and pushed as usual, inside
  // the order's queue so a merge landing meanwhile is kept. What this can lose: the origin may
  // hold edits it has not uploaded. Additions and item cancellations go up as deltas once the
  // order counts as uploaded, so both sides' survive; a status change made here is pushed with
  // the whole order and is overwritten when the origin later pushes its own copy (or it
  // overwrites the origin's unpushed status). A payment taken here while the origin, cut off,
  // takes one too is not lost but doubled: peer sync flags both as `duplicate_payment`.
  async function markUploaded(orderId: string): Promise<void> {
    await changeOrder(orderId, (stored) => (stored.peer_uploaded === true ? null : { ...stored, peer_uploaded: true }));
  }

  async function forwardToOriginTill(order: Row, kind: ForwardKind | 'pay' | PaymentActionKind, body: Row): Promise<Row | null> {
    if (!deps.isPeerOnlyRow(order) || body?._from_peer === true) return null;
    const origin = idText(order.peer_origin);
    const orderId = idText(order.id);
    let answer: Row;
    try {
      answer = asRow(await deps.callPeer(origin, kind, { ...body, _from_peer: true }));
    } catch (e) {
      const text = errorText(e);
      if (isTransportFailure(text)) {
        if (CLOUD_FALLBACK_KINDS.has(kind) && orderId && deps.isOnline()) {
          const cloud = await deps.cloudOrder(orderId);
          if (cloud) {
            await markUploaded(orderId);
            return null;
          }
        }
        const code = order.till_code ?? metaOf(order).till_code;
        const where = typeof code === 'string' && code !== '' ? `Till ${code}` : 'the till that took it';
        if (text.startsWith('clock_skew')) {
          throw new PeerForwardError(
            `This order was taken on ${where}, and that till's clock and this one differ by more than 5 minutes, so they can't trust each other. Set the correct date and time on both tills, or make the change on ${where}.`,
          );
        }
        throw new PeerForwardError(
          `This order was taken on ${where}, which isn't reachable right now. Make the change there, or try again when it's back on the network or the internet returns.`,
        );
      }
      const colon = text.indexOf(':');
      const message = (colon >= 0 ? text.slice(colon + 1) : text).trim() || 'The other till refused the change.';
      // A hold or an earlier payment on the origin stays recognisable as such here.
      if (kind === 'pay' && (/is taking payment for this order right now\.$/.test(message) || message.startsWith('This order was already paid on'))) {
        throw new PaymentHoldError(message);
      }
      // So is an addition refused because the order was paid, cancelled or confirmed there.
      if (isClosedOrderText(message)) throw closedOrderFailure(message);
      throw new Error(message);
    }
    const answeredOrder = objectOrNull(answer.order);
    if (answeredOrder) await deps.mergePeerOrders([answeredOrder], origin);
    return answer;
  }

  async function payOnOriginTill(order: Row, payment: Row): Promise<OriginPayment | null> {
    const answer = await forwardToOriginTill(order, 'pay', { payment });
    if (answer === null) return null;
    const stored = objectOrNull(answer.payment);
    // Never fall back to paying here once the origin took the call: that could pay twice.
    if (!stored) throw new Error('The other till refused the change.');
    await deps.mergePeerPayments([stored], idText(order.peer_origin));
    return { payment: stored, existing: answer.existing === true };
  }

  async function forwardPaymentAction(payment: Row, kind: PaymentActionKind, change: Row): Promise<boolean> {
    if (!deps.isPeerOnlyRow(payment) || change?._from_peer === true) return false;
    const orderId = idText(payment.order_id);
    const local = orderId ? await readRowById('orders', orderId) : null;
    const order: Row = { ...(withoutRaw(local) ?? { id: orderId }), peer_origin: payment.peer_origin, peer_uploaded: false };
    const answer = await forwardToOriginTill(order, kind, { payment_id: idText(payment.id), data: change ?? {} });
    if (answer === null) return false;
    const stored = objectOrNull(answer.payment);
    if (stored) await deps.mergePeerPayments([stored], idText(payment.peer_origin));
    return true;
  }

  async function answerReserve(from: string, body: Row): Promise<PeerReserveAnswer> {
    const orderId = idText(body.order_id);
    if (!orderId) throw new Error('order_id is required');
    // A hold of ours that ends while the payments are read may end with a payment the read
    // came too early to see.
    const ownBefore = book.ownActive(orderId);
    const payments = await readRowsWhere('payments', eq(paymentsTable.order_id, orderId));
    const live = payments.find(isLivePayment);
    if (live) return liveAnswer(live, deps.selfCode());
    const other = book.heldByOther(orderId, from);
    if (other) return { ok: false, reason: 'busy', till_code: other.tillCode, till: other.till };
    const mine = book.ownActive(orderId);
    const ownBusy = { ok: false, reason: 'busy', till_code: deps.selfCode(), till: deps.selfId() } as const;
    if (mine) {
      // A granted hold is never given up: the payment may already be under way.
      if (mine.deciding && from < deps.selfId()) mine.yielded = true;
      else {
        mine.refused.add(from);
        return ownBusy;
      }
    } else if (ownBefore && !ownBefore.yielded) {
      ownBefore.refused.add(from);
      return ownBusy;
    }
    book.pruneHeld();
    const code = typeof body.till_code === 'string' && body.till_code !== '' ? body.till_code : null;
    book.held.set(orderId, { till: from, tillCode: code, until: deps.now() + PAYMENT_HOLD_MS });
    return { ok: true };
  }

  async function answerPay(body: Row): Promise<Row> {
    const payment = asRow(body.payment);
    let res: unknown;
    try {
      res = await services.payments.create({ ...payment, _from_peer: true });
    } catch (e) {
      if (e instanceof PaymentHoldError && e.message.includes('on this till')) {
        const code = deps.selfCode();
        throw new PaymentHoldError(`${code ? `Till ${code}` : 'The till that took this order'} is taking payment for this order right now.`);
      }
      throw refusal(e);
    }
    const created = answeredPayment(asRow(res).data);
    const id = idText(created?.id);
    const stored = id ? withoutRaw(await readRowById('payments', id)) : null;
    const orderId = idText(payment.order_id) || idText(stored?.order_id);
    const order = orderId ? withoutRaw(await readRowById('orders', orderId)) : null;
    const data = asRow(asRow(asRow(res).data).data);
    // Paid already, or joined a payment running here: the caller must not take the money again.
    return { payment: stored, order, existing: data.existing === true };
  }

  async function answerPaymentAction(kind: 'confirm_payment' | 'payment_status', body: Row): Promise<Row> {
    const paymentId = idText(body.payment_id);
    if (!paymentId) throw new Error('payment_id is required');
    const change = { ...asRow(body.data), _from_peer: true };
    try {
      if (kind === 'confirm_payment') await services.payments.confirm(paymentId, change);
      else await services.payments.updateStatus(paymentId, change);
    } catch (e) {
      throw refusal(e);
    }
    const stored = withoutRaw(await readRowById('payments', paymentId));
    const orderId = idText(stored?.order_id);
    return { payment: stored, order: orderId ? withoutRaw(await readRowById('orders', orderId)) : null };
  }

  async function answerOrderChange(kind: 'add_items' | 'cancel_item' | 'update_status', body: Row): Promise<Row> {
    const orderId = idText(body.order_id);
    if (!orderId) throw new Error('order_id is required');
    try {
      if (kind === 'add_items') {
        const res = await services.orders.addItems(orderId, {
          items: body.items,
          addition_id: body.addition_id,
          updated_by: body.updated_by,
          _from_peer: true,
        });
        const envelope = asRow(asRow(res).data);
        if (res.status === 404 || envelope.status === 'error') throw new Error(idText(envelope.message) || 'Order not found locally');
      } else if (kind === 'cancel_item') {
        await services.orders.cancelItem(orderId, idText(body.item_id), body.updated_by, body.quantity, true);
      } else {
        await services.orders.updateStatus(orderId, { ...asRow(body.status_data), _from_peer: true });
      }
    } catch (e) {
      throw refusal(e);
    }
    return { order: withoutRaw(await readRowById('orders', orderId)) };
  }

  async function answer(kind: CrossTillKind, from: string, rawBody: unknown): Promise<Row> {
    const body = asRow(rawBody);
    switch (kind) {
      case 'reserve':
        return { ...(await answerReserve(idText(from), body)) };
      case 'pay':
        return answerPay(body);
      case 'confirm_payment':
      case 'payment_status':
        return answerPaymentAction(kind, body);
      case 'add_items':
      case 'cancel_item':
      case 'update_status':
        return answerOrderChange(kind, body);
      default:
        throw new Error(`Unknown peer call ${String(kind)}`);
    }
  }

  function nudgePeers(): void {
    void deps
      .listPeers()
      .then((peers) => {
        for (const p of peers) {
          const id = idText(p?.server_id);
          if (id) deps.callPeer(id, 'nudge', {}).catch(() => undefined);
        }
      })
      .catch(() => undefined);
  }

  return {
    book,
    answer,
    nudgePeers,
    isPeerOnlyRow: (row) => deps.isPeerOnlyRow(row),
    reservePaymentHold,
    releasePaymentHold,
    forwardToOriginTill: (order, kind, body) => forwardToOriginTill(order, kind, body),
    payOnOriginTill,
    forwardPaymentAction,
  };
}

export interface CrossTillClock extends CrossTillTimers {
  now(): number;
}

const realClock: CrossTillClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};
let clock: CrossTillClock = realClock;

// Tests drive the holds' clock and the wait for answers; null restores the real ones.
export function setCrossTillClock(next: CrossTillClock | null): void {
  clock = next ?? realClock;
}

// Until peer sync hands over its links no till is known: rows of other tills still count as
// theirs, and a change for one is refused as with peer sync off.
const noLinks: PeerLinks = {
  listPeers: async () => [],
  callPeer: async () => {
    throw new Error('peer_sync_off: no branch key yet');
  },
  mergePeerOrders: async () => 0,
  mergePeerPayments: async () => 0,
  isPeerOnlyRow: (row) => localOnlyCrossTill.isPeerOnlyRow(row),
  ownServerId: () => '',
};
let links: PeerLinks = noLinks;

export const peerCrossTill: PeerCrossTill = createPeerCrossTill({
  listPeers: () => links.listPeers(),
  callPeer: (peerId, kind, body) => links.callPeer(peerId, kind, body),
  mergePeerOrders: (rows, from) => links.mergePeerOrders(rows, from),
  mergePeerPayments: (rows, from) => links.mergePeerPayments(rows, from),
  isPeerOnlyRow: (row) => links.isPeerOnlyRow(row),
  selfId: () => links.ownServerId(),
  selfCode: () => getTillCode(),
  isOnline: () => isOnline(),
  now: () => clock.now(),
  timers: {
    setTimeout: (fn, ms) => clock.setTimeout(fn, ms),
    clearTimeout: (h) => clock.clearTimeout(h),
  },
  cloudOrder: fetchCloudOrder,
});

// Called once when peer sync starts, with what these operations use of it.
export function installPeerCrossTill(peerLinks?: PeerLinks): void {
  if (peerLinks) links = peerLinks;
  setCrossTill(peerCrossTill);
}

export async function answerCrossTillCall(kind: CrossTillKind, from: string, body: Row): Promise<Row> {
  const answer = await peerCrossTill.answer(kind, from, body);
  if (kind !== 'reserve' && typeof window !== 'undefined') {
    window.dispatchEvent(new Event('local-data-changed'));
    window.dispatchEvent(new Event('cashier:refresh-dashboard'));
  }
  return answer;
}
