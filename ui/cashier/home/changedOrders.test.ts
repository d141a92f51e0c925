// The orders read again by id agree with the orders service's list of orders for payment, over
// a real SQLite file: closed statuses in any case, paid, deliveries, organization orders.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshDataLayer, type FreshDataLayer } from '../../data/testing/dataLayer';

let layer: FreshDataLayer;
beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  layer = await freshDataLayer();
  await layer.db.getDb();
});
afterEach(() => {
  vi.restoreAllMocks();
  layer.dispose();
});

const at = new Date(Date.now() - 60_000).toISOString();
const ORDERS = [
  { id: 'pending', status: 'pending', payment_status: 'pending' },
  { id: 'ready', status: 'ready', payment_status: 'unpaid' },
  { id: 'done', status: 'done', payment_status: 'pending' },
  { id: 'Done-caps', status: ' Done ', payment_status: 'pending' },
  { id: 'completed', status: 'completed', payment_status: 'paid' },
  { id: 'cancelled', status: 'cancelled', payment_status: 'pending' },
  { id: 'canceled', status: 'canceled' },
  { id: 'paid-status', status: 'paid' },
  { id: 'paid-only', status: 'pending', payment_status: 'PAID' },
  { id: 'delivery', status: 'pending', payment_status: 'pending', type: 'delivery' },
  { id: 'organization', status: 'pending', payment_status: 'pending', organization_id: 'org-1' },
  { id: 'no-status' },
  { id: 'waiter', status: 'pending', waiter_id: 'user-sara' },
];

describe('orders read again by id', () => {
  it('are those the orders service lists for payment, with the same staff names', async () => {
    for (const o of ORDERS) await layer.rows.upsertRow('orders', { type: 'dine_in', created_at: at, synced: 1, items: [], ...o });
    const { getOrdersForPayment } = await import('../../services/orders');
    const { readOpenOrders } = await import('./changedOrders');
    const listed = ((await getOrdersForPayment()).data as { data: { orders: Record<string, unknown>[] } }).data.orders;
    const read = await readOpenOrders(ORDERS.map((o) => o.id));
    const byId = (l: Record<string, unknown>[]) => Object.fromEntries(l.map((o) => [String(o.id), o]));
    expect(byId(read)).toEqual(byId(listed));
    expect(Object.keys(byId(read)).sort()).toEqual(['no-status', 'pending', 'ready', 'waiter']);
    expect(await readOpenOrders([])).toEqual([]);
    expect(await readOpenOrders(['gone'])).toEqual([]);
  });
});
