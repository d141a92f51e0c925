// Waiter phones end to end: the real till in browser mode, enrolled with a devcloud, a cashier signed in with a capture printer
// as this till's main printer, and phones talking HTTPS and WebSocket to the hub on loopback.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { goInApp, signIn } from './lib/adminPage.mjs';
import { MENU, startBackOffice } from './lib/backOffice.mjs';
import { saveShot } from './lib/browser.mjs';
import { startCapture } from './lib/capture.mjs';
import { cashierHome, passShiftGate } from './lib/cashierShift.mjs';
import { startTillFlow } from './lib/enrolled.mjs';
import { phoneClient, phoneLine } from './lib/phone.mjs';
import { startTill, until } from './lib/till.mjs';
import { localRows, tillCall, watchNativeCalls } from './lib/tillIpc.mjs';

const WAIT = { timeout: 60_000 };
const LAN_ENV = { TILL_LAN_BIND: '127.0.0.1', TILL_LAN_PORT: '0' };

let configDir;
let flow;
let cloud;
let till;
let page;
let office;
let printer;
let hub;
const phones = [];

const shot = (name) => saveShot(page, `waiter-phones-${name}`, { settle: true });

async function hubStatus() {
  return tillCall(till, 'lan_status');
}

function newPhone(name) {
  const phone = phoneClient({ port: hub.port, tls: hub.tls, name });
  phones.push(phone);
  return phone;
}

async function signInCashier(on = page) {
  await signIn(on, 'cashier', 'cashier123');
  await passShiftGate(on);
  await until(async () => (await hubStatus()).station_ready, 'the station ready at the hub', 60_000);
}

async function ordersOf(waiterId) {
  return localRows(till, 'SELECT id FROM orders WHERE waiter_id = ?', [waiterId]);
}

describe('waiter phones at the till', () => {
  let sara;
  let abebe;
  let saraSocket;
  const orders = {};

  before(async () => {
    printer = await startCapture({ label: 'phones' });
    configDir = await mkdtemp(path.join(os.tmpdir(), 'till-phones-'));
    flow = await startTillFlow({
      tillEnv: { ...LAN_ENV, TILL_CONFIG_DIR: configDir },
      realtime: true,
      prepare: async (c) => {
        office = await startBackOffice(c);
      },
    });
    ({ cloud, till, page } = flow);
    await page.evaluate((address) => localStorage.setItem('app_main_printer', address), printer.address);
    await signInCashier();
    hub = await hubStatus();
    assert.equal(hub.running, true, `the hub runs: ${hub.error}`);
  });

  after(async () => {
    for (const p of phones) p.close();
    await flow?.stop();
    await printer?.stop();
    if (configDir) await rm(configDir, { recursive: true, force: true });
  });

  test('a phone pairs by waiter PIN; a wrong PIN pairs nothing', async () => {
    sara = newPhone('Sara’s phone');
    const health = await sara.request('GET', '/v1/health', { auth: 'none' });
    assert.equal(health.status, 200);
    assert.equal(health.body.station_ready, true);

    const wrong = await sara.login('user-sara', '0000');
    assert.equal(wrong.status, 401);
    assert.equal(wrong.body.error, 'invalid_pin');
    assert.deepEqual(await tillCall(till, 'lan_list_devices'), []);

    const ok = await sara.login('user-sara', '4444');
    assert.equal(ok.status, 200, JSON.stringify(ok.body));
    assert.match(ok.body.device_token, /^[0-9a-f]{64}$/);
    assert.equal(ok.body.user.id, 'user-sara');
    const devices = await tillCall(till, 'lan_list_devices');
    assert.deepEqual(devices.map((d) => [d.id, d.name, d.paired_by]), [[sara.deviceId, 'Sara’s phone', 'Sara Tadesse']]);
    saraSocket = await sara.openSocket();

    abebe = newPhone('Abebe’s phone');
    assert.equal((await abebe.login('user-abebe', '3333')).status, 200);
  });

  test('the catalog comes gzip-compressed with an ETag, the waiters with it', async () => {
    const first = await until(async () => {
      const r = await sara.request('GET', '/v1/catalog', { auth: 'device' });
      return r.status === 200 ? r : null;
    }, 'the published catalog');
    assert.equal(first.headers['content-encoding'], 'gzip');
    assert.ok(first.headers.etag, 'an entity tag');
    assert.match(first.text, /Macchiato/);
    const again = await sara.request('GET', '/v1/catalog', { auth: 'device', headers: { 'if-none-match': first.headers.etag } });
    assert.equal(again.status, 304);
    const waiters = await sara.request('GET', '/v1/waiters', { auth: 'none' });
    const names = JSON.stringify(waiters.body.waiters);
    assert.match(names, /Sara Tadesse/);
    assert.match(names, /Abebe Kebede/);
  });

  test('an order and its repeat make one order and one ticket; the phone hears it printed', async () => {
    const id = randomUUID();
    const before = printer.count();
    const body = { client_order_id: id, table_number: '4', items: [phoneLine(MENU.macchiato, 2)] };
    const first = await sara.request('POST', '/v1/orders', { body });
    assert.equal(first.status, 201, JSON.stringify(first.body));
    assert.equal(first.body.print, 'queued');
    const repeat = await sara.request('POST', '/v1/orders', { body });
    assert.equal(repeat.status, 200);
    assert.equal(repeat.body.order.id, first.body.order.id);
    orders.sara = first.body.order;
    await saraSocket.waitFor((f) => f.type === 'order_printed' && f.order_id === orders.sara.id, 'order_printed');
    await printer.waitForPrinted(before + 1);
    assert.equal(printer.printed().length, before + 1, 'one ticket');
    assert.equal((await ordersOf('user-sara')).length, 1);
  });

  test('a non-UUID order id sent again after a till restart is still one order', async () => {
    const id = `table-7-${Date.now()}`;
    const body = { client_order_id: id, table_number: '7', items: [phoneLine(MENU.tibs, 1)] };
    const first = await sara.request('POST', '/v1/orders', { body });
    assert.equal(first.status, 201, JSON.stringify(first.body));

    const browserPort = till.port;
    await till.stop();
    till = await startTill({ env: { ...till.env, TILL_BROWSER_PORT: String(browserPort) } });
    flow.till = till;
    await page.goto(till.url);
    const home = cashierHome(page);
    const welcome = page.getByText('Welcome back');
    await Promise.race([home.waitFor(WAIT), welcome.waitFor(WAIT)]);
    if (await welcome.isVisible()) await signInCashier();
    else await until(async () => (await hubStatus()).station_ready, 'the station ready at the hub', 60_000);
    hub = await hubStatus();
    for (const p of phones) p.setPort(hub.port);

    // Sessions end with the till; the device token still pairs the phone without a new one.
    assert.equal((await sara.request('GET', '/v1/orders')).status, 401);
    const back = await sara.login('user-sara', '4444');
    assert.equal(back.status, 200);
    assert.equal(back.body.device_token, null);
    assert.equal((await abebe.login('user-abebe', '3333')).status, 200);
    saraSocket = await sara.openSocket();

    const again = await sara.request('POST', '/v1/orders', { body });
    assert.ok(again.status === 200 || again.status === 201, JSON.stringify(again.body));
    assert.equal(again.body.order.id, first.body.order.id);
    assert.equal((await ordersOf('user-sara')).length, 2);
  });

  test('two waiters sending equal order ids at once get their own orders', async () => {
    const id = `same-${Date.now()}`;
    const send = (phone, item) => phone.request('POST', '/v1/orders', { body: { client_order_id: id, table_number: '9', items: [phoneLine(item, 1)] } });
    const [a, b] = await Promise.all([send(sara, MENU.shiro), send(abebe, MENU.avocado)]);
    const answers = [a, b].map((r) => [r.status, r.body?.error ?? null]);
    // The second of two waiters may be asked to send again; never handed the other's order.
    for (const r of [a, b]) if (r.status < 300) assert.notEqual(r.body.order.id, undefined);
    if (a.status < 300 && b.status < 300) assert.notEqual(a.body.order.id, b.body.order.id, JSON.stringify(answers));
    // Each answer carries only its own waiter's line, and the stored rows their own waiter.
    const lines = (r) => JSON.stringify(r.body.order.items ?? []);
    if (a.status < 300) assert.ok(lines(a).includes(MENU.shiro.id) && !lines(a).includes(MENU.avocado.id), lines(a));
    if (b.status < 300) assert.ok(lines(b).includes(MENU.avocado.id) && !lines(b).includes(MENU.shiro.id), lines(b));
    for (const [r, waiter] of [[a, 'user-sara'], [b, 'user-abebe']]) {
      if (r.status >= 300) continue;
      const rows = await localRows(till, 'SELECT waiter_id FROM orders WHERE id = ?', [r.body.order.id]);
      assert.deepEqual(rows, [{ waiter_id: waiter }]);
    }
    if (b.status < 300) orders.abebe = b.body.order;
    else {
      const own = await abebe.request('POST', '/v1/orders', { body: { client_order_id: randomUUID(), table_number: '9', items: [phoneLine(MENU.avocado, 1)] } });
      assert.equal(own.status, 201);
      orders.abebe = own.body.order;
    }
  });

  test('additions and receipts: own orders yes, another waiter’s refused', async () => {
    const add = (phone, order) =>
      phone.request('POST', `/v1/orders/${encodeURIComponent(order.id)}/items`, {
        body: { client_request_id: randomUUID(), items: [phoneLine(MENU.macchiato, 1)] },
      });
    const own = await add(sara, orders.sara);
    assert.equal(own.status, 200, JSON.stringify(own.body));
    assert.equal(own.body.added_total, MENU.macchiato.price);
    const other = await add(sara, orders.abebe);
    assert.equal(other.status, 403);
    assert.equal(other.body.error, 'not_your_order');

    const receipt = (phone, order) =>
      phone.request('POST', `/v1/orders/${encodeURIComponent(order.id)}/receipt`, { body: { reference: 'FT24ABC123', payment_method: 'telebirr' } });
    const others = await receipt(sara, orders.abebe);
    assert.equal(others.status, 403);
    assert.equal(others.body.error, 'not_your_order');
    assert.equal(others.body.message, 'You can only check payments for your own orders');
    const mine = await receipt(sara, orders.sara);
    assert.notEqual(mine.body?.error, 'not_your_order', JSON.stringify(mine.body));
  });

  test('a table call from the cloud reaches the socket; the phone acknowledges it', async () => {
    await until(async () => (await cloud.realtime()).sockets.length >= 1, 'the till on the realtime channel');
    const from = saraSocket.frames.length;
    const call = await cloud.waiterCall({ table_number: 4 });
    const frame = await saraSocket.waitFor((f) => f.type === 'waiter_call' && f.call?.id === call.id, 'the waiter_call frame', from);
    assert.equal(String(frame.call.table_number), '4');
    const ack = await sara.request('POST', `/v1/waiter-calls/${encodeURIComponent(call.id)}/ack`, { body: {} });
    assert.equal(ack.status, 200, JSON.stringify(ack.body));
    const listed = await sara.request('GET', '/v1/waiter-calls');
    assert.equal(listed.status, 200);
  });

  test('a profile and PIN change while the cloud is down are kept and pushed later', async () => {
    await cloud.fault({ mode: 'down' });
    let profile;
    let pin;
    try {
      // The app sends the whole profile, its username with the name.
      profile = await sara.request('PUT', '/v1/me/profile', { body: { full_name: 'Sara T. Tadesse', username: 'sara' } });
      pin = await sara.request('POST', '/v1/me/pin', { body: { current_pin: '4444', new_pin: '4455' } });
    } finally {
      await cloud.clearFaults();
    }
    assert.equal(profile.status, 200, JSON.stringify(profile.body));
    assert.equal(profile.body.queued, true);
    assert.equal(pin.status, 200, JSON.stringify(pin.body));
    assert.equal(pin.body.queued, true);
    const seq = await cloud.lastSeq();
    await page.evaluate(() => window.triggerSync?.());
    await until(async () => {
      const users = await cloud.api('GET', '/users/user-sara', { token: office.token });
      return JSON.stringify(users.body).includes('Sara T. Tadesse');
    }, 'the profile change at the cloud', 90_000);
    const writes = (await cloud.log(seq)).filter((e) => e.method !== 'GET' && e.path.includes('user-sara'));
    assert.ok(writes.length >= 1, 'the till pushed the changes');
  });

  test('a menu change at the cloud reaches the catalog', async () => {
    const before = await sara.request('GET', '/v1/catalog', { auth: 'device' });
    const from = saraSocket.frames.length;
    const r = await cloud.api('PUT', `/menu/items/${MENU.macchiato.id}`, { token: office.token, body: { price: 55, user_id: 'user-admin' } });
    assert.ok(r.status < 300, JSON.stringify(r.body));
    await page.evaluate(() => window.triggerSync?.());
    await saraSocket.waitFor((f) => f.type === 'catalog_version', 'the catalog_version frame', from, 90_000);
    const after = await sara.request('GET', '/v1/catalog', { auth: 'device', headers: { 'if-none-match': before.headers.etag } });
    assert.equal(after.status, 200);
    assert.notEqual(after.headers.etag, before.headers.etag);
    assert.match(after.text, /55/);
  });

  test('the phones page lists the phone; Remove closes its socket, and the cloud hears it (later, when down)', async () => {
    const seq = await cloud.lastSeq();
    await cloud.fault({ mode: 'down', method: 'DELETE', path: '/api/devices/waiter-phones/**' });
    const lines = [];
    page.on('console', (m) => lines.push(m.text()));
    await goInApp(page, '/dashboard/cashier/printer-settings');
    const retry = page.getByRole('button', { name: 'Retry' });
    const tab = page.getByRole('tab', { name: 'Waiter phones' });
    await Promise.race([tab.waitFor(WAIT), retry.waitFor(WAIT)]).catch(async (e) => {
      await shot('printer-settings-not-reached');
      throw e;
    });
    // Only the removal route is down: the access check reaches the cloud, so the gate must open.
    if (await retry.isVisible()) {
      await shot('printer-settings-unavailable');
      assert.fail(`the printer settings gate failed closed with the cloud up:\n${lines.filter((l) => /settingsApi|printer/i.test(l)).join('\n')}`);
    }
    await page.getByRole('tab', { name: 'Waiter phones' }).click(WAIT);
    const panel = page.getByTestId('waiter-phones-panel');
    await panel.getByText('Sara’s phone').waitFor(WAIT);
    // The flow's hub listens on loopback only: no address a phone could reach, and the page says
    // so instead of a green "Listening"; the environment fixes the network.
    const status = await hubStatus();
    assert.deepEqual(status.addresses, []);
    assert.equal(status.shop_network, false);
    await panel.getByTestId('phones-unreachable').waitFor(WAIT);
    assert.equal(await panel.getByText('Listening', { exact: true }).count(), 0);
    await panel.getByTestId('network-fixed').getByText(/fixed by the environment \(TILL_LAN_INTERFACES=\(empty\), TILL_LAN_BIND=127\.0\.0\.1\)/).waitFor(WAIT);
    await shot('page');

    const row = panel.getByTestId('paired-phone').filter({ hasText: 'Sara’s phone' });
    await row.getByRole('button', { name: 'Remove' }).click();
    await shot('remove-question');
    await page.getByRole('dialog').getByRole('button', { name: 'Remove' }).click();
    await page.getByText(/Sara’s phone removed here/).waitFor(WAIT);
    await shot('removed-offline');
    assert.equal(await saraSocket.closed, true);
    assert.ok(saraSocket.frames.some((f) => f.type === 'session_revoked'));
    const refused = await sara.request('GET', '/v1/orders');
    assert.equal(refused.status, 403);
    assert.equal(refused.body.error, 'device_revoked');
    await panel.getByText('Sara’s phone').waitFor({ state: 'detached', ...WAIT });

    await cloud.clearFaults();
    await page.evaluate(() => window.dispatchEvent(new Event('pos-online-status-change')));
    await until(async () => {
      const log = await cloud.log(seq);
      return log.some((e) => e.method === 'DELETE' && e.path === `/api/devices/waiter-phones/${sara.deviceId}` && e.fault === null);
    }, 'the DELETE at the cloud once it is back', 120_000);
  });

  test('with more pages open on the till a phone order is answered once, by the newest: one order, one ticket', async () => {
    const opened = [];
    const openSignedIn = async () => {
      const p = await page.context().newPage();
      opened.push(p);
      const calls = watchNativeCalls(p);
      await p.goto(till.url);
      const home = cashierHome(p);
      const welcome = p.getByText('Welcome back');
      await Promise.race([home.waitFor(WAIT), welcome.waitFor(WAIT)]);
      if (await welcome.isVisible()) await signInCashier(p);
      return calls;
    };
    try {
      const older = await openSignedIn();
      const newest = await openSignedIn();
      const answers = (calls) => calls.filter((c) => c.cmd === 'lan_respond');

      const clientId = `many-pages-${Date.now()}`;
      const printed = printer.printed().length;
      const r = await abebe.request('POST', '/v1/orders', { body: { client_order_id: clientId, table_number: '12', items: [phoneLine(MENU.shiro, 1)] } });
      assert.equal(r.status, 201, JSON.stringify(r.body));
      // A later order printed behind it: another page handling the first would have printed by then.
      const later = await abebe.request('POST', '/v1/orders', { body: { client_order_id: randomUUID(), table_number: '12', items: [phoneLine(MENU.tibs, 1)] } });
      assert.equal(later.status, 201, JSON.stringify(later.body));
      await printer.waitForPrinted(printed + 2);
      assert.equal(printer.printed().length, printed + 2, 'one ticket per order');
      const rows = await localRows(till, "SELECT id FROM orders WHERE json_extract(raw_json, '$.client_order_id') = ?", [clientId]);
      assert.deepEqual(rows, [{ id: r.body.order.id }]);
      assert.equal(answers(newest).length, 2, 'the newest page answered both');
      assert.deepEqual(answers(older), [], 'an older page answered nothing');
    } finally {
      for (const p of opened) await p.close();
    }
  });
});
