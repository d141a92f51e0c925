// The tills of one branch on a LAN of a test's own: one network namespace per till, each with a
// link `lan0` into a bridge that lives in a namespace of its own, and one devcloud on the host's
// loopback that every till's page reaches through its own cloud line (cut one till off, the others
// stay online). Each till runs in browser mode inside its namespace, its LAN hub bound to its own
// `lan0` address, and its UI in a chromium started inside the same namespace with a persistent
// profile and a fixed browser port, so a restarted till finds its page storage again.
// Nothing here is linked to the machine's interfaces; multicast stays on the test's bridge.
import { execFile } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { DEVCLOUD_DIR } from '../../devcloud/testing/devcloud.mjs';
import { existsSync } from 'node:fs';
import { enrollDevice } from './adminPage.mjs';
import { CHROMIUM_ARGS, findChromium, watchPage } from './browser.mjs';
import { CAPTURE_BINARY, startCapture } from './capture.mjs';
import { cloudLine, routeCloud, routeCloudRealtime } from './cloud.mjs';
import { addOnlineLink, Namespaces, namespaceSkipReason } from './netnsLab.mjs';
import { startTill, until } from './till.mjs';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';

const Database = createRequire(path.join(DEVCLOUD_DIR, 'package.json'))('better-sqlite3');

// The same in every namespace: each has a loopback of its own.
export const BROWSER_PORT = 47_931;
export const HUB_PORT = 47_800;
// Each till's station printer: a capture printer on its namespace's loopback, so one branch-wide
// routing serves every till.
const PRINTER_PORT = 9100;
export const STATION_PRINTER = `tcp://127.0.0.1:${PRINTER_PORT}`;

export function branchLanSkipReason() {
  return namespaceSkipReason() ?? (existsSync(CAPTURE_BINARY) ? null : `${CAPTURE_BINARY} is not built (make build)`);
}

/**
 * A LAN of `roles` (short names, e.g. ['a', 'b']) on the /24 `net` ("10.81.0"): till i at
 * net.(11 + i). `partition(role)` takes the bridge side of a till's link down, `heal(role)` brings
 * it back; `close()` ends every till and chromium and removes the namespaces.
 */
export function buildBranchLan(prefix, roles, { net = '10.81.0' } = {}) {
  const nets = new Namespaces(prefix);
  const lan = { nets, net, tills: new Map(), cleanups: [] };
  try {
    lan.bridgeNs = nets.add('lan');
    nets.ip(lan.bridgeNs, 'link', 'add', 'br0', 'type', 'bridge');
    nets.ip(lan.bridgeNs, 'link', 'set', 'br0', 'up');
    roles.forEach((role, i) => {
      const ns = nets.add(role);
      const port = `p-${role}`;
      const ip = `${net}.${11 + i}`;
      nets.ip(lan.bridgeNs, 'link', 'add', port, 'type', 'veth', 'peer', 'name', 'lan0', 'netns', ns);
      nets.ip(lan.bridgeNs, 'link', 'set', port, 'master', 'br0');
      nets.ip(lan.bridgeNs, 'link', 'set', port, 'up');
      nets.ip(ns, 'addr', 'add', `${ip}/24`, 'dev', 'lan0');
      nets.ip(ns, 'link', 'set', 'lan0', 'up');
      // Chromium's idea of being online must not follow the LAN: a partition is not an outage.
      addOnlineLink(nets, ns, 'up0', `10.82.${i}`);
      lan.tills.set(role, { role, ns, ip, port });
    });
  } catch (e) {
    nets.close();
    throw e;
  }
  lan.partition = (role) => nets.ip(lan.bridgeNs, 'link', 'set', lan.tills.get(role).port, 'down');
  lan.heal = (role) => nets.ip(lan.bridgeNs, 'link', 'set', lan.tills.get(role).port, 'up');
  lan.close = async () => {
    for (const c of lan.cleanups.splice(0).reverse()) await c().catch(() => undefined);
    nets.close();
  };
  return lan;
}

/**
 * Starts the till of `role` on the LAN, its chromium and page (cloud calls to `cloud` through a
 * line of its own), enrolls it and hands it `tillCode` and the branch's `peerKey` through
 * devcloud's device control. Answers the till's handle:
 *   page, context, line (cutOff/restore), deviceId, serverId, call(cmd, args), rows(sql, ...args),
 *   restart(), kill(); printer (its station printer); problems collects what went wrong inside
 *   its page.
 * `chooseNetwork`: the till starts as a shop's would, without TILL_LAN_INTERFACES and
 * TILL_LAN_BIND, so that its network is chosen on its screens (it serves loopback until then).
 */
export async function startBranchTill(lan, role, { cloud, tillCode, peerKey, viewport = { width: 1280, height: 800 }, chooseNetwork = false }) {
  const spot = lan.tills.get(role);
  const dir = mkdtempSync(path.join(os.tmpdir(), `branch-till-${role}-`));
  lan.cleanups.push(async () => rmSync(dir, { recursive: true, force: true }));
  const configDir = path.join(dir, 'config');
  const profileDir = path.join(dir, 'profile');
  const t = { role, ns: spot.ns, ip: spot.ip, configDir, problems: [], consoleLines: [], tillCode };
  const env = {
    TILL_LAN_INTERFACES: chooseNetwork ? null : 'lan0',
    TILL_LAN_BIND: chooseNetwork ? null : spot.ip,
    TILL_LAN_PORT: String(HUB_PORT),
    TILL_BROWSER_PORT: String(BROWSER_PORT),
  };
  t.printer = await startCapture({ label: `station-${role}`, ns: spot.ns, bind: '127.0.0.1', port: PRINTER_PORT });
  lan.cleanups.push(() => t.printer.stop());
  const launchTill = async () => {
    t.till = await startTill({ netns: spot.ns, configDir, env });
    // When it was back on the LAN (its hub up), for whoever measures how soon it is counted again.
    t.launchedAt = performance.now();
  };
  await launchTill();
  lan.cleanups.push(() => t.till.stop());

  // Chromium inside the till's namespace: playwright talks to it over its pipes, which survive
  // the namespace switch.
  const wrapper = path.join(dir, 'chromium-in-ns');
  writeFileSync(wrapper, `#!/bin/sh\nexec ip netns exec '${spot.ns}' '${findChromium()}' "$@"\n`);
  chmodSync(wrapper, 0o755);
  t.line = cloudLine();
  t.context = await chromium.launchPersistentContext(profileDir, {
    executablePath: wrapper,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport,
  });
  lan.cleanups.push(() => t.context.close());
  await routeCloud(t.context, cloud, { line: t.line });
  await routeCloudRealtime(t.context, cloud, t.till.origin, { line: t.line });
  t.page = t.context.pages()[0] ?? (await t.context.newPage());
  watchPage(t.page, t.problems);
  t.page.on('console', (m) => t.consoleLines.push(`${m.type()}: ${m.text()}`));

  const known = new Set((await cloud.devices()).map((d) => d.id));
  await enrollDevice(t.page, t.till, cloud, { timeout: 60_000 });
  const fresh = (await cloud.devices()).filter((d) => !known.has(d.id));
  if (fresh.length !== 1) throw new Error(`one new device in the cloud for till ${role}: ${fresh.map((d) => d.id)}`);
  t.deviceId = fresh[0].id;
  await cloud.setDeviceControl(t.deviceId, { till_code: tillCode, peer_key: peerKey });

  // One of the till's commands, as its page calls it (the till answers only inside its namespace).
  t.call = (cmd, args = {}) =>
    t.page.evaluate(
      async ({ cmd, args, token }) => {
        const res = await fetch('/__till/invoke', {
          method: 'POST',
          headers: { 'content-type': 'application/json', 'x-till-token': token },
          body: JSON.stringify({ cmd, args }),
        });
        const body = await res.json().catch(() => null);
        if (res.status !== 200 || !body?.ok) throw new Error(`${cmd}: ${res.status} ${JSON.stringify(body)}`);
        return body.value;
      },
      { cmd, args, token: t.till.token },
    );
  t.serverId = (await t.call('lan_status')).server_id;

  // Rows of the till's own database file, read beside the till.
  t.rows = (sql, ...args) => {
    const db = new Database(path.join(configDir, 'cafe_local.db'), { readonly: true, fileMustExist: true });
    try {
      return db.prepare(sql).all(...args);
    } finally {
      db.close();
    }
  };
  // The table's rows as the UI sees them: typed columns with raw_json laid over them.
  t.records = (table, where = '1', ...args) =>
    t.rows(`SELECT * FROM ${table} WHERE ${where}`, ...args).map(({ raw_json: raw, ...cols }) => ({ ...cols, ...parseJson(raw) }));

  // Ends the till and starts it again on the same folders and port; the page reopens it and finds
  // its storage as it left it.
  t.restart = async () => {
    await t.till.stop();
    await launchTill();
    await t.page.goto(t.till.url);
  };
  t.kill = () => t.till.kill('SIGKILL');
  return t;
}

function parseJson(text) {
  try {
    const v = JSON.parse(text ?? '{}');
    return v && typeof v === 'object' ? v : {};
  } catch {
    return {};
  }
}

// The server ids of the tills `t` counts (they proved the branch key), sorted.
export async function countedPeers(t) {
  return (await t.call('lan_peers')).peers
    .filter((p) => p.counted)
    .map((p) => p.server_id)
    .sort();
}

// Waits until every till counts each of the others once, by server id.
export async function untilPeersListed(tills, timeoutMs = 90_000) {
  return until(
    async () => {
      for (const t of tills) {
        const listed = await countedPeers(t);
        const others = tills.filter((o) => o !== t).map((o) => o.serverId).sort();
        if (JSON.stringify(listed) !== JSON.stringify(others)) return null;
      }
      return true;
    },
    'every till to list the others',
    timeoutMs,
  );
}

const NS_PHONE = path.join(path.dirname(fileURLToPath(import.meta.url)), 'nsPhone.mjs');
const run = promisify(execFile);

/**
 * A waiter phone on the bridge (the LAN's own namespace) signs in at till `t`'s hub with `user`'s
 * `pin` and places one order of `items` at `table`; answers the hub's last answer {status, body,
 * step}. Rejects when the phone cannot reach the hub at all.
 */
export async function phoneOrderAt(lan, t, { deviceId = `phone-${randomUUID().slice(0, 8)}`, user = 'user-abebe', pin = '3333', table, items }) {
  const status = await t.call('lan_status');
  const env = {
    ...process.env,
    NS_PHONE: JSON.stringify({
      host: t.ip,
      port: HUB_PORT,
      tls: status.tls === true,
      deviceId,
      user,
      pin,
      body: { client_order_id: randomUUID(), table_number: String(table), items },
    }),
  };
  const { stdout } = await run('ip', ['netns', 'exec', lan.bridgeNs, process.execPath, NS_PHONE], { env, timeout: 90_000 });
  return JSON.parse(stdout.trim().split('\n').at(-1));
}
