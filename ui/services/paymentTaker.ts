// Who took a payment: the till (its code, else the name it was enrolled under) and the cashier,
// recorded on the payment when it is made, so that every till and the cloud can tell the two
// payments of an order paid twice apart without asking the till that made them.
import { eq } from 'drizzle-orm';
import { getEnrollment } from '../data/deviceEnrollment';
import { readRowById, readRowsWhere, type Entity } from '../data/rows';
import { logWarn } from '../data/safeLog';
import { payments as paymentsTable } from '../data/schema';
import { getTillCode } from './crossTill';
import { isLivePayment, lower } from './paymentRows';
import { ownPrintTillId } from './printOwner';

// `paid_on_server`: the server id of the till that took it, which tells this till's own payments
// from the others' when no till has a code.
export const TAKER_MEMBERS = ['paid_on_till_code', 'paid_on_till_name', 'processed_by_name', 'paid_on_server'] as const;

export interface PaymentTaker {
  // "Till B", else the till's enrolled name; null when the payment does not say.
  till: string | null;
  cashier: string | null;
}

function text(v: unknown): string | null {
  if (typeof v === 'string' && v.trim() !== '') return v.trim();
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return null;
}

export function personName(user: Entity | null | undefined): string | null {
  if (!user) return null;
  const full = [text(user.first_name), text(user.last_name)].filter(Boolean).join(' ');
  return full || text(user.full_name) || text(user.name) || text(user.username);
}

// The name of the staff member with this id, as this till knows them.
export async function cashierNameOf(userId: unknown): Promise<string | null> {
  const id = text(userId);
  if (!id) return null;
  try {
    return personName(await readRowById('users', id));
  } catch (error) {
    logWarn('[payments] Could not read the cashier of a payment', error);
    return null;
  }
}

// The members a payment made on this till records of who took it.
export async function takenHere(processedBy: unknown): Promise<Entity> {
  const out: Entity = {};
  const code = getTillCode();
  const name = text(getEnrollment()?.deviceName);
  const cashier = await cashierNameOf(processedBy);
  if (code) out.paid_on_till_code = code;
  if (name) out.paid_on_till_name = name;
  if (cashier) out.processed_by_name = cashier;
  const server = ownPrintTillId();
  if (server) out.paid_on_server = server;
  return out;
}

// Who took a payment, from what it records; `names` (user id -> name) fills in a cashier that a
// payment made before tills recorded names lacks.
export function paymentTaker(payment: Entity | null | undefined, names?: (userId: string) => string | null | undefined): PaymentTaker {
  if (!payment) return { till: null, cashier: null };
  const code = text(payment.paid_on_till_code);
  const byId = text(payment.processed_by);
  return {
    till: code ? `Till ${code}` : text(payment.paid_on_till_name),
    cashier: text(payment.processed_by_name) ?? (byId && names ? (text(names(byId)) ?? null) : null),
  };
}

// "Till B · Hana", or whichever of the two is known; null when neither is.
export function paymentTakerLine(taker: PaymentTaker): string | null {
  const parts = [taker.till, taker.cashier].filter((p): p is string => !!p);
  return parts.length > 0 ? parts.join(' · ') : null;
}

// Who paid an order, for the cashier who had it open: the till's code, whether it was this till,
// the cashier and when.
export interface OrderPayer {
  // The till's code (A, B, …), or null when the till that took it has none or is not known.
  till: string | null;
  // Taken on this very till (perhaps on another of its screens).
  here: boolean;
  cashier: string | null;
  // When it was paid: an ISO time text, or null.
  at: string | null;
}

export function payerOf(payment: Entity): OrderPayer {
  const code = text(payment.paid_on_till_code);
  const server = text(payment.paid_on_server);
  return {
    till: code && /^[A-Z]{1,3}$/.test(code) ? code : null,
    // Without the server stamp, a payment that did not come from another till was taken here.
    here: server ? server === ownPrintTillId() : !payment.peer_origin,
    cashier: text(payment.processed_by_name),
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

// Who paid an order: the payer of its paid payment, the cashier's name looked up by
// `processed_by` when the payment carries none. Null while the order is not paid here.
export async function whoPaidOrder(orderId: unknown): Promise<OrderPayer | null> {
  const payment = await paidPaymentOf(orderId);
  if (!payment) return null;
  const payer = payerOf(payment);
  if (payer.cashier) return payer;
  return { ...payer, cashier: await cashierNameOf(payment.processed_by) };
}
