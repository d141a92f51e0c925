// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// Payment holds between tills and changes sent to the till that took an order, over a real
// SQLite file and a real devcloud. The other tills are cross-till instances of this page whose
// peer calls reach each other's answers with the hub's error texts.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { freshCloudLayer, type FreshCloudLayer } from '../data/testing/cloudLayer';
import { manualTimers, type ManualTimers } from '../data/testing/manualTimers';
import type { PeerCrossTill } from './crossTillPeer';

const cloud = devcloudPerFile();
let layer: FreshCloudLayer;
let peer: typeof import('./crossTillPeer');
let cross: typeof import('../services/crossTill');
let payments: typeof import('../services/payments');
let common: typeof import('../services/orderCommon');
let timers: ManualTimers;
let online: boolean;

type Row = Record<string, any>;

interface Net {
  tills: Map<string, PeerCrossTill>;
  // Tills whose calls fail with this text instead of reaching them.
  failing: Map<string, string>;
  // Tills that take a call and never answer.
  silent: Set<string>;
  calls: { from: string; to: string; kind: string; body: Row }[];
  // Calls held on the way, by "from->to", until the promise settles.
  gates: Map<string, Promise<void>>;
  merged: { table: string; rows: unknown; from: string }[];
  till(id: string, code: string | null): PeerCrossTill;
}

function network(): Net {
  const net: Net = {
    tills: new Map(),
    failing: new Map(),
    silent: new Set(),
    calls: [],
    gates: new Map(),
    merged: [],
    till(id, code) {
      const t = peer.createPeerCrossTill({
        listPeers: async () => [...net.tills.keys()].filter((k) => k !== id).map((server_id) => ({ server_id })),
        callPeer: async (to, kind, body) => {
          net.calls.push({ from: id, to, kind, body });
          // The call leaves this page before the other till sees it.
          await Promise.resolve();
          await net.gates.get(`${id}->${to}`);
          const failure = net.failing.get(to);
          if (failure) throw failure;
          if (net.silent.has(to)) return new Promise<Row>(() => undefined);
          const other = net.tills.get(to);
          if (!other) throw `unknown_peer: till ${to} is not on the network`;
          try {
            return JSON.parse(JSON.stringify(await other.answer(kind as never, id, JSON.parse(JSON.stringify(body)))));
          } catch (e) {
            throw `http: ${e instanceof Error ? e.message : String(e)}`;
          }
        },
        mergePeerOrders: async (rows, from) => {
          net.merged.push({ table: 'orders', rows, from });
          return 0;
        },
        mergePeerPayments: async (rows, from) => {
          net.merged.push({ table: 'payments', rows, from });
          return 0;
        },
        isPeerOnlyRow: cross.localOnlyCrossTill.isPeerOnlyRow,
        selfId: () => id,
        selfCode: () => code,
        isOnline: () => online,
        now: () => timers.now(),
        timers,
        cloudOrder: peer.fetchCloudOrder,
      });
      net.tills.set(id, t);
      return t;
    },
  };
  return net;
}

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  layer = await freshCloudLayer({ apiBase: cloud.apiBase });
  await layer.enroll();
  peer = await import('./crossTillPeer');
  cross = await import('../services/crossTill');
  payments = await import('../services/payments');
  common = await import('../services/orderCommon');
  timers = manualTimers();
  online = false;
  layer.setOnline(false);
});
afterEach(async () => {
  await payments?.settlePaymentPushes();
  await common?.settleBackgroundWork();
  vi.restoreAllMocks();
  layer?.dispose();
});

function rows(table: string, where = '1 = 1', ...args: unknown[]): Row[] {
  return (layer.bridge.connection().prepare(`SELECT * FROM ${table} WHERE ${where}`).all(...args) as Row[]).map((r) => ({
    ...r,
    ...JSON.parse(String(r.raw_json)),
    synced: r.synced,
  }));
}

async function seedOrder(id: string, extra: Row = {}) {
  await layer.rows.upsertRow('orders', {
    id,
    status: 'pending',
    payment_status: 'pending',
    total_amount: 90,
    created_at: '2026-01-05T08:00:00.000Z',
    items: [{ id: `${id}-l1`, menu_item_id: 'item-macchiato', quantity: 2, unit_price: 45, subtotal: 90 }],
    synced: 1,
    ...extra,
  });
}

async function seedPayment(id: string, orderId: string, extra: Row = {}) {
  await layer.rows.upsertRow('payments', { id, order_id: orderId, amount: 90, payment_method: 'cash', status: 'paid', synced: 1, ...extra });
}

describe('the hold book', () => {
  it('holds an order with no till listed, online or not, without calling any till, and refuses a second attempt here', async () => {
    for (const [name, isOnline, listed] of [
      ['online with no till listed', true, false],
      ['offline with no till listed', false, false],
    ] as const) {
      const net = network();
      online = isOnline;
      const a = net.till('a', 'A');
      if (listed) net.till('b', 'B');
      await a.reservePaymentHold({ id: 'o1' });
      expect(net.calls, name).toEqual([]);
      // A till that cannot see this one yet still learns that it is paying.
      expect(await a.answer('reserve', 'c', { order_id: 'o1', till_code: 'C' }), name).toEqual({ ok: false, reason: 'busy', till_code: 'A', till: 'a' });
      await expect(a.reservePaymentHold({ id: 'o1' }), name).rejects.toThrow('This order is already being paid on this till.');
      a.releasePaymentHold('o1');
      await expect(a.reservePaymentHold({ id: 'o1' }), name).resolves.toBeUndefined();
    }
  });

  it('does not pay an order it granted to another till, online too', async () => {
    const net = network();
    const a = net.till('a', 'A');
    expect(await a.answer('reserve', 'b', { order_id: 'o1', till_code: 'B' })).toEqual({ ok: true });
    online = true;
    const attempt = a.reservePaymentHold({ id: 'o1' });
    await expect(attempt).rejects.toBeInstanceOf(cross.PaymentHoldError);
    await expect(attempt).rejects.toThrow('Till B is taking payment for this order right now.');
  });

  it('of two tills reserving one order at once, the smaller server id wins, online or not', async () => {
    for (const [winnerCode, message, isOnline] of [
      ['A', 'Till A is taking payment for this order right now.', false],
      [null, 'another till is taking payment for this order right now.', false],
      ['A', 'Till A is taking payment for this order right now.', true],
    ] as const) {
      online = isOnline;
      const net = network();
      const a = net.till('a', winnerCode);
      const b = net.till('b', 'B');
      const [ra, rb] = await Promise.allSettled([a.reservePaymentHold({ id: 'o1' }), b.reservePaymentHold({ id: 'o1' })]);
      expect(ra.status).toBe('fulfilled');
      expect(rb.status === 'rejected' && rb.reason).toBeInstanceOf(cross.PaymentHoldError);
      expect(rb.status === 'rejected' && rb.reason.message).toBe(message);
      expect(b.book.own.has('o1')).toBe(false);
      expect(net.calls.map((c) => `${c.from}->${c.to}:${c.kind}`).sort()).toEqual(['a->b:reserve', 'b->a:reserve']);
    }
  });

  it('of three tills reserving at once, the smallest id wins even when the two others granted each other first', async () => {
    const net = network();
    const a = net.till('a', 'A');
    const b = net.till('b', 'B');
    const c = net.till('c', 'C');
    // A's calls are slow, and C's call to B lands after B has given up: B and C each hold a grant
    // for the other when A's reserves arrive.
    const gate = (key: string) => {
      let open!: () => void;
      net.gates.set(key, new Promise<void>((r) => (open = r)));
      return open;
    };
    const [openAB, openAC, openCB] = [gate('a->b'), gate('a->c'), gate('c->b')];
    const ra = a.reservePaymentHold({ id: 'o1' });
    const rb = b.reservePaymentHold({ id: 'o1' });
    const rc = c.reservePaymentHold({ id: 'o1' });
    await expect(rb).rejects.toThrow('Till A is taking payment for this order right now.');
    openCB();
    await expect(rc).rejects.toThrow('Till A is taking payment for this order right now.');
    expect(b.book.held.get('o1')?.till).toBe('c');
    expect(c.book.held.get('o1')?.till).toBe('b');
    openAB();
    openAC();
    await expect(ra).resolves.toBeUndefined();
    expect(a.book.ownActive('o1')).toBeTruthy();
  });

  it('a till refused by two others deciding at once names the one that wins, the smallest id', async () => {
    const net = network();
    // C lists B before A.
    const b = net.till('b', 'B');
    const a = net.till('a', 'A');
    const c = net.till('c', 'C');
    // B is still deciding (A's reserve has not reached it) when C asks.
    let openAB!: () => void;
    net.gates.set('a->b', new Promise<void>((r) => (openAB = r)));
    const racing = [a.reservePaymentHold({ id: 'o1' }), b.reservePaymentHold({ id: 'o1' }), c.reservePaymentHold({ id: 'o1' })];
    await Promise.allSettled([racing[2]]);
    openAB();
    const [ra, rb, rc] = await Promise.allSettled(racing);
    expect(ra.status).toBe('fulfilled');
    expect(rb.status === 'rejected' && rb.reason.message).toBe('Till A is taking payment for this order right now.');
    expect(rc.status === 'rejected' && rc.reason.message).toBe('Till A is taking payment for this order right now.');
  });

  it('a granted hold answers busy to a later reserve, even from a smaller server id, until it ends', async () => {
    const net = network();
    const m = net.till('m', 'M');
    net.till('z', 'Z');
    await m.reservePaymentHold({ id: 'o1' });
    expect(await m.answer('reserve', 'a', { order_id: 'o1', till_code: 'A' })).toEqual({ ok: false, reason: 'busy', till_code: 'M', till: 'm' });
    expect(m.book.own.get('o1')).toMatchObject({ yielded: false });
    m.releasePaymentHold('o1');
    expect(await m.answer('reserve', 'a', { order_id: 'o1', till_code: 'A' })).toEqual({ ok: true });
  });

  it('a reserve whose payment read starts before this till ends its hold answers busy', async () => {
    const net = network();
    const m = net.till('m', 'M');
    await m.reservePaymentHold({ id: 'o1' });
    // The hold ends (the payment written) after the read began: the read may not show it.
    const answer = m.answer('reserve', 'a', { order_id: 'o1', till_code: 'A' });
    m.releasePaymentHold('o1');
    expect(await answer).toEqual({ ok: false, reason: 'busy', till_code: 'M', till: 'm' });
    expect(await m.answer('reserve', 'a', { order_id: 'o1', till_code: 'A' })).toEqual({ ok: true });
  });

  it('a hold this till gives up while a reserve is read leaves the order to the caller', async () => {
    const net = network();
    const b = net.till('b', 'B');
    let refuse!: (a: Row) => void;
    let asked = false;
    net.tills.set('x', {
      answer: () => {
        asked = true;
        return new Promise<Row>((resolve) => (refuse = resolve));
      },
    } as unknown as PeerCrossTill);
    const attempt = b.reservePaymentHold({ id: 'o1' });
    await vi.waitFor(() => expect(asked).toBe(true));
    const answer = b.answer('reserve', 'z', { order_id: 'o1', till_code: 'Z' });
    refuse({ ok: false, reason: 'busy', till_code: 'X' });
    await expect(attempt).rejects.toThrow('Till X is taking payment for this order right now.');
    expect(await answer).toEqual({ ok: true });
  });

  it('answers paid for an order with a live payment, naming this till only when the payment was made here', async () => {
    const cases: [string, Row | null, Row][] = [
      ['made here', {}, { ok: false, reason: 'paid', till_code: 'A' }],
      ['from another till', { peer_origin: 'b' }, { ok: false, reason: 'paid', till_code: null }],
      ['cancelled', { status: 'CANCELLED' }, { ok: true }],
      ['a department part-payment', { meta: { scope: 'department' } }, { ok: true }],
      ['none', null, { ok: true }],
    ];
    const net = network();
    const a = net.till('a', 'A');
    for (const [i, [name, payment, answer]] of cases.entries()) {
      const orderId = `o${i}`;
      if (payment) await seedPayment(`p${i}`, orderId, payment);
      expect(await a.answer('reserve', 'c', { order_id: orderId, till_code: null }), name).toEqual(answer);
    }
    const b = net.till('b', 'B');
    await expect(b.reservePaymentHold({ id: 'o0' })).rejects.toThrow('This order was already paid on Till A.');
    await expect(b.reservePaymentHold({ id: 'o1' })).rejects.toThrow('This order was already paid on another till.');
  });

  it('holds expire after 30 s, and a repeated reserve renews the caller\u2019s hold', async () => {
    const net = network();
    const a = net.till('a', 'A');
    expect(await a.answer('reserve', 'b', { order_id: 'o1', till_code: 'B' })).toEqual({ ok: true });
    timers.advance(20_000);
    expect(await a.answer('reserve', 'b', { order_id: 'o1', till_code: 'B' })).toEqual({ ok: true });
    expect(await a.answer('reserve', 'c', { order_id: 'o1', till_code: 'C' })).toEqual({ ok: false, reason: 'busy', till_code: 'B', till: 'b' });
    timers.advance(20_000);
    await expect(a.reservePaymentHold({ id: 'o1' })).rejects.toThrow('Till B is taking payment for this order right now.');
    timers.advance(10_001);
    await a.reservePaymentHold({ id: 'o1' });
    a.releasePaymentHold('o1');
    // The own hold ends by itself too.
    timers.advance(30_001);
    expect(await a.answer('reserve', 'b', { order_id: 'o1', till_code: 'B' })).toEqual({ ok: true });
  });

  it('a till that fails or never answers does not block the payment', async () => {
    const net = network();
    const a = net.till('a', 'A');
    net.till('b', 'B');
    net.till('c', 'C');
    net.failing.set('b', 'unreachable: connection refused');
    net.silent.add('c');
    const attempt = a.reservePaymentHold({ id: 'o1' });
    // The failed call is done with; the silent one is waited for.
    await vi.waitFor(() => expect(net.calls).toHaveLength(2));
    await vi.waitFor(() => expect(timers.pending()).toHaveLength(1));
    timers.advance(2_500);
    await expect(attempt).resolves.toBeUndefined();
    expect(a.book.own.get('o1')).toMatchObject({ yielded: false, deciding: false });
  });

  it('refuses a reserve or a forwarded change without its id', async () => {
    const net = network();
    const a = net.till('a', 'A');
    for (const [kind, body, message] of [
      ['reserve', {}, 'order_id is required'],
      ['reserve', 'not an object', 'order_id is required'],
      ['add_items', { items: [] }, 'order_id is required'],
      ['cancel_item', { item_id: 'x' }, 'order_id is required'],
      ['update_status', null, 'order_id is required'],
      ['confirm_payment', { data: {} }, 'payment_id is required'],
      ['payment_status', [], 'payment_id is required'],
    ] as const) {
      await expect(a.answer(kind, 'b', body as never), kind).rejects.toThrow(message);
    }
  });
});

describe('forwarding to the till that took the order', () => {
  const order = { id: 'o1', peer_origin: 'a', peer_uploaded: false, till_code: 'A' };
  const unreachable =
    "This order was taken on Till A, which isn't reachable right now. Make the change there, or try again when it's back on the network or the internet returns.";

  it('turns the hub\u2019s failures into messages for the cashier', async () => {
    const cases: [string, string][] = [
      ['unreachable: connection refused', unreachable],
      ['unknown_peer: till a is not on the network', unreachable],
      ['peer_sync_off: no branch key yet', unreachable],
      ['bad_signature: till a answered without a valid signature (HTTP 401)', unreachable],
      [
        "clock_skew: The two tills' clocks differ by more than 5 minutes",
        "This order was taken on Till A, and that till's clock and this one differ by more than 5 minutes, so they can't trust each other. Set the correct date and time on both tills, or make the change on Till A.",
      ],
    ];
    const net = network();
    const b = net.till('b', 'B');
    for (const [failure, message] of cases) {
      net.failing.set('a', failure);
      const attempt = b.forwardToOriginTill(order, 'update_status', { order_id: 'o1', status_data: { status: 'done' } });
      await expect(attempt, failure).rejects.toBeInstanceOf(cross.PeerForwardError);
      await expect(attempt, failure).rejects.toThrow(message);
    }
    net.failing.set('a', 'unreachable: no address');
    await expect(b.forwardToOriginTill({ ...order, till_code: undefined, meta: { till_code: 'A' } }, 'add_items', { order_id: 'o1' })).rejects.toThrow(unreachable);
    await expect(b.forwardToOriginTill({ ...order, till_code: undefined }, 'add_items', { order_id: 'o1' })).rejects.toThrow(
      "This order was taken on the till that took it, which isn't reachable right now.",
    );
  });

  it('shows the origin\u2019s refusal as its message alone', async () => {
    const net = network();
    const b = net.till('b', 'B');
    for (const [failure, message] of [
      ['http: Item not found on this order', 'Item not found on this order'],
      ['http:   ', 'The other till refused the change.'],
      ['no code here', 'no code here'],
    ]) {
      net.failing.set('a', failure);
      await expect(b.forwardToOriginTill(order, 'cancel_item', { order_id: 'o1', item_id: 'x' }), failure).rejects.toThrow(new Error(message));
    }
    // A real refusal of the origin, carried over the hub's text.
    net.failing.clear();
    net.till('a', 'A');
    await seedOrder('o1');
    await expect(b.forwardToOriginTill(order, 'cancel_item', { order_id: 'o1', item_id: 'nope' })).rejects.toThrow(new Error('Item not found on this order'));
  });

  it('leaves rows of this till, uploaded rows and calls from a peer to the caller', async () => {
    const net = network();
    const b = net.till('b', 'B');
    for (const [o, body] of [
      [{ id: 'o1' }, {}],
      [{ ...order, peer_uploaded: true }, {}],
      [order, { _from_peer: true }],
    ] as const) {
      expect(await b.forwardToOriginTill(o, 'add_items', body)).toBeNull();
    }
    expect(net.calls).toEqual([]);
  });

  it('applies the change here when the origin is unreachable but the cloud has the order, marking it uploaded', async () => {
    const net = network();
    const b = net.till('b', 'B');
    net.failing.set('a', 'unreachable: connection refused');
    await seedOrder('o1', { peer_origin: 'a', peer_uploaded: false, till_code: 'A' });
    online = true;
    // The cloud lacks it: nothing to fall back on.
    await expect(b.forwardToOriginTill(order, 'add_items', { order_id: 'o1' })).rejects.toThrow(unreachable);
    expect(rows('orders', 'id = ?', 'o1')[0].peer_uploaded).toBe(false);

    const token = layer.enrollment.getDeviceToken()!;
    const up = await cloud.api('POST', '/orders/sync', {
      token,
      body: { orders: [{ id: 'o1', items: [{ menu_item_id: 'item-macchiato', quantity: 2, unit_price: 45, subtotal: 90 }], total_amount: 90, created_at: '2026-01-05T08:00:00.000Z' }] },
    });
    expect(up.status).toBe(200);
    expect(await b.forwardToOriginTill(order, 'add_items', { order_id: 'o1' })).toBeNull();
    expect(rows('orders', 'id = ?', 'o1')[0]).toMatchObject({ peer_uploaded: true, peer_origin: 'a' });

    // Offline the cloud is not asked.
    online = false;
    await seedOrder('o2', { peer_origin: 'a', peer_uploaded: false });
    await expect(b.forwardToOriginTill({ ...order, id: 'o2' }, 'update_status', { order_id: 'o2' })).rejects.toThrow(unreachable);
  });

  it('merges the order and payment the origin answers with', async () => {
    const net = network();
    const b = net.till('b', 'B');
    net.till('a', 'A');
    await seedOrder('o1');
    const answer = await b.forwardToOriginTill(order, 'update_status', { order_id: 'o1', status_data: { status: 'cancelled' } });
    expect(answer?.order).toMatchObject({ id: 'o1', status: 'cancelled' });
    expect(answer?.order).not.toHaveProperty('raw_json');
    expect(net.merged).toEqual([{ table: 'orders', rows: [expect.objectContaining({ id: 'o1', status: 'cancelled' })], from: 'a' }]);
  });
});

describe('a payment taken for the till that took the order', () => {
  it('the origin answers an order paid already, or a payment it is making, as existing', async () => {
    const net = network();
    const a = net.till('a', 'A');
    await seedOrder('o1');
    const first: Row = await a.answer('pay', 'b', { payment: { order_id: 'o1', amount: 90, payment_method: 'cash' } });
    expect(first).toMatchObject({ existing: false, payment: { order_id: 'o1', status: 'paid' }, order: { id: 'o1', payment_status: 'paid' } });
    const again = await a.answer('pay', 'b', { payment: { order_id: 'o1', amount: 90, payment_method: 'cash' } });
    expect(again).toMatchObject({ existing: true, payment: { id: first.payment.id } });

    await seedOrder('o2');
    const both = await Promise.all([
      a.answer('pay', 'b', { payment: { order_id: 'o2', amount: 90, payment_method: 'cash' } }),
      a.answer('pay', 'c', { payment: { order_id: 'o2', amount: 90, payment_method: 'cash' } }),
    ]);
    expect(both.map((x) => x.existing).sort()).toEqual([false, true]);
    expect(rows('payments', 'order_id = ?', 'o2')).toHaveLength(1);
  });

  it('the calling till passes existing on as a local replay, and records no payment', async () => {
    const net = network();
    const b = net.till('b', 'B');
    const stored = { id: 'pay-on-a', order_id: 'o1', amount: 90, status: 'paid', payment_method: 'cash' };
    const a = net.till('a', 'A');
    vi.spyOn(a, 'answer').mockResolvedValue({ payment: stored, order: { id: 'o1' }, existing: true });
    await seedOrder('o1', { peer_origin: 'a', peer_uploaded: false });
    cross.setCrossTill(b);
    const res = await payments.paymentsAdapter.create({ order_id: 'o1', amount: 90, payment_method: 'cash' });
    expect(res.status).toBe(200);
    expect(res.data.data).toMatchObject({ existing: true, payment: { id: 'pay-on-a' } });
    expect(rows('payments')).toHaveLength(0);
    expect(net.merged).toContainEqual({ table: 'payments', rows: [stored], from: 'a' });
  });

  it('the origin paying the order itself refuses a forwarded payment with its till name', async () => {
    const net = network();
    const a = net.till('a', 'A');
    const b = net.till('b', 'B');
    await seedOrder('o1');
    cross.setCrossTill(a);
    await a.reservePaymentHold({ id: 'o1' });
    const attempt = b.payOnOriginTill({ id: 'o1', peer_origin: 'a', peer_uploaded: false }, { order_id: 'o1', amount: 90 });
    await expect(attempt).rejects.toBeInstanceOf(cross.PaymentHoldError);
    await expect(attempt).rejects.toMatchObject({ message: 'Till A is taking payment for this order right now.' });
    expect(rows('payments')).toHaveLength(0);
  });
});
