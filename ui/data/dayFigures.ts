// A day's figures, counted one way for every screen and paper: the day's sales, cash and each
// other method, delivery takings, expenses and the cash left in the drawer. Till payments carry
// `amount` in Birr and `payment_method`; delivery payments `amount_cents` and `method`. Money
// charged to an organization's credit is neither a sale of the day nor cash, so payments of
// organization orders are left out.
import { centsOf, type Cents } from './money';
import { isVoidedStatus } from './statusWords';

type Row = Record<string, unknown>;

export const CASH_METHOD = 'cash';
export const UNKNOWN_METHOD = 'unknown';

// "Cash (Abebe)": how older delivery payments named the courier who brought the cash.
const COURIER_CASH = /^cash\s*\((.*)\)$/i;

function text(v: unknown): string {
  return v === undefined || v === null ? '' : String(v).trim();
}

// The method a payment was taken by, as a key: trimmed, lower case; courier cash is cash.
export function methodKeyOf(method: unknown): string {
  const t = text(method).toLowerCase();
  if (!t) return UNKNOWN_METHOD;
  return COURIER_CASH.test(t) ? CASH_METHOD : t;
}

export function isCashMethod(method: unknown): boolean {
  return methodKeyOf(method) === CASH_METHOD;
}

// The courier of a delivery payment: its own field, else the name inside "Cash (name)".
export function courierOfPayment(p: Row): string | null {
  const own = text(p.courier_name);
  if (own) return own;
  const m = COURIER_CASH.exec(text(p.method));
  return m && m[1].trim() ? m[1].trim() : null;
}

// A payment row's method as stored: the till's `payment_method`, else the delivery `method`.
export function paymentMethodOf(p: Row): string {
  return methodKeyOf(p.payment_method ?? p.method);
}

export function paymentCentsOf(p: Row): Cents {
  if (p.amount_cents !== undefined && p.amount_cents !== null && p.amount_cents !== '') {
    const n = Number(p.amount_cents);
    return Number.isFinite(n) ? Math.round(n) : 0;
  }
  return centsOf(p.amount);
}

// The moment a payment counts for: when it was paid, else when it was written.
export function paymentTimeOf(p: Row): unknown {
  return p.paid_at || p.actual_paid_at || p.created_at;
}

export function isPaidPayment(p: Row): boolean {
  return text(p.status).toLowerCase() === 'paid';
}

export function isOrganizationOrder(order: Row | null | undefined): boolean {
  return !!order && text(order.organization_id) !== '';
}

export interface MethodFigure {
  cents: Cents;
  count: number;
}

function isTrue(v: unknown): boolean {
  return v === true || v === 1 || v === '1' || v === 'true';
}

// An organization order the owner confirmed: its total is charged to the organization's credit.
export function isConfirmedOrganizationOrder(order: Row | null | undefined): boolean {
  if (!isOrganizationOrder(order)) return false;
  const o = order as Row;
  const status = text(o.status).toLowerCase();
  const payment = text(o.payment_status).toLowerCase();
  if (isVoidedStatus(status) || isVoidedStatus(payment)) return false;
  return isTrue(o.organization_payment_confirmed) || payment === 'paid' || status === 'paid' || status === 'done';
}

// What a confirmed organization order charged to the credit: the charge the cloud posted, else its
// total. An order not (yet) confirmed charges nothing.
export function organizationChargeCents(order: Row | null | undefined): Cents {
  if (!isConfirmedOrganizationOrder(order)) return 0;
  const o = order as Row;
  const posted = o.organization_charge;
  return posted !== undefined && posted !== null && posted !== '' ? centsOf(posted) : centsOf(o.total_amount);
}

// The moment a confirmed organization order counts for: its confirmation, else its last change.
export function organizationChargeTimeOf(order: Row): unknown {
  return order.organization_payment_confirmed_at || order.updated_at || order.created_at;
}

export interface DayFigures {
  // The day's sales: every counted till and delivery payment.
  salesCents: Cents;
  paymentCount: number;
  cashCents: Cents;
  // Method key to its takings, till and delivery payments together.
  byMethod: Record<string, MethodFigure>;
  till: { cents: Cents; count: number; cashCents: Cents };
  delivery: { cents: Cents; count: number; cashCents: Cents };
  expenseCents: Cents;
  expenseCount: number;
  cashExpenseCents: Cents;
  // Cash taken (till and couriers) less the expenses paid in cash.
  netCashCents: Cents;
  // Charged to organizations' credit (confirmed organization orders): neither sales nor cash.
  organization: MethodFigure;
}

export interface FigureRows {
  payments?: readonly unknown[];
  deliveryPayments?: readonly unknown[];
  // The orders the payments belong to, so that organization orders are known.
  orders?: readonly unknown[];
  expenses?: readonly unknown[];
}

// Which rows belong to the figures: a time window (epoch ms, both ends included), a shift, or a
// row test of the caller's own (the cashier's own payments). Without any, every row counts.
export interface FigureScope {
  from?: number | Date | null;
  to?: number | Date | null;
  shiftId?: string | null;
  payment?: (p: Row) => boolean;
}

function rowsOf(list: readonly unknown[] | undefined): Row[] {
  return Array.isArray(list) ? list.filter((r): r is Row => !!r && typeof r === 'object') : [];
}

function msOf(v: unknown): number {
  if (v instanceof Date) return v.getTime();
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && v.trim() !== '') return Date.parse(v);
  return Number.NaN;
}

function inScope(time: unknown, row: Row, scope: FigureScope): boolean {
  if (scope.shiftId !== undefined && scope.shiftId !== null && text(row.shift_id) !== scope.shiftId) return false;
  const hasFrom = scope.from !== undefined && scope.from !== null;
  const hasTo = scope.to !== undefined && scope.to !== null;
  if (!hasFrom && !hasTo) return true;
  const ms = msOf(time);
  if (!Number.isFinite(ms)) return false;
  return (!hasFrom || ms >= msOf(scope.from)) && (!hasTo || ms <= msOf(scope.to));
}

// A payment that counts for the figures: paid, and not of an organization order (its own
// `organization_id` or its order's). An unreadable amount counts as 0.
export function countsAsSale(p: Row, organizationOrderIds: ReadonlySet<string>): boolean {
  if (!isPaidPayment(p)) return false;
  if (text(p.organization_id) !== '') return false;
  return !organizationOrderIds.has(text(p.order_id));
}

export function organizationOrderIdsOf(orders: readonly unknown[] | undefined): Set<string> {
  const ids = new Set<string>();
  for (const o of rowsOf(orders)) if (isOrganizationOrder(o) && text(o.id)) ids.add(text(o.id));
  return ids;
}

export function expenseCentsOf(e: Row): Cents {
  return centsOf(e.total ?? e.amount);
}

export function dayFigures(rows: FigureRows, scope: FigureScope = {}): DayFigures {
  const orgIds = organizationOrderIdsOf(rows.orders);
  const byMethod: Record<string, MethodFigure> = {};
  const till = { cents: 0, count: 0, cashCents: 0 };
  const delivery = { cents: 0, count: 0, cashCents: 0 };
  const add = (p: Row, into: typeof till) => {
    if (!countsAsSale(p, orgIds) || !inScope(paymentTimeOf(p), p, scope)) return;
    if (scope.payment && !scope.payment(p)) return;
    const cents = paymentCentsOf(p);
    const key = paymentMethodOf(p);
    const m = (byMethod[key] ??= { cents: 0, count: 0 });
    m.cents += cents;
    m.count++;
    into.cents += cents;
    into.count++;
    if (key === CASH_METHOD) into.cashCents += cents;
  };
  for (const p of rowsOf(rows.payments)) add(p, till);
  for (const p of rowsOf(rows.deliveryPayments)) add(p, delivery);
  let expenseCents = 0;
  let expenseCount = 0;
  let cashExpenseCents = 0;
  for (const e of rowsOf(rows.expenses)) {
    if (!inScope(e.created_at ?? e.date, e, scope)) continue;
    const cents = expenseCentsOf(e);
    expenseCents += cents;
    expenseCount++;
    if (isCashMethod(e.payment_method)) cashExpenseCents += cents;
  }
  const organization = { cents: 0, count: 0 };
  for (const o of rowsOf(rows.orders)) {
    if (!isConfirmedOrganizationOrder(o) || !inScope(organizationChargeTimeOf(o), o, scope)) continue;
    organization.cents += organizationChargeCents(o);
    organization.count++;
  }
  const cashCents = till.cashCents + delivery.cashCents;
  return {
    salesCents: till.cents + delivery.cents,
    paymentCount: till.count + delivery.count,
    cashCents,
    byMethod,
    till,
    delivery,
    expenseCents,
    expenseCount,
    cashExpenseCents,
    netCashCents: cashCents - cashExpenseCents,
    organization,
  };
}

// The methods of a figures record, largest first; each share is of `salesCents`, the total the
// methods are shown against, so they add up to 100.
export function methodShares(f: DayFigures): { method: string; cents: Cents; count: number; percentage: number }[] {
  return Object.entries(f.byMethod)
    .map(([method, m]) => ({ method, cents: m.cents, count: m.count, percentage: f.salesCents > 0 ? Math.round((m.cents / f.salesCents) * 100_000) / 1000 : 0 }))
    .sort((a, b) => b.cents - a.cents || a.method.localeCompare(b.method));
}

// Delivery payments ride on the delivery orders of a delivery list; each is tagged with its order.
export function deliveryPaymentsOf(deliveryOrders: readonly unknown[]): Row[] {
  const out: Row[] = [];
  for (const o of rowsOf(deliveryOrders)) {
    if (!Array.isArray(o.delivery_payments)) continue;
    for (const p of o.delivery_payments) if (p && typeof p === 'object') out.push({ ...(p as Row), order_id: (p as Row).order_id ?? o.id, delivery: true });
  }
  return out;
}
