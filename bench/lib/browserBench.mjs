// The frame of a browser benchmark: the till in browser mode with its own devcloud, a body that
// measures, the result kept beside the reference run, and the process's exit code.
import { existsSync } from 'node:fs';
import os from 'node:os';
import { startTillFlow } from '../../e2e/lib/enrolled.mjs';
import { TILL_BINARY } from '../../e2e/lib/till.mjs';
import { cleanups } from './common.mjs';
import { machine, reportAgainstReference } from './reference.mjs';

/**
 * Runs `body({flow, page, cloud, till})`, which answers {runs, metrics}; prints the metrics
 * against bench/reference/NAME.json and exits 0, or 1 with the failure.
 */
export function runBrowserBench(name, { build, viewport = { width: 1440, height: 900 } }, body) {
  const main = async () => {
    if (!existsSync(TILL_BINARY)) throw new Error(`${TILL_BINARY} is not built (make till)`);
    const loadBefore = os.loadavg()[0];
    const flow = await startTillFlow({ viewport, tillEnv: { TILL_LOG: 'warn' } });
    cleanups.push(() => void flow.stop());
    try {
      const { runs, metrics } = await body({ flow, page: flow.page, cloud: flow.cloud, till: flow.till });
      const result = {
        bench: name,
        when: new Date().toISOString(),
        machine: { ...machine(), load_before: Number(loadBefore.toFixed(1)), load_after: Number(os.loadavg()[0].toFixed(1)) },
        runs,
        metrics,
      };
      await reportAgainstReference(result, { build, title: `${name} figures against the reference run:` });
      for (const [metric, m] of Object.entries(metrics)) console.log(`${name}: ${metric.padEnd(28)} ${m.value.toFixed(0).padStart(7)} ${m.unit}${m.aim === undefined ? '' : `  (aim: at most ${m.aim})`}`);
      // A metric with an `aim` (the most it may be) fails the bench when it is above it.
      const missed = Object.entries(metrics).filter(([, m]) => m.aim !== undefined && !(m.value <= m.aim));
      if (missed.length > 0) throw new Error(`aims not met: ${missed.map(([k, m]) => `${k} ${m.value.toFixed(0)} > ${m.aim}`).join(', ')}`);
    } finally {
      await flow.stop();
    }
  };
  main().then(
    () => process.exit(0),
    (e) => {
      console.error(`${name} bench failed: ${e.stack ?? e.message}`);
      process.exit(1);
    },
  );
}
