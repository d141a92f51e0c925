// Small pieces the node benchmarks share: a list of clean-ups run when the process ends, the
// median, and whether a loopback port is free.
import net from 'node:net';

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
