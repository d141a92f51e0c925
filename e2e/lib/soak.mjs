// A seeded, randomised run of a branch's tills selling together while things go wrong: orders from
// cashiers and phones, additions, payments (also one order on two tills at once), till kills and
// restarts, partitions and heals, one till's cloud cut off and back. Each operation is recorded as
// done (the till said so), refused (it said no) or unknown (no answer in time, or killed midway);
// a till restarted while its cloud is cut must be counted again by every till that reaches it;
// `checkHistory` then holds the record against every till's database file and the cloud.
import { execFile } from 'node:child_process';
import { randomInt, randomUUID } from 'node:crypto';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { signIn } from './adminPage.mjs';
import { MENU } from './backOffice.mjs';
import { cashierHome, passShiftGate, startScreen } from './cashierShift.mjs';
import { addItemsHeading, cartLine, cartPanel, menuTile, orderEntryHeading, rail } from './orderEntry.mjs';
import { phoneLine } from './phone.mjs';
import { countedPeers, HUB_PORT } from './branchLan.mjs';
import { isLive, lines, orderCard, orderLabel } from './tillCashier.mjs';
import { until } from './till.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
// Short on purpose: an operation that gets no answer is unknown after seconds, not minutes.
const SHORT = { timeout: 8_000 };
const ANSWER_MS = 20_000;
const CASHIER = { username: 'cashier', password: 'cashier123' };
const WAITER = 'Abebe Kebede';
const PHONE_WAITER = { userId: 'user-sara', pin: '4444' };
const TILL_ITEMS = ['Macchiato', 'Espresso', 'Spiced Tea', 'Beef Tibs', 'Shiro Tegabino'];
const PHONE_ITEMS = [MENU.macchiato, MENU.avocado, MENU.tibs, MENU.shiro];
const PAID = 'Payment confirmed successfully!';
const ADDED = 'Items added to order successfully!';
const CREATED = 'Order created successfully!';
const REFUSALS =
  /is taking payment for this order right now|was already paid on|already being paid on this till|Payment already created for this order|^Paid on (Till [A-Z]+|this till|another till)\b|Failed to|This order was taken on|The other till refused the change|already paid or closed/;

/** The run's seed: `name` (SOAK_SEED) when set, else a fresh one. */
export function soakSeed(env = process.env, name = 'SOAK_SEED') {
  const given = env[name]?.trim();
  if (given) {
    const n = Number(given);
    if (!Number.isSafeInteger(n) || n < 0) throw new Error(`${name} must be a whole number, not "${given}"`);
    return n >>> 0;
  }
  return randomInt(2 ** 31);
}

/** A small seeded generator (mulberry32): the same seed makes the same choices. */
export function seededRandom(seed) {
  let s = seed >>> 0;
  const next = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (lo, hi) => lo + Math.floor(next() * (hi - lo + 1));
  const pick = (list) => list[Math.floor(next() * list.length)];
  const shuffle = (list) => {
    const out = [...list];
    for (let i = out.length - 1; i > 0; i--) {
      const j = Math.floor(next() * (i + 1));
      [out[i], out[j]] = [out[j], out[i]];
    }
    return out;
  };
  return { next, int, pick, shuffle, chance: (p) => next() < p };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const orderOn = (t, id) => t.records('orders', 'id = ?', id)[0] ?? null;
const livePaymentsOn = (t, orderId) => t.records('payments', 'order_id = ?', orderId).filter(isLive);
const addLines = (into, more) => {
  const out = { ...into };
  for (const [name, n] of Object.entries(more)) out[name] = (out[name] ?? 0) + n;
  return out;
};

// The first of `texts` (role=status toasts) to show, or null when none did within `ms`.
export async function firstAnswer(page, checks, ms = ANSWER_MS) {
  return until(
    async () => {
      for (const [name, locator] of checks) if (await locator.isVisible().catch(() => false)) return { name, text: await locator.innerText().catch(() => '') };
      return null;
    },
    'an answer',
    ms,
  ).catch(() => null);
}

export const successToast = (page, text) => page.getByRole('status').filter({ hasText: text }).first();
export const refusalText = (page) => page.getByText(REFUSALS).first();

// Waits (bounded) until the answers of earlier operations are gone, so they are not taken for this one's.
export async function quiet(page, success) {
  await successToast(page, success).waitFor({ state: 'hidden', timeout: 10_000 }).catch(() => undefined);
  await refusalText(page).waitFor({ state: 'hidden', timeout: 10_000 }).catch(() => undefined);
}

/**
 * Back to the cashier home of till `t` after whatever a failed step left open; `reload` (by
 * default `reopenTill`) when the home does not come back.
 */
export async function backHome(t, reload = () => reopenTill(t)) {
  for (let i = 0; i < 2; i++) await t.page.keyboard.press('Escape').catch(() => undefined);
  if (await cashierHome(t.page).isVisible().catch(() => false)) return;
  try {
    await rail(t.page).getByTitle('Dashboard', { exact: true }).click(SHORT);
    await cashierHome(t.page).waitFor(SHORT);
  } catch {
    await t.page.goto(t.till.url).catch(() => undefined);
    await reload();
  }
}

/** After a page load: signs the cashier in again when the till asks, and waits for the home. */
export async function reopenTill(t) {
  const form = t.page.getByPlaceholder('Enter your username');
  await form
    .or(cashierHome(t.page))
    .or(startScreen(t.page))
    .first()
    .waitFor({ timeout: 60_000 })
    .catch(async (e) => {
      // What the page shows instead, for whoever reads the failure.
      const text = await t.page.evaluate(() => document.body.innerText.replace(/\s+/g, ' ').slice(0, 300)).catch(() => 'unreadable');
      throw new Error(`till ${t.role} shows neither sign-in, home nor shift after a load: "${text}" (${firstLine(e)})`);
    });
  if (await form.isVisible()) await signIn(t.page, CASHIER.username, CASHIER.password);
  await passShiftGate(t.page, { wait: { timeout: 60_000 } });
}

/**
 * The run: `lan` and `tills` from branchLan.mjs (signed in, listing each other), `seed`;
 * `onlineRaces` lets two tills that both reach the cloud pay one order at once. `log` gets one
 * line per operation.
 */
export function soakRun({ lan, tills, seed, onlineRaces = false, log = () => undefined }) {
  const rng = seededRandom(seed);
  const ops = [];
  const orders = new Map(); // id or client id -> order record
  const state = { parted: new Set(), cut: new Set(), down: new Set() };
  const phones = new Map();

  // Who `t` could reach over the LAN right now.
  const reach = (t) =>
    state.parted.has(t.role) || state.down.has(t.role)
      ? []
      : tills.filter((o) => o !== t && !state.parted.has(o.role) && !state.down.has(o.role)).map((o) => o.role);

  const record = (op) => {
    op.n = ops.length + 1;
    op.reach = reach(op.till);
    op.offline = state.cut.has(op.till.role);
    ops.push(op);
    return op;
  };
  const finish = (op, outcome, note = '') => {
    op.outcome = outcome;
    op.note = note;
    log(`#${op.n} ${op.kind} on till ${op.till.role}${op.peer ? `+${op.peer.role}` : ''}${op.orderId ? ` order ${op.orderId}` : ''}: ${outcome}${note ? ` (${note})` : ''}`);
    return op;
  };

  async function recover(t) {
    if (!state.down.has(t.role)) await backHome(t, () => reopen(t));
  }

  async function reopen(t) {
    await reopenTill(t);
    if (state.cut.has(t.role)) await towards(t, 'Offline mode');
  }

  // Syncs until the till's pill reads `pill`; a till that never gets there is noted, not fatal.
  async function towards(t, pill, ms = 40_000) {
    const shown = t.page.getByText(pill, { exact: true }).first();
    return until(
      async () => {
        await t.page.evaluate(() => window.triggerSync?.()).catch(() => undefined);
        return shown.isVisible().catch(() => false);
      },
      `till ${t.role} ${pill}`,
      ms,
    ).then(
      () => true,
      () => false,
    );
  }

  // ---- orders ---------------------------------------------------------------------------------

  async function cashierOrder(t, op = record({ kind: 'cashier order', till: t })) {
    const items = rng.shuffle(TILL_ITEMS).slice(0, rng.int(1, 2)).map((name) => [name, rng.int(1, 2)]);
    const table = rng.chance(0.6) ? rng.int(1, 8) : null;
    const known = new Set(t.rows('SELECT id FROM orders').map((r) => r.id));
    Object.assign(op, { base: Object.fromEntries(items), table, known });
    const answer = await placeCart(t, op, CREATED, async () => {
      await rail(t.page).getByTitle('Add Order', { exact: true }).click(SHORT);
      await t.page.getByRole('list', { name: 'Waiters' }).getByRole('button').filter({ hasText: WAITER }).click(SHORT);
      await orderEntryHeading(t.page).waitFor(SHORT);
      await fillCart(t, items);
      if (table !== null) await pickTable(t, table);
    });
    if (!answer) return op;
    if (answer.name === 'done') {
      const fresh = await until(() => {
        const list = newOwnOrders(t, known);
        return list.length ? list : null;
      }, 'the new order', 10_000).catch(() => []);
      op.orderId = fresh.length === 1 ? fresh[0].id : null;
      finish(op, 'done', fresh.length === 1 ? '' : `${fresh.length} new orders stored`);
      if (fresh.length !== 1) op.problem = `the till said the order was created, and ${fresh.length} new orders of its own are stored`;
    } else {
      finish(op, answer.name, answer.text);
      // An order the till may have stored all the same is held to "at most once".
      const fresh = newOwnOrders(t, known);
      if (fresh.length === 1) op.orderId = fresh[0].id;
      else if (fresh.length > 1) op.problem = `${fresh.length} new orders of its own after one order`;
    }
    if (op.orderId) orders.set(op.orderId, { id: op.orderId, op, base: op.base, additions: [], payments: [] });
    await recover(t);
    return op;
  }

  // Runs `steps` and presses "Place Order"; answers what the till said ({name, text}), or null when
  // nothing was placed (the operation is then finished as refused).
  async function placeCart(t, op, success, steps) {
    try {
      await steps();
      await quiet(t.page, success);
      await cartPanel(t.page).getByRole('button', { name: 'Place Order', exact: true }).click(SHORT);
    } catch (e) {
      finish(op, 'refused', `nothing placed: ${firstLine(e)}`);
      await recover(t);
      return null;
    }
    const answer = await firstAnswer(t.page, [
      ['done', successToast(t.page, success)],
      ['refused', refusalText(t.page)],
    ]);
    return answer ?? { name: 'unknown', text: 'no answer' };
  }

  // Orders of the till's own (no origin elsewhere) that were not there before and are no one else's.
  const newOwnOrders = (t, known) =>
    t.records('orders').filter((o) => !known.has(o.id) && !o.peer_origin && !orders.has(o.id) && !o.client_order_id);

  async function fillCart(t, items) {
    await t.page.getByRole('list', { name: 'Menu items' }).waitFor(SHORT);
    for (const [name, times] of items) {
      const line = cartLine(t.page, name);
      for (let i = 0; i < times; i++) {
        const before = (await line.count()) ? Number(await line.getByLabel('Quantity', { exact: true }).innerText()) : 0;
        await menuTile(t.page, name).click(SHORT);
        await line.getByLabel('Quantity', { exact: true }).filter({ hasText: new RegExp(`^${before + 1}$`) }).waitFor(SHORT);
      }
    }
  }

  async function pickTable(t, number) {
    const filters = t.page.getByRole('region', { name: 'Menu filters' });
    const takeAway = filters.getByRole('button', { name: 'Take Away', exact: true });
    if (!(await takeAway.isVisible())) await t.page.getByRole('button', { name: 'Filters' }).click(SHORT);
    await filters.getByRole('button', { name: /^Select table/ }).click(SHORT);
    const popup = t.page.getByRole('dialog').filter({ hasText: 'Dining tables' });
    await popup.getByRole('button', { name: String(number), exact: true }).click(SHORT);
    await cartPanel(t.page).getByText(`Table #${number}`, { exact: true }).waitFor(SHORT);
  }

  // A waiter's phone sends an order to the till's hub, from inside the till's namespace (the hub
  // listens on the till's own link). A phone that got no answer sends the same order again later.
  async function phoneOrder(t) {
    const retry = [...orders.values()].find((o) => o.op.kind === 'phone order' && o.op.outcome === 'unknown' && o.op.till === t && !o.resent);
    const op = record({ kind: 'phone order', till: t });
    let clientId;
    let items;
    if (retry && rng.chance(0.7)) {
      retry.resent = true;
      ({ clientId, items } = retry.op);
      op.resends = retry.op.n;
    } else {
      clientId = randomUUID();
      items = rng.shuffle(PHONE_ITEMS).slice(0, rng.int(1, 2)).map((item) => [item, rng.int(1, 3)]);
    }
    Object.assign(op, { clientId, items, base: Object.fromEntries(items.map(([item, q]) => [item.name, q])) });
    const phone = phones.get(t.role) ?? { deviceId: `soak-phone-${t.role}-${seed}`, deviceToken: null };
    phones.set(t.role, phone);
    const order = { client_order_id: clientId, table_number: String(rng.int(1, 8)), items: items.map(([item, q]) => phoneLine(item, q)) };
    const out = await phoneCall(t, { ...phone, host: t.ip, port: HUB_PORT, tls: t.hubTls, ...PHONE_WAITER, order });
    if (out.deviceToken) phone.deviceToken = out.deviceToken;
    const key = `client:${clientId}`;
    const rec = orders.get(key) ?? { id: null, clientId, op, base: op.base, additions: [], payments: [], sends: [] };
    rec.sends = [...(rec.sends ?? []), op];
    orders.set(key, rec);
    if (out.status === 200 || out.status === 201) {
      // What a phone's order becomes: an order of the till's own, its id the till's, the phone's
      // id kept as client_order_id.
      rec.id = String(out.body?.order?.id ?? '');
      rec.op = op;
      op.orderId = rec.id;
      finish(op, 'done', `${out.status}`);
    } else if (out.status) {
      finish(op, 'refused', `${out.stage} ${out.status} ${out.body?.error ?? ''} ${out.body?.message ?? ''}`.trim());
    } else if (out.code === 'ECONNREFUSED' || out.stage === 'login') {
      finish(op, 'refused', `${out.stage}: ${out.error}`);
    } else {
      finish(op, 'unknown', `${out.stage}: ${out.error}`);
    }
    return op;
  }

  function phoneCall(t, ask) {
    return new Promise((resolve) => {
      execFile(
        'ip',
        ['netns', 'exec', t.ns, process.execPath, path.join(HERE, 'soakPhone.mjs'), JSON.stringify(ask)],
        { timeout: 30_000 },
        (err, stdout) => {
          try {
            resolve(JSON.parse(String(stdout).trim().split('\n').pop()));
          } catch {
            resolve({ error: err ? String(err.message) : 'no answer', code: null, stage: 'order' });
          }
        },
      );
    });
  }

  // ---- on an order's card ---------------------------------------------------------------------

  // The known orders whose card the till shows, in random order: [record, stored row].
  async function cardsOn(t, { unpaid = true } = {}) {
    const out = [];
    for (const rec of rng.shuffle([...orders.values()])) {
      if (!rec.id) continue;
      const row = orderOn(t, rec.id);
      if (!row || (unpaid && livePaymentsOn(t, rec.id).length)) continue;
      if (await orderCard(t.page, row).isVisible().catch(() => false)) out.push([rec, row]);
      if (out.length >= 3) break;
    }
    return out;
  }

  async function addition(t) {
    const [hit] = await cardsOn(t);
    if (!hit) return null;
    const [rec, row] = hit;
    const items = [[rng.pick(TILL_ITEMS), 1]];
    const op = record({ kind: 'addition', till: t, orderId: rec.id, added: Object.fromEntries(items) });
    rec.additions.push(op);
    const answer = await placeCart(t, op, ADDED, async () => {
      await orderCard(t.page, row).getByRole('button', { name: 'Add items' }).click(SHORT);
      await addItemsHeading(t.page).waitFor(SHORT);
      await fillCart(t, items);
    });
    if (!answer) return op;
    finish(op, answer.name, answer.text);
    await recover(t);
    return op;
  }

  // Opens the payment of the order on `t`; answers the dialog's Confirm button, or null.
  async function openPay(t, row) {
    await quiet(t.page, PAID);
    await orderCard(t.page, row).getByRole('button', { name: 'Confirm', exact: true }).click(SHORT);
    const dialog = t.page.getByRole('dialog');
    // A list that moved under the click opens another order's payment: that one is not paid.
    const named = new RegExp(`for Order ${orderLabel(row).replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\.`);
    await dialog.getByText(named).waitFor({ state: 'attached', ...SHORT });
    await dialog.getByRole('radio', { name: 'Cash' }).click(SHORT);
    return dialog.getByRole('button', { name: /^Confirm .*Birr$/ });
  }

  function payOp(t, rec, extra = {}) {
    const op = record({ kind: 'payment', till: t, orderId: rec.id, known: new Set(livePaymentsOn(t, rec.id).map((p) => p.id)), ...extra });
    rec.payments.push(op);
    return op;
  }

  async function settlePay(t, rec, op) {
    const answer = await firstAnswer(t.page, [
      ['done', successToast(t.page, PAID)],
      ['refused', refusalText(t.page)],
    ]);
    if (answer?.name === 'done') {
      const mine = await until(() => {
        const fresh = livePaymentsOn(t, rec.id).filter((p) => !op.known.has(p.id));
        return fresh.length ? fresh : null;
      }, 'the payment stored', 10_000).catch(() => []);
      op.paymentIds = mine.map((p) => p.id);
      // Another till's payment of the order may arrive meanwhile: only none at all is wrong here.
      if (!mine.length) op.problem = 'the till said the payment went through, and it holds no new live payment of the order';
    }
    finish(op, answer?.name ?? 'unknown', answer?.text ?? 'no answer');
    await recover(t);
    return op;
  }

  async function payment(t) {
    const [hit] = await cardsOn(t);
    if (!hit) return null;
    const [rec, row] = hit;
    const op = payOp(t, rec);
    try {
      await (await openPay(t, row)).click(SHORT);
    } catch (e) {
      finish(op, 'refused', `not confirmed: ${firstLine(e)}`);
      await recover(t);
      return op;
    }
    return settlePay(t, rec, op);
  }

  // Two cashiers press Confirm on one order at once. Between two tills that both reach the cloud
  // nothing holds the order (each writes its payment first and uploads it after), so that race is
  // run only when asked (`onlineRaces`).
  async function payTwice(t, u) {
    if (!onlineRaces && !state.cut.has(t.role) && !state.cut.has(u.role)) return null;
    for (const [rec, row] of await cardsOn(t)) {
      const other = orderOn(u, rec.id);
      if (!other || livePaymentsOn(u, rec.id).length || !(await orderCard(u.page, other).isVisible().catch(() => false))) continue;
      const both = [
        [t, row],
        [u, other],
      ];
      const buttons = await Promise.all(both.map(([x, r]) => openPay(x, r).catch(() => null)));
      const mine = both.map(([x]) => payOp(x, rec, { kind: 'payment at once', peer: x === t ? u : t }));
      await Promise.all(buttons.map((b, i) => (b ? b.click(SHORT).catch(() => (mine[i].unclicked = true)) : (mine[i].unclicked = true))));
      return Promise.all(
        both.map(([x], i) => (mine[i].unclicked ? recover(x).then(() => finish(mine[i], 'refused', 'not confirmed')) : settlePay(x, rec, mine[i]))),
      );
    }
    return null;
  }

  // ---- faults ---------------------------------------------------------------------------------

  async function restart(t) {
    await t.restart();
    state.down.delete(t.role);
    await reopen(t);
  }

  async function killAndRestart(t) {
    const op = record({ kind: 'kill', till: t });
    state.down.add(t.role);
    t.kill();
    await restart(t);
    return finish(op, 'done');
  }

  // Starts an order, addition or payment on `t` and kills the till while it runs.
  async function killMidway(t) {
    const work = rng.pick([cashierOrder, phoneOrder, payment, addition]);
    const from = ops.length;
    const running = work(t);
    await sleep(rng.int(100, 2500));
    const op = record({ kind: 'kill midway', till: t });
    state.down.add(t.role);
    t.kill();
    await running.catch(() => undefined);
    // What the page said as the till went down proves nothing: the till may have stored it.
    for (const cut of ops.slice(from).filter((o) => o !== op && o.outcome !== 'done')) {
      finish(cut, 'unknown', `cut short by the kill${cut.note ? `: ${cut.note}` : ''}`);
    }
    await restart(t);
    return finish(op, 'done', work.name);
  }

  // A till stopped (SIGTERM) or killed (SIGKILL) and started again while its cloud is cut: every
  // till that reaches it counts it again, though nobody hands it the branch key.
  async function restartUnderCut(t) {
    if (!state.cut.has(t.role)) await cloudCut(t);
    const how = rng.chance(0.5) ? 'SIGKILL' : 'SIGTERM';
    const op = record({ kind: `restart under a cut (${how})`, till: t });
    state.down.add(t.role);
    if (how === 'SIGKILL') t.kill();
    await t.restart();
    state.down.delete(t.role);
    const others = tills.filter((o) => reach(t).includes(o.role));
    const counted = await until(
      async () => {
        for (const o of others) if (!(await countedPeers(o)).includes(t.serverId)) return null;
        return true;
      },
      `till ${t.role} counted again`,
      60_000,
    ).then(
      () => (performance.now() - t.launchedAt) / 1000,
      () => null,
    );
    if (counted === null) op.problem = `not counted again by [${others.map((o) => o.role)}] 60 s after its restart under a cut (${how})`;
    await reopen(t);
    return finish(op, 'done', counted === null ? 'not counted again' : `counted again by [${others.map((o) => o.role)}] ${counted.toFixed(1)} s after its hub was up`);
  }

  async function partition(t) {
    const healing = state.parted.has(t.role);
    const op = record({ kind: healing ? 'heal' : 'partition', till: t });
    if (healing) {
      lan.heal(t.role);
      state.parted.delete(t.role);
    } else {
      lan.partition(t.role);
      state.parted.add(t.role);
    }
    return finish(op, 'done');
  }

  async function cloudCut(t) {
    const restoring = state.cut.has(t.role);
    const op = record({ kind: restoring ? 'cloud back' : 'cloud cut', till: t });
    if (restoring) {
      t.line.restore();
      state.cut.delete(t.role);
    } else {
      t.line.cutOff();
      state.cut.add(t.role);
    }
    const seen = await towards(t, restoring ? 'Online' : 'Offline mode');
    return finish(op, 'done', seen ? '' : 'the till did not say so in time');
  }

  // One round: a random operation on a random till.
  async function round() {
    const t = rng.pick(tills);
    const u = rng.pick(tills.filter((o) => o !== t));
    const roll = rng.next();
    if (roll < 0.18) return cashierOrder(t);
    if (roll < 0.32) return phoneOrder(t);
    if (roll < 0.42) return (await addition(t)) ?? cashierOrder(t);
    if (roll < 0.6) return (await payment(t)) ?? phoneOrder(t);
    if (roll < 0.68) return (await payTwice(t, u)) ?? cashierOrder(t);
    if (roll < 0.7) return killAndRestart(t);
    if (roll < 0.74) return restartUnderCut(t);
    if (roll < 0.78) return killMidway(t);
    if (roll < 0.88) return partition(state.parted.size && !state.parted.has(t.role) ? tills.find((o) => state.parted.has(o.role)) : t);
    return cloudCut(t);
  }

  // Heals the LAN, gives every till its cloud back and waits until each says it is online.
  async function healAll() {
    for (const role of [...state.parted]) {
      lan.heal(role);
      state.parted.delete(role);
    }
    for (const t of tills) {
      t.line.restore();
      state.cut.delete(t.role);
    }
    for (const t of tills) await recover(t);
    return Promise.all(tills.map((t) => towards(t, 'Online', 120_000)));
  }

  return { ops, orders, state, round, healAll, recover, rng };
}

const firstLine = (e) => String(e?.message ?? e).split('\n')[0].slice(0, 160);

/**
 * Holds the history against the tills' database files and the cloud's `cloudOrders` and
 * `cloudPayments`: answers a list of faults, each naming the operation and the till.
 */
export function checkHistory({ ops, orders }, tills, cloudOrders, cloudPayments) {
  const faults = [];
  const name = (op) => `#${op.n} ${op.kind} on till ${op.till.role}`;
  for (const op of ops) if (op.problem) faults.push(`${name(op)}: ${op.problem}`);
  const places = [
    ...tills.map((t) => ({
      where: `till ${t.role}`,
      count: (id) => t.rows('SELECT count(*) AS n FROM orders WHERE id = ?', id)[0].n,
      byClient: (clientId) => t.records('orders').filter((o) => o.client_order_id === clientId),
      order: (id) => orderOn(t, id),
      live: (id) => livePaymentsOn(t, id),
      till: t,
    })),
    {
      where: 'the cloud',
      count: (id) => cloudOrders.filter((o) => o.id === id).length,
      byClient: (clientId) => cloudOrders.filter((o) => o.client_order_id === clientId),
      order: (id) => cloudOrders.find((o) => o.id === id) ?? null,
      live: (id) => cloudPayments.filter((p) => p.order_id === id && isLive(p)),
    },
  ];
  const seenRecs = new Set();
  for (const rec of orders.values()) {
    if (seenRecs.has(rec)) continue;
    seenRecs.add(rec);
    const op = rec.op;
    // Phone orders are found by the phone's own id as well: a resent one must not make two.
    if (rec.clientId) {
      for (const p of places) {
        const n = p.byClient(rec.clientId).length;
        if (n > 1) faults.push(`${name(op)}: the phone's order ${rec.clientId} is stored ${n} times on ${p.where}`);
        if (!rec.id && n === 1) rec.id = p.byClient(rec.clientId)[0].id;
      }
    }
    if (op.outcome === 'refused' || (!rec.id && op.outcome !== 'done')) {
      if (!rec.id) continue;
    }
    if (!rec.id) {
      faults.push(`${name(op)}: done, and no order id is known`);
      continue;
    }
    const counts = places.map((p) => [p, p.count(rec.id)]);
    if (op.outcome === 'done') {
      for (const [p, n] of counts) if (n !== 1) faults.push(`${name(op)}: order ${rec.id} done, stored ${n} times on ${p.where}`);
    } else if (op.outcome === 'refused') {
      for (const [p, n] of counts) if (n !== 0) faults.push(`${name(op)}: order ${rec.id} refused, stored on ${p.where}`);
    } else {
      for (const [p, n] of counts) if (n > 1) faults.push(`${name(op)}: order ${rec.id} unknown, stored ${n} times on ${p.where}`);
      const on = counts.filter(([, n]) => n === 1).map(([p]) => p.where);
      if (on.length && on.length !== places.length) faults.push(`${name(op)}: order ${rec.id} unknown, stored on ${on.join(', ')} only`);
    }
    const present = counts.filter(([, n]) => n >= 1).map(([p]) => p);
    if (!present.length) continue;

    // Items: the order's own, every addition said done, and perhaps the unknown ones; the same everywhere.
    const low = rec.additions.filter((a) => a.outcome === 'done').reduce((acc, a) => addLines(acc, a.added), rec.base);
    const high = rec.additions.filter((a) => a.outcome !== 'refused').reduce((acc, a) => addLines(acc, a.added), rec.base);
    const seen = present.map((p) => [p, lines(p.order(rec.id))]);
    const first = JSON.stringify(sorted(seen[0][1]));
    for (const [p, l] of seen) {
      if (JSON.stringify(sorted(l)) !== first) faults.push(`${name(op)}: order ${rec.id} holds ${JSON.stringify(l)} on ${p.where}, ${first} on ${seen[0][0].where}`);
      for (const item of new Set([...Object.keys(l), ...Object.keys(high)])) {
        const n = l[item] ?? 0;
        if (n < (low[item] ?? 0) || n > (high[item] ?? 0)) {
          const by = rec.additions.filter((a) => a.added[item]).map((a) => `${name(a)} ${a.outcome}`);
          faults.push(`${name(op)}: order ${rec.id} holds ${n} ${item} on ${p.where}, expected ${low[item] ?? 0}..${high[item] ?? 0} (${by.join('; ') || 'no additions'})`);
        }
      }
    }

    // Payments: the same live ones everywhere; each done one among them; none when every
    // attempt was refused; two only when taken by tills that could not reach each other, flagged.
    const live = present.map((p) => [p, p.live(rec.id)]);
    const ids = JSON.stringify(live[0][1].map((x) => x.id).sort());
    for (const [p, l] of live) {
      if (JSON.stringify(l.map((x) => x.id).sort()) !== ids) faults.push(`${name(op)}: order ${rec.id} has live payments ${JSON.stringify(l.map((x) => x.id))} on ${p.where}, ${ids} on ${live[0][0].where}`);
    }
    const liveIds = new Set(live.flatMap(([, l]) => l.map((x) => x.id)));
    for (const pay of rec.payments) {
      if (pay.outcome !== 'done') continue;
      for (const id of pay.paymentIds ?? []) if (!liveIds.has(id)) faults.push(`${name(pay)}: payment ${id} of order ${rec.id} done, not live everywhere`);
    }
    const tried = rec.payments.filter((p) => p.outcome !== 'refused');
    if (!tried.length && liveIds.size) faults.push(`${name(op)}: order ${rec.id} has ${liveIds.size} live payments, every attempt was refused (${rec.payments.map(name).join('; ') || 'none'})`);
    const most = Math.max(...live.map(([, l]) => l.length));
    if (most > 1) {
      const apart = tried.some((p, i) => tried.slice(0, i).some((q) => q.till !== p.till && (!p.reach.includes(q.till.role) || !q.reach.includes(p.till.role))));
      const attempts = rec.payments.map((p) => `${name(p)} ${p.outcome} reach [${p.reach}]${p.offline ? ' offline' : ''}`).join('; ');
      const rows = live.find(([p]) => p.till)?.[1] ?? [];
      const told = rows.map((x) => ({ id: x.id, status: x.status, origin: x.peer_origin ?? 'own', created_at: x.created_at, synced: x.synced, uploaded: x.peer_uploaded }));
      if (!apart) faults.push(`${name(op)}: order ${rec.id} has ${most} live payments though no two were taken apart (${attempts}): ${JSON.stringify(told)}`);
      for (const [p, l] of live.filter(([p]) => p.till)) {
        const unflagged = l.filter((x) => x.duplicate_payment !== true).map((x) => x.id);
        if (unflagged.length) faults.push(`${name(op)}: order ${rec.id} paid ${l.length} times, not flagged duplicate_payment on ${p.where}: ${unflagged} (${attempts})`);
      }
    }
  }
  return faults;
}

const sorted = (o) => Object.fromEntries(Object.entries(o).sort(([a], [b]) => a.localeCompare(b)));
