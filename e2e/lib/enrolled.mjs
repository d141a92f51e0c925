// A configuration folder holding a till enrolled with a devcloud, made once in browser mode, and
// copies of it: a till started on a copy opens at the sign-in screen, in chromium or in its window.
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { routeCloud } from './cloud.mjs';
import { startTill } from './till.mjs';

// `route`: the page's cloud calls go to this devcloud (it does not listen on the build's address).
export async function enrolledConfig(browser, cloud, { cleanups, route = false }) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'till-enrolled-'));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  const till = await startTill({ env: { TILL_CONFIG_DIR: dir } });
  try {
    const context = await browser.newContext();
    if (route) await routeCloud(context, cloud);
    const page = await context.newPage();
    await page.goto(till.url);
    await page.getByPlaceholder('e.g. A1B2C3D4E5F6').fill(cloud.demo.enrollment_code);
    await page.getByRole('button', { name: 'Enroll device' }).click();
    await page.getByText('Welcome back').waitFor({ timeout: 60_000 });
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
