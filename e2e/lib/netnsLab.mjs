// Network namespaces for flows and benchmarks that need a LAN of their own: a set named
// "<prefix><pid>-<role>" that is removed again when the set is closed or the process ends (its
// processes are killed first, or a namespace would outlive its name). Leftovers of a run that died
// (its pid is gone) are removed before a new set is made; those of a run still going are left
// alone. Nothing here links a namespace to the machine's interfaces.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import path from 'node:path';

// Runs a program (no shell) to its end: {rc, out, err}.
export function run(argv) {
  const r = spawnSync(argv[0], argv.slice(1), { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  return { rc: r.status ?? -1, out: r.stdout ?? '', err: r.stderr ?? (r.error ? String(r.error) : '') };
}

// Root and an ip tool that manages namespaces; else the reason a flow is skipped.
export function namespaceSkipReason() {
  if (typeof process.getuid !== 'function' || process.getuid() !== 0) return 'needs root to build network namespaces';
  if (run(['ip', 'netns', 'list']).rc !== 0) return 'needs the ip tool (iproute2) to build network namespaces';
  return null;
}

function listNamespaces() {
  return run(['ip', 'netns', 'list'])
    .out.split('\n')
    .map((l) => l.split(' ')[0])
    .filter(Boolean);
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code !== 'ESRCH';
  }
}

// Kills what still runs inside a namespace (the processes a flow started there), then deletes it.
function removeNamespace(name) {
  for (let round = 0; round < 3; round++) {
    const pids = run(['ip', 'netns', 'pids', name])
      .out.split('\n')
      .map(Number)
      .filter((p) => p > 0 && p !== process.pid);
    if (!pids.length) break;
    for (const pid of pids) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        /* gone already */
      }
    }
    spawnSync('sleep', ['0.1']);
  }
  run(['ip', 'netns', 'del', name]);
}

export function removeLeftovers(prefix) {
  for (const name of listNamespaces()) {
    if (!name.startsWith(prefix)) continue;
    const dash = name.indexOf('-', prefix.length);
    if (dash < 0) continue;
    const owner = Number(name.slice(prefix.length, dash));
    if (owner > 0 && alive(owner)) continue;
    removeNamespace(name);
  }
}

const open = new Set();
process.on('exit', () => {
  for (const set of [...open]) set.close();
});
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    for (const set of [...open]) set.close();
    process.exit(130);
  });
}

export class Namespaces {
  constructor(prefix) {
    removeLeftovers(prefix);
    this.base = `${prefix}${process.pid}-`;
    this.created = [];
    open.add(this);
  }

  name(role) {
    return this.base + role;
  }

  // Adds the role's namespace with its loopback up; answers its full name.
  add(role) {
    const name = this.name(role);
    must(['ip', 'netns', 'add', name]);
    this.created.push(name);
    this.ip(name, 'link', 'set', 'lo', 'up');
    return name;
  }

  // `ip -n <namespace> args...`; throws with the tool's message when it fails.
  ip(ns, ...args) {
    return must(['ip', '-n', ns, ...args]);
  }

  // A per-namespace sysctl (net.* keys are the namespace's own).
  sysctl(ns, key, value) {
    return must(['ip', 'netns', 'exec', ns, 'sysctl', '-q', '-w', `${key}=${value}`]);
  }

  // The argv that runs a program inside a namespace.
  static exec(ns, argv) {
    return ['ip', 'netns', 'exec', ns, ...argv];
  }

  close() {
    open.delete(this);
    for (const name of this.created.splice(0).reverse()) removeNamespace(name);
  }
}

function must(argv) {
  const r = run(argv);
  if (r.rc !== 0) throw new Error(`${argv.join(' ')} failed (${r.rc}): ${r.err.trim() || r.out.trim()}`);
  return r.out;
}

// Starts a program inside a namespace (in this process's own when `ns` is null) and resolves once a
// line of its output matches `ready` (or rejects when it ends first or the time is up). The handle
// keeps every line with the time it came.
export function startIn(ns, argv, { ready, env = {}, timeoutMs = 30_000 } = {}) {
  const full = ns ? ['ip', 'netns', 'exec', ns, ...argv] : argv;
  const child = spawn(full[0], full.slice(1), { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = [];
  const waiters = new Set();
  let stderr = '';
  let buffered = '';
  let ended = false;
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    ended = true;
    resolve({ code, signal });
  }));
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => {
    buffered += d;
    let nl;
    while ((nl = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      lines.push({ line, at: performance.timeOrigin + performance.now() });
      for (const w of [...waiters]) w();
    }
  });
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => {
    stderr = (stderr + d).slice(-20_000);
  });
  const handle = {
    pid: child.pid,
    lines,
    stderr: () => stderr,
    exited,
    ended: () => ended,
    // Resolves with the first line from index `from` on that matches.
    waitForLine(pattern, { from = 0, timeoutMs: limit = 30_000 } = {}) {
      return new Promise((resolve, reject) => {
        const check = () => {
          for (let i = from; i < lines.length; i++) {
            if (pattern.test(lines[i].line)) {
              cleanup();
              resolve({ ...lines[i], index: i });
              return;
            }
          }
        };
        const timer = setTimeout(() => {
          cleanup();
          reject(new Error(`no line matching ${pattern} within ${limit} ms from ${argv[0]}; stderr: ${stderr.trim()}`));
        }, limit);
        const cleanup = () => {
          clearTimeout(timer);
          waiters.delete(check);
        };
        waiters.add(check);
        exited.then(() => {
          if (!waiters.has(check)) return;
          cleanup();
          reject(new Error(`${argv[0]} ended before printing a line matching ${pattern}; stderr: ${stderr.trim()}`));
        });
        check();
      });
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const done = await Promise.race([exited.then(() => true), new Promise((r) => setTimeout(() => r(false), 5000))]);
        if (!done) child.kill('SIGKILL');
      }
      await exited;
    },
  };
  if (!ready) return Promise.resolve(handle);
  return handle.waitForLine(ready, { timeoutMs }).then(
    () => handle,
    async (e) => {
      await handle.stop();
      throw e;
    },
  );
}

// Synchronous wrapper for tools run inside a namespace (sysctl, ip addr in a namespace, ...).
export function execIn(ns, argv) {
  return execFileSync('ip', ['netns', 'exec', ns, ...argv], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// The capture printer of the printing engine's build, listening inside a namespace (or on loopback
// here, `ns` null): `thermal-capture listen --bind IP --port PORT [--out DIR]`; port 0 takes a free
// one. Each finished job (the printer saw the end of the connection) is one entry of jobs():
// {number, bytes, at}; a discovery probe shows as a job of 0 bytes.
export function captureBinary() {
  const build = process.env.TILL_BUILD ?? new URL('../../build', import.meta.url).pathname;
  return `${build}/plugins/thermal-printer/thermal-capture`;
}

export async function startCapturePrinter(ns, { bind = '127.0.0.1', port = 9100, out } = {}) {
  const argv = [captureBinary(), 'listen', '--bind', bind, '--port', String(port), ...(out ? ['--out', out] : [])];
  const proc = await startIn(ns, argv, { ready: /^tcp:\/\// });
  const address = proc.lines.find((l) => l.line.startsWith('tcp://')).line.trim();
  const JOB = /^job (\d+): (\d+) bytes$/;
  const jobs = () =>
    proc.lines
      .map((l) => ({ m: JOB.exec(l.line), at: l.at }))
      .filter((j) => j.m)
      .map((j) => ({ number: Number(j.m[1]), bytes: Number(j.m[2]), at: j.at }));
  return {
    address,
    bind,
    port,
    out,
    proc,
    jobs,
    printed: () => jobs().filter((j) => j.bytes > 0),
    probes: () => jobs().filter((j) => j.bytes === 0).length,
    // Resolves with the printed (non-empty) jobs once there are at least `count`.
    async waitForPrinted(count, { timeoutMs = 60_000 } = {}) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const done = jobs().filter((j) => j.bytes > 0);
        if (done.length >= count) return done;
        if (Date.now() > deadline) throw new Error(`${address}: ${done.length} of ${count} jobs within ${timeoutMs} ms`);
        if (proc.ended()) throw new Error(`the capture printer at ${address} ended: ${proc.stderr().trim()}`);
        const from = proc.lines.length;
        await proc.waitForLine(JOB, { from, timeoutMs: Math.max(1, Math.min(1000, deadline - Date.now())) }).catch(() => undefined);
      }
    },
    // The job's bytes as the printer took them (job-K.bin, once it is saved; needs `out`).
    async bytes(job) {
      const file = path.join(out, `job-${job.number}.bin`);
      for (let i = 0; i < 600 && !existsSync(file); i++) await new Promise((r) => setTimeout(r, 50));
      return readFile(file);
    },
    stop: () => proc.stop(),
  };
}
