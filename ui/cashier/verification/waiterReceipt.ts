// The waiter's receipt scan kept on an order's meta. Its `verified` comes from the cloud's check
// (the LAN bridge never copies a phone's own meta onto an order).
import { checkStatusKey, normalizeReference } from './referenceRules';
import { numberOf, parsedJson, recordOf, textOf } from '../values';

export interface WaiterReceipt {
  reference: string;
  payment_method: string | null;
  verified: boolean;
  status: string | null;
  reason: string | null;
  waiter_name: string | null;
  checked_at: string | null;
  provider_amount: number | null;
  receiver_name: string | null;
}

export type WaiterReceiptState = 'ok' | 'pending' | 'problem';

export const WAITER_RECEIPT_REASONS: Readonly<Record<string, string>> = {
  amount_mismatch: 'amount is less than the bill',
  wrong_receiver: 'paid to a different account',
  old_receipt: 'receipt is older than the order',
  duplicate: 'already used for another order',
  not_found: 'not found at the provider',
  invalid: 'not a valid, completed transfer',
};

// The order's waiter receipt, normalised; null when the order carries none.
export function waiterReceiptOf(order: unknown): WaiterReceipt | null {
  const meta = recordOf(parsedJson(recordOf(order)?.meta));
  const r = recordOf(meta?.waiter_receipt);
  // As the phone read it: any case, blanks and dashes. It pre-fills the payment's reference.
  const reference = normalizeReference(textOf(r?.reference));
  if (!r || reference === '') return null;
  return {
    reference,
    payment_method: textOf(r.payment_method),
    verified: r.verified === true,
    status: checkStatusKey(r.status) || null,
    reason: textOf(r.reason),
    waiter_name: textOf(r.waiter_name),
    checked_at: textOf(r.checked_at),
    provider_amount: numberOf(r.provider_amount),
    receiver_name: textOf(r.receiver_name),
  };
}

export function waiterReceiptState(receipt: WaiterReceipt): WaiterReceiptState {
  if (receipt.verified) return 'ok';
  return receipt.status === 'pending' ? 'pending' : 'problem';
}
