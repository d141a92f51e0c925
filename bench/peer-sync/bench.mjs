// Peer sync between the tills of a branch, on a LAN of the bench's own (one network namespace per
// till, joined by a bridge, each till's UI in a chromium inside its namespace), A and B cut off
// from the cloud:
//  - catch-up after a partition: till A holds PEER_SYNC_BENCH_ORDERS orders (2,000) and a payment
//    of each, copies of an order and a payment A's cashier took; B was cut off from the LAN
//    meanwhile. The LAN heals for B, and the time until B's database file holds every one of them
//    is taken (from the heal, and from the first row B stored). C still reaches the cloud, so it
//    pulls nothing from its peers and only answers them (and is cut off from the LAN too while B
//    catches up);
//  - a restarted till counted again: B (cut off from the cloud) stopped (SIGTERM) and killed
//    (SIGKILL) and started again; the time from its hub being back on the LAN until A and C both
//    count it (it proved the branch key it kept, with nobody handing it over);
//  - `reserve` round trips from A's page (its till's `lan_peer_call`), PEER_SYNC_BENCH_CALLS (300)
//    for distinct orders so every answer is a grant: to B alone (two tills), and to B and C at once
//    as a payment asks them (three tills, until both answered). p50 and p99.
// The copies are written into A's database as its services store rows, and A's page is opened
// again: a till's page enters every order of the last days and their payments into its peer
// journal when it starts, so A serves them to its peers as it serves its own.
import { randomBytes, randomUUID } from 'node:crypto';
import { existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { signIn } from '../../e2e/lib/adminPage.mjs';
import { startBackOffice } from '../../e2e/lib/backOffice.mjs';
import { branchLanSkipReason, buildBranchLan, countedPeers, startBranchTill, STATION_PRINTER, untilPeersListed } from '../../e2e/lib/branchLan.mjs';
import { passShiftGate } from '../../e2e/lib/cashierShift.mjs';
import { startDevcloud } from '../../e2e/lib/cloud.mjs';
import { goOffline, payOnHome, takeTableOrder } from '../../e2e/lib/tillCashier.mjs';
import { REPO_DIR, TILL_BINARY, until } from '../../e2e/lib/till.mjs';
import { cleanups } from '../lib/common.mjs';
import { machine, reportAgainstReference } from '../lib/reference.mjs';

const BUILD = path.resolve(REPO_DIR, process.env.TILL_BUILD ?? 'build');
const ORDERS = Number(process.env.PEER_SYNC_BENCH_ORDERS ?? 2000);
const CALLS = Number(process.env.PEER_SYNC_BENCH_CALLS ?? 300);
const PREFIX = 'psync';
const LOCAL_DB = 'sqlite:cafe_local.db';
const BATCH = 200;
const CATCH_UP_LIMIT_MS = 420_000;
const PROGRESS_EVERY_MS = 20_000;
const BENCH_ID = 'bench-psync-';
// A pull's page size.
const PAGE_ROWS = 100;
// A reserve round slower than this is listed with when it started.
const SLOW_MS = 150;

function percentile(xs, p) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil((p / 100) * s.length) - 1))];
}

// The order and payment rows as A's services stored them: the typed columns, and the rest in
// raw_json.
function storedRows(t, table, id, column) {
  const rows = t.rows(`SELECT * FROM ${table} WHERE ${column} = ?`, id);
  if (rows.length !== 1) throw new Error(`one ${table} row for ${id} on till ${t.role}, not ${rows.length}`);
  return rows[0];
}

// ORDERS copies of the order and its payment, each with ids of its own, numbered on, taken now.
function copies(order, payment) {
  const rawOrder = JSON.parse(order.raw_json);
  const rawPayment = JSON.parse(payment.raw_json);
  const now = Date.now();
  const out = { orders: [], payments: [] };
  for (let n = 0; n < ORDERS; n++) {
    const orderId = `${BENCH_ID}order-${String(n).padStart(5, '0')}`;
    const at = new Date(now - (ORDERS - n) * 1000).toISOString();
    const o = {
      ...rawOrder,
      id: orderId,
      created_at: at,
      updated_at: at,
      peer_v: now + n,
      ...(rawOrder.order_number !== undefined ? { order_number: 10_000 + n } : {}),
      items: (rawOrder.items ?? []).map((i) => ({ ...i, id: randomUUID(), order_id: orderId })),
    };
    const p = { ...rawPayment, id: `${BENCH_ID}payment-${String(n).padStart(5, '0')}`, order_id: orderId, created_at: at, updated_at: at, peer_v: now + n };
    out.orders.push([o.id, order.waiter_id, order.created_by_id, order.organization_id, order.status, order.synced, at, order.is_printed, JSON.stringify(o)]);
    out.payments.push([p.id, orderId, payment.status, payment.synced, JSON.stringify(p)]);
  }
  return out;
}

async function insertAll(t, table, columns, rows) {
  for (let i = 0; i < rows.length; i += BATCH) {
    const batch = rows.slice(i, i + BATCH);
    const one = `(${columns.map(() => '?').join(', ')})`;
    await t.call('plugin:sql|execute', {
      db: LOCAL_DB,
      query: `INSERT INTO ${table} (${columns.join(', ')}) VALUES ${batch.map(() => one).join(', ')}`,
      values: batch.flat(),
    });
  }
}

const benchCount = (t) =>
  t.rows(`SELECT (SELECT count(*) FROM orders WHERE id LIKE '${BENCH_ID}%') + (SELECT count(*) FROM payments WHERE id LIKE '${BENCH_ID}%') AS n`)[0].n;

// The LAN heals for `t`; answers the seconds until its database file holds every copy, from the
// heal and from the first copy it stored.
async function catchUp(lan, t) {
  const want = 2 * ORDERS;
  if (benchCount(t) !== 0) throw new Error(`till ${t.role} holds copies before it was let back`);
  const healed = performance.now();
  lan.heal(t.role);
  let first = null;
  let shown = 0;
  for (;;) {
    const n = benchCount(t);
    if (n > 0 && first === null) first = performance.now();
    if (performance.now() - healed > shown + PROGRESS_EVERY_MS) {
      shown += PROGRESS_EVERY_MS;
      console.log(`peer-sync: till ${t.role} holds ${n} of ${want} rows ${(shown / 1000).toFixed(0)} s after the heal`);
    }
    if (n >= want) break;
    if (performance.now() - healed > CATCH_UP_LIMIT_MS) throw new Error(`till ${t.role} holds ${n} of ${want} rows ${CATCH_UP_LIMIT_MS / 1000} s after the heal`);
    await new Promise((r) => setTimeout(r, 50));
  }
  const done = performance.now();
  return { total_s: (done - healed) / 1000, transfer_s: (done - first) / 1000, wait_s: (first - healed) / 1000, rows: want };
}

// Restarts `t` (`how`: 'SIGTERM' or 'SIGKILL') and answers the seconds from its hub being back
// until every till of `others` counts it again.
async function countedAgain(t, others, how) {
  if (how === 'SIGKILL') t.kill();
  await t.restart();
  for (;;) {
    const counted = await Promise.all(others.map(async (o) => (await countedPeers(o)).includes(t.serverId)));
    if (counted.every(Boolean)) return (performance.now() - t.launchedAt) / 1000;
    if (performance.now() - t.launchedAt > 120_000) throw new Error(`till ${t.role} not counted again 120 s after its restart (${how})`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// In a till's page: a socket of its own to the till, as the UI's browser transport calls it
// (`window.__benchIpc(cmd, args)`); it registers no listeners, so the page's events stay with the
// page.
function openIpc(t) {
  return t.page.evaluate(
    (token) =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket(`ws://${location.host}/__till/ipc?token=${encodeURIComponent(token)}`);
        const pending = new Map();
        let next = 1;
        ws.onmessage = (ev) => {
          const msg = JSON.parse(String(ev.data));
          const p = msg.type === 'reply' ? pending.get(msg.id) : undefined;
          if (!p) return;
          pending.delete(msg.id);
          if (msg.ok) p.resolve(msg.value ?? null);
          else p.reject(new Error(JSON.stringify(msg.error)));
        };
        ws.onerror = () => reject(new Error('the till refused the socket'));
        ws.onopen = () => {
          window.__benchIpc = (cmd, args) =>
            new Promise((res, rej) => {
              const id = next++;
              pending.set(id, { resolve: res, reject: rej });
              ws.send(JSON.stringify({ id, cmd, args }));
            });
          window.__benchIpcClose = () => ws.close();
          resolve();
        };
      }),
    t.till.token,
  );
}

// In a till's page: the round trip of one read by id and of one single-row write of its database
// (the merge of a pulled row takes a read and a write, a payment one more read), and of a command
// that reads nothing. Answers milliseconds per call.
function localRoundTrips(t, ids, calls) {
  return t.page.evaluate(
    async ({ ids, calls, db }) => {
      const timed = async (fn) => {
        const ms = [];
        for (let i = 0; i < calls; i++) {
          const started = performance.now();
          await fn(ids[i % ids.length]);
          ms.push(performance.now() - started);
        }
        return ms;
      };
      const bare = await timed(() => window.__benchIpc('plugin:app|version', {}));
      const read = await timed((id) => window.__benchIpc('plugin:sql|select', { db, query: 'SELECT * FROM orders WHERE id = ? LIMIT 1', values: [id] }));
      const write = await timed((id) => window.__benchIpc('plugin:sql|execute', { db, query: 'UPDATE orders SET is_printed = is_printed WHERE id = ?', values: [id] }));
      return { bare, read, write };
    },
    { ids, calls, db: LOCAL_DB },
  );
}

// In C's page: `changes` pages of PAGE_ROWS rows asked of A as a pull asks them, from the start of
// A's journal; each must be full. Answers each call's milliseconds.
function changesPages(t, from, calls) {
  return t.page.evaluate(
    async ({ peerId, calls, limit }) => {
      const ms = [];
      let since = 0;
      let epoch = '';
      for (let i = 0; i < calls; i++) {
        const started = performance.now();
        const page = await window.__benchIpc('lan_peer_call', { peerId, kind: 'changes', body: { since, epoch, limit } });
        ms.push(performance.now() - started);
        const rows = (page?.orders?.length ?? 0) + (page?.payments?.length ?? 0);
        if (rows !== limit) throw new Error(`a changes page of ${rows} rows, not ${limit}`);
        since = page.rev;
        epoch = page.epoch;
      }
      return ms;
    },
    { peerId: from.serverId, calls, limit: PAGE_ROWS },
  );
}

// In A's page: `calls` rounds of `reserve` to every till of `peers` at once, each round for an order
// of its own; every answer must be a grant. Answers each round's milliseconds and the slow ones.
function reserveRounds(t, peers, calls, tag) {
  return t.page.evaluate(
    async ({ peers, calls, tag, code, SLOW_MS }) => {
      const call = async (peerId, orderId) => {
        const answer = await window.__benchIpc('lan_peer_call', { peerId, kind: 'reserve', body: { order_id: orderId, till_code: code } });
        if (answer?.ok !== true) throw new Error(`reserve ${orderId} at ${peerId}: ${JSON.stringify(answer)}`);
      };
      const ms = [];
      const at = [];
      for (let i = 0; i < calls; i++) {
        const orderId = `hold-${tag}-${Date.now().toString(36)}-${i}`;
        const started = performance.now();
        await Promise.all(peers.map((p) => call(p, orderId)));
        ms.push(performance.now() - started);
        at.push(started);
      }
      const slow = at.map((t, i) => [Math.round(t - at[0]), Math.round(ms[i])]).filter(([, m]) => m > SLOW_MS);
      return { ms, slow };
    },
    { peers, calls, tag, code: t.tillCode, SLOW_MS },
  );
}

async function main() {
  const skip = branchLanSkipReason();
  if (skip) {
    console.log(`peer-sync: skipped (${skip})`);
    return;
  }
  if (!existsSync(TILL_BINARY)) throw new Error(`${TILL_BINARY} is not built (make till)`);
  const loadBefore = os.loadavg()[0];
  const began = performance.now();
  const cloud = await startDevcloud();
  cleanups.push(() => void cloud.stop());
  const lan = buildBranchLan(PREFIX, ['a', 'b', 'c'], { net: '10.86.0' });
  cleanups.push(() => lan.nets.close());
  const tills = [];
  try {
    const office = await startBackOffice(cloud, 'Bench back office');
    await office.setRouting({ food: { printer: STATION_PRINTER }, drinks: { printer: STATION_PRINTER } });
    const peerKey = randomBytes(32).toString('hex');
    for (const [role, tillCode] of [['a', 'A'], ['b', 'B'], ['c', 'C']]) {
      tills.push(await startBranchTill(lan, role, { cloud, tillCode, peerKey, viewport: { width: 1280, height: 800 } }));
    }
    const [a, b, c] = tills;
    for (const t of tills) {
      await signIn(t.page, 'cashier', 'cashier123');
      await passShiftGate(t.page);
    }
    await untilPeersListed(tills);
    a.line.cutOff();
    b.line.cutOff();
    await Promise.all([goOffline(a), goOffline(b)]);

    // The order and payment to copy: taken and paid on A offline, as its cashier does.
    const order = await takeTableOrder(a, { table: 4, items: [['Macchiato', 2], ['Beef Tibs', 1]] });
    await payOnHome(a, order);
    const orderRow = storedRows(a, 'orders', order.id, 'id');
    const paymentRow = await until(() => a.rows('SELECT * FROM payments WHERE order_id = ?', order.id)[0], 'the payment on till A');
    const setup_s = (performance.now() - began) / 1000;

    // B and C cut off from the LAN; A takes the copies and its page starts again.
    lan.partition('b');
    lan.partition('c');
    const rows = copies(orderRow, paymentRow);
    await insertAll(a, 'orders', ['id', 'waiter_id', 'created_by_id', 'organization_id', 'status', 'synced', 'created_at', 'is_printed', 'raw_json'], rows.orders);
    await insertAll(a, 'payments', ['id', 'order_id', 'status', 'synced', 'raw_json'], rows.payments);
    if (benchCount(a) !== 2 * ORDERS) throw new Error(`till A holds ${benchCount(a)} copies, not ${2 * ORDERS}`);
    await a.page.goto(a.till.url);
    await until(
      () =>
        a.page.evaluate((prefix) => {
          const index = JSON.parse(localStorage.getItem('pos_peer_index') ?? '{}');
          return Object.keys(index).filter((k) => k.includes(prefix)).length;
        }, BENCH_ID).then((n) => (n >= 2 * ORDERS ? n : null)),
      "the copies in A's peer journal",
      60_000,
    );
    const partitioned_s = (performance.now() - began) / 1000 - setup_s;

    const catchB = await catchUp(lan, b);
    lan.heal('c');

    await openIpc(b);
    const local = await localRoundTrips(b, rows.orders.slice(0, 50).map((r) => r[0]), 100);
    await b.page.evaluate(() => window.__benchIpcClose());

    const [copied] = b.records('orders', 'id = ?', rows.orders[0][0]);
    if (copied?.peer_origin !== a.serverId) throw new Error(`B holds the copies as ${copied?.peer_origin}'s, not A's`);

    // Every till lists the others again before the holds are asked.
    await untilPeersListed(tills);
    const recountTerm = await countedAgain(b, [a, c], 'SIGTERM');
    const recountKill = await countedAgain(b, [a, c], 'SIGKILL');
    await untilPeersListed(tills);
    await openIpc(c);
    const served = await changesPages(c, a, 10);
    await openIpc(a);
    await reserveRounds(a, [b.serverId, c.serverId], 20, 'warm');
    const { ms: two, slow: slowTwo } = await reserveRounds(a, [b.serverId], CALLS, 'two');
    const { ms: three, slow: slowThree } = await reserveRounds(a, [b.serverId, c.serverId], CALLS, 'three');

    const rate = (r) => r.rows / r.total_s;
    const metrics = {
      catch_up_rows_per_s: { value: rate(catchB), unit: 'rows/s', note: `${catchB.rows} rows (${ORDERS} orders, their payments) from the heal until B's database holds them` },
      catch_up_s: { value: catchB.total_s, unit: 's', note: 'from the heal until B holds every row' },
      catch_up_first_row_s: { value: catchB.wait_s, unit: 's', note: 'from the heal until B stored the first row' },
      restart_counted_again_s: { value: recountTerm, unit: 's', note: 'B stopped (SIGTERM) and started again, cloud cut: from its hub up until A and C count it (aim: within 5 s)' },
      kill_counted_again_s: { value: recountKill, unit: 's', note: 'B killed (SIGKILL) and started again, cloud cut: from its hub up until A and C count it (aim: within 5 s)' },
      catch_up_transfer_rows_per_s: { value: catchB.rows / catchB.transfer_s, unit: 'rows/s', note: "from B's first stored row to its last" },
      changes_page_ms: { value: percentile(served, 50), unit: 'ms', note: `p50 of A serving a ${PAGE_ROWS}-row changes page to C` },
      local_call_ms: { value: percentile(local.bare, 50), unit: 'ms', note: "p50 of a command that reads nothing, from B's page" },
      local_read_ms: { value: percentile(local.read, 50), unit: 'ms', note: "p50 of a read by id of B's database from its page" },
      local_write_ms: { value: percentile(local.write, 50), unit: 'ms', note: "p50 of a single-row write of B's database from its page" },
      reserve_two_tills_p50_ms: { value: percentile(two, 50), unit: 'ms', note: `${CALLS} reserve calls from A's page to B` },
      reserve_two_tills_p99_ms: { value: percentile(two, 99), unit: 'ms', note: `${CALLS} reserve calls from A's page to B` },
      reserve_three_tills_p50_ms: { value: percentile(three, 50), unit: 'ms', note: `${CALLS} rounds from A's page to B and C at once, until both answered` },
      reserve_three_tills_p99_ms: { value: percentile(three, 99), unit: 'ms', note: `${CALLS} rounds from A's page to B and C at once, until both answered` },
    };
    const result = {
      bench: 'peer-sync',
      when: new Date().toISOString(),
      machine: { ...machine(), load_before: Number(loadBefore.toFixed(1)), load_after: Number(os.loadavg()[0].toFixed(1)) },
      runs: {
        orders: ORDERS,
        reserve_calls: CALLS,
        catch_up: catchB,
        // [ms since the first round, ms the round took] of the rounds slower than SLOW_MS.
        slow_reserve_rounds: { two: slowTwo, three: slowThree },
        setup_s: Number(setup_s.toFixed(1)),
        partitioned_s: Number(partitioned_s.toFixed(1)),
        lan: 'one network namespace per till, veth links into a bridge',
      },
      metrics,
    };
    await reportAgainstReference(result, { build: BUILD, title: 'peer-sync figures against the reference run:' });
    console.log(
      `peer-sync: catch-up of ${catchB.rows} rows on B ${catchB.total_s.toFixed(1)} s after the heal (${rate(catchB).toFixed(0)} rows/s; ` +
        `first row after ${catchB.wait_s.toFixed(1)} s, then ${(catchB.rows / catchB.transfer_s).toFixed(0)} rows/s)`,
    );
    console.log(`peer-sync: a restarted B counted again by A and C ${recountTerm.toFixed(1)} s (SIGTERM), ${recountKill.toFixed(1)} s (SIGKILL) after its hub was up`);
    console.log(
      `peer-sync: reserve round trip, 2 tills p50 ${percentile(two, 50).toFixed(1)} ms p99 ${percentile(two, 99).toFixed(1)} ms; ` +
        `3 tills p50 ${percentile(three, 50).toFixed(1)} ms p99 ${percentile(three, 99).toFixed(1)} ms (${CALLS} each)`,
    );
    const pulledByC = benchCount(c);
    if (pulledByC) console.log(`peer-sync: C, online, pulled ${pulledByC} of the copies after it was let back (asked to by A)`);
    console.log(`peer-sync: ${((performance.now() - began) / 1000).toFixed(0)} s in all`);
  } catch (e) {
    for (const t of tills) console.error(`till ${t.role} page console:\n${t.consoleLines.slice(-30).join('\n')}\ntill log:\n${t.till?.stderr().slice(-2000)}`);
    throw e;
  } finally {
    await lan.close();
    await cloud.stop();
  }
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(`peer-sync bench failed: ${e.stack ?? e.message}`);
    process.exit(1);
  },
);
