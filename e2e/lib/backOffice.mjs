// The branch's other side for a flow: a device of its own enrolled in the flow's devcloud that
// sets the branch settings as the owner would (printer routing, customer bill, the cancellation
// tickets), takes orders as a waiter's phone would, and tells the tills through the realtime
// channel (devcloud's POST /__dev/realtime/emit).
import { randomUUID } from 'node:crypto';
import net from 'node:net';
import { openShiftInCloud } from './cashierShift.mjs';
import { startTillFlow } from './enrolled.mjs';

const OWNER = 'user-admin';

/** The seeded menu's items by department (the main category, lower-cased, keys the routing). */
export const MENU = {
  macchiato: { id: 'item-macchiato', name: 'Macchiato', price: 45, department: 'drinks' },
  avocado: { id: 'item-avocado', name: 'Avocado Juice', price: 90, department: 'drinks' },
  tibs: { id: 'item-tibs', name: 'Beef Tibs', price: 280, department: 'food' },
  shiro: { id: 'item-shiro', name: 'Shiro Tegabino', price: 150, department: 'food' },
};

/** An order line for a menu item; `name` overrides the menu's name (an Amharic one, say). */
export function orderLine(item, quantity = 1, { name, notes } = {}) {
  return {
    id: randomUUID(),
    menu_item_id: item.id,
    menu_item_name: name ?? item.name,
    quantity,
    unit_price: item.price,
    subtotal: item.price * quantity,
    status: 'pending',
    ...(notes ? { notes } : {}),
  };
}

export async function startBackOffice(cloud, deviceName = 'Back office') {
  const { token } = await cloud.enroll(deviceName);
  const call = async (method, route, body) => {
    const r = await cloud.api(method, route, { token, body });
    if (r.status >= 300) throw new Error(`${method} ${route}: ${r.status} ${JSON.stringify(r.body)}`);
    return r.body?.data ?? r.body;
  };

  return {
    token,
    /** A system setting the owner may set (`customer_bill_config`, `print_cancelled_order_tickets`, ...). */
    setSetting: (key, value) => call('PUT', `/settings/system/${encodeURIComponent(key)}`, { user_id: OWNER, value }),
    /** The branch's department routing: department key to {printer, stations} (or a printer name). */
    setRouting: (map) => call('PUT', '/settings/system/printer-routing', { user_id: OWNER, printer_department_routing: map }),
    /** Stores an order (new, or a newer copy of a known one); answers it as the cloud keeps it. */
    async putOrder(order) {
      return (await call('POST', '/orders', order)).order;
    },
    /** Adds lines to a stored order; answers {order, addition} as the realtime event carries them. */
    async addItems(orderId, items) {
      const additionId = randomUUID();
      const data = await call('POST', `/orders/${encodeURIComponent(orderId)}/items`, { items, addition_id: additionId });
      return { order: data.order, addition: { id: additionId, order_id: orderId, items, added_at: new Date().toISOString() } };
    },
    /** Cancels one line of a stored order; answers the order. */
    async cancelItem(orderId, itemId) {
      return (await call('DELETE', `/orders/${encodeURIComponent(orderId)}/items/${encodeURIComponent(itemId)}/cancel`, {})).order;
    },
    /** Sets an order's status; answers the order. */
    async setStatus(orderId, status) {
      return (await call('PUT', `/orders/${encodeURIComponent(orderId)}/status`, { status })).order;
    },
    /**
     * Opens a cashier's shift as another till of the branch would, so the cashier's next sign-in
     * anywhere finds it open and goes straight to the cashier screens; answers the shift.
     */
    openShift: (cashierId) => openShiftInCloud(cloud, token, cashierId),
    /** Emits an /orders event to every till; answers how many connections got it. */
    emit: (event, payload) => cloud.realtimeEmit(event, payload),
  };
}

/** A new dine-in order taken by a waiter, as a phone sends it. */
export function newOrder({ table = 1, waiter = 'user-sara', items, notes } = {}) {
  const at = new Date().toISOString();
  return {
    id: randomUUID(),
    status: 'pending',
    payment_status: 'pending',
    type: 'dine_in',
    table_number: table,
    waiter_id: waiter,
    employee_id: waiter,
    items,
    total_amount: items.reduce((s, i) => s + i.subtotal, 0),
    created_at: at,
    updated_at: at,
    ...(notes ? { notes } : {}),
  };
}

/**
 * A paid order as another till of the branch would have closed it (completed, so the station's
 * print loop leaves it alone); `total` stands in for an order listed without its items.
 */
export function paidOrder(table, items, total) {
  const order = newOrder({ table, items });
  return { ...order, status: 'completed', payment_status: 'paid', cashier_id: 'user-cashier', total_amount: total ?? order.total_amount };
}

// A network printer that reads each job to its end and keeps nothing.
export async function startSinkPrinter() {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('data', () => undefined);
    socket.on('error', () => undefined);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    address: `tcp://127.0.0.1:${server.address().port}`,
    stop() {
      for (const s of sockets) s.destroy();
      server.close();
    },
  };
}

/**
 * A flow's till for the back-office pages: the cashier's shift open in the cloud, and the orders
 * the station pulls printed to a sink printer on loopback. `seed(cloud, office)` stores the
 * branch's data before the till starts; `realtime` carries the realtime channel too. The flow's
 * `stop()` ends the printer too.
 */
export async function startBackOfficeFlow({ viewport, seed, realtime = false }) {
  const capture = await startSinkPrinter();
  let office;
  try {
    const flow = await startTillFlow({
      viewport,
      realtime,
      prepare: async (c) => {
        office = await startBackOffice(c);
        await office.setRouting({ food: { printer: capture.address }, drinks: { printer: capture.address } });
        await office.openShift('user-cashier');
        if (seed) await seed(c, office);
      },
    });
    const stopFlow = flow.stop;
    flow.stop = async () => {
      await stopFlow();
      capture.stop();
    };
    return { flow, office };
  } catch (e) {
    capture.stop();
    throw e;
  }
}
