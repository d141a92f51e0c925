// What the payment service and its verification adapter share: the clock and how a stored
// payment or order is read. Their writes go through the order rows' owner (orderRows.ts).
import type { Entity } from '../data/rows';
import { isCancelledStatus } from '../data/statusWords';

let clock: () => Date = () => new Date();

// Tests set the time payments are stamped with; null restores the real clock.
export function setPaymentsClock(next: (() => Date) | null): void {
  clock = next ?? (() => new Date());
}

export function nowIso(): string {
  return clock().toISOString();
}

// What this till sent the cloud about a payment (the payment itself, a corrected reference),
// counted: a cloud page read before such a send holds an older copy than the till's.
let sends = 0;
const sentAt = new Map<string, number>();

export function noteSentToCloud(paymentId: string): void {
  sentAt.set(paymentId, ++sends);
}

export function sendsSoFar(): number {
  return sends;
}

export function sentSince(paymentId: string, count: number): boolean {
  return (sentAt.get(paymentId) ?? 0) > count;
}

export function metaOf(row: Entity | null | undefined): Entity {
  const meta = row?.meta;
  if (meta && typeof meta === 'object' && !Array.isArray(meta)) return meta as Entity;
  if (typeof meta === 'string') {
    try {
      const parsed = JSON.parse(meta) as unknown;
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) return parsed as Entity;
    } catch {
      return {};
    }
  }
  return {};
}

export function lower(v: unknown): string {
  return typeof v === 'string' ? v.trim().toLowerCase() : '';
}

// A payment that counts for its order: not cancelled and not a department part-payment.
// The scope is read from `meta`, else from the row itself (rows from the cloud or another till).
export function isLivePayment(p: Entity): boolean {
  const scope = metaOf(p).scope ?? p.scope;
  return !isCancelledStatus(p.status) && scope !== 'department';
}

// The cloud has this payment: it was pushed (or pulled) once.
export function cloudHasPayment(p: Entity): boolean {
  return p.peer_uploaded === true || (Number(p.synced) === 1 && !p.peer_origin);
}

// A stored row as an entity to write back: without the stored JSON text.
export function entityOf(row: Entity): Entity {
  const { raw_json: _raw, ...rest } = row;
  return rest;
}
