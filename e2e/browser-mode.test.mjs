// Browser mode end to end: the real till binary serves its UI to Debian's chromium.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import { launchChromium, saveShot, watchPage } from './lib/browser.mjs';
import { BUILD_CLOUD_ORIGIN } from './lib/cloud.mjs';
import { TILL_BINARY, buildVersion, startTill } from './lib/till.mjs';

const WAIT = { timeout: 30_000 };

test('the till serves its UI to a browser, and only the page with the token may call it', async (t) => {
  const version = await buildVersion();
  // Debug logging, so the check that the token never reaches the log covers every line.
  const till = await startTill({ env: { TILL_LOG: 'debug' } });
  t.after(() => till.stop());
  const browser = await launchChromium();
  t.after(() => browser.close());

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // No cloud for this flow: the page's calls to the build's cloud base fail at once.
  await context.route((url) => url.origin === BUILD_CLOUD_ORIGIN, (route) => route.abort('connectionrefused'));
  const page = await context.newPage();
  const problems = watchPage(page);

  await page.goto(till.url);
  // The enrollment screen needs the local database, opened and read over the SQL bridge.
  await page.getByRole('heading', { name: 'Set up this device' }).waitFor(WAIT);
  // plugin:app|version went over the WebSocket and came back.
  await page.getByText(`Version ${version}`, { exact: true }).waitFor(WAIT);
  // An event the page emits reaches its listener through the native side (the tab's own token).
  const echoed = await page.evaluate(
    (wait) =>
      new Promise((resolve, reject) => {
        const token = sessionStorage.getItem('till_browser_token');
        const ws = new WebSocket(`ws://${location.host}/__till/ipc?token=${encodeURIComponent(token ?? '')}`);
        const timer = setTimeout(() => reject(new Error(`no event within ${wait} ms`)), wait);
        ws.onerror = () => reject(new Error('socket refused'));
        ws.onopen = () => ws.send(JSON.stringify({ id: 1, cmd: 'plugin:event|listen', args: { event: 'e2e-echo' } }));
        ws.onmessage = (ev) => {
          const msg = JSON.parse(String(ev.data));
          if (msg.type === 'reply' && msg.id === 1) {
            if (!msg.ok) reject(new Error(msg.error));
            else ws.send(JSON.stringify({ id: 2, cmd: 'plugin:event|emit', args: { event: 'e2e-echo', payload: { n: 7 } } }));
          } else if (msg.type === 'reply' && !msg.ok) {
            reject(new Error(msg.error));
          } else if (msg.type === 'event') {
            clearTimeout(timer);
            ws.close();
            resolve({ event: msg.event, payload: msg.payload });
          }
        };
      }),
    WAIT.timeout,
  );
  assert.deepEqual(echoed, { event: 'e2e-echo', payload: { n: 7 } });

  // The token left the visible address but is kept for this tab.
  assert.equal(page.url(), `${till.origin}/`);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('till_browser_token')), till.token);

  await saveShot(page, 'browser-mode');

  await page.reload();
  await page.getByText(`Version ${version}`, { exact: true }).waitFor(WAIT);
  await page.getByRole('heading', { name: 'Set up this device' }).waitFor(WAIT);
  assert.equal(page.url(), `${till.origin}/`);
  // The page probes the cloud; none runs for this flow, so only those calls may fail.
  assert.deepEqual(problems.filter((p) => !p.includes('/api/') && !p.includes('ERR_CONNECTION_REFUSED')), []);

  // A tab that never had the token: the UI cannot open its database outside the till, and the
  // transport refuses it.
  const stranger = await (await browser.newContext()).newPage();
  await stranger.goto(`${till.origin}/`);
  await stranger.getByText('The till cannot open its local database').waitFor(WAIT);
  await stranger.getByText(/native side is not available/).waitFor(WAIT);
  const attempts = await stranger.evaluate(async (token) => {
    const socket = (query) =>
      new Promise((resolve) => {
        const ws = new WebSocket(`ws://${location.host}/__till/ipc${query}`);
        ws.onopen = () => {
          ws.close();
          resolve('opened');
        };
        ws.onerror = () => resolve('refused');
      });
    const post = async (headers) => {
      const res = await fetch('/__till/invoke', {
        method: 'POST',
        headers: { 'content-type': 'application/json', ...headers },
        body: JSON.stringify({ cmd: 'plugin:app|version', args: {} }),
      });
      return { status: res.status, body: await res.json() };
    };
    const wrong = token.replace(/^./, (c) => (c === '0' ? '1' : '0'));
    return {
      socketWithout: await socket(''),
      socketWrong: await socket(`?token=${wrong}`),
      postWithout: await post({}),
      postWrong: await post({ 'x-till-token': wrong }),
      // The same calls with the right token go through: the refusals are the token's doing.
      socketRight: await socket(`?token=${token}`),
      postRight: await post({ 'x-till-token': token }),
    };
  }, till.token);
  assert.equal(attempts.socketWithout, 'refused');
  assert.equal(attempts.socketWrong, 'refused');
  assert.equal(attempts.postWithout.status, 403);
  assert.equal(attempts.postWithout.body.error, 'forbidden');
  assert.equal(attempts.postWrong.status, 403);
  assert.equal(attempts.socketRight, 'opened');
  assert.deepEqual(attempts.postRight, { status: 200, body: { ok: true, value: version } });

  // The till is still serving the first tab.
  await page.reload();
  await page.getByText(`Version ${version}`, { exact: true }).waitFor(WAIT);
  assert.doesNotMatch(till.stderr(), new RegExp(till.token), 'the token must not appear in the log');
});

// Every file under dir, with its contents.
async function filesUnder(dir) {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile()) continue;
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    out.push({ file, text: await readFile(file, 'latin1') });
  }
  return out;
}

test('a second start in browser mode prints the running till\'s address again and ends', async (t) => {
  const till = await startTill();
  t.after(() => till.stop());

  const second = await new Promise((resolve) => {
    execFile(TILL_BINARY, ['--browser'], { env: { ...process.env, ...till.env }, timeout: 60_000 }, (error, stdout, stderr) =>
      resolve({ code: error ? (error.code ?? error.signal) : 0, stdout, stderr }),
    );
  });
  assert.equal(second.code, 0, second.stderr);
  assert.deepEqual(second.stdout.trim().split('\n'), [
    'The till is already running.',
    `Open the till in a browser: ${till.url}`,
  ]);

  // The first till serves on, with the same token.
  const res = await fetch(`${till.origin}/__till/invoke`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', 'x-till-token': till.token },
    body: JSON.stringify({ cmd: 'plugin:app|version', args: {} }),
  });
  assert.equal(res.status, 200);
  // The address went over the socket only: no file of either copy holds the token.
  const files = [...(await filesUnder(till.env.TILL_RUNTIME_DIR)), ...(await filesUnder(till.env.TILL_CONFIG_DIR))];
  assert.ok(files.length > 0, 'the tills wrote their lock and log files');
  assert.deepEqual(files.filter((f) => f.text.includes(till.token)).map((f) => f.file), []);
  assert.doesNotMatch(second.stderr, new RegExp(till.token), 'the token must not appear in the log');
});
