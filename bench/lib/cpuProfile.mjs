// One step of a page benchmark under chromium's CPU profiler: the profile kept as `file`, and the
// heaviest functions by self time (the bundle is minified: names with their place in it).
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';

/** Runs `step()` under the profiler; answers its value and the `most` heaviest [function, ms]. */
export async function underProfiler(page, file, step, most = 15) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  const value = await step();
  const { profile } = await cdp.send('Profiler.stop');
  await cdp.detach();
  await mkdir(path.dirname(file), { recursive: true });
  await writeFile(file, JSON.stringify(profile));
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const gaps = profile.timeDeltas;
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${path.basename(f.url || '')}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (gaps[i] ?? 0) / 1000);
  });
  return { value, heaviest: [...self].sort((a, b) => b[1] - a[1]).slice(0, most) };
}

export function printHeaviest(heaviest) {
  for (const [key, t] of heaviest) console.log(`  ${t.toFixed(0).padStart(7)} ms  ${key}`);
}
