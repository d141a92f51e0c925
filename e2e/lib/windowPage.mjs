// Script access to the page inside the till's WebKitGTK window, for flows that must run the UI in
// the window itself: WebKit's remote debugging server (on loopback) lists the window's page, and
// its WebSocket carries debugging-protocol messages to that page.
import { createRequire } from 'node:module';
import net from 'node:net';
import path from 'node:path';
import { DEVCLOUD_DIR } from '../../devcloud/testing/devcloud.mjs';
import { sleep } from './till.mjs';

const requireFromDevcloud = createRequire(path.join(DEVCLOUD_DIR, 'package.json'));

/** A port free on 127.0.0.1 now, for the window's debugging server. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer().once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

/** The environment that makes a window till serve remote debugging on 127.0.0.1:`port`. */
export function remoteDebugEnv(port) {
  return { WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`, TILL_DEVTOOLS: '1' };
}

// The server's listing page links every page it can reach as socket/<connection>/<target>/WebPage.
async function pageSocketPath(port, urlPrefix, deadline) {
  for (;;) {
    try {
      const html = await (await fetch(`http://127.0.0.1:${port}/`)).text();
      const rows = html.split('<tr>').slice(1);
      const row = rows.find((r) => r.includes(urlPrefix));
      const m = row?.match(/\/socket\/(\d+)\/(\d+)\/WebPage/);
      if (m) return m[0];
    } catch {
      /* not listening yet */
    }
    if (Date.now() > deadline) throw new Error(`the window's debugging server listed no page at ${urlPrefix}`);
    await sleep(200);
  }
}

/**
 * Connects to the window's page whose address starts with `urlPrefix`. Answers
 * {evaluate(expression), call(method, params), waitFor(expression, what), close()}: `evaluate`
 * answers the expression's value (awaiting a promise), or throws the page's error; `call` sends
 * any debugging-protocol command and answers its result.
 */
export async function connectWindowPage(port, { urlPrefix = 'till://app/', timeoutMs = 60_000 } = {}) {
  const { WebSocket } = requireFromDevcloud('ws');
  const socketPath = await pageSocketPath(port, urlPrefix, Date.now() + timeoutMs);
  const ws = new WebSocket(`ws://127.0.0.1:${port}${socketPath}`);
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  // The page answers through its target, which the server announces after the connection opens
  // (and announces anew when the page changes process).
  let target = null;
  const targetWaiters = [];
  const pending = new Map();
  let nextId = 1;
  ws.on('message', (data) => {
    let msg;
    try {
      msg = JSON.parse(String(data));
    } catch {
      return;
    }
    if (msg.method === 'Target.targetCreated' && msg.params?.targetInfo?.type === 'page') {
      if (!msg.params.targetInfo.isProvisional) target = msg.params.targetInfo.targetId;
      for (const w of targetWaiters.splice(0)) w();
    } else if (msg.method === 'Target.didCommitProvisionalTarget') {
      target = msg.params.newTargetId;
    } else if (msg.method === 'Target.dispatchMessageFromTarget') {
      let inner;
      try {
        inner = JSON.parse(msg.params.message);
      } catch {
        return;
      }
      const done = pending.get(inner.id);
      if (done) pending.delete(inner.id), done(inner);
    }
  });
  const closed = new Promise((resolve) => ws.once('close', resolve));
  closed.then(() => {
    for (const done of pending.values()) done({ error: { message: 'the debugging connection closed' } });
    pending.clear();
  });

  const deadline = Date.now() + timeoutMs;
  while (!target) {
    if (Date.now() > deadline) throw new Error('the debugging server announced no page target');
    await new Promise((r) => {
      targetWaiters.push(r);
      setTimeout(r, 200);
    });
  }

  // One debugging-protocol command to the page; answers its result.
  async function call(method, params = {}) {
    const id = nextId++;
    const reply = new Promise((resolve) => pending.set(id, resolve));
    const message = JSON.stringify({ id, method, params });
    ws.send(JSON.stringify({ id, method: 'Target.sendMessageToTarget', params: { targetId: target, message } }));
    const answer = await reply;
    if (answer.error) throw new Error(`debugging protocol: ${answer.error.message}`);
    return answer.result;
  }

  async function evaluate(expression) {
    const { result, wasThrown } = await call('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
    if (wasThrown) throw new Error(`in the window's page: ${result?.description ?? JSON.stringify(result)}`);
    return result?.value;
  }

  return {
    evaluate,
    call,
    // Evaluates again and again until the value is truthy; answers it. A timeout tells what the
    // page showed.
    async waitFor(expression, what, waitMs = 30_000) {
      const end = Date.now() + waitMs;
      for (;;) {
        const value = await evaluate(expression);
        if (value) return value;
        if (Date.now() > end) {
          const shown = await evaluate('location.href + "\\n" + document.body.innerText').catch((e) => e.message);
          throw new Error(`timed out waiting in the window for ${what}; the page showed:\n${String(shown).slice(0, 3000)}`);
        }
        await sleep(100);
      }
    },
    async close() {
      ws.close();
      await Promise.race([closed, sleep(2_000)]);
    },
  };
}
