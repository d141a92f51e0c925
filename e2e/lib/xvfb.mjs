// A private X server for the till's window in flows and benchmarks, xdotool to type into it, and
// the processes below a pid (WebKit's web and network processes, for their memory).
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';

// Resolves with the display (":N"); `cleanups` gets the function that ends the server.
export function startXvfb(cleanups) {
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

export function xdotool(args, env) {
  try {
    return execFileSync('xdotool', args, { env, stdio: ['ignore', 'pipe', 'ignore'] }).toString();
  } catch {
    return '';
  }
}

export function descendants(pid) {
  const parent = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      /* ended meanwhile */
    }
  }
  const out = [];
  const walk = (p) => {
    for (const [child, pp] of parent) if (pp === p) out.push(child), walk(child);
  };
  walk(pid);
  return out;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The real till with its WebKitGTK window on `display`, logging at debug level (the window writes
// the page's console lines into that log). `onOutput` sees every chunk of its output; `env` adds
// settings of the flow's own.
export function startWindowTill({ binary, display, configDir, runtimeDir, cleanups, env: extra = {}, onOutput = () => {}, limitMs = 60_000 }) {
  const env = {
    ...process.env,
    DISPLAY: display,
    GDK_BACKEND: 'x11',
    TILL_CONFIG_DIR: configDir,
    TILL_RUNTIME_DIR: runtimeDir,
    TILL_LOG: 'debug',
    TILL_LAN_INTERFACES: '',
    ...extra,
  };
  delete env.WAYLAND_DISPLAY;
  let out = '';
  const till = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  const take = (d) => {
    out = (out + d).slice(-4_000_000);
    onOutput(String(d));
  };
  till.stdout.on('data', take);
  till.stderr.on('data', take);
  let exited = false;
  const exit = new Promise((r) => till.on('exit', () => r((exited = true))));
  cleanups.push(() => exited || process.kill(-till.pid, 'SIGKILL'));
  const deadline = Date.now() + limitMs;
  const failIf = (what) => {
    if (exited) throw new Error(`the till exited while waiting for ${what}:\n${out.slice(-4000)}`);
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
  };
  // The moment the UI marked a main screen painted (its `[paint] NAME EPOCH_MS` console line).
  const painted = async (name) => {
    const re = new RegExp(`\\[paint\\] ${name} (\\d+)`);
    let m;
    while (!(m = re.exec(out))) failIf(`${name} painted`), await sleep(5);
    return Number(m[1]);
  };
  return {
    pid: till.pid,
    output: () => out,
    painted,
    // Types the user's name and secret into the sign-in form and waits for the dashboard.
    async signIn(user) {
      let id = '';
      while (!(id = xdotool(['search', '--onlyvisible', '--name', '^Kavrel Services$'], env).split('\n')[0].trim())) failIf('the window'), await sleep(5);
      const mapped = Date.now();
      const signIn = await painted('sign-in');
      await sleep(300); // the field takes its focus as the form mounts
      xdotool(['windowfocus', '--sync', id], env);
      xdotool(['type', '--delay', '5', user.name], env);
      xdotool(['key', 'Tab'], env);
      xdotool(['type', '--delay', '5', user.secret], env);
      const submitted = Date.now();
      xdotool(['key', 'Return'], env);
      const dashboard = await painted('dashboard');
      return { mapped, signIn, submitted, dashboard };
    },
    async stop() {
      till.kill('SIGTERM');
      await Promise.race([exit, sleep(15_000)]);
    },
  };
}
