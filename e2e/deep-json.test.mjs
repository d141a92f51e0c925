// JSON nested far past the limit, sent to the real till in browser mode over both page paths:
// refused with the depth error (it once took the process down), and the till keeps serving.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { launchChromium } from './lib/browser.mjs';
import { BUILD_CLOUD_ORIGIN } from './lib/cloud.mjs';
import { buildVersion, startTill } from './lib/till.mjs';

const TOO_DEEP = 'JSON is nested too deeply (more than 128 levels)';

test('100000 nested levels are refused on the HTTP and WebSocket paths and the till carries on', async (t) => {
  const version = await buildVersion();
  const till = await startTill({ env: { TILL_LAN_BIND: '127.0.0.1', TILL_LAN_PORT: '0' } });
  t.after(() => till.stop());
  const browser = await launchChromium();
  t.after(() => browser.close());
  const context = await browser.newContext();
  await context.route((url) => url.origin === BUILD_CLOUD_ORIGIN, (route) => route.abort('connectionrefused'));
  const page = await context.newPage();
  await page.goto(till.url);

  const seen = await page.evaluate(async (token) => {
    const n = 100000;
    const nested = '['.repeat(n) + ']'.repeat(n);
    const post = async (body) => {
      const res = await fetch('/__till/invoke', {
        method: 'POST',
        headers: { 'content-type': 'application/json', 'x-till-token': token },
        body,
      });
      return { status: res.status, body: await res.json() };
    };
    const out = {};
    out.httpDeep = await post(`{"cmd":"plugin:app|version","args":{"a":${nested}}}`);
    out.httpAfter = await post(JSON.stringify({ cmd: 'plugin:app|version', args: {} }));

    const ws = new WebSocket(`ws://${location.host}/__till/ipc?token=${encodeURIComponent(token)}`);
    const replies = [];
    let wake = () => {};
    ws.onmessage = (ev) => {
      const msg = JSON.parse(String(ev.data));
      if (msg.type === 'reply') replies.push(msg);
      wake();
    };
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = () => reject(new Error('socket refused'));
    });
    const reply = (id) =>
      new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no reply ${id} within 20 s`)), 20_000);
        const look = () => {
          const m = replies.find((r) => r.id === id);
          if (!m) return;
          clearTimeout(timer);
          resolve(m);
        };
        wake = look;
        look();
      });
    ws.send(`{"id":7,"cmd":"plugin:app|version","args":{"a":${nested}}}`);
    out.wsDeep = await reply(7);
    ws.send(JSON.stringify({ id: 8, cmd: 'plugin:app|version', args: {} }));
    out.wsAfter = await reply(8);
    ws.close();
    return out;
  }, till.token);

  assert.deepEqual(seen.httpDeep, { status: 400, body: { ok: false, error: TOO_DEEP } });
  assert.deepEqual(seen.httpAfter, { status: 200, body: { ok: true, value: version } });
  assert.deepEqual(seen.wsDeep, { type: 'reply', id: 7, ok: false, error: TOO_DEEP });
  assert.deepEqual(seen.wsAfter, { type: 'reply', id: 8, ok: true, value: version });
  // Still the same process, still serving its page.
  assert.equal(await Promise.race([till.exited.then(() => 'exited'), Promise.resolve('running')]), 'running');
  await page.reload();
  await page.getByText(`Version ${version}`, { exact: true }).waitFor({ timeout: 30_000 });
});
