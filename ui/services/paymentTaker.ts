// Who took a payment, and on which till: stamped on the payment where the cashier pressed
// Confirm, so that every till that later holds the row (by peer sync, by a payment forwarded to
// the till that took the order, from the cloud) can tell where and by whom an order was paid.
import { eq } from 'drizzle-orm';
import { readRowsWhere, type Entity } from '../data/rows';
import { payments as paymentsTable } from '../data/schema';
import { getSessionUser } from '../data/session';
import { getTillCode } from './crossTill';
import { userNames } from './orderCommon';
import { isLivePayment, lower } from './paymentRows';
import { ownPrintTillId } from './printOwner';

// The till code of the till that took the payment, and the cashier's name.
export const PAID_ON_TILL = 'paid_on_till';
export const PAID_BY_NAME = 'paid_by_name';
// The server id of that till: tells this till's own payments from the others' when no till has a code.
export const PAID_ON_SERVER = 'paid_on_server';

export interface PaymentTaker {
  // The till's code (A, B, …), or null when the till that took it has none or is not known.
  till: string | null;
  // Taken on this very till (perhaps on another of its screens).
  here: boolean;
  cashier: string | null;
  // When it was paid: an ISO time text, or null.
  at: string | null;
}

function text(v: unknown): string | null {
  return typeof v === 'string' && v.trim() !== '' ? v.trim() : typeof v === 'number' && Number.isFinite(v) ? String(v) : null;
}

function sessionName(): string | null {
  const u = getSessionUser();
  if (!u) return null;
  return text(u.full_name) ?? (text([text(u.first_name), text(u.last_name)].filter(Boolean).join(' ')) || null) ?? text(u.name) ?? text(u.username);
}

// The fields this till adds to a payment its cashier takes. A payment another till forwarded
// keeps the ones that till gave it.
export async function takerStamp(processedBy: unknown): Promise<Entity> {
  const id = text(processedBy);
  const session = getSessionUser();
  const name = (id ? (await userNames()).get(id) : undefined) ?? (!id || text(session?.id) === id ? sessionName() : null);
  return { [PAID_ON_TILL]: getTillCode(), [PAID_ON_SERVER]: ownPrintTillId() || null, [PAID_BY_NAME]: name ?? null };
}

export function takerOf(payment: Entity): PaymentTaker {
  const code = text(payment[PAID_ON_TILL]);
  const server = text(payment[PAID_ON_SERVER]);
  return {
    till: code && /^[A-Z]{1,3}$/.test(code) ? code : null,
    // Without the server stamp, a payment that did not come from another till was taken here.
    here: server ? server === ownPrintTillId() : !payment.peer_origin,
    cashier: text(payment[PAID_BY_NAME]),
    at: text(payment.paid_at) ?? text(payment.confirmed_at) ?? text(payment.created_at),
  };
}

// The payment that paid an order, as this till holds it: its live payment with the status paid.
export async function paidPaymentOf(orderId: unknown): Promise<Entity | null> {
  const id = text(orderId);
  if (!id) return null;
  const rows = await readRowsWhere('payments', eq(paymentsTable.order_id, id));
  return rows.find((p) => isLivePayment(p) && lower(p.status) === 'paid') ?? null;
}

// Who paid an order: the taker of its paid payment, the cashier's name looked up by
// `processed_by` when the payment carries none. Null while the order is not paid here.
export async function whoPaidOrder(orderId: unknown): Promise<PaymentTaker | null> {
  const payment = await paidPaymentOf(orderId);
  if (!payment) return null;
  const taker = takerOf(payment);
  if (taker.cashier) return taker;
  const by = text(payment.processed_by);
  return { ...taker, cashier: by ? ((await userNames()).get(by) ?? null) : null };
}
