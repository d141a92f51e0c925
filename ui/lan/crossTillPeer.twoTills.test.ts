// Two tills of one branch while the cloud is out of reach, each over its own SQLite file and page
// storage: an order of one till paid or changed on the other goes to the till that took it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { takeOrder, twoTills, type Tills, type Till } from './testing/twoTills';

let t: Tills;

async function linked(count: 2 | 3): Promise<Tills> {
  const tills = await twoTills({ count });
  for (const till of tills.tills) {
    till.storage.setItem('pos_till_code', till.name);
    till.crossTillPeer.setCrossTillClock(tills.timers);
    const { listPeers, callPeer, mergePeerOrders, mergePeerPayments, isPeerOnlyRow, ownServerId } = till.peerSync;
    till.crossTillPeer.installPeerCrossTill({ listPeers, callPeer, mergePeerOrders, mergePeerPayments, isPeerOnlyRow, ownServerId });
  }
  return tills;
}

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  t = await linked(2);
});
afterEach(async () => {
  await t?.settle();
  for (const till of t?.tills ?? []) await till.payments.settlePaymentPushes();
  t?.dispose();
  vi.restoreAllMocks();
});


function pay(till: Till, orderId: string) {
  return till.payments.paymentsAdapter.create({ order_id: orderId, amount: 90, payment_method: 'cash' });
}

function livePayments(till: Till, orderId: string) {
  return till.local('payments', 'order_id = ?', orderId).filter((p) => p.status !== 'cancelled');
}

describe('an order taken on one till, worked on the other', () => {
  it('is paid on the other till once, recorded by the till that took it', async () => {
    const order = await takeOrder(t.a);
    await t.advance(3000);
    const res = await pay(t.b, order.id);
    expect(res.data.data).toMatchObject({ forwarded: true, payment: { order_id: order.id, status: 'paid' } });
    const paymentId = String(res.data.data!.payment.id);
    expect(livePayments(t.a, order.id)).toEqual([expect.objectContaining({ id: paymentId, synced: 0 })]);
    expect(t.a.localById('orders', order.id)).toMatchObject({ payment_status: 'paid', status: 'done' });
    expect(livePayments(t.b, order.id)).toEqual([expect.objectContaining({ id: paymentId, peer_origin: t.a.serverId })]);

    // Asked again, both tills answer with that payment and take no money.
    const again = await pay(t.b, order.id);
    expect(again.data.data).toMatchObject({ existing: true, payment: { id: paymentId } });
    await t.advance(3000);
    for (const till of t.tills) expect(livePayments(till, order.id), till.name).toHaveLength(1);
  });

  it('gets items added on the other till applied by the till that took it and seen on both', async () => {
    const order = await takeOrder(t.a);
    await t.advance(3000);
    const added = { menu_item_id: 'item-tea', menu_item_name: 'Tea', quantity: 1, unit_price: 25, subtotal: 25 };
    const res = await t.b.orders.addItems(order.id, { items: [added], addition_id: 'add-1', updated_by: 'user-cashier' });
    expect(res.data.data).toMatchObject({ forwarded: true });
    // A repeat of the same addition is not applied twice.
    await t.b.orders.addItems(order.id, { items: [added], addition_id: 'add-1', updated_by: 'user-cashier' });
    await t.advance(3000);
    for (const till of t.tills) {
      const stored = till.localById('orders', order.id)!;
      expect((stored.items as any[]).map((i) => `${i.menu_item_id} x${i.quantity}`), till.name).toEqual(['item-macchiato x2', 'item-tea x1']);
      expect(stored.total_amount, till.name).toBe(115);
    }
    expect(t.a.local('orders', 'id = ?', order.id)[0]).toMatchObject({ synced: 0 });
    expect(t.b.peerSync.isPeerOnlyRow(t.b.localById('orders', order.id))).toBe(true);
  });

  // The shift is the paying cashier's: the till that took the order stores it, its own shift aside.
  it.each([
    { payer: 'B', payerShift: 'shift-b', want: 'shift-b' },
    { payer: 'B', payerShift: null, want: undefined },
    { payer: 'A', payerShift: 'shift-a', want: 'shift-a' },
  ])('paid on till $payer with shift $payerShift is booked on $want on both tills', async ({ payer, payerShift, want }) => {
    t.a.payments.setPaymentShiftSource(() => (payer === 'A' ? payerShift : 'shift-a'));
    t.b.payments.setPaymentShiftSource(() => (payer === 'B' ? payerShift : 'shift-b'));
    const order = await takeOrder(t.a);
    await t.advance(3000);
    const res = await pay(payer === 'A' ? t.a : t.b, order.id);
    const paymentId = String(res.data.data!.payment.id);
    await t.advance(3000);
    for (const till of t.tills) {
      const stored = till.localById('payments', paymentId)!;
      expect(stored.shift_id ?? undefined, till.name).toBe(want);
    }
    expect(t.a.payments.toPaymentPayload(t.a.localById('payments', paymentId)!).shift_id).toBe(want);
  });

  it('an addition on the other till to an order paid there meanwhile is refused with the reason, here and there', async () => {
    const order = await takeOrder(t.a);
    await t.advance(3000);
    await pay(t.a, order.id);
    const tea = { menu_item_id: 'item-tea', menu_item_name: 'Tea', quantity: 1, unit_price: 25, subtotal: 25 };
    const refusal = {
      response: { status: 409, data: { error: 'order_closed', message: 'This order has already been paid, so no more items can be added. Start a new order instead.' } },
    };
    // B still holds the unpaid copy: the till that took the order refuses at its write.
    await expect(t.b.orders.addItems(order.id, { items: [tea], addition_id: 'add-late', updated_by: 'user-cashier' })).rejects.toMatchObject(refusal);
    expect(t.calls.filter((c) => c.kind === 'add_items')).toHaveLength(1);
    await t.advance(3000);
    // Once B has the paid copy it refuses by itself.
    await expect(t.b.orders.addItems(order.id, { items: [tea], addition_id: 'add-later', updated_by: 'user-cashier' })).rejects.toMatchObject(refusal);
    expect(t.calls.filter((c) => c.kind === 'add_items')).toHaveLength(1);
    for (const till of t.tills) expect(till.localById('orders', order.id)!.total_amount, till.name).toBe(90);
  });

  it('paid on both tills at once ends with one payment, the other cashier told it exists', async () => {
    const order = await takeOrder(t.a);
    await t.advance(3000);
    const both = await Promise.allSettled([pay(t.a, order.id), pay(t.b, order.id)]);
    expect(both.map((r) => r.status)).toEqual(['fulfilled', 'fulfilled']);
    const answers = both.map((r) => (r.status === 'fulfilled' ? r.value.data.data : null));
    expect(answers.filter((a) => a?.existing === true)).toHaveLength(1);
    await t.advance(3000);
    for (const till of t.tills) expect(livePayments(till, order.id), till.name).toHaveLength(1);
  });
});

async function cloudOrderOnEveryTill(id: string) {
  for (const till of t.tills) {
    await till.rows.upsertRow('orders', {
      id,
      status: 'pending',
      payment_status: 'pending',
      total_amount: 90,
      items: [],
      created_at: '2026-01-05T08:00:00.000Z',
      synced: 1,
    });
  }
}

describe('changes made on the other till', () => {
  it('an item cancelled and a status changed there are applied by the till that took the order', async () => {
    const order = await takeOrder(t.a);
    await t.advance(3000);
    const lineId = String((t.a.localById('orders', order.id)!.items as any[])[0].id);
    const cancelled = await t.b.orders.cancelItem(order.id, lineId, 'user-cashier', 1);
    expect(cancelled.data.data).toMatchObject({ forwarded: true, order: { total_amount: 45 } });
    await t.b.orders.updateStatus(order.id, { status: 'cancelled' });
    await t.advance(3000);
    for (const till of t.tills) expect(till.localById('orders', order.id), till.name).toMatchObject({ status: 'cancelled', total_amount: 45 });
    expect(t.a.localById('orders', order.id)).toMatchObject({ synced: 0 });
    // The origin's refusal reaches the cashier as its message alone.
    await expect(t.b.orders.cancelItem(order.id, 'no-such-line', 'user-cashier', 1)).rejects.toThrow(new Error('Item not found on this order'));
  });

  it('a pending payment of the other till is confirmed by that till', async () => {
    const order = await takeOrder(t.a);
    const created = await t.a.payments.paymentsAdapter.create({ order_id: order.id, amount: 90, payment_method: 'cbe', status: 'pending' });
    const id = String(created.data.data!.payment.id);
    await t.advance(3000);
    expect(t.b.localById('payments', id)).toMatchObject({ status: 'pending', peer_origin: t.a.serverId });
    const res = await t.b.payments.paymentsAdapter.confirm(id, { processed_by: 'user-cashier' });
    expect(res.data.data).toMatchObject({ forwarded: true, payment: { id, status: 'paid' } });
    expect(t.a.localById('payments', id)).toMatchObject({ status: 'paid', processed_by: 'user-cashier', synced: 0 });
    expect(t.a.localById('orders', order.id)).toMatchObject({ payment_status: 'paid' });
  });
});

describe('an order both tills have from the cloud', () => {
  it('paid on both at once is paid by the till with the smaller server id; the other is told which till', async () => {
    await cloudOrderOnEveryTill('cloud-1');
    const [onA, onB] = await Promise.allSettled([pay(t.a, 'cloud-1'), pay(t.b, 'cloud-1')]);
    expect(onA.status).toBe('fulfilled');
    expect(onB.status === 'rejected' && onB.reason.message).toBe('Till A is taking payment for this order right now.');
    expect(livePayments(t.b, 'cloud-1')).toHaveLength(0);
    await t.advance(3000);
    for (const till of t.tills) expect(livePayments(till, 'cloud-1'), till.name).toHaveLength(1);
    // Once paid, the other till's next attempt answers with that payment.
    const later = await pay(t.b, 'cloud-1');
    expect(later.data.data).toMatchObject({ existing: true });
  });
});

describe('a hold that gave way while its till read the list of tills', () => {
  // B does not list A yet (its browse has not found A), or cannot list at all, while A, which
  // sees B, reserves the order: B, still deciding, gives way to the smaller server id.
  it.each([
    { what: 'lists no till', list: async () => [] },
    { what: 'cannot list the tills', list: async (): Promise<never> => Promise.reject(new Error('lan_peers failed')) },
  ])('is not paid on that till as well when it $what', async ({ list }) => {
    await cloudOrderOnEveryTill('cloud-2');
    let release!: () => void;
    const listed = new Promise<void>((r) => (release = r));
    const { callPeer, mergePeerOrders, mergePeerPayments, isPeerOnlyRow, ownServerId } = t.b.peerSync;
    const listPeers = async () => {
      await listed;
      return list();
    };
    t.b.crossTillPeer.installPeerCrossTill({ listPeers, callPeer, mergePeerOrders, mergePeerPayments, isPeerOnlyRow, ownServerId });
    const onB = pay(t.b, 'cloud-2');
    onB.catch(() => undefined);
    await t.settle();
    const onA = await pay(t.a, 'cloud-2');
    expect(onA.data.data).toMatchObject({ payment: { order_id: 'cloud-2', status: 'paid' } });
    release();
    await expect(onB).rejects.toBeInstanceOf(t.b.crossTill.PaymentHoldError);
    await expect(onB).rejects.toThrow('Till A is taking payment for this order right now.');
    expect(livePayments(t.b, 'cloud-2')).toHaveLength(0);
    await t.advance(3000);
    for (const till of t.tills) expect(livePayments(till, 'cloud-2'), till.name).toHaveLength(1);
  });
});

describe('three tills', () => {
  beforeEach(async () => {
    t.dispose();
    t = await linked(3);
    await cloudOrderOnEveryTill('cloud-3');
  });

  it('paying one order at once: the smallest server id pays, the others are told which till', async () => {
    const outcomes = await Promise.allSettled(t.tills.map((till) => pay(till, 'cloud-3')));
    expect(outcomes.map((o) => (o.status === 'rejected' ? o.reason.message : 'paid'))).toEqual([
      'paid',
      'Till A is taking payment for this order right now.',
      'Till A is taking payment for this order right now.',
    ]);
    outcomes.forEach((o, i) => {
      if (o.status === 'rejected') expect(o.reason).toBeInstanceOf(t.tills[i].crossTill.PaymentHoldError);
    });
    await t.advance(3000);
    for (const till of t.tills) expect(livePayments(till, 'cloud-3'), till.name).toHaveLength(1);
  });

  it('when the loser\u2019s reserve reaches the third till first, the smallest server id still pays', async () => {
    // C answers A only after it has granted B, so C tells A that B is paying; but B has granted
    // A itself, so that grant is one B gave up.
    let answeredB: () => void = () => undefined;
    const bDone = new Promise<void>((r) => (answeredB = r));
    t.replyAs(t.c!, 'reserve', async (body, own) => {
      const code = (body as { till_code?: unknown }).till_code;
      if (code === 'A') await bDone;
      try {
        return await own();
      } finally {
        if (code === 'B') answeredB();
      }
    });
    const outcomes = await Promise.allSettled(t.tills.map((till) => pay(till, 'cloud-3')));
    expect(outcomes.map((o) => (o.status === 'rejected' ? o.reason.message : 'paid'))).toEqual([
      'paid',
      'Till A is taking payment for this order right now.',
      'Till A is taking payment for this order right now.',
    ]);
    await t.advance(3000);
    for (const till of t.tills) expect(livePayments(till, 'cloud-3'), till.name).toHaveLength(1);
  });

  it('two tills that cannot reach each other are kept from paying one order at once by the third', async () => {
    t.partition(t.a, t.b);
    const outcomes = await Promise.allSettled([pay(t.a, 'cloud-3'), pay(t.b, 'cloud-3')]);
    expect(outcomes.map((o) => (o.status === 'rejected' ? o.reason.message : 'paid'))).toEqual([
      'paid',
      'Till A is taking payment for this order right now.',
    ]);
    expect(livePayments(t.b, 'cloud-3')).toHaveLength(0);
  });
});
