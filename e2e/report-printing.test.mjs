// Reports printed as HTML in a real browser: the real till in browser mode with no printer
// known, the UI's report module built on the spot from its sources and run in the till's page,
// the page's frame print() replaced by a spy. The fonts of that frame never report ready, so the
// print has to come from the 3-second deadline; the Ethiopic faces still arrive inline.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { launchChromium, saveShot, watchPage } from './lib/browser.mjs';
import { REPO_DIR, startTill } from './lib/till.mjs';
import { watchPrintJobs } from './lib/tillIpc.mjs';

const EVIL = '<img src=x onerror=alert(1)>';
const AMHARIC = 'ሰላማዊት ተስፋዬ';
const DEADLINE_MS = 3_000;

let till;
let browser;
let page;
let jobs;
let problems;
let scratch;

// The report module and what it imports, bundled as one script that sets window.__reports.
async function reportBundle() {
  const ui = path.join(REPO_DIR, 'ui');
  const { build } = await import(pathToFileURL(path.join(ui, 'node_modules/vite/dist/node/index.js')).href);
  scratch = await mkdtemp(path.join(os.tmpdir(), 'report-bundle-'));
  const entry = path.join(scratch, 'entry.ts');
  await writeFile(entry, `export * from ${JSON.stringify(path.join(ui, 'printing/reportPrinting.ts'))};\n`);
  const out = await build({
    configFile: false,
    root: ui,
    base: '/',
    logLevel: 'error',
    define: { 'process.env.NODE_ENV': '"production"' },
    build: { write: false, minify: false, lib: { entry, formats: ['iife'], name: '__reports', fileName: 'reports' } },
  });
  const chunk = (Array.isArray(out) ? out : [out]).flatMap((o) => o.output).find((o) => o.type === 'chunk');
  assert.ok(chunk, 'the report module did not build');
  return chunk.code;
}

before(async () => {
  const code = await reportBundle();
  // No printer anywhere: CUPS answers nothing, no profile, no main printer.
  till = await startTill({ env: { CUPS_SERVER: path.join(scratch, 'no-cups.sock') } });
  browser = await launchChromium();
  // The till's policy allows its own scripts only; the test's bundle is handed in beside them.
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, bypassCSP: true });
  page = await context.newPage();
  problems = watchPage(page);
  jobs = watchPrintJobs(page);
  await page.goto(till.url);
  await page.waitForFunction(() => !!sessionStorage.getItem('till_browser_token'));
  await page.addScriptTag({ content: code });
  // Every frame the page adds prints into a record; its fonts never say they are ready.
  await page.evaluate(() => {
    window.__printed = [];
    const append = document.body.appendChild.bind(document.body);
    document.body.appendChild = (node) => {
      const out = append(node);
      if (node instanceof HTMLIFrameElement) {
        const added = performance.now();
        const doc = node.contentDocument;
        const fonts = doc.fonts;
        Object.defineProperty(doc, 'fonts', { configurable: true, value: { ready: new Promise(() => {}) } });
        node.contentWindow.print = () => {
          window.__printed.push({
            after: performance.now() - added,
            html: doc.documentElement.outerHTML,
            title: doc.title,
            images: doc.querySelectorAll('img').length,
            faces: [...fonts].map((f) => ({ family: f.family, status: f.status, range: f.unicodeRange })),
          });
        };
      }
      return out;
    };
  });
});

after(async () => {
  await browser?.close();
  await till?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('a Z-report with no printer known prints as HTML at the deadline, escaped, with the Ethiopic faces inline', async () => {
  const report = {
    report_date: '2026-01-05T08:00:00Z',
    period_start: '2026-01-04T06:00:00Z',
    period_end: '2026-01-05T06:00:00Z',
    summary: { total_orders: 42, gross_sales: 12345.5, refunds: 120, net_sales: 12225.5 },
    payment_breakdown: [{ method: 'cash', count: 42, amount: 12345.5, percentage: 100 }],
    employee_activity: [{ employee_name: AMHARIC, orders_count: 40, total_sales: 12000 }, { employee_name: EVIL, orders_count: 2, total_sales: 345.5 }],
  };
  const took = await page.evaluate(async (r) => {
    const start = performance.now();
    await window.__reports.printZReport(r);
    return performance.now() - start;
  }, report);
  const printed = await page.evaluate(() => window.__printed);
  assert.equal(printed.length, 1);
  const [p] = printed;
  assert.ok(p.after >= DEADLINE_MS - 50, `printed after ${p.after} ms, before the deadline`);
  assert.ok(took >= p.after + 1_900, 'the call resolved before the frame was removed');
  assert.equal(await page.locator('iframe').count(), 0, 'the frame is removed');
  assert.equal(p.title, 'Z-Report');
  assert.equal(p.images, 0);
  assert.ok(p.html.includes('&lt;img src=x onerror=alert(1)&gt;'));
  assert.ok(p.html.includes('12,345.50 Birr'));
  assert.ok(!p.html.includes('$'));
  assert.ok(p.html.includes(AMHARIC));
  const noto = p.faces.filter((f) => f.family.includes('Noto Sans Ethiopic'));
  assert.equal(noto.length, 2, JSON.stringify(p.faces));
  assert.ok(noto.some((f) => f.range.includes('U+1200')), JSON.stringify(noto));
  assert.ok(p.faces.some((f) => f.family.includes('Abyssinica SIL')));
  assert.match(p.html, /src:url\(data:font\/woff2;base64,[A-Za-z0-9+/]{1000,}={0,2}\) format\('woff2'\)/);
  // The report's Amharic drew the inline Ethiopic face in before the print.
  assert.ok(noto.some((f) => f.range.includes('U+1200') && f.status === 'loaded'), JSON.stringify(noto));
  assert.equal(jobs.jobs.length, 0, 'nothing went to the till to print');

  // What the dialog would print, as a picture.
  const shot = await browser.newPage({ viewport: { width: 340, height: 900 } });
  await shot.setContent(p.html);
  await shot.evaluate(() => document.fonts.ready);
  await saveShot(shot, 'report-printing-z-report-html', { fullPage: true });
  await shot.close();
  assert.deepEqual(problems.filter((x) => x.startsWith('page error')), []);
});
