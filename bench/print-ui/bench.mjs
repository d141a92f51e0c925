// Printing benchmark of the UI: the real till, devcloud and capture printers.
//  - A 60-line Amharic and English order printed as its kitchen ticket and the customer bill, in
//    chromium (browser mode) and in the WebKitGTK window under a private Xvfb: the rendering alone
//    (the UI's `[print] rendered` console line) and announcement to the last byte at the capture
//    printer (the capture printer reports a job when the till closed its connection).
//  - The till's resident memory (with the window's web processes) and chromium's JS heap (after a
//    collection) before and after 20 such orders.
//  - 200 unprinted orders (a food and a drinks line each) waiting in the cloud when a cashier signs
//    in: sign-in to the last ticket, tickets per second, and every order's two jobs arriving exactly
//    once (their bytes differ from order to order, so a repeat shows as a duplicate).
// The UI is built against the cloud on 127.0.0.1:8787. Run as root, the benchmark runs inside a
// network namespace of its own (loopback only), where that port is always free; otherwise it uses
// the port when it is free and skips the window figures when it is not.
// Prints each figure with its ratio to bench/reference/print-ui.json and its aim beside it (the
// 60-line order under 300 ms to its last byte in chromium and under 1 s in the window, at least 50
// tickets/s draining, flat memory), then whether each aim was met. BENCH_WRITE_REFERENCE=1 (or no reference yet) stores
// this run's figures as the reference. BENCH_PARTS picks parts (chromium,window,drain); BENCH_RUNS,
// BENCH_MEMORY_ORDERS and BENCH_DRAIN_ORDERS change the counts.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { mkdir, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../e2e/lib/browser.mjs';
import { routeCloud, startDevcloud } from '../../e2e/lib/cloud.mjs';
import { CAPTURE_BINARY, startCapture } from '../../e2e/lib/capture.mjs';
import { openShiftInCloud, passShiftGate } from '../../e2e/lib/cashierShift.mjs';
import { addOnlineLink, Namespaces, namespaceSkipReason } from '../../e2e/lib/netnsLab.mjs';
import { announceOrder, enrollSeeder, newOrder, orderLine, pushOrders, saveRouting, setCustomerBill } from '../../e2e/lib/printSeed.mjs';
import { REPO_DIR, TILL_BINARY, residentKiB, startTill } from '../../e2e/lib/till.mjs';
import { descendants, startWindowTill, startXvfb } from '../../e2e/lib/xvfb.mjs';
import { copyConfig, enrolledConfig } from '../../e2e/lib/enrolled.mjs';
import { cleanups, median, portFree } from '../lib/common.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const BUILD = path.resolve(REPO_DIR, process.env.TILL_BUILD ?? 'build');
const REFERENCE = path.resolve(HERE, '../reference/print-ui.json');
const RESULTS = path.join(BUILD, 'bench', 'print-ui.json');
const CLOUD_PORT = 8787;
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const MEMORY_ORDERS = Number(process.env.BENCH_MEMORY_ORDERS ?? 20);
const DRAIN_ORDERS = Number(process.env.BENCH_DRAIN_ORDERS ?? 200);
// BENCH_TENFOLD_DRAIN=0 leaves out the drain of ten times the orders.
const TENFOLD_DRAIN = process.env.BENCH_TENFOLD_DRAIN !== '0';
const LINES = 60;
// Which parts run (all by default): chromium, window, drain.
const PARTS = new Set((process.env.BENCH_PARTS ?? 'chromium,window,drain').split(',').map((p) => p.trim()));
const WAIT = { timeout: 60_000 };
const USER = { name: 'cashier', secret: 'cashier123' };
const RENDERED = /\[print\] rendered (\S+) (\d+) tickets? in (\d+(?:\.\d+)?) ms/;
// Where one order's print spends its time: reading it, listing printers, drawing, sending.
const PHASES = /\[print\] phases (\S+) load (\S+) printers (\S+) build (\S+) send (\S+) ms/;
const phaseLines = [];


const now = () => performance.timeOrigin + performance.now();


function tempDir(name) {
  const dir = mkdtempSync(path.join(os.tmpdir(), `print-ui-bench-${name}-`));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// ---- printers, cloud and orders --------------------------------------------------------------

// A capture printer on loopback with a free port (the benchmark counts printed jobs only).
async function capturePrinter(label) {
  const printer = await startCapture({ label, timeoutMs: 120_000 });
  cleanups.push(() => void printer.stop());
  return printer;
}

// A devcloud for one part of the benchmark, with the branch routing to two capture printers.
async function setting(onCloudPort, { bill }) {
  const cloud = await startDevcloud(onCloudPort ? { env: { DEVCLOUD_PORT: String(CLOUD_PORT) } } : {});
  cleanups.push(() => void cloud.stop());
  const token = await enrollSeeder(cloud);
  const kitchen = await capturePrinter('kitchen');
  const bar = await capturePrinter('bar');
  // Food first: with no main printer the bill goes to the active printer, the first routed one.
  await saveRouting(cloud, token, { food: kitchen.address, drinks: bar.address });
  await setCustomerBill(cloud, token, bill);
  // The cashier's shift open already: the window's sign-in goes through the gate to the dashboard.
  await openShiftInCloud(cloud, token);
  return { cloud, token, kitchen, bar };
}

async function closeSetting(set) {
  await set.cloud.stop();
  await Promise.all([set.kitchen.stop(), set.bar.stop()]);
}

function bigOrder() {
  const lines = Array.from({ length: LINES }, (_, i) => orderLine(i + 1, { department: 'Food', amharic: i % 2 === 0 }));
  return newOrder(lines, { notes: 'ሁሉንም በአንድ ጊዜ — all at once, please' });
}

function smallOrder(n, createdAt) {
  return newOrder([orderLine(2 * n, { department: 'Food' }), orderLine(2 * n + 1, { department: 'Drinks', amharic: n % 2 === 0 })], {
    table: 1 + (n % 8),
    createdAt,
  });
}

// Announces one order and waits for its job at the printer: the time from the announcement to the
// printer's report of the finished job.
async function printOne(set, order, printer, renderLines) {
  const [record] = await pushOrders(set.cloud, set.token, [order]);
  const before = printer.printed().length;
  const rendered = renderLines.length;
  const sent = now();
  await announceOrder(set.cloud, record);
  const [job] = (await printer.waitForPrinted(before + 1)).slice(before);
  const render = renderLines.slice(rendered).find((r) => r.order === record.id || r.order === String(record.order_number));
  return { lastByte: job.at - sent, render: render ? render.ms : NaN };
}

function notePhases(text) {
  const m = PHASES.exec(text);
  if (m) phaseLines.push({ order: m[1], load: Number(m[2]), printers: Number(m[3]), build: Number(m[4]), send: Number(m[5]) });
}

function renderLine(text) {
  const m = RENDERED.exec(text);
  return m ? { order: m[1], tickets: Number(m[2]), ms: Number(m[3]) } : null;
}

// ---- chromium (browser mode) ------------------------------------------------------------------

async function openSignedIn(browser, set, seed, routed) {
  const till = await startTill({ env: { TILL_CONFIG_DIR: copyConfig(seed, cleanups) } });
  cleanups.push(() => void till.stop());
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  if (routed) await routeCloud(context, set.cloud);
  const page = await context.newPage();
  const renders = [];
  page.on('console', (m) => {
    notePhases(m.text());
    const r = renderLine(m.text());
    if (r) renders.push(r);
  });
  await page.goto(till.url);
  await page.getByPlaceholder('Enter your username').fill(USER.name);
  await page.getByPlaceholder('Enter your password').fill(USER.secret);
  const clicked = now();
  await page.getByRole('button', { name: /Sign In/ }).click();
  await passShiftGate(page);
  return { till, context, page, renders, clicked };
}

async function jsHeap(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    return usedSize;
  } finally {
    await cdp.detach();
  }
}

// The 60-line order: a warm-up (fonts, renderer), RUNS timed prints, then memory before and after
// MEMORY_ORDERS more; `sample` reads the memory figures.
async function orderRuns(set, renders, sample) {
  await printOne(set, bigOrder(), set.kitchen, renders);
  const runs = [];
  for (let i = 0; i < RUNS; i++) runs.push(await printOne(set, bigOrder(), set.kitchen, renders));
  const before = await sample();
  for (let i = 0; i < MEMORY_ORDERS; i++) await printOne(set, bigOrder(), set.kitchen, renders);
  const after = await sample();
  // Each order's job holds its ticket and its bill: two cuts.
  const cuts = countCuts(await set.kitchen.bytes(set.kitchen.printed().at(-1).n));
  return { lastByte: median(runs.map((r) => r.lastByte)), render: median(runs.map((r) => r.render)), before, after, cuts };
}

async function chromiumOrders(browser, routed) {
  const set = await setting(!routed, { bill: true });
  const seed = await enrolledConfig(browser, set.cloud, { cleanups, route: routed });
  const s = await openSignedIn(browser, set, seed, routed);
  try {
    return await orderRuns(set, s.renders, async () => ({ heap: await jsHeap(s.page), rss: await residentKiB(s.till.pid) }));
  } finally {
    await s.context.close();
    await s.till.stop();
    await closeSetting(set);
  }
}

// Partial cuts in a job (GS V 1, GS V 66 n): one per ticket.
function countCuts(bytes) {
  let n = 0;
  for (let i = 0; i + 2 < bytes.length; i++) {
    if (bytes[i] !== 0x1d || bytes[i + 1] !== 0x56) continue;
    const m = bytes[i + 2];
    if (m === 1 || m === 49 || m === 66 || m === 98) n++;
  }
  return n;
}

async function drain(browser, routed, count) {
  const set = await setting(!routed, { bill: false });
  const seed = await enrolledConfig(browser, set.cloud, { cleanups, route: routed });
  const start = Date.now() - count * 1000;
  const orders = Array.from({ length: count }, (_, i) => smallOrder(i + 1, new Date(start + i * 1000)));
  await pushOrders(set.cloud, set.token, orders);
  const s = await openSignedIn(browser, set, seed, routed);
  try {
    const [kitchenJobs, barJobs] = await Promise.all([set.kitchen.waitForPrinted(count, 600_000), set.bar.waitForPrinted(count, 600_000)]);
    const all = [...kitchenJobs, ...barJobs];
    const first = Math.min(...all.map((j) => j.at));
    const lastAt = Math.max(...all.map((j) => j.at));
    // One more order after the drain: a repeat of a drained order would have printed before it.
    await printOne(set, smallOrder(count + 1, new Date()), set.bar, s.renders);
    await set.kitchen.waitForPrinted(count + 1);
    const distinct = async (printer) => new Set(await Promise.all(printer.printed().map(async (j) => hash(await printer.bytes(j.n))))).size;
    const counts = { kitchen: set.kitchen.printed().length, bar: set.bar.printed().length };
    const unique = { kitchen: await distinct(set.kitchen), bar: await distinct(set.bar) };
    const exactlyOnce = [counts.kitchen, counts.bar, unique.kitchen, unique.bar].every((n) => n === count + 1);
    const tickets = 2 * count;
    return {
      total: lastAt - s.clicked,
      printing: lastAt - first,
      perSecond: tickets / ((lastAt - s.clicked) / 1000),
      exactlyOnce,
      counts,
      unique,
    };
  } finally {
    await s.context.close();
    await s.till.stop();
    await closeSetting(set);
  }
}

function hash(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

// ---- the WebKitGTK window under Xvfb ------------------------------------------------------------

async function totalKiB(pid) {
  let sum = await residentKiB(pid);
  for (const p of descendants(pid)) sum += await residentKiB(p).catch(() => 0);
  return sum;
}

async function windowOrders(browser) {
  const set = await setting(true, { bill: true });
  const seed = await enrolledConfig(browser, set.cloud, { cleanups, route: false });
  const display = await startXvfb(cleanups);
  const renders = [];
  const till = startWindowTill({
    binary: TILL_BINARY,
    display,
    configDir: copyConfig(seed, cleanups),
    runtimeDir: tempDir('runtime'),
    cleanups,
    onOutput: (text) => {
      for (const line of text.split('\n')) {
        const r = renderLine(line);
        if (r) renders.push(r);
      }
    },
  });
  try {
    await till.signIn(USER);
    return await orderRuns(set, renders, async () => ({ rss: await residentKiB(till.pid), total: await totalKiB(till.pid) }));
  } catch (e) {
    throw new Error(`${e.message}\nthe window's log:\n${till.output().slice(-6000)}`);
  } finally {
    await till.stop();
    await closeSetting(set);
  }
}

// ---- figures -------------------------------------------------------------------------------------

function loadReference() {
  try {
    return JSON.parse(readFileSync(REFERENCE, 'utf8'));
  } catch {
    return null;
  }
}

// The aim of a figure, as printed beside it.
const AIMS = {
  chromium_order60_last_byte_ms: '< 300 ms',
  window_order60_last_byte_ms: '< 1000 ms',
  drain_tickets_per_s: '>= 50 tickets/s',
  drain10_tickets_per_s: '>= 50 tickets/s',
  chromium_js_heap_after_mib: 'before + 5 MiB',
  chromium_till_rss_after_mib: 'before + 10 MiB',
  window_total_rss_after_mib: 'before + 30 MiB',
};

function show(metrics, reference, notes) {
  const rows = Object.entries(metrics).map(([name, m]) => {
    const ref = reference?.metrics?.[name]?.value;
    const digits = m.digits ?? 1;
    return {
      metric: name,
      value: Number.isFinite(m.value) ? `${m.value.toFixed(digits)} ${m.unit}` : 'n/a',
      aim: AIMS[name] ?? '-',
      reference: typeof ref === 'number' ? `${ref.toFixed(digits)} ${m.unit}` : '-',
      ratio: typeof ref === 'number' && ref > 0 && Number.isFinite(m.value) ? (m.value / ref).toFixed(2) : '-',
    };
  });
  const keys = ['metric', 'value', 'aim', 'reference', 'ratio'];
  const widths = keys.map((k) => Math.max(k.length, ...rows.map((r) => r[k].length)));
  const line = (r) => keys.map((k, i) => String(r[k]).padEnd(widths[i])).join('  ');
  console.log(line(Object.fromEntries(keys.map((k) => [k, k]))));
  for (const r of rows) console.log(line(r));
  for (const n of notes) console.log(n);
}

function aims(metrics) {
  const out = [];
  const mark = (ok) => (ok === null ? 'n/a' : ok ? 'met' : 'NOT met');
  for (const [where, limit] of [
    ['chromium', 300],
    ['window', 1000],
  ]) {
    const v = metrics[`${where}_order60_last_byte_ms`]?.value;
    if (v !== undefined) out.push(`aim: ${where}, a 60-line order under ${limit} ms to its last byte: ${mark(Number.isFinite(v) ? v < limit : null)}`);
  }
  const tps = metrics.drain_tickets_per_s?.value;
  if (tps !== undefined) out.push(`aim: at least 50 tickets/s draining ${DRAIN_ORDERS} orders: ${mark(Number.isFinite(tps) ? tps >= 50 : null)}`);
  const tps10 = metrics.drain10_tickets_per_s?.value;
  if (tps10 !== undefined) out.push(`aim: at least 50 tickets/s draining ${DRAIN_ORDERS * 10} orders: ${mark(Number.isFinite(tps10) ? tps10 >= 50 : null)}`);
  const flat = (before, after, slack) => (Number.isFinite(before) && Number.isFinite(after) ? after - before <= slack : null);
  for (const [label, a, b, slack] of [
    ['chromium JS heap', 'chromium_js_heap_before_mib', 'chromium_js_heap_after_mib', 5],
    ['till memory (browser mode)', 'chromium_till_rss_before_mib', 'chromium_till_rss_after_mib', 10],
    ['till memory with web processes (window)', 'window_total_rss_before_mib', 'window_total_rss_after_mib', 30],
  ]) {
    if (metrics[a]) out.push(`aim: flat ${label} over ${MEMORY_ORDERS} orders (growth within ${slack} MiB): ${mark(flat(metrics[a].value, metrics[b].value, slack))}`);
  }
  // The till takes the environment: MALLOC_ARENA_MAX=2 tells glibc's per-thread arenas keeping
  // freed job buffers apart from memory that is really held.
  if (out.some((l) => l.includes('memory') && l.endsWith('NOT met')) && !process.env.MALLOC_ARENA_MAX)
    out.push('note: to tell a leak from freed memory kept by the allocator, run again with MALLOC_ARENA_MAX=2');
  return out;
}

// Memory figures: the till's own resident memory, with its web processes (window), JS heap (chromium).
const MEMORY_FIGURES = [
  ['rss', 'till_rss', 1024],
  ['total', 'total_rss', 1024],
  ['heap', 'js_heap', 1048576],
];

function orderFigures(where, r, notes) {
  const out = {
    [`${where}_order60_render_ms`]: { value: r.render, unit: 'ms' },
    [`${where}_order60_last_byte_ms`]: { value: r.lastByte, unit: 'ms' },
  };
  for (const [key, name, scale] of MEMORY_FIGURES) {
    if (!(key in r.before)) continue;
    for (const when of ['before', 'after']) out[`${where}_${name}_${when}_mib`] = { value: r[when][key] / scale, unit: 'MiB' };
  }
  if (r.cuts !== 2) notes.push(`note: ${where}: the 60-line order's job held ${r.cuts} cuts (its ticket and its bill make 2)`);
  if (!Number.isFinite(r.render)) notes.push(`note: ${where}: no "[print] rendered" console line, so no rendering time`);
  return out;
}

async function measure() {
  for (const f of [TILL_BINARY, CAPTURE_BINARY]) if (!existsSync(f)) throw new Error(`${f} is not built (make build)`);
  const cloudPortFree = await portFree(CLOUD_PORT);
  const routed = !cloudPortFree;
  const browser = await launchChromium();
  const metrics = {};
  const notes = [];
  try {
    const c = PARTS.has('chromium') ? await chromiumOrders(browser, routed) : null;
    if (c) Object.assign(metrics, orderFigures('chromium', c, notes));
    if (c && phaseLines.length) {
      const m = (k) => median(phaseLines.map((p) => p[k])).toFixed(1);
      notes.push(`chromium: per 60-line order (median of ${phaseLines.length}): load ${m('load')} ms, printer list ${m('printers')} ms, tickets drawn ${m('build')} ms, sent ${m('send')} ms`);
    }
    phaseLines.length = 0;

    if (!PARTS.has('window')) {
      /* not asked for */
    } else if (cloudPortFree) {
      Object.assign(metrics, orderFigures('window', await windowOrders(browser), notes));
    } else {
      notes.push(`note: window figures skipped: port ${CLOUD_PORT} is in use, the window's cloud cannot be provided (run as root for a namespace of its own)`);
    }

    const d = PARTS.has('drain') ? await drain(browser, routed, DRAIN_ORDERS) : null;
    if (d) Object.assign(metrics, {
      drain_total_ms: { value: d.total, unit: 'ms', digits: 0 },
      drain_printing_ms: { value: d.printing, unit: 'ms', digits: 0 },
      drain_tickets_per_s: { value: d.perSecond, unit: 'tickets/s' },
    });
    // Ten times the waiting orders: how the drain's pace holds as the backlog grows.
    const d10 = PARTS.has('drain') && TENFOLD_DRAIN ? await drain(browser, routed, DRAIN_ORDERS * 10) : null;
    if (d10) {
      Object.assign(metrics, {
        drain10_total_ms: { value: d10.total, unit: 'ms', digits: 0 },
        drain10_tickets_per_s: { value: d10.perSecond, unit: 'tickets/s' },
      });
      notes.push(
        `drain of ${DRAIN_ORDERS * 10} orders: ${d10.perSecond.toFixed(1)} tickets/s (${d ? (d10.perSecond / d.perSecond).toFixed(2) : '?'} x the pace at ${DRAIN_ORDERS}); ` +
          (d10.exactlyOnce ? 'every order printed exactly once' : 'NOT every order printed exactly once'),
      );
      if (!d10.exactlyOnce) process.exitCode = 1;
    }
    if (d && phaseLines.length) {
      const m = (k) => median(phaseLines.map((p) => p[k])).toFixed(1);
      notes.push(`drain: per order (median of ${phaseLines.length}): load ${m('load')} ms, printer list ${m('printers')} ms, tickets drawn ${m('build')} ms, sent ${m('send')} ms`);
    }
    if (d) notes.push(
      `drain: ${DRAIN_ORDERS} orders + 1 after them; jobs kitchen ${d.counts.kitchen} (${d.unique.kitchen} distinct), bar ${d.counts.bar} (${d.unique.bar} distinct): ` +
        (d.exactlyOnce ? 'every order printed exactly once' : 'NOT every order printed exactly once'),
    );
    // Each order's two jobs exactly once, or the figures mean nothing.
    if (d && !d.exactlyOnce) {
      process.exitCode = 1;
      console.error(`print-ui: the drain did not print every order exactly once: ${JSON.stringify({ counts: d.counts, unique: d.unique })}`);
    }
  } finally {
    await browser.close();
  }
  return { metrics, notes };
}

async function main() {
  const { metrics, notes } = await measure();
  console.log(`print-ui: ${RUNS} runs (medians), ${MEMORY_ORDERS} orders for memory, ${DRAIN_ORDERS} drained; ${os.cpus().length} cores, load ${os.loadavg()[0].toFixed(1)}`);
  const reference = loadReference();
  const aimLines = aims(metrics);
  show(metrics, reference, [...notes, ...aimLines]);
  // `make bench` fails when an aim is not met.
  if (aimLines.some((l) => l.endsWith('NOT met'))) process.exitCode = 1;
  const record = {
    bench: 'print-ui',
    when: new Date().toISOString(),
    machine: { cpu: os.cpus()[0]?.model ?? '', cores: os.cpus().length, memory_gib: Math.round(os.totalmem() / 2 ** 30), node: process.version },
    runs: { runs: RUNS, memory_orders: MEMORY_ORDERS, drain_orders: DRAIN_ORDERS, lines: LINES },
    metrics: Object.fromEntries(
      Object.entries(metrics).map(([k, m]) => [k, { value: Number.isFinite(m.value) ? Number(m.value.toFixed(2)) : null, unit: m.unit }]),
    ),
  };
  await mkdir(path.dirname(RESULTS), { recursive: true });
  await writeFile(RESULTS, JSON.stringify(record, null, 2) + '\n');
  if (!reference || process.env.BENCH_WRITE_REFERENCE === '1' || process.argv.includes('--write-reference')) {
    await writeFile(REFERENCE, JSON.stringify(record, null, 2) + '\n');
    console.log(`print-ui: reference written to ${path.relative(REPO_DIR, REFERENCE)}`);
  }
}

// As root, the whole benchmark runs again inside a namespace of its own (loopback only).
async function inNamespace() {
  const nets = new Namespaces('bprn');
  try {
    const ns = nets.add('bench');
    addOnlineLink(nets, ns, 'bench0', '10.79.9');
    const child = spawn('ip', ['netns', 'exec', ns, process.execPath, fileURLToPath(import.meta.url), ...process.argv.slice(2)], {
      env: { ...process.env, PRINT_UI_BENCH_INSIDE: '1' },
      stdio: 'inherit',
    });
    const code = await new Promise((resolve) => child.on('exit', (c) => resolve(c)));
    return code ?? 1;
  } finally {
    nets.close();
  }
}

const entry = process.env.PRINT_UI_BENCH_INSIDE || namespaceSkipReason() ? main().then(() => process.exitCode ?? 0) : inNamespace();
entry.then(
  (code) => process.exit(code),
  (e) => {
    console.error(`print-ui bench failed: ${e.stack ?? e.message}`);
    process.exit(1);
  },
);
