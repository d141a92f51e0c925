// The shop's network chosen on the till's screens, on a LAN of the flow's own (network namespaces
// built here, nothing linked to the machine's interfaces, every namespace removed afterwards):
//   tills A (10.84.0.11) and B (10.84.0.12), each in a namespace with its link lan0 into a bridge;
//   on the bridge itself a waiter phone (10.84.0.30) and a capture printer (10.84.0.40:9100).
// A and B start as a shop's tills do, without TILL_LAN_INTERFACES and TILL_LAN_BIND: they serve
// only themselves until the network is chosen, A on its home's notice, B on the Printers tab's
// scan. Then a phone pairs and orders at A and the ticket prints at the LAN printer, B's scan finds
// that printer, the two tills browse each other and share an order taken while the cloud is down.
// A third till C keeps the variables set and says that the environment fixes its network.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { goInApp, signIn } from './lib/adminPage.mjs';
import { MENU, startBackOffice } from './lib/backOffice.mjs';
import { saveShot } from './lib/browser.mjs';
import { branchLanSkipReason, buildBranchLan, HUB_PORT, phoneOrderAt, startBranchTill, STATION_PRINTER, untilPeersListed } from './lib/branchLan.mjs';
import { startCapture } from './lib/capture.mjs';
import { passShiftGate } from './lib/cashierShift.mjs';
import { startDevcloud } from './lib/cloud.mjs';
import { leftoverNamespaces } from './lib/netnsLab.mjs';
import { phoneLine } from './lib/phone.mjs';
import { until } from './lib/till.mjs';
import { goOffline, orderCard, takeTableOrder } from './lib/tillCashier.mjs';

const PREFIX = 'tnet';
const NET = '10.84.0';
const PHONE_IP = `${NET}.30`;
const PRINTER_IP = `${NET}.40`;
const WAIT = { timeout: 30_000 };
const LONG = 120_000;
const CASHIER = { username: 'cashier', password: 'cashier123' };

const skip = branchLanSkipReason();
if (skip) console.warn(`# SKIPPED shop-network: ${skip}`);

describe('the shop network chosen on the screens', { skip: skip ?? false, concurrency: 1 }, () => {
  const peerKey = randomBytes(32).toString('hex');
  let cloud;
  let lan;
  let lanPrinter;
  let a;
  let b;
  let c;

  const shot = (t, name) => saveShot(t.page, `shop-network-${t.role}-${name}`, { settle: true, small: true });
  const useButton = (t) => t.page.getByRole('button', { name: `Use lan0 · ${t.ip}` });
  const printerSettings = async (t, tab) => {
    await goInApp(t.page, '/dashboard/cashier/printer-settings');
    await t.page.getByRole('heading', { level: 1, name: 'Printers' }).waitFor(WAIT);
    await t.page.getByRole('tab', { name: new RegExp(`^${tab}`) }).click();
  };

  const phoneOrder = (t, items) => phoneOrderAt(lan, t, { table: 6, items });

  before(async () => {
    cloud = await startDevcloud();
    const office = await startBackOffice(cloud);
    // Drinks print at the printer on the shop's network, food at each till's own.
    await office.setRouting({ food: { printer: STATION_PRINTER }, drinks: { printer: `tcp://${PRINTER_IP}:9100` } });
    lan = buildBranchLan(PREFIX, ['a', 'b', 'c'], { net: NET });
    for (const ip of [PHONE_IP, PRINTER_IP]) lan.nets.ip(lan.bridgeNs, 'addr', 'add', `${ip}/24`, 'dev', 'br0');
    lanPrinter = await startCapture({ label: 'shop-lan', ns: lan.bridgeNs, bind: PRINTER_IP, port: 9100 });
    lan.cleanups.push(() => lanPrinter.stop());
    a = await startBranchTill(lan, 'a', { cloud, tillCode: 'A', peerKey, chooseNetwork: true });
    b = await startBranchTill(lan, 'b', { cloud, tillCode: 'B', peerKey, chooseNetwork: true });
    for (const t of [a, b]) {
      await signIn(t.page, CASHIER.username, CASHIER.password);
      await passShiftGate(t.page);
    }
  });

  after(async () => {
    if (process.exitCode)
      for (const t of [a, b, c].filter(Boolean)) console.error(`till ${t.role} log:\n${t.till?.stderr().slice(-4000)}`);
    await lan?.close();
    await cloud?.stop();
    assert.deepEqual(leftoverNamespaces(PREFIX), [], 'every namespace of the run is removed');
  });

  test("a fresh till serves only itself; one tap on the home's notice serves the shop's network", async () => {
    const before = await a.call('lan_network');
    assert.equal(before.chosen, false);
    assert.equal(before.fixed_by_environment, false);
    assert.deepEqual(before.listening, ['127.0.0.1']);
    const refused = await phoneOrder(a, [phoneLine(MENU.macchiato, 1)]).catch((e) => ({ error: String(e.stderr || e.message) }));
    assert.ok(refused.error || refused.status === undefined, `no phone reaches a till that chose no network: ${JSON.stringify(refused)}`);

    const notice = a.page.getByTestId('shop-network-notice');
    await notice.getByText('Phones and other tills can’t reach this till yet').waitFor(WAIT);
    await shot(a, 'home-notice');
    await useButton(a).click();
    await notice.waitFor({ state: 'detached', ...WAIT });
    const chosen = await a.call('lan_network');
    assert.deepEqual(chosen.interfaces, ['lan0']);
    assert.deepEqual(chosen.listening, [a.ip], 'the hub serves the chosen network and dropped loopback');
    const status = await a.call('lan_status');
    assert.deepEqual(status.addresses, [a.ip]);
    assert.equal(status.shop_network, true);
    await shot(a, 'home-network-chosen');
  });

  test('a phone on that network pairs and orders; the ticket prints at the printer on the LAN', async () => {
    const printed = lanPrinter.printed().length;
    const answer = await phoneOrder(a, [phoneLine(MENU.macchiato, 2)]);
    assert.ok([200, 201].includes(answer.status), `the phone's order: ${JSON.stringify(answer)}`);
    await until(() => a.records('orders', 'id = ?', answer.body.order.id)[0], "the phone's order on till A", LONG);
    await lanPrinter.waitForPrinted(printed + 1);
    const devices = await a.call('lan_list_devices');
    assert.equal(devices.length, 1, 'the phone is paired');
  });

  test("B's phones page tells the truth; its Printers tab's scan offers the network and then finds the LAN printer", async () => {
    await printerSettings(b, 'Waiter phones');
    const hub = b.page.getByTestId('phone-hub-status');
    await hub.getByText('Not on the shop\'s network').waitFor(WAIT);
    await hub.getByText(/Phones can’t reach this till yet/).waitFor(WAIT);
    assert.equal(await hub.getByText('Listening', { exact: true }).count(), 0);
    await shot(b, 'phones-not-reachable');

    await b.page.getByRole('tab', { name: /^Printers/ }).click();
    const card = b.page.getByTestId('scan-network');
    await card.getByText(/No shop network is chosen, so the scan found only USB printers/).waitFor({ timeout: LONG });
    await shot(b, 'scan-no-network');
    await card.getByRole('button', { name: `Use lan0 · ${b.ip}` }).click();
    await b.page.getByRole('group', { name: `Found on network: Network · ${PRINTER_IP}` }).waitFor({ timeout: LONG });
    await shot(b, 'scan-found-printer');

    await b.page.getByRole('tab', { name: 'Waiter phones' }).click();
    await hub.getByText('Listening', { exact: true }).waitFor(WAIT);
    await hub.getByText(`${b.ip}:${HUB_PORT}`).waitFor(WAIT);
    await shot(b, 'phones-listening');
  });

  test('the two tills browse each other on the chosen network and share an order taken offline', async () => {
    await untilPeersListed([a, b]);
    const [seenByA] = (await a.call('lan_peers')).peers.filter((p) => p.counted);
    assert.deepEqual(seenByA.addrs, [b.ip]);
    await goInApp(b.page, '/dashboard');
    await cloud.fault({ mode: 'down' });
    await Promise.all([goOffline(a), goOffline(b)]);
    const order = await takeTableOrder(a, { table: 5, items: [['Avocado Juice', 1]] });
    await orderCard(b.page, order).waitFor({ timeout: LONG });
    await shot(b, 'order-from-a-offline');
    await cloud.clearFaults();
  });

  test('a till whose network the environment fixes says so and offers no choice', async () => {
    c = await startBranchTill(lan, 'c', { cloud, tillCode: 'C', peerKey });
    await signIn(c.page, CASHIER.username, CASHIER.password);
    await passShiftGate(c.page);
    assert.equal(await c.page.getByTestId('shop-network-notice').count(), 0);
    await printerSettings(c, 'Waiter phones');
    await c.page
      .getByText(`The network is fixed by the environment (TILL_LAN_INTERFACES=lan0, TILL_LAN_BIND=${c.ip}), so it cannot be chosen here.`)
      .waitFor(WAIT);
    assert.equal(await c.page.getByRole('button', { name: /^Use lan0/ }).count(), 0);
    await shot(c, 'phones-fixed-by-environment');
    await assert.rejects(c.call('lan_set_network', { interfaces: ['lan0'] }), /fixed by the environment/);
  });
});

