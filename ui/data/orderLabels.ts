// How orders are labelled on screen: display number, status badge, who took the order.
import { getSessionUser } from './session';
import { isVoidedStatus } from './statusWords';

export const OWNER_ROLES = ['owner', 'business_admin', 'super_admin'] as const;

export type DisplayStatus = 'paid' | 'deleted' | 'pending';
export type OrderSource = 'cashier' | 'waiter' | 'owner';

type Order = Record<string, any>;

function metaOf(order: Order): Order {
  const meta = order?.meta;
  return meta && typeof meta === 'object' ? meta : {};
}

function positive(v: unknown): boolean {
  return v !== null && v !== undefined && v !== '' && Number(v) > 0;
}

export function hashOrderId(id: unknown): number {
  const text = typeof id === 'string' ? id : id === null || id === undefined ? '' : String(id);
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return Math.abs(h);
}

function tillLabel(order: Order): string | null {
  const meta = metaOf(order);
  const code = order.till_code ?? meta.till_code;
  const number = order.till_order_number ?? meta.till_order_number;
  if (code === null || code === undefined || String(code) === '') return null;
  const n = Number(number);
  if (!Number.isInteger(n) || n <= 0) return null;
  return `${code}-${n}`;
}

export function orderDisplayNumber(order: Order): string {
  if (!order || typeof order !== 'object') return `#${hashOrderId('')}`;
  if (positive(order.org_order_number)) return `ORG-${order.org_order_number}`;
  const till = tillLabel(order);
  if (till) return till;
  if (positive(order.order_number)) return `#${order.order_number}`;
  return `#${hashOrderId(order.id)}`;
}

// When the order was placed: every screen shows this time. `updated_at` moves with each later
// write (a print mark, a push, the cloud's copy coming back) and is no time to show for an order.
export function orderPlacedAt(order: Order): unknown {
  return order && typeof order === 'object' ? order.created_at : undefined;
}

export function matchesOrderNumber(order: Order, query: string): boolean {
  const q = String(query ?? '')
    .replace(/#/g, '')
    .replace(/\s/g, '')
    .toLowerCase();
  if (!q) return true;
  const shown = orderDisplayNumber(order).replace(/^#/, '').toLowerCase();
  if (shown.includes(q)) return true;
  const n = order?.order_number;
  return n !== null && n !== undefined && String(n).includes(q);
}

export function displayStatus(status: unknown): DisplayStatus {
  const s = String(status ?? '')
    .trim()
    .toLowerCase();
  if (isVoidedStatus(s)) return 'deleted';
  if (['paid', 'completed', 'done'].includes(s)) return 'paid';
  return 'pending';
}

export function statusBadgeVariant(status: unknown): 'success' | 'destructive' | 'warning' {
  const d = displayStatus(status);
  return d === 'paid' ? 'success' : d === 'deleted' ? 'destructive' : 'warning';
}

function text(v: unknown): string {
  return v === null || v === undefined ? '' : String(v);
}

// Who created the order: the creator's id, else the cashier's (rows that carry only that); '' for none.
export function creatorId(order: Order): string {
  return [order?.created_by_id, order?.cashier_id].map((v) => text(v).trim()).find(Boolean) ?? '';
}

export function orderSource(order: Order): OrderSource {
  const given = order?.order_source;
  if (given === 'cashier' || given === 'waiter' || given === 'owner') return given;
  const creator = creatorId(order);
  if (creator && creator !== text(order?.waiter_id || order?.employee_id).trim()) return 'cashier';
  return 'waiter';
}

function isOwnerRole(role: unknown): boolean {
  return (OWNER_ROLES as readonly string[]).includes(String(role ?? ''));
}

export function orderTakerLabel(order: Order): 'Owner' | 'Waiter' {
  return order?.order_source === 'owner' || isOwnerRole(order?.employee_role) ? 'Owner' : 'Waiter';
}

export function orderCashierLabel(order: Order): { label: 'Owner' | 'Cashier'; name: string } | null {
  if (!order?.cashier_name) return null;
  return { label: isOwnerRole(order.cashier_role) ? 'Owner' : 'Cashier', name: order.cashier_name };
}

// Whether a printer is chosen for this till; the printer registry installs the real check.
let printerChosen: () => boolean = () => false;

export function setPrinterChoiceProbe(probe: () => boolean): void {
  printerChosen = probe;
}

export function isPrintingStation(): boolean {
  try {
    return getSessionUser()?.role === 'cashier' && printerChosen() === true;
  } catch {
    return false;
  }
}

function isOne(v: unknown): boolean {
  return v === 1 || v === true || v === '1';
}

export function printedAtTill(order: Order): boolean {
  return isOne(order?.is_printed) || isOne(order?.printed) || isPrintingStation();
}

export function allItemsPrintedAtTill(order: Order): boolean {
  if (order?.printed_at_till === true || metaOf(order).printed_at_till === true) return true;
  const items = Array.isArray(order?.items) ? order.items : [];
  return items.length > 0 && items.every((item: Order) => item?.printed_at_till === true);
}
