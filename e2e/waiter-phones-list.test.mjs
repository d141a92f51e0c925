// The Phones page with several paired phones, most of one name: the real till in browser mode
// with a cashier signed in, and phones on loopback signing in with the two demo waiters' PINs.
// Each row tells its phone apart (platform, short id, last request, connected now); a burst of
// pairings makes one toast; a waiter's PIN keeps only its newest few phones.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { goInApp, signIn } from './lib/adminPage.mjs';
import { saveShot } from './lib/browser.mjs';
import { passShiftGate } from './lib/cashierShift.mjs';
import { startTillFlow } from './lib/enrolled.mjs';
import { phoneClient } from './lib/phone.mjs';
import { until } from './lib/till.mjs';
import { tillCall } from './lib/tillIpc.mjs';

const WAIT = { timeout: 60_000 };
const LAN_ENV = { TILL_LAN_BIND: '127.0.0.1', TILL_LAN_PORT: '0' };
// As the hub keeps them per waiter.
const PHONES_PER_WAITER = 5;

let configDir;
let flow;
let till;
let page;
let hub;
const phones = [];
const sockets = [];

const shot = (name) => saveShot(page, `waiter-phones-list-${name}`, { settle: true, small: true });

function newPhone(name, platform, deviceId) {
  const phone = phoneClient({ port: hub.port, tls: hub.tls, name, platform, ...(deviceId ? { deviceId } : {}) });
  phones.push(phone);
  return phone;
}

async function openSocket(phone) {
  const s = await phone.openSocket();
  sockets.push(s);
  return s;
}

describe('the phones page with several phones', () => {
  before(async () => {
    configDir = await mkdtemp(path.join(os.tmpdir(), 'till-phones-list-'));
    flow = await startTillFlow({ tillEnv: { ...LAN_ENV, TILL_CONFIG_DIR: configDir } });
    ({ till, page } = flow);
    await signIn(page, 'cashier', 'cashier123');
    await passShiftGate(page);
    hub = await tillCall(till, 'lan_status');
    assert.equal(hub.running, true, `the hub runs: ${hub.error}`);
  });

  after(async () => {
    for (const s of sockets) s.close?.();
    for (const p of phones) p.close();
    await flow?.stop();
    if (configDir) await rm(configDir, { recursive: true, force: true });
  });

  test('each row tells its phone apart, one toast for the burst, and a PIN keeps only its newest phones', async () => {
    // Sara's first phone, connected; then five more of hers, all "Waiter phone".
    const first = newPhone('Sara’s phone', 'android');
    assert.equal((await first.login('user-sara', '4444')).status, 200);
    const firstSocket = await openSocket(first);
    const sara = [];
    for (let i = 0; i < PHONES_PER_WAITER; i++) {
      const p = newPhone('Waiter phone', i % 2 ? 'ios' : 'android', `3f2a9c1e-77aa-4b1c-9d0e-5a6b7c8d9e${String(i).padStart(2, '0')}`);
      const r = await p.login('user-sara', '4444');
      assert.equal(r.status, 200, JSON.stringify(r.body));
      sara.push(p);
    }
    const abebe = [];
    for (const [name, platform] of [['Abebe’s iPhone', 'ios'], ['Waiter phone', 'android'], ['Waiter phone', 'android']]) {
      const p = newPhone(name, platform);
      assert.equal((await p.login('user-abebe', '3333')).status, 200);
      abebe.push(p);
    }
    await openSocket(sara[2]);
    await openSocket(abebe[0]);
    assert.equal((await abebe[1].request('GET', '/v1/waiter-calls')).status, 200);

    // The sixth of Sara's phones dropped her least recently used one: signed out, its socket closed.
    assert.equal(await firstSocket.closed, true);
    assert.equal((await first.request('GET', '/v1/waiter-calls')).status, 401);
    const listed = await tillCall(till, 'lan_list_devices');
    assert.equal(listed.length, PHONES_PER_WAITER + 3);
    assert.ok(!listed.some((d) => d.id === first.deviceId), 'the oldest of Sara’s phones is no longer paired');

    // Nine pairings in a minute: one toast, counted.
    const toasts = page.getByText(/waiter phones? (connected|re-paired|paired in the last minute)/i);
    await page.getByText('9 waiter phones paired in the last minute', { exact: false }).waitFor(WAIT);
    assert.equal(await toasts.count(), 1);

    await goInApp(page, '/dashboard/cashier/printer-settings');
    await page.getByRole('tab', { name: 'Waiter phones' }).click(WAIT);
    const panel = page.getByTestId('waiter-phones-panel');
    const rows = panel.getByTestId('paired-phone');
    await until(async () => (await rows.count()) === PHONES_PER_WAITER + 3, 'every paired phone listed', 60_000);
    await until(async () => (await panel.getByText('Connected now', { exact: true }).count()) === 2, 'the two connected phones', 60_000);
    await shot('page');

    const text = await rows.allTextContents();
    assert.ok(!text.some((t) => t.includes('Sara’s phone')), 'the dropped phone is gone from the page');
    const saraRow = (i) => text.find((t) => t.includes(`…${sara[i].deviceId.slice(-6)}`));
    assert.match(saraRow(2), /^Waiter phoneConnected now/);
    assert.match(saraRow(2), /Android · ID …8d9e02 · Paired by Sara Tadesse/);
    assert.match(saraRow(1), /Not connected.*iPhone · ID …8d9e01/);
    const abebeRows = text.filter((t) => t.includes('Paired by Abebe Kebede'));
    assert.equal(abebeRows.length, 3);
    assert.ok(abebeRows.some((t) => /^Abebe’s iPhoneConnected now.*iPhone/.test(t)), abebeRows.join('\n'));
    for (const t of text) assert.match(t, /Last request .* · last sign-in /);
    // Ten phones at most here: no search field yet.
    assert.equal(await panel.getByLabel('Search paired phones').count(), 0);
  });
});
