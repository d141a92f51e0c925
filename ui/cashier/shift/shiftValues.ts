// Loose shift, hand-over and summary values as the shift screens show them: junk reads as 0,
// a non-record as none, so a stray cloud answer never fails a render.
import { numberOf, recordOf, recordsOf, type Rec } from '../values';

// The shift screens write money as ETB; the home's mask (HIDDEN_AMOUNT_MASK) says Birr like its figures.
export const HIDDEN_ETB_MASK = '••••• ETB';

export function handoverOrders(handover: unknown): Rec[] {
  return recordsOf(recordOf(handover)?.orders);
}

// Whole, never negative.
export function countOf(v: unknown): number {
  return Math.max(0, Math.trunc(numberOf(v) ?? 0));
}

// The shift service's errors say why in their message; anything without one gets the fallback.
export function failureText(e: unknown, fallback: string): string {
  return e instanceof Error && e.message ? e.message : fallback;
}
