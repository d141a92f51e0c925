// One printing till per order, with two cashier tills and a waiter phone on a LAN of the test's
// own (each till in a network namespace with its own capture printer, the phone in the bridge's
// namespace) and one devcloud: with the cloud up and then cut, every order prints exactly once,
// at the till the rule names; with "This till prints the branch's tickets" off at one till, its
// orders print once at the other; with it off at both, the homes say so.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { signIn } from './lib/adminPage.mjs';
import { MENU, newOrder, orderLine, startBackOffice } from './lib/backOffice.mjs';
import { saveShot } from './lib/browser.mjs';
import { branchLanSkipReason, buildBranchLan, phoneOrderAt, startBranchTill, STATION_PRINTER, untilPeersListed } from './lib/branchLan.mjs';
import { startDevcloud } from './lib/cloud.mjs';
import { leftoverNamespaces } from './lib/netnsLab.mjs';
import { phoneLine } from './lib/phone.mjs';
import { until } from './lib/till.mjs';
import { cashierHome, passShiftGate } from './lib/cashierShift.mjs';
import { addItem, cartPanel, chooseTable, openOrderEntryFor } from './lib/orderEntry.mjs';
import { backOnline, goOffline, toast } from './lib/tillCashier.mjs';

const PREFIX = 'tpprint';
const NET = '10.84.0';
const PHONE_IP = `${NET}.250`;
const WAIT = { timeout: 30_000 };
const LONG = 120_000;
// A ticket leaves within seconds; this long without it, it is not coming.
const PRINT_WAIT = 45_000;
const CASHIER = { username: 'cashier', password: 'cashier123' };
const SWITCH_KEY = 'app_station_prints_branch_tickets';

const skip = branchLanSkipReason();
if (skip) console.warn(`# SKIPPED peer-print: ${skip}`);

describe('one printing till per order on two cashier tills and a phone', { skip: skip ?? false, concurrency: 1 }, () => {
  let cloud;
  let lan;
  let a;
  let b;
  const phoneId = `phone-${randomUUID().slice(0, 8)}`;
  // What each till's printer is expected to have received so far.
  const want = { a: 0, b: 0 };
  // When the flow's orders start, and whether the tills reach the cloud.
  let flowStart = '';
  let online = true;

  const shot = (t, name) => saveShot(t.page, `peer-print-${t.role}-${name}`, { settle: true });
  const jobs = (t) => t.printer.printed().length;
  const orderOn = (t, id) => t.records('orders', 'id = ?', id)[0] ?? null;
  const setSwitch = (t, on) => t.page.evaluate(([key, value]) => localStorage.setItem(key, value), [SWITCH_KEY, on ? '1' : '0']);

  // The waiter phone places an order at a till's hub, from the bridge's namespace.
  async function phoneOrder(t, table, items) {
    const answer = await phoneOrderAt(lan, t, { deviceId: phoneId, table, items });
    assert.ok([200, 201].includes(answer.status), `the phone's order at till ${t.role}: ${JSON.stringify(answer)}`);
    const id = answer.body.order.id;
    await until(() => orderOn(t, id), `the phone's order on till ${t.role}`, LONG);
    return orderOn(t, id);
  }

  // Both tills hold every order of the flow (with the cloud up, "Sync now" fetches what the other
  // till sent it), so a second print of one would come out before the count.
  async function converged() {
    const ids = (t) => new Set(t.records('orders').filter((o) => String(o.created_at ?? '') >= flowStart).map((o) => o.id));
    let lastSync = 0;
    await until(
      async () => {
        const [x, y] = [ids(a), ids(b)];
        if (x.size === y.size && [...x].every((id) => y.has(id))) return true;
        if (online && Date.now() - lastSync > 5_000) {
          lastSync = Date.now();
          for (const t of [a, b]) await t.page.getByRole('button', { name: /^Sync now/ }).click().catch(() => undefined);
        }
        return null;
      },
      'the same orders on both tills',
      LONG,
    );
  }

  // A table order at the till's screens (each till its own tables, so an order arriving from the
  // other till meanwhile is not taken for it); answers it as stored.
  const tablesOf = { a: [1, 2], b: [5, 6] };
  let taken = 0;
  async function takeOrder(t, items) {
    taken += 1;
    const table = tablesOf[t.role][taken % 2];
    const known = new Set(t.records('orders').map((o) => o.id));
    await openOrderEntryFor(t.page, 'Abebe Kebede');
    await chooseTable(t.page, table);
    for (const [name, times] of items) await addItem(t.page, name, times);
    await cartPanel(t.page).getByRole('button', { name: 'Place Order', exact: true }).click();
    await toast(t.page, 'Order created successfully!');
    await cashierHome(t.page).waitFor(WAIT);
    return until(() => t.records('orders').find((o) => !known.has(o.id) && String(o.table_number) === String(table)) ?? null, `the new order on till ${t.role}`);
  }

  // Every printer received what it should, and nothing more: a last order on each till prints
  // after everything else, so a second print of an earlier order would have come out by then.
  async function printedAsExpected(what) {
    await converged();
    await Promise.all([a.printer.waitForPrinted(want.a, PRINT_WAIT), b.printer.waitForPrinted(want.b, PRINT_WAIT)]).catch(() => undefined);
    const printing = [a, b].filter((t) => t.prints);
    for (const t of printing) {
      await takeOrder(t, [['Macchiato', 1]]);
      want[t.role] += 1;
    }
    await Promise.all([a.printer.waitForPrinted(want.a, PRINT_WAIT), b.printer.waitForPrinted(want.b, PRINT_WAIT)]).catch(() => undefined);
    assert.deepEqual({ a: jobs(a), b: jobs(b) }, want, `${what}: the jobs each till's printer received`);
  }

  before(async () => {
    cloud = await startDevcloud();
    const office = await startBackOffice(cloud);
    await office.setRouting({ food: { printer: STATION_PRINTER }, drinks: { printer: STATION_PRINTER } });
    lan = buildBranchLan(PREFIX, ['a', 'b'], { net: NET });
    // The phone's spot on the LAN: an address on the bridge itself.
    lan.nets.ip(lan.bridgeNs, 'addr', 'add', `${PHONE_IP}/24`, 'dev', 'br0');
    const peerKey = randomUUID().replaceAll('-', '') + randomUUID().replaceAll('-', '');
    a = await startBranchTill(lan, 'a', { cloud, tillCode: 'A', peerKey });
    b = await startBranchTill(lan, 'b', { cloud, tillCode: 'B', peerKey });
    for (const t of [a, b]) {
      await signIn(t.page, CASHIER.username, CASHIER.password);
      await passShiftGate(t.page);
      t.prints = true;
    }
    await untilPeersListed([a, b]);
    flowStart = new Date().toISOString();
  });

  after(async () => {
    if (process.exitCode) {
      for (const t of [a, b].filter(Boolean)) console.error(`till ${t.role} page console:\n${t.consoleLines.slice(-40).join('\n')}`);
    }
    await lan?.close();
    await cloud?.stop();
    assert.deepEqual(leftoverNamespaces(PREFIX), [], 'every namespace of the run is removed');
  });

  test('the cloud up, both tills print: each order once, at the till that took it; a phone order of the cloud at Till A', async () => {
    await takeOrder(a, [['Macchiato', 1]]);
    want.a += 1;
    await takeOrder(b, [['Espresso', 1]]);
    want.b += 1;
    await cloud.placeOrder(newOrder({ table: 3, items: [orderLine(MENU.tibs, 1)] }));
    want.a += 1;
    await phoneOrder(b, 4, [phoneLine(MENU.avocado, 1)]);
    want.b += 1;
    await printedAsExpected('cloud up');
    await shot(a, 'cloud-up');
  });

  test('the cloud cut, both tills print: each order once, at the till that took it', async () => {
    await cloud.fault({ mode: 'down' });
    online = false;
    await Promise.all([goOffline(a), goOffline(b)]);
    await takeOrder(a, [['Macchiato', 2]]);
    want.a += 1;
    await takeOrder(b, [['Espresso', 2]]);
    want.b += 1;
    await phoneOrder(a, 7, [phoneLine(MENU.shiro, 1)]);
    want.a += 1;
    await printedAsExpected('cloud cut');
    await shot(b, 'cloud-cut');
  });

  test("the cloud cut, B's switch off: B's orders print once, at Till A", async () => {
    await setSwitch(b, false);
    b.prints = false;
    for (let n = 0; n < 2; n += 1) {
      await takeOrder(b, [['Macchiato', 1]]);
      want.a += 1;
    }
    await printedAsExpected("B's switch off");
    await shot(b, 'switch-off');
  });

  test('no till prints: both homes say so; one switch back on and the notice goes', async () => {
    await setSwitch(a, false);
    a.prints = false;
    const notice = (t) => t.page.getByRole('alert', { name: 'No till prints tickets' });
    for (const t of [a, b]) await notice(t).waitFor(WAIT);
    await shot(a, 'no-till-prints');
    await setSwitch(a, true);
    a.prints = true;
    for (const t of [a, b]) await notice(t).waitFor({ state: 'detached', ...WAIT });
  });

  test('the cloud back: nothing prints again', async () => {
    await cloud.clearFaults();
    online = true;
    await Promise.all([backOnline(a), backOnline(b)]);
    for (const t of [a, b]) {
      await t.page.getByRole('button', { name: /^Sync now/ }).click();
    }
    await until(() => b.records('orders').every((o) => Number(o.synced) === 1) || null, "B's orders in the cloud", LONG).catch(() => undefined);
    await printedAsExpected('cloud back');
    await shot(a, 'cloud-back');
    for (const t of [a, b]) assert.deepEqual(t.problems.filter((p) => /page error/.test(p)), [], `till ${t.role}: no page errors`);
  });
});
