// Runs once before the test files (vite.config.ts, test.globalSetup): compiles devcloud when its
// sources changed, so the files that start one do not each compile it at the same moment.
import { ensureBuilt } from '../../../devcloud/build.mjs';

export default async function setup(): Promise<void> {
  await ensureBuilt();
}
