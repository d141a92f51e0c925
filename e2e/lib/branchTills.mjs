// What flows of a branch's tills (branchLan.mjs) share around their steps: the cashiers signed in
// with every till counting the others, a till synced up, the tills' consoles when a flow failed,
// and the branch's orders and payments as the cloud holds them.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { signIn } from './adminPage.mjs';
import { startBackOffice } from './backOffice.mjs';
import { buildBranchLan, startBranchTill, STATION_PRINTER } from './branchLan.mjs';
import { startDevcloud } from './cloud.mjs';
import { passShiftGate } from './cashierShift.mjs';
import { orderLabel } from './tillCashier.mjs';
import { until } from './till.mjs';

const LONG = 120_000;
const CASHIER = { username: 'cashier', password: 'cashier123' };

// `t`'s entry for `other` in its `lan_peers`, or null (also while t's page is not up to ask).
export async function peerEntry(t, other) {
  const answer = await t.call('lan_peers').catch(() => null);
  const list = Array.isArray(answer) ? answer : Array.isArray(answer?.peers) ? answer.peers : null;
  return list ? (list.find((p) => p.server_id === other.serverId) ?? null) : null;
}

// `t` counts `other`: the hub says so, or (an older answer) lists it as connected.
export async function counts(t, other) {
  const p = await peerEntry(t, other);
  if (!p) return false;
  return p.counted === undefined ? p.state === undefined || p.state === 'connected' : p.counted === true;
}

export const everyPair = (tills) => tills.flatMap((t) => tills.filter((o) => o !== t).map((o) => [t, o]));

// Signs the cashier in at each till and waits until every till counts the others.
export async function openBranch(tills) {
  for (const t of tills) {
    await signIn(t.page, CASHIER.username, CASHIER.password);
    await passShiftGate(t.page);
  }
  await until(
    async () => {
      for (const [t, o] of everyPair(tills)) if (!(await counts(t, o))) return null;
      return true;
    },
    'every till to count the others',
    90_000,
  );
}

// "Sync now" at the till until nothing is left unsynced.
export async function syncedUp(t) {
  const unsynced = t.page.getByText(/\d+ unsynced/).first();
  await until(
    async () => {
      if (!(await unsynced.isVisible())) return true;
      await t.page.getByRole('button', { name: /^Sync now/ }).click();
      await unsynced.waitFor({ state: 'detached', timeout: 10_000 }).catch(() => undefined);
      return !(await unsynced.isVisible());
    },
    `nothing unsynced on till ${t.role}`,
    LONG,
  );
}

// The tills' last page console lines and logs, when the flow has failed.
export function reportTills(tills, { always = false } = {}) {
  if (!process.exitCode && !always) return;
  for (const t of tills.filter(Boolean)) {
    console.error(`till ${t.role} page console:\n${t.consoleLines.slice(-40).join('\n')}\ntill log:\n${t.till?.stderr().slice(-3000)}`);
  }
}

/**
 * Waits until the cloud holds every one of `orders` and of the payments with the ids `paymentIds`,
 * and holds each once; answers the cloud's lists {orders, payments}. `token`: a device of the branch.
 */
export async function onceInCloud(cloud, token, orders, paymentIds) {
  const list = async (route, member) => {
    const r = await cloud.api('GET', route, { token });
    assert.equal(r.status, 200, `${route}: ${JSON.stringify(r.body)}`);
    return r.body.data[member];
  };
  const stored = await until(async () => {
    const all = await list('/orders?limit=500', 'orders');
    return orders.every((o) => all.some((c) => c.id === o.id)) ? all : null;
  }, 'every order in the cloud', LONG);
  for (const o of orders) assert.equal(stored.filter((c) => c.id === o.id).length, 1, `order ${orderLabel(o)} once in the cloud`);
  const payments = await until(async () => {
    const all = await list('/payments/history?limit=500', 'payments');
    return paymentIds.every((id) => all.some((c) => c.id === id)) ? all : null;
  }, 'every payment in the cloud', LONG);
  for (const id of paymentIds) assert.equal(payments.filter((c) => c.id === id).length, 1, `payment ${id} once in the cloud`);
  return { orders: stored, payments };
}

/**
 * A devcloud with the branch's routing (every ticket to each till's station printer), a LAN of
 * `roles` ('a', 'b', ...) on `net` and a till on each, codes A, B, ... in order, sharing one
 * branch key, the cashier signed in at each and every till counting the others. Answers
 * {cloud, office, lan, tills}; `close()` ends it all.
 */
export async function startBranch(prefix, roles, { net } = {}) {
  const branch = { tills: [] };
  branch.cloud = await startDevcloud();
  branch.close = async () => {
    await branch.lan?.close();
    await branch.cloud.stop();
  };
  try {
    branch.office = await startBackOffice(branch.cloud);
    await branch.office.setRouting({ food: { printer: STATION_PRINTER }, drinks: { printer: STATION_PRINTER } });
    branch.lan = buildBranchLan(prefix, roles, { net });
    const peerKey = randomBytes(32).toString('hex');
    for (const role of roles) {
      branch.tills.push(await startBranchTill(branch.lan, role, { cloud: branch.cloud, tillCode: role.toUpperCase(), peerKey }));
    }
    await openBranch(branch.tills);
  } catch (e) {
    reportTills(branch.tills, { always: true });
    await branch.close();
    throw e;
  }
  return branch;
}
