// Runs the sync benchmark only (bench/sync/run); never part of the tests.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  root: fileURLToPath(new URL('..', import.meta.url)),
  test: {
    environment: 'happy-dom',
    include: ['data/syncBench.perf.ts'],
    testTimeout: 600_000,
    hookTimeout: 120_000,
  },
});
