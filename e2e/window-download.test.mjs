// A page's download in the till's own WebKitGTK window under a private Xvfb: the page saves a
// workbook through an <a download> of a Blob, the way the back office exports its reports. It lands
// in the download folder (TILL_DOWNLOAD_DIR, a private one here) under the page's name without
// replacing the file already there, the page hears the path in its till:download event, and the
// toast tells the user where the file went.
//
// The till starts unenrolled and never signs in: the download needs no cloud.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import XLSX from 'xlsx';
import { ARTIFACTS_DIR, TILL_BINARY } from './lib/till.mjs';
import { connectWindowPage, freePort, remoteDebugEnv } from './lib/windowPage.mjs';
import { startWindowTill, startXvfb, xdotool } from './lib/xvfb.mjs';

const onPath = (tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status === 0;
const NAME = 'Sales 2024-05-01 to 2024-05-07.xlsx';

function workbook(rows) {
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet([['Day', 'Sales (Birr)'], ...rows]), 'Sales by day');
  return XLSX.write(book, { type: 'buffer', bookType: 'xlsx' });
}

const skip = !onPath('Xvfb') ? 'Xvfb is not installed (scripts/setup installs xvfb)' : existsSync(TILL_BINARY) ? false : `${TILL_BINARY} is not built (make till)`;

describe('a page download in the till window', { skip }, () => {
  const cleanups = [];
  let work;
  let downloads;
  let env;
  let till;
  let page;

  before(async () => {
    work = mkdtempSync(path.join(os.tmpdir(), 'window-download-'));
    cleanups.push(() => rmSync(work, { recursive: true, force: true }));
    downloads = path.join(work, 'Downloads');
    mkdirSync(downloads);
    writeFileSync(path.join(downloads, NAME), 'kept');
    const display = await startXvfb(cleanups);
    const port = await freePort();
    const configDir = path.join(work, 'config');
    const runtimeDir = path.join(work, 'runtime');
    mkdirSync(configDir);
    mkdirSync(runtimeDir);
    env = { ...process.env, DISPLAY: display, GDK_BACKEND: 'x11' };
    till = startWindowTill({
      binary: TILL_BINARY,
      display,
      configDir,
      runtimeDir,
      cleanups,
      env: { TILL_DOWNLOAD_DIR: downloads, ...remoteDebugEnv(port) },
      limitMs: 180_000,
    });
    page = await connectWindowPage(port, { timeoutMs: 120_000 });
    cleanups.push(() => page.close());
    // An unenrolled till opens on the enrollment screen.
    await page.waitFor(`document.body.innerText.includes('Set up this device')`, 'the enrollment screen', 90_000);
    await page.evaluate(`(() => { window.__downloads = []; addEventListener('till:download', (e) => window.__downloads.push(e.detail)); return true; })()`);
  });

  after(async () => {
    if (till) await till.stop();
    for (const c of cleanups.splice(0).reverse()) await c();
  });

  // The page saves the bytes under `name` and answers the event's detail.
  async function save(bytes, name) {
    const n = await page.evaluate('window.__downloads.length');
    await page.evaluate(`(() => {
      const bin = atob(${JSON.stringify(Buffer.from(bytes).toString('base64'))});
      const data = Uint8Array.from(bin, (c) => c.charCodeAt(0));
      const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob([data], { type: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet' }));
      a.download = ${JSON.stringify(name)};
      document.body.append(a);
      a.click();
      a.remove();
      return true;
    })()`);
    await page.waitFor(`window.__downloads.length > ${n}`, `the till:download event of ${name}`, 60_000);
    return page.evaluate(`window.__downloads[${n}]`);
  }

  test('the workbook lands beside the file of that name, the page hears its path and the toast says where', async () => {
    try {
      const first = workbook([['2024-05-01', 1250.5], ['2024-05-02', 980]]);
      const detail = await save(first, NAME);
      const saved = path.join(downloads, 'Sales 2024-05-01 to 2024-05-07 (2).xlsx');
      assert.deepEqual(detail, { ok: true, path: saved });
      assert.deepEqual(readFileSync(saved), first, 'the file holds the page’s bytes');
      const sheet = XLSX.read(readFileSync(saved)).Sheets['Sales by day'];
      assert.deepEqual(XLSX.utils.sheet_to_json(sheet, { header: 1 }), [['Day', 'Sales (Birr)'], ['2024-05-01', 1250.5], ['2024-05-02', 980]]);
      assert.equal(readFileSync(path.join(downloads, NAME), 'utf8'), 'kept', 'the file already there is untouched');

      await page.waitFor(`document.body.innerText.includes(${JSON.stringify(`Saved to ${saved}`)})`, 'the toast with the path');
      await new Promise((r) => setTimeout(r, 500)); // the toast's entry animation, for the picture only
      shot('window-download-toast');

      const second = workbook([['2024-05-03', 10]]);
      const again = await save(second, NAME);
      const third = path.join(downloads, 'Sales 2024-05-01 to 2024-05-07 (3).xlsx');
      assert.deepEqual(again, { ok: true, path: third });
      assert.deepEqual(readFileSync(third), second);
      assert.deepEqual(readdirSync(downloads).sort(), [NAME, path.basename(saved), path.basename(third)].sort(), 'nothing else is left in the folder');
    } catch (e) {
      e.message += `\nthe window's log:\n${till.output().slice(-6000)}`;
      throw e;
    }
  });

  function shot(name) {
    if (!onPath('import')) return;
    const id = xdotool(['search', '--onlyvisible', '--name', '^Kavrel Services$'], env).split('\n')[0].trim();
    if (!id) return;
    mkdirSync(ARTIFACTS_DIR, { recursive: true });
    spawnSync('import', ['-window', id, path.join(ARTIFACTS_DIR, `${name}.png`)], { env });
  }
});
