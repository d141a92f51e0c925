// Pure rules of the organizations screens: amounts, order state, search, permissions, entry and the credit bar.
import { isConfirmedOrganizationOrder, organizationChargeCents } from '../../data/dayFigures';
import { birrOf, centsOf, centsToBirr, formatMoney, parseMoney, sumCents } from '../../data/money';
import { OWNER_ROLES, orderDisplayNumber } from '../../data/orderLabels';
import { categoryOf, textOf } from './addItemsRules';
import { isCancelledStatus, isVoidedStatus } from '../../data/statusWords';

export type Row = Record<string, any>;

export function isRecord(v: unknown): v is Row {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// A loosely typed field read as a number: blanks and anything unreadable are 0.
export function numberOr0(v: unknown): number {
  if (typeof v === 'number') return Number.isFinite(v) ? v : 0;
  if (typeof v !== 'string' || v.trim() === '') return 0;
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

// A text field as stored: texts as they are, finite numbers as digits, anything else empty.
export function fieldText(v: unknown): string {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return '';
}

function lower(v: unknown): string {
  return textOf(v).trim().toLowerCase();
}

export function isOrgInactive(org: Row): boolean {
  const a = org?.is_active;
  return a === false || a === 0 || a === '0' || a === 'false';
}

// The pickers offer every organization whose flag is neither false nor 0 (the texts "0" and "false" pass).
export function isPickerOrg(org: Row): boolean {
  const a = org?.is_active;
  return a !== false && a !== 0;
}

export function orgOrderId(order: Row): string {
  return textOf(order?.id).trim() || textOf(order?.localId).trim();
}

export function isAwaitingConfirmation(order: Row): boolean {
  const status = lower(order?.status);
  if (isVoidedStatus(status) || status === 'paid' || status === 'done') return false;
  return lower(order?.payment_status) !== 'paid';
}

export type OrgOrderState = 'await' | 'paid' | 'cancel';

export function orgOrderState(order: Row): OrgOrderState {
  if (isVoidedStatus(order?.status) || isVoidedStatus(order?.payment_status)) return 'cancel';
  return isAwaitingConfirmation(order) ? 'await' : 'paid';
}

function normalise(text: string): string {
  return text.toLowerCase().replace(/[#\s]+/g, ' ').trim();
}

export function orgOrderSearchTokens(query: string): string[] {
  return normalise(textOf(query)).split(' ').filter(Boolean);
}

export function orgOrderNumberKeys(order: Row): string[] {
  const shown = orderDisplayNumber(order ?? {}).toLowerCase();
  const bare = shown.replace(/^#/, '');
  const number = bare.replace(/^org-/, '');
  const keys = [shown, bare, number];
  if (shown.startsWith('org-')) keys.push(`org${number}`);
  const given = order?.order_number;
  if (given !== null && given !== undefined && textOf(given) !== '') keys.push(textOf(given).toLowerCase());
  return keys;
}

// Customer fields are read back under `meta`; orders kept only on this till may still hold them at the top.
function customerField(order: Row, key: string): string {
  const meta = isRecord(order?.meta) ? order.meta : {};
  return textOf(meta[key]) || textOf(order?.[key]);
}

export function orgOrderSearchText(order: Row): string {
  const phone = customerField(order, 'org_customer_phone');
  const parts: string[] = [
    ...orgOrderNumberKeys(order),
    textOf(order?.__orgName),
    customerField(order, 'org_customer_name'),
    phone,
    phone ? phone.replace(/\D/g, '') : '',
    customerField(order, 'org_customer_notes'),
    textOf(order?.placed_by_name),
  ];
  const total = order?.total_amount;
  if (total !== null && total !== undefined && total !== '') parts.push(String(Number(total)));
  const items: unknown[] = Array.isArray(order?.items) ? order.items : [];
  for (const item of items) if (isRecord(item)) parts.push(textOf(item.menu_item_name) || textOf(item.name));
  return parts.map(normalise).filter(Boolean).join(' | ');
}

export function matchesOrgOrderSearch(order: Row, tokens: string[]): boolean {
  if (tokens.length === 0) return true;
  const text = orgOrderSearchText(order);
  return tokens.every((t) => text.includes(t));
}

export function orgOrderSearchRank(order: Row, tokens: string[]): 0 | 1 {
  const keys = orgOrderNumberKeys(order);
  return tokens.some((t) => keys.includes(t)) ? 0 : 1;
}

// Matching orders, exact number hits first; equal ranks keep their order (Array.prototype.sort is stable).
export function searchOrgOrders<T extends Row>(orders: T[], tokens: string[]): T[] {
  return orders
    .filter((o) => matchesOrgOrderSearch(o, tokens))
    .map((order, i) => ({ order, i, rank: orgOrderSearchRank(order, tokens) }))
    .sort((a, b) => a.rank - b.rank || a.i - b.i)
    .map((e) => e.order);
}

export const OWNER_ONLY_ROLES: readonly string[] = OWNER_ROLES;

// Administrators count as owners here: the dashboard admits no owner role, so only they can confirm at the till.
export function canConfirmOrgPayment(role: unknown): boolean {
  return typeof role === 'string' && (role === 'admin' || OWNER_ONLY_ROLES.includes(role));
}

function allowedIdList(allowedIds: unknown): string[] {
  const list = Array.isArray(allowedIds) ? allowedIds : isRecord(allowedIds) && Array.isArray(allowedIds.user_ids) ? allowedIds.user_ids : [];
  return list.map((v) => textOf(v).trim()).filter(Boolean);
}

export function mayPlaceOrgOrders(user: { id?: unknown; role?: unknown } | null, allowedIds: unknown): boolean {
  if (!user) return false;
  if (user.role === 'admin') return true;
  const id = textOf(user.id).trim();
  return id !== '' && allowedIdList(allowedIds).includes(id);
}

const ADD_ANY_ORDER_ROLES = ['cashier', 'admin', ...OWNER_ROLES];

// Whether this user may add to this order once adding is allowed at all; whether the order still awaits
// confirmation is the caller's check.
export function mayAddItemsTo(user: { id?: unknown; role?: unknown } | null, order: Row, addingAllowed: boolean): boolean {
  if (!addingAllowed || !user) return false;
  if (ADD_ANY_ORDER_ROLES.includes(lower(user.role))) return true;
  const creator = [order?.created_by_id, order?.waiter_id, order?.employee_id, order?.cashier_id]
    .map((v) => textOf(v).trim())
    .find(Boolean);
  const id = textOf(user.id).trim();
  return !!creator && id !== '' && creator === id;
}

export const ORG_ORDER_MAX_QUANTITY = 9999;

export function clampOrgQuantity(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' ? Number(v) : NaN;
  if (!Number.isFinite(n)) return 0;
  return Math.min(ORG_ORDER_MAX_QUANTITY, Math.max(0, Math.floor(n)));
}

export function digitsOnly(text: string): string {
  return textOf(text).replace(/\D/g, '');
}

export const NEGATIVE_OVERRIDE_MESSAGE = "The override total can't be below 0.";

// An override is an amount as typed; blank means none is in force, and anything unreadable is
// refused with the expected form rather than read as some other total.
export function parseOverride(text: string): { value: number | null; error: string | null } {
  const typed = textOf(text).trim();
  if (!typed) return { value: null, error: null };
  const negative = typed.startsWith('-');
  const r = parseMoney(negative ? typed.slice(1) : typed, { allowZero: true });
  if (!r.ok) return { value: null, error: r.error };
  if (negative && r.cents > 0) return { value: null, error: NEGATIVE_OVERRIDE_MESSAGE };
  return { value: r.birr, error: null };
}

export interface OrgLine {
  name: string;
  quantity: number;
  unitPrice: number;
  lineTotal: number;
  cancelled: boolean;
}

export function orgOrderLines(order: Row): OrgLine[] {
  const items: unknown[] = Array.isArray(order?.items) ? order.items : [];
  const out: OrgLine[] = [];
  for (const item of items) {
    if (!isRecord(item)) continue;
    const quantity = numberOr0(item.quantity);
    const unitPrice = numberOr0(item.unit_price);
    const sub = item.subtotal;
    const given = typeof sub === 'number' ? sub : typeof sub === 'string' && sub.trim() !== '' ? Number(sub) : NaN;
    out.push({
      name: textOf(item.menu_item_name) || textOf(item.name) || 'Item',
      quantity,
      unitPrice,
      lineTotal: Number.isFinite(given) ? given : quantity * unitPrice,
      cancelled: isCancelledStatus(item.status),
    });
  }
  return out;
}

// What an order comes to on the organization's statement, boards and slip: a confirmed order is
// what it charged to the credit (as the day's figures rule counts it), any other its total.
export function orgOrderTotal(order: Row): number {
  if (isConfirmedOrganizationOrder(order)) return centsToBirr(organizationChargeCents(order));
  return birrOf(order?.total_amount);
}

// The credit left once the waiting orders are confirmed.
export function creditAfterConfirming(balance: unknown, waitingTotal: unknown): number {
  return centsToBirr(centsOf(balance) - centsOf(waitingTotal));
}

// A service answer's body and payload, whether handed the transport response or the body itself.
function bodyAndPayload(answer: unknown): [unknown, unknown] {
  const body = isRecord(answer) && typeof answer.status === 'number' && 'data' in answer ? answer.data : answer;
  return [body, isRecord(body) ? body.data : undefined];
}

export function orgMenuItems(answer: unknown): Row[] {
  const [body, payload] = bodyAndPayload(answer);
  const p = isRecord(payload) ? payload : {};
  const b = isRecord(body) ? body : {};
  const list = [p.menuItems, b.menuItems, p.items, b.items, payload, body].find(Array.isArray) as unknown[] | undefined;
  const out: Row[] = [];
  for (const raw of list ?? []) {
    if (!isRecord(raw)) continue;
    const flag = raw.is_available ?? raw.available;
    if (flag === false || flag === 0 || flag === '0' || flag === 'false') continue;
    const meta = isRecord(raw.meta) ? raw.meta : {};
    out.push({
      ...raw,
      id: textOf(raw.id),
      name: textOf(raw.name),
      price: numberOr0(raw.price),
      category: categoryOf(raw),
      main_category: textOf(meta.main_category) || textOf(raw.main_category) || 'barista',
      is_available: true,
    });
  }
  return out;
}

// How much of the remaining credit the unconfirmed orders would use; red once they exceed it.
export function creditBar(balance: number, waitingTotal: number): { percent: number; tone: 'ok' | 'warn' | 'bad' } {
  const b = Number.isFinite(balance) ? balance : 0;
  const w = Number.isFinite(waitingTotal) ? waitingTotal : 0;
  if (w <= 0) return { percent: 0, tone: 'ok' };
  const percent = b <= 0 ? 100 : Math.min(100, Math.max(4, (w / b) * 100));
  return { percent, tone: b - w < 0 ? 'bad' : 'warn' };
}

// The balance pill's text: the amount without its sign, "overdrawn" below 0, else "credit" (0 is a credit).
export function creditBadgeText(balance: unknown): { text: string; overdrawn: boolean } {
  const n = Number(balance);
  const b = Number.isFinite(n) ? n : 0;
  return { text: `${formatMoney(Math.abs(b))} ${b < 0 ? 'overdrawn' : 'credit'}`, overdrawn: b < 0 };
}

// What is left of a top-up after the transactions linked to it.
export function orgPaymentRemaining(payment: Row, transactions: Row[]): { linked: Row[]; remaining: number; fullyUsed: boolean } {
  const id = textOf(payment?.id);
  const linked = (Array.isArray(transactions) ? transactions : []).filter((t) => isRecord(t) && id !== '' && textOf(t.payment_id) === id);
  // Added in cents, so float dust never reads as a remainder.
  const remaining = centsToBirr(centsOf(payment?.amount) - sumCents(linked.map((t) => t.total_amount)));
  return { linked, remaining, fullyUsed: !(remaining > 0) };
}
