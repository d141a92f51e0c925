// Delivery orders for the deliveries board's flows and benchmark: made up with devcloud's demo
// couriers, places and ware, and stored either in a flow's devcloud (as the branch's other tills
// and the cloud's own order intake would have left them; the till pulls them when the board loads)
// or straight into the till's local database, with their details, payments and material lines.
import { randomUUID } from 'node:crypto';
import { MENU, orderLine } from './backOffice.mjs';
import { LOCAL_DB, tillCall } from './tillIpc.mjs';

/** devcloud's demo couriers, places, delivery method and ware cupboard. */
export const COURIERS = {
  yonas: { id: 'courier-yonas', name: 'Yonas Alemu', phone: '+251911000111' },
  hana: { id: 'courier-hana', name: 'Hana Girma', phone: '+251911000222' },
};
export const PLACES = {
  bole: { id: 'place-bole', name: 'Bole', address_hint: 'Near Edna Mall' },
  kazanchis: { id: 'place-kazanchis', name: 'Kazanchis', address_hint: 'Behind the UNECA compound' },
  piassa: { id: 'place-piassa', name: 'Piassa', address_hint: null },
};
export const METHODS = {
  own: { id: 'dm-own', label: 'Own courier' },
  app: { id: 'dm-app', label: 'Delivery app' },
};
export const WARE = {
  location: 'Delivery ware',
  plate: { inventory_item_id: 'inv-plate', name: 'Plate' },
  bowl: { inventory_item_id: 'inv-bowl', name: 'Bowl' },
  tray: { inventory_item_id: 'inv-tray', name: 'Tray' },
};

/** A time `minutes` before now (the board counts ages and business days from it). */
export function minutesAgo(minutes) {
  return new Date(Date.now() - minutes * 60_000).toISOString();
}

/**
 * A delivery order as the cashier's delivery entry sends it: `lines` as [menu item, quantity],
 * `at` its creation time; recipient, phone, place and address as the customer gave them.
 */
export function deliveryOrder({
  id = randomUUID(),
  at = minutesAgo(10),
  lines = [[MENU.tibs, 1]],
  method = METHODS.own,
  recipient = null,
  phone = null,
  place = null,
  address = null,
  createdBy = 'user-cashier',
  notes,
} = {}) {
  const items = lines.map(([item, quantity]) => orderLine(item, quantity));
  return {
    id,
    status: 'pending',
    payment_status: 'pending',
    type: 'delivery',
    delivery_method_id: method.id,
    order_type_label: method.label,
    recipient_name: recipient,
    recipient_phone: phone,
    delivery_place_id: place?.id ?? null,
    delivery_place_name: place?.name ?? null,
    delivery_address: address,
    waiter_id: createdBy,
    employee_id: createdBy,
    created_by_id: createdBy,
    cashier_id: createdBy,
    items,
    total_amount: items.reduce((s, i) => s + i.subtotal, 0),
    created_at: at,
    updated_at: at,
    ...(notes ? { notes } : {}),
  };
}

/**
 * A delivery: its order and what happened to it so far. `courier` one of COURIERS; `status`
 * pending, delivered or cancelled; `payments` [{amount_cents, method}] (paid); `materials`
 * [{ware, quantity, returned, lost}] sent `sentMinutesAgo` before now.
 */
export function delivery(order, { courier = null, status = 'pending', fee_cents = 0, payments = [], materials = [], sentMinutesAgo = 5 } = {}) {
  const sentAt = minutesAgo(sentMinutesAgo);
  return {
    order,
    details: {
      id: randomUUID(),
      order_id: order.id,
      method_id: order.delivery_method_id,
      method_name: order.order_type_label,
      address: order.delivery_address,
      place_id: order.delivery_place_id,
      place_name: order.delivery_place_name,
      recipient_name: order.recipient_name,
      recipient_phone: order.recipient_phone,
      courier_name: courier?.name ?? null,
      courier_phone: courier?.phone ?? null,
      fee_cents,
      status,
      notes: null,
      delivered_at: status === 'delivered' ? sentAt : null,
      created_at: order.created_at,
      updated_at: sentAt,
    },
    payments: payments.map((p) => ({
      id: randomUUID(),
      order_id: order.id,
      amount_cents: p.amount_cents,
      method: p.method ?? 'Cash',
      notes: null,
      status: 'paid',
      processed_by: order.created_by_id,
      paid_at: sentAt,
      created_at: sentAt,
      updated_at: sentAt,
    })),
    materials: materials.map((m) => {
      const returned = m.returned ?? 0;
      const lost = m.lost ?? 0;
      const out = Math.max(0, m.quantity - returned - lost);
      return {
        id: randomUUID(),
        order_id: order.id,
        inventory_item_id: m.ware.inventory_item_id,
        item_name: m.ware.name,
        qty_sent: m.quantity,
        qty_returned: returned,
        qty_lost: lost,
        qty_out: out,
        sent_at: sentAt,
        status: out <= 0 ? 'closed' : returned + lost > 0 ? 'partial' : 'out',
      };
    }),
  };
}

// The events a material line is the total of, oldest first.
function materialEvents(line, recordedBy) {
  const events = [];
  const add = (kind, quantity) => {
    if (quantity > 0) {
      events.push({
        id: randomUUID(),
        order_id: line.order_id,
        material_id: line.id,
        inventory_item_id: line.inventory_item_id,
        item_name: line.item_name,
        kind,
        quantity,
        note: null,
        recorded_by: recordedBy,
        created_at: line.sent_at,
        seq: events.length + 1,
      });
    }
  };
  add('sent', line.qty_sent);
  add('returned', line.qty_returned);
  add('lost', line.qty_lost);
  return events;
}

async function cloudCall(cloud, token, method, route, body) {
  const r = await cloud.api(method, route, { token, body });
  if (r.status >= 300) throw new Error(`${method} ${route}: ${r.status} ${JSON.stringify(r.body).slice(0, 300)}`);
  return r.body?.data ?? r.body;
}

// Orders per push to the cloud (its limit is 500 records); events per material sync (200).
const ORDER_BATCH = 200;
const EVENT_BATCH = 200;

/**
 * Stores the deliveries in the devcloud as another till of the branch pushed them (`token` is
 * that till's): the orders, their couriers and statuses, payments and ware. Answers the orders
 * as the cloud numbered them.
 */
export async function seedCloudDeliveries(cloud, token, deliveries) {
  const numbered = new Map();
  for (let i = 0; i < deliveries.length; i += ORDER_BATCH) {
    const batch = deliveries.slice(i, i + ORDER_BATCH);
    const data = await cloudCall(cloud, token, 'POST', '/orders/sync', { orders: batch.map((d) => d.order), payments: [] });
    for (const n of data.orders ?? []) numbered.set(n.id, n.order_number);
  }
  for (const d of deliveries) {
    const { details } = d;
    if (details.courier_name || details.status !== 'pending' || details.fee_cents) {
      await cloudCall(cloud, token, 'PUT', `/orders/${encodeURIComponent(d.order.id)}/delivery`, {
        courier_name: details.courier_name,
        courier_phone: details.courier_phone,
        address: details.address,
        place_id: details.place_id,
        recipient_name: details.recipient_name,
        recipient_phone: details.recipient_phone,
        notes: details.notes,
        fee_cents: details.fee_cents,
        status: details.status,
      });
    }
    for (const p of d.payments) {
      await cloudCall(cloud, token, 'POST', `/orders/${encodeURIComponent(d.order.id)}/delivery-payments`, {
        id: p.id,
        amount_cents: p.amount_cents,
        method: p.method,
        notes: p.notes,
        status: p.status,
        processed_by: p.processed_by,
        paid_at: p.paid_at,
      });
    }
  }
  const events = deliveries.flatMap((d) => d.materials.flatMap((l) => materialEvents(l, d.order.created_by_id)));
  for (let i = 0; i < events.length; i += EVENT_BATCH) {
    const data = await cloudCall(cloud, token, 'POST', '/delivery-materials/sync', { events: events.slice(i, i + EVENT_BATCH).map(({ seq: _s, ...e }) => e) });
    if (data.rejected?.length) throw new Error(`material events refused: ${JSON.stringify(data.rejected.slice(0, 3))}`);
  }
  return deliveries.map((d) => ({ ...d.order, order_number: numbered.get(d.order.id) ?? null }));
}

// A row as the till's services store it: its columns beside the whole record in raw_json.
function localRow(entity, columns, synced) {
  const values = { id: entity.id, synced, raw_json: JSON.stringify(entity) };
  for (const c of columns) if (entity[c] !== undefined && entity[c] !== null) values[c] = entity[c];
  return values;
}

const LOCAL_BATCH = 100;

/**
 * Writes the deliveries into the till's database: with `synced` as rows pulled from the cloud
 * (the cloud holds the same), else as this till took them, waiting to be pushed. `numbers`
 * (order id to number) numbers them as the cloud did.
 */
export async function seedTillDeliveries(till, deliveries, { synced = false, numbers = new Map() } = {}) {
  const flag = synced ? 1 : 0;
  await tillCall(till, 'plugin:sql|load', { db: LOCAL_DB });
  for (let i = 0; i < deliveries.length; i += LOCAL_BATCH) {
    const writes = [];
    for (const d of deliveries.slice(i, i + LOCAL_BATCH)) {
      const number = numbers.get(d.order.id);
      const order = { ...d.order, is_printed: 1, ...(number ? { order_number: number } : {}) };
      writes.push({ table: 'orders', values: localRow(order, ['waiter_id', 'created_by_id', 'status', 'created_at', 'is_printed'], flag) });
      writes.push({ table: 'deliveryOrderDetails', values: localRow(d.details, ['order_id', 'status'], flag) });
      for (const p of d.payments) writes.push({ table: 'deliveryPayments', values: localRow(p, ['order_id', 'status'], flag) });
      for (const l of d.materials) {
        writes.push({ table: 'deliveryMaterials', values: localRow(l, ['order_id', 'status'], flag) });
        for (const e of materialEvents(l, d.order.created_by_id)) {
          writes.push({ table: 'deliveryMaterialEvents', values: localRow(e, ['order_id', 'material_id'], flag) });
        }
      }
    }
    await tillCall(till, 'atomic_upsert_rows', { db: LOCAL_DB, writes });
  }
}

/** The till's stored copy of an order's delivery: details, payments, material lines and events. */
export async function localDelivery(till, orderId) {
  const rows = async (table) =>
    (await tillCall(till, 'plugin:sql|select', { db: LOCAL_DB, query: `SELECT * FROM ${table} WHERE order_id = ?`, values: [orderId] })).map(
      ({ raw_json: raw, ...r }) => ({ ...r, ...JSON.parse(raw || '{}'), synced: r.synced }),
    );
  await tillCall(till, 'plugin:sql|load', { db: LOCAL_DB });
  return {
    details: (await rows('deliveryOrderDetails'))[0] ?? null,
    payments: await rows('deliveryPayments'),
    materials: await rows('deliveryMaterials'),
    events: await rows('deliveryMaterialEvents'),
  };
}

/**
 * The delivery writes the cloud took after `since` for these orders: the PUTs of their details,
 * the POSTs of their payments, and the material events in each sync (by event id).
 */
export async function deliveryWrites(cloud, orderIds, since = 0) {
  const ids = new Set(orderIds);
  const entries = (await cloud.log(since)).filter((e) => e.method !== 'OPTIONS' && !e.fault && e.status !== null && e.status < 300);
  const orderOf = (p) => decodeURIComponent(p.match(/^\/api\/orders\/([^/]+)\//)?.[1] ?? '');
  const details = entries.filter((e) => e.method === 'PUT' && /\/delivery$/.test(e.path) && ids.has(orderOf(e.path)));
  const payments = entries.filter((e) => e.method === 'POST' && /\/delivery-payments$/.test(e.path) && ids.has(orderOf(e.path)));
  const events = entries
    .filter((e) => e.method === 'POST' && e.path === '/api/delivery-materials/sync')
    .flatMap((e) => (Array.isArray(e.body?.events) ? e.body.events : []))
    .filter((ev) => ids.has(ev?.order_id));
  return { details, payments, events };
}
