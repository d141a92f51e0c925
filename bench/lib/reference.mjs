// What every node benchmark does with its figures: print them beside the reference run's
// (bench/reference/NAME.json) with the ratio, keep them under the build folder, and write the
// reference when there is none yet (or when BENCH_WRITE_REFERENCE=1).
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { REPO_DIR } from '../../e2e/lib/till.mjs';

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

export function machine() {
  return { cpu: os.cpus()[0]?.model ?? 'unknown', cores: os.cpus().length, memory_gib: Math.round(os.totalmem() / 2 ** 30), node: process.version };
}

/** result: {bench, when, machine, runs, metrics: {name: {value, unit, note?}}}. */
export async function reportAgainstReference(result, { build, title }) {
  const reference = path.join(REPO_DIR, 'bench', 'reference', `${result.bench}.json`);
  const results = path.join(build, 'bench', `${result.bench}.json`);
  let ref = null;
  try {
    ref = JSON.parse(await readFile(reference, 'utf8'));
  } catch {
    /* no reference yet */
  }
  const rows = Object.entries(result.metrics).map(([name, m]) => {
    const r = ref?.metrics?.[name]?.value;
    return {
      metric: name,
      value: `${m.value.toFixed(1)} ${m.unit}`,
      reference: r === undefined ? '-' : `${r.toFixed(1)} ${m.unit}`,
      ratio: r ? (m.value / r).toFixed(2) : '-',
    };
  });
  const keys = ['metric', 'value', 'reference', 'ratio'];
  const widths = keys.map((k) => Math.max(k.length, ...rows.map((r) => r[k].length)));
  const line = (r) => keys.map((k, i) => String(r[k]).padEnd(widths[i])).join('  ');
  console.log(title);
  console.log(line({ metric: 'metric', value: 'value', reference: 'reference', ratio: 'ratio' }));
  for (const r of rows) console.log(line(r));

  await mkdir(path.dirname(results), { recursive: true });
  await writeFile(results, JSON.stringify(result, null, 2) + '\n');
  console.log(`results: ${path.relative(REPO_DIR, results)}`);
  if (!ref || process.env.BENCH_WRITE_REFERENCE === '1') {
    await mkdir(path.dirname(reference), { recursive: true });
    await writeFile(reference, JSON.stringify(result, null, 2) + '\n');
    console.log(`reference written: ${path.relative(REPO_DIR, reference)}`);
  }
}
