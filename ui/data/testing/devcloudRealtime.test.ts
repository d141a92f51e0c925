// devcloud's realtime server and its announcement and waiter-call routes, as a real process:
// who may connect, who gets which event, and the input the routes refuse.
import Database from 'better-sqlite3';
import { io, type Socket } from 'socket.io-client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { httpJson } from '../../../devcloud/testing/devcloud.mjs';
import { devcloudPerFile } from './devcloudPerFile';
import { WAIT } from './wait';

const cloud = devcloudPerFile();
let till: { token: string; device_id: string; branch_id: string };
const sockets: Socket[] = [];

beforeEach(async () => {
  till = await cloud.enroll();
});
afterEach(() => {
  for (const s of sockets.splice(0)) s.disconnect();
});

function open(auth: Record<string, unknown>, extra: Record<string, unknown> = {}) {
  const s = io(`${cloud.origin}/orders`, { auth, forceNew: true, reconnection: false, transports: ['websocket'], ...extra });
  sockets.push(s);
  return s;
}

function outcome(s: Socket): Promise<string> {
  return new Promise((resolve) => {
    s.once('connect', () => resolve('connected'));
    s.once('connect_error', (e) => resolve(`refused: ${e.message}`));
  });
}

describe('realtime connections', () => {
  it('admits enrolled, unrevoked devices only', async () => {
    const revoked = await cloud.enroll('Old till');
    const db = new Database(cloud.dbFile);
    db.prepare('UPDATE devices SET revoked_at = ? WHERE id = ?').run(new Date().toISOString(), revoked.device_id);
    db.close();
    const cases: [Record<string, unknown>, string][] = [
      [{ deviceToken: till.token }, 'connected'],
      [{ deviceToken: till.token, branchId: 'another-branch' }, 'connected'],
      [{}, 'refused: Device is not enrolled'],
      [{ branchId: till.branch_id }, 'refused: Device is not enrolled'],
      [{ deviceToken: 42 }, 'refused: Device is not enrolled'],
      [{ deviceToken: 'a'.repeat(64) }, 'refused: Unknown device token'],
      [{ deviceToken: revoked.token }, 'refused: This device has been revoked'],
    ];
    for (const [auth, want] of cases) expect(await outcome(open(auth)), JSON.stringify(auth)).toBe(want);
    const status = await cloud.realtime();
    expect(status.handshakes).toBe(cases.length);
    expect(status.refused).toBe(5);
    // A device asking for another branch still hears its own.
    expect(status.sockets.map((s) => s.branch_id)).toEqual([till.branch_id, till.branch_id]);
  });

  it('refuses pages of other origins on both transports', async () => {
    for (const transport of ['websocket', 'polling']) {
      const s = open({ deviceToken: till.token }, { transports: [transport], extraHeaders: { origin: 'http://evil.example' } });
      expect(await outcome(s), transport).toMatch(/^refused/);
    }
    const polling = await httpJson(`${cloud.origin}/socket.io/?EIO=4&transport=polling`, { headers: { origin: 'http://evil.example' } });
    expect(polling.status).toBe(403);
    const own = await httpJson(`${cloud.origin}/socket.io/?EIO=4&transport=polling`, { headers: { origin: 'till://app' } });
    expect(own.status).toBe(200);
    expect(own.headers['access-control-allow-origin']).toBe('till://app');
  });

  it('emits to all, one device or one branch, and closes from the server side', async () => {
    const other = await cloud.enroll('Second till');
    const a = open({ deviceToken: till.token });
    const b = open({ deviceToken: other.token });
    const ready = [outcome(a), outcome(b)];
    expect(await Promise.all(ready)).toEqual(['connected', 'connected']);
    const got: string[] = [];
    a.on('ping_me', (p) => got.push(`a:${p.n}`));
    b.on('ping_me', (p) => got.push(`b:${p.n}`));
    expect(await cloud.realtimeEmit('ping_me', { n: 1 })).toBe(2);
    expect(await cloud.realtimeEmit('ping_me', { n: 2 }, { device: other.device_id })).toBe(1);
    expect(await cloud.realtimeEmit('ping_me', { n: 3 }, { branch: till.branch_id })).toBe(2);
    expect(await cloud.realtimeEmit('ping_me', { n: 4 }, { branch: 'nowhere' })).toBe(0);
    await vi.waitFor(() => expect(got.sort()).toEqual(['a:1', 'a:3', 'b:1', 'b:2', 'b:3']), WAIT);

    const reason = new Promise((resolve) => a.once('disconnect', resolve));
    expect(await cloud.realtimeClose({ device: till.device_id })).toBe(1);
    expect(await reason).toBe('io server disconnect');
    expect((await cloud.realtime()).sockets.map((s) => s.device_id)).toEqual([other.device_id]);

    const bad = await httpJson(`${cloud.origin}/__dev/realtime/emit`, { method: 'POST', body: { payload: 1 } });
    expect(bad.status).toBe(400);
  });
});

describe('announcement and waiter-call routes', () => {
  it('records view, click and dismiss only, for announcements the device may see', async () => {
    await cloud.announce({ id: 'mine', title: 'Hello' });
    await cloud.announce({ id: 'elsewhere', title: 'Other branch', branch_id: 'branch-other' });
    await cloud.announce({ id: 'expired', title: 'Old', expires_in_ms: -1000 });
    const active = await cloud.api('GET', '/announcements/active', { token: till.token });
    expect(active.status).toBe(200);
    expect(active.body.items.map((a: { id: string }) => a.id)).toEqual(['mine']);

    const cases: [string, unknown, number][] = [
      ['mine', { kind: 'view' }, 201],
      ['mine', { kind: 'click', user_id: 'user-cashier' }, 201],
      ['mine', { kind: 'dismiss' }, 201],
      ['mine', { kind: 'delete' }, 400],
      ['mine', {}, 400],
      ['mine', undefined, 400],
      ['elsewhere', { kind: 'view' }, 404],
      ['nope', { kind: 'view' }, 404],
    ];
    for (const [id, body, status] of cases) {
      const r = await cloud.api('POST', `/announcements/${id}/events`, { token: till.token, body });
      expect(r.status, `${id} ${JSON.stringify(body)}`).toBe(status);
    }
    const events = await cloud.announcementEvents();
    expect(events.map((e) => [e.kind, e.user_id, e.device_id])).toEqual([
      ['view', null, till.device_id],
      ['click', 'user-cashier', till.device_id],
      ['dismiss', null, till.device_id],
    ]);
    expect((await cloud.api('GET', '/announcements/active')).status).toBe(401);
  });

  it('acknowledges a call of its own branch once and tells the branch', async () => {
    const s = open({ deviceToken: till.token });
    expect(await outcome(s)).toBe('connected');
    const closed: unknown[] = [];
    s.on('waiter_call_closed', (p) => closed.push(p));
    await cloud.waiterCall({ id: 'c-1', table_number: 4, kind: 'bill', quiet: true });
    await cloud.waiterCall({ id: 'c-far', table_number: 1, branch_id: 'nowhere' }).catch((e) => e);

    const list = await cloud.api('GET', '/waiter-calls', { token: till.token });
    expect(list.body.data).toEqual([expect.objectContaining({ id: 'c-1', table_number: '4', kind: 'bill', status: 'open' })]);

    const first = await cloud.api('POST', '/waiter-calls/c-1/ack', { token: till.token, body: { by: 'Dawit Haile' } });
    expect(first.status).toBe(200);
    expect(first.body.data).toMatchObject({ status: 'acknowledged', acked_by: 'Dawit Haile' });
    await vi.waitFor(() => expect(closed).toEqual([{ call: expect.objectContaining({ id: 'c-1', status: 'acknowledged' }) }]), WAIT);
    const again = await cloud.api('POST', '/waiter-calls/c-1/ack', { token: till.token, body: { by: 'Someone else' } });
    expect(again.status).toBe(200);
    expect(again.body.data.acked_by).toBe('Dawit Haile');
    expect((await cloud.api('GET', '/waiter-calls', { token: till.token })).body.data).toEqual([]);

    expect((await cloud.api('POST', '/waiter-calls/missing/ack', { token: till.token, body: {} })).status).toBe(404);
    expect((await cloud.api('POST', '/waiter-calls/c-1/ack', { token: till.token, body: { by: 7 } })).status).toBe(400);
    expect((await cloud.api('POST', '/waiter-calls/c-1/ack', { token: till.token, body: { by: 'x'.repeat(101) } })).status).toBe(400);
  });

  it('refuses bad admin input for announcements and calls', async () => {
    const post = (route: string, body: unknown) => httpJson(`${cloud.origin}${route}`, { method: 'POST', body });
    const cases: [string, unknown, number][] = [
      ['/__dev/waiter-calls', {}, 400],
      ['/__dev/waiter-calls', { table_number: '2', kind: 'dance' }, 400],
      ['/__dev/waiter-calls', { table_number: '2', branch_id: 'nowhere' }, 404],
      ['/__dev/waiter-calls', { table_number: '2', id: 'dup', quiet: true }, 201],
      ['/__dev/waiter-calls', { table_number: '2', id: 'dup', quiet: true }, 409],
      ['/__dev/announcements', 'text', 400],
      ['/__dev/announcements', { title: 'x', window: 5 }, 400],
      ['/__dev/announcements', { title: 'x', window: { starts_in_ms: 'soon' } }, 400],
      ['/__dev/announcements', { id: 'a', title: 'x' }, 201],
      ['/__dev/announcements', { id: 'a', title: 'x' }, 409],
    ];
    for (const [route, body, status] of cases) expect((await post(route, body)).status, `${route} ${JSON.stringify(body)}`).toBe(status);
  });
});

describe('the waiter order route', () => {
  const line = (over: Record<string, unknown> = {}) => ({ menu_item_id: 'm-1', menu_item_name: 'Macchiato', quantity: 2, unit_price: 45, ...over });

  it('stores the order as a pushed one and tells the branch with new_order', async () => {
    const s = open({ deviceToken: till.token });
    expect(await outcome(s)).toBe('connected');
    const heard: { order: Record<string, unknown> }[] = [];
    s.on('new_order', (p) => heard.push(p));
    const placed = await cloud.placeOrder({ id: 'w-1', table_number: '4', waiter_id: 'user-sara', status: 'pending', items: [line()] });
    expect(placed.delivered).toBe(1);
    expect(placed.order).toMatchObject({ id: 'w-1', table_number: '4', waiter_id: 'user-sara', status: 'pending', total_amount: 90 });
    expect(placed.order.order_number).toEqual(expect.any(Number));
    await vi.waitFor(() => expect(heard).toEqual([{ order: placed.order }]), WAIT);

    // The till reads it back as any pushed order, and a quiet one reaches nobody.
    const read = await cloud.api('GET', '/orders/w-1', { token: till.token });
    expect(read.body.data.order).toMatchObject({ id: 'w-1', order_number: placed.order.order_number, items: [expect.objectContaining({ subtotal: 90 })] });
    const quiet = await cloud.placeOrder({ id: 'w-2', items: [line()], total_amount: 80, quiet: true });
    expect([quiet.delivered, quiet.order.total_amount, quiet.order.order_number]).toEqual([0, 80, placed.order.order_number + 1]);
    expect(heard).toHaveLength(1);
  });

  it('refuses bad orders and stores nothing of them', async () => {
    const post = (body: unknown) => httpJson(`${cloud.origin}/__dev/orders`, { method: 'POST', body });
    const cases: [unknown, number, string][] = [
      ['text', 400, 'An order object is required'],
      [{ items: [line()] }, 400, 'Order id is required'],
      [{ id: 'bad-1', items: 'two coffees' }, 400, 'items must be a list'],
      [{ id: 'bad-2', items: [line({ quantity: 0 })] }, 400, 'Item 1 has an invalid quantity'],
      [{ id: 'bad-3', items: [line()], branch_id: 'nowhere' }, 404, 'Branch not found'],
    ];
    for (const [body, status, message] of cases) {
      const r = await post(body);
      expect([r.status, r.body.message], JSON.stringify(body)).toEqual([status, message]);
    }
    for (const id of ['bad-1', 'bad-2', 'bad-3']) expect((await cloud.api('GET', `/orders/${id}`, { token: till.token })).status).toBe(404);
  });
});
