// Idle memory of the till's window: the real till in its WebKitGTK window under a private Xvfb,
// signed in to the cashier's home, printing 60-line orders (kitchen ticket and customer bill) that
// the cloud announces, as a busy hour does. After 20 orders, and again after 200 (ten times as
// many, the same run), the window is left idle and the memory of the till and its web processes
// is read: PSS from /proc/<pid>/smaps_rollup (shared pages split between the processes that map
// them, so the sum is what the window costs the machine), with RSS beside it.
// Prints each process's figures, the totals with the aim beside them (<= 400 MiB PSS in all), the
// ratio to bench/reference/window-memory.json, and exits non-zero when an aim is not met.
// BENCH_ORDERS (20) sets the first count, the second is ten times it; BENCH_IDLE_MS (8000) how long
// the window rests before a reading; BENCH_PROFILE=1 also prints the largest mappings of each
// process (keeping their smaps under the build folder) and, through the window's debugging server,
// the page's JS heap after a collection by its largest kinds of object, and its element count (the
// debugging server costs memory of its own: a profiled run's totals read higher).
// As root, the benchmark runs inside a network namespace of its own (loopback only), where the
// build's cloud port 8787 is always free.
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../e2e/lib/browser.mjs';
import { startDevcloud } from '../../e2e/lib/cloud.mjs';
import { CAPTURE_BINARY, startCapture } from '../../e2e/lib/capture.mjs';
import { openShiftInCloud } from '../../e2e/lib/cashierShift.mjs';
import { announceOrder, enrollSeeder, newOrder, orderLine, pushOrders, saveRouting, setCustomerBill } from '../../e2e/lib/printSeed.mjs';
import { REPO_DIR, TILL_BINARY } from '../../e2e/lib/till.mjs';
import { descendants, startWindowTill, startXvfb } from '../../e2e/lib/xvfb.mjs';
import { copyConfig, enrolledConfig } from '../../e2e/lib/enrolled.mjs';
import { connectWindowPage, freePort, remoteDebugEnv } from '../../e2e/lib/windowPage.mjs';
import { cleanups, portFree, runInOwnNamespace } from '../lib/common.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const BUILD = path.resolve(REPO_DIR, process.env.TILL_BUILD ?? 'build');
const REFERENCE = path.resolve(HERE, '../reference/window-memory.json');
const RESULTS = path.join(BUILD, 'bench', 'window-memory.json');
const CLOUD_PORT = 8787;
const ORDERS = Number(process.env.BENCH_ORDERS ?? 20);
const IDLE_MS = Number(process.env.BENCH_IDLE_MS ?? 8000);
const PROFILE = process.env.BENCH_PROFILE === '1';
const AIM_MIB = 400;
const LINES = 60;
const USER = { name: 'cashier', secret: 'cashier123' };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function tempDir(name) {
  const dir = mkdtempSync(path.join(os.tmpdir(), `window-memory-bench-${name}-`));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// ---- memory of a process -------------------------------------------------------------------------

async function rollup(pid) {
  const text = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kib = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
  return { pss: kib('Pss'), rss: kib('Rss'), anon: kib('Pss_Anon'), file: kib('Pss_File'), shmem: kib('Pss_Shmem') };
}

function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return `pid ${pid}`;
  }
}

// The largest mappings of a process by PSS, anonymous ones grouped as [anon].
async function largestMappings(pid, n = 12) {
  const text = await readFile(`/proc/${pid}/smaps`, 'utf8');
  const by = new Map();
  let name = '';
  for (const line of text.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      name = head[1] || '[anon]';
      continue;
    }
    const pss = /^Pss:\s+(\d+) kB/.exec(line);
    if (pss) by.set(name, (by.get(name) ?? 0) + Number(pss[1]));
  }
  return { text, top: [...by.entries()].sort((a, b) => b[1] - a[1]).slice(0, n) };
}

// The window's processes (the till, then its web and network processes) and their memory.
async function reading(pid, label) {
  const procs = [];
  for (const p of [pid, ...descendants(pid)]) {
    try {
      procs.push({ pid: p, name: p === pid ? 'till' : processName(p), ...(await rollup(p)) });
    } catch {
      /* ended meanwhile */
    }
  }
  if (PROFILE) {
    const dir = path.join(BUILD, 'bench', 'window-memory-smaps');
    await mkdir(dir, { recursive: true });
    for (const p of procs) {
      try {
        const { text, top } = await largestMappings(p.pid);
        await writeFile(path.join(dir, `${label}-${p.name}-${p.pid}.smaps`), text);
        console.log(`profile ${label}: ${p.name} (${p.pid}) largest mappings by PSS:`);
        for (const [m, kib] of top) console.log(`  ${(kib / 1024).toFixed(1).padStart(8)} MiB  ${m}`);
      } catch {
        /* ended meanwhile */
      }
    }
  }
  return procs;
}

// The page's JS heap after a collection, from a heap snapshot: its size, its largest kinds of
// object, and how many elements the document holds.
async function pageHeap(page, label) {
  await page.call('Heap.gc');
  const { snapshotData } = await page.call('Heap.snapshot');
  const snap = JSON.parse(snapshotData);
  // Inspector snapshots list each node as [id, size, class name index, flags].
  const byClass = new Map();
  let bytes = 0;
  for (let i = 0; i + 3 < snap.nodes.length; i += 4) {
    const size = snap.nodes[i + 1];
    const name = snap.nodeClassNames[snap.nodes[i + 2]];
    bytes += size;
    byClass.set(name, (byClass.get(name) ?? 0) + size);
  }
  const elements = await page.evaluate('document.getElementsByTagName("*").length');
  console.log(`profile ${label}: the page's JS heap ${(bytes / 1048576).toFixed(1)} MiB in ${snap.nodes.length / 4} objects, ${elements} elements; largest kinds:`);
  for (const [name, size] of [...byClass.entries()].sort((a, b) => b[1] - a[1]).slice(0, 10))
    console.log(`  ${(size / 1048576).toFixed(2).padStart(8)} MiB  ${name}`);
}

// Three readings a second apart once the window has rested; the median of their totals.
async function idleReading(pid, label, page) {
  await sleep(IDLE_MS);
  const samples = [];
  for (let i = 0; i < 3; i++) {
    if (i) await sleep(1000);
    samples.push(await reading(pid, `${label}-${i}`));
  }
  const total = (s, k) => s.reduce((a, p) => a + p[k], 0);
  samples.sort((a, b) => total(a, 'pss') - total(b, 'pss'));
  // After the readings: the snapshot collects garbage first.
  if (page) await pageHeap(page, label);
  return samples[1];
}

// ---- the setting: cloud, printers, orders ------------------------------------------------------

async function capturePrinter(label) {
  const printer = await startCapture({ label, timeoutMs: 120_000 });
  cleanups.push(() => void printer.stop());
  return printer;
}

async function setting() {
  const cloud = await startDevcloud({ env: { DEVCLOUD_PORT: String(CLOUD_PORT) } });
  cleanups.push(() => void cloud.stop());
  const token = await enrollSeeder(cloud);
  const kitchen = await capturePrinter('kitchen');
  const bar = await capturePrinter('bar');
  await saveRouting(cloud, token, { food: kitchen.address, drinks: bar.address });
  await setCustomerBill(cloud, token, true);
  await openShiftInCloud(cloud, token);
  return { cloud, token, kitchen, bar };
}

function bigOrder(n) {
  const lines = Array.from({ length: LINES }, (_, i) => orderLine(i + 1, { department: i % 6 === 5 ? 'Drinks' : 'Food', amharic: (i + n) % 2 === 0 }));
  return newOrder(lines, { table: 1 + (n % 8), notes: 'ሁሉንም በአንድ ጊዜ — all at once, please' });
}

// Announces one order and waits for its ticket at the kitchen.
async function printOne(set, n) {
  const [record] = await pushOrders(set.cloud, set.token, [bigOrder(n)]);
  const before = set.kitchen.printed().length;
  await announceOrder(set.cloud, record);
  await set.kitchen.waitForPrinted(before + 1);
}

// ---- the run ------------------------------------------------------------------------------------

async function measure() {
  for (const f of [TILL_BINARY, CAPTURE_BINARY]) if (!existsSync(f)) throw new Error(`${f} is not built (make build)`);
  if (!(await portFree(CLOUD_PORT))) throw new Error(`port ${CLOUD_PORT} is in use: the window's cloud cannot be provided (run as root for a namespace of its own)`);
  const set = await setting();
  const browser = await launchChromium();
  let seed;
  try {
    seed = await enrolledConfig(browser, set.cloud, { cleanups, route: false });
  } finally {
    await browser.close();
  }
  const display = await startXvfb(cleanups);
  const debugPort = PROFILE ? await freePort() : 0;
  const till = startWindowTill({
    binary: TILL_BINARY,
    display,
    configDir: copyConfig(seed, cleanups),
    runtimeDir: tempDir('runtime'),
    cleanups,
    env: PROFILE ? remoteDebugEnv(debugPort) : {},
  });
  const readings = {};
  let page = null;
  try {
    await till.signIn(USER);
    if (PROFILE) page = await connectWindowPage(debugPort);
    readings.signed_in = await idleReading(till.pid, 'signed-in', page);
    let done = 0;
    for (const count of [ORDERS, 10 * ORDERS]) {
      while (done < count) await printOne(set, ++done);
      readings[`after_${count}`] = await idleReading(till.pid, `after-${count}`, page);
    }
  } catch (e) {
    throw new Error(`${e.message}\nthe window's log:\n${till.output().slice(-6000)}`);
  } finally {
    await page?.close();
    await till.stop();
    await set.cloud.stop();
    await Promise.all([set.kitchen.stop(), set.bar.stop()]);
  }
  return readings;
}

function loadReference() {
  try {
    return JSON.parse(readFileSync(REFERENCE, 'utf8'));
  } catch {
    return null;
  }
}

const mib = (kib) => kib / 1024;
const sum = (procs, k) => procs.reduce((a, p) => a + p[k], 0);

function figures(readings) {
  const metrics = {};
  for (const [when, procs] of Object.entries(readings)) {
    metrics[`${when}_total_pss_mib`] = { value: mib(sum(procs, 'pss')), unit: 'MiB', aim: when === 'signed_in' ? null : AIM_MIB };
    metrics[`${when}_total_rss_mib`] = { value: mib(sum(procs, 'rss')), unit: 'MiB' };
    const named = new Map();
    for (const p of procs) named.set(p.name, (named.get(p.name) ?? 0) + p.pss);
    for (const [name, kib] of named) metrics[`${when}_${name}_pss_mib`] = { value: mib(kib), unit: 'MiB' };
  }
  return metrics;
}

function show(readings, metrics, reference) {
  for (const [when, procs] of Object.entries(readings)) {
    console.log(`window-memory: ${when.replace(/_/g, ' ')}:`);
    for (const p of procs)
      console.log(
        `  ${p.name.padEnd(22)} PSS ${mib(p.pss).toFixed(1).padStart(7)} MiB (anon ${mib(p.anon).toFixed(1)}, file ${mib(p.file).toFixed(1)}, shmem ${mib(p.shmem).toFixed(1)})   RSS ${mib(p.rss).toFixed(1).padStart(7)} MiB`,
      );
  }
  const width = Math.max(...Object.keys(metrics).map((k) => k.length));
  const failed = [];
  for (const [name, m] of Object.entries(metrics)) {
    let line = `${name.padEnd(width)}  ${`${m.value.toFixed(1)} ${m.unit}`.padStart(11)}`;
    const ref = reference?.metrics?.[name]?.value;
    line += ref ? `   reference ${`${ref.toFixed(1)} ${m.unit}`.padStart(11)}   ratio ${(m.value / ref).toFixed(2)}` : '';
    if (m.aim) {
      const met = m.value <= m.aim;
      if (!met) failed.push(name);
      line += `   aim <= ${m.aim} ${m.unit}: ${met ? 'met' : 'NOT met'}`;
    }
    console.log(line);
  }
  const first = metrics[`after_${ORDERS}_total_pss_mib`].value;
  const tenfold = metrics[`after_${10 * ORDERS}_total_pss_mib`].value;
  console.log(`window-memory: ${10 * ORDERS} orders against ${ORDERS}: ${(tenfold - first).toFixed(1)} MiB more (x${(tenfold / first).toFixed(2)})`);
  return failed;
}

async function main() {
  const readings = await measure();
  console.log(`window-memory: ${ORDERS} and ${10 * ORDERS} orders of ${LINES} lines, idle ${IDLE_MS} ms; ${os.cpus().length} cores, load ${os.loadavg()[0].toFixed(1)}`);
  const metrics = figures(readings);
  const reference = loadReference();
  const failed = show(readings, metrics, reference);
  const record = {
    bench: 'window-memory',
    when: new Date().toISOString(),
    machine: { cpu: os.cpus()[0]?.model ?? '', cores: os.cpus().length, memory_gib: Math.round(os.totalmem() / 2 ** 30), node: process.version },
    runs: { orders: ORDERS, tenfold: 10 * ORDERS, lines: LINES, idle_ms: IDLE_MS },
    metrics: Object.fromEntries(Object.entries(metrics).map(([k, m]) => [k, { value: Number(m.value.toFixed(2)), unit: m.unit }])),
  };
  await mkdir(path.dirname(RESULTS), { recursive: true });
  await writeFile(RESULTS, JSON.stringify(record, null, 2) + '\n');
  // A profiled run carries the debugging server's own memory: never a reference.
  if (!PROFILE && (!reference || process.env.BENCH_WRITE_REFERENCE === '1' || process.argv.includes('--write-reference'))) {
    await writeFile(REFERENCE, JSON.stringify(record, null, 2) + '\n');
    console.log(`window-memory: reference written to ${path.relative(REPO_DIR, REFERENCE)}`);
  }
  if (failed.length) {
    console.log(`window-memory: aims NOT met: ${failed.join(', ')}`);
    process.exitCode = 1;
  }
}

// As root, the whole benchmark runs again inside a namespace of its own (loopback only).
runInOwnNamespace({ file: fileURLToPath(import.meta.url), prefix: 'bwmm', net: '10.79.11', insideFlag: 'WINDOW_MEMORY_BENCH_INSIDE', main });
