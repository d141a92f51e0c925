// Takings counted the way the tills count them: courier cash ("Cash (Abebe)") is cash, payments of
// organization orders are charges to the organization's credit, neither sales nor cash.
type Obj = Record<string, unknown>;

const COURIER_CASH = /^cash\s*\((.*)\)$/i;

export function methodKey(method: unknown): string {
  const t = String(method ?? '').trim().toLowerCase();
  if (!t) return 'unknown';
  return COURIER_CASH.test(t) ? 'cash' : t;
}

export const isCashMethod = (method: unknown): boolean => methodKey(method) === 'cash';

function amount(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? n : 0;
}

// A till payment carries `amount` in Birr, a delivery payment `amount_cents`.
export function paymentCents(p: Obj): number {
  if (p.amount_cents !== undefined && p.amount_cents !== null && p.amount_cents !== '') return Math.round(amount(p.amount_cents));
  return Math.round(amount(p.amount) * 100);
}

export interface Takings {
  cents: number;
  count: number;
  cashCents: number;
  byMethod: Map<string, { count: number; cents: number }>;
  till: { cents: number; count: number; cashCents: number };
  delivery: { cents: number; count: number; cashCents: number };
}

export function takings(payments: Obj[], deliveryPayments: Obj[], organizationOrderIds: ReadonlySet<string>): Takings {
  const byMethod = new Map<string, { count: number; cents: number }>();
  const till = { cents: 0, count: 0, cashCents: 0 };
  const delivery = { cents: 0, count: 0, cashCents: 0 };
  const add = (p: Obj, into: typeof till) => {
    if (String(p.status ?? '').trim().toLowerCase() !== 'paid') return;
    if (organizationOrderIds.has(String(p.order_id ?? '')) || (p.organization_id ?? '') !== '') return;
    const c = paymentCents(p);
    const key = methodKey(p.payment_method ?? p.method);
    const m = byMethod.get(key) ?? { count: 0, cents: 0 };
    byMethod.set(key, { count: m.count + 1, cents: m.cents + c });
    into.cents += c;
    into.count++;
    if (key === 'cash') into.cashCents += c;
  };
  for (const p of payments) add(p, till);
  for (const p of deliveryPayments) add(p, delivery);
  return { cents: till.cents + delivery.cents, count: till.count + delivery.count, cashCents: till.cashCents + delivery.cashCents, byMethod, till, delivery };
}
