// A waiter phone for flows: the till's phone API over real HTTPS (self-signed, so unverified: the
// flow compares the fingerprint instead) or plain HTTP, and its WebSocket, on loopback.
import { randomUUID } from 'node:crypto';
import http from 'node:http';
import https from 'node:https';
import { createRequire } from 'node:module';
import path from 'node:path';
import { gunzipSync } from 'node:zlib';
import { REPO_DIR, until } from './till.mjs';

// e2e/ has no WebSocket client of its own; devcloud's socket.io server brings `ws`.
const WebSocket = createRequire(path.join(REPO_DIR, 'devcloud/package.json'))('ws');

/**
 * One phone of the hub at `host` (127.0.0.1 unless given) and `port` (`tls` as lan_status reports it).
 * `deviceId`/`name`/`platform` identify it at sign-in; the tokens it got are kept on the object.
 */
export function phoneClient({ port, tls, host = '127.0.0.1', deviceId = `phone-${randomUUID().slice(0, 8)}`, name = 'Waiter phone', platform = 'android' }) {
  // A fresh connection per request: the hub may close idle ones, and a restarted till is new.
  const agent = tls ? new https.Agent({ rejectUnauthorized: false }) : new http.Agent();
  const phone = {
    deviceId,
    name,
    port,
    sessionToken: null,
    deviceToken: null,
    user: null,
    setPort(next) {
      phone.port = next;
    },
    /**
     * One request; answers {status, headers, body (parsed JSON or null), raw (the bytes as sent)}.
     * `auth`: 'session' (default when signed in), 'device' (the device headers) or 'none'.
     */
    request(method, route, { body, auth = phone.sessionToken ? 'session' : 'none', headers = {}, timeoutMs = 70_000 } = {}) {
      const h = { 'accept-encoding': 'gzip', ...headers };
      if (auth === 'session' && phone.sessionToken) h.authorization = `Bearer ${phone.sessionToken}`;
      if (auth === 'device') Object.assign(h, { 'x-device-id': phone.deviceId, 'x-device-token': phone.deviceToken ?? '' });
      const payload = body === undefined ? null : Buffer.from(JSON.stringify(body));
      if (payload) h['content-type'] = 'application/json';
      return new Promise((resolve, reject) => {
        const req = (tls ? https : http).request(
          { host, port: phone.port, method, path: route, headers: h, agent, timeout: timeoutMs },
          (res) => {
            const chunks = [];
            res.on('data', (c) => chunks.push(c));
            res.on('end', () => {
              const raw = Buffer.concat(chunks);
              const text = res.headers['content-encoding'] === 'gzip' ? gunzipSync(raw).toString('utf8') : raw.toString('utf8');
              let parsed = null;
              try {
                parsed = text ? JSON.parse(text) : null;
              } catch {
                parsed = null;
              }
              resolve({ status: res.statusCode, headers: res.headers, body: parsed, raw, text });
            });
            res.on('error', reject);
          },
        );
        req.on('timeout', () => req.destroy(new Error(`${method} ${route}: no answer within ${timeoutMs} ms`)));
        req.on('error', reject);
        req.end(payload ?? undefined);
      });
    },
    /** Signs in with a waiter's PIN (pairs the phone the first time); answers the reply. */
    async login(userId, pin) {
      const headers = { 'x-device-id': phone.deviceId };
      if (phone.deviceToken) headers['x-device-token'] = phone.deviceToken;
      const r = await phone.request('POST', '/v1/login', {
        auth: 'none',
        headers,
        body: { user_id: userId, pin, device: { id: phone.deviceId, name: phone.name, platform } },
      });
      if (r.status === 200) {
        phone.sessionToken = r.body.session_token;
        if (r.body.device_token) phone.deviceToken = r.body.device_token;
        phone.user = r.body.user;
      }
      return r;
    },
    /** Opens /v1/ws with the session token; resolves once the greeting arrived. */
    async openSocket() {
      const scheme = tls ? 'wss' : 'ws';
      const ws = new WebSocket(`${scheme}://${host}:${phone.port}/v1/ws?token=${encodeURIComponent(phone.sessionToken ?? '')}`, {
        rejectUnauthorized: false,
      });
      const frames = [];
      let closedResolve;
      const closed = new Promise((r) => (closedResolve = r));
      ws.on('message', (data, isBinary) => {
        if (isBinary) return;
        try {
          frames.push(JSON.parse(String(data)));
        } catch {
          frames.push({ unparsed: String(data) });
        }
      });
      ws.on('close', () => closedResolve(true));
      await new Promise((resolve, reject) => {
        ws.once('open', resolve);
        ws.once('error', reject);
        ws.once('unexpected-response', (_req, res) => reject(new Error(`WebSocket refused: ${res.statusCode}`)));
      });
      const socket = {
        frames,
        closed,
        isOpen: () => ws.readyState === WebSocket.OPEN,
        send: (value) => ws.send(typeof value === 'string' ? value : JSON.stringify(value)),
        /** The first frame (from `from` on) that passes `test`. */
        waitFor: (test, what = 'a frame', from = 0, timeoutMs = 30_000) =>
          until(() => frames.slice(from).find(test), what, timeoutMs),
        close: () => ws.terminate(),
      };
      await socket.waitFor((f) => f.type === 'hello', 'the hello frame');
      return socket;
    },
    close() {
      agent.destroy();
    },
  };
  return phone;
}

/** A phone order line for a menu item, as the waiter app sends it. */
export function phoneLine(item, quantity = 1, note) {
  return { menu_item_id: item.id, menu_item_name: item.name, quantity, unit_price: item.price, ...(note ? { note } : {}) };
}
