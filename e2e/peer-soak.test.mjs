// Three tills of one branch selling together through a seeded run of random trouble: orders from
// cashiers and phones, additions, payments (also one order on two tills at once), till kills and
// restarts, partitions and heals, one till's cloud cut off and back. Every operation is recorded as
// done, refused or unknown; after a final heal and the cloud's return the record is held against
// each till's database file and the cloud. SOAK_SEED repeats a run's choices, SOAK_MINUTES sets its
// length, SOAK_ONLINE_RACES=1 also races payments between tills that both reach the cloud.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { signIn } from './lib/adminPage.mjs';
import { startBackOffice } from './lib/backOffice.mjs';
import { saveShot } from './lib/browser.mjs';
import { branchLanSkipReason, buildBranchLan, startBranchTill, STATION_PRINTER, untilPeersListed } from './lib/branchLan.mjs';
import { passShiftGate } from './lib/cashierShift.mjs';
import { startDevcloud } from './lib/cloud.mjs';
import { leftoverNamespaces } from './lib/netnsLab.mjs';
import { checkHistory, soakRun, soakSeed } from './lib/soak.mjs';
import { until } from './lib/till.mjs';

const PREFIX = 'tsoak';
const NET = '10.85.0';
const SEED = soakSeed();
const MINUTES = Number(process.env.SOAK_MINUTES || 1.5);
const SETTLE_MS = 180_000;
const CASHIER = { username: 'cashier', password: 'cashier123' };

const skip = branchLanSkipReason();
if (skip) console.warn(`# SKIPPED peer-soak: ${skip}`);
console.log(`# peer-soak seed ${SEED} (SOAK_SEED=${SEED} repeats it), ${MINUTES} min`);

// "Sync now" until the till shows nothing unsynced; bounded, a till that stays behind is left to
// the checks.
async function syncedUp(t) {
  const unsynced = t.page.getByText(/\d+ unsynced/).first();
  await until(
    async () => {
      if (!(await unsynced.isVisible().catch(() => false))) return true;
      await t.page.getByRole('button', { name: /^Sync now/ }).click({ timeout: 5_000 }).catch(() => undefined);
      await unsynced.waitFor({ state: 'detached', timeout: 10_000 }).catch(() => undefined);
      return !(await unsynced.isVisible().catch(() => false));
    },
    `nothing unsynced on till ${t.role}`,
    90_000,
  ).catch(() => undefined);
}

// One line on a till: its page, its pill, what a sync run answers and how long it takes, and its
// last sync lines of the page console.
async function tillState(t) {
  const shown = await t.page
    .evaluate(() => ({ path: location.pathname, pill: document.body.innerText.match(/Online|Offline mode|\d+ unsynced/g)?.slice(0, 3) ?? [] }))
    .catch((e) => ({ path: `unreadable: ${String(e).split('\n')[0]}`, pill: [] }));
  const started = Date.now();
  const sync = await Promise.race([
    t.page.evaluate(() => window.triggerSync?.().then((v) => String(v))).catch((e) => `failed: ${String(e).split('\n')[0]}`),
    new Promise((r) => setTimeout(() => r('no answer in 30 s'), 30_000)),
  ]);
  const lines = t.consoleLines.filter((l) => /\[sync\]|\[peers?\]|error/i.test(l)).slice(-6).map((l) => l.slice(0, 200));
  return `till ${t.role}: ${shown.path}, shows ${JSON.stringify(shown.pill)}, a sync run answered ${sync} in ${Date.now() - started} ms; last lines: ${JSON.stringify(lines)}`;
}

describe(`a seeded run of three tills selling together (seed ${SEED})`, { skip: skip ?? false, concurrency: 1 }, () => {
  const peerKey = randomBytes(32).toString('hex');
  let cloud;
  let office;
  let lan;
  const tills = [];
  let run;
  const lines = [];

  before(async () => {
    cloud = await startDevcloud();
    office = await startBackOffice(cloud);
    await office.setRouting({ food: { printer: STATION_PRINTER }, drinks: { printer: STATION_PRINTER } });
    lan = buildBranchLan(PREFIX, ['a', 'b', 'c'], { net: NET });
    for (const [role, tillCode] of [['a', 'A'], ['b', 'B'], ['c', 'C']]) tills.push(await startBranchTill(lan, role, { cloud, tillCode, peerKey }));
    for (const t of tills) {
      await signIn(t.page, CASHIER.username, CASHIER.password);
      await passShiftGate(t.page);
      t.hubTls = Boolean((await t.call('lan_status')).tls);
    }
    await untilPeersListed(tills);
  });

  after(async () => {
    if (run) {
      const file = path.join(process.env.TILL_ARTIFACTS ?? '/tmp', `peer-soak-${SEED}.json`);
      const plain = run.ops.map(({ till, peer, known, ...op }) => ({ ...op, till: till.role, peer: peer?.role, items: op.items?.map(([i, q]) => [i.name, q]) }));
      writeFileSync(file, JSON.stringify({ seed: SEED, ops: plain }, null, 1));
      console.log(`# peer-soak history: ${file}`);
    }
    if (process.exitCode) for (const t of tills) console.error(`till ${t.role} page console:\n${t.consoleLines.slice(-30).join('\n')}\ntill log:\n${t.till?.stderr().slice(-2000)}`);
    await lan?.close();
    await cloud?.stop();
    assert.deepEqual(leftoverNamespaces(PREFIX), [], 'every namespace of the run is removed');
  });

  test(`rounds of random operations for ${MINUTES} min`, async () => {
    run = soakRun({ lan, tills, seed: SEED, onlineRaces: process.env.SOAK_ONLINE_RACES === '1', log: (l) => lines.push(l) && console.log(l) });
    const end = Date.now() + MINUTES * 60_000;
    while (Date.now() < end) {
      try {
        await run.round();
      } catch (e) {
        const last = run.ops.at(-1);
        throw new Error(`seed ${SEED}: the run broke at #${last?.n} ${last?.kind} on till ${last?.till.role}: ${e.stack ?? e}`);
      }
    }
    const count = (o) => run.ops.filter((op) => op.outcome === o).length;
    console.log(`seed ${SEED}: ${run.ops.length} operations, ${count('done')} done, ${count('refused')} refused, ${count('unknown')} unknown`);
  });

  test('after a final heal and the cloud back, the history holds on every till and in the cloud', async () => {
    assert.ok(run, `seed ${SEED}: no run`);
    const online = await run.healAll();
    for (const [i, ok] of online.entries()) if (!ok) console.log(`# seed ${SEED}: till ${tills[i].role} did not show Online in time`);
    for (const t of tills) await syncedUp(t);
    const list = async (route, member) => {
      const r = await cloud.api('GET', route, { token: office.token });
      assert.equal(r.status, 200, `seed ${SEED}: ${route}: ${JSON.stringify(r.body)}`);
      return r.body.data[member];
    };
    const cloudNow = async () => [await list('/orders?limit=1000', 'orders'), await list('/payments/history?limit=1000', 'payments')];
    // Settled when the checks pass, or when the time is up (the last faults are the answer).
    let faults = [];
    await until(
      async () => {
        // A till left on a dialog or the sign-in screen goes back to its home first, as its
        // cashier would.
        for (const t of tills) await run.recover(t).catch(() => undefined);
        // A full run on each till, pulls included, as "Sync now" does: the automatic one pulls
        // only every other minute.
        await Promise.all(tills.map((t) => t.page.evaluate(() => window.triggerSync?.()).catch(() => undefined)));
        for (const t of tills) await syncedUp(t);
        faults = checkHistory(run, tills, ...(await cloudNow()));
        return faults.length === 0;
      },
      'the history to hold',
      SETTLE_MS,
    ).catch(() => undefined);
    for (const t of tills) await saveShot(t.page, `peer-soak-${t.role}-end`, { settle: true }).catch(() => undefined);
    if (faults.length) {
      // What every till and the cloud hold of the orders at fault, for the one who looks into it.
      const [cloudOrders, cloudPayments] = await cloudNow();
      const ids = [...new Set(faults.flatMap((f) => f.match(/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/g) ?? []))];
      const held = ids.map((id) => ({
        id,
        tills: Object.fromEntries(
          tills.map((t) => [
            t.role,
            {
              order: t.records('orders', 'id = ?', id),
              additions: t.records('itemAdditions', 'order_id = ?', id),
              payments: t.records('payments', 'order_id = ? OR id = ?', id, id),
            },
          ]),
        ),
        cloud: { order: cloudOrders.find((o) => o.id === id) ?? null, payments: cloudPayments.filter((p) => p.order_id === id || p.id === id) },
      }));
      const file = path.join(process.env.TILL_ARTIFACTS ?? '/tmp', `peer-soak-${SEED}-held.json`);
      writeFileSync(file, JSON.stringify(held, null, 1));
      console.log(`# peer-soak rows of the orders at fault: ${file}`);
    }
    // What each till shows and how a sync run goes there, first in the message: a run's output is
    // often seen only in part.
    const states = faults.length ? await Promise.all(tills.map(tillState)) : [];
    assert.deepEqual(faults, [], `seed ${SEED} (SOAK_SEED=${SEED} repeats it): ${faults.length} faults\n${states.join('\n')}\n${faults.join('\n')}`);
    for (const t of tills) assert.deepEqual(t.problems.filter((p) => /page error/.test(p)), [], `seed ${SEED}: till ${t.role}: no page errors`);
  });
});
