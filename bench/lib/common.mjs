// Small pieces the node benchmarks share: a list of clean-ups run when the process ends, the
// median, whether a loopback port is free, and a run inside a network namespace of its own.
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { Namespaces, addOnlineLink, namespaceSkipReason } from '../../e2e/lib/netnsLab.mjs';

export const cleanups = [];
process.on('exit', () => {
  while (cleanups.length) {
    try {
      cleanups.pop()();
    } catch {
      /* already gone */
    }
  }
});

// The median of the finite values; NaN when there is none.
export function median(xs) {
  const s = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!s.length) return NaN;
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

export function portFree(port) {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.once('error', () => resolve(false));
    s.listen(port, '127.0.0.1', () => s.close(() => resolve(true)));
  });
}

// Runs `main` here when `insideFlag` is set in the environment (or no namespace can be made, not
// being root); otherwise runs the benchmark file `file` again inside a network namespace of its own
// (loopback and a link that goes nowhere), where the build's cloud port is always free. Exits the
// process with the benchmark's code.
export function runInOwnNamespace({ file, prefix, net, insideFlag, main }) {
  const inside = async () => {
    const nets = new Namespaces(prefix);
    try {
      const ns = nets.add('bench');
      addOnlineLink(nets, ns, 'bench0', net);
      const child = spawn('ip', ['netns', 'exec', ns, process.execPath, file, ...process.argv.slice(2)], {
        env: { ...process.env, [insideFlag]: '1' },
        stdio: 'inherit',
      });
      return (await new Promise((resolve) => child.on('exit', (c) => resolve(c)))) ?? 1;
    } finally {
      nets.close();
    }
  };
  const entry = process.env[insideFlag] || namespaceSkipReason() ? main().then(() => process.exitCode ?? 0) : inside();
  entry.then(
    (code) => process.exit(code),
    (e) => {
      console.error(`${path.basename(path.dirname(file))} bench failed: ${e.stack ?? e.message}`);
      process.exit(1);
    },
  );
}
