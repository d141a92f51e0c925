// The cloud stand-in's routes for waiters' phones: online access a till hands out and takes
// back, and the payment reference a waiter hands in for an order.
import { beforeEach, describe, expect, it } from 'vitest';
import { devcloudPerFile } from './devcloudPerFile';

const cloud = devcloudPerFile();
let till: { token: string; business_id: string; branch_id: string; device_id: string };

beforeEach(async () => {
  till = await cloud.enroll();
});

const grant = (body: unknown, token = till.token) => cloud.api('POST', '/devices/waiter-phones', { token, body });

describe('waiter phone access', () => {
  it('issues a token that works like a device token until the till removes the phone', async () => {
    const r = await grant({ phone_id: 'ph-1', name: 'Abebe phone' });
    expect(r.status).toBe(201);
    expect(r.body).toMatchObject({ business_id: till.business_id, branch_id: till.branch_id, phone_id: 'ph-1', name: 'Abebe phone' });
    const phone = r.body.token as string;
    expect(phone).toMatch(/^[0-9a-f]{64}$/);
    expect((await cloud.api('GET', '/waiter-calls', { token: phone })).status).toBe(200);

    // A second grant for the same phone replaces its token.
    const again = await grant({ phone_id: 'ph-1' });
    expect(again.body.name).toBe('Abebe phone');
    expect((await cloud.api('GET', '/waiter-calls', { token: phone })).status).toBe(401);
    const current = again.body.token as string;

    // A phone cannot hand out access or remove other phones.
    expect((await grant({ phone_id: 'ph-2' }, current)).status).toBe(403);
    expect((await cloud.api('DELETE', '/devices/waiter-phones/ph-1', { token: current })).status).toBe(403);

    const removed = await cloud.api('DELETE', '/devices/waiter-phones/ph-1', { token: till.token });
    expect(removed.status).toBe(200);
    expect(removed.body.data.revoked_at).toEqual(expect.any(String));
    expect((await cloud.api('GET', '/waiter-calls', { token: current })).body).toEqual({ status: 'error', message: 'This device has been revoked' });
    // Resent removals are no fault; an unknown phone is.
    expect((await cloud.api('DELETE', '/devices/waiter-phones/ph-1', { token: till.token })).body.message).toBe('Already removed');
    expect((await cloud.api('DELETE', '/devices/waiter-phones/nope', { token: till.token })).status).toBe(404);
    // The phone may be given access again.
    const back = await grant({ phone_id: 'ph-1' });
    expect((await cloud.api('GET', '/waiter-calls', { token: back.body.token })).status).toBe(200);
  });

  it.each([
    [undefined, 'phone_id is required'],
    [{}, 'phone_id is required'],
    [{ phone_id: '  ' }, 'phone_id is required'],
    [{ phone_id: 'p', name: 5 }, 'name must be text'],
    [{ phone_id: 'x'.repeat(201) }, 'phone_id is too long'],
  ])('refuses %j', async (body, message) => {
    const r = await grant(body);
    expect(r).toMatchObject({ status: 400, body: { status: 'error', message } });
  });

  it('keeps the phone token out of the request log', async () => {
    await cloud.clearLog();
    await grant({ phone_id: 'ph-1', name: 'N' });
    const [entry] = (await cloud.log()).filter((e) => e.path === '/api/devices/waiter-phones');
    expect(entry.body).toEqual({ phone_id: 'ph-1', name: 'N' });
    expect(entry.headers['x-device-token']).toMatch(/^sha256:/);
  });
});

describe('payment reference precheck', () => {
  it('keeps the reference on a known order and refuses an unknown one with 404', async () => {
    const order = { id: 'ord-77', order_number: 1, total_amount: 120, items: [], status: 'pending', meta: { source: 'lan' } };
    expect((await cloud.api('POST', '/orders', { token: till.token, body: order })).status).toBe(201);
    const body = { order_id: 'ord-77', payment_method: 'telebirr', reference: ' ab-12 34 ', waiter_id: 'user-abebe', waiter_name: 'Abebe' };
    const r = await cloud.api('POST', '/payment-verifications/precheck', { token: till.token, body });
    expect(r.status).toBe(200);
    const receipt = { order_id: 'ord-77', reference: 'AB1234', payment_method: 'telebirr', status: 'pending', amount: 120, waiter_id: 'user-abebe', waiter_name: 'Abebe' };
    expect(r.body.data.receipt).toMatchObject(receipt);
    expect(r.body.receipt).toEqual(r.body.data.receipt);
    const stored = await cloud.api('GET', '/orders/ord-77', { token: till.token });
    expect(stored.body.data.order.meta).toMatchObject({ source: 'lan', waiter_receipt: receipt });

    const unknown = await cloud.api('POST', '/payment-verifications/precheck', { token: till.token, body: { ...body, order_id: 'ord-nope' } });
    expect(unknown).toMatchObject({ status: 404, body: { message: 'Order not found' } });
    for (const [bad, message] of [
      [{ ...body, reference: ' - ' }, 'Reference is required'],
      [{ ...body, payment_method: '' }, 'Payment method is required'],
      [{ ...body, order_id: 3 }, 'order_id is required'],
    ] as const) {
      expect((await cloud.api('POST', '/payment-verifications/precheck', { token: till.token, body: bad })).body.message).toBe(message);
    }
  });
});
