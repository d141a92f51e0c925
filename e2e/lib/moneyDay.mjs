// A seeded business day of two tills of one branch and the cloud, told in money: table, quick,
// delivery and organization orders, additions, payments in cash and by Telebirr with references
// (some confirmed with Enter, some trusting the dialog to open on cash), courier cash from the
// deliveries board, a staff meal, a cash expense, the cloud cut and given back, a till killed and
// restarted, and now and then both tills paying one order at once. Every operation is recorded as
// done (the till said so), refused (it said no) or unknown (no answer in time, or killed midway).
// After the day, `dayTruth` reads what the tills' database files and the cloud hold of it, and
// the screen readers below read the same figures off every screen and paper that shows them.
import { goInApp } from './adminPage.mjs';
import { saveShot } from './browser.mjs';
import { MENU } from './backOffice.mjs';
import { COURIERS, delivery, deliveryOrder, PLACES } from './deliveries.mjs';
import { addItem, addItemsHeading, cartPanel, chooseTable, chooseTakeAway, openOrderEntryFor, openSelectWaiter, orderEntryHeading, rail } from './orderEntry.mjs';
import { backHome, firstAnswer, quiet, refusalText, reopenTill, seededRandom, successToast } from './soak.mjs';
import { isLive, orderCard, orderLabel } from './tillCashier.mjs';
import { until } from './till.mjs';

const SHORT = { timeout: 8_000 };
const WAIT = { timeout: 30_000 };
export const CASHIER = { username: 'cashier', password: 'cashier123', name: 'Dawit Haile' };
export const ADMIN = { username: 'admin', password: 'admin123', name: 'Selam Bekele' };
const WAITERS = ['Abebe Kebede', 'Sara Tadesse'];
const ITEMS = ['Macchiato', 'Espresso', 'Spiced Tea', 'Beef Tibs', 'Shiro Tegabino', 'Avocado Juice'];
export const ORG = { id: 'org-ministry', name: 'Ministry of Culture' };
const ORG_ITEMS = [MENU.macchiato.name, MENU.shiro.name, MENU.avocado.name];
const STAFF = ['Abebe Kebede', 'Sara Tadesse'];
const STAFF_DISHES = ['Spiced Tea', 'Firfir'];
const DELIVERY_METHOD = /^Own courier/;
// Returning delivery customers: each has yesterday's delivery in the cloud, so the phone fills
// in the name and the address.
export const CUSTOMERS = [
  { phone: '0911223344', name: 'Hanna Tesfaye', address: 'Near Edna Mall, 3rd floor', placeKey: 'bole' },
  { phone: '0922334455', name: 'Selam Girma', address: 'UNECA gate 2', placeKey: 'kazanchis' },
  { phone: '0933445566', name: 'Yared Alemu', address: 'Piassa, behind the post office', placeKey: 'piassa' },
];

const PAID = 'Payment confirmed successfully!';
const ADDED = 'Items added to order successfully!';
const CREATED = 'Order created successfully!';
const QUICK_PLACED = 'Order placed! Select a waiter to start the next one.';

const firstLine = (e) => String(e?.message ?? e).split('\n')[0].slice(0, 160);


/** Cents of a shown amount: "1,234.50 Birr", "1,234.5 ETB", "$12.00", "−85.5 ETB"; null when none. */
export function centsOfText(text) {
  const m = String(text ?? '')
    .replace(/\u2212/g, '-')
    .match(/-?\s*\$?\s*\d[\d,]*(?:\.\d+)?/);
  if (!m) return null;
  const n = Number(m[0].replace(/[\s$,]/g, ''));
  return Number.isFinite(n) ? Math.round(n * 100) : null;
}

/** A method's key as the figures are compared: "Cash (Yonas Alemu)" and "CASH" are cash. */
export function methodKey(name) {
  const k = String(name ?? '')
    .trim()
    .toLowerCase();
  if (k === 'cash' || k.startsWith('cash (') || k.startsWith('cash(')) return 'cash';
  return k || 'unknown';
}

export const birrOf = (cents) => (cents === null || cents === undefined ? '—' : (cents / 100).toFixed(2));

/**
 * The day: `lan` and `tills` of branchLan.mjs (cashier signed in, shift open), `seed`, `log`.
 * Answers the record and its operations.
 */
export function moneyDay({ tills, seed, log = () => undefined }) {
  const rng = seededRandom(seed);
  const ops = [];
  // Orders the run placed, by id: {id, kind, till, op, additions, payments, customer}.
  const orders = new Map();
  const expenses = [];
  const meals = [];
  const state = { cut: new Set(), down: new Set(), lastReturn: null };

  const record = (op) => {
    op.n = ops.length + 1;
    op.offline = state.cut.has(op.till.role);
    op.at = new Date().toISOString();
    ops.push(op);
    return op;
  };
  const finish = (op, outcome, note = '') => {
    op.outcome = outcome;
    op.note = note;
    log(`#${op.n} ${op.kind} on till ${op.till.role}${op.peer ? `+${op.peer.role}` : ''}${op.orderId ? ` order ${op.orderId}` : ''}${op.offline ? ' (cloud cut)' : ''}: ${outcome}${note ? ` (${note})` : ''}`);
    return op;
  };

  // A step that did not go through: what the screen showed kept as a picture, then home.
  async function failed(t, op, what, e) {
    await saveShot(t.page, `money-day-${seed}-op-${op.n}-${op.kind.replace(/\W+/g, '-')}`, { settle: true }).catch(() => undefined);
    finish(op, 'refused', `${what}${op.step ? ` at ${op.step}` : ''}: ${firstLine(e)}`);
    await recover(t);
  }

  const orderOn = (t, id) => t.records('orders', 'id = ?', id)[0] ?? null;
  const livePaymentsOn = (t, orderId) => t.records('payments', 'order_id = ?', orderId).filter(isLive);

  async function recover(t) {
    if (!state.down.has(t.role)) await backHome(t);
  }
  const reopen = reopenTill;

  // The orders of its own the till stored since `known`, made since `since` (epoch ms): an older
  // order the cloud sends meanwhile is not the cashier's.
  async function newOrder(t, known, since, test = () => true) {
    const fresh = await until(() => {
      const list = t.records('orders').filter((o) => !known.has(o.id) && !o.peer_origin && !(Date.parse(o.created_at) < since) && test(o));
      return list.length ? list : null;
    }, 'the new order', 10_000).catch(() => []);
    return fresh;
  }

  // Runs `steps`, presses `button` of the cart and answers what the till said.
  async function place(t, op, { steps, button = 'Place Order', success = CREATED, test }) {
    const known = new Set(t.rows('SELECT id FROM orders').map((r) => r.id));
    const since = Date.now() - 2_000;
    try {
      await steps();
      await quiet(t.page, success);
      await cartPanel(t.page).getByRole('button', { name: button, exact: true }).click(SHORT);
    } catch (e) {
      await failed(t, op, 'nothing placed', e);
      return null;
    }
    const answer = (await firstAnswer(t.page, [
      ['done', successToast(t.page, success)],
      ['refused', refusalText(t.page)],
    ])) ?? { name: 'unknown', text: 'no answer' };
    const fresh = await newOrder(t, known, since, test);
    if (answer.name === 'done' && fresh.length !== 1) op.problem = `the till said the order was placed, and ${fresh.length} new orders of its own are stored`;
    if (answer.name !== 'done' && fresh.length > 1) op.problem = `${fresh.length} new orders after one order`;
    if (fresh.length === 1) op.orderId = fresh[0].id;
    finish(op, answer.name, answer.name === 'done' ? '' : answer.text);
    return op.orderId ?? null;
  }

  const pickItems = (n = rng.int(1, 2)) => rng.shuffle(ITEMS).slice(0, n).map((name) => [name, rng.int(1, 2)]);

  function keep(op, kind, extra = {}) {
    if (!op.orderId) return null;
    const rec = { id: op.orderId, kind, till: op.till, op, additions: [], payments: [], ...extra };
    orders.set(op.orderId, rec);
    return rec;
  }

  // ---- orders ---------------------------------------------------------------------------------

  async function tableOrder(t) {
    const op = record({ kind: 'table order', till: t });
    const items = pickItems();
    const table = rng.int(1, 8);
    const waiter = rng.pick(WAITERS);
    Object.assign(op, { items, table, waiter });
    await place(t, op, {
      steps: async () => {
        await openOrderEntryFor(t.page, waiter, SHORT);
        await chooseTable(t.page, table);
        for (const [name, n] of items) await addItem(t.page, name, n);
      },
    });
    keep(op, 'table');
    await recover(t);
    return op;
  }

  async function quickOrder(t) {
    const op = record({ kind: 'quick order', till: t });
    const items = pickItems(1);
    const waiter = rng.pick(WAITERS);
    Object.assign(op, { items, waiter });
    await place(t, op, {
      success: QUICK_PLACED,
      steps: async () => {
        await rail(t.page).getByTitle('Quick Order (Beta)', { exact: true }).click(SHORT);
        await t.page.getByRole('heading', { level: 1, name: 'Quick Order' }).waitFor(SHORT);
        for (const [name, n] of items) await addItem(t.page, name, n);
        await chooseTakeAway(t.page);
        await t.page.getByRole('button', { name: /Select waiter/ }).click(SHORT);
        await t.page.getByRole('dialog').getByRole('button').filter({ hasText: waiter }).click(SHORT);
      },
    });
    keep(op, 'quick');
    await recover(t);
    return op;
  }

  // A delivery for a returning customer who has no delivery open.
  async function deliveryOrder(t) {
    const open = new Set([...orders.values()].filter((o) => o.kind === 'delivery' && !o.collected).map((o) => o.customer.phone));
    const customer = rng.shuffle(CUSTOMERS).find((c) => !open.has(c.phone));
    if (!customer) return null;
    const op = record({ kind: 'delivery order', till: t, customer: customer.name });
    const items = pickItems();
    op.items = items;
    await place(t, op, {
      button: `Send delivery for ${customer.name}`,
      test: (o) => o.type === 'delivery',
      steps: async () => {
        await openSelectWaiter(t.page, SHORT);
        await t.page.getByRole('button', { name: /Start Delivery Order/ }).click(SHORT);
        await orderEntryHeading(t.page).waitFor(SHORT);
        const form = cartPanel(t.page).getByLabel('Delivery details');
        await form.getByRole('combobox', { name: 'Delivery method' }).click(SHORT);
        await t.page.getByRole('option', { name: DELIVERY_METHOD }).click(SHORT);
        for (const [name, n] of items) await addItem(t.page, name, n);
        await form.getByRole('textbox', { name: 'Customer phone' }).fill(customer.phone);
        // Offline the phone may find nobody: the cashier types the name and the address.
        const filled = await until(async () => (await form.getByRole('textbox', { name: 'Customer name' }).inputValue()) === customer.name, 'the name filled in', 8_000).then(
          () => true,
          () => false,
        );
        if (!filled) {
          op.typed = true;
          await form.getByRole('textbox', { name: 'Customer name' }).fill(customer.name);
          await form.getByRole('textbox', { name: 'Delivery address' }).fill(customer.address);
        }
        await form.getByRole('button', { name: 'Done — back to the order' }).click(SHORT);
        await form.getByText(`${customer.name} · ${customer.phone}`).waitFor(SHORT);
      },
    });
    keep(op, 'delivery', { customer });
    await recover(t);
    return op;
  }

  // An order on the organization's account from the cashier's organization orders page.
  async function orgOrder(t) {
    const op = record({ kind: 'organization order', till: t });
    const items = rng.shuffle(ORG_ITEMS).slice(0, rng.int(1, 2)).map((name) => [name, rng.int(1, 2)]);
    const customer = `Guest ${op.n}`;
    Object.assign(op, { items, customer });
    const known = new Set(t.rows('SELECT id FROM orders').map((r) => r.id));
    const since = Date.now() - 2_000;
    try {
      await rail(t.page).getByRole('link', { name: /Orgs/ }).click(SHORT);
      await t.page.getByRole('heading', { level: 1, name: 'Organization Orders' }).waitFor(SHORT);
      await t.page.getByRole('button', { name: 'New order' }).click(SHORT);
      await t.page.getByRole('button', { name: new RegExp(ORG.name) }).click(SHORT);
      await t.page.getByText('New organization order', { exact: true }).waitFor(SHORT);
      for (const [name, n] of items) {
        const tile = t.page.locator('[data-item-id]').filter({ hasText: name }).first();
        for (let i = 0; i < n; i++) await tile.getByRole('button').first().click(SHORT);
      }
      await t.page.locator('#org-customer-name').fill(customer);
      await quiet(t.page, 'Organization order created');
      await t.page.getByRole('button', { name: 'Create order' }).click(SHORT);
    } catch (e) {
      await failed(t, op, 'nothing placed', e);
      return op;
    }
    const answer = (await firstAnswer(t.page, [
      ['done', successToast(t.page, 'Organization order created')],
      ['refused', t.page.getByRole('status').filter({ hasText: /Failed|refused|could not/i }).first()],
    ])) ?? { name: 'unknown', text: 'no answer' };
    const fresh = await newOrder(t, known, since, (o) => String(o.organization_id ?? '') === ORG.id);
    if (fresh.length === 1) op.orderId = fresh[0].id;
    if (answer.name === 'done' && fresh.length !== 1) op.problem = `the till said the organization order was created, and ${fresh.length} are stored`;
    finish(op, answer.name, answer.name === 'done' ? '' : answer.text);
    keep(op, 'organization', { customer });
    await recover(t);
    return op;
  }

  // ---- on an order's card ---------------------------------------------------------------------

  // An unpaid order's card on the till's home, given the home a moment to list it (a peer's
  // order reaches it over the LAN).
  const cardShown = (t, row) =>
    orderCard(t.page, row)
      .waitFor({ timeout: 5_000 })
      .then(
        () => true,
        () => false,
      );

  // Unpaid table and quick orders whose card `t` shows, in random order: [record, row].
  async function cardsOn(t, limit = 3) {
    const out = [];
    for (const rec of rng.shuffle([...orders.values()])) {
      if (rec.kind !== 'table' && rec.kind !== 'quick') continue;
      const row = orderOn(t, rec.id);
      if (!row || livePaymentsOn(t, rec.id).length) continue;
      if (await cardShown(t, row)) out.push([rec, row]);
      if (out.length >= limit) break;
    }
    return out;
  }

  async function addition(t) {
    const [hit] = await cardsOn(t, 1);
    if (!hit) return null;
    const [rec, row] = hit;
    const items = [[rng.pick(ITEMS), 1]];
    const op = record({ kind: 'addition', till: t, orderId: rec.id, items });
    rec.additions.push(op);
    try {
      await quiet(t.page, ADDED);
      await orderCard(t.page, row).getByRole('button', { name: 'Add items' }).click(SHORT);
      await addItemsHeading(t.page).waitFor(SHORT);
      for (const [name, n] of items) await addItem(t.page, name, n);
      await cartPanel(t.page).getByRole('button', { name: 'Place Order', exact: true }).click(SHORT);
    } catch (e) {
      await failed(t, op, 'nothing added', e);
      return op;
    }
    const answer = await firstAnswer(t.page, [
      ['done', successToast(t.page, ADDED)],
      ['refused', refusalText(t.page)],
    ]);
    finish(op, answer?.name ?? 'unknown', answer?.name === 'done' ? '' : (answer?.text ?? 'no answer'));
    await recover(t);
    return op;
  }

  // The payment dialog of the order's card, the method set as the cashier would: Telebirr picked
  // with its reference; cash picked, or left to the dialog, which opens on cash.
  async function openPay(t, row, how) {
    await quiet(t.page, PAID);
    await orderCard(t.page, row).getByRole('button', { name: 'Confirm', exact: true }).click(SHORT);
    const dialog = t.page.getByRole('dialog');
    const named = new RegExp(`for Order ${orderLabel(row).replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\.`);
    await dialog.getByText(named).waitFor({ state: 'attached', ...SHORT });
    if (how.method === 'telebirr') {
      await dialog.getByRole('radio', { name: 'Telebirr' }).click(SHORT);
      await dialog.locator('#payment-reference').fill(how.reference);
    } else if (how.pickCash) {
      await dialog.getByRole('radio', { name: 'Cash' }).click(SHORT);
    }
    const button = dialog.getByRole('button', { name: /^Confirm .*Birr$/ });
    await button.waitFor(SHORT);
    return { dialog, button };
  }

  const reference = () => `CE${String(rng.int(10, 99))}${randomLetters(3)}${rng.int(0, 9)}${randomLetters(1)}${rng.int(0, 9)}`;
  const randomLetters = (n) => Array.from({ length: n }, () => String.fromCharCode(65 + rng.int(0, 25))).join('');

  function payOp(t, rec, extra) {
    const op = record({ kind: 'payment', till: t, orderId: rec.id, known: new Set(livePaymentsOn(t, rec.id).map((p) => p.id)), ...extra });
    rec.payments.push(op);
    return op;
  }

  async function settlePay(t, rec, op, dialog) {
    const answer = await firstAnswer(t.page, [
      ['done', successToast(t.page, PAID)],
      ['refused', refusalText(t.page)],
    ]);
    // The till's own new payment of the order; one another till took (the race's other side)
    // or one an earlier operation claimed is not this one's. A refused payment claims none.
    const claimed = new Set(ops.flatMap((o) => (o === op ? [] : (o.paymentIds ?? []))));
    const mine =
      answer?.name === 'refused'
        ? []
        : await until(() => {
            const fresh = livePaymentsOn(t, rec.id).filter((p) => !op.known.has(p.id) && !claimed.has(p.id) && !p.peer_origin);
            return fresh.length ? fresh : null;
          }, 'the payment stored', answer?.name === 'done' ? 10_000 : 1_000).catch(() => []);
    op.paymentIds = mine.map((p) => p.id);
    if (answer?.name === 'done' && !mine.length) op.problem = 'the till said the payment went through, and it holds no new live payment of the order';
    if (!answer && op.via === 'Enter' && mine.length === 0) {
      const focus = op.focused ? ` (focus on ${op.focused})` : '';
      if (!(await dialog.isVisible().catch(() => false))) {
        op.problem = `Enter in the payment dialog ("Enter to confirm") closed it without paying${focus}`;
        return finish(op, 'refused', 'Enter closed the dialog, nothing paid');
      }
      op.problem = `Enter in the payment dialog ("Enter to confirm") did nothing${focus}`;
      finish(op, 'refused', 'Enter did nothing, nothing paid');
      await recover(t);
      return op;
    }
    finish(op, answer?.name ?? 'unknown', answer?.name === 'done' ? '' : (answer?.text ?? 'no answer'));
    await recover(t);
    return op;
  }

  function paymentChoice() {
    const telebirr = rng.chance(0.35);
    return {
      method: telebirr ? 'telebirr' : 'cash',
      reference: telebirr ? reference() : null,
      // A cashier taking cash often leaves the method as the dialog opens it.
      pickCash: !telebirr && rng.chance(0.5),
      via: rng.chance(0.3) ? 'Enter' : 'click',
    };
  }

  async function payment(t, rec0 = null) {
    const hit = rec0 ? [rec0, orderOn(t, rec0.id)] : (await cardsOn(t, 1))[0];
    if (!hit?.[1]) return null;
    const [rec, row] = hit;
    const how = paymentChoice();
    const op = payOp(t, rec, how);
    let dialog;
    try {
      const opened = await openPay(t, row, how);
      dialog = opened.dialog;
      if (how.via === 'Enter') {
        op.focused = await t.page.evaluate(() => {
          const el = document.activeElement;
          if (!el || el === document.body) return 'nothing';
          const name = el.getAttribute('aria-label') || el.textContent?.trim().slice(0, 40) || el.id;
          return `${el.tagName.toLowerCase()}${el.getAttribute('role') ? `[role=${el.getAttribute('role')}]` : ''} "${name}"`;
        });
        await t.page.keyboard.press('Enter');
      }
      else await opened.button.click(SHORT);
    } catch (e) {
      await failed(t, op, 'not confirmed', e);
      return op;
    }
    return settlePay(t, rec, op, dialog);
  }

  // Both cashiers press Confirm on one order at once, in cash.
  async function payTwice(t, u) {
    for (const [rec, row] of await cardsOn(t)) {
      const other = orderOn(u, rec.id);
      if (!other || livePaymentsOn(u, rec.id).length || !(await cardShown(u, other))) continue;
      const both = [
        [t, row],
        [u, other],
      ];
      const how = { method: 'cash', pickCash: true, via: 'click' };
      const opened = await Promise.all(both.map(([x, r]) => openPay(x, r, how).catch(() => null)));
      const mine = both.map(([x]) => payOp(x, rec, { ...how, kind: 'payment at once', peer: x === t ? u : t }));
      await Promise.all(opened.map((o, i) => (o ? o.button.click(SHORT).catch(() => (mine[i].unclicked = true)) : (mine[i].unclicked = true))));
      return Promise.all(
        both.map(([x], i) => (mine[i].unclicked ? recover(x).then(() => finish(mine[i], 'refused', 'not confirmed')) : settlePay(x, rec, mine[i], opened[i].dialog))),
      );
    }
    return null;
  }

  // ---- the deliveries board -------------------------------------------------------------------

  // Out with a courier, delivered, and the cash the courier brings back, on the till that took it.
  async function collectDelivery(t, rec0 = null) {
    const rec = rec0 ?? rng.shuffle([...orders.values()]).find((o) => o.kind === 'delivery' && o.till === t && !o.collected);
    if (!rec) return null;
    const courier = rng.pick(Object.values(COURIERS));
    const op = record({ kind: 'courier cash', till: t, orderId: rec.id, courier: courier.name });
    const p = () => t.page.locator('[aria-label="Delivery orders"]').locator('xpath=following-sibling::*[1]');
    const step = async (button, toastText) => {
      await p().getByRole('button', { name: button }).click(SHORT);
      await successToast(t.page, toastText).waitFor(WAIT);
    };
    try {
      await goInApp(t.page, '/dashboard/deliveries');
      const list = t.page.locator('[aria-label="Delivery orders"]');
      await list.getByText(/need you/).waitFor(WAIT);
      // The board names a card "<label> · <recipient>": the label is the till's own series, or
      // the number the cloud gave it.
      const row = t.records('orders', 'id = ?', rec.id)[0];
      const names = [orderLabel(row), row.order_number ? `#${row.order_number}` : null].filter(Boolean).map((n) => n.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
      op.step = 'the order on the board';
      await list.getByRole('button', { name: new RegExp(`^(${names.join('|')}) · `) }).first().click(SHORT);
      const panel = p();
      await panel.getByRole('heading', { level: 2, name: new RegExp(`^(${names.join('|')})$`) }).waitFor(SHORT);
      const next = panel.getByText('Next step · send it out').or(panel.getByText(/has it arrived\?/)).or(panel.getByText('Next step · collect the money'));
      await next.first().waitFor(SHORT);
      if (await panel.getByText('Next step · send it out').isVisible()) {
        op.step = 'the courier picker';
        await panel.getByRole('combobox', { name: 'Courier' }).click(SHORT);
        // The cloud's couriers when the board could fetch them; else the cashier types the name.
        const listed = t.page.getByRole('option', { name: new RegExp(`^${courier.name}`) }).first();
        const someoneElse = t.page.getByRole('option', { name: /^\+ Someone else/ });
        await listed.or(someoneElse).first().waitFor(SHORT);
        if (await listed.isVisible().catch(() => false)) {
          op.step = `the courier ${courier.name} in the picker`;
          await listed.click(SHORT);
        } else {
          op.step = 'a courier typed in';
          op.typedCourier = true;
          await someoneElse.click(SHORT);
          await panel.getByLabel('Courier name').fill(courier.name);
          await panel.getByRole('button', { name: /^(Use this courier|Save courier)$/ }).click(SHORT);
        }
        op.step = 'send out';
        const send = panel.getByRole('button', { name: `Send out with ${courier.name}` });
        if (await send.isVisible().catch(() => false)) await step(`Send out with ${courier.name}`, 'Sent out with');
      }
      op.step = 'mark delivered';
      await panel.getByText(/has it arrived\?/).or(panel.getByText('Next step · collect the money')).first().waitFor(SHORT);
      if (await panel.getByText(/has it arrived\?/).isVisible().catch(() => false)) await step('Mark delivered', 'Marked delivered');
      op.step = 'collect the money';
      await panel.getByText('Next step · collect the money').waitFor(SHORT);
      // Cash from the courier who took it, as the form opens on it.
      const cash = panel.getByRole('group', { name: 'How did it come in?' }).getByRole('button', { name: /^Cash( from |$)/ });
      op.courier = (await cash.innerText(SHORT)).replace(/^Cash( from )?/, '').trim() || null;
      await cash.click(SHORT);
      const receive = panel.getByRole('button', { name: /^I received .* Birr$/ });
      op.cents = centsOfText(await receive.innerText(SHORT));
      await quiet(t.page, 'Payment recorded');
      await receive.click(SHORT);
    } catch (e) {
      await failed(t, op, 'not collected', e);
      return op;
    }
    const answer = await firstAnswer(t.page, [
      ['done', successToast(t.page, 'Payment recorded')],
      ['refused', t.page.getByRole('status').filter({ hasText: /Failed|could not|refused/i }).first()],
    ]);
    if (answer?.name === 'done') rec.collected = op;
    finish(op, answer?.name ?? 'unknown', answer?.name === 'done' ? `${birrOf(op.cents)} Birr from ${op.courier ?? 'nobody named'}` : (answer?.text ?? 'no answer'));
    await recover(t);
    return op;
  }

  // ---- a staff meal, an expense ---------------------------------------------------------------

  async function staffMeal(t) {
    const who = rng.pick(STAFF);
    const dish = rng.pick(STAFF_DISHES);
    const op = record({ kind: 'staff meal', till: t, who, dish });
    try {
      await goInApp(t.page, '/dashboard/cashier/staff-meal');
      await t.page.getByRole('heading', { level: 1, name: 'Staff meal' }).waitFor(WAIT);
      await t.page.getByRole('list', { name: 'Employees' }).getByRole('button', { name: new RegExp(`^${who}`) }).click(SHORT);
      await t.page.getByRole('list', { name: 'Staff menu' }).getByRole('button', { name: new RegExp(`^${dish}`) }).click(SHORT);
      await t.page.getByRole('button', { name: 'Record staff meal' }).click(SHORT);
    } catch (e) {
      await failed(t, op, 'not recorded', e);
      return op;
    }
    const answer = await firstAnswer(t.page, [['done', t.page.getByText(new RegExp(`^Staff meal for ${who}`)).first()]]);
    finish(op, answer ? 'done' : 'unknown', answer?.text ?? 'no answer');
    meals.push(op);
    await recover(t);
    return op;
  }

  async function expense(t) {
    const cents = rng.int(20, 120) * 100 + rng.pick([0, 50]);
    const item = rng.pick(['Charcoal', 'Bread', 'Ice', 'Napkins']);
    const op = record({ kind: 'cash expense', till: t, item, cents });
    try {
      await goInApp(t.page, '/dashboard/cashier/expenses');
      const entry = t.page.getByRole('region', { name: 'New expense' });
      await entry.waitFor(WAIT);
      await entry.getByPlaceholder('Item purchased').first().fill(item);
      await entry.getByRole('spinbutton', { name: `Cost for ${item}` }).fill((cents / 100).toFixed(2));
      await entry.getByRole('combobox', { name: 'Paid with' }).click(SHORT);
      await t.page.getByRole('option', { name: 'Cash', exact: true }).click(SHORT);
      await quiet(t.page, 'Expense recorded');
      await entry.getByRole('button', { name: 'Save Expense' }).click(SHORT);
    } catch (e) {
      await failed(t, op, 'not recorded', e);
      return op;
    }
    const answer = await firstAnswer(t.page, [['done', successToast(t.page, 'Expense recorded')]]);
    finish(op, answer ? 'done' : 'unknown', answer ? `${birrOf(cents)} Birr` : 'no answer');
    expenses.push(op);
    await recover(t);
    return op;
  }

  // ---- faults ---------------------------------------------------------------------------------

  async function killAndRestart(t) {
    const op = record({ kind: 'kill', till: t });
    state.down.add(t.role);
    t.kill();
    await t.restart();
    state.down.delete(t.role);
    await reopen(t);
    return finish(op, 'done');
  }

  // Cuts the till's cloud line, or gives it back; nothing is pressed, the till finds out itself.
  function cloudLine(t) {
    const restoring = state.cut.has(t.role);
    const op = record({ kind: restoring ? 'cloud back' : 'cloud cut', till: t });
    if (restoring) {
      t.line.restore();
      state.cut.delete(t.role);
      state.lastReturn = Date.now();
    } else {
      t.line.cutOff();
      state.cut.add(t.role);
    }
    return finish(op, 'done');
  }

  // ---- the day --------------------------------------------------------------------------------

  const other = (t) => tills.find((o) => o !== t);
  const any = () => rng.pick(tills);

  // Every kind of operation at least once, the tills and the interleaving drawn from the seed.
  async function mustDo() {
    const [x, y] = rng.shuffle(tills);
    await tableOrder(x);
    await tableOrder(y);
    await quickOrder(any());
    await deliveryOrder(any());
    await orgOrder(any());
    await payment(any());
    cloudLine(x);
    await tableOrder(x);
    await addition(x);
    await payment(x);
    await collectDelivery(x);
    cloudLine(x);
    if (!(await payTwice(x, y))) await tableOrder(y);
    await staffMeal(any());
    await expense(any());
    await killAndRestart(any());
    cloudLine(y);
    await payment(y);
    await deliveryOrder(y);
    await payment(y);
    cloudLine(y);
    // Both tills pay one order at least once in the day: a fresh order when none was at hand.
    if (!(await payTwice(y, x)) && !ops.some((o) => o.kind === 'payment at once')) {
      await tableOrder(y);
      await payTwice(y, x);
    }
  }

  // One random operation on a random till.
  async function round() {
    const t = any();
    const roll = rng.next();
    if (roll < 0.16) return tableOrder(t);
    if (roll < 0.24) return quickOrder(t);
    if (roll < 0.3) return (await deliveryOrder(t)) ?? tableOrder(t);
    if (roll < 0.35) return orgOrder(t);
    if (roll < 0.45) return (await addition(t)) ?? tableOrder(t);
    if (roll < 0.66) return (await payment(t)) ?? quickOrder(t);
    if (roll < 0.72) return (await payTwice(t, other(t))) ?? tableOrder(t);
    if (roll < 0.77) return (await collectDelivery(t)) ?? deliveryOrder(t);
    if (roll < 0.8) return staffMeal(t);
    if (roll < 0.83) return expense(t);
    if (roll < 0.87) return killAndRestart(t);
    return cloudLine(t);
  }

  // The day's end: every open table and quick order paid where it shows, every delivery
  // collected, one till's cloud cut meanwhile; a cut line stays cut (it comes back after).
  async function closeDay() {
    // The couriers come back first (the board needs the cloud for its couriers); then, one till's
    // cloud cut, every open order is paid where it shows.
    for (let pass = 0; pass < 3; pass++) {
      const open = [...orders.values()].filter((o) => o.kind === 'delivery' && !o.collected);
      for (const rec of open) await collectDelivery(rec.till, rec);
    }
    const last = any();
    if (!state.cut.has(last.role)) cloudLine(last);
    for (let pass = 0; pass < 3; pass++) {
      let left = 0;
      for (const rec of [...orders.values()]) {
        if (rec.kind !== 'table' && rec.kind !== 'quick') continue;
        const t = [rec.till, other(rec.till)].find((x) => orderOn(x, rec.id));
        if (!t || livePaymentsOn(t, rec.id).length) continue;
        left++;
        await recover(t);
        const row = orderOn(t, rec.id);
        const shown = await orderCard(t.page, row).waitFor(WAIT).then(
          () => true,
          () => false,
        );
        if (shown) await payment(t, rec);
      }
      if (!left) return;
    }
  }

  // Gives every cut line back; answers the time of the cloud's last return.
  function cloudBackEverywhere() {
    for (const t of tills) if (state.cut.has(t.role)) cloudLine(t);
    state.lastReturn ??= Date.now();
    return state.lastReturn;
  }

  return { ops, orders, expenses, meals, state, mustDo, round, closeDay, cloudBackEverywhere, recover, reopen };
}

/** A returning customer's delivery of yesterday, delivered and paid, for seedCloudDeliveries. */
export function yesterdaysDelivery(customer) {
  const order = deliveryOrder({
    at: new Date(Date.now() - 86_400_000).toISOString(),
    lines: [[MENU.shiro, 1]],
    recipient: customer.name,
    phone: customer.phone,
    place: PLACES[customer.placeKey],
    address: customer.address,
  });
  return delivery(order, {
    courier: COURIERS.yonas,
    status: 'delivered',
    sentMinutesAgo: 24 * 60,
    payments: [{ amount_cents: MENU.shiro.price * 100, method: `Cash (${COURIERS.yonas.name})` }],
  });
}
