// What printing flows and benchmarks put into a devcloud before a till prints: the branch's printer
// profile and department routing, the customer-bill settings, and orders (pushed as another till
// of the branch would, then announced over the realtime channel as the cloud does).
import { randomUUID } from 'node:crypto';

const ADMIN = 'user-admin';
const MAX_BATCH = 500;

async function ok(answer, what) {
  const r = await answer;
  if (r.status < 200 || r.status >= 300) throw new Error(`${what}: ${r.status} ${JSON.stringify(r.body)}`);
  return r.body;
}

// A device of the branch that writes on an administrator's behalf; its token for the calls below.
export async function enrollSeeder(cloud) {
  const { token } = await cloud.enroll('Printing seeder');
  return token;
}

// A saved network printer as the branch profile holds it.
export function profilePrinter(id, label, { mac, ip, port = 9100 }) {
  return { id, label, transport: 'tcp', match: { mac, ip, port }, created_at: new Date().toISOString() };
}

export function savePrinterProfile(cloud, token, printers) {
  return ok(
    cloud.api('PUT', '/settings/system/printer-profile', { token, body: { printer_profile: { version: 1, printers }, user_id: ADMIN } }),
    'printer profile',
  );
}

// routes: department key -> printer reference (or a full route object).
export function saveRouting(cloud, token, routes) {
  const map = Object.fromEntries(
    Object.entries(routes).map(([dept, r]) => [dept, typeof r === 'string' ? { printer: r, stations: [] } : r]),
  );
  return ok(
    cloud.api('PUT', '/settings/system/printer-routing', { token, body: { printer_department_routing: map, user_id: ADMIN } }),
    'printer routing',
  );
}

export function saveSetting(cloud, token, key, value) {
  return ok(cloud.api('PUT', `/settings/system/${key}`, { token, body: { value, user_id: ADMIN } }), `setting ${key}`);
}

export function setCustomerBill(cloud, token, enabled, extra = {}) {
  return saveSetting(cloud, token, 'customer_bill_config', { enabled, copies: 1, business_name: 'Kavrel Demo Café', ...extra });
}

const AMHARIC = ['ፍርፍር', 'ሽሮ ተጋቢኖ', 'ጥብስ በቅቤ', 'ቀይ ወጥ', 'ጨጨብሳ በማር', 'ማኪያቶ', 'ቡና በወተት', 'አቮካዶ ጭማቂ', 'ሻይ ቅመም', 'ቋንጣ ፍርፍር'];
const ENGLISH = ['Beef Tibs', 'Shiro Tegabino', 'Firfir', 'Chechebsa', 'Spiced Tea', 'Macchiato', 'Espresso', 'Avocado Juice', 'Lentil Soup', 'Club Sandwich'];
const NOTES = ['ያለ ሽንኩርት', 'extra hot, no sugar', 'ቅመም ይቀንስ', 'for the child at the window'];

// An order line. `department` is the main category the ticket is routed by; a menu id that the
// menu does not hold makes the line's own main category count.
export function orderLine(n, { department = 'Food', amharic = n % 2 === 0, menuItemId, price = 40 + (n % 7) * 15, quantity = 1 + (n % 3), note } = {}) {
  const names = amharic ? AMHARIC : ENGLISH;
  return {
    id: randomUUID(),
    menu_item_id: menuItemId ?? `line-${n}`,
    menu_item_name: `${names[n % names.length]} ${n}`,
    main_category: department,
    quantity,
    unit_price: price,
    subtotal: price * quantity,
    status: 'pending',
    ...(note === undefined ? (n % 5 === 0 ? { note: NOTES[(n / 5) % NOTES.length] } : {}) : note ? { note } : {}),
  };
}

// A pending, unpaid order of the branch, created now (today's orders are what a till pulls).
export function newOrder(items, { table = 3, waiter = 'user-sara', createdAt = new Date(), notes } = {}) {
  return {
    id: randomUUID(),
    status: 'pending',
    payment_status: 'unpaid',
    table_number: table,
    waiter_id: waiter,
    created_by_id: waiter,
    items,
    total_amount: items.reduce((s, i) => s + i.subtotal, 0),
    created_at: createdAt.toISOString(),
    ...(notes ? { notes } : {}),
  };
}

// Pushes orders as a till of the branch; answers the cloud's records (with their numbers).
export async function pushOrders(cloud, token, orders) {
  const out = [];
  for (let i = 0; i < orders.length; i += MAX_BATCH) {
    const batch = orders.slice(i, i + MAX_BATCH);
    const body = await ok(cloud.api('POST', '/orders/sync', { token, body: { orders: batch } }), 'order push');
    if (body.data.rejected.length) throw new Error(`orders refused: ${JSON.stringify(body.data.rejected)}`);
    for (const o of batch) out.push((await ok(cloud.api('GET', `/orders/${o.id}`, { token }), 'order read')).data.order);
  }
  return out;
}

// The cloud's announcement of a new order to the branch's tills.
export async function announceOrder(cloud, record) {
  return cloud.realtimeEmit('new_order', { order: record });
}
