// The menu import page with a 2,000-row sheet, in chromium against the real till in browser mode
// and a devcloud: from choosing the file to "Imported 2,000 items" (the local menu is stored by
// then), the time of each phase, the longest main-thread task meanwhile (long-task observer),
// and how soon each progress change is painted. The import button is pressed by the page itself
// the moment it appears, so no driver latency is counted.
import { createRequire } from 'node:module';
import path from 'node:path';
import { launchChromium } from '../../e2e/lib/browser.mjs';
import { routeCloud, startDevcloud } from '../../e2e/lib/cloud.mjs';
import { localRows } from '../../e2e/lib/tillIpc.mjs';
import { openAdminPage } from '../../e2e/lib/adminPage.mjs';
import { REPO_DIR, startTill } from '../../e2e/lib/till.mjs';
import { machine, median, reportAgainstReference } from '../lib/reference.mjs';

const BUILD = path.resolve(REPO_DIR, process.argv[2] ?? 'build');
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const ROWS = Number(process.env.BENCH_ROWS ?? 2000);
const WAIT = { timeout: 120_000 };
const XLSX = createRequire(path.join(REPO_DIR, 'ui', 'package.json'))('xlsx');


function sheet(prefix) {
  const rows = [['Name', 'Price', 'Category', 'Main Category', 'SKU', 'Barcode', 'Available', 'Notes']];
  for (let i = 1; i <= ROWS; i++) {
    const fresh = i % 4 === 0;
    rows.push([
      `${prefix} item ${i}`,
      10 + (i % 300) + (i % 4) * 0.25,
      fresh ? `${prefix} category ${i % 10}` : ['Hot Drinks', 'Juices', 'Breakfast'][i % 3],
      fresh ? 'Food' : '',
      `SKU-${i}`,
      String(100000 + i),
      i % 9 ? 'yes' : 'no',
      i % 5 ? '' : 'less sugar; extra hot',
    ]);
  }
  const wb = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet(rows), 'Menu');
  return XLSX.write(wb, { type: 'buffer', bookType: 'xlsx' }).toString('base64');
}

// In the page: watch long tasks and the progress line, choose the file, press Import as soon as
// it shows, and answer the timeline once "Imported N items" is on screen.
function importInPage({ base64, rows }) {
  return new Promise((resolve, reject) => {
    const longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) longTasks.push({ start: e.startTime, duration: e.duration });
    }).observe({ type: 'longtask' });
    const marks = [];
    let lastText = null;
    let pressed = false;
    const done = `Imported ${rows.toLocaleString('en-US')} items`;
    // The file is made before the clock starts: that is the bench's work, not the page's.
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const file = new File([bytes], 'bench-menu.xlsx', { type: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet' });
    const t0 = performance.now();
    const observer = new MutationObserver(() => {
      const status = document.querySelector('[data-testid="import-status"]');
      const phase = document.querySelector('[data-testid="import-progress"]')?.getAttribute('data-phase') ?? null;
      const text = status?.textContent ?? null;
      if (text !== null && text !== lastText) {
        lastText = text;
        const mark = { phase, text, changed: performance.now() - t0, painted: null };
        marks.push(mark);
        // The frame after the change has been drawn once the next task after its animation frame runs.
        requestAnimationFrame(() => setTimeout(() => (mark.painted = performance.now() - t0), 0));
      }
      const problems = document.querySelector('[data-testid="import-problems"]');
      if (problems) return finish(new Error(`the sheet was refused: ${problems.textContent.slice(0, 300)}`));
      const button = [...document.querySelectorAll('button')].find((b) => b.textContent === `Import ${rows.toLocaleString('en-US')} items`);
      if (button && !pressed) {
        pressed = true;
        marks.push({ phase: 'preview', text: 'preview shown', changed: performance.now() - t0, painted: null });
        button.click();
      }
      const card = document.querySelector('[data-testid="import-done"]');
      if (card && card.textContent.includes(done)) {
        const end = performance.now() - t0;
        requestAnimationFrame(() => setTimeout(() => finish(null, end), 0));
      }
    });
    let finished = false;
    function finish(error, end) {
      if (finished) return;
      finished = true;
      observer.disconnect();
      if (error) return reject(error);
      // Long tasks reach the observer a little later than they end.
      setTimeout(() => {
        const during = longTasks.filter((t) => t.start >= t0 && t.start <= t0 + end + 1);
        resolve({ end, marks, longTasks: during.map((t) => t.duration), longTaskAt: during.map((t) => [Math.round(t.start - t0), Math.round(t.duration)]) });
      }, 100);
    }
    observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    const input = document.querySelector('input[type="file"]');
    const transfer = new DataTransfer();
    transfer.items.add(file);
    input.files = transfer.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
  });
}

async function oneRun(browser, cloud, n) {
  await cloud.reset();
  const till = await startTill();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    await routeCloud(context, cloud);
    const page = await context.newPage();
    await openAdminPage(page, till, cloud, '/dashboard/menu/bulk-import', 'Menu Bulk Import');
    const timeline = await page.evaluate(importInPage, { base64: sheet(`Bench ${n}`), rows: ROWS });
    const stored = await localRows(till, "SELECT count(*) AS n FROM menuItems WHERE name LIKE 'Bench %'");
    if (stored[0].n !== ROWS) throw new Error(`the local menu holds ${stored[0].n} imported items, not ${ROWS}`);
    return timeline;
  } finally {
    await context.close();
    await till.stop();
  }
}

function phases(t) {
  const first = (phase) => t.marks.find((m) => m.phase === phase)?.changed;
  const reading = first('reading');
  const checking = first('checking');
  const preview = first('preview');
  const sending = first('sending');
  const saving = first('saving');
  // Each progress change until it is on screen; and the longest stretch without a repaint.
  const painted = t.marks.filter((m) => m.painted !== null);
  const paintLags = painted.map((m) => m.painted - m.changed);
  const paintTimes = [0, ...painted.map((m) => m.painted), t.end];
  let gap = 0;
  for (let i = 1; i < paintTimes.length; i++) gap = Math.max(gap, paintTimes[i] - paintTimes[i - 1]);
  return {
    total: t.end,
    firstProgress: painted[0]?.painted ?? t.end,
    reading: checking - reading,
    checking: preview - checking,
    toSending: sending - preview,
    sending: saving - sending,
    saving: t.end - saving,
    longestTask: Math.max(0, ...t.longTasks),
    longTasks: t.longTasks.length,
    paintLagMax: Math.max(0, ...paintLags),
    repaintGapMax: gap,
    repaints: painted.length,
  };
}

async function main() {
  const cloud = await startDevcloud();
  const browser = await launchChromium();
  const runs = [];
  try {
    await oneRun(browser, cloud, 0); // warm chromium, the till and devcloud
    for (let i = 1; i <= RUNS; i++) {
      const t = await oneRun(browser, cloud, i);
      if (process.env.BENCH_VERBOSE) console.log(JSON.stringify({ marks: t.marks, longTasks: t.longTaskAt }, null, 1));
      runs.push(phases(t));
    }
  } finally {
    await browser.close();
    await cloud.stop();
  }
  const m = (key) => median(runs.map((r) => r[key]));
  const metrics = {
    choose_to_imported_ms: { value: m('total'), unit: 'ms', note: `${ROWS} rows; aim under 10000` },
    first_progress_painted_ms: { value: m('firstProgress'), unit: 'ms', note: 'from choosing the file; aim under 300' },
    reading_ms: { value: m('reading'), unit: 'ms' },
    checking_ms: { value: m('checking'), unit: 'ms', note: 'with the cloud menu fetched and stored' },
    preview_to_sending_ms: { value: m('toSending'), unit: 'ms' },
    sending_ms: { value: m('sending'), unit: 'ms' },
    saving_here_ms: { value: m('saving'), unit: 'ms' },
    longest_main_thread_task_ms: { value: Math.max(...runs.map((r) => r.longestTask)), unit: 'ms', note: 'worst run; aim under 200' },
    long_tasks_per_run: { value: m('longTasks'), unit: 'tasks' },
    progress_paint_lag_max_ms: { value: Math.max(...runs.map((r) => r.paintLagMax)), unit: 'ms', note: 'a progress change until drawn, worst run' },
    progress_text_gap_max_ms: { value: Math.max(...runs.map((r) => r.repaintGapMax)), unit: 'ms', note: 'longest time between two progress texts drawn, worst run (the bar moves meanwhile)' },
    progress_repaints_per_run: { value: m('repaints'), unit: 'paints' },
  };
  const result = {
    bench: 'menu-import',
    when: new Date().toISOString(),
    machine: machine(),
    runs: { runs: RUNS, rows: ROWS, statistic: 'median of the runs unless noted' },
    metrics,
  };

  await reportAgainstReference(result, { build: BUILD, title: `menu import (${ROWS} rows, ${RUNS} runs)` });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
