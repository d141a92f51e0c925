// Debian's chromium, driven by playwright-core, for the flows and the benchmarks.
import { accessSync, constants } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { ARTIFACTS_DIR } from './till.mjs';

// Quiet, offline start-up: no first-run, no background updates or sync. The sandbox flag comes
// from playwright itself.
export const CHROMIUM_ARGS = [
  '--headless',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    if (!dir) continue;
    const candidate = path.join(dir, 'chromium');
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      /* not here */
    }
  }
  throw new Error('chromium is not on PATH (scripts/setup installs Debian\'s chromium)');
}

export function launchChromium(options = {}) {
  return chromium.launch({ executablePath: findChromium(), headless: true, args: CHROMIUM_ARGS, ...options });
}

// Collects what went wrong inside a page, so a flow can assert that nothing did; several pages
// may share one list.
export function watchPage(page, problems = []) {
  // The first frames of the stack say which code left the error unhandled.
  page.on('pageerror', (e) => {
    const frames = String(e.stack ?? '').split('\n').slice(1, 4).map((l) => l.trim()).join(' < ');
    problems.push(`page error: ${e.message}${frames ? ` (at ${frames})` : ''}`);
  });
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console error: ${m.text()}`);
  });
  page.on('requestfailed', (r) => problems.push(`request failed: ${new URL(r.url()).pathname} ${r.failure()?.errorText}`));
  return problems;
}

// Waits until what moves on the page has arrived (toasts slide in); endless animations such as
// spinners are left turning. For screenshots that show the page at rest.
export function animationsDone(page) {
  return page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => undefined)),
    ),
  );
}

// A picture of the page kept as `<name>.png` in the artifacts folder; `settle` waits for what
// moves to arrive first. `small` also keeps `<name>-1024x600.png`, the page laid out on the
// smallest counter screen, and puts the page back at its own size. The other options are
// playwright's.
export async function saveShot(page, name, { settle = false, small = false, ...options } = {}) {
  if (settle) await animationsDone(page);
  await mkdir(ARTIFACTS_DIR, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS_DIR, `${name}.png`), ...options });
  const size = page.viewportSize();
  if (!small || !size || (size.width === 1024 && size.height === 600)) return;
  await page.setViewportSize({ width: 1024, height: 600 });
  try {
    await animationsDone(page);
    await page.screenshot({ path: path.join(ARTIFACTS_DIR, `${name}-1024x600.png`), ...options });
  } finally {
    await page.setViewportSize(size);
  }
}
