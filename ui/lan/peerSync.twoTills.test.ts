// Two tills of one branch, each over its own SQLite file and page storage, linked by their hubs'
// peer calls: what one takes while the cloud is out of reach shows up on the other.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { twoTills, type Tills, type Till } from './testing/twoTills';

let t: Tills;

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  t = await twoTills();
});
afterEach(() => {
  t?.dispose();
  vi.restoreAllMocks();
});

async function takeOrder(till: Till, extra: Record<string, unknown> = {}) {
  const res = await till.orders.createCafe({
    employee_id: 'user-sara',
    created_by_id: 'user-cashier',
    type: 'dine_in',
    table_number: '4',
    items: [{ menu_item_id: 'item-macchiato', menu_item_name: 'Macchiato', quantity: 2, unit_price: 45, subtotal: 90 }],
    total_amount: 90,
    ...extra,
  });
  return (res as any).data.data as Record<string, any>;
}

describe('an order taken on one till while the cloud is out of reach', () => {
  it('reaches the other till on its next pull, as a peer-only row that is not pushed from there', async () => {
    const order = await takeOrder(t.a);
    expect(t.b.localById('orders', order.id)).toBeUndefined();
    await t.advance(3000);
    const onB = t.b.localById('orders', order.id);
    expect(onB).toMatchObject({ id: order.id, synced: 1, is_printed: 1, peer_origin: t.a.serverId, peer_uploaded: false, total_amount: 90 });
    expect(t.b.peerSync.isPeerOnlyRow(onB)).toBe(true);
    expect(t.a.localById('orders', order.id)).toMatchObject({ synced: 0 });
  });

  it('reaches the other till at once by a nudge, before any timed pull', async () => {
    const order = await takeOrder(t.a);
    await t.advance(400);
    expect(t.calls.map((c) => `${c.from === t.a.serverId ? 'A' : 'B'}:${c.kind}`)).toEqual(['A:nudge', 'B:changes']);
    expect(t.b.localById('orders', order.id)).toMatchObject({ peer_origin: t.a.serverId });
  });
});
