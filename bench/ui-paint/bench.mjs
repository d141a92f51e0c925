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
import { execFileSync, spawn } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { launchChromium } from '../../e2e/lib/browser.mjs';
import { sleep, startTill, TILL_BINARY } from '../../e2e/lib/till.mjs';
import { startDevcloud } from '../../devcloud/testing/devcloud.mjs';

const LAUNCHES = Number(process.env.BENCH_LAUNCHES ?? 5);
const WAIT = { timeout: 60_000 };
const CLOUD_PORT = 8787;
const USER = { name: 'cashier', secret: 'cashier123' };
const cleanups = [];
process.on('exit', () => {
  while (cleanups.length) {
    try {
      cleanups.pop()();
    } catch {
      /* already gone */
    }
  }
});

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

function portFree(port) {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.once('error', () => resolve(false));
    s.listen(port, '127.0.0.1', () => s.close(() => resolve(true)));
  });
}

// A configuration folder holding a till enrolled with the devcloud, made once in browser mode.
async function enrolledConfig(browser, cloud) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'till-paint-seed-'));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  const till = await startTill({ env: { TILL_CONFIG_DIR: dir } });
  try {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(till.url);
    await page.getByPlaceholder('e.g. A1B2C3D4E5F6').fill(cloud.demo.enrollment_code);
    await page.getByRole('button', { name: 'Enroll device' }).click();
    await page.getByText('Welcome back').waitFor(WAIT);
    await context.close();
  } finally {
    await till.stop();
  }
  return dir;
}

function copyConfig(seed) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'till-paint-'));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  cpSync(seed, dir, { recursive: true });
  return dir;
}

async function chromiumRun(browser, seed) {
  const till = await startTill({ env: { TILL_CONFIG_DIR: copyConfig(seed) } });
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

function startXvfb() {
  return new Promise((resolve, reject) => {
    const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    cleanups.push(() => x.kill('SIGTERM'));
    let got = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), 30_000);
    x.on('error', reject);
    x.stdio[3].on('data', (d) => {
      got += d;
      if (got.includes('\n')) {
        clearTimeout(timer);
        resolve(':' + got.trim());
      }
    });
  });
}

function xdotool(args, env) {
  try {
    return execFileSync('xdotool', args, { env, stdio: ['ignore', 'pipe', 'ignore'] }).toString();
  } catch {
    return '';
  }
}

async function windowRun(display, seed) {
  const config = copyConfig(seed);
  const runtime = mkdtempSync(path.join(os.tmpdir(), 'till-paint-rt-'));
  cleanups.push(() => rmSync(runtime, { recursive: true, force: true }));
  const env = { ...process.env, DISPLAY: display, GDK_BACKEND: 'x11', TILL_CONFIG_DIR: config, TILL_RUNTIME_DIR: runtime, TILL_LOG: 'debug', TILL_LAN_INTERFACES: '' };
  delete env.WAYLAND_DISPLAY;
  let out = '';
  const till = spawn(TILL_BINARY, [], { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  till.stdout.on('data', (d) => (out += d));
  till.stderr.on('data', (d) => (out += d));
  let exited = false;
  const exit = new Promise((r) => till.on('exit', () => r((exited = true))));
  cleanups.push(() => exited || process.kill(-till.pid, 'SIGKILL'));
  const deadline = Date.now() + 60_000;
  const failIf = (what) => {
    if (exited) throw new Error(`the till exited while waiting for ${what}:\n${out.slice(-4000)}`);
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
  };
  const painted = async (name) => {
    const re = new RegExp(`\\[paint\\] ${name} (\\d+)`);
    let m;
    while (!(m = re.exec(out))) failIf(`${name} painted`), await sleep(5);
    return Number(m[1]);
  };

  let id = '';
  while (!(id = xdotool(['search', '--onlyvisible', '--name', '^Kavrel Services$'], env).split('\n')[0].trim())) failIf('the window'), await sleep(5);
  const mapped = Date.now();
  const signIn = await painted('sign-in');
  await sleep(300); // the field takes its focus as the form mounts
  xdotool(['windowfocus', '--sync', id], env);
  xdotool(['type', '--delay', '5', USER.name], env);
  xdotool(['key', 'Tab'], env);
  xdotool(['type', '--delay', '5', USER.secret], env);
  const submitted = Date.now();
  xdotool(['key', 'Return'], env);
  const dashboard = await painted('dashboard');
  till.kill('SIGTERM');
  await Promise.race([exit, sleep(15_000)]);
  return { signIn: signIn - mapped, dashboard: dashboard - submitted };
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
    const seed = await enrolledConfig(browser, cloud);
    await chromiumRun(browser, seed); // warm caches
    const chromium = [];
    for (let i = 0; i < LAUNCHES; i++) chromium.push(await chromiumRun(browser, seed));
    const webkit = [];
    if (windowPossible) {
      const display = await startXvfb();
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
