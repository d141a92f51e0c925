// Waiter phones through the real UI: the till in browser mode (one chromium page, a cashier signed
// in so the print station is set, tickets to a discarding printer), enrolled with a devcloud.
//  - Order round trips: lan_bench_phones (bench/lan) at 1, 10 and 50 phones against the till's hub
//    with 10,000 orders stored, beside the same phones against lan_bench_hub's UI double.
//  - A 1,000-item menu: the UI's build plus lan_publish_catalog (its "[lan] catalog published"
//    console line), the gzip size, a fresh phone's first /v1/catalog, and an unchanged tick
//    ("[lan] catalog unchanged", the build a 60 s tick makes when nothing changed).
//  - The cashier's own taps meanwhile: "Hide amounts" and back on the home while the most phones
//    order, each from the tap to the frame that shows it.
//  - The same phones against a till holding ten times the stored orders (LAN_UI_BENCH_TENFOLD=0
//    leaves it out): the page's time per order there against here.
// Figures go beside bench/reference/lan-ui.json with the aims. BENCH_WRITE_REFERENCE=1 (or no
// reference yet) stores this run as the reference. LAN_UI_BENCH_SECONDS (10) per phone count,
// LAN_UI_BENCH_PHONES (1,10,50), LAN_UI_BENCH_STORED (10000, of which LAN_UI_BENCH_UNPAID (300)
// today's unpaid orders on the home), LAN_UI_BENCH_MENU (1000);
// LAN_UI_BENCH_PROFILE=1 prints where the page spent the first phone count's time (and keeps the
// profile in BUILD/bench/lan-ui-N.cpuprofile);
// LAN_UI_BENCH_TEXT_IDS=1 sends order ids that are not UUIDs (each looked up among the stored).
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { MENU, startBackOffice } from '../../e2e/lib/backOffice.mjs';
import { signIn } from '../../e2e/lib/adminPage.mjs';
import { passShiftGate } from '../../e2e/lib/cashierShift.mjs';
import { startTillFlow } from '../../e2e/lib/enrolled.mjs';
import { phoneClient, phoneLine } from '../../e2e/lib/phone.mjs';
import { onLines } from '../../e2e/lib/processes.mjs';
import { REPO_DIR, TILL_BINARY, sleep, until } from '../../e2e/lib/till.mjs';
import { tillCall } from '../../e2e/lib/tillIpc.mjs';
import { cleanups, median } from '../lib/common.mjs';
import { machine, reportAgainstReference } from '../lib/reference.mjs';

const BUILD = path.resolve(REPO_DIR, process.env.TILL_BUILD ?? 'build');
const PHONES_BINARY = path.join(BUILD, 'bench/lan/lan_bench_phones');
const DOUBLE_BINARY = path.join(BUILD, 'bench/lan/lan_bench_hub');
const SECONDS = Number(process.env.LAN_UI_BENCH_SECONDS ?? 10);
const PHONE_COUNTS = (process.env.LAN_UI_BENCH_PHONES ?? '1,10,50').split(',').map(Number);
const STORED = Number(process.env.LAN_UI_BENCH_STORED ?? 10_000);
const UNPAID = Number(process.env.LAN_UI_BENCH_UNPAID ?? 300);
const TENFOLD = process.env.LAN_UI_BENCH_TENFOLD !== '0';
const TAP_GAP_MS = 250;
const MENU_SIZE = Number(process.env.LAN_UI_BENCH_MENU ?? 1000);
const PROFILE = process.env.LAN_UI_BENCH_PROFILE === '1';
const TICKS = 5;
const FRESH_PHONES = 5;
const WAIT = { timeout: 60_000 };
const LOCAL_DB = 'sqlite:cafe_local.db';
const WAITERS = [
  { user_id: 'user-sara', pin: '4444' },
  { user_id: 'user-abebe', pin: '3333' },
];
const ORDER_LINE = /orders: (\d+) in \d+ s \(([\d.]+)\/s\), p50 ([\d.]+) ms, p99 ([\d.]+) ms, failures (\d+)/;
const PUBLISHED = /\[lan\] catalog published: (\d+) items, built in ([\d.]+) ms, handed to the hub in ([\d.]+) ms/;
const UNCHANGED = /\[lan\] catalog unchanged: (\d+) items, built in ([\d.]+) ms/;

// Stated before measuring, from what a rush at a café asks of the till.
const AIMS = {
  ui_1_phone_p50_ms: { max: 50, why: 'one waiter sees the order taken at once' },
  ui_10_phones_p99_ms: { max: 250, why: 'a full floor answers at once' },
  ui_50_phones_p99_ms: { max: 250, why: 'fifty phones at once still answer at once' },
  ui_50_phones_orders_per_s: { min: 100, why: 'a rush of fifty waiters never queues at the till' },
  ui_50_phones_failures: { max: 0, why: 'no phone is told the cashier did not answer' },
  cashier_tap_p95_ms: { max: 100, why: "the cashier's own taps stay instant while the phones order" },
  tenfold_order_cost_ratio: { max: 1.5, why: 'a month of stored orders costs a phone order little more than a day' },
  catalog_publish_ms: { max: 1000, why: 'a menu change reaches the phones within a second of its build' },
  catalog_gzip_kib: { max: 64, why: 'a phone on weak Wi-Fi loads the menu quickly' },
  catalog_first_fetch_ms: { max: 250, why: 'a phone opening the app shows the menu at once' },
  catalog_unchanged_tick_ms: { max: 100, why: 'the minute tick costs the cashier nothing noticeable' },
};

function tempDir(name) {
  const dir = mkdtempSync(path.join(os.tmpdir(), `lan-ui-bench-${name}-`));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// ---- a printer that takes every job and keeps nothing -------------------------------------------

function discardingPrinter() {
  let jobs = 0;
  const server = net.createServer((socket) => {
    socket.on('data', () => undefined);
    socket.on('end', () => socket.end());
    socket.on('close', () => jobs++);
    socket.on('error', () => undefined);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ address: `tcp://127.0.0.1:${port}`, jobs: () => jobs, stop: () => new Promise((r) => server.close(() => r())) });
    });
  });
}

// ---- phones ------------------------------------------------------------------------------------

// `onClock` runs once every phone has signed in, as the timed orders start.
function runPhones(port, phones, env, onClock = () => undefined) {
  return new Promise((resolve, reject) => {
    const child = spawn(PHONES_BINARY, ['orders', String(port), String(phones), String(SECONDS)], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => {
      if (!out.includes('signed in') && `${out}${d}`.includes('signed in')) onClock();
      out += d;
    });
    child.stderr.on('data', (d) => (err += d));
    child.on('error', reject);
    child.on('exit', () => {
      const m = ORDER_LINE.exec(out);
      if (!m) return reject(new Error(`lan_bench_phones gave no figures:\n${out}${err}`));
      resolve({ orders: Number(m[1]), perSecond: Number(m[2]), p50: Number(m[3]), p99: Number(m[4]), failures: Number(m[5]), firstFailure: err.trim() });
    });
  });
}

// lan_bench_hub: the hub with a UI double that answers at once; stops when its stdin closes.
async function startDouble() {
  const dir = tempDir('double');
  const child = spawn(DOUBLE_BINARY, [dir], { stdio: ['pipe', 'pipe', 'pipe'] });
  const exited = new Promise((r) => child.on('exit', r));
  cleanups.push(() => child.kill('SIGKILL'));
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('lan_bench_hub gave no port')), 30_000);
    onLines(child.stdout, (line) => {
      if (/^\d+$/.test(line.trim())) {
        clearTimeout(timer);
        resolve(Number(line.trim()));
      }
    });
    exited.then(() => reject(new Error('lan_bench_hub ended before it listened')));
  });
  return {
    port,
    async stop() {
      child.stdin.end();
      await Promise.race([exited, sleep(5000).then(() => child.kill('SIGKILL'))]);
    },
  };
}

// ---- the till's local database ------------------------------------------------------------------

// `stored` synced, printed orders over the last six days (the local retention keeps seven),
// numbered 1..stored as the till numbers them, so numbering and the dashboards meet them all, each
// paid by one payment. The last UNPAID are today's, still open at the tables: the home lists them.
async function storeOrders(till, stored) {
  await tillCall(till, 'plugin:sql|load', { db: LOCAL_DB });
  const span = 6 * 86_400_000;
  const start = Date.now() - span;
  // The business day starts at 06:00 by default.
  const dayStart = new Date();
  if (dayStart.getHours() < 6) dayStart.setDate(dayStart.getDate() - 1);
  dayStart.setHours(6, 0, 0, 0);
  const items = [MENU.macchiato, MENU.tibs, MENU.shiro];
  const batch = 400;
  for (let from = 0; from < stored; from += batch) {
    const values = [];
    const rows = [];
    const payValues = [];
    const payRows = [];
    for (let n = from; n < Math.min(stored, from + batch); n++) {
      const open = n >= stored - UNPAID;
      const at = open
        ? new Date(dayStart.getTime() + Math.floor(((n - (stored - UNPAID)) * (Date.now() - dayStart.getTime())) / UNPAID)).toISOString()
        : new Date(start + Math.floor((n * span) / stored)).toISOString();
      const waiter = WAITERS[n % WAITERS.length].user_id;
      const lines = items.slice(0, 1 + (n % 3)).map((item, i) => ({
        id: `stored-${n}-${i}`,
        menu_item_id: item.id,
        menu_item_name: item.name,
        quantity: 1 + (i % 2),
        unit_price: item.price,
        subtotal: item.price * (1 + (i % 2)),
        main_category: item.department,
        item_type: item.department,
        status: open ? 'pending' : 'done',
      }));
      const id = `stored-order-${n}`;
      const order = {
        id,
        order_number: n + 1,
        type: 'cafe',
        status: open ? 'pending' : 'done',
        payment_status: open ? 'pending' : 'paid',
        waiter_id: waiter,
        employee_id: waiter,
        created_by_id: waiter,
        table_number: String(1 + (n % 12)),
        order_type_label: `Table ${1 + (n % 12)}`,
        items: lines,
        total_amount: lines.reduce((s, l) => s + l.subtotal, 0),
        is_printed: true,
        created_at: at,
        updated_at: at,
      };
      rows.push('(?, ?, ?, ?, 1, ?, 1, ?)');
      values.push(id, waiter, waiter, order.status, at, JSON.stringify(order));
      if (!open) {
        const pay = { id: `stored-pay-${n}`, order_id: id, amount: order.total_amount, payment_method: n % 4 === 0 ? 'telebirr' : 'cash', status: 'paid', created_at: at, updated_at: at };
        payRows.push('(?, ?, ?, 1, ?)');
        payValues.push(pay.id, id, 'paid', JSON.stringify(pay));
      }
    }
    await tillCall(till, 'plugin:sql|execute', {
      db: LOCAL_DB,
      query: `INSERT INTO orders (id, waiter_id, created_by_id, status, synced, created_at, is_printed, raw_json) VALUES ${rows.join(', ')}`,
      values,
    });
    if (payRows.length > 0) {
      await tillCall(till, 'plugin:sql|execute', { db: LOCAL_DB, query: `INSERT INTO payments (id, order_id, status, synced, raw_json) VALUES ${payRows.join(', ')}`, values: payValues });
    }
  }
  const [{ n }] = await tillCall(till, 'plugin:sql|select', { db: LOCAL_DB, query: 'SELECT count(*) AS n FROM orders', values: [] });
  return n;
}

// ---- the till ------------------------------------------------------------------------------------

async function startTillWithPhones(printer, stored = STORED) {
  let office;
  const flow = await startTillFlow({
    // Fifty phones on the two demo waiters: more than a waiter's PIN keeps in a shop.
    tillEnv: { TILL_CONFIG_DIR: tempDir('config'), TILL_LAN_BIND: '127.0.0.1', TILL_LAN_PORT: '0', TILL_LOG: 'warn', TILL_LAN_WAITER_PHONES: '64' },
    prepare: async (cloud) => {
      office = await startBackOffice(cloud);
    },
  });
  cleanups.push(() => void flow.stop());
  const logs = [];
  flow.page.on('console', (m) => logs.push({ at: Date.now(), text: m.text() }));
  await flow.page.evaluate((address) => localStorage.setItem('app_main_printer', address), printer.address);
  const count = await storeOrders(flow.till, stored);
  await signIn(flow.page, 'cashier', 'cashier123');
  await passShiftGate(flow.page);
  await until(async () => (await tillCall(flow.till, 'lan_status')).station_ready, 'the station ready at the hub', 60_000);
  // The bridge answers orders once it has checked the menu.
  const hub = await until(async () => {
    const st = await tillCall(flow.till, 'lan_status');
    return st.catalog_version ? st : null;
  }, 'the first catalog publication', 60_000);
  return { flow, office, logs, hub, stored: count };
}

// ---- orders -------------------------------------------------------------------------------------

// ---- the cashier's taps -------------------------------------------------------------------------

// Taps "Hide amounts" and "Show amounts" in turn until `stop()`; each tap's time from the pointer
// event to the first frame that shows the other button.
function tapLoop(page) {
  let running = true;
  const taps = [];
  // By their titles: a role query walks the whole page's accessibility tree on the page's thread.
  const HIDE = 'button[title^="Hide every Birr amount"]';
  const SHOW = 'button[title="Show Birr amounts again"]';
  const done = (async () => {
    while (running) {
      const hiding = (await page.locator(HIDE).count()) > 0;
      const next = hiding ? 'Show amounts' : 'Hide amounts';
      await page.evaluate(() => {
        window.__benchTapAt = null;
        window.addEventListener('pointerdown', (e) => (window.__benchTapAt = e.timeStamp), { capture: true, once: true });
      });
      await page.locator(hiding ? HIDE : SHOW).click({ timeout: 30_000 });
      const ms = await page.evaluate(async (want) => {
        const shown = () => [...document.querySelectorAll('button')].some((b) => b.textContent?.trim() === want);
        for (;;) {
          const frame = await new Promise((r) => requestAnimationFrame(r));
          if (shown()) return window.__benchTapAt === null ? NaN : frame - window.__benchTapAt;
        }
      }, next);
      if (Number.isFinite(ms)) taps.push(ms);
      await sleep(TAP_GAP_MS);
    }
  })();
  return {
    async stop() {
      running = false;
      await done;
      return taps;
    },
  };
}

function percentile(values, p) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

async function orderRuns(s, printer, counts = PHONE_COUNTS, { taps = false } = {}) {
  const env = {
    LAN_BENCH_LOGINS: JSON.stringify(WAITERS),
    LAN_BENCH_ITEMS: JSON.stringify([phoneLine(MENU.macchiato, 1)]),
    LAN_BENCH_TABLE: '5',
    // The waiter app's ids are UUIDs, which become the orders' ids; other ids are looked up first.
    LAN_BENCH_UUID: process.env.LAN_UI_BENCH_TEXT_IDS === '1' ? '0' : '1',
    LAN_BENCH_TLS: s.hub.tls ? '1' : '0',
  };
  const ui = {};
  const cdp = await s.flow.page.context().newCDPSession(s.flow.page);
  await cdp.send('Performance.enable');
  const taskSeconds = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  const most = Math.max(...counts);
  for (const phones of counts) {
    const jobsBefore = printer.jobs();
    let clock = null;
    let tapping = null;
    const profiling = PROFILE && taps && phones === counts[0];
    const r = await runPhones(s.hub.port, phones, { ...env, LAN_BENCH_RUN: `b${Date.now().toString(36)}-${phones}` }, () => {
      if (taps && phones === most) tapping = tapLoop(s.flow.page);
      clock = (async () => {
        if (profiling) await cdp.send('Profiler.enable').then(() => cdp.send('Profiler.start'));
        return { at: performance.now(), task: await taskSeconds() };
      })();
    });
    // How much of the run the page's main thread was busy: near 100 % means the page is the limit.
    if (clock) {
      const c = await clock;
      const busy = (await taskSeconds()) - c.task;
      r.busyPct = (100 * busy) / ((performance.now() - c.at) / 1000);
      // The page's own time per order answered (the taps' share included when tapping).
      r.pageMsPerOrder = r.orders > 0 ? (1000 * busy) / r.orders : NaN;
    }
    if (tapping) r.taps = await tapping.stop();
    if (profiling) {
      const { profile } = await cdp.send('Profiler.stop');
      writeFileSync(path.join(BUILD, 'bench', `lan-ui-${phones}.cpuprofile`), JSON.stringify(profile));
      printProfile(profile);
    }
    // Tickets print after the answers (one per order here); the next count starts once they are out.
    const answered = Date.now();
    const out = await until(() => printer.jobs() - jobsBefore >= r.orders, 'the tickets of the run', 300_000).catch(() => false);
    r.drainMs = out ? Date.now() - answered : NaN;
    r.tickets = printer.jobs() - jobsBefore;
    console.log(`  ${s.stored} stored, ${phones} phone(s): ${r.orders} orders, ${r.perSecond}/s, p50 ${r.p50} ms, p99 ${r.p99} ms, failures ${r.failures}${r.taps ? `, ${r.taps.length} taps` : ''}`);
    ui[phones] = r;
  }
  return ui;
}

// The same phones against a till holding ten times the stored orders.
async function tenfoldRuns(printer) {
  const s = await startTillWithPhones(printer, STORED * 10);
  try {
    const out = { stored: s.stored, ui: await orderRuns(s, printer, [PHONE_COUNTS[0], Math.max(...PHONE_COUNTS)]) };
    for (const l of s.logs) if (l.text.startsWith('[trace]')) console.log('10x', l.text.slice(0, 600));
    return out;
  } finally {
    await s.flow.stop();
  }
}

async function doubleRuns() {
  const double = await startDouble();
  try {
    const out = {};
    for (const phones of PHONE_COUNTS) out[phones] = await runPhones(double.port, phones, {});
    return out;
  } finally {
    await double.stop();
  }
}

// The page's functions that took the most time of the first phone count (LAN_UI_BENCH_PROFILE=1).
function printProfile(profile) {
  const byNode = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  profile.samples.forEach((id, i) => {
    const f = byNode.get(id).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
  });
  const total = [...self.values()].reduce((a, b) => a + b, 0);
  console.log(`profile of the page at ${PHONE_COUNTS[0]} phone(s), ${total.toFixed(0)} ms sampled, most self time:`);
  for (const [key, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 15)) console.log(`  ${ms.toFixed(0).padStart(7)} ms  ${key}`);
}

// ---- the menu -----------------------------------------------------------------------------------

const CATEGORIES = ['cat-hot', 'cat-juice', 'cat-breakfast', 'cat-mains'];

async function addMenu(cloud, office) {
  const make = async (n) => {
    const r = await cloud.api('POST', '/menu/items', {
      token: office.token,
      body: { id: `item-bench-${n}`, user_id: 'user-admin', name: `Bench dish ${String(n).padStart(4, '0')}`, price: 20 + (n % 300), category_id: CATEGORIES[n % CATEGORIES.length] },
    });
    if (r.status >= 300) throw new Error(`menu item ${n}: ${r.status} ${JSON.stringify(r.body)}`);
  };
  for (let n = 0; n < MENU_SIZE; n += 10) await Promise.all(Array.from({ length: Math.min(10, MENU_SIZE - n) }, (_, i) => make(n + i)));
}

function linesSince(logs, from, re) {
  return logs.filter((l) => l.at >= from).map((l) => re.exec(l.text)).filter(Boolean);
}

async function publication(s, from, items) {
  // A full sync pulls the menu; one already running answers false and may have read it before.
  await until(() => s.flow.page.evaluate(async () => (await window.triggerSync?.()) === true), 'a full sync', 120_000);
  const line = await until(() => linesSince(s.logs, from, PUBLISHED).find((m) => Number(m[1]) >= items), `a publication of ${items} items`, 180_000).catch((e) => {
    const seen = s.logs.filter((l) => /\[(lan|menu|sync)\]/.test(l.text)).slice(-20).map((l) => l.text);
    throw new Error(`${e.message}; the page's last lines:\n${seen.join('\n')}`);
  });
  return { build: Number(line[2]), hand: Number(line[3]) };
}

async function catalogRuns(s) {
  let from = Date.now();
  await addMenu(s.flow.cloud, s.office);
  const items = MENU_SIZE + 8;
  const publishes = [await publication(s, from, items)];
  // Two more changes of one price each: the whole menu is built and handed over again.
  for (let i = 0; i < 2; i++) {
    from = Date.now();
    const r = await s.flow.cloud.api('PUT', `/menu/items/${MENU.tibs.id}`, { token: s.office.token, body: { user_id: 'user-admin', price: 281 + i } });
    if (r.status >= 300) throw new Error(`price change: ${r.status}`);
    publishes.push(await publication(s, from, items));
  }

  const paired = phoneClient({ port: s.hub.port, tls: s.hub.tls, name: 'Bench phone' });
  cleanups.push(() => paired.close());
  if ((await paired.login(WAITERS[0].user_id, WAITERS[0].pin)).status !== 200) throw new Error('the catalog phone did not sign in');
  const firsts = [];
  let gzip = 0;
  let plain = 0;
  for (let i = 0; i < FRESH_PHONES; i++) {
    const fresh = phoneClient({ port: s.hub.port, tls: s.hub.tls, deviceId: paired.deviceId });
    fresh.deviceToken = paired.deviceToken;
    const t0 = performance.now();
    const r = await fresh.request('GET', '/v1/catalog', { auth: 'device' });
    firsts.push(performance.now() - t0);
    fresh.close();
    if (r.status !== 200) throw new Error(`/v1/catalog: ${r.status}`);
    if (!r.text.includes(`Bench dish ${String(MENU_SIZE - 1).padStart(4, '0')}`)) throw new Error('the catalog lacks the new menu');
    gzip = r.raw.length;
    plain = Buffer.byteLength(r.text);
    if (r.headers['content-encoding'] !== 'gzip') throw new Error('the catalog came uncompressed');
  }

  // Unchanged ticks: the same build the minute tick makes, asked for by a data change.
  const ticks = [];
  for (let i = 0; i < TICKS; i++) {
    const at = Date.now();
    await s.flow.page.evaluate(() => window.dispatchEvent(new Event('local-data-changed')));
    const line = await until(() => linesSince(s.logs, at, UNCHANGED)[0], 'an unchanged tick', 30_000);
    ticks.push(Number(line[2]));
    await sleep(500);
  }
  return { publishes, firsts, gzip, plain, ticks };
}

// ---- figures --------------------------------------------------------------------------------------

function aimLines(metrics) {
  return Object.entries(AIMS).map(([name, aim]) => {
    const v = metrics[name]?.value;
    const ok = v === undefined ? null : aim.max !== undefined ? v <= aim.max : v >= aim.min;
    const bound = aim.max !== undefined ? `<= ${aim.max}` : `>= ${aim.min}`;
    return `aim: ${name} ${bound} (${aim.why}): ${ok === null ? 'n/a' : ok ? 'met' : 'NOT met'}`;
  });
}

async function main() {
  for (const f of [TILL_BINARY, PHONES_BINARY, DOUBLE_BINARY]) if (!existsSync(f)) throw new Error(`${f} is not built (make build)`);
  const loadBefore = os.loadavg()[0];
  const printer = await discardingPrinter();
  cleanups.push(() => void printer.stop());
  const s = await startTillWithPhones(printer);
  const ui = await orderRuns(s, printer, PHONE_COUNTS, { taps: true });
  const menu = await catalogRuns(s);
  await s.flow.stop();
  const tenfold = TENFOLD ? await tenfoldRuns(printer) : null;
  for (const l of s.logs) if (l.text.startsWith('[trace]')) console.log(l.text.slice(0, 600));
  const double = await doubleRuns();
  const loadAfter = os.loadavg()[0];

  console.log(`lan-ui: ${SECONDS} s per phone count, ${s.stored} orders stored, hub ${s.hub.tls ? 'TLS' : 'HTTP'}; ${os.cpus().length} cores, load ${loadBefore.toFixed(1)} before, ${loadAfter.toFixed(1)} after`);
  console.log('phones  through the UI: p50 / p99 ms, orders/s, tickets out after, page busy   UI double (bench/lan): p50 / p99 ms, orders/s');
  const metrics = {};
  for (const phones of PHONE_COUNTS) {
    const u = ui[phones];
    const d = double[phones];
    const name = phones === 1 ? '1_phone' : `${phones}_phones`;
    console.log(
      `${String(phones).padStart(6)}  ${u.p50.toFixed(1).padStart(8)} / ${u.p99.toFixed(1).padStart(8)}  ${String(u.perSecond).padStart(6)}  ${(u.drainMs / 1000).toFixed(1).padStart(6)} s  ${(u.busyPct ?? NaN).toFixed(0).padStart(4)} %` +
        `          ${d.p50.toFixed(2).padStart(6)} / ${d.p99.toFixed(2).padStart(6)}  ${String(d.perSecond).padStart(6)}`,
    );
    if (u.tickets < u.orders) console.log(`note: ${u.tickets} tickets reached the printer for ${u.orders} orders at ${phones} phones`);
    if (u.failures) console.log(`note: ${u.failures} orders failed through the UI at ${phones} phones; ${u.firstFailure}`);
    Object.assign(metrics, {
      [`ui_${name}_p50_ms`]: { value: u.p50, unit: 'ms' },
      [`ui_${name}_p99_ms`]: { value: u.p99, unit: 'ms' },
      [`ui_${name}_orders_per_s`]: { value: u.perSecond, unit: 'orders/s' },
      [`ui_${name}_tickets_out_ms`]: { value: u.drainMs, unit: 'ms' },
      [`ui_${name}_page_busy_pct`]: { value: u.busyPct, unit: '%' },
      [`ui_${name}_page_ms_per_order`]: { value: u.pageMsPerOrder, unit: 'ms' },
      [`ui_${name}_failures`]: { value: u.failures, unit: 'orders' },
      [`double_${name}_p50_ms`]: { value: d.p50, unit: 'ms' },
      [`double_${name}_p99_ms`]: { value: d.p99, unit: 'ms' },
      [`double_${name}_orders_per_s`]: { value: d.perSecond, unit: 'orders/s' },
    });
  }
  const taps = ui[Math.max(...PHONE_COUNTS)].taps ?? [];
  console.log(`cashier taps while ${Math.max(...PHONE_COUNTS)} phones ordered: ${taps.length}, p50 ${percentile(taps, 50).toFixed(0)} ms, p95 ${percentile(taps, 95).toFixed(0)} ms`);
  Object.assign(metrics, {
    cashier_tap_p50_ms: { value: percentile(taps, 50), unit: 'ms' },
    cashier_tap_p95_ms: { value: percentile(taps, 95), unit: 'ms' },
  });
  if (tenfold) {
    const first = PHONE_COUNTS[0];
    const most = Math.max(...PHONE_COUNTS);
    const [a, b] = [ui[first], tenfold.ui[first]];
    const [c, d] = [ui[most], tenfold.ui[most]];
    console.log(
      `${tenfold.stored} orders stored: ${first} phone(s) p50 ${b.p50.toFixed(1)} ms (${a.p50.toFixed(1)} at ${s.stored}), page ${b.pageMsPerOrder.toFixed(1)} ms per order (${a.pageMsPerOrder.toFixed(1)}); ` +
        `${most} phones ${d.perSecond} orders/s (${c.perSecond}), p99 ${d.p99.toFixed(0)} ms (${c.p99.toFixed(0)}), failures ${d.failures}`,
    );
    Object.assign(metrics, {
      tenfold_1_phone_p50_ms: { value: b.p50, unit: 'ms' },
      tenfold_50_phones_orders_per_s: { value: d.perSecond, unit: 'orders/s' },
      tenfold_50_phones_p99_ms: { value: d.p99, unit: 'ms' },
      // The page's time per order on the first phone count (no taps there), ten times the data against once.
      tenfold_order_cost_ratio: { value: b.pageMsPerOrder / a.pageMsPerOrder, unit: 'x' },
      tenfold_1_phone_p50_ratio: { value: b.p50 / a.p50, unit: 'x' },
    });
  }
  const builds = menu.publishes.map((p) => p.build);
  const hands = menu.publishes.map((p) => p.hand);
  Object.assign(metrics, {
    catalog_build_ms: { value: median(builds), unit: 'ms' },
    catalog_hand_over_ms: { value: median(hands), unit: 'ms' },
    catalog_publish_ms: { value: median(menu.publishes.map((p) => p.build + p.hand)), unit: 'ms' },
    catalog_gzip_kib: { value: menu.gzip / 1024, unit: 'KiB' },
    catalog_plain_kib: { value: menu.plain / 1024, unit: 'KiB' },
    catalog_first_fetch_ms: { value: median(menu.firsts), unit: 'ms' },
    catalog_unchanged_tick_ms: { value: median(menu.ticks), unit: 'ms' },
  });
  console.log(
    `menu of ${MENU_SIZE + 8} items: builds ${builds.map((b) => b.toFixed(0)).join(', ')} ms, hand-overs ${hands.map((h) => h.toFixed(0)).join(', ')} ms; ` +
      `first /v1/catalog ${menu.firsts.map((f) => f.toFixed(0)).join(', ')} ms; unchanged ticks ${menu.ticks.map((t) => t.toFixed(0)).join(', ')} ms`,
  );
  const finite = Object.fromEntries(Object.entries(metrics).filter(([, m]) => Number.isFinite(m.value)).map(([k, m]) => [k, { value: Number(m.value.toFixed(2)), unit: m.unit }]));
  const result = {
    bench: 'lan-ui',
    when: new Date().toISOString(),
    machine: { ...machine(), load_before: Number(loadBefore.toFixed(1)), load_after: Number(loadAfter.toFixed(1)) },
    runs: { seconds: SECONDS, phones: PHONE_COUNTS, stored_orders: s.stored, unpaid_orders: UNPAID, tenfold_stored: tenfold?.stored ?? null, order_ids: process.env.LAN_UI_BENCH_TEXT_IDS === '1' ? 'text' : 'uuid', menu_items: MENU_SIZE + 8, ticks: TICKS, fresh_phones: FRESH_PHONES },
    aims: Object.fromEntries(Object.entries(AIMS).map(([k, a]) => [k, a.max !== undefined ? { max: a.max, why: a.why } : { min: a.min, why: a.why }])),
    metrics: finite,
  };
  await reportAgainstReference(result, { build: BUILD, title: 'lan-ui figures against the reference:' });
  for (const line of aimLines(finite)) console.log(line);
  if (PHONE_COUNTS.some((p) => ui[p].failures > 0) || aimLines(finite).some((l) => l.endsWith('NOT met'))) process.exitCode = 1;
}

main().then(
  () => process.exit(process.exitCode ?? 0),
  (e) => {
    console.error(`lan-ui bench failed: ${e.stack ?? e.message}`);
    process.exit(1);
  },
);
