// One devcloud per test file: started before the file's first test, reset before each test and
// stopped after the last. The answer stands for the running devcloud once the file's tests run.
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { startDevcloud, type RunningDevcloud } from '../../../devcloud/testing/devcloud.mjs';

export function devcloudPerFile(): RunningDevcloud {
  let running: RunningDevcloud | null = null;
  const live = (): RunningDevcloud => {
    if (!running) throw new Error('the devcloud of this test file is not running');
    return running;
  };
  beforeAll(async () => {
    running = await startDevcloud();
  });
  afterAll(async () => {
    await running?.stop();
    running = null;
  });
  beforeEach(async () => {
    await live().reset();
  });
  return new Proxy({} as RunningDevcloud, {
    get(_target, name) {
      const cloud = live();
      const value = Reflect.get(cloud, name, cloud);
      return typeof value === 'function' ? value.bind(cloud) : value;
    },
  });
}
