// Browser mode benchmark: start-up of the real till to first paint in chromium, idle resident
// memory of the native process, and sequential invoke round trips over the WebSocket transport
// (driven from inside the page, the way ui/platform/native.ts calls).
import path from 'node:path';
import { launchChromium } from '../../e2e/lib/browser.mjs';
import { REPO_DIR, residentKiB, sleep, startTill } from '../../e2e/lib/till.mjs';
import { machine, median, reportAgainstReference } from '../lib/reference.mjs';

const BUILD = path.resolve(REPO_DIR, process.argv[2] ?? 'build');
const STARTS = Number(process.env.BENCH_STARTS ?? 7);
const CALLS = Number(process.env.BENCH_CALLS ?? 10_000);
const WAIT = { timeout: 60_000 };

// First contentful paint of the page, relative to its navigation start, and that start in epoch ms.
function paintTiming(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        const done = (entry) => resolve({ fcp: entry.startTime, timeOrigin: performance.timeOrigin });
        const seen = performance.getEntriesByName('first-contentful-paint')[0];
        if (seen) return done(seen);
        new PerformanceObserver((list) => {
          const e = list.getEntriesByName('first-contentful-paint')[0];
          if (e) done(e);
        }).observe({ type: 'paint', buffered: true });
      }),
  );
}

async function startup(browser) {
  const till = await startTill();
  try {
    const printed = Date.now();
    const context = await browser.newContext();
    // No cloud here: the page's cloud calls fail at once instead of reaching whatever listens.
    await context.route((u) => u.origin === 'http://127.0.0.1:8787', (r) => r.abort('connectionrefused'));
    const page = await context.newPage();
    await page.goto(till.url);
    const { fcp, timeOrigin } = await paintTiming(page);
    await page.getByRole('heading', { name: 'Set up this device' }).waitFor(WAIT);
    const connected = Date.now();
    await context.close();
    return {
      address: printed - till.spawnedAt,
      navToFcp: fcp,
      processToPaint: timeOrigin + fcp - till.spawnedAt,
      processToConnected: connected - till.spawnedAt,
    };
  } finally {
    await till.stop();
  }
}

async function steadyState(browser) {
  const till = await startTill();
  try {
    await sleep(1000);
    const rssBare = await residentKiB(till.pid);
    const context = await browser.newContext();
    // No cloud here: the page's cloud calls fail at once instead of reaching whatever listens.
    await context.route((u) => u.origin === 'http://127.0.0.1:8787', (r) => r.abort('connectionrefused'));
    const page = await context.newPage();
    await page.goto(till.url);
    await page.getByRole('heading', { name: 'Set up this device' }).waitFor(WAIT);
    await sleep(2000);
    const rssIdle = await residentKiB(till.pid);

    // Sequential calls: each waits for its reply before the next is sent, as a page awaiting invoke().
    const trip = await page.evaluate(async (calls) => {
      const token = sessionStorage.getItem('till_browser_token');
      const ws = new WebSocket(`ws://${location.host}/__till/ipc?token=${encodeURIComponent(token)}`);
      await new Promise((resolve, reject) => {
        ws.onopen = resolve;
        ws.onerror = () => reject(new Error('socket refused'));
      });
      const pending = new Map();
      ws.onmessage = (ev) => {
        const msg = JSON.parse(String(ev.data));
        if (msg.type !== 'reply') return;
        const p = pending.get(msg.id);
        if (!p) return;
        pending.delete(msg.id);
        if (msg.ok) p.resolve(msg.value ?? null);
        else p.reject(msg.error);
      };
      let nextId = 1;
      const invoke = (cmd, args) =>
        new Promise((resolve, reject) => {
          const id = nextId++;
          pending.set(id, { resolve, reject });
          ws.send(JSON.stringify({ id, cmd, args }));
        });
      for (let i = 0; i < 500; i++) await invoke('plugin:app|version', {});
      const each = new Float64Array(calls);
      const start = performance.now();
      for (let i = 0; i < calls; i++) {
        const t0 = performance.now();
        await invoke('plugin:app|version', {});
        each[i] = performance.now() - t0;
      }
      const total = performance.now() - start;
      ws.close();
      const sorted = Array.from(each).sort((a, b) => a - b);
      return { total, p50: sorted[Math.floor(calls * 0.5)], p99: sorted[Math.floor(calls * 0.99)] };
    }, CALLS);
    const rssAfter = await residentKiB(till.pid);
    await context.close();
    const nodeTrip = await nodeRoundTrips(till);
    return { rssBare, rssIdle, rssAfter, trip, nodeTrip };
  } finally {
    await till.stop();
  }
}

// The same sequential calls from node's own WebSocket client: the native side without the browser.
async function nodeRoundTrips(till) {
  if (typeof WebSocket !== 'function') return null;
  const ws = new WebSocket(`ws://127.0.0.1:${till.port}/__till/ipc?token=${till.token}`);
  await new Promise((resolve, reject) => {
    ws.onopen = resolve;
    ws.onerror = () => reject(new Error('socket refused'));
  });
  const pending = new Map();
  ws.onmessage = (ev) => {
    const msg = JSON.parse(String(ev.data));
    pending.get(msg.id)?.(msg);
    pending.delete(msg.id);
  };
  let nextId = 1;
  const invoke = (cmd, args) =>
    new Promise((resolve) => {
      const id = nextId++;
      pending.set(id, resolve);
      ws.send(JSON.stringify({ id, cmd, args }));
    });
  for (let i = 0; i < 500; i++) await invoke('plugin:app|version', {});
  const start = performance.now();
  for (let i = 0; i < CALLS; i++) {
    const reply = await invoke('plugin:app|version', {});
    if (!reply.ok) throw new Error(`call failed: ${reply.error}`);
  }
  const total = performance.now() - start;
  ws.close();
  return { total };
}

async function main() {
  const browser = await launchChromium();
  let starts;
  let steady;
  try {
    await startup(browser); // warm the page cache and chromium
    starts = [];
    for (let i = 0; i < STARTS; i++) starts.push(await startup(browser));
    steady = await steadyState(browser);
  } finally {
    await browser.close();
  }

  const metrics = {
    startup_to_address_ms: { value: median(starts.map((s) => s.address)), unit: 'ms' },
    navigation_to_first_paint_ms: { value: median(starts.map((s) => s.navToFcp)), unit: 'ms' },
    process_start_to_painted_ms: { value: median(starts.map((s) => s.processToPaint)), unit: 'ms' },
    process_start_to_connected_ms: { value: median(starts.map((s) => s.processToConnected)), unit: 'ms' },
    idle_rss_no_page_kib: { value: steady.rssBare, unit: 'KiB' },
    idle_rss_one_page_kib: { value: steady.rssIdle, unit: 'KiB' },
    rss_after_round_trips_kib: { value: steady.rssAfter, unit: 'KiB' },
    round_trips_total_ms: { value: steady.trip.total, unit: 'ms', note: `${CALLS} sequential calls from the page` },
    round_trip_mean_us: { value: (steady.trip.total * 1000) / CALLS, unit: 'us' },
    round_trip_p50_us: { value: steady.trip.p50 * 1000, unit: 'us' },
    round_trip_p99_us: { value: steady.trip.p99 * 1000, unit: 'us' },
  };
  if (steady.nodeTrip)
    metrics.round_trip_node_client_mean_us = {
      value: (steady.nodeTrip.total * 1000) / CALLS,
      unit: 'us',
      note: `${CALLS} sequential calls from node's WebSocket client`,
    };
  const result = {
    bench: 'browser',
    when: new Date().toISOString(),
    machine: machine(),
    runs: { starts: STARTS, calls: CALLS, transport: 'WebSocket, from the page (native.ts-like code), plugin:app|version' },
    metrics,
  };

  await reportAgainstReference(result, { build: BUILD, title: `browser mode (${STARTS} starts, median; ${CALLS} round trips)` });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
