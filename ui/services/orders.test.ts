// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The orders service over a real SQLite file and a real devcloud process.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { freshCloudLayer, type FreshCloudLayer } from '../data/testing/cloudLayer';

const cloud = devcloudPerFile();
let layer: FreshCloudLayer;
let orders: typeof import('./orders');
let common: typeof import('./orderCommon');
let numbering: typeof import('./orderNumbering');
let sync: typeof import('./orderSync');
let crossTill: typeof import('./crossTill');

const UUID = '3F2504E0-4F89-41D3-9A0C-0305E82C3301';

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  layer = await freshCloudLayer({ apiBase: cloud.apiBase });
  await layer.enroll();
  orders = await import('./orders');
  common = await import('./orderCommon');
  numbering = await import('./orderNumbering');
  sync = await import('./orderSync');
  crossTill = await import('./crossTill');
  crossTill.resetTillSequenceMemory();
  await cloud.clearLog();
});
afterEach(async () => {
  await common?.settleBackgroundWork();
  vi.restoreAllMocks();
  layer?.dispose();
});

function line(menuItem: string, quantity: number, price: number) {
  return { menu_item_id: menuItem, menu_item_name: menuItem, quantity, unit_price: price, subtotal: quantity * price, main_category: 'Drinks' };
}

function newOrder(extra: Record<string, unknown> = {}) {
  return {
    employee_id: 'user-sara',
    created_by_id: 'user-cashier',
    type: 'dine_in',
    table_number: '4',
    items: [line('item-macchiato', 2, 45)],
    total_amount: 90,
    ...extra,
  };
}

function localOrder(id: string) {
  const row = layer.bridge.connection().prepare('SELECT * FROM orders WHERE id = ?').get(id) as Record<string, unknown> | undefined;
  return row ? { ...JSON.parse(String(row.raw_json)), synced: row.synced, is_printed: row.is_printed } : undefined;
}

function count(table: string): number {
  return (layer.bridge.connection().prepare(`SELECT count(*) AS n FROM ${table}`).get() as { n: number }).n;
}

async function cloudOrder(id: string) {
  const res = await cloud.api('GET', `/orders/${id}`, { token: layer.enrollment.getDeviceToken()! });
  return res.status === 200 ? res.body.data.order : null;
}

async function requestsTo(pathPart: string, method = 'POST') {
  return (await cloud.log()).filter((e) => e.method === method && e.path.includes(pathPart));
}

async function create(extra: Record<string, unknown> = {}) {
  const res = await orders.createCafe(newOrder(extra));
  return res.data.data as Record<string, any>;
}

describe('creating orders', () => {
  it('keeps an order made offline unsynced with a local number, then pushes it when the cloud is back', async () => {
    layer.setOnline(false);
    const first = await create();
    const second = await create({ table_number: '5' });
    await common.settleBackgroundWork();
    expect(first).toMatchObject({ status: 'pending', payment_status: 'pending', is_printed: 0, order_number: 1, waiter_id: 'user-sara' });
    expect(second.order_number).toBe(2);
    expect(localOrder(first.id)).toMatchObject({ synced: 0, is_printed: 0 });
    expect(await requestsTo('/orders/sync')).toHaveLength(0);

    layer.setOnline(true);
    const pushed = await sync.pushUnsyncedOrders();
    expect(pushed).toMatchObject({ sent: 2, confirmed: 2, skipped: [] });
    expect(localOrder(first.id)).toMatchObject({ synced: 1 });
    const inCloud = await cloudOrder(first.id);
    expect(inCloud).toMatchObject({ id: first.id, table_number: '4', total_amount: 90 });
    expect(localOrder(first.id)!.order_number).toBe(inCloud.order_number);
  });

  it('orders taken at the same moment get numbers of their own', async () => {
    layer.setOnline(false);
    const made = await Promise.all([create(), create(), create()]);
    expect(made.map((o) => o.order_number).sort()).toEqual([1, 2, 3]);
  });

  it('numbers an offline order in the till series when the till has a code', async () => {
    crossTill.setTillCode('ab ');
    layer.setOnline(false);
    const a = await create();
    const b = await create();
    expect([a.till_code, a.till_order_number, b.till_order_number]).toEqual(['AB', 1, 2]);
    expect(a.order_number).toBeUndefined();
    expect(crossTill.tillOrderLabel(b)).toBe('AB-2');
  });

  it('pushes an order made online in the background and takes the number the cloud gives', async () => {
    const o = await create();
    await common.settleBackgroundWork();
    const inCloud = await cloudOrder(o.id);
    expect(inCloud).not.toBeNull();
    expect(localOrder(o.id)).toMatchObject({ synced: 1, order_number: inCloud.order_number });
  });

  it('replays a client_order_id in UUID form as the same order, also while the first call runs', async () => {
    layer.setOnline(false);
    const [a, b] = await Promise.all([
      orders.createCafe(newOrder({ client_order_id: UUID })),
      orders.createCafe(newOrder({ client_order_id: UUID.toLowerCase() })),
    ]);
    expect(a.status).toBe(201);
    expect(a.data.data).toMatchObject({ id: UUID.toLowerCase() });
    expect(b.data).toMatchObject({ status: 'success', replayed: true, data: { id: UUID.toLowerCase() } });
    const again = await orders.createCafe(newOrder({ client_order_id: ` ${UUID} `, table_number: '9' }));
    expect(again.data).toMatchObject({ replayed: true, data: { table_number: '4' } });
    expect(count('orders')).toBe(1);
  });

  it('ignores what the caller may not decide: bookkeeping, numbers, status and print state', async () => {
    layer.setOnline(false);
    const o = await create({ synced: 1, peer_origin: 'till-x', peer_uploaded: false, status: 'paid', order_number: 999, is_printed: 1, meta: { is_printed: 1, note: 'kept' } });
    expect(localOrder(o.id)).toMatchObject({ synced: 0, status: 'pending', order_number: 1, is_printed: 0, meta: { note: 'kept' } });
    expect(localOrder(o.id)!.peer_origin).toBeUndefined();
    expect(localOrder(o.id)!.meta.is_printed).toBeUndefined();
  });

  it.each([
    ['no table while the rule is on', { table_number: undefined }, 400, 'table_required', 'Table selection is required to create an order.'],
    ['no items', { items: [] }, 400, 'invalid_request', 'An order needs at least one item.'],
    ['a bad quantity', { items: [line('item-tea', -1, 25)] }, 400, 'invalid_request', 'Item 1 has an invalid quantity.'],
  ])('refuses an order with %s', async (_name, extra, status, code, message) => {
    layer.bridge.connection().prepare("INSERT INTO systemSettings (key, value) VALUES ('force_table_selection', 'true')").run();
    await expect(orders.createCafe(newOrder(extra))).rejects.toMatchObject({ response: { status, data: { error: code, message } } });
    expect(count('orders')).toBe(0);
  });

  it('lets a take-away, delivery or organization order through without a table', async () => {
    layer.setOnline(false);
    layer.bridge.connection().prepare("INSERT INTO systemSettings (key, value) VALUES ('force_table_selection', 'true')").run();
    await create({ table_number: undefined, is_takeaway: true, order_type_label: 'Take away' });
    const org = await create({ table_number: undefined, organization_id: 'org-1', is_price_override: 1 });
    const org2 = await create({ table_number: undefined, organization_id: 'org-1' });
    expect([org.org_order_number, org2.org_order_number, org.is_price_override]).toEqual([1, 2, true]);
    expect(count('orders')).toBe(3);
  });

  it('refuses an order the local stock cannot cover, unless low-stock orders are allowed', async () => {
    layer.setOnline(false);
    const db = layer.bridge.connection();
    db.prepare("INSERT INTO inventoryItems (id, name, raw_json) VALUES ('inv-milk', 'Milk', '{}')").run();
    db.prepare("INSERT INTO inventoryStock (id, inventory_item_id, location_id, quantity, raw_json) VALUES ('s1', 'inv-milk', 'loc-bar', 0.3, '{}')").run();
    db.prepare("INSERT INTO recipes (id, menu_item_id, yield_quantity, is_active, raw_json) VALUES ('r1', 'item-macchiato', 1, 1, '{}')").run();
    db.prepare("INSERT INTO recipeIngredients (id, recipe_id, inventory_item_id, quantity, raw_json) VALUES ('ri1', 'r1', 'inv-milk', 0.2, '{}')").run();
    await expect(orders.createCafe(newOrder())).rejects.toMatchObject({
      response: {
        status: 409,
        data: {
          error: 'insufficient_inventory',
          message: 'Not enough inventory to create this order.',
          details: [{ inventory_item_id: 'inv-milk', name: 'Milk', required: 0.4, available: 0.3 }],
        },
      },
    });
    await create({ items: [line('item-macchiato', 1, 45)] });
    db.prepare("INSERT INTO systemSettings (key, value) VALUES ('allow_low_stock_orders', 'true')").run();
    await create({ items: [line('item-macchiato', 5, 45)] });
    expect(count('orders')).toBe(2);
  });

  it('writes a delivery with its details and remembers the address for the phone', async () => {
    layer.setOnline(false);
    const o = await create({
      table_number: '3',
      delivery_method_id: 'dm-1',
      order_type_label: 'Bike',
      delivery_place_id: 'pl-1',
      delivery_address: 'Bole, near the bank',
      recipient_name: 'Hana',
      recipient_phone: '0911',
    });
    expect(o).toMatchObject({ type: 'delivery', table_number: null, payment_status: null });
    const details = layer.bridge.connection().prepare('SELECT * FROM deliveryOrderDetails WHERE order_id = ?').get(o.id) as Record<string, unknown>;
    expect(JSON.parse(String(details.raw_json))).toMatchObject({ method_name: 'Bike', status: 'pending', fee_cents: 0, courier_name: null });
    expect(await orders.ordersAdapter.getSavedAddresses('0911')).toEqual([
      { address: 'Bole, near the bank', recipient_name: 'Hana', place_id: 'pl-1', place_name: null },
    ]);
    expect(await orders.ordersAdapter.getSavedAddresses('  ')).toEqual([]);

    layer.setOnline(true);
    await sync.pushUnsyncedOrders();
    const paid = await orders.ordersAdapter.addDeliveryPayment(o.id, { amount_cents: 9000, method: 'cash' });
    await common.settleBackgroundWork();
    expect(paid.data.data!.delivery_payment).toMatchObject({ amount_cents: 9000, status: 'paid' });
    await expect(orders.ordersAdapter.addDeliveryPayment(o.id, { amount_cents: 100 })).rejects.toMatchObject({
      response: { status: 400, data: { message: 'This order is already fully paid.' } },
    });
    const board = await orders.ordersAdapter.getDeliveries();
    expect(board.data.data!.orders[0]).toMatchObject({ id: o.id, delivery_payment_summary: { paid_cents: 9000, is_paid: true } });
    expect(await orders.ordersAdapter.getSavedAddresses('0911')).toEqual([
      expect.objectContaining({ address: 'Bole, near the bank', recipient_name: 'Hana' }),
    ]);
  });

  it('lists deliveries newest first by parsed time whatever the offset, unreadable times last', async () => {
    layer.setOnline(false);
    const times = ['not a time', '2026-03-10T10:00:00.000Z', '2026-03-10T12:00:00+03:00', '2026-03-10T09:30:00Z'];
    const ids: string[] = [];
    for (const at of times) {
      const o = await create({ table_number: undefined, delivery_method_id: 'dm-1', recipient_phone: '0911' });
      layer.bridge
        .connection()
        .prepare("UPDATE orders SET created_at = ?, raw_json = json_set(raw_json, '$.created_at', ?) WHERE id = ?")
        .run(at, at, o.id);
      ids.push(o.id);
    }
    const board = await orders.ordersAdapter.getDeliveries();
    expect(board.data.data!.orders.map((o: Record<string, unknown>) => o.id)).toEqual([ids[1], ids[3], ids[2], ids[0]]);
  });
});

describe('cloud-only operations and delivery details', () => {
  it('confirms an organization order only online and as the cloud allows', async () => {
    const o = await create({ table_number: undefined, organization_id: 'org-1' });
    await common.settleBackgroundWork();
    await expect(orders.confirmOrganizationPayment(o.id, 'user-cashier')).rejects.toMatchObject({ response: { status: 403 } });
    const ok = await orders.confirmOrganizationPayment(o.id, 'user-admin');
    expect(ok.status).toBe(200);
    expect(localOrder(o.id)).toMatchObject({ payment_status: 'paid', synced: 1 });
    const again = orders.confirmOrganizationPayment(o.id, 'user-admin');
    await expect(again).rejects.toMatchObject({ response: { status: 400 } });
    expect((await again.catch((e) => e)).response.data.message).toContain('already confirmed');
    layer.setOnline(false);
    await expect(orders.confirmOrganizationPayment(o.id, 'user-admin')).rejects.toThrow(
      "Confirming an organization order's payment requires an online connection.",
    );
  });

  it('reads the Z-report from the cloud', async () => {
    const o = await create();
    await common.settleBackgroundWork();
    const token = layer.enrollment.getDeviceToken()!;
    await cloud.api('POST', '/orders/sync', { token, body: { orders: [], payments: [{ id: 'pay-1', order_id: o.id, amount: 90, payment_method: 'cash', status: 'paid' }] } });
    const res = await orders.getZReport({ start_date: '2000-01-01' });
    expect(res.data.data).toMatchObject({
      zReport: {
        summary: { total_orders: 1, gross_sales: 90, refunds: 0, net_sales: 90 },
        payment_breakdown: [{ method: 'cash', count: 1, amount: 90, percentage: 100 }],
        voided_transactions: [],
      },
    });
    expect((await requestsTo('/orders/z-report', 'GET'))[0].query).toEqual({ start_date: '2000-01-01' });
  });

  it('updates delivery details locally, checks the status, and pushes them', async () => {
    layer.bridge.connection().prepare("INSERT INTO systemSettings (key, value) VALUES ('delivery_places_cache', ?)").run(JSON.stringify([{ id: 'pl-2', name: 'Piassa' }]));
    const o = await create({ table_number: undefined, delivery_method_id: 'dm-1', recipient_phone: '0922', delivery_address: 'Old address' });
    await common.settleBackgroundWork();
    await expect(orders.ordersAdapter.updateDeliveryDetails(o.id, { status: 'lost' })).rejects.toMatchObject({
      response: { status: 400, data: { message: 'Invalid delivery status.' } },
    });
    await expect(orders.ordersAdapter.updateDeliveryDetails('none', {})).rejects.toMatchObject({ response: { status: 404 } });
    const res = await orders.ordersAdapter.updateDeliveryDetails(o.id, { status: 'delivered', courier_name: ' Abel ', notes: '', place_id: 'pl-2', address: 'New address' });
    expect(res.data.data!.delivery).toMatchObject({ status: 'delivered', courier_name: 'Abel', notes: null, place_name: 'Piassa' });
    expect(res.data.data!.delivery.delivered_at).toEqual(expect.any(String));
    await common.settleBackgroundWork();
    const row = layer.bridge.connection().prepare('SELECT synced FROM deliveryOrderDetails WHERE order_id = ?').get(o.id);
    expect(row).toEqual({ synced: 1 });
    const put = await requestsTo(`/orders/${o.id}/delivery`, 'PUT');
    expect(put[0].body).toMatchObject({ status: 'delivered', courier_name: 'Abel', address: 'New address' });
    layer.setOnline(false);
    expect((await orders.ordersAdapter.getSavedAddresses('0922')).map((a) => a.address)).toEqual(['New address', 'Old address']);
  });

  it('sends courier cash taken offline with the time it came in, and the pull keeps that time', async () => {
    const o = await create({ table_number: undefined, delivery_method_id: 'dm-1', recipient_phone: '0933' });
    await sync.pushUnsyncedOrders();
    layer.setOnline(false);
    const taken = (await orders.ordersAdapter.addDeliveryPayment(o.id, { amount_cents: 5000, method: 'cash', courier_name: 'Abel' })).data.data!.delivery_payment;
    await common.settleBackgroundWork();
    // The cloud comes back later: the push is not the moment the money came in.
    layer.setOnline(true);
    expect(await (await import('./orderDelivery')).pushDeliveryPayment(String(taken.id))).toBe(true);
    const sent = await requestsTo(`/orders/${o.id}/delivery-payments`);
    expect(sent.map((e) => e.body)).toEqual([expect.objectContaining({ id: taken.id, paid_at: taken.paid_at, courier_name: 'Abel', method: 'cash' })]);
    const board = (await orders.ordersAdapter.getDeliveries()).data.data!.orders as Record<string, any>[];
    expect(board.find((x) => x.id === o.id)!.delivery_payments).toEqual([expect.objectContaining({ id: taken.id, paid_at: taken.paid_at, synced: 1 })]);
  });

  it("refreshes the board from the cloud, keeps the till's unpushed change, and lists only delivery orders", async () => {
    const a = await create({ table_number: undefined, delivery_method_id: 'dm-1', recipient_phone: '0911' });
    const b = await create({ table_number: undefined, delivery_method_id: 'dm-1', recipient_phone: '0922' });
    const plain = await create();
    for (const id of [a.id, b.id]) await orders.ordersAdapter.updateDeliveryDetails(id, { notes: 'Gate 2' });
    await common.settleBackgroundWork();
    const token = layer.enrollment.getDeviceToken()!;
    for (const id of [a.id, b.id]) await cloud.api('PUT', `/orders/${id}/delivery`, { token, body: { courier_name: 'Cloud courier' } });
    await cloud.api('POST', `/orders/${a.id}/delivery-payments`, { token, body: { amount_cents: 4000, method: 'cash', status: 'paid' } });
    layer.setOnline(false);
    await orders.ordersAdapter.updateDeliveryDetails(b.id, { courier_name: 'Till courier' });
    await common.settleBackgroundWork();
    layer.setOnline(true);

    const board = (await orders.ordersAdapter.getDeliveries()).data.data!.orders as Record<string, any>[];
    const byId = new Map(board.map((o) => [o.id, o]));
    expect([...byId.keys()].sort()).toEqual([a.id, b.id].sort());
    expect(byId.has(plain.id)).toBe(false);
    expect(byId.get(a.id)).toMatchObject({ delivery: { courier_name: 'Cloud courier' }, delivery_payment_summary: { paid_cents: 4000 } });
    expect(byId.get(a.id)!.delivery_payments).toEqual([expect.objectContaining({ amount_cents: 4000, synced: 1 })]);
    expect(byId.get(b.id)).toMatchObject({ delivery: { courier_name: 'Till courier' }, delivery_payments: [] });
    const synced = layer.bridge.connection().prepare('SELECT order_id, synced FROM deliveryOrderDetails ORDER BY synced').all();
    expect(synced).toEqual([
      { order_id: b.id, synced: 0 },
      { order_id: a.id, synced: 1 },
    ]);
  });
});

describe('item additions', () => {
  it('merges lines, queues the addition offline, applies an addition id once, and pushes it with the order', async () => {
    layer.setOnline(false);
    const o = await create();
    const add = { items: [line('item-macchiato', 1, 45), line('item-tea', 2, 25)], updated_by: 'user-sara', addition_id: 'add-1' };
    const res = await orders.addItems(o.id, add);
    expect(res.data).toMatchObject({ status: 'success', data: { addition_id: 'add-1' } });
    await orders.addItems(o.id, add);
    const stored = localOrder(o.id)!;
    expect(stored.items.map((i: any) => [i.menu_item_id, i.quantity, i.subtotal])).toEqual([
      ['item-macchiato', 3, 135],
      ['item-tea', 2, 50],
    ]);
    expect(stored.total_amount).toBe(185);
    expect(stored.meta.pending_additions).toHaveLength(1);
    const addition = layer.bridge.connection().prepare('SELECT * FROM itemAdditions').all() as Record<string, unknown>[];
    expect(addition).toHaveLength(1);
    expect(addition[0]).toMatchObject({ id: 'add-1', order_id: o.id, printed: 0, synced: 0 });
    expect((await orders.ordersAdapter.getUnprintedItemAdditions()).data.data).toMatchObject({ itemAdditions: [{ id: 'add-1' }] });

    layer.setOnline(true);
    await sync.pushUnsyncedOrders();
    const inCloud = await cloudOrder(o.id);
    expect(inCloud.total_amount).toBe(185);
    expect(inCloud.applied_addition_ids).toEqual(['add-1']);
    expect(localOrder(o.id)).toMatchObject({ synced: 1, meta: { pending_additions: [] } });
    expect(layer.bridge.connection().prepare('SELECT synced FROM itemAdditions').get()).toEqual({ synced: 1 });
  });

  it('sends an addition to an order the cloud has as an addition, keeping what others added there', async () => {
    const o = await create();
    await common.settleBackgroundWork();
    const token = layer.enrollment.getDeviceToken()!;
    await cloud.api('POST', `/orders/${o.id}/items`, { token, body: { items: [line('item-firfir', 1, 120)], addition_id: 'other-till' } });
    await orders.addItems(o.id, { items: [line('item-tea', 1, 25)], addition_id: 'add-2', updated_by: 'user-sara' });
    await common.settleBackgroundWork();
    expect(await requestsTo(`/orders/${o.id}/items`)).toHaveLength(2);
    const inCloud = await cloudOrder(o.id);
    expect(inCloud.items.map((i: any) => i.menu_item_id).sort()).toEqual(['item-firfir', 'item-macchiato', 'item-tea']);
    const local = localOrder(o.id)!;
    expect(local).toMatchObject({ synced: 1, total_amount: 235 });
  });

  it("keeps another till's addition in the cloud when this till pushes its whole order", async () => {
    const o = await create();
    await common.settleBackgroundWork();
    const token = layer.enrollment.getDeviceToken()!;
    await cloud.api('POST', `/orders/${o.id}/items`, { token, body: { items: [line('item-firfir', 1, 120)], addition_id: 'other-till' } });
    await orders.updateStatus(o.id, 'preparing');
    const inCloud = await cloudOrder(o.id);
    expect(inCloud).toMatchObject({ status: 'preparing', total_amount: 210 });
    expect(inCloud.items.map((i: any) => i.menu_item_id)).toEqual(['item-macchiato', 'item-firfir']);
    await sync.persistServerOrders([inCloud]);
    expect(localOrder(o.id)!.total_amount).toBe(210);
  });

  it('answers an unknown order with 404 and an empty list with success', async () => {
    expect(await orders.addItems('nope', { items: [line('item-tea', 1, 25)] })).toMatchObject({
      status: 404,
      data: { status: 'error', message: 'Order not found locally' },
    });
    layer.setOnline(false);
    const o = await create();
    expect((await orders.addItems(o.id, { items: [] })).data.status).toBe('success');
    const other = await create({ table_number: '8' });
    await orders.addItems(o.id, { items: [line('item-tea', 1, 25)], addition_id: 'shared-id' });
    await expect(orders.addItems(other.id, { items: [line('item-tea', 1, 25)], addition_id: 'shared-id' })).rejects.toMatchObject({
      response: { status: 409 },
    });
    expect(localOrder(other.id)!.total_amount).toBe(90);
    expect(localOrder(o.id)!.total_amount).toBe(115);
  });
});

describe('an order closed for additions', () => {
  async function stored(id: string, change: Record<string, unknown>) {
    await layer.rows.upsertRow('orders', { ...localOrder(id), ...change });
  }
  // How the order came to be closed, and the sentence the screens show.
  const CLOSINGS: { how: string; org?: boolean; close: (id: string) => Promise<unknown>; text: string | null }[] = [
    {
      how: 'paid through the payment service',
      close: async (id) => (await import('./payments')).paymentsAdapter.create({ order_id: id, amount: 90, payment_method: 'cash' }),
      text: 'This order has already been paid, so no more items can be added. Start a new order instead.',
    },
    {
      how: 'cancelled',
      close: (id) => orders.updateStatus(id, 'cancelled'),
      text: 'This order was cancelled, so no more items can be added. Start a new order instead.',
    },
    {
      how: 'an organization order the owner confirmed',
      org: true,
      close: (id) => stored(id, { payment_status: 'paid', organization_payment_confirmed: true }),
      text: 'This organization order has been confirmed and charged to its account, so no more items can be added. Start a new order instead.',
    },
    { how: 'served but not paid', close: (id) => stored(id, { status: 'done' }), text: null },
    { how: 'an organization order awaiting the owner', org: true, close: async () => undefined, text: null },
  ];

  it.each(CLOSINGS)('$how: refused with its reason, nothing written ($text)', async ({ org, close, text }) => {
    layer.setOnline(false);
    const o = org
      ? ((await orders.createCafe({ ...newOrder({ table_number: undefined }), organization_id: 'org-1', type: 'cafe' })) as any).data.data
      : await create();
    await orders.addItems(o.id, { items: [line('item-tea', 1, 25)], addition_id: 'add-before' });
    await close(o.id);
    const additionsBefore = count('itemAdditions');
    const totalBefore = localOrder(o.id)!.total_amount;
    const adding = orders.addItems(o.id, { items: [line('item-tibs', 1, 180)], addition_id: 'add-after' });
    if (text === null) {
      await expect(adding).resolves.toMatchObject({ data: { status: 'success' } });
      expect(count('itemAdditions')).toBe(additionsBefore + 1);
      return;
    }
    await expect(adding).rejects.toMatchObject({ response: { status: 409, data: { error: 'order_closed', message: text } } });
    expect(count('itemAdditions')).toBe(additionsBefore);
    expect(localOrder(o.id)!.total_amount).toBe(totalBefore);
    // A repeat of the addition made before it closed is still answered as done.
    await expect(orders.addItems(o.id, { items: [line('item-tea', 1, 25)], addition_id: 'add-before' })).resolves.toMatchObject({
      data: { status: 'success' },
    });
    expect((await import('./closedOrders')).closedOrderText(localOrder(o.id))).toBe(text);
  });
});

describe('cancelling items and changing status', () => {
  it('cancels a whole line or part of one, queues it for the cloud, and pushes it', async () => {
    const o = await create({ items: [line('item-macchiato', 3, 45), line('item-tea', 1, 25)], total_amount: 160 });
    await common.settleBackgroundWork();
    const [mac, tea] = localOrder(o.id)!.items;
    layer.setOnline(false);
    await orders.cancelItem(o.id, tea.id, 'user-cashier');
    await orders.cancelItem(o.id, mac.id, 'user-cashier', 1);
    const local = localOrder(o.id)!;
    expect(local.items.map((i: any) => [i.menu_item_id, i.quantity, i.status])).toEqual([
      ['item-macchiato', 2, 'pending'],
      ['item-tea', 1, 'cancelled'],
      ['item-macchiato', 1, 'cancelled'],
    ]);
    expect(local.total_amount).toBe(90);
    expect(local.meta.pending_item_cancellations).toHaveLength(2);
    await expect(orders.cancelItem(o.id, 'no-such-line', 'user-cashier')).rejects.toMatchObject({ response: { status: 404 } });
    await expect(orders.updateStatus(o.id, {})).rejects.toMatchObject({ response: { status: 400 } });

    layer.setOnline(true);
    // Re-sent on their own first, then with the whole order: the cloud applies each once.
    await sync.pushPendingItemCancellations({ ...local, meta: { ...local.meta } });
    expect(await requestsTo(`/orders/${o.id}/items/`, 'DELETE')).toHaveLength(2);
    expect((await cloudOrder(o.id)).total_amount).toBe(90);
    await sync.pushPendingItemCancellations({ ...local, meta: { ...local.meta } });
    await sync.pushUnsyncedOrders();
    expect(localOrder(o.id)).toMatchObject({ synced: 1, meta: { pending_item_cancellations: [] } });
    expect((await cloudOrder(o.id)).total_amount).toBe(90);
    await orders.updateStatus(o.id, { status: 'ready', items: [], synced: 1 });
    expect(localOrder(o.id)).toMatchObject({ status: 'ready', synced: 1 });
    expect(localOrder(o.id)!.items).toHaveLength(3);
    expect((await cloudOrder(o.id)).status).toBe('ready');
  });
});

describe('order numbering', () => {
  it('follows the high-water mark and starts a new series at a reset marker', async () => {
    layer.setOnline(false);
    numbering.noteOrderNumber(40, new Date().toISOString());
    expect((await create()).order_number).toBe(41);
    const marker = new Date(Date.now() + 1000).toISOString();
    common.setOrdersClock(() => new Date(Date.parse(marker) + 60_000));
    try {
      numbering.noteOrderNumberResetAt(marker);
      numbering.noteOrderNumberResetAt('2020-01-01T00:00:00.000Z');
      expect(numbering.getOrderNumberResetAt()).toBe(marker);
      numbering.noteOrderNumber(99, new Date(Date.parse(marker) - 1).toISOString());
      expect((await create()).order_number).toBe(1);
      expect((await create()).order_number).toBe(2);
      crossTill.setTillCode('C');
      expect((await create()).till_order_number).toBe(1);
    } finally {
      common.setOrdersClock(null);
    }
  });
});

describe('the highest stored number', () => {
  // The stored numbers as the cloud and older builds left them: texts, fractions, words, none.
  const cases: { name: string; stored: unknown[]; marker?: boolean; next: number }[] = [
    { name: 'no orders', stored: [], next: 1 },
    { name: 'integers', stored: [3, 17, 9], next: 18 },
    { name: 'numbers written as text', stored: [3, '41', 9], next: 42 },
    { name: 'a fraction counts by its whole part', stored: [3, 12.7], next: 13 },
    { name: 'words and missing numbers number nothing', stored: ['soon', null, 5], next: 6 },
    { name: 'only the orders since the reset', stored: [500, 7], marker: true, next: 8 },
  ];
  it.each(cases)('$name', async ({ stored, marker, next }) => {
    layer.setOnline(false);
    const conn = layer.bridge.connection();
    const reset = new Date(Date.now() - 3_600_000).toISOString();
    stored.forEach((n, i) => {
      // With a reset, the first order is older than it.
      const at = new Date(Date.now() - (marker && i === 0 ? 7_200_000 : 60_000)).toISOString();
      const raw = JSON.stringify({ id: `s${i}`, order_number: n ?? undefined, created_at: at });
      conn.prepare('INSERT INTO orders (id, created_at, synced, raw_json) VALUES (?, ?, 1, ?)').run(`s${i}`, at, raw);
    });
    if (marker) numbering.noteOrderNumberResetAt(reset);
    expect((await create()).order_number).toBe(next);
    crossTill.setTillCode('T');
    for (const [i, n] of stored.entries()) {
      const at = new Date(Date.now() - (marker && i === 0 ? 7_200_000 : 60_000)).toISOString();
      const raw = JSON.stringify({ id: `t${i}`, till_code: 'T', till_order_number: n ?? undefined, created_at: at });
      conn.prepare('INSERT INTO orders (id, created_at, synced, raw_json) VALUES (?, ?, 1, ?)').run(`t${i}`, at, raw);
    }
    // Another till's numbers are not this till's series.
    conn.prepare("INSERT INTO orders (id, created_at, synced, raw_json) VALUES ('u', ?, 1, ?)").run(new Date().toISOString(), JSON.stringify({ till_code: 'U', till_order_number: 900 }));
    expect((await create()).till_order_number).toBe(next);
  });
});

describe('pushing orders', () => {
  async function seedUnsynced(n: number) {
    layer.setOnline(false);
    for (let i = 0; i < n; i++) await create({ table_number: String(i + 1) });
    layer.setOnline(true);
    await cloud.clearLog();
  }

  it('sends 120 unsynced orders in calls of 50, 50 and 20', async () => {
    await seedUnsynced(120);
    const res = await sync.pushUnsyncedOrders();
    expect(res.confirmed).toBe(120);
    const calls = await requestsTo('/orders/sync');
    expect(calls.map((c) => c.body.orders.length)).toEqual([50, 50, 20]);
    expect((layer.bridge.connection().prepare('SELECT count(*) AS n FROM orders WHERE synced = 1').get() as { n: number }).n).toBe(120);
  });

  it.each([
    ['48 of 50 listed', (ids: string[]) => ({ status: 'success', data: { persisted_ids: ids.slice(0, 48), orders: [] } }), 48],
    ['no id lists at all', () => ({ status: 'success', data: {} }), 0],
  ])('marks synced only what the cloud names: %s', async (_name, body, marked) => {
    await seedUnsynced(50);
    const ids = (layer.bridge.connection().prepare('SELECT id FROM orders ORDER BY created_at').all() as { id: string }[]).map((r) => r.id);
    const unsynced = (await layer.rows.readUnsyncedRows('orders')).map((r) => String(r.id));
    await cloud.fault({ path: '/api/orders/sync', status: 200, body: body(unsynced), times: 1 });
    const res = await sync.pushUnsyncedOrders();
    expect(res.confirmed).toBe(marked);
    expect(res.skipped).toHaveLength(50 - marked);
    const synced = (layer.bridge.connection().prepare('SELECT count(*) AS n FROM orders WHERE synced = 1').get() as { n: number }).n;
    expect(synced).toBe(marked);
    expect(ids).toHaveLength(50);
  });

  it('pushes before the order list is read, and lists what only the cloud has', async () => {
    await seedUnsynced(2);
    const token = layer.enrollment.getDeviceToken()!;
    await cloud.api('POST', '/orders/sync', { token, body: { orders: [{ id: 'cloud-only', items: [line('item-tea', 1, 25)], created_at: new Date().toISOString() }] } });
    const res = await orders.getAll({});
    expect(res.data.data!.map((o) => o.id)).toContain('cloud-only');
    expect(res.data.orders).toHaveLength(3);
    expect(localOrder('cloud-only')).toMatchObject({ synced: 1 });
    expect((layer.bridge.connection().prepare('SELECT count(*) AS n FROM orders WHERE synced = 0').get() as { n: number }).n).toBe(0);
  });
});

describe('the cloud stand-in', () => {
  it('stores a retried order and addition once and answers the retry with the same numbers', async () => {
    const token = layer.enrollment.getDeviceToken()!;
    const order = { id: 'o-retry', items: [line('item-tea', 1, 25)], total_amount: 25, created_at: new Date().toISOString() };
    const payment = { id: 'p-retry', order_id: 'o-retry', amount: 25, payment_method: 'cash', status: 'paid' };
    const first = await cloud.api('POST', '/orders/sync', { token, body: { orders: [order], payments: [payment] } });
    const again = await cloud.api('POST', '/orders/sync', { token, body: { orders: [order], payments: [payment] } });
    expect(first.status).toBe(200);
    expect(again.status).toBe(200);
    expect(again.body.data).toEqual(first.body.data);
    expect(first.body.data).toMatchObject({ persisted_ids: ['o-retry'], payments_persisted_ids: ['p-retry'] });
    const bad = await cloud.api('POST', '/orders/sync', { token, body: { orders: [{ id: 'bad', items: [{ quantity: 0 }] }, { items: [] }] } });
    expect(bad.body.data).toMatchObject({ persisted_ids: [], rejected: [{ id: 'bad', message: 'Item 1 has an invalid quantity' }, { id: null }] });
    expect(await cloudOrder('bad')).toBeNull();
    const add = { items: [line('item-tea', 2, 25)], addition_id: 'a-retry' };
    const a1 = await cloud.api('POST', '/orders/o-retry/items', { token, body: add });
    const a2 = await cloud.api('POST', '/orders/o-retry/items', { token, body: add });
    expect([a1.status, a2.status]).toEqual([200, 200]);
    expect(a2.body.data.order.items).toEqual(a1.body.data.order.items);
    expect(a2.body.data.order.total_amount).toBe(75);
    const missing = await cloud.api('POST', '/orders/nowhere/items', { token, body: add });
    expect(sync.isAddItemsOrderMissing({ data: missing.body, status: missing.status })).toBe(true);
    expect(sync.isAddItemsOrderMissing({ data: a1.body, status: a1.status })).toBe(false);
  });
});

describe("the day's cancelled orders", () => {
  it('are the orders of the business day cancelled whole or by an item, however stored', async () => {
    layer.setOnline(false);
    const { businessDayStart, currentBusinessDayKey } = await import('../data/businessDay');
    const start = businessDayStart(currentBusinessDayKey()).getTime();
    const iso = (ms: number) => new Date(ms).toISOString();
    // An offset time text: the same moment written in Addis Ababa's time.
    const addis = (ms: number) => new Date(ms + 3 * 3_600_000).toISOString().replace('Z', '+03:00');
    const put = layer.bridge.connection().prepare('INSERT INTO orders (id, status, synced, created_at, raw_json) VALUES (?, ?, 1, ?, ?)');
    const rows: [string, string | null, string, Record<string, unknown> | string, boolean][] = [
      ['whole', 'cancelled', iso(start + 60_000), { status: 'cancelled' }, true],
      ['us-spelling', 'pending', iso(start + 120_000), { status: ' Canceled ' }, true],
      ['column-only', 'CANCELLED', iso(start + 180_000), { total_amount: 5 }, true],
      ['an-item', 'pending', iso(start + 240_000), { status: 'pending', items: [{ id: 'i1', status: 'done' }, { id: 'i2', status: 'CANCELLED' }] }, true],
      ['note-only', 'pending', iso(start + 300_000), { status: 'pending', notes: 'cancel if late', items: [{ id: 'i3', status: 'pending' }] }, false],
      ['open', 'pending', iso(start + 360_000), { status: 'pending' }, false],
      ['yesterday', 'cancelled', iso(start - 60_000), { status: 'cancelled' }, false],
      ['offset-text', 'cancelled', addis(start + 420_000), { status: 'cancelled' }, true],
      ['bad-json', 'cancelled', iso(start + 480_000), '{oops', true],
    ];
    for (const [id, status, at, raw] of rows) {
      put.run(id, status, at, typeof raw === 'string' ? raw : JSON.stringify({ id, created_at: at, ...raw }));
    }
    const ids = (await orders.getCancelledToday()).map((o) => String(o.id)).sort();
    expect(ids).toEqual(rows.filter((r) => r[4]).map((r) => r[0]).sort());
  });
});

describe('reads and printing state', () => {
  it('answers local orders for payment, the unprinted queue and marks printed without touching synced', async () => {
    layer.setOnline(false);
    const a = await create();
    const b = await create({ table_number: '6' });
    await orders.updateStatus(b.id, { status: 'cancelled' });
    const forPayment = await orders.getOrdersForPayment({ employee_id: 'user-sara' });
    expect(forPayment.data.data!.orders.map((o: any) => o.id)).toEqual([a.id]);
    expect((await orders.getCancelledToday()).map((o) => o.id)).toEqual([b.id]);
    expect((await orders.getUnprinted()).data.data!.orders.map((o: any) => o.id)).toEqual([a.id]);
    await orders.markPrinted(a.id);
    expect(localOrder(a.id)).toMatchObject({ is_printed: 1, synced: 0, meta: { is_printed: 1 } });
    expect((await orders.getUnprinted()).data.data!.orders).toEqual([]);
    const ticket = await orders.getTicketPayload(a.id);
    expect(typeof ticket.data.data!.payload).toBe('string');
    expect((await orders.getTicketPayload('none')).status).toBe(404);
    expect((await orders.getById('none')).data).toMatchObject({ status: 'error', message: 'Order not found offline' });
    await expect(orders.getZReport({})).rejects.toThrow('Z-report requires online connection to backend');
  });

  // The database picks the candidates; stored rows of every shape must come out as the rule says.
  it('answers for payment exactly the open orders, however the status is stored', async () => {
    const put = layer.bridge.connection().prepare('INSERT INTO orders (id, status, synced, created_at, raw_json) VALUES (?, ?, 1, ?, ?)');
    const at = new Date().toISOString();
    const rows: [string, string | null, string | null, boolean][] = [
      ['open', 'pending', JSON.stringify({ status: 'pending' }), true],
      ['json-wins', 'pending', JSON.stringify({ status: ' Done ' }), false],
      ['json-reopens', 'completed', JSON.stringify({ status: 'preparing' }), true],
      ['json-null', 'paid', JSON.stringify({ status: null }), true],
      ['column-only', 'CANCELLED', JSON.stringify({ total_amount: 5 }), false],
      ['bad-json', 'done', '{not json', false],
      ['bad-json-open', 'ready', 'null', true],
      ['not-an-object', 'canceled', '[1]', false],
      ['paid-member', 'ready', JSON.stringify({ status: 'ready', payment_status: ' PAID' }), false],
      ['number-status', null, JSON.stringify({ status: 7, payment_status: 0 }), true],
      ['tab-status', 'ready', JSON.stringify({ status: '\tpaid' }), false],
      ['paid-exact', 'ready', JSON.stringify({ status: 'ready', payment_status: 'paid' }), false],
      ['pending-payment', 'ready', JSON.stringify({ status: 'ready', payment_status: 'pending' }), true],
      ['paid-word-later', 'ready', JSON.stringify({ status: 'ready', payment_status: 'paidx' }), true],
    ];
    for (const [id, status, raw] of rows) put.run(id, status, at, raw);
    const answer = await orders.getOrdersForPayment();
    expect(answer.data.data!.orders.map((o: any) => o.id).sort()).toEqual(rows.filter((r) => r[3]).map((r) => r[0]).sort());
  });

  it('answers as unprinted exactly the unprinted orders of a kitchen status, paid or not, and paid ones of the last day', async () => {
    const put = layer.bridge.connection().prepare('INSERT INTO orders (id, status, synced, is_printed, created_at, raw_json) VALUES (?, ?, 1, ?, ?, ?)');
    const today = new Date(Date.now() - 3_600_000).toISOString();
    const rows: [string, number | null, Record<string, unknown> | string, boolean][] = [
      ['new', null, { status: 'pending' }, true],
      ['column-printed', 1, { status: 'pending' }, false],
      ['meta-printed', 0, { status: 'ready', meta: { is_printed: 1 } }, false],
      ['json-printed', 0, { status: 'ready', is_printed: true }, false],
      ['paid', 0, { status: 'preparing', payment_status: 'Paid ' }, true],
      ['paid-long-ago', 0, { status: 'done', payment_status: 'paid' }, false],
      ['cancelled', 0, { status: 'cancelled' }, false],
      ['served', 0, { status: 'served' }, false],
      ['tab-status', 0, { status: '\tREADY' }, true],
      ['bad-json', 0, '{oops', true],
      ['paid-today', 0, { status: 'done', payment_status: 'paid', created_at: today }, true],
    ];
    for (const [id, printed, raw, , n = rows.findIndex((r) => r[0] === id)] of rows) {
      const created = typeof raw === 'object' && typeof raw.created_at === 'string' ? raw.created_at : new Date(Date.UTC(2026, 0, 1, 0, n)).toISOString();
      put.run(id, 'pending', printed, created, typeof raw === 'string' ? raw : JSON.stringify(raw));
    }
    const answer = await orders.getUnprinted();
    expect(answer.data.data!.orders.map((o: any) => o.id)).toEqual(rows.filter((r) => r[3]).map((r) => r[0]));
  });

  it('lists cancellation prints of the last 24 hours only when the setting is on', async () => {
    layer.setOnline(false);
    const cancelled = await create();
    const partly = await create({ items: [line('item-tea', 1, 25), line('item-espresso', 1, 35)] });
    const old = await create();
    for (const id of [cancelled.id, partly.id, old.id]) await orders.markPrinted(id);
    await orders.updateStatus(cancelled.id, 'cancelled');
    await orders.cancelItem(partly.id, localOrder(partly.id)!.items[0].id, 'user-cashier');
    common.setOrdersClock(() => new Date(Date.now() - 25 * 3_600_000));
    await orders.updateStatus(old.id, 'cancelled');
    common.setOrdersClock(null);
    expect((await orders.getPendingCancellationPrints()).data.data).toEqual({ orders: [] });
    layer.bridge.connection().prepare("INSERT INTO systemSettings (key, value) VALUES ('print_cancelled_order_tickets', 'true')").run();
    expect((await orders.getPendingCancellationPrints()).data.data!.orders.map((o: any) => o.id)).toEqual([cancelled.id]);
    const items = (await orders.getPendingItemCancellationPrints()).data.data!.items as any[];
    expect(items.map((i) => [i.order_id, i.item.menu_item_id])).toEqual([[partly.id, 'item-tea']]);
  });

  it('keeps the local printed flag of an item addition the cloud sends again', async () => {
    await sync.persistServerItemAddition({ id: 'a1', order_id: 'o1', items: [] });
    await orders.markItemAdditionPrinted('a1');
    await sync.persistServerItemAddition({ id: 'a1', order_id: 'o1', items: [line('item-tea', 1, 25)], printed: 0 });
    expect(layer.bridge.connection().prepare('SELECT printed, synced FROM itemAdditions WHERE id = ?').get('a1')).toEqual({ printed: 1, synced: 1 });
    expect(await sync.persistServerItemAddition({ items: [] })).toBeNull();
  });

  it('fetches a missing order from the cloud and keeps a local unsynced copy over the cloud one', async () => {
    const token = layer.enrollment.getDeviceToken()!;
    await cloud.api('POST', '/orders/sync', { token, body: { orders: [{ id: 'remote', employee_id: 'user-sara', items: [line('item-tea', 1, 25)] }] } });
    const res = await orders.getById('remote');
    expect(res.data.data!.order).toMatchObject({ id: 'remote', synced: 1 });
    layer.setOnline(false);
    await orders.updateStatus('remote', 'preparing');
    layer.setOnline(true);
    await sync.persistServerOrders([{ id: 'remote', status: 'pending', items: [] }]);
    expect(localOrder('remote')).toMatchObject({ status: 'preparing', synced: 0 });
  });
});
