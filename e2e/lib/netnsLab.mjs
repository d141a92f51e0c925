// Network namespaces for flows and benchmarks that need a LAN of their own: a set named
// "<prefix><pid>-<role>" that is removed again when the set is closed or the process ends (its
// processes are killed first, or a namespace would outlive its name). Leftovers of a run that died
// (its pid is gone) are removed before a new set is made; those of a run still going are left
// alone. Nothing here links a namespace to the machine's interfaces.
import { spawn, spawnSync } from 'node:child_process';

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

// A test LAN: in `till` the bridge lan0 holding `tillCidr`; per printer {port, dev, mac, ip} a
// link from the bridge into `printers`, where each interface answers ARP for its own address only
// (so each address keeps its printer's MAC in the till's neighbour table).
export function buildPrinterLan(nets, till, printers, tillCidr, list) {
  nets.ip(till, 'link', 'add', 'lan0', 'type', 'bridge');
  nets.ip(till, 'addr', 'add', tillCidr, 'dev', 'lan0');
  nets.ip(till, 'link', 'set', 'lan0', 'up');
  nets.sysctl(printers, 'net.ipv4.conf.all.arp_ignore', 1);
  nets.sysctl(printers, 'net.ipv4.conf.all.arp_announce', 2);
  for (const p of list) {
    nets.ip(till, 'link', 'add', p.port, 'type', 'veth', 'peer', 'name', p.dev, 'netns', printers);
    nets.ip(till, 'link', 'set', p.port, 'master', 'lan0');
    nets.ip(till, 'link', 'set', p.port, 'up');
    nets.ip(printers, 'link', 'set', p.dev, 'address', p.mac);
    nets.ip(printers, 'addr', 'add', `${p.ip}/24`, 'dev', p.dev);
    nets.ip(printers, 'link', 'set', p.dev, 'up');
  }
}

// A link with carrier and an address, both ends in `ns`, and a default route over it to a gateway
// nobody answers for: chromium counts a machine with loopback alone as offline, the till's window
// (GLib's network monitor) one without a default route. Nothing leaves the namespace, and no
// printer is looked for on it (TILL_LAN_INTERFACES stays empty). `net` is the first three parts
// of an IPv4 address ("10.79.9").
export function addOnlineLink(nets, ns, dev, net) {
  const peer = `${dev}p`;
  nets.ip(ns, 'link', 'add', dev, 'type', 'veth', 'peer', 'name', peer);
  nets.ip(ns, 'addr', 'add', `${net}.1/24`, 'dev', dev);
  for (const d of [dev, peer]) nets.ip(ns, 'link', 'set', d, 'up');
  nets.ip(ns, 'route', 'add', 'default', 'via', `${net}.2`, 'dev', dev);
}

// Runs the test file `file` again inside namespace `ns`, its output TAP text of its own (not
// reported to this file's runner) copied to stderr; resolves with {code, output}.
export async function runInside(ns, file, env) {
  const { NODE_TEST_CONTEXT: _runner, ...base } = process.env;
  const child = spawn('ip', ['netns', 'exec', ns, process.execPath, '--test-reporter=tap', file], {
    env: { ...base, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const keep = (d) => {
    output += d;
    process.stderr.write(d);
  };
  child.stdout.setEncoding('utf8').on('data', keep);
  child.stderr.setEncoding('utf8').on('data', keep);
  const code = await new Promise((resolve) => child.on('exit', (c, s) => resolve(c ?? s)));
  return { code, output };
}

// The namespaces of this run that are still listed (none once the set is closed).
export function leftoverNamespaces(prefix) {
  return listNamespaces().filter((n) => n.startsWith(`${prefix}${process.pid}-`));
}
