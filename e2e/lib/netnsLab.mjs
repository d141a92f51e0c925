// Network namespaces for flows and benchmarks that need a LAN of their own: a set named
// "<prefix><pid>-<role>" that is removed again when the set is closed or the process ends (its
// processes are killed first, or a namespace would outlive its name). Leftovers of a run that died
// (its pid is gone) are removed before a new set is made; those of a run still going are left
// alone. Nothing here links a namespace to the machine's interfaces.
import { spawnSync } from 'node:child_process';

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
