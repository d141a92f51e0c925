// A day's money to the cent: two tills of one branch on a LAN of the test's own and the cloud,
// through a seeded business day (table, quick, delivery and organization orders, additions, cash
// and Telebirr with references, courier cash, organization credit, a staff meal, a cash expense,
// the cloud cut and given back, a till killed and restarted, both tills paying one order at once).
// At the end: every payment once on each till and in the cloud; nothing waiting for the cloud 20 s
// after its last return without anyone pressing anything; and the same cents for cash, each other
// method and the sales on every screen and paper that shows them, side by side when they differ.
// MONEY_SEED repeats a day; MONEY_MINUTES adds random rounds after the day's must-do list.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { signIn, signOut } from './lib/adminPage.mjs';
import { startBackOffice } from './lib/backOffice.mjs';
import { saveShot } from './lib/browser.mjs';
import { branchLanSkipReason, buildBranchLan, startBranchTill, STATION_PRINTER, untilPeersListed } from './lib/branchLan.mjs';
import { passShiftGate } from './lib/cashierShift.mjs';
import { seedCloudDeliveries } from './lib/deliveries.mjs';
import { startDevcloud } from './lib/cloud.mjs';
import { ADMIN, birrOf, CASHIER, CUSTOMERS, moneyDay, ORG, yesterdaysDelivery } from './lib/moneyDay.mjs';
import {
  compareFigures,
  goHome,
  nonCash,
  readAdminHome,
  readCashierHome,
  readOrdersPage,
  readOrganization,
  readPaidTwice,
  readPaymentsPage,
  readReports,
  readShiftBar,
  readShiftReport,
  readZReport,
  storedDay,
  unsyncedRows,
} from './lib/moneyScreens.mjs';
import { leftoverNamespaces } from './lib/netnsLab.mjs';
import { soakSeed } from './lib/soak.mjs';
import { ARTIFACTS_DIR, until } from './lib/till.mjs';

const PREFIX = 'tmday';
const NET = '10.86.0';
const SEED = soakSeed(process.env, 'MONEY_SEED');
const MINUTES = Number(process.env.MONEY_MINUTES || 0);
// The automatic push runs on the 20 s tick; one cycle's own run is allowed on top.
const BY_ITSELF_MS = 20_000;
const CYCLE_GRACE_MS = Number(process.env.MONEY_SYNC_GRACE_MS || 10_000);
const STORED_MS = 180_000;
const STORED_STEADY_MS = 20_000;
const TAG = `money-day-${SEED}`;

const skip = branchLanSkipReason();
if (skip) console.warn(`# SKIPPED money-day: ${skip}`);
console.log(`# money-day seed ${SEED} (MONEY_SEED=${SEED} repeats it), ${MINUTES} min of random rounds after the must-do list`);

const said = (text) => `seed ${SEED} (MONEY_SEED=${SEED} repeats it): ${text}`;

describe(`a day's money on two tills (seed ${SEED})`, { skip: skip ?? false, concurrency: 1 }, () => {
  const peerKey = randomBytes(32).toString('hex');
  let cloud;
  let office;
  let lan;
  const tills = [];
  let run;
  let startBalance = null;
  let expected = null;

  const cloudList = async (route, member) => {
    const r = await cloud.api('GET', route, { token: office.token });
    assert.equal(r.status, 200, said(`${route}: ${JSON.stringify(r.body)}`));
    return r.body.data[member];
  };
  const cloudNow = async () => ({
    orders: await cloudList('/orders?limit=2000', 'orders'),
    payments: await cloudList('/payments/history?limit=2000', 'payments'),
    deliveries: await cloudList('/orders/deliveries', 'orders'),
  });
  const orgBalance = async () => {
    const r = await cloud.api('GET', `/organizations/${ORG.id}/credit`, { token: office.token });
    return r.status === 200 ? Math.round(Number(r.body.data.credit_balance) * 100) : null;
  };

  // What the tills and the cloud hold of the day, kept beside the screenshots.
  async function keepRows(name) {
    const ids = [...run.orders.keys()];
    const now = await cloudNow().catch((e) => ({ error: String(e) }));
    const q = (t, table, col) => (ids.length ? t.records(table, `${col} IN (${ids.map(() => '?').join(',')})`, ...ids) : []);
    const held = {
      seed: SEED,
      ops: run.ops.map(({ till, peer, known, ...op }) => ({ ...op, till: till.role, peer: peer?.role })),
      tills: Object.fromEntries(
        tills.map((t) => [
          t.role,
          {
            orders: q(t, 'orders', 'id'),
            payments: q(t, 'payments', 'order_id'),
            deliveryPayments: q(t, 'deliveryPayments', 'order_id'),
            expenses: t.records('expenses'),
            staffMeals: t.records('staffMeals'),
            cashierShifts: t.records('cashierShifts'),
            unsynced: unsyncedRows(t),
          },
        ]),
      ),
      cloud: now.error ? now : { orders: now.orders.filter((o) => ids.includes(o.id)), payments: now.payments.filter((p) => ids.includes(p.order_id)), deliveries: now.deliveries.filter((d) => ids.includes(d.id)) },
    };
    const file = path.join(ARTIFACTS_DIR, `${TAG}-${name}.json`);
    writeFileSync(file, JSON.stringify(held, null, 1));
    console.log(`# ${name}: the tills' and the cloud's rows in ${file}`);
  }

  before(async () => {
    cloud = await startDevcloud();
    office = await startBackOffice(cloud);
    await office.setRouting({ food: { printer: STATION_PRINTER }, drinks: { printer: STATION_PRINTER } });
    await seedCloudDeliveries(cloud, office.token, CUSTOMERS.map(yesterdaysDelivery));
    startBalance = await orgBalance();
    lan = buildBranchLan(PREFIX, ['a', 'b'], { net: NET });
    for (const [role, tillCode] of [['a', 'A'], ['b', 'B']]) tills.push(await startBranchTill(lan, role, { cloud, tillCode, peerKey }));
    for (const t of tills) {
      await signIn(t.page, CASHIER.username, CASHIER.password);
      await passShiftGate(t.page, { wait: { timeout: 60_000 } });
    }
    await untilPeersListed(tills);
  });

  after(async () => {
    if (run) await keepRows('history').catch((e) => console.log(`# rows not kept: ${e}`));
    if (process.exitCode) for (const t of tills) console.error(`till ${t.role} page console:\n${t.consoleLines.slice(-30).join('\n')}`);
    await lan?.close();
    await cloud?.stop();
    assert.deepEqual(leftoverNamespaces(PREFIX), [], 'every namespace of the run is removed');
  });

  test('the business day', async () => {
    run = moneyDay({ tills, seed: SEED, log: (l) => console.log(l) });
    try {
      await run.mustDo();
      const end = Date.now() + MINUTES * 60_000;
      while (Date.now() < end) await run.round();
      await run.closeDay();
    } catch (e) {
      const last = run.ops.at(-1);
      throw new Error(said(`the day broke at #${last?.n} ${last?.kind} on till ${last?.till.role}: ${e.stack ?? e}`));
    }
    const count = (o) => run.ops.filter((op) => op.outcome === o).length;
    console.log(`# seed ${SEED}: ${run.ops.length} operations, ${count('done')} done, ${count('refused')} refused, ${count('unknown')} unknown`);
  });

  test('nothing waits for the cloud 20 s after its last return, with nobody pressing anything', async () => {
    assert.ok(run, said('no day'));
    const back = run.cloudBackEverywhere();
    const deadline = back + BY_ITSELF_MS + CYCLE_GRACE_MS;
    let left = [];
    await until(
      () => {
        left = tills.flatMap((t) => unsyncedRows(t).map((r) => ({ ...r, till: t.role })));
        return left.length === 0;
      },
      'every row sent',
      Math.max(0, deadline - Date.now()),
    ).catch(() => undefined);
    const took = Date.now() - back;
    // Rows the cloud refused are aside, as long as the till lists them.
    const refusals = (await cloud.log(0)).filter((e) => e.status >= 400 && e.status < 500 && e.method !== 'GET');
    const refusedBy = (id) => refusals.find((e) => JSON.stringify(e.body ?? {}).includes(id));
    const faults = [];
    for (const t of tills) {
      const mine = left.filter((r) => r.till === t.role);
      if (!mine.length) continue;
      await goHome(t.page).catch(() => undefined);
      const home = await t.page.locator('main').innerText().catch(() => '');
      await saveShot(t.page, `${TAG}-unsynced-${t.role}`, { settle: true }).catch(() => undefined);
      for (const r of mine) {
        const refused = refusedBy(r.id);
        if (refused && /refused|rejected|could not be sent/i.test(home)) continue;
        faults.push(
          refused
            ? `till ${t.role}: ${r.table} ${r.id} refused by the cloud (${refused.status} on ${refused.path}: ${JSON.stringify(refused.response ?? '').slice(0, 120)}), not listed on the cashier home`
            : `till ${t.role}: ${r.table} ${r.id} still unsynced ${Math.round(took / 1000)} s after the cloud's last return`,
        );
      }
    }
    if (faults.length) {
      await keepRows('unsynced');
      // As the cashier would in the end: "Sync now" on each till, so the checks after this one
      // look at the figures, not again at this.
      for (const t of tills) {
        const button = t.page.getByRole('button', { name: /^Sync now/ });
        for (let i = 0; i < 3 && unsyncedRows(t).length; i++) {
          await button.click({ timeout: 5_000 }).catch(() => undefined);
          await until(() => unsyncedRows(t).length === 0, 'sent after Sync now', 20_000).catch(() => undefined);
        }
      }
    }
    console.log(`# seed ${SEED}: ${left.length} rows unsynced ${Math.round(took / 1000)} s after the cloud's last return`);
    assert.deepEqual(faults, [], said(`${faults.length} rows waited for a button:\n${faults.join('\n')}`));
  });

  test('every payment is stored exactly once on each till and in the cloud', async () => {
    assert.ok(run, said('no day'));
    let found = { faults: ['not checked'] };
    // Faults that stay the same while nothing waits for the cloud are the day's, not a late push.
    let seen = '';
    let since = Date.now();
    await until(
      async () => {
        found = storedDay(run, tills, await cloudNow());
        const now = JSON.stringify(found.faults);
        if (now !== seen || tills.some((t) => unsyncedRows(t).length)) [seen, since] = [now, Date.now()];
        return found.faults.length === 0 || Date.now() - since >= STORED_STEADY_MS;
      },
      'every payment once everywhere',
      STORED_MS,
    ).catch(() => undefined);
    expected = found.expected;
    for (const o of found.expected.paidTwice) console.log(`# order ${o.label} (${o.orderId}) paid ${o.ids.length} times, ${o.flagged ? 'flagged "Paid twice?" on both tills' : 'NOT flagged'}: ${o.how}`);
    if (found.faults.length) await keepRows('stored');
    assert.deepEqual(found.faults, [], said(`${found.faults.length} faults:\n${found.faults.join('\n')}`));
  });

  test('the same cents on every screen and paper that shows them', async () => {
    assert.ok(run, said('no day'));
    expected ??= storedDay(run, tills, await cloudNow()).expected;
    const e = expected;
    const day = { sales: e.sales, cash: e.cash, methods: nonCash(e.methods) };
    // Cash a courier brought back is cash on every screen: the shift report's "Cash sales" and
    // the orders and payments pages' figures hold it too; the shift report also lists the
    // couriers' takings on their own line. "Ordered" is the listed (table and counter) orders'.
    const shift = { ...day, courier: e.courier, netCash: e.netCash };
    const counter = { ...day, ordered: e.counter.ordered };
    const readings = [];
    const paidTwiceFaults = [];
    const read = async (screen, want, fn) => {
      console.log(`# reading ${screen}`);
      const got = await fn(want).catch((err) => ({ error: String(err?.message ?? err).split('\n')[0] }));
      readings.push({ screen, want, got });
      return got;
    };
    const [a, b] = tills;
    const cashierScreens = async (t) => {
      for (const x of tills) await run.recover(x).catch(() => undefined);
      await read(`cashier home (till ${t.role})`, { sales: day.sales }, (w) => readCashierHome(t.page, w, `${TAG}-${t.role}-cashier-home`));
      if (e.paidTwice.length) {
        const got = await readPaidTwice(t.page, e.paidTwice, `${TAG}-${t.role}-paid-twice`).catch((err) => ({ error: String(err?.message ?? err).split('\n')[0] }));
        for (const o of e.paidTwice) {
          const shown = got?.[o.orderId];
          if (got?.error) paidTwiceFaults.push(`till ${t.role}: recent payments unreadable (${got.error})`);
          else if (shown?.flagged !== o.ids.length) paidTwiceFaults.push(`till ${t.role}: order ${o.label} paid ${o.ids.length} times, the cashier home lists ${shown?.listed ?? 0} of its payments, ${shown?.flagged ?? 0} marked "Paid twice?"`);
        }
      }
      await read(`shift status bar (till ${t.role})`, { sales: day.sales }, (w) => readShiftBar(t.page, w, `${TAG}-${t.role}-shift-bar`));
      await read(`shift report (till ${t.role})`, shift, (w) => readShiftReport(t.page, w, `${TAG}-${t.role}-shift-report`));
      await read(`orders page, cashier (till ${t.role})`, counter, (w) => readOrdersPage(t.page, w, `${TAG}-${t.role}-orders-cashier`));
      await read(`payments page, cashier (till ${t.role})`, { ...counter, ordered: undefined }, (w) => readPaymentsPage(t.page, w, `${TAG}-${t.role}-payments-cashier`));
    };
    await cashierScreens(b);

    // The owner closes the day on till b: confirms the organization's orders, then reads.
    await signOut(b.page, CASHIER.name).catch(async () => {
      await b.page.goto(b.till.url);
      await signOut(b.page, CASHIER.name);
    });
    await signIn(b.page, ADMIN.username, ADMIN.password);
    await b.page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor({ timeout: 60_000 });
    await b.page.evaluate((address) => localStorage.setItem('app_main_printer', address), STATION_PRINTER);
    const orgDay = [...run.orders.values()].filter((o) => o.kind === 'organization' && o.op.outcome !== 'refused');
    const org = await readOrganization(b.page, { confirm: true, shotName: `${TAG}-b-organization-confirm` }).catch((err) => ({ error: String(err.message).split('\n')[0], confirmed: [], rows: [] }));
    const orgFaults = [];
    const waiting = (row) => /^Confirm$|Awaiting/.test(String(row.action ?? '').trim());
    let charged = 0;
    for (const rec of orgDay) {
      const total = Math.round(Number(rec.till.records('orders', 'id = ?', rec.id)[0]?.total_amount ?? NaN) * 100);
      const rows = org.rows.filter((r) => r.id === rec.id);
      if (rows.length !== 1) {
        orgFaults.push(`organization order ${rec.id} (#${rec.op.n}, ${birrOf(total)} Birr) is listed ${rows.length} times on the organization's page`);
        continue;
      }
      if (rows[0].cents !== total) orgFaults.push(`organization order ${rec.id}: the page shows ${birrOf(rows[0].cents)}, the till took ${birrOf(total)}`);
      if (waiting(rows[0])) orgFaults.push(`organization order ${rec.id}: still not confirmed after the owner confirmed (${rows[0].action})`);
      else charged += total;
    }
    for (const c of org.confirmed) if (!/Payment confirmed/.test(c.answer)) orgFaults.push(`confirming organization order ${c.label}: ${c.answer}`);
    const orgWant = { orgCredit: charged };
    const shownCharged = org.error ? null : org.rows.filter((r) => orgDay.some((o) => o.id === r.id) && !waiting(r)).reduce((s, r) => s + (r.cents ?? 0), 0);
    readings.push({ screen: "organization's statement (till b)", want: orgWant, got: org.error ? { error: org.error } : { orgCredit: shownCharged } });
    if (startBalance !== null && !org.error) readings.push({ screen: "organization's credit balance (till b)", want: { orgCredit: startBalance - charged }, got: { orgCredit: org.balance } });

    await cashierScreens(a);
    await read('admin home (till b)', { sales: day.sales }, (w) => readAdminHome(b.page, w, `${TAG}-b-admin-home`));
    const reports = await readReports(b.page, day, `${TAG}-b-reports`).catch((err) => ({ error: String(err.message).split('\n')[0] }));
    readings.push({ screen: 'reports page (till b)', want: day, got: reports.error ? reports : reports.screen });
    if (!reports.error) {
      readings.push({ screen: `reports workbook, Sales by day (${reports.workbook.file})`, want: day, got: reports.workbook });
      readings.push({ screen: 'reports workbook, By payment method', want: { cash: day.cash, methods: day.methods }, got: reports.workbookByMethod });
    }
    const printer = b.printer;
    const z = await readZReport(b.page, printer, day, `${TAG}-b-z-report`).catch((err) => ({ error: String(err.message).split('\n')[0] }));
    readings.push({ screen: 'Z-report on screen (till b)', want: day, got: z.error ? z : z.screen });
    if (!z.error) readings.push({ screen: 'Z-report printed (till b, station printer)', want: day, got: z.printed });
    if (z.printed?.lines) console.log(`# the printed Z-report (${z.printed.raster} raster images, then ${z.printed.cut}; ${z.printed.ticket}):\n${z.printed.lines.join('\n')}`);
    await read('orders page, admin (till b)', counter, (w) => readOrdersPage(b.page, w, `${TAG}-b-orders-admin`));
    await read('payments page, admin (till b)', { ...counter, ordered: undefined }, (w) => readPaymentsPage(b.page, w, `${TAG}-b-payments-admin`));

    const { faults, table } = compareFigures(readings);
    const all = [...orgFaults, ...paidTwiceFaults, ...faults];
    const legend =
      `expected: ${run.ops.length} operations; ${e.payments} payments of table and quick orders (${birrOf(e.counter.sales)} Birr), courier cash ${birrOf(e.courier)} Birr, ` +
      `cash expenses ${birrOf(e.cashExpenses)} Birr, organization credit ${birrOf(charged)} Birr (not sales, not cash). Every screen counts the couriers' cash as cash.`;
    console.log(`# seed ${SEED}: each screen against the day\n${legend}\n${table}`);
    if (all.length) await keepRows('figures');
    assert.deepEqual(all, [], said(`${all.length} figures differ\n${legend}\n${table}\n${all.join('\n')}`));
  });
});
