// Loose shift, hand-over and summary values as the shift screens show them: junk reads as 0,
// a non-record as none, so a stray cloud answer never fails a render.
import { numberOf, recordOf, recordsOf, type Rec } from '../values';

export const HIDDEN_ETB_MASK = '••••• ETB';

export function amountOf(v: unknown): number {
  return numberOf(v) ?? 0;
}

export function formatAmount(v: unknown): string {
  return amountOf(v).toLocaleString();
}

export function formatEtb(v: unknown): string {
  return `${formatAmount(v)} ETB`;
}

export function handoverOrders(handover: unknown): Rec[] {
  return recordsOf(recordOf(handover)?.orders);
}

// Whole, never negative.
export function countOf(v: unknown): number {
  return Math.max(0, Math.trunc(amountOf(v)));
}
