// Paint benchmark of the till's main screens. The UI marks each main screen once it has been painted
// (`[paint] NAME EPOCH_MS` on the console, a performance mark `till:NAME-painted`).
//  - WebKitGTK window under a private Xvfb: window mapped to sign-in painted; Enter on the sign-in
//    form (typed with xdotool) to the dashboard painted. The window reads its marks from the till's
//    debug log, where WebKit writes console lines.
//  - chromium (browser mode): navigation start to sign-in painted; the click on Sign In to the
//    dashboard painted.
// The UI is built against the cloud on 127.0.0.1:8787, and the window cannot be pointed elsewhere,
// so the benchmark runs its own devcloud there; when that port is taken the window figures are
// skipped. Each launch starts from a copy of a till enrolled once beforehand.
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchChromium } from '../../e2e/lib/browser.mjs';
import { sleep, startTill, TILL_BINARY } from '../../e2e/lib/till.mjs';
import { startWindowTill, startXvfb } from '../../e2e/lib/xvfb.mjs';
import { copyConfig, enrolledConfig } from '../../e2e/lib/enrolled.mjs';
import { startDevcloud } from '../../devcloud/testing/devcloud.mjs';
import { startBackOffice } from '../../e2e/lib/backOffice.mjs';
import { cleanups, median, portFree } from '../lib/common.mjs';

const LAUNCHES = Number(process.env.BENCH_LAUNCHES ?? 5);
const WAIT = { timeout: 60_000 };
const CLOUD_PORT = 8787;
const USER = { name: 'cashier', secret: 'cashier123' };



async function chromiumRun(browser, seed) {
  const till = await startTill({ env: { TILL_CONFIG_DIR: copyConfig(seed, cleanups) } });
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.goto(till.url);
    const mark = (name) =>
      page.waitForFunction((n) => performance.getEntriesByName(`till:${n}-painted`)[0]?.startTime ?? null, name, WAIT).then((h) => h.jsonValue());
    const signIn = await mark('sign-in');
    await page.getByPlaceholder('Enter your username').fill(USER.name);
    await page.getByPlaceholder('Enter your password').fill(USER.secret);
    const clicked = await page.evaluate(() => {
      const t = performance.now();
      [...document.querySelectorAll('button[type=submit]')][0].click();
      return t;
    });
    const dashboard = await mark('dashboard');
    await context.close();
    return { signIn, dashboard: dashboard - clicked };
  } finally {
    await till.stop();
  }
}

async function windowRun(display, seed) {
  const runtimeDir = mkdtempSync(path.join(os.tmpdir(), 'till-paint-rt-'));
  cleanups.push(() => rmSync(runtimeDir, { recursive: true, force: true }));
  const till = startWindowTill({ binary: TILL_BINARY, display, configDir: copyConfig(seed, cleanups), runtimeDir, cleanups });
  try {
    const t = await till.signIn(USER);
    return { signIn: t.signIn - t.mapped, dashboard: t.dashboard - t.submitted };
  } finally {
    await till.stop();
  }
}

function show(label, runs) {
  if (!runs.length) return;
  console.log(`ui-paint: ${label.padEnd(9)} to sign-in painted     ${median(runs.map((r) => r.signIn)).toFixed(0).padStart(6)} ms`);
  console.log(`ui-paint: ${label.padEnd(9)} sign-in to dashboard   ${median(runs.map((r) => r.dashboard)).toFixed(0).padStart(6)} ms`);
}

async function main() {
  if (!existsSync(TILL_BINARY)) throw new Error(`${TILL_BINARY} is not built (make build)`);
  const windowPossible = await portFree(CLOUD_PORT);
  const cloud = await startDevcloud(windowPossible ? { env: { DEVCLOUD_PORT: String(CLOUD_PORT) } } : {});
  cleanups.push(() => void cloud.stop());
  const browser = await launchChromium();
  try {
    if (!windowPossible) {
      // The page calls the build's cloud base; forward it to this devcloud.
      const { routeCloud } = await import('../../e2e/lib/cloud.mjs');
      const orig = browser.newContext.bind(browser);
      browser.newContext = async (o) => {
        const c = await orig(o);
        await routeCloud(c, cloud);
        return c;
      };
    }
    const seed = await enrolledConfig(browser, cloud, { cleanups });
    // The branch uses shifts: with the cashier's shift open in the cloud every sign-in passes the
    // gate (after its one look at the shift) to the dashboard, instead of stopping at the start screen.
    await (await startBackOffice(cloud, 'Bench back office')).openShift();
    await chromiumRun(browser, seed); // warm caches
    const chromium = [];
    for (let i = 0; i < LAUNCHES; i++) chromium.push(await chromiumRun(browser, seed));
    const webkit = [];
    if (windowPossible) {
      const display = await startXvfb(cleanups);
      for (let i = 0; i < LAUNCHES; i++) webkit.push(await windowRun(display, seed));
    }
    console.log(`ui-paint: ${LAUNCHES} launches each (medians), ${os.cpus().length} cores, load ${os.loadavg()[0].toFixed(1)}`);
    show('window', webkit);
    if (!windowPossible) console.log(`ui-paint: window figures skipped: port ${CLOUD_PORT} is in use, the window's cloud cannot be provided`);
    show('chromium', chromium);
  } finally {
    await browser.close();
    await cloud.stop();
  }
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(`ui-paint bench failed: ${e.message}`);
    process.exit(1);
  },
);
