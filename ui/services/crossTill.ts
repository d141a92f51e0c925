// Operations the order and payment services need from the other tills of the branch. The till
// code and the till's own order series need no peer and are complete here; the operations that
// talk to a peer come from peer sync, which installs them with `setCrossTill` when it starts
// (pages outside the shell keep `localOnlyCrossTill`).

import { pageStorage } from '../platform/page';

export const TILL_CODE_KEY = 'pos_till_code';
export const TILL_SEQ_PREFIX = 'pos_till_seq:';
export const PAYMENT_HOLD_MS = 30_000;
export const PEER_RESERVE_WAIT_MS = 2_500;

const TILL_CODE_RE = /^[A-Z]{1,3}$/;

export type Row = Record<string, unknown>;

// Another till holds or has paid the order.
export class PaymentHoldError extends Error {
  readonly kind = 'PaymentHoldError';
  constructor(message: string) {
    super(message);
    this.name = 'PaymentHoldError';
  }
}

// The till that took the order cannot be used.
export class PeerForwardError extends Error {
  readonly kind = 'PeerForwardError';
  constructor(message: string) {
    super(message);
    this.name = 'PeerForwardError';
  }
}

export type ForwardKind = 'add_items' | 'cancel_item' | 'update_status';
export type PaymentActionKind = 'confirm_payment' | 'payment_status';

// A payment the till that took the order stored; `existing` when it was there before the call
// (the order was paid already, or the call joined a payment running there).
export interface OriginPayment {
  payment: Row;
  existing: boolean;
}

// What the services call. Peer sync installs its own implementation with `setCrossTill`.
export interface CrossTill {
  isPeerOnlyRow(row: Row | null | undefined): boolean;
  reservePaymentHold(order: Row): Promise<void>;
  releasePaymentHold(orderId: string): void;
  forwardToOriginTill(order: Row, kind: ForwardKind, body: Row): Promise<Row | null>;
  payOnOriginTill(order: Row, payment: Row): Promise<OriginPayment | null>;
  forwardPaymentAction(payment: Row, kind: PaymentActionKind, change: Row): Promise<boolean>;
  // Asks the other tills to pull this till's changes now (online too).
  nudgePeers(): void;
}

const storage = pageStorage;

export function getTillCode(): string | null {
  try {
    const v = storage()?.getItem(TILL_CODE_KEY) ?? null;
    return v !== null && TILL_CODE_RE.test(v) ? v : null;
  } catch {
    return null;
  }
}

export function setTillCode(value: unknown): void {
  if (typeof value !== 'string') return;
  const code = value.trim().toUpperCase();
  if (!TILL_CODE_RE.test(code)) return;
  try {
    storage()?.setItem(TILL_CODE_KEY, code);
  } catch {
    // the stored code stays; the next device-control answer tries again
  }
}

function positiveInt(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && /^\s*\d+\s*$/.test(v) ? Number(v) : NaN;
  return Number.isSafeInteger(n) && n > 0 ? n : 0;
}

const remembered = new Map<string, number>();
const seeded = new Set<string>();
const seeding = new Map<string, Promise<void>>();

// Forget the in-memory series (a new page life; tests).
export function resetTillSequenceMemory(): void {
  remembered.clear();
  seeded.clear();
  seeding.clear();
}

function storedNumber(key: string): number {
  try {
    return positiveInt(storage()?.getItem(key));
  } catch {
    return 0;
  }
}

// The first use of a series also counts the numbers already used locally. Calls made while that
// count runs wait for it, so two orders taken at once never get the same number.
function seedSeries(key: string, highestUsedLocally: () => number | Promise<number>): Promise<void> {
  let run = seeding.get(key);
  if (!run) {
    run = (async () => {
      let local = 0;
      try {
        local = positiveInt(await highestUsedLocally());
      } catch {
        local = 0;
      }
      remembered.set(key, Math.max(remembered.get(key) ?? 0, storedNumber(key), local));
      seeded.add(key);
    })();
    seeding.set(key, run);
  }
  return run;
}

export async function nextTillOrderNumber(
  code: string,
  highestUsedLocally: () => number | Promise<number>,
  resetMarker: string | null | undefined,
): Promise<number> {
  const key = `${TILL_SEQ_PREFIX}${code}:${resetMarker || '-'}`;
  if (!seeded.has(key)) await seedSeries(key, highestUsedLocally);
  const next = Math.max(remembered.get(key) ?? 0, storedNumber(key)) + 1;
  remembered.set(key, next);
  try {
    storage()?.setItem(key, String(next));
  } catch {
    // memory still holds the series for this page life
  }
  return next;
}

function member(order: Row, name: string): unknown {
  if (order[name] !== undefined && order[name] !== null) return order[name];
  const meta = order.meta;
  if (meta && typeof meta === 'object') return (meta as Row)[name];
  if (typeof meta === 'string') {
    try {
      const parsed = JSON.parse(meta) as unknown;
      if (parsed && typeof parsed === 'object') return (parsed as Row)[name];
    } catch {
      return undefined;
    }
  }
  return undefined;
}

export function tillOrderLabel(order: Row | null | undefined): string | null {
  if (!order) return null;
  const code = member(order, 'till_code');
  const n = member(order, 'till_order_number');
  if (typeof code !== 'string' || code === '') return null;
  const num = typeof n === 'number' ? n : typeof n === 'string' && /^\d+$/.test(n) ? Number(n) : NaN;
  if (!Number.isSafeInteger(num) || num <= 0) return null;
  return `${code}-${num}`;
}

// Outside the shell no till is reachable: no hold is needed, every change is applied locally.
export const localOnlyCrossTill: CrossTill = {
  isPeerOnlyRow: (row) => !!row && !!row.peer_origin && !row.peer_uploaded,
  reservePaymentHold: async () => {},
  releasePaymentHold: () => {},
  forwardToOriginTill: async () => null,
  payOnOriginTill: async () => null,
  forwardPaymentAction: async () => false,
  nudgePeers: () => {},
};

let current: CrossTill = localOnlyCrossTill;

export function setCrossTill(impl: CrossTill): void {
  current = impl;
}

export function crossTill(): CrossTill {
  return current;
}
