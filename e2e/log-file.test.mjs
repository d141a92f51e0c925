// The real till's log file keeps what it was told before the process ended: a kill with no
// chance to clean up (SIGKILL) loses nothing older than the timed flush, and a termination
// signal (SIGTERM, ^C) writes out everything first.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';
import { sleep, startTill } from './lib/till.mjs';

const LAN_ON_LOOPBACK = { TILL_LAN_BIND: '127.0.0.1', TILL_LAN_PORT: '0', TILL_LOG: 'info' };
const INFO_LINE = /info app_lib::lan\S*: \[lan\] waiter server listening on/;
const WARNING_LINE = /warning shell::browser: browser mode: a page command was refused: JSON is nested too deeply/;

const logOf = (till) => path.join(till.configDir, 'logs', 'till.log');

async function readLog(till) {
  try {
    return await readFile(logOf(till), 'utf8');
  } catch {
    return '';
  }
}

// Polls until `check` holds, or fails after a generous deadline with what was last seen.
async function eventually(what, read, check, timeoutMs = 30_000) {
  const until = Date.now() + timeoutMs;
  let last = '';
  while (Date.now() < until) {
    last = await read();
    if (check(last)) return last;
    await sleep(50);
  }
  assert.fail(`${what} never happened; last seen:\n${last.slice(-4000)}`);
}

// A command too deeply nested for the till: refused, with a warning in the log.
function postTooDeep(till) {
  const n = 1000;
  const body = `{"cmd":"plugin:app|version","args":{"a":${'['.repeat(n)}${']'.repeat(n)}}}`;
  return new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: '127.0.0.1',
        port: till.port,
        path: '/__till/invoke',
        method: 'POST',
        headers: {
          'content-type': 'application/json',
          'x-till-token': till.token,
          'content-length': Buffer.byteLength(body),
        },
      },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (d) => (text += d));
        res.on('end', () => resolve({ status: res.statusCode, body: JSON.parse(text) }));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

test('after SIGKILL the log file holds the info line and the warning written before it', async (t) => {
  const till = await startTill({ env: LAN_ON_LOOPBACK });
  t.after(() => till.stop());
  // Nothing but the timed flush brings an info line to the file while the till runs on.
  await eventually('the info line in the log file', () => readLog(till), (text) => INFO_LINE.test(text));
  const refused = await postTooDeep(till);
  assert.equal(refused.status, 400);
  await eventually('the warning in the log file', () => readLog(till), (text) => WARNING_LINE.test(text));

  assert.equal(till.kill('SIGKILL'), true);
  assert.equal(await till.exited, null, 'ended by the signal');
  const text = await readLog(till);
  assert.match(text, INFO_LINE);
  assert.match(text, WARNING_LINE);
});

for (const signal of ['SIGTERM', 'SIGINT']) {
  test(`on ${signal} the till writes out its log before it ends`, async (t) => {
    const till = await startTill({ env: LAN_ON_LOOPBACK });
    t.after(() => till.stop());
    // Logged (standard error has it), not necessarily in the file yet: the signal's path flushes.
    await eventually('the info line on standard error', async () => till.stderr(), (text) => INFO_LINE.test(text));
    assert.equal(till.kill(signal), true);
    assert.equal(await till.exited, null, 'ended by the signal, as before');
    const text = await readLog(till);
    assert.match(text, INFO_LINE);
    const number = signal === 'SIGTERM' ? 15 : 2;
    assert.match(text, new RegExp(`info shell::browser: browser mode: ending on signal ${number}`));
  });
}
