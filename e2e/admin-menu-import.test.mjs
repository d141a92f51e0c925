// The menu's bulk import in chromium: the sheet worker's time limit and cancelling (on a page
// Vite serves from the UI's sources), then the page itself against the real till in browser mode
// and a private devcloud: a good sheet imported and stored here, a bad one listing its rows with
// nothing stored, and offline nothing to import.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { launchChromium, saveShot } from './lib/browser.mjs';
import { startTillFlow } from './lib/enrolled.mjs';
import { localRows } from './lib/tillIpc.mjs';
import { openAdminPage } from './lib/adminPage.mjs';
import { REPO_DIR } from './lib/till.mjs';

const WAIT = { timeout: 60_000 };
const UI_DIR = path.join(REPO_DIR, 'ui');
const fromUi = createRequire(path.join(UI_DIR, 'package.json'));
const XLSX = fromUi('xlsx');

let browser;
let files;

before(async () => {
  browser = await launchChromium();
  files = await mkdtemp(path.join(os.tmpdir(), 'menu-import-'));
});

after(async () => {
  await browser?.close();
  if (files) await rm(files, { recursive: true, force: true });
});

/** Writes a workbook of rows (first row the header) as `name` (.xlsx or .csv). */
async function writeSheet(dir, name, rows) {
  const file = path.join(dir, name);
  const ws = XLSX.utils.aoa_to_sheet(rows);
  if (name.endsWith('.csv')) await writeFile(file, XLSX.utils.sheet_to_csv(ws));
  else {
    const wb = XLSX.utils.book_new();
    XLSX.utils.book_append_sheet(wb, ws, 'Menu');
    await writeFile(file, XLSX.write(wb, { type: 'buffer', bookType: 'xlsx' }));
  }
  return file;
}

describe('the sheet worker in chromium', () => {
  let vite;
  let page;
  before(async () => {
    const { createServer } = await import(pathToFileURL(fromUi.resolve('vite')).href);
    vite = await createServer({ root: UI_DIR, configFile: false, logLevel: 'error', cacheDir: path.join(files, 'vite'), server: { host: '127.0.0.1', port: 0, strictPort: false } });
    await vite.listen();
    const { port } = vite.httpServer.address();
    page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${port}/admin/menu/import/testing/workerLimit.html`);
    await page.getByText('ready', { exact: true }).waitFor(WAIT);
  });
  after(async () => {
    await page?.close();
    await vite?.close();
  });

  test('a reader past its time limit is ended and the page told why', async () => {
    const r = await page.evaluate(() => window.limitCase());
    assert.equal(r.answer.ok, false);
    assert.match(r.answer.error, /^Reading the file took too long/);
    assert.equal(r.ticksAfter, 0, 'the worker kept running after its time limit');
  });

  test('cancelling ends the reader', async () => {
    assert.deepEqual(await page.evaluate(() => window.cancelCase()), { cancelled: true, ticksAfter: 0 });
  });

  test('the real reader answers with plain rows', async () => {
    assert.deepEqual(await page.evaluate(() => window.readCase()), {
      ok: true,
      rows: [{ row: 2, cells: { name: 'Tea', price: '12.50', category: 'Hot Drinks' } }],
      ignoredColumns: ['Colour'],
    });
  });
});

describe('the import page against the till', () => {
  let flow;
  let cloud;
  let till;
  let page;
  let problems;
  let cloudToken;

  const shot = (name) => saveShot(page, `menu-import-${name}`, { fullPage: true });
  const cloudMenu = async () => (await cloud.api('GET', '/menu/cafe', { token: cloudToken })).body.data.menuItems;
  const importPosts = async () => (await cloud.log()).filter((e) => e.path === '/api/menu/import');
  const choose = async (file) => {
    await page.getByLabel('Spreadsheet file').setInputFiles(file);
  };

  before(async () => {
    flow = await startTillFlow({
      browser,
      enroll: false,
      prepare: async (c) => {
        ({ token: cloudToken } = await c.enroll('Flow reader'));
      },
    });
    ({ cloud, till, page, problems } = flow);
    await openAdminPage(page, till, cloud, '/dashboard/menu/bulk-import', 'Menu Bulk Import');
  });

  after(() => flow?.stop());

  test('a bad sheet lists its rows and nothing is sent or stored', async () => {
    const before = (await cloudMenu()).length;
    const file = await writeSheet(files, 'bad-menu.xlsx', [
      ['Name', 'Price', 'Category', 'Main Category'],
      ['Flat White', 60, 'Hot Drinks', ''],
      ['macchiato', 45, 'Hot Drinks', ''],
      ['Scone', '1,250', 'Pastries', 'Food'],
      ['Flat  white', 61, 'Hot Drinks', ''],
      ['Baklava', 80, 'Sweets', 'Desserts'],
      ['', 10, 'Hot Drinks', ''],
    ]);
    await choose(file);
    await page.getByTestId('import-problems').waitFor(WAIT);
    const listed = await page.getByRole('list', { name: 'Problems' }).getByRole('listitem').allTextContents();
    assert.deepEqual(listed, [
      'Row 3: macchiato is already on the menu',
      'Row 4: Price must be a plain number of 0 or more with at most two decimals (found "1,250")',
      'Row 5: Flat  white is also in row 2',
      'Row 6: unknown main category Desserts',
      'Row 7: Name is missing',
    ]);
    await page.getByText('5 problems found — nothing was imported').waitFor(WAIT);
    assert.equal(await page.getByRole('button', { name: /^Import / }).count(), 0);
    await shot('bad-sheet');
    assert.deepEqual(await importPosts(), []);
    assert.equal((await cloudMenu()).length, before);
  });

  test('a good sheet is previewed, imported in one request and stored on this till', async () => {
    const before = (await cloudMenu()).length;
    const rows = [['Name', 'Price', 'Category', 'Main Category', 'SKU', 'Available', 'Notes', 'Supplier']];
    for (let i = 1; i <= 120; i++) {
      rows.push([`Pastry ${i}`, 20 + (i % 7) + 0.5, i % 2 ? 'Pastries' : 'Hot Drinks', i % 2 ? 'Food' : '', `P-${i}`, i % 5 ? 'yes' : 'no', i === 1 ? 'warm; no sugar' : '', 'Bakery']);
    }
    await choose(await writeSheet(files, 'good-menu.xlsx', rows));
    await page.getByTestId('import-preview').waitFor(WAIT);
    await page.getByText('120 items ready').waitFor(WAIT);
    await page.getByText('New categories: Pastries (Food).').waitFor(WAIT);
    await page.getByText('Ignored columns: Supplier.').waitFor(WAIT);
    await shot('preview');
    await page.getByRole('button', { name: 'Import 120 items' }).click();
    await page.getByText('Imported 120 items').first().waitFor(WAIT);
    await shot('imported');

    const posts = await importPosts();
    assert.equal(posts.length, 1);
    assert.equal(posts[0].status, 201);
    assert.equal(posts[0].body.items.length, 120);
    const menu = await cloudMenu();
    assert.equal(menu.length, before + 120);
    const first = menu.find((m) => m.name === 'Pastry 1');
    assert.equal(first.category, 'Pastries');
    assert.equal(first.main_category, 'Food');
    assert.deepEqual(first.predefined_notes, ['warm', 'no sugar']);

    // Stored here at once, before any pull.
    const local = await localRows(till, "SELECT name, json_extract(raw_json, '$.price') AS price, is_available, category, main_category FROM menuItems WHERE name LIKE 'Pastry %'");
    assert.equal(local.length, 120);
    assert.deepEqual(local.find((r) => r.name === 'Pastry 5'), { name: 'Pastry 5', price: 25.5, is_available: 0, category: 'Pastries', main_category: 'Food' });
    const cats = await localRows(till, "SELECT name FROM categories WHERE name = 'Pastries'");
    assert.equal(cats.length, 1);

    // The same sheet again: every name is on the menu now.
    await choose(await writeSheet(files, 'good-menu-again.csv', rows.slice(0, 3)));
    await page.getByText('Row 2: Pastry 1 is already on the menu').waitFor(WAIT);
    assert.equal((await importPosts()).length, 1);
  });

  test('an import whose answers are lost is finished by "Try again", each item stored once', async () => {
    const before = (await cloudMenu()).length;
    const rows = [['Name', 'Price', 'Category'], ['Lost Tea 1', 15, 'Hot Drinks'], ['Lost Tea 2', 16, 'Hot Drinks']];
    await choose(await writeSheet(files, 'lost-answers.csv', rows));
    await page.getByRole('button', { name: 'Import 2 items' }).waitFor(WAIT);
    // Both sends of the page lose their answer after the cloud stored the import.
    await cloud.fault({ mode: 'drop', method: 'POST', path: '/api/menu/import', times: 2 });
    await page.getByRole('button', { name: 'Import 2 items' }).click();
    await page.getByRole('button', { name: 'Try again' }).waitFor(WAIT);
    await shot('lost-answer');
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.getByText('Imported 2 items').first().waitFor(WAIT);
    const posts = (await importPosts()).slice(-3);
    assert.deepEqual(posts.map((p) => p.fault), ['drop', 'drop', null]);
    assert.equal(posts[2].status, 201);
    assert.equal(new Set(posts.map((p) => p.body.import_id)).size, 1, 'every send carries the same import id');
    const menu = await cloudMenu();
    assert.equal(menu.length, before + 2);
    assert.equal(menu.filter((m) => m.name.startsWith('Lost Tea')).length, 2);
  });

  test('offline the page says so and nothing can be imported', async () => {
    await cloud.fault({ mode: 'down' });
    try {
      await page.evaluate(() => dispatchEvent(new Event('offline')));
      await page.getByText("You're offline").waitFor(WAIT);
      assert.equal(await page.getByRole('button', { name: 'Choose spreadsheet' }).isDisabled(), true);
      assert.equal(await page.getByLabel('Spreadsheet file').isDisabled(), true);
      await shot('offline');
    } finally {
      await cloud.clearFaults();
    }
    // Only the connections the flow cut (lost answers, the cloud gone) failed.
    assert.deepEqual(problems.filter((p) => !/request failed|ERR_CONNECTION_FAILED|ws:\/\/127\.0\.0\.1:8787/.test(p)), []);
  });
});
