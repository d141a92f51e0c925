// A phone order the hub gave up on: the cashier's page is held busy (paused in the debugger) while
// the phone's order waits at the hub, so the hub answers the phone 503. Once the page runs again
// it must not create or print that order; the phone's retry with the same client_order_id then
// makes it once and prints it once, on a capture printer.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { signIn } from './lib/adminPage.mjs';
import { MENU, startBackOffice } from './lib/backOffice.mjs';
import { saveShot } from './lib/browser.mjs';
import { startCapture } from './lib/capture.mjs';
import { passShiftGate } from './lib/cashierShift.mjs';
import { startTillFlow } from './lib/enrolled.mjs';
import { phoneClient, phoneLine } from './lib/phone.mjs';
import { until } from './lib/till.mjs';
import { localRows, printCalls, tillCall, watchNativeCalls } from './lib/tillIpc.mjs';

const LAN_ENV = { TILL_LAN_BIND: '127.0.0.1', TILL_LAN_PORT: '0' };
const GAVE_UP = 'The cashier app did not respond. Make sure it is open.';

let configDir;
let flow;
let till;
let page;
let printer;
let phone;
let calls = [];

const hubStatus = () => tillCall(till, 'lan_status');
const ordersWithClientId = (id) =>
  localRows(till, "SELECT id FROM orders WHERE json_extract(raw_json, '$.client_order_id') = ?", [id]);
const answersFrom = (from) => calls.slice(from).filter((c) => c.cmd === 'lan_respond' && c.reply);

describe('a phone order the hub gave up on', () => {
  before(async () => {
    printer = await startCapture({ label: 'gave-up' });
    configDir = await mkdtemp(path.join(os.tmpdir(), 'till-gave-up-'));
    flow = await startTillFlow({
      tillEnv: { ...LAN_ENV, TILL_CONFIG_DIR: configDir },
      realtime: true,
      prepare: (c) => startBackOffice(c),
      // Every command the page sends, from its first connection on.
      onContext: (context) => context.on('page', (p) => (calls = watchNativeCalls(p))),
    });
    ({ till, page } = flow);
    await page.evaluate((address) => localStorage.setItem('app_main_printer', address), printer.address);
    await signIn(page, 'cashier', 'cashier123');
    await passShiftGate(page);
    await until(async () => (await hubStatus()).station_ready, 'the station ready at the hub', 60_000);
    const hub = await hubStatus();
    assert.equal(hub.running, true, `the hub runs: ${hub.error}`);
    phone = phoneClient({ port: hub.port, tls: hub.tls, name: 'Sara’s phone' });
    assert.equal((await phone.login('user-sara', '4444')).status, 200);
    await until(async () => (await phone.request('GET', '/v1/catalog', { auth: 'device' })).status === 200, 'the published catalog');
  });

  after(async () => {
    phone?.close();
    await flow?.stop();
    await printer?.stop();
    if (configDir) await rm(configDir, { recursive: true, force: true });
  });

  test('is neither created nor printed; its retry makes one order and one ticket', async () => {
    const socket = await phone.openSocket();
    const id = randomUUID();
    const body = { client_order_id: id, table_number: '6', items: [phoneLine(MENU.macchiato, 2)] };
    const printedBefore = printer.printed().length;
    const from = calls.length;

    // The page is held busy: the bridged order waits until the hub stops waiting for it.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Debugger.enable');
    await cdp.send('Debugger.pause');
    let first;
    try {
      first = await phone.request('POST', '/v1/orders', { body });
    } finally {
      await cdp.send('Debugger.resume');
      await cdp.send('Debugger.disable');
    }
    assert.equal(first.status, 503, JSON.stringify(first.body));
    assert.equal(first.body.message, GAVE_UP);

    // The page, running again, answers the request it was sent: with a refusal, having written nothing.
    const [late] = await until(() => {
      const got = answersFrom(from);
      return got.length > 0 ? got : null;
    }, 'the page answering the order the hub gave up on', 60_000);
    assert.equal(late.args.ok, false, `the page carried the order out: ${JSON.stringify(late.args)}`);
    assert.equal(late.args.body?.message, GAVE_UP);
    assert.deepEqual(await ordersWithClientId(id), [], 'no order');
    assert.deepEqual(printCalls(calls, from), [], 'no print job');
    assert.equal(printer.printed().length, printedBefore, 'nothing printed');

    // The waiter sends it again: one order, one ticket.
    const retry = await phone.request('POST', '/v1/orders', { body });
    assert.equal(retry.status, 201, JSON.stringify(retry.body));
    const orderId = retry.body.order.id;
    await socket.waitFor((f) => f.type === 'order_printed' && f.order_id === orderId, 'order_printed');
    await printer.waitForPrinted(printedBefore + 1);
    assert.deepEqual((await ordersWithClientId(id)).map((r) => r.id), [orderId]);

    // And once more (the phone never heard the answer): the stored order, no second ticket. The
    // hub may answer it from its own memory of the order; when it asks the page, the page's print
    // report is what to wait for.
    const heard = socket.frames.length;
    const mark = calls.length;
    const again = await phone.request('POST', '/v1/orders', { body });
    assert.equal(again.status, 200, JSON.stringify(again.body));
    assert.equal(again.body.order.id, orderId);
    if (calls.slice(mark).some((c) => c.cmd === 'lan_respond')) {
      await socket.waitFor((f) => f.type === 'order_printed' && f.order_id === orderId, 'order_printed again', heard);
    }
    assert.equal(printCalls(calls, from).length, 1, 'one print job');
    assert.equal(printer.printed().length, printedBefore + 1, 'one ticket');
    assert.equal((await ordersWithClientId(id)).length, 1);
    await saveShot(page, 'phone-gave-up-after-retry', { settle: true });
    socket.close();
  });
});
