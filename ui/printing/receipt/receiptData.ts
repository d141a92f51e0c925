// The orders a cashier can print a receipt for: the paid orders among those the cashier may see.
import { displayStatus } from '../../data/orderLabels';
import { services } from '../../data/serviceRegistry';
import { bodyMember } from '../../services/serviceKit';
import { loadCashierOrderScope } from '../../data/cashierOrderScope';

type Row = Record<string, any>;

function rowsOf(body: unknown, member: string): Row[] {
  const v = bodyMember(body, member);
  const list = Array.isArray(v) ? v : Array.isArray((body as Row)?.data) ? (body as Row).data : [];
  return list.filter((r: unknown): r is Row => !!r && typeof r === 'object' && !Array.isArray(r));
}

export async function loadReceiptOrders(user: { id?: unknown; role?: unknown } | null | undefined): Promise<Row[]> {
  const [scope, payments, orders] = await Promise.all([loadCashierOrderScope(user), services.payments.getAll(), services.orders.getAll()]);
  const paid = new Set(
    scope
      .filterPayments(rowsOf(payments?.data, 'payments'))
      .filter((p) => displayStatus(p.status) === 'paid' && p.order_id !== null && p.order_id !== undefined)
      .map((p) => String(p.order_id)),
  );
  return scope
    .filterOrders(rowsOf(orders?.data, 'orders'))
    .filter((o) => String(o.payment_status ?? '').toLowerCase() === 'paid' || displayStatus(o.status) === 'paid' || paid.has(String(o.id)));
}

// The order with its items; the listed order when its details cannot be read.
export async function loadReceiptOrder(listed: Row): Promise<Row> {
  try {
    const res = await services.orders.getById(listed.id);
    const order = bodyMember(res?.data, 'order');
    return order && typeof order === 'object' && !Array.isArray(order) ? (order as Row) : listed;
  } catch {
    return listed;
  }
}

export function matchesReceiptSearch(order: Row, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  const table = order.table_number;
  return String(order.id ?? '').toLowerCase().includes(q) || (table !== null && table !== undefined && String(table).toLowerCase().includes(q));
}
