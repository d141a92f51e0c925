// What a payment request gets from the dialogs besides method and amount: the customer's
// transaction reference, when the method takes one, and the batch that groups one settlement.
import { normalizeReference, verificationProviderOf, type PaymentMethodLike } from '../verification/referenceRules';

export interface ReferencePayload {
  reference?: string;
  reference_batch?: string;
}

// A reference typed for a method without a known provider is dropped: nothing would check it.
export function referencePayload(method: PaymentMethodLike | null | undefined, reference: unknown, batchId?: string | null): ReferencePayload {
  if (!verificationProviderOf(method)) return {};
  const ref = normalizeReference(reference);
  if (ref === '') return {};
  return batchId ? { reference: ref, reference_batch: batchId } : { reference: ref };
}

export interface BatchIdSource {
  randomUUID?: (() => string) | null;
  now: () => number;
  random: () => number;
}

function platformSource(): BatchIdSource {
  const c = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  return {
    randomUUID: typeof c?.randomUUID === 'function' ? () => c.randomUUID!() : null,
    now: () => Date.now(),
    random: () => Math.random(),
  };
}

function base36Chars(count: number, random: () => number): string {
  let out = '';
  for (let i = 0; i < count; i++) out += Math.floor(Math.min(Math.max(random(), 0), 0.999999) * 36).toString(36);
  return out;
}

// A fresh id per confirmation; a batch settlement uses one for all its orders.
export function newReferenceBatchId(source: BatchIdSource = platformSource()): string {
  if (source.randomUUID) return source.randomUUID();
  return `${source.now()}-${base36Chars(8, source.random)}`;
}
