// What a till asks for its waiters' phones: online access for a phone (a device token of its own,
// revoked when the till removes the phone) and the check of a payment reference a waiter took.
import type { Store } from '../db.ts';
import type { Device } from '../devices.ts';
import { HttpError, isObject, optionalText, parseJsonObject, requireText } from '../http.ts';
import type { Router } from '../router.ts';
import { newId, newToken, tokenHash } from '../secrets.ts';

interface PhoneRow {
  business_id: string;
  phone_id: string;
  branch_id: string;
  device_id: string;
  issued_by: string;
  name: string | null;
  created_at: string;
  updated_at: string;
  revoked_at: string | null;
}

const MAX_ID = 200;

function findPhone(store: Store, businessId: string, phoneId: string): PhoneRow | undefined {
  return store.db.prepare('SELECT * FROM waiter_phones WHERE business_id = ? AND phone_id = ?').get(businessId, phoneId) as PhoneRow | undefined;
}

// A phone's own token must not hand out or take away other phones' access.
function requireTill(store: Store, device: Device): void {
  if (store.db.prepare('SELECT 1 FROM waiter_phones WHERE device_id = ?').get(device.id)) {
    throw new HttpError(403, 'Only a till can manage waiter phones');
  }
}

function phoneView(row: PhoneRow) {
  return {
    phone_id: row.phone_id,
    name: row.name,
    business_id: row.business_id,
    branch_id: row.branch_id,
    created_at: row.created_at,
    revoked_at: row.revoked_at,
  };
}

export function registerWaiterPhones(router: Router): void {
  // Issues a fresh token on every call: the phone's earlier one stops working.
  router.post('/api/devices/waiter-phones', ({ body, store, device, now }) => {
    if (!isObject(body)) throw new HttpError(400, 'phone_id is required');
    const phoneId = requireText(body, 'phone_id', 'phone_id', MAX_ID);
    const name = optionalText(body, 'name', 'name', 100);
    requireTill(store, device);
    const at = now().toISOString();
    const token = newToken();
    return store.tx(() => {
      const known = findPhone(store, device.business_id, phoneId);
      const deviceName = `Waiter phone: ${name ?? known?.name ?? phoneId}`.slice(0, 100);
      let row: PhoneRow;
      if (known) {
        store.db
          .prepare('UPDATE devices SET token_hash = ?, branch_id = ?, device_name = ?, revoked_at = NULL WHERE id = ?')
          .run(tokenHash(token), device.branch_id, deviceName, known.device_id);
        row = { ...known, branch_id: device.branch_id, issued_by: device.id, name: name ?? known.name, updated_at: at, revoked_at: null };
        store.db
          .prepare('UPDATE waiter_phones SET branch_id = ?, issued_by = ?, name = ?, updated_at = ?, revoked_at = NULL WHERE business_id = ? AND phone_id = ?')
          .run(row.branch_id, row.issued_by, row.name, at, row.business_id, phoneId);
      } else {
        const deviceId = newId();
        store.db
          .prepare('INSERT INTO devices (id, token_hash, business_id, branch_id, device_name, enrolled_at) VALUES (?, ?, ?, ?, ?, ?)')
          .run(deviceId, tokenHash(token), device.business_id, device.branch_id, deviceName, at);
        row = {
          business_id: device.business_id,
          phone_id: phoneId,
          branch_id: device.branch_id,
          device_id: deviceId,
          issued_by: device.id,
          name,
          created_at: at,
          updated_at: at,
          revoked_at: null,
        };
        store.db
          .prepare(
            `INSERT INTO waiter_phones (business_id, phone_id, branch_id, device_id, issued_by, name, created_at, updated_at)
             VALUES (@business_id, @phone_id, @branch_id, @device_id, @issued_by, @name, @created_at, @updated_at)`,
          )
          .run(row);
      }
      const view = phoneView(row);
      return { status: 201, body: { status: 'success', message: 'Online access granted', token, ...view, data: view } };
    });
  });

  // Removing twice is no fault (a till resends removals it is not sure of); an unknown phone is 404.
  router.delete('/api/devices/waiter-phones/:id', ({ params, store, device, now }) => {
    requireTill(store, device);
    const at = now().toISOString();
    return store.tx(() => {
      const row = findPhone(store, device.business_id, params.id);
      if (!row) throw new HttpError(404, 'Waiter phone not found');
      if (row.revoked_at) return { body: { status: 'success', message: 'Already removed', data: phoneView(row) } };
      store.db.prepare('UPDATE waiter_phones SET revoked_at = ?, updated_at = ? WHERE business_id = ? AND phone_id = ?').run(at, at, row.business_id, row.phone_id);
      store.db.prepare('UPDATE devices SET revoked_at = ? WHERE id = ?').run(at, row.device_id);
      return { body: { status: 'success', message: 'Online access removed', data: phoneView({ ...row, revoked_at: at }) } };
    });
  });

  // A waiter's payment reference, kept on the order for the cashier to confirm.
  router.post('/api/payment-verifications/precheck', ({ body, store, device, now }) => {
    if (!isObject(body)) throw new HttpError(400, 'order_id is required');
    const orderId = requireText(body, 'order_id', 'order_id', MAX_ID);
    const reference = requireText(body, 'reference', 'Reference', 100).toUpperCase().replace(/[\s-]+/g, '');
    if (reference === '') throw new HttpError(400, 'Reference is required');
    const method = requireText(body, 'payment_method', 'Payment method', 100);
    const waiterId = optionalText(body, 'waiter_id', 'waiter_id', MAX_ID);
    const waiterName = optionalText(body, 'waiter_name', 'waiter_name', 120);
    const at = now().toISOString();
    return store.tx(() => {
      const row = store.db.prepare('SELECT id, raw_json FROM cloud_orders WHERE business_id = ? AND id = ?').get(device.business_id, orderId) as
        | { id: string; raw_json: string }
        | undefined;
      if (!row) throw new HttpError(404, 'Order not found');
      const order = parseJsonObject(row.raw_json);
      const receipt = {
        order_id: orderId,
        reference,
        payment_method: method,
        status: 'pending',
        amount: Number(order.total_amount) || 0,
        waiter_id: waiterId,
        waiter_name: waiterName,
        submitted_at: at,
      };
      const meta = isObject(order.meta) ? order.meta : {};
      store.db
        .prepare('UPDATE cloud_orders SET raw_json = ?, updated_at = ? WHERE id = ?')
        .run(JSON.stringify({ ...order, meta: { ...meta, waiter_receipt: receipt } }), at, row.id);
      return { body: { status: 'success', data: { receipt }, receipt } };
    });
  });
}
