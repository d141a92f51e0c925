// The tills of one branch selling together on a LAN of the test's own: each till in a network
// namespace of its own, joined by a bridge in another, its UI in a chromium inside its namespace,
// and one devcloud on the host's loopback that hands out the till codes and the branch key. The
// tills find each other and prove the key; then the cloud goes away and they keep selling.
// Every namespace is removed afterwards, also when the flow fails.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { saveShot } from './lib/browser.mjs';
import { branchLanSkipReason, buildBranchLan, startBranchTill, STATION_PRINTER } from './lib/branchLan.mjs';
import { onceInCloud, openBranch, reportTills, syncedUp } from './lib/branchTills.mjs';
import { MENU, newOrder, orderLine, startBackOffice } from './lib/backOffice.mjs';
import { startDevcloud } from './lib/cloud.mjs';
import { leftoverNamespaces } from './lib/netnsLab.mjs';
import { until } from './lib/till.mjs';
import {
  addItemsOnHome,
  backOnline,
  confirmButton,
  goOffline,
  isLive,
  lines,
  localPayments,
  openPayment,
  orderCard,
  orderLabel,
  payOnHome,
  takeTableOrder,
} from './lib/tillCashier.mjs';

const PREFIX = 'tpeer';
const WAIT = { timeout: 30_000 };
const LONG = { timeout: 120_000 };
const orderOn = (t, id) => t.records('orders', 'id = ?', id)[0] ?? null;
const liveOn = (t, orderId) => localPayments(t, orderId).filter(isLive);
const refusal = (t) =>
  t.page
    .getByText(/is taking payment for this order right now|was already paid on|already being paid on this till|Payment already created for this order|^Paid on (Till [A-Z]+|this till|another till)\b|Failed to confirm payment/)
    .first();
const paidToast = (t) => t.page.getByText('Payment confirmed successfully!').first();
const dupToast = (t) => t.page.getByText(/was paid on two tills while they couldn't reach each other/);

// A waiter's order from a phone while the cloud is up: every till hears of it and holds it.
async function placePhoneOrder(cloud, tills, table, items) {
  const { order } = await cloud.placeOrder(newOrder({ table, items }));
  for (const t of tills) await until(() => orderOn(t, order.id), `order ${order.id} on till ${t.role}`, LONG.timeout);
  return orderOn(tills[0], order.id);
}

// Every till ends with exactly one live payment of the order, the same one, and no card for it on
// the `screens` tills (all by default); answers that payment as each till holds it.
async function onePaymentOn(tills, order, screens = tills) {
  const seen = await until(
    () => {
      const each = tills.map((t) => liveOn(t, order.id));
      return each.every((l) => l.length === 1 && l[0].id === each[0][0].id) ? each.map((l) => l[0]) : null;
    },
    `one payment of order ${orderLabel(order)} on every till`,
  ).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(tills.map((t) => liveOn(t, order.id).map((p) => p.id)))}`);
  });
  for (const t of screens) await orderCard(t.page, order).waitFor({ state: 'detached', ...WAIT });
  return seen;
}

// All cashiers press Confirm on the order at once; checks that exactly one took the money and
// answers the winner, the others and what each was told ('paid' or the refusal's text).
async function payAtOnce(tills, order) {
  for (const t of tills) await paidToast(t).waitFor({ state: 'hidden', ...WAIT });
  const dialogs = await Promise.all(tills.map((t) => openPayment(t, order)));
  await Promise.all(dialogs.map((d) => confirmButton(d).click()));
  const told = await Promise.all(
    tills.map((t) =>
      until(async () => ((await paidToast(t).isVisible()) ? 'paid' : (await refusal(t).isVisible()) ? refusal(t).innerText() : null), `an answer on till ${t.role}`).catch(
        async (e) => {
          await saveShot(t.page, `peer-tills-${t.role}-no-answer`);
          throw e;
        },
      ),
    ),
  );
  assert.equal(told.filter((o) => o === 'paid').length, 1, `one cashier took the money: ${JSON.stringify(told)}`);
  const winner = tills[told.indexOf('paid')];
  return { winner, losers: tills.filter((t) => t !== winner), told: new Map(tills.map((t, i) => [t, told[i]])) };
}

function assertToldWhichTill({ winner, losers, told }) {
  for (const t of losers) {
    // A till that handed the payment to the order's till hears, as for a payment it made itself,
    // that the order has one. Among three, the till a loser gave way to may itself give way a
    // moment later to one that asked after it: the loser is then told of the till that was taking
    // payment when it asked, never of itself.
    const others = [winner, ...losers].filter((o) => o !== t).map((o) => o.tillCode);
    const named = losers.length > 1 ? `(${others.join('|')})` : winner.tillCode;
    assert.match(told.get(t), new RegExp(`Till ${named}\\b|^Payment already created for this order$`), `till ${t.role} is told which till has it`);
  }
}

const skip = branchLanSkipReason();
if (skip) console.warn(`# SKIPPED peer-tills: ${skip}`);

describe('tills of one branch on their own LAN', { skip: skip ?? false, concurrency: 1 }, () => {
  const peerKey = randomBytes(32).toString('hex');
  let cloud;
  let office;
  let lan;
  let a;
  let b;

  const shot = (t, name) => saveShot(t.page, `peer-tills-${t.role}-${name}`, { settle: true });

  before(async () => {
    cloud = await startDevcloud();
    office = await startBackOffice(cloud);
    await office.setRouting({ food: { printer: STATION_PRINTER }, drinks: { printer: STATION_PRINTER } });
    lan = buildBranchLan(PREFIX, ['a', 'b']);
    a = await startBranchTill(lan, 'a', { cloud, tillCode: 'A', peerKey });
    b = await startBranchTill(lan, 'b', { cloud, tillCode: 'B', peerKey });
    await openBranch([a, b]);
  });

  after(async () => {
    reportTills([a, b]);
    await lan?.close();
    await cloud?.stop();
    assert.deepEqual(leftoverNamespaces(PREFIX), [], 'every namespace of the run is removed');
  });

  test('each till lists the other once it has proven the branch key', async () => {
    assert.notEqual(a.serverId, b.serverId);
    // Each hub serves on its own link, not on loopback.
    for (const t of [a, b]) assert.match(t.till.stderr(), new RegExp(`\\[lan\\] waiter server listening on \\w+://${t.ip.replaceAll('.', '\\.')}:`));
    const byA = await a.call('lan_peers');
    assert.equal(byA.has_branch_key, true);
    const [seenByA] = byA.peers;
    assert.equal(seenByA.server_id, b.serverId);
    assert.deepEqual(seenByA.addrs, [b.ip]);
    assert.equal(seenByA.state, 'connected');
    assert.equal(seenByA.counted, true);
    // devcloud gave B a code by enrolment order before the flow handed it 'B': A hears the new
    // code at its next hello to B.
    await until(async () => (await a.call('lan_peers')).peers.find((p) => p.server_id === b.serverId)?.till_code === 'B', "B's hub naming its code in its hello", 30_000);
    const [seenByB] = (await b.call('lan_peers')).peers;
    assert.deepEqual(seenByB.addrs, [a.ip]);
    await shot(a, 'home');
  });

  // ---- selling without the cloud -----------------------------------------------------------------

  // Orders of both tills and of the phones, by name, as the till that took them stored them.
  const orders = {};
  const phoneOrder = (table, items) => placePhoneOrder(cloud, [a, b], table, items);

  test('the cloud goes down: both tills work on offline', async () => {
    orders.raced = await phoneOrder(2, [orderLine(MENU.shiro, 1)]);
    orders.split = await phoneOrder(3, [orderLine(MENU.avocado, 2)]);
    await cloud.fault({ mode: 'down' });
    await Promise.all([goOffline(a), goOffline(b)]);
    await shot(a, 'offline');
  });

  test("an order taken on A is paid on B, once, and A holds the payment", async () => {
    const order = await takeTableOrder(a, { table: 4, items: [['Macchiato', 2]] });
    orders.paidOnB = order;
    assert.equal(order.till_code, 'A', 'offline, A numbers its orders in its own series');
    await orderCard(b.page, order).waitFor(WAIT);
    await shot(b, 'order-from-a');
    await payOnHome(b, order);
    const [onA, onB] = await onePaymentOn([a, b], order, [b]);
    assert.equal(onA.peer_origin, undefined, 'the payment was taken on A, the till that took the order');
    assert.equal(onB.peer_origin, a.serverId);
    assert.equal(Number(onA.amount), 90);
    await shot(b, 'paid-on-b');
  });

  test("A's home drops the order paid from B", async () => {
    await orderCard(a.page, orders.paidOnB).waitFor({ state: 'detached', ...WAIT });
  });

  test("items added on B to A's order show once on both tills", async () => {
    const order = await takeTableOrder(a, { table: 5, items: [['Beef Tibs', 1]] });
    orders.added = order;
    await orderCard(b.page, order).waitFor(WAIT);
    await addItemsOnHome(b, order, [['Espresso', 1]]);
    const want = { 'Beef Tibs': 1, Espresso: 1 };
    for (const t of [a, b]) {
      await until(() => JSON.stringify(lines(orderOn(t, order.id))) === JSON.stringify(want), `the addition on till ${t.role}`).catch(() => {
        throw new Error(`till ${t.role} holds ${JSON.stringify(lines(orderOn(t, order.id)))}`);
      });
    }
    await orderCard(b.page, order).getByText(/Espresso/).waitFor(WAIT);
    assert.equal(orderOn(b, order.id).peer_origin, a.serverId, 'B still leaves the order to A');
    await shot(b, 'added-on-b');
  });

  test("A's home shows the items added from B", async () => {
    await orderCard(a.page, orders.added).getByText(/Espresso/).waitFor(WAIT);
  });

  const races = {};
  for (const kind of ['raced', 'fresh']) {
    const what = kind === 'raced' ? 'uploaded before the outage' : 'taken on A offline';
    test(`both cashiers pay one order at once (${what}): one payment`, async () => {
      const order = kind === 'raced' ? orders.raced : await takeTableOrder(a, { table: 6, items: [['Spiced Tea', 1]] });
      orders[kind] = order;
      await orderCard(b.page, order).waitFor(WAIT);
      races[kind] = await payAtOnce([a, b], order);
      await shot(races[kind].losers[0], `race-${kind}-refused`);
      await races[kind].losers[0].page.keyboard.press('Escape');
      // The origin's home may lag behind a payment it answered for another till.
      await onePaymentOn([a, b], order, kind === 'fresh' ? [b] : [a, b]);
    });

    test(`both cashiers pay one order at once (${what}): the other is told which till has it`, () => {
      assertToldWhichTill(races[kind]);
    });
  }

  test('a partition heals: every order, payment and addition once on both tills, the order paid on both sides flagged', async () => {
    lan.partition('b');
    try {
      orders.onA = await takeTableOrder(a, { table: 7, items: [['Macchiato', 1]] });
      orders.onB = await takeTableOrder(b, { table: 8, items: [['Espresso', 2]] });
      await addItemsOnHome(a, orders.onA, [['Shiro Tegabino', 1]]);
      await payOnHome(a, orders.onA);
      await payOnHome(b, orders.onB);
      await payOnHome(a, orders.split);
      await payOnHome(b, orders.split, { method: 'Telebirr', reference: 'CE55PART7X' });
      assert.equal(orderOn(b, orders.onA.id), null, 'B has not seen what A did meanwhile');
      await shot(b, 'partitioned');
    } finally {
      lan.heal('b');
    }
    const expected = Object.values(orders).map((o) => o.id);
    for (const t of [a, b]) {
      await until(() => expected.every((id) => orderOn(t, id)), `every order on till ${t.role}`, LONG.timeout);
      for (const id of expected) assert.equal(t.rows('SELECT count(*) AS n FROM orders WHERE id = ?', id)[0].n, 1);
      await until(() => JSON.stringify(lines(orderOn(t, orders.onA.id))) === JSON.stringify({ Macchiato: 1, 'Shiro Tegabino': 1 }), `A's addition on till ${t.role}`);
      for (const o of [orders.onA, orders.onB]) await until(() => liveOn(t, o.id).length === 1, `the payment of ${orderLabel(o)} on till ${t.role}`);
      const split = await until(() => {
        const live = liveOn(t, orders.split.id);
        return live.length === 2 && live.every((p) => p.duplicate_payment === true) ? live : null;
      }, `the twice-paid order flagged on till ${t.role}`, LONG.timeout);
      assert.deepEqual(split.map((p) => p.payment_method).sort(), ['cash', 'telebirr']);
    }
    for (const t of [a, b]) {
      await dupToast(t).first().waitFor(WAIT);
      assert.equal(await dupToast(t).count(), 1, `till ${t.role} says so once`);
      assert.match(await dupToast(t).first().innerText(), /the owner will see it as "Paid twice\?"/);
    }
    await shot(a, 'paid-twice');
  });

  test('the cloud is back: every order and payment once in devcloud', async () => {
    await cloud.clearFaults();
    await Promise.all([backOnline(a), backOnline(b)]);
    // Payments go up with a full sync, as the cashier starts it.
    for (const t of [a, b]) await syncedUp(t);
    const mine = Object.values(orders);
    const local = new Set();
    for (const t of [a, b]) for (const p of t.records('payments')) local.add(p.id);
    const { orders: stored, payments } = await onceInCloud(cloud, office.token, mine, [...local]);
    assert.deepEqual(lines(stored.find((c) => c.id === orders.added.id)), { 'Beef Tibs': 1, Espresso: 1 });
    for (const o of mine) {
      const n = payments.filter((p) => p.order_id === o.id && isLive(p)).length;
      assert.equal(n, o === orders.split ? 2 : o === orders.added ? 0 : 1, `order ${orderLabel(o)}: its payments in the cloud`);
    }
    await shot(b, 'back-online');
    for (const t of [a, b]) assert.deepEqual(t.problems.filter((p) => /page error/.test(p)), [], `till ${t.role}: no page errors`);
  });
});

describe('three tills of one branch', { skip: skip ?? false, concurrency: 1 }, () => {
  const prefix = 'tpeerc';
  const peerKey = randomBytes(32).toString('hex');
  let cloud;
  let lan;
  let tills = [];
  let order;

  before(async () => {
    cloud = await startDevcloud();
    const office = await startBackOffice(cloud);
    await office.setRouting({ food: { printer: STATION_PRINTER }, drinks: { printer: STATION_PRINTER } });
    lan = buildBranchLan(prefix, ['a', 'b', 'c'], { net: '10.83.0' });
    for (const [role, tillCode] of [['a', 'A'], ['b', 'B'], ['c', 'C']]) tills.push(await startBranchTill(lan, role, { cloud, tillCode, peerKey }));
    await openBranch(tills);
    order = await placePhoneOrder(cloud, tills, 9, [orderLine(MENU.tibs, 1)]);
    await cloud.fault({ mode: 'down' });
    await Promise.all(tills.map(goOffline));
  });

  after(async () => {
    reportTills(tills);
    await lan?.close();
    await cloud?.stop();
    assert.deepEqual(leftoverNamespaces(prefix), [], 'every namespace of the run is removed');
  });

  test(
    'three cashiers pay one order at once: one payment, the two others told which till has it',
    async () => {
      try {
        const race = await payAtOnce(tills, order);
        await saveShot(race.losers[0].page, `peer-tills-three-${race.losers[0].role}-refused`, { settle: true });
        await onePaymentOn(tills, order);
        assertToldWhichTill(race);
      } finally {
        for (const t of tills) await t.page.keyboard.press('Escape');
        // Never two payments, whoever won.
        for (const t of tills) assert.ok(liveOn(t, order.id).length <= 1, `till ${t.role}: at most one payment`);
      }
    },
  );

  test('one till cut off from the other two: they go on together, and it catches up once back', async () => {
    const [a, b, c] = tills;
    lan.partition('c');
    let taken;
    try {
      taken = await takeTableOrder(a, { table: 4, items: [['Macchiato', 1]] });
      await orderCard(b.page, taken).waitFor(WAIT);
      await payOnHome(b, taken);
      await onePaymentOn([a, b], taken, [b]);
      assert.equal(orderOn(c, taken.id), null, 'the cut-off till has not seen it');
    } finally {
      lan.heal('c');
    }
    await until(() => orderOn(c, taken.id), 'the order on the till that was cut off', LONG.timeout);
    await onePaymentOn(tills, taken, [b, c]);
  });
});
