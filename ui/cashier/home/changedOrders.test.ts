// The home's own reads of orders agree with the orders service's, over a real SQLite file: the
// orders read again by id with its orders for payment (closed statuses in any case, paid,
// deliveries, organization orders), and the cancelled-today list read from the orders that
// mention a cancellation with its reading of every order (the business day's edges).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { businessDayEnd, businessDayStart, currentBusinessDayKey } from '../../data/businessDay';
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

describe('cancelled today', () => {
  it('lists what the orders service lists, in its order', async () => {
    const day = currentBusinessDayKey();
    const start = businessDayStart(day).getTime();
    const end = businessDayEnd(day).getTime();
    const times = [start, start - 1, end, end + 1, start + 3_600_000, start + 7_200_000, start - 86_400_000];
    const kinds: Record<string, unknown>[] = [
      { status: 'cancelled' },
      { status: 'Canceled ' },
      { status: 'CANCELLED' },
      { status: 'pending', items: [{ id: 'i1', status: 'cancelled' }, { id: 'i2', status: 'pending' }] },
      { status: 'done', items: [{ id: 'i1', status: ' Canceled' }] },
      { status: 'pending', items: [{ id: 'i1', status: 'pending' }], cancel_reason: 'asked to cancel, then kept' },
      { status: 'pending', items: [] },
      { status: 'cancelled', created_at: 'never' },
    ];
    let n = 0;
    for (const t of times) for (const k of kinds) await layer.rows.upsertRow('orders', { id: `o${n++}`, created_at: new Date(t).toISOString(), synced: 1, ...k });
    const { getCancelledToday } = await import('../../services/orders');
    const { itemsOf } = await import('../../services/orderCommon');
    const { isCancelledStatus } = await import('../../data/statusWords');
    const ids = (l: unknown[]) => l.map((o) => (o as { id: string }).id);
    // The rule as a loop over every stored order.
    const want = (await layer.rows.readRows('orders'))
      .filter((o) => {
        const t = Date.parse(String(o.created_at ?? ''));
        return t >= start && t <= end;
      })
      .filter((o) => isCancelledStatus(o.status) || itemsOf(o).some((i) => isCancelledStatus(i.status)))
      .sort((a, b) => String(b.created_at ?? '').localeCompare(String(a.created_at ?? '')));
    expect(want.length).toBeGreaterThan(5);
    expect(ids(await getCancelledToday())).toEqual(ids(want));
  });
});
