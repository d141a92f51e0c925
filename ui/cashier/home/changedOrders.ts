// The orders a change event names, read again by id: those now waiting for payment, as the
// payment list's own rule picks them, with their staff's names.
import { readRowsByIds, type Entity } from '../../data/rows';
import { isDeliveryOrder, isOrganizationOrder, lower, userNames, withStaffNames } from '../../services/orderCommon';
import type { Row } from './dashboardTypes';

// The statuses the orders service leaves out of the orders for payment.
const CLOSED_FOR_PAYMENT = ['done', 'cancelled', 'canceled', 'completed', 'paid'];

// The rule of the orders service's getOrdersForPayment, for one order.
export function isOpenForPayment(order: Entity): boolean {
  if (isDeliveryOrder(order) || isOrganizationOrder(order)) return false;
  if (CLOSED_FOR_PAYMENT.includes(lower(order.status))) return false;
  return lower(order.payment_status) !== 'paid';
}

// The orders of `ids` that wait for payment now; an id left out is no longer waiting (or gone).
export async function readOpenOrders(ids: readonly string[]): Promise<Row[]> {
  if (ids.length === 0) return [];
  const [rows, names] = await Promise.all([readRowsByIds('orders', [...ids]), userNames()]);
  const open = rows.map(({ raw_json: _raw, ...order }) => order as Entity).filter(isOpenForPayment);
  return open.map((o) => withStaffNames(o, names) as Row);
}
