// The organization orders this till holds. Screens whose own lists leave organization orders out
// still need them for the day's figures: a payment row on such an order is credit, not takings.
import { isNotNull } from 'drizzle-orm';
import { readRowsWhere, type Entity } from './rows';
import { orders } from './schema';

export async function readOrganizationOrders(): Promise<Entity[]> {
  return readRowsWhere('orders', isNotNull(orders.organization_id));
}
