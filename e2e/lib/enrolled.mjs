// A flow's till in chromium, enrolled with a devcloud of the flow's own; and a configuration
// folder holding an enrolled till, made once in browser mode, with copies of it: a till started
// on a copy opens at the sign-in screen, in chromium or in its window.
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { enrollDevice } from './adminPage.mjs';
import { launchChromium, watchPage } from './browser.mjs';
import { routeCloud, routeCloudRealtime, startDevcloud } from './cloud.mjs';
import { startTill } from './till.mjs';

/**
 * Starts a private devcloud, the till in browser mode and chromium (or uses `browser`, which the
 * flow then closes itself), and opens a page whose cloud calls go to that devcloud, enrolled
 * unless `enroll` is false.
 * `prepare(cloud)` runs before the till starts; `onContext(context)` before the cloud is routed;
 * `realtime` carries the realtime channel too. Every page it opens reports into `problems`
 * (see watchPage) and its uncaught errors' messages into `pageErrors`. `stop()` ends what it
 * started, the last first.
 */
export async function startTillFlow({
  browser,
  tillEnv = {},
  viewport = { width: 1024, height: 600 },
  realtime = false,
  enroll = true,
  prepare,
  onContext,
} = {}) {
  const stops = [];
  const flow = {
    problems: [],
    pageErrors: [],
    async stop() {
      for (const stop of stops.splice(0).reverse()) await stop();
    },
    // Another browser profile on the same till, watched like the first.
    async openPage() {
      const context = await flow.browser.newContext({ viewport });
      if (onContext) await onContext(context);
      await routeCloud(context, flow.cloud);
      if (realtime) await routeCloudRealtime(context, flow.cloud, flow.till.origin);
      const page = await context.newPage();
      watchPage(page, flow.problems);
      page.on('pageerror', (e) => flow.pageErrors.push(e.message));
      return { context, page };
    },
  };
  try {
    flow.cloud = await startDevcloud();
    stops.push(() => flow.cloud.stop());
    if (prepare) await prepare(flow.cloud);
    flow.till = await startTill({ env: tillEnv });
    stops.push(() => flow.till.stop());
    if (browser) flow.browser = browser;
    else {
      flow.browser = await launchChromium();
      stops.push(() => flow.browser.close());
    }
    Object.assign(flow, await flow.openPage());
    if (enroll) await enrollDevice(flow.page, flow.till, flow.cloud);
    return flow;
  } catch (e) {
    await flow.stop();
    throw e;
  }
}

// `route`: the page's cloud calls go to this devcloud (it does not listen on the build's address).
export async function enrolledConfig(browser, cloud, { cleanups, route = false }) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'till-enrolled-'));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  const till = await startTill({ env: { TILL_CONFIG_DIR: dir } });
  try {
    const context = await browser.newContext();
    if (route) await routeCloud(context, cloud);
    const page = await context.newPage();
    await enrollDevice(page, till, cloud, { timeout: 60_000 });
    await context.close();
  } finally {
    await till.stop();
  }
  return dir;
}

export function copyConfig(seed, cleanups) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'till-config-copy-'));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  cpSync(seed, dir, { recursive: true });
  return dir;
}
