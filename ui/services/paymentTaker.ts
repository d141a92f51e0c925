// Who took a payment: the till (its code, else the name it was enrolled under) and the cashier,
// recorded on the payment when it is made, so that every till and the cloud can tell the two
// payments of an order paid twice apart without asking the till that made them.
import { getEnrollment } from '../data/deviceEnrollment';
import { readRowById, type Entity } from '../data/rows';
import { logWarn } from '../data/safeLog';
import { getTillCode } from './crossTill';

export const TAKER_MEMBERS = ['paid_on_till_code', 'paid_on_till_name', 'processed_by_name'] as const;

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
