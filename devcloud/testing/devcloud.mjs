// Starts a real devcloud process for a test file (ephemeral port, its own temporary database)
// and gives the test its admin routes: request log, faults, reset, demo data.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtemp, rm } from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ensureBuilt } from '../build.mjs';

export const DEVCLOUD_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const FIRST_LINE = /^devcloud listening on (http:\/\/127\.0\.0\.1:(\d+))$/;

// One look at the sources per test process; a start then runs the compiled build with plain node.
let built = null;
function entryPoint() {
  built ??= ensureBuilt().catch((e) => {
    built = null;
    throw e;
  });
  return built;
}

const running = new Set();
// A test run that dies half-way must not leave a devcloud behind.
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

// The fingerprint under which the request log shows a secret (a token, a password, a hash).
export function fingerprint(value) {
  return `sha256:${createHash('sha256').update(String(value), 'utf8').digest('hex').slice(0, 16)}`;
}

export function redacted(value) {
  return `[redacted ${fingerprint(value)}]`;
}

// One HTTP exchange with JSON bodies, through node:http (not the page's fetch).
export function httpJson(url, { method = 'GET', body, headers = {}, timeoutMs = 10_000 } = {}) {
  return new Promise((resolve, reject) => {
    const text = body === undefined ? undefined : JSON.stringify(body);
    const req = http.request(
      url,
      {
        method,
        // An explicit length: Node sends a DELETE body unframed otherwise.
        headers: {
          ...(text !== undefined ? { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) } : {}),
          ...headers,
        },
        timeout: timeoutMs,
      },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const raw = Buffer.concat(chunks).toString('utf8');
          let parsed = raw;
          try {
            parsed = raw ? JSON.parse(raw) : null;
          } catch {
            /* not JSON: keep the text */
          }
          resolve({ status: res.statusCode, headers: res.headers, body: parsed });
        });
      },
    );
    req.on('timeout', () => req.destroy(new Error(`${method} ${url} timed out`)));
    req.on('error', reject);
    if (text !== undefined) req.write(text);
    req.end();
  });
}

/**
 * @param {{ env?: Record<string,string>, timeoutMs?: number }} [options]
 */
export async function startDevcloud({ env = {}, timeoutMs = 60_000 } = {}) {
  const main = await entryPoint();
  const dir = await mkdtemp(path.join(os.tmpdir(), 'devcloud-test-'));
  const child = spawn(process.execPath, ['--enable-source-maps', main], {
    cwd: DEVCLOUD_DIR,
    env: {
      ...process.env,
      DEVCLOUD_PORT: '0',
      DEVCLOUD_DB: path.join(dir, 'cloud.db'),
      DEVCLOUD_QUIET: '1',
      DEVCLOUD_EXIT_WITH_STDIN: '1',
      ...env,
    },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  running.add(child);
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  exited.then(() => running.delete(child));

  const cleanup = () => rm(dir, { recursive: true, force: true });
  let origin;
  try {
    origin = await new Promise((resolve, reject) => {
      let out = '';
      const timer = setTimeout(() => reject(new Error(`devcloud did not start within ${timeoutMs} ms: ${stderr}`)), timeoutMs);
      child.stdout.setEncoding('utf8');
      child.stdout.on('data', (d) => {
        out += d;
        const nl = out.indexOf('\n');
        if (nl < 0) return;
        clearTimeout(timer);
        const m = FIRST_LINE.exec(out.slice(0, nl));
        if (m) resolve(m[1]);
        else reject(new Error(`unexpected first line from devcloud: ${out.slice(0, nl)}`));
      });
      exited.then((code) => {
        clearTimeout(timer);
        reject(new Error(`devcloud exited (${code}) before listening: ${stderr}`));
      });
    });
  } catch (e) {
    child.kill('SIGKILL');
    await exited;
    await cleanup();
    throw e;
  }
  child.stdout.resume();

  const admin = async (method, route, body) => {
    const r = await httpJson(`${origin}${route}`, { method, body });
    if (r.status >= 300) throw new Error(`${method} ${route}: ${r.status} ${JSON.stringify(r.body)}`);
    return r.body;
  };
  const demo = await admin('GET', '/__dev/demo');

  return {
    origin,
    apiBase: `${origin}/api`,
    port: Number(new URL(origin).port),
    pid: child.pid,
    dbFile: path.join(dir, 'cloud.db'),
    demo,
    stderr: () => stderr,
    /** Entries of the request log after `since` (a sequence number). */
    async log(since = 0) {
      return (await admin('GET', `/__dev/log?since=${since}`)).entries;
    },
    async lastSeq() {
      return (await admin('GET', '/__dev/log?since=1000000000')).last_seq;
    },
    clearLog: () => admin('DELETE', '/__dev/log'),
    /** Adds faults: {mode:'down'|'hang'|'hold'} or {method, path, status, body?, times?}. */
    async fault(...rules) {
      return (await admin('POST', '/__dev/faults', rules)).faults;
    },
    clearFaults: () => admin('DELETE', '/__dev/faults'),
    /** How many requests a 'hold' fault is holding. */
    async held() {
      return (await admin('GET', '/__dev/held')).held;
    },
    /** Lets every held request go on to its usual answer. */
    async release() {
      return (await admin('POST', '/__dev/release')).released;
    },
    /** The realtime channel's connections and handshake counts. */
    realtime: () => admin('GET', '/__dev/realtime'),
    /** Emits an event on /orders to every connection, a device's or a branch's; answers how many got it. */
    async realtimeEmit(event, payload, target = {}) {
      return (await admin('POST', '/__dev/realtime/emit', { event, payload, ...target })).delivered;
    },
    /**
     * Closes connections from the server side ("io server disconnect"), or with `transport: true`
     * only their transport (the client sees a lost connection); answers how many.
     */
    async realtimeClose(target = {}) {
      return (await admin('POST', '/__dev/realtime/close', target)).closed;
    },
    /** Publishes an announcement ({kind, title, body, ..., window: {starts_in_ms, ends_in_ms}}). */
    async announce(announcement) {
      return (await admin('POST', '/__dev/announcements', announcement)).data;
    },
    /** What tills reported about announcements (view, click, dismiss), oldest first. */
    async announcementEvents() {
      return (await admin('GET', '/__dev/announcements')).events;
    },
    /** A guest's table call ({table_number, kind?, branch_id?, quiet?}); sent to the branch's tills. */
    async waiterCall(call) {
      const r = await admin('POST', '/__dev/waiter-calls', call);
      return { ...r.data, delivered: r.delivered };
    },
    /**
     * Decides a payment's receipt check as the provider would ({status, attempts, reason,
     * provider_amount, receiver_name, editable, ...}); answers the check as tills read it.
     */
    async decideCheck(paymentId, outcome) {
      return (await admin('POST', `/__dev/payment-checks/${encodeURIComponent(paymentId)}`, outcome)).verification;
    },
    /**
     * A waiter's order for a branch ({id, table_number, waiter_id, items, total_amount, ...;
     * branch_id, quiet}), stored as a pushed order and sent to the branch's tills as `new_order`
     * unless `quiet`; answers the stored order and how many connections got it.
     */
    async placeOrder(order) {
      const r = await admin('POST', '/__dev/orders', order);
      return { order: r.data.order, delivered: r.delivered };
    },
    /** Enrolled devices, oldest first ({id, device_name, branch_id, ...}). */
    async devices() {
      return (await admin('GET', '/__dev/device-control/devices')).devices;
    },
    /**
     * Queues a remote command for a device and sends it the realtime `device_control` notice
     * (not with `quiet`); answers the stored command.
     */
    async queueCommand(device, type, payload, { id, quiet } = {}) {
      const body = { device, type, ...(payload !== undefined ? { payload } : {}), ...(id ? { id } : {}), ...(quiet ? { quiet } : {}) };
      return (await admin('POST', '/__dev/device-control/commands', body)).data;
    },
    /** A device's commands, oldest first, with the till's `ok`, `result` and `result_posts`. */
    async deviceCommands(device) {
      return (await admin('GET', `/__dev/device-control/commands?device=${encodeURIComponent(device)}`)).commands;
    },
    /** Sets members of a device's record ({update_required, min_version, till_code, peer_key, quiet}). */
    async setDeviceControl(device, settings) {
      return (await admin('POST', '/__dev/device-control/settings', { device, ...settings })).data;
    },
    /** A device's status reports, oldest first ({seq, received_at, report}). */
    async statusReports(device) {
      return (await admin('GET', `/__dev/device-control/status?device=${encodeURIComponent(device)}`)).reports;
    },
    /** A device's remote-support uploads, oldest first (the password only as its fingerprint). */
    async remoteSupportUploads(device) {
      return (await admin('GET', `/__dev/device-control/remote-support?device=${encodeURIComponent(device)}`)).uploads;
    },
    /** Back to the seeded demo data, with an empty log and no faults. */
    reset: () => admin('POST', '/__dev/reset'),
    /** A call to the API as a device would make it. */
    api(method, route, { body, token, headers = {} } = {}) {
      return httpJson(`${origin}/api${route}`, {
        method,
        body,
        headers: { ...(token ? { 'x-device-token': token } : {}), ...headers },
      });
    },
    async enroll(deviceName = 'Test till') {
      const r = await httpJson(`${origin}/api/devices/enroll`, {
        method: 'POST',
        body: { code: demo.enrollment_code, device_name: deviceName },
      });
      if (r.status !== 201) throw new Error(`enroll: ${r.status} ${JSON.stringify(r.body)}`);
      return r.body;
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
      await cleanup();
    },
  };
}
