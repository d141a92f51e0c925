// The realtime client against a real devcloud socket.io server on loopback: device-token
// authentication, every event kind, server-side closes and the retry rules (timers injected).
import type { Socket } from 'socket.io-client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from './testing/devcloudPerFile';
import { freshCloudLayer, type FreshCloudLayer } from './testing/cloudLayer';
import { manualTimers, type ManualTimers } from './testing/manualTimers';
import { WAIT } from './testing/wait';

type RealtimeModule = typeof import('./realtimeClient');

const cloud = devcloudPerFile();
let layer: FreshCloudLayer;
let rt: RealtimeModule;
let timers: ManualTimers;
let events: EventTarget;
let online: boolean;
const clients: { dispose(): void }[] = [];
// Every socket a client opened, with how often its connect() was called.
let opened: { socket: Socket; connectCalls: number }[];


beforeEach(async () => {
  layer = await freshCloudLayer({ apiBase: cloud.apiBase });
  await layer.enroll();
  rt = await import('./realtimeClient');
  timers = manualTimers();
  events = new EventTarget();
  online = true;
  opened = [];
});
afterEach(() => {
  for (const c of clients.splice(0)) c.dispose();
  rt.realtimeClient.dispose();
  layer.dispose();
});

function client(options: Parameters<RealtimeModule['createRealtimeClient']>[0] = {}) {
  const c = rt.createRealtimeClient({
    timers,
    events,
    browserOnline: () => online,
    connectSocket: (url, opts) => {
      const real = rt.defaultSocketFactory(url, opts);
      const entry = { socket: real, connectCalls: 0 };
      const connect = real.connect.bind(real);
      real.connect = () => {
        entry.connectCalls++;
        return connect();
      };
      opened.push(entry);
      return real;
    },
    ...options,
  });
  clients.push(c);
  return c;
}

async function connected(c: { isConnected(): boolean }) {
  await vi.waitFor(() => expect(c.isConnected()).toBe(true), WAIT);
}

async function liveSockets() {
  return (await cloud.realtime()).sockets;
}

describe('connecting', () => {
  it('opens no connection without a device token or a branch id', async () => {
    const fresh = await freshCloudLayer({ apiBase: cloud.apiBase });
    const mod = await import('./realtimeClient');
    let made = 0;
    const c = mod.createRealtimeClient({ events, timers, connectSocket: () => ((made++, null) as never) });
    c.subscribeNewOrder(() => undefined);
    c.subscribeWaiterCalls(() => undefined);
    c.connect();
    expect(made).toBe(0);
    expect(c.isConnected()).toBe(false);
    c.dispose();
    fresh.dispose();
  });

  it('connects to /orders with the device token and its branch', async () => {
    const c = client();
    const off = c.subscribeNewOrder(() => undefined);
    await connected(c);
    const sockets = await liveSockets();
    expect(sockets).toHaveLength(1);
    expect(sockets[0].branch_id).toBe(cloud.demo.branch.id);
    expect(sockets[0].transport).toBe('websocket');
    // Unsubscribing keeps the connection.
    off();
    expect(c.isConnected()).toBe(true);
    expect(opened).toHaveLength(1);
  });

  it('is refused by the cloud with an unknown token', async () => {
    const c = client({ buildAuth: () => ({ deviceToken: 'f'.repeat(64) }) });
    c.subscribeNewOrder(() => undefined);
    await vi.waitFor(async () => expect((await cloud.realtime()).refused).toBe(1), WAIT);
    expect(c.isConnected()).toBe(false);
    expect(await liveSockets()).toHaveLength(0);
  });

  it('takes the origin of the API base', () => {
    const cases: [string, string, string][] = [
      ['http://127.0.0.1:8787/api', 'http://page', 'http://127.0.0.1:8787'],
      ['https://cloud.example.com/api/', 'http://page', 'https://cloud.example.com'],
      ['https://cloud.example.com:8443/v2/api', 'http://page', 'https://cloud.example.com:8443'],
      ['cloud.example.com/api', 'http://page', 'cloud.example.com'],
      ['cloud.example.com/api/', 'http://page', 'cloud.example.com'],
      ['cloud.example.com//', 'http://page', 'cloud.example.com'],
      ['', 'http://127.0.0.1:47813', 'http://127.0.0.1:47813'],
      ['   ', '', ''],
    ];
    for (const [base, page, want] of cases) expect(rt.realtimeOrigin(base, page), base).toBe(want);
  });
});

describe('events', () => {
  it('hands each subscriber the value of its event', async () => {
    const c = client();
    const got: [string, unknown[]][] = [];
    const record = (name: string) => (...args: unknown[]) => void got.push([name, args]);
    c.subscribeNewOrder(record('new'));
    c.subscribeOrderUpdated(record('updated'));
    c.subscribeItemsAdded(record('items'));
    c.subscribeReprint(record('reprint'));
    c.subscribeWaiterCalls(record('call'), record('closed'));
    c.subscribeDeviceControl(record('control'));
    await connected(c);

    const order = { id: 'o-1', total: 90 };
    const cases: [string, unknown, string, unknown[]][] = [
      ['new_order', { order }, 'new', [order]],
      ['new_order', order, 'new', [order]],
      ['order_updated', { order, extra: 1 }, 'updated', [order]],
      ['order_updated', { id: 'o-2' }, 'updated', [{ id: 'o-2' }]],
      ['order_items_added', { order, addition: { id: 'a-1' } }, 'items', [{ order, addition: { id: 'a-1' } }]],
      ['order_reprint', { order_id: 'o-1', department: 'kitchen' }, 'reprint', [{ order_id: 'o-1', department: 'kitchen' }]],
      ['order_reprint', { order_id: 'o-1' }, 'reprint', [{ order_id: 'o-1', department: null }]],
      ['waiter_call', { call: { id: 'c-1', table_number: '4' } }, 'call', [{ id: 'c-1', table_number: '4' }]],
      ['waiter_call', { id: 'c-2' }, 'call', [{ id: 'c-2' }]],
      ['waiter_call_closed', { call: { id: 'c-1' } }, 'closed', [{ id: 'c-1' }]],
      ['device_control', { anything: true }, 'control', []],
    ];
    for (const [event, payload, name, args] of cases) {
      got.length = 0;
      expect(await cloud.realtimeEmit(event, payload)).toBe(1);
      await vi.waitFor(() => expect(got).toHaveLength(1), WAIT);
      expect(got[0], `${event} ${JSON.stringify(payload)}`).toEqual([name, args]);
    }
  });

  it('keeps delivering to the others when one subscriber throws', async () => {
    const c = client();
    const seen: unknown[] = [];
    c.subscribeNewOrder(() => {
      throw new Error('broken screen');
    });
    c.subscribeNewOrder(async () => Promise.reject(new Error('broken async screen')));
    c.subscribeNewOrder((o) => void seen.push(o));
    await connected(c);
    await cloud.realtimeEmit('new_order', { order: { id: 'o-9' } });
    await vi.waitFor(() => expect(seen).toEqual([{ id: 'o-9' }]), WAIT);
  });

  it('delivers to the till it is meant for only', async () => {
    const c = client();
    const seen: unknown[] = [];
    c.subscribeWaiterCalls((call) => void seen.push(call));
    await connected(c);
    const [mine] = await liveSockets();
    expect(await cloud.realtimeEmit('waiter_call', { call: { id: 'x' } }, { device: 'another-device' })).toBe(0);
    expect(await cloud.realtimeEmit('waiter_call', { call: { id: 'y' } }, { branch: 'another-branch' })).toBe(0);
    expect(await cloud.realtimeEmit('waiter_call', { call: { id: 'z' } }, { device: mine.device_id })).toBe(1);
    await vi.waitFor(() => expect(seen).toEqual([{ id: 'z' }]), WAIT);
  });
});

describe('reconnecting', () => {
  it('calls the reconnect handlers on every connection after the first', async () => {
    const c = client();
    let reconnects = 0;
    c.subscribeReconnect(() => void reconnects++);
    await connected(c);
    expect(reconnects).toBe(0);
    // A lost transport: the library reconnects by itself.
    for (const n of [1, 2]) {
      expect(await cloud.realtimeClose({ transport: true })).toBe(1);
      await vi.waitFor(() => expect(reconnects).toBe(n), WAIT);
      await connected(c);
    }
    expect(opened).toHaveLength(1);
    expect(timers.pending()).toEqual([]);
  });

  it('after a close by the server, tries once more 30 s later', async () => {
    const c = client();
    let reconnects = 0;
    c.subscribeReconnect(() => void reconnects++);
    await connected(c);
    expect(await cloud.realtimeClose()).toBe(1);
    await vi.waitFor(() => expect(c.isConnected()).toBe(false), WAIT);
    expect(timers.pending()).toHaveLength(1);
    const before = opened[0].connectCalls;

    timers.advance(rt.SERVER_DISCONNECT_RETRY_MS - 1);
    expect(opened[0].connectCalls).toBe(before);
    timers.advance(1);
    expect(opened[0].connectCalls).toBe(before + 1);
    expect(timers.pending()).toEqual([]);
    await connected(c);
    expect(reconnects).toBe(1);
    expect((await cloud.realtime()).handshakes).toBe(2);
    expect(opened).toHaveLength(1);
  });

  it('skips that retry when the browser is offline then', async () => {
    const c = client();
    c.subscribeDeviceControl(() => undefined);
    await connected(c);
    await cloud.realtimeClose();
    await vi.waitFor(() => expect(c.isConnected()).toBe(false), WAIT);
    const before = opened[0].connectCalls;
    online = false;
    timers.advance(rt.SERVER_DISCONNECT_RETRY_MS);
    expect(opened[0].connectCalls).toBe(before);
    expect(timers.pending()).toEqual([]);
    // The browser coming back online reconnects.
    online = true;
    events.dispatchEvent(new Event('online'));
    await connected(c);
  });

  it('a second server close replaces the pending retry, and a disconnect cancels it', async () => {
    const c = client();
    c.subscribeDeviceControl(() => undefined);
    await connected(c);
    await cloud.realtimeClose();
    await vi.waitFor(() => expect(c.isConnected()).toBe(false), WAIT);
    c.connect();
    await connected(c);
    await cloud.realtimeClose();
    await vi.waitFor(() => expect(c.isConnected()).toBe(false), WAIT);
    expect(timers.pending()).toHaveLength(1);
    c.disconnect();
    expect(timers.pending()).toEqual([]);
  });

  it('follows the browser offline and online', async () => {
    const c = client();
    c.subscribeNewOrder(() => undefined);
    await connected(c);
    events.dispatchEvent(new Event('offline'));
    expect(c.isConnected()).toBe(false);
    await vi.waitFor(async () => expect(await liveSockets()).toHaveLength(0), WAIT);
    events.dispatchEvent(new Event('online'));
    await connected(c);
    expect(await liveSockets()).toHaveLength(1);
    expect(opened).toHaveLength(1);
  });

  it('closes on sign-out', async () => {
    rt.realtimeClient.subscribeNewOrder(() => undefined);
    await connected(rt.realtimeClient);
    const session = layer.authSession.createAuthSession(() => layer.auth.authAdapter as never);
    session.logout();
    expect(rt.realtimeClient.isConnected()).toBe(false);
    await vi.waitFor(async () => expect(await liveSockets()).toHaveLength(0), WAIT);
    // The sign-out's own call to the cloud ends within this test.
    await vi.waitFor(async () => {
      const out = (await cloud.log()).find((e) => e.path === '/api/auth/logout');
      expect(out?.status).toBeTypeOf('number');
    }, WAIT);
  });
});

describe('orders into the local database', () => {
  it('stores pushed orders, tells the screens and the sync status', async () => {
    const c = client();
    const persisted: unknown[][] = [];
    const changes: unknown[] = [];
    let notified = 0;
    const target = new EventTarget();
    target.addEventListener('local-data-changed', (e) => void changes.push((e as CustomEvent).detail));
    const undo = rt.wireRealtimeToLocalDb({
      client: c,
      target,
      persistServerOrders: async (orders) => void persisted.push(orders),
      notifyListeners: () => void notified++,
    });
    // Once per page.
    expect(rt.wireRealtimeToLocalDb({ client: c, persistServerOrders: () => undefined })).toBe(undo);
    await connected(c);

    await cloud.realtimeEmit('new_order', { order: { id: 'o-1' } });
    await vi.waitFor(() => expect(notified).toBe(1), WAIT);
    await cloud.realtimeEmit('order_updated', { id: 'o-1', status: 'done' });
    await vi.waitFor(() => expect(notified).toBe(2), WAIT);
    // Without an order nothing is stored, but the screens still hear of it.
    await cloud.realtimeEmit('new_order', null);
    await vi.waitFor(() => expect(notified).toBe(3), WAIT);
    expect(persisted).toEqual([[{ id: 'o-1' }], [{ id: 'o-1', status: 'done' }]]);
    expect(changes).toEqual([
      { type: 'order', order: { id: 'o-1' } },
      { type: 'order', order: { id: 'o-1', status: 'done' } },
      { type: 'order', order: null },
    ]);
    undo();
  });

  it('drops an event whose order cannot be stored, with a warning', async () => {
    const c = client();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    let notified = 0;
    const undo = rt.wireRealtimeToLocalDb({
      client: c,
      target: null,
      persistServerOrders: async () => Promise.reject(new Error('disk full')),
      notifyListeners: () => void notified++,
    });
    await connected(c);
    await cloud.realtimeEmit('new_order', { order: { id: 'o-1' } });
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith('[realtime] Failed to persist pushed order', expect.anything()), WAIT);
    expect(notified).toBe(0);
    undo();
    warn.mockRestore();
  });
});
