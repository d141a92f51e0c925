// Taking one order's payment through the payments facade: create it, then confirm it. Shared by
// the cashier home and the waiter tabs so both tie success to the same facts.
import { failureMessage, failureStatus } from '../../data/apiClient';
import { notify } from '../../data/notify';
import { bodyMember } from '../../services/serviceKit';
import { recordOf, textOf, type Rec } from '../values';
import { plural } from './orderLines';
import type { ReferencePayload } from './referencePayload';

export interface PaymentWriter {
  create(request: Record<string, unknown>): Promise<unknown>;
  confirm(id: unknown, change?: Record<string, unknown>): Promise<unknown>;
}

// `paid`: created with an id and confirmed; `existing`: the order already had a paid payment;
// `no-payment`: the answer carried no payment id, so nothing was confirmed.
export type PayOutcome = { kind: 'paid'; payment: Rec | null } | { kind: 'existing' } | { kind: 'no-payment' };

// The cloud's or the owning till's refusal of a second payment.
export function isAlreadyExists(error: unknown): boolean {
  return failureStatus(error) === 400 && (failureMessage(error) ?? '').includes('already exists');
}

// Only the reference fields of the payload go with the payment.
export function paymentFields(payload: ReferencePayload | undefined): Rec {
  const p = recordOf(payload);
  const out: Rec = {};
  if (textOf(p?.reference)) out.reference = p!.reference;
  if (textOf(p?.reference_batch)) out.reference_batch = p!.reference_batch;
  return out;
}

// The payment a create or confirm answer carries.
export function answeredPayment(answer: unknown): Rec | null {
  const member = recordOf(bodyMember(recordOf(answer)?.data, 'payment'));
  if (member) return member;
  const inner = recordOf(recordOf(recordOf(answer)?.data)?.data);
  return inner && textOf(inner.id) ? inner : null;
}

export async function payOrder(
  writer: PaymentWriter,
  order: Rec,
  method: string,
  status: 'paid' | 'pending',
  processedBy: string | undefined,
  payload?: ReferencePayload,
): Promise<PayOutcome> {
  const answer = await writer.create({
    order_id: order.id,
    amount: order.total_amount,
    payment_method: method,
    status,
    processed_by: processedBy,
    ...paymentFields(payload),
  });
  const created = answeredPayment(answer);
  // An order already paid is reported as such; a live payment still pending (its confirmation
  // failed earlier) is confirmed now, or the order could never be paid.
  const existing = bodyMember(recordOf(answer)?.data, 'existing') === true;
  if (existing && String(created?.status ?? '').trim().toLowerCase() === 'paid') return { kind: 'existing' };
  const paymentId = textOf(created?.id);
  if (!paymentId) return { kind: 'no-payment' };
  const confirmed = await writer.confirm(paymentId, { processed_by: processedBy });
  return { kind: 'paid', payment: answeredPayment(confirmed) };
}

export interface SettleSteps {
  // Before an order is paid (mark it, take it off the list).
  begin(order: Rec, id: string): void;
  pay(order: Rec): Promise<PayOutcome>;
  // After it, whatever the outcome.
  end(id: string, settled: boolean): void;
  progress(done: number): void;
  failed?(error: unknown): void;
}

// Several orders paid one after another. An order that already had its payment counts as
// settled; an answer without a payment, or any other failure, as failed.
export async function settleInTurn(orders: readonly Rec[], steps: SettleSteps): Promise<{ settled: number; failed: number }> {
  let settled = 0;
  let failed = 0;
  for (let i = 0; i < orders.length; i++) {
    const order = orders[i];
    const id = textOf(order.id) ?? '';
    steps.begin(order, id);
    let ok = false;
    try {
      ok = (await steps.pay(order)).kind !== 'no-payment';
    } catch (error) {
      ok = isAlreadyExists(error);
      if (!ok) steps.failed?.(error);
    }
    if (ok) settled++;
    else failed++;
    steps.end(id, ok);
    steps.progress(i + 1);
  }
  return { settled, failed };
}

export function notifySettleOutcome(settled: number, failed: number): void {
  if (failed === 0) notify.success(`Settled ${plural(settled, 'payment')}`);
  else if (settled === 0) notify.error(`Failed to settle ${plural(failed, 'payment')}`);
  else notify.message(`Settled ${settled}, ${failed} failed`);
}
