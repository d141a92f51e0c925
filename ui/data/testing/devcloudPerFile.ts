// One devcloud per test file: started before the file's first test, reset before each test and
// stopped after the last. The answer stands for the running devcloud once the file's tests run.
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { startDevcloud, type RunningDevcloud } from '../../../devcloud/testing/devcloud.mjs';
import { liveProxy } from './liveProxy';

export function devcloudPerFile(options?: Parameters<typeof startDevcloud>[0]): RunningDevcloud {
  let running: RunningDevcloud | null = null;
  beforeAll(async () => {
    running = await startDevcloud(options);
  });
  afterAll(async () => {
    await running?.stop();
    running = null;
  });
  beforeEach(async () => {
    if (!running) throw new Error('the devcloud of this test file did not start');
    await running.reset();
  });
  return liveProxy(() => running, 'the devcloud of this test file');
}
