// The cashier home's table filter and cancelled-today list, as pure rules over loose order
// records: orders without tables, unreadable totals or dates and missing items never throw.
import { compareNatural } from '../../services/naturalSort';
import { orderItems, orderTotal, plural } from '../payments/orderLines';
import { numberOf, recordOf, recordsOf, textOf, type Rec } from '../values';
import { clockTimeOf } from '../verification/referenceRules';
import { isCancelledStatus } from '../../data/statusWords';

export interface TableSummary {
  table_number: string;
  count: number;
  total: number;
}

// The home's panels count with the payment dialogs' rule.
export { plural };

export function tableOf(order: unknown): string {
  return textOf(recordOf(order)?.table_number) ?? '';
}

export function ordersTotal(orders: readonly unknown[]): number {
  return orders.reduce<number>((sum, o) => sum + orderTotal(o), 0);
}

// One summary per table that has orders waiting, in the order people read table numbers.
export function tableSummariesOf(orders: readonly unknown[]): TableSummary[] {
  const byTable = new Map<string, TableSummary>();
  for (const order of orders) {
    const table = tableOf(order);
    if (!table) continue;
    const s = byTable.get(table) ?? { table_number: table, count: 0, total: 0 };
    s.count += 1;
    s.total += orderTotal(order);
    byTable.set(table, s);
  }
  return [...byTable.values()].sort((a, b) => compareNatural(a.table_number, b.table_number));
}

function sameTable(order: unknown, filter: string): boolean {
  return tableOf(order).toLowerCase() === filter.trim().toLowerCase();
}

export function visibleOrdersOf<T>(orders: readonly T[], filter: string): T[] {
  if (!String(filter ?? '').trim()) return [...orders];
  return orders.filter((o) => sameTable(o, filter));
}

export function hasOrdersAtTable(orders: readonly unknown[], filter: string): boolean {
  return orders.some((o) => sameTable(o, filter));
}

// The filter after typing in the "Table #" box: cleared when blank, a table's number when it
// names one (any case), else unchanged.
export function tableFilterFromBox(typed: string, summaries: readonly TableSummary[], current: string): string {
  const t = String(typed ?? '').trim().toLowerCase();
  if (!t) return '';
  return summaries.find((s) => s.table_number.toLowerCase() === t)?.table_number ?? current;
}

// ---- items -------------------------------------------------------------------------------------

export function itemsOf(order: unknown): Rec[] {
  return recordsOf(orderItems(order));
}

export function wholeQuantity(item: Rec, missing: number): number {
  const n = numberOf(item.quantity);
  return n === null ? missing : Math.trunc(n);
}

export function itemName(item: Rec): string {
  return textOf(item.menu_item_name) ?? textOf(item.name) ?? 'Item';
}

export function itemLabel(item: Rec): string {
  return `${wholeQuantity(item, 1)}× ${itemName(item)}`;
}

// Two-digit hour and minute of a time text; empty when it cannot be read.
export function clockTime(value: unknown): string {
  return clockTimeOf(value) ?? '';
}

// ---- adding items ------------------------------------------------------------------------------

const ADD_ANY_ORDER_ROLES = ['cashier', 'super_admin', 'owner', 'business_admin'];

function lower(v: unknown): string {
  return typeof v === 'string' ? v.trim().toLowerCase() : '';
}

export function canAddItems(order: unknown, userId: unknown, userRole: unknown): boolean {
  const o = recordOf(order);
  if (!o) return false;
  if (!['pending', 'done'].includes(lower(o.status)) || lower(o.payment_status) === 'paid') return false;
  if (ADD_ANY_ORDER_ROLES.includes(lower(userRole))) return true;
  const me = textOf(userId);
  const owner = textOf(o.created_by_id) ?? textOf(o.waiter_id) ?? textOf(o.employee_id);
  return me !== null && owner === me;
}

export interface AddItemsState {
  waiter: { id: unknown; full_name: string | null; name: string | null };
  existingOrder: Rec;
}

export function addItemsState(order: Rec): AddItemsState {
  const name = textOf(order.waiter_name) ?? textOf(order.employee_name);
  return { waiter: { id: order.waiter_id ?? order.employee_id ?? null, full_name: name, name }, existingOrder: order };
}

// ---- cancelled today ---------------------------------------------------------------------------

export interface CancelledEntry {
  key: string;
  at: string;
  order: Rec;
  kind: 'order' | 'item';
  what: string;
  amount: number;
}

export function cancelledTodayEntries(orders: readonly unknown[], itemSubtotal: (item: unknown) => number): CancelledEntry[] {
  const subtotal = (item: Rec) => numberOf(itemSubtotal(item)) ?? 0;
  const entries: CancelledEntry[] = [];
  for (const order of recordsOf(orders)) {
    const id = textOf(order.id) ?? '';
    const items = itemsOf(order);
    if (isCancelledStatus(order.status)) {
      entries.push({
        key: `o:${id}`,
        at: textOf(order.updated_at) ?? textOf(order.created_at) ?? '',
        order,
        kind: 'order',
        what: items.length ? items.map(itemLabel).join(', ') : 'Whole order',
        amount: items.reduce((sum, item) => sum + subtotal(item), 0),
      });
      continue;
    }
    for (const item of items) {
      if (!isCancelledStatus(item.status)) continue;
      entries.push({
        key: `i:${id}:${textOf(item.id) ?? itemLabel(item)}`,
        at: textOf(item.cancelled_at) ?? textOf(order.updated_at) ?? '',
        order,
        kind: 'item',
        what: itemLabel(item),
        amount: subtotal(item),
      });
    }
  }
  return entries.sort((a, b) => (a.at < b.at ? 1 : a.at > b.at ? -1 : 0));
}

export function cancelledTodaySummary(entries: readonly CancelledEntry[]): string {
  const orders = entries.filter((e) => e.kind === 'order').length;
  const items = entries.length - orders;
  return [orders ? plural(orders, 'order') : '', items ? plural(items, 'item') : ''].filter(Boolean).join(', ');
}
