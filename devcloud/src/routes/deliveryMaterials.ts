// Delivery ware: the cupboard plates and bowls come from, and the events that move them (sent
// with an order, returned, lost, found). Lines are the running totals of their events; a replayed
// event answers the line as it stood after that event.
import type { Store } from '../db.ts';
import type { Device } from '../devices.ts';
import { HttpError, isObject } from '../http.ts';
import { branchSettings, idOf, intOf, listOf, textOf, timeOf } from '../ops.ts';
import type { Router } from '../router.ts';

const KINDS = ['sent', 'returned', 'lost', 'found'];

interface Line {
  id: string;
  order_id: string;
  inventory_item_id: string;
  item_name: string;
  qty_sent: number;
  qty_returned: number;
  qty_lost: number;
  qty_out: number;
  sent_at: string;
  status: string;
}

function totals(l: Line): Line {
  const qty_out = Math.max(0, l.qty_sent - l.qty_returned - l.qty_lost);
  const status = qty_out <= 0 ? 'closed' : l.qty_returned + l.qty_lost > 0 ? 'partial' : 'out';
  return { ...l, qty_out, status };
}

function config(store: Store, device: Device) {
  const settings = branchSettings(store, device).delivery_materials ?? {};
  const loc = settings.location_id
    ? (store.db.prepare('SELECT data FROM stock_locations WHERE id = ? AND business_id = ?').get(settings.location_id, device.business_id) as
        | { data: string }
        | undefined)
    : undefined;
  const location = loc ? JSON.parse(loc.data) : null;
  const items = store.db
    .prepare('SELECT inventory_item_id, name, on_shelf FROM delivery_ware WHERE branch_id = ? ORDER BY name')
    .all(device.branch_id);
  return {
    location: location ? { id: location.id, name: location.name } : null,
    items,
    settings: { overdue_hours: Number(settings.overdue_hours) || 24 },
  };
}

function lineOf(store: Store, device: Device, id: string): Line | null {
  const row = store.db.prepare('SELECT data FROM delivery_material_lines WHERE id = ? AND business_id = ?').get(id, device.business_id) as
    | { data: string }
    | undefined;
  return row ? JSON.parse(row.data) : null;
}

function applyEvent(store: Store, device: Device, raw: unknown, now: Date): { id: string; material: Line } {
  if (!isObject(raw)) throw new HttpError(400, 'A material event is an object');
  const id = idOf(raw.id, 'Event id');
  const same = store.db.prepare('SELECT material FROM delivery_material_events WHERE id = ? AND business_id = ?').get(id, device.business_id) as
    | { material: string }
    | undefined;
  if (same) return { id, material: JSON.parse(same.material) };
  const kind = raw.kind;
  if (typeof kind !== 'string' || !KINDS.includes(kind)) throw new HttpError(400, 'kind must be sent, returned, lost or found');
  const q = intOf(raw.quantity, 'quantity', kind === 'sent' ? -10_000 : 1, 10_000);
  const materialId = idOf(raw.material_id, 'material_id');
  const orderId = idOf(raw.order_id, 'order_id');
  const itemId = idOf(raw.inventory_item_id, 'inventory_item_id');
  const at = timeOf(raw.created_at, 'created_at', now);
  let line = lineOf(store, device, materialId);
  if (line && (line.order_id !== orderId || line.inventory_item_id !== itemId)) {
    throw new HttpError(400, 'That material line belongs to another order or item');
  }
  if (!line) {
    if (kind !== 'sent' || q <= 0) throw new HttpError(400, 'That material line is no longer on this order');
    const ware = store.db.prepare('SELECT name FROM delivery_ware WHERE branch_id = ? AND inventory_item_id = ?').get(device.branch_id, itemId) as
      | { name: string }
      | undefined;
    if (!ware) throw new HttpError(400, 'Unknown delivery ware item');
    line = totals({
      id: materialId,
      order_id: orderId,
      inventory_item_id: itemId,
      item_name: textOf(raw.item_name, 'item_name', 120) ?? ware.name,
      qty_sent: 0,
      qty_returned: 0,
      qty_lost: 0,
      qty_out: 0,
      sent_at: at,
      status: 'out',
    });
  }
  const next = { ...line };
  let shelf = 0;
  if (kind === 'sent') {
    if (-q > line.qty_out) throw new HttpError(400, `Only ${line.qty_out} ${line.item_name} still out on this order`);
    next.qty_sent += q;
    shelf = -q;
  } else if (kind === 'returned' || kind === 'lost') {
    if (q > line.qty_out) throw new HttpError(400, `Only ${line.qty_out} ${line.item_name} still out on this order`);
    if (kind === 'returned') next.qty_returned += q;
    else next.qty_lost += q;
    shelf = kind === 'returned' ? q : 0;
  } else {
    if (q > line.qty_lost) throw new HttpError(400, `Only ${line.qty_lost} ${line.item_name} were logged lost on this order`);
    next.qty_lost -= q;
    next.qty_returned += q;
    shelf = q;
  }
  const material = totals(next);
  store.db
    .prepare(
      `INSERT INTO delivery_material_lines (id, business_id, branch_id, order_id, inventory_item_id, data) VALUES (?, ?, ?, ?, ?, ?)
       ON CONFLICT (id) DO UPDATE SET data = excluded.data`,
    )
    .run(material.id, device.business_id, device.branch_id, orderId, itemId, JSON.stringify(material));
  store.db
    .prepare('UPDATE delivery_ware SET on_shelf = max(0, on_shelf + ?) WHERE branch_id = ? AND inventory_item_id = ?')
    .run(shelf, device.branch_id, itemId);
  const event = {
    id,
    order_id: orderId,
    material_id: materialId,
    inventory_item_id: itemId,
    kind,
    quantity: q,
    note: textOf(raw.note, 'note'),
    recorded_by: textOf(raw.recorded_by, 'recorded_by', 100),
    created_at: at,
  };
  store.db
    .prepare('INSERT INTO delivery_material_events (id, business_id, branch_id, material_id, data, material) VALUES (?, ?, ?, ?, ?, ?)')
    .run(id, device.business_id, device.branch_id, materialId, JSON.stringify(event), JSON.stringify(material));
  return { id, material };
}

export function registerDeliveryMaterials(router: Router): void {
  router.get('/api/delivery-materials/config', ({ store, device }) => ({ body: { status: 'success', data: config(store, device) } }));

  router.get('/api/delivery-materials/orders/:orderId', ({ store, device, params }) => {
    const rows = store.db
      .prepare('SELECT data FROM delivery_material_lines WHERE order_id = ? AND business_id = ?')
      .all(params.orderId, device.business_id) as { data: string }[];
    const materials = rows.map((r) => JSON.parse(r.data));
    return { body: { status: 'success', data: { materials }, materials } };
  });

  // Events in the order given; each is accepted or refused on its own.
  router.post('/api/delivery-materials/sync', ({ store, device, body, now }) => {
    const list = listOf(body, 'events', 200);
    const accepted: { id: string; material: Line }[] = [];
    const rejected: { id: unknown; message: string }[] = [];
    for (const item of list) {
      try {
        accepted.push(store.tx(() => applyEvent(store, device, item, now())));
      } catch (e) {
        if (!(e instanceof HttpError)) throw e;
        rejected.push({ id: isObject(item) ? item.id ?? null : null, message: e.message });
      }
    }
    const data = { accepted, rejected };
    return { body: { status: 'success', data, ...data } };
  });
}
