// The waiter's receipt scan kept on an order's meta. Its `verified` comes from the cloud's check
// (the LAN bridge never copies a phone's own meta onto an order).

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

type Rec = Record<string, unknown>;

function record(v: unknown): Rec | null {
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Rec) : null;
}

function metaOf(order: unknown): Rec | null {
  const meta = record(order)?.meta;
  if (typeof meta === 'string') {
    try {
      return record(JSON.parse(meta));
    } catch {
      return null;
    }
  }
  return record(meta);
}

function text(v: unknown): string | null {
  if (typeof v === 'string') return v.trim() === '' ? null : v.trim();
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return null;
}

function amount(v: unknown): number | null {
  if (v === null || v === undefined || v === '') return null;
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : null;
}

// The order's waiter receipt, normalised; null when the order carries none.
export function waiterReceiptOf(order: unknown): WaiterReceipt | null {
  const r = record(metaOf(order)?.waiter_receipt);
  const reference = text(r?.reference);
  if (!r || !reference) return null;
  return {
    reference,
    payment_method: text(r.payment_method),
    verified: r.verified === true,
    status: text(r.status),
    reason: text(r.reason),
    waiter_name: text(r.waiter_name),
    checked_at: text(r.checked_at),
    provider_amount: amount(r.provider_amount),
    receiver_name: text(r.receiver_name),
  };
}

export function waiterReceiptState(receipt: WaiterReceipt): WaiterReceiptState {
  if (receipt.verified) return 'ok';
  return receipt.status === 'pending' ? 'pending' : 'problem';
}
