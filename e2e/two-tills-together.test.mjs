// Tills of one branch that stay together through what happens in a shop: the cloud cut and back,
// a till restarted (SIGTERM) and killed (SIGKILL) while the cloud is cut, the LAN cut and healed,
// with two tills and with three, each on a LAN of network namespaces with its own capture printer.
// After each event it holds what the shop cares about: within 5 s of a till being back on the LAN
// every other till counts it again (`lan_peers`) and holds its orders and payments (rows in each
// till's database, the order on the other's home); payments are refused or taken as the rules say;
// every ticket prints once; an order paid twice is marked on the Payments page, in Payment Details
// and in the cloud; each till shows the state of the others.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { goInApp, signIn, signOut } from './lib/adminPage.mjs';
import { MENU, newOrder, orderLine } from './lib/backOffice.mjs';
import { saveShot } from './lib/browser.mjs';
import { branchLanSkipReason } from './lib/branchLan.mjs';
import { counts, everyPair, onceInCloud, peerEntry, reportTills, startBranch, syncedUp } from './lib/branchTills.mjs';
import { leftoverNamespaces } from './lib/netnsLab.mjs';
import { reopenTill } from './lib/soak.mjs';
import { sleep, until } from './lib/till.mjs';
import {
  addItemsOnHome,
  backOnline,
  confirmButton,
  goHome,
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

const WAIT = { timeout: 30_000 };
const CASHIER_NAME = 'Dawit Haile';
const ADMIN = { username: 'admin', password: 'admin123' };
const LONG = 120_000;
// What a shop can live with between a till coming back on the LAN and the others working with it.
const BACK_MS = 5_000;
// A ticket leaves within seconds; this long without it, it is not coming.
const PRINT_WAIT = 45_000;
const LISTENING = /^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}) .*\[lan\] waiter server listening on /m;
const UNREACHABLE = /This order was taken on Till (\w+), which isn.t reachable right now/;

const orderOn = (t, id) => t.records('orders', 'id = ?', id)[0] ?? null;
const liveOn = (t, orderId) => localPayments(t, orderId).filter(isLive);
const paidToast = (t) => t.page.getByRole('status').filter({ hasText: 'Payment confirmed successfully!' }).first();

/**
 * Waits for `check` until `from` + `ms` and fails once that is passed: what a shop looks for
 * after an event, bounded from the event itself rather than from when the flow got round to
 * looking. Answers how long it took.
 */
async function within(ms, from, what, check) {
  const deadline = from + ms;
  let last = null;
  for (;;) {
    const seenAt = Date.now();
    last = await check();
    if (last === true) return seenAt - from;
    if (Date.now() > deadline) {
      const why = typeof last === 'string' ? `; still ${last}` : '';
      throw new Error(`${what}: not within ${ms / 1000} s (${Date.now() - from} ms after the event${why})`);
    }
    await sleep(50);
  }
}

// What a till lacks of `want` (other tills' orders and payments): null when it holds all of it,
// else a short text. `cards`: those orders also show on its home.
async function lacking(t, { orders = [], payments = [], cards = [] }) {
  for (const o of orders) if (!orderOn(t, o.id)) return `no order ${orderLabel(o)} on till ${t.role}`;
  for (const p of payments) if (!liveOn(t, p.order_id).some((x) => x.id === p.id)) return `no payment ${p.id} on till ${t.role}`;
  for (const o of cards) if (!(await orderCard(t.page, o).isVisible().catch(() => false))) return `no card for ${orderLabel(o)} on till ${t.role}'s home`;
  return null;
}

// Every till counts every other, within `ms` of `from`.
async function allCounted(tills, from, ms, event) {
  const took = {};
  await Promise.all(
    everyPair(tills).map(async ([t, o]) => {
      took[`${t.role}→${o.role}`] = await within(ms, from, `after ${event}: till ${t.role} counts till ${o.role}`, async () =>
        (await counts(t, o)) ? true : `not counted (${JSON.stringify(await peerEntry(t, o))})`,
      );
    }),
  );
  return took;
}

// Cuts the till of `role` off the LAN while `during` runs, and heals it whatever happened; answers
// when the LAN was whole again.
async function cutOff(lan, role, during) {
  lan.partition(role);
  try {
    await during();
  } finally {
    lan.heal(role);
  }
  return Date.now();
}

// Faults noted as they come, so that every check of a step runs and the report tells them all.
function faultList() {
  const faults = [];
  return { faults, note: (e) => void faults.push(e.message) };
}

// When the restarted till's hub was listening again, by the till's own log line (its local time).
function listeningAt(till) {
  const m = till.stderr().match(LISTENING);
  return m ? new Date(m[1]).getTime() : null;
}

/**
 * Ends till `t` (SIGTERM: the till's own shut-down; SIGKILL: at once), runs `whileDown`, starts it
 * again on its folders and reopens its page; answers when its hub listened again (the cashier
 * has yet to sign in there again).
 */
async function restartTill(t, signal, whileDown) {
  const old = t.till;
  if (signal === 'SIGKILL') {
    t.kill();
    await old.exited;
  } else {
    await old.stop();
  }
  if (whileDown) await whileDown();
  const restarting = t.restart();
  const back = await until(() => (t.till !== old ? listeningAt(t.till) : null), `till ${t.role}'s hub listening again`, 60_000);
  await restarting;
  return back;
}

async function reopenOffline(t) {
  await reopenTill(t);
  await goOffline(t);
}

// Pays the order on `t`'s home and answers the payment as `t` stored it.
async function payAndRead(t, order, options) {
  const known = new Set(liveOn(t, order.id).map((p) => p.id));
  await paidToast(t).waitFor({ state: 'hidden', ...WAIT });
  await payOnHome(t, order, options);
  return until(() => liveOn(t, order.id).find((p) => !known.has(p.id)) ?? null, `the payment of ${orderLabel(order)} on till ${t.role}`);
}

// Confirm on the order's card at `t`, where the rules say no: answers the refusal's text.
async function refusedPayment(t, order, refusal) {
  const dialog = await openPayment(t, order);
  await confirmButton(dialog).click();
  const text = await t.page.getByText(refusal).first().innerText(WAIT);
  await t.page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached', ...WAIT }).catch(() => t.page.keyboard.press('Escape'));
  return text;
}

/**
 * The panel beside the Waiter phones tab that lists the branch's other tills: `t` shows `other`
 * (by its address) with `state` ("connected", "unreachable", ...); what is wrong goes to
 * `faults`, `when` in front. Its screenshot is kept either way; the cashier is back on the home
 * afterwards.
 */
async function panelShows(faults, when, t, other, state, shotName) {
  let wrong = null;
  try {
    await goInApp(t.page, '/dashboard/cashier/printer-settings');
    await t.page.getByRole('tab', { name: 'Waiter phones' }).click(WAIT);
    const panel = t.page.getByRole('tabpanel', { name: 'Waiter phones' });
    await panel.waitFor(WAIT);
    // One entry per till, a list item or a table row, with its address and its state: a badge or
    // cell whose own text starts with the state (the entry's whole text runs its parts together).
    const row = panel
      .getByRole('listitem')
      .or(panel.getByRole('row'))
      .filter({ hasText: other.ip })
      .filter({ has: t.page.getByText(new RegExp(`^${state}\\b`, 'i')) });
    await row.first().waitFor({ timeout: 10_000 }).catch(async () => {
      // What the tab says of the other tills, not the phones' part above it.
      const tills = panel.getByTestId('branch-tills-panel');
      const from = (await tills.count()) > 0 ? tills : panel;
      const text = (await from.innerText().catch(() => '')).replace(/\s+/g, ' ').slice(0, 600);
      wrong = `till ${t.role} does not list till ${other.role} (${other.ip}) as ${state}: the tab reads "${text}"`;
    });
  } catch (e) {
    wrong = `till ${t.role}: the Waiter phones tab: ${String(e.message).split('\n')[0]}`;
  }
  await saveShot(t.page, shotName, { settle: true }).catch(() => undefined);
  await goHome(t.page).catch(() => undefined);
  if (wrong) faults.push(`${when}: ${wrong}`);
}

// What each till's database says it printed: the labels of the orders (and "+" for additions)
// whose tickets left there, and the orders it holds that printed nowhere it knows of.
function printedWhere(tills) {
  const out = {};
  for (const t of tills) {
    try {
      const labels = new Map(t.records('orders').map((o) => [o.id, orderLabel(o)]));
      const keys = t.rows('SELECT DISTINCT print_key, order_id FROM ticket_prints');
      const printed = keys.map((k) => `${k.print_key.startsWith('addition:') ? '+' : ''}${labels.get(k.order_id) ?? k.order_id}`);
      const unprinted = t.rows('SELECT id FROM orders WHERE id NOT IN (SELECT order_id FROM ticket_prints WHERE order_id IS NOT NULL)').map((o) => labels.get(o.id) ?? o.id);
      out[t.role] = { printed, unprinted };
    } catch (e) {
      out[t.role] = String(e.message);
    }
  }
  return out;
}

/**
 * The capture printers of the tills: `want` is what each was sent so far ({role: n}, plus `any`
 * for orders whose printing till the flow leaves to the rule). `settled` takes one last order on
 * each till, which prints after everything sent before it, and then holds the counts: a ticket
 * printed twice would have come out by then.
 */
function printBook(tills) {
  const want = Object.fromEntries(tills.map((t) => [t.role, 0]));
  let any = 0;
  const jobs = () => Object.fromEntries(tills.map((t) => [t.role, t.printer.printed().length]));
  return {
    want,
    anyTill: () => (any += 1),
    async settled(what) {
      const last = [];
      for (const [i, t] of tills.entries()) {
        last.push([t, await takeTableOrder(t, { table: 8 - i, items: [['Macchiato', 1]] })]);
        want[t.role] += 1;
      }
      const total = (o) => Object.values(o).reduce((s, n) => s + n, 0);
      // Each till's last order printed there (so did all before it), and as many tickets came out
      // as were sent: a ticket that printed elsewhere first must not stand in for one still on its way.
      const lastPrinted = () => last.every(([t, o]) => t.rows('SELECT 1 FROM ticket_prints WHERE print_key = ?', o.id).length > 0);
      await until(() => lastPrinted() && total(jobs()) >= total(want) + any, `${what}: the last tickets printed`, PRINT_WAIT).catch(() => undefined);
      const got = jobs();
      const where = () => ` (printed per till: ${JSON.stringify(printedWhere(tills))})`;
      for (const t of tills) assert.ok(got[t.role] >= want[t.role], `${what}: till ${t.role}'s printer had ${got[t.role]} tickets, ${want[t.role]} were sent to it (${JSON.stringify(got)})${where()}`);
      assert.equal(total(got), total(want) + any, `${what}: every ticket printed once: ${JSON.stringify(got)}, wanted ${JSON.stringify(want)} and ${any} anywhere${where()}`);
    },
  };
}

const skip = branchLanSkipReason();
if (skip) console.warn(`# SKIPPED two-tills-together: ${skip}`);

describe('two tills that stay together', { skip: skip ?? false, concurrency: 1 }, () => {
  const PREFIX = 'ttogether';
  let branch;
  let cloud;
  let office;
  let lan;
  let a;
  let b;
  let prints;
  const orders = {};
  const payments = {};
  // What the tills' panels showed wrong; the panel is held to it in a step of its own.
  const panelFaults = [];
  const shot = (t, name) => saveShot(t.page, `two-tills-${t.role}-${name}`, { settle: true, small: true });

  before(async () => {
    branch = await startBranch(PREFIX, ['a', 'b'], { net: '10.88.0' });
    ({ cloud, office, lan } = branch);
    [a, b] = branch.tills;
    prints = printBook([a, b]);
  });

  after(async () => {
    reportTills([a, b]);
    await branch?.close();
    assert.deepEqual(leftoverNamespaces(PREFIX), [], 'every namespace of the run is removed');
  });

  test('both tills count each other; with the cloud up, an order of the cloud is on both', async () => {
    const { order } = await cloud.placeOrder(newOrder({ table: 3, items: [orderLine(MENU.avocado, 2)] }));
    prints.anyTill();
    for (const t of [a, b]) await until(() => orderOn(t, order.id), `order ${order.id} on till ${t.role}`, LONG);
    orders.split = orderOn(a, order.id);
    for (const [t, o] of everyPair([a, b])) {
      await panelShows(panelFaults, 'at the start', t, o, 'connected', `two-tills-${t.role}-panel-connected`);
    }
    await shot(a, 'start');
  });

  test("the cloud cut: an order taken on A shows on B; items B adds to it print once, at A", async () => {
    await cloud.fault({ mode: 'down' });
    await Promise.all([goOffline(a), goOffline(b)]);
    orders.added = await takeTableOrder(a, { table: 1, items: [['Macchiato', 1]] });
    prints.want.a += 1;
    await orderCard(b.page, orders.added).waitFor(WAIT);
    // Items added once the order's tickets are out, so they go on a ticket of their own (added
    // before, they would ride on the order's first tickets).
    await until(() => a.rows('SELECT 1 FROM ticket_prints WHERE print_key = ?', orders.added.id).length > 0, `${orderLabel(orders.added)} printed at A`, PRINT_WAIT);
    await addItemsOnHome(b, orders.added, [['Espresso', 1]]);
    // The ITEMS ADDED ticket follows the order to the till that printed it.
    prints.want.a += 1;
    for (const t of [a, b]) {
      await until(() => JSON.stringify(lines(orderOn(t, orders.added.id))) === JSON.stringify({ Macchiato: 1, Espresso: 1 }), `the addition on till ${t.role}`);
    }
    await prints.settled('an addition from B during the outage');
    await shot(b, 'added-on-b');
  });

  test("A restarted (SIGTERM) with the cloud cut: B refuses A's order while A is down, and counts A within 5 s of its hub being back", async () => {
    orders.beforeRestart = await takeTableOrder(a, { table: 3, items: [['Spiced Tea', 1]] });
    prints.want.a += 1;
    await orderCard(b.page, orders.beforeRestart).waitFor(WAIT);
    const back = await restartTill(a, 'SIGTERM', async () => {
      const told = await refusedPayment(b, orders.beforeRestart, UNREACHABLE);
      assert.equal(told.match(UNREACHABLE)[1], 'A', 'B names the till that took the order');
      await shot(b, 'refused-while-a-down');
    });
    const took = await allCounted([a, b], back, BACK_MS, "A's restart");
    console.log(`# counted again after A's restart (ms after its hub listened): ${JSON.stringify(took)}`);
  });

  test("after A's restart: B pays A's order through A, and A's new order is on B", async () => {
    await reopenOffline(a);
    await until(() => counts(b, a), 'B to count A again', LONG);
    payments.beforeRestart = await payAndRead(b, orders.beforeRestart);
    await until(() => liveOn(a, orders.beforeRestart.id).some((p) => p.id === payments.beforeRestart.id) || null, "B's payment on A, the till that took the order", LONG);
    assert.equal(liveOn(a, orders.beforeRestart.id).length, 1, 'one payment of the order on A');
    const fresh = await takeTableOrder(a, { table: 5, items: [['Macchiato', 2]] });
    prints.want.a += 1;
    const placed = Date.now();
    const onB = await within(BACK_MS, placed, "A's new order on B", () => lacking(b, { orders: [fresh], cards: [fresh] }).then((l) => l ?? true));
    console.log(`# A's new order after its restart on B (ms): ${onB}`);
    orders.afterRestart = fresh;
    await prints.settled("A's restart");
    await shot(b, 'after-a-restart');
  });

  test('B killed (SIGKILL) with the cloud cut: within 5 s of its hub being back A counts it and B counts A', async () => {
    const back = await restartTill(b, 'SIGKILL', async () => {
      // A goes on selling meanwhile.
      orders.whileBDown = await takeTableOrder(a, { table: 1, items: [['Espresso', 1]] });
      prints.want.a += 1;
    });
    const took = await allCounted([a, b], back, BACK_MS, "B's kill and restart");
    console.log(`# counted again after B's kill (ms after its hub listened): ${JSON.stringify(took)}`);
  });

  test("after B's kill: B holds what A took meanwhile and pays A's order through A", async () => {
    await reopenOffline(b);
    await until(async () => (await lacking(b, { orders: [orders.whileBDown], cards: [orders.whileBDown] })) === null, 'the order A took while B was down, on B', LONG);
    payments.whileBDown = await payAndRead(b, orders.whileBDown);
    await until(() => liveOn(a, orders.whileBDown.id).some((p) => p.id === payments.whileBDown.id) || null, "B's payment on A", LONG);
    await prints.settled("B's kill");
    await shot(b, 'after-b-kill');
  });

  test('the LAN cut and healed: within 5 s of the heal each till counts the other and holds its orders and payments; the order paid on both sides flagged', async () => {
    const healed = await cutOff(lan, 'b', async () => {
      orders.onA = await takeTableOrder(a, { table: 3, items: [['Macchiato', 1]] });
      orders.onB = await takeTableOrder(b, { table: 2, items: [['Espresso', 1]] });
      orders.paidOnA = await takeTableOrder(a, { table: 5, items: [['Spiced Tea', 2]] });
      prints.want.a += 2;
      prints.want.b += 1;
      payments.paidOnA = await payAndRead(a, orders.paidOnA);
      // One order both cashiers take money for while their tills cannot reach each other.
      payments.splitA = await payAndRead(a, orders.split);
      payments.splitB = await payAndRead(b, orders.split, { method: 'Telebirr', reference: 'CE55PART7X' });
      assert.equal(orderOn(b, orders.onA.id), null, 'B has not seen what A did meanwhile');
      for (const [t, o] of everyPair([a, b])) {
        await panelShows(panelFaults, 'while the LAN is cut', t, o, 'unreachable', `two-tills-${t.role}-panel-cut`);
      }
      await shot(a, 'lan-cut');
    });
    const { faults, note } = faultList();
    const took = (await allCounted([a, b], healed, BACK_MS, 'the heal').catch(note)) ?? {};
    const flagged = (t) => {
      const live = liveOn(t, orders.split.id);
      return live.length === 2 && live.every((p) => p.duplicate_payment === true) ? null : `the order paid twice on till ${t.role}: ${JSON.stringify(live.map((p) => [p.id, p.duplicate_payment]))}`;
    };
    const holds = {
      a: { orders: [orders.onB], payments: [payments.splitB], cards: [orders.onB] },
      b: { orders: [orders.onA, orders.paidOnA], payments: [payments.paidOnA, payments.splitA], cards: [orders.onA] },
    };
    await Promise.all(
      [a, b].map(async (t) => {
        const what = `after the heal: till ${t.role} holds the other's orders and payments, the order paid twice flagged`;
        took[`${t.role} holds`] = await within(BACK_MS, healed, what, async () => (await lacking(t, holds[t.role])) ?? flagged(t) ?? true).catch(note);
      }),
    );
    console.log(`# after the heal (ms): ${JSON.stringify(took)}`);
    // Later than the 5 s, they must hold it all the same.
    for (const t of [a, b]) await until(async () => (await lacking(t, holds[t.role])) === null && flagged(t) === null, `till ${t.role} to catch up at all`, LONG).catch(note);
    for (const t of [a, b]) {
      await panelShows(panelFaults, 'after the heal', t, t === a ? b : a, 'connected', `two-tills-${t.role}-panel-healed`);
    }
    await shot(a, 'healed');
    assert.deepEqual(faults, []);
  });

  test('the order paid twice is marked "Paid twice?" on the Payments page and in Payment Details of both tills', async () => {
    const label = orderLabel(orders.split);
    for (const t of [a, b]) await paymentsMarked(t, label).finally(() => goHome(t.page).catch(() => undefined));
  });

  // The Payments page and the Payment Details of both payments of the order `label` at `t`, for
  // whoever is signed in there (`who` names the pictures).
  async function paymentsMarked(t, label, who = '') {
    await goInApp(t.page, '/dashboard/payments');
    await t.page.getByRole('heading', { level: 1, name: 'Payments' }).waitFor(WAIT);
    // The list shows ten rows a page, newest order first: the order is looked up as a cashier would.
    await t.page.getByRole('searchbox', { name: 'Search payments' }).or(t.page.getByRole('textbox', { name: 'Search payments' })).fill(label);
    const list = t.page.getByRole('region', { name: 'Payments list' });
    const views = list.getByRole('button', { name: `View payment for order ${label}`, exact: true });
    const listed = await until(async () => (await views.count()) === 2 || null, `both payments of ${label} listed on till ${t.role}`).catch((e) => e);
    await saveShot(t.page, `two-tills-${t.role}${who ? `-${who}` : ''}-payments-page`, { settle: true, small: true, fullPage: true });
    if (listed instanceof Error) throw listed;
    const rows = list.getByRole('row').filter({ has: t.page.getByRole('button', { name: `View payment for order ${label}`, exact: true }) });
    for (let i = 0; i < 2; i++) assert.match(await rows.nth(i).innerText(), /Paid twice\?/, `till ${t.role}: payment ${i + 1} of ${label} on the Payments page`);
    for (let i = 0; i < 2; i++) {
      await views.nth(i).click();
      const dialog = t.page.getByRole('dialog');
      await dialog.getByRole('heading', { name: 'Payment Details' }).waitFor(WAIT);
      await saveShot(t.page, `two-tills-${t.role}${who ? `-${who}` : ''}-payment-details-${i + 1}`, { settle: true, small: true });
      const text = await dialog.innerText();
      assert.match(text, /Paid twice\?/, `till ${t.role}: Payment Details of payment ${i + 1} of ${label}`);
      // The mark names where each payment was taken.
      assert.match(text, /Till A\b/, `till ${t.role}: Payment Details name Till A`);
      assert.match(text, /Till B\b/, `till ${t.role}: Payment Details name Till B`);
      await t.page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached', ...WAIT });
    }
  }

  test('the cloud back: every order and payment once in the cloud; nothing prints again', async () => {
    await cloud.clearFaults();
    await Promise.all([backOnline(a), backOnline(b)]);
    for (const t of [a, b]) await syncedUp(t);
    const paid = Object.values(payments);
    const { orders: stored, payments: cloudPayments } = await onceInCloud(cloud, office.token, Object.values(orders), paid.map((p) => p.id));
    assert.deepEqual(lines(stored.find((c) => c.id === orders.added.id)), { Macchiato: 1, Espresso: 1 });
    assert.equal(cloudPayments.filter((p) => p.order_id === orders.split.id && isLive(p)).length, 2, 'both payments of the order paid twice in the cloud');
    // The ITEMS ADDED ticket of the outage, and every other, is not printed again now.
    await prints.settled('the cloud back');
    await shot(b, 'back-online');
    for (const t of [a, b]) assert.deepEqual(t.problems.filter((p) => /page error/.test(p)), [], `till ${t.role}: no page errors`);
  });

  test('the order paid twice reaches the cloud marked, both payments', async () => {
    const r = await cloud.api('GET', '/payments/history?limit=500', { token: office.token });
    const both = r.body.data.payments.filter((p) => p.order_id === orders.split.id && isLive(p));
    assert.equal(both.length, 2);
    for (const p of both) assert.ok(p.duplicate_payment === true || p.meta?.duplicate_payment === true, `payment ${p.id} in the cloud is marked: ${JSON.stringify(p)}`);
  });

  test('the administrator sees the order paid twice marked on the Payments page and in Payment Details', async () => {
    await signOut(b.page, CASHIER_NAME);
    await signIn(b.page, ADMIN.username, ADMIN.password);
    await b.page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor({ timeout: 60_000 });
    await paymentsMarked(b, orderLabel(orders.split), 'admin');
  });

  // The panel of the other tills is being built beside this flow: until it lands this step fails.
  test("each till showed the other's state (connected, unreachable while cut) at every step", () => {
    assert.deepEqual(panelFaults, []);
  });
});

describe('three tills that stay together', { skip: skip ?? false, concurrency: 1 }, () => {
  const PREFIX = 'ttrio';
  let branch;
  let cloud;
  let lan;
  let tills = [];
  const orders = {};
  const panelFaults = [];
  const shot = (t, name) => saveShot(t.page, `three-tills-${t.role}-${name}`, { settle: true, small: true });

  before(async () => {
    branch = await startBranch(PREFIX, ['a', 'b', 'c'], { net: '10.89.0' });
    ({ cloud, lan, tills } = branch);
    await cloud.fault({ mode: 'down' });
    await Promise.all(tills.map(goOffline));
  });

  after(async () => {
    reportTills(tills);
    await branch?.close();
    assert.deepEqual(leftoverNamespaces(PREFIX), [], 'every namespace of the run is removed');
  });

  test('C killed (SIGKILL) with the cloud cut: within 5 s of its hub being back A and B count it and it counts them', async () => {
    const [a, b, c] = tills;
    orders.onC = await takeTableOrder(c, { table: 3, items: [['Macchiato', 1]] });
    for (const t of [a, b]) await orderCard(t.page, orders.onC).waitFor(WAIT);
    const back = await restartTill(c, 'SIGKILL', async () => {
      await panelShows(panelFaults, 'while C is down', a, c, 'unreachable', 'three-tills-a-panel-c-down');
      const told = await refusedPayment(a, orders.onC, UNREACHABLE);
      assert.equal(told.match(UNREACHABLE)[1], 'C');
    });
    const took = await allCounted(tills, back, BACK_MS, "C's kill and restart");
    console.log(`# three tills, counted again after C's kill (ms): ${JSON.stringify(took)}`);
  });

  test("after C's restart: A pays C's order through C, once on every till", async () => {
    const [a, , c] = tills;
    await reopenOffline(c);
    for (const t of tills.filter((t) => t !== c)) await until(() => counts(t, c), `till ${t.role} to count C`, LONG);
    const paid = await payAndRead(a, orders.onC);
    for (const t of tills) {
      await until(() => {
        const live = liveOn(t, orders.onC.id);
        return live.length === 1 && live[0].id === paid.id;
      }, `one payment of ${orderLabel(orders.onC)} on till ${t.role}`, LONG);
    }
    await shot(a, 'paid-c-order');
  });

  test('C cut from the LAN and healed: within 5 s the others count it and hold its order, and it holds theirs', async () => {
    const [a, b, c] = tills;
    const healed = await cutOff(lan, 'c', async () => {
      orders.onAcut = await takeTableOrder(a, { table: 4, items: [['Espresso', 1]] });
      orders.onCcut = await takeTableOrder(c, { table: 6, items: [['Spiced Tea', 1]] });
      await orderCard(b.page, orders.onAcut).waitFor(WAIT);
      await panelShows(panelFaults, 'while C is cut off', c, a, 'unreachable', 'three-tills-c-panel-cut');
      await shot(c, 'lan-cut');
    });
    const { faults, note } = faultList();
    const took = (await allCounted(tills, healed, BACK_MS, "C's heal").catch(note)) ?? {};
    const holds = [
      [a, [orders.onCcut]],
      [b, [orders.onCcut]],
      [c, [orders.onAcut]],
    ];
    await Promise.all(
      holds.map(async ([t, want]) => {
        const what = `after C's heal: till ${t.role} holds the other side's orders`;
        took[`${t.role} holds`] = await within(BACK_MS, healed, what, async () => (await lacking(t, { orders: want, cards: want })) ?? true).catch(note);
      }),
    );
    console.log(`# three tills, after C's heal (ms): ${JSON.stringify(took)}`);
    await shot(c, 'healed');
    assert.deepEqual(faults, []);
  });

  test('A restarted (SIGTERM) with the cloud cut: within 5 s of its hub being back B and C count it', async () => {
    const [a] = tills;
    const back = await restartTill(a, 'SIGTERM');
    // Counted or not, the cashier signs in again and the panels are looked at.
    const took = await allCounted(tills, back, BACK_MS, "A's restart").catch((e) => e);
    await reopenOffline(a);
    for (const t of tills) {
      await panelShows(panelFaults, 'at the end', t, tills.find((o) => o !== t), 'connected', `three-tills-${t.role}-panel-end`);
    }
    if (took instanceof Error) throw took;
    console.log(`# three tills, counted again after A's restart (ms): ${JSON.stringify(took)}`);
    for (const t of tills) assert.deepEqual(t.problems.filter((p) => /page error/.test(p)), [], `till ${t.role}: no page errors`);
  });

  // The panel of the other tills is being built beside this flow: until it lands this step fails.
  test("each till showed the others' state at every step", () => {
    assert.deepEqual(panelFaults, []);
  });
});
