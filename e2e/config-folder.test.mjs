// A till whose configuration folder cannot be used (here a file stands where the folder should
// be) still opens and sells: the page says what is missing and why (waiter phones, the log file),
// and the sale lands in the data folder that stood in for it.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { signIn } from './lib/adminPage.mjs';
import { saveShot } from './lib/browser.mjs';
import { cashierHome, passShiftGate } from './lib/cashierShift.mjs';
import { startTillFlow } from './lib/enrolled.mjs';
import { addItem, cartPanel, chooseTable, openOrderEntryFor } from './lib/orderEntry.mjs';

const WAIT = { timeout: 30_000 };
let work;
let flow;

before(async () => {
  work = await mkdtemp(path.join(os.tmpdir(), 'till-unusable-config-'));
  await writeFile(path.join(work, 'not-a-folder'), 'a file where the configuration folder should be\n');
  flow = await startTillFlow({
    tillEnv: { TILL_CONFIG_DIR: path.join(work, 'not-a-folder'), XDG_DATA_HOME: path.join(work, 'data') },
  });
});

after(async () => {
  await flow?.stop();
  if (work) await rm(work, { recursive: true, force: true });
});

test('an unusable configuration folder: the notice says what is missing and why, and the till sells', async () => {
  const { page } = flow;
  const notice = page.getByTestId('startup-notices');
  await notice.waitFor(WAIT);
  const text = await notice.textContent();
  assert.match(text, /configuration folder cannot be used/);
  assert.match(text, /not-a-folder is not a folder/);
  assert.match(text, /Waiter phones cannot connect/);
  assert.match(text, /no log file is written/);
  assert.ok(text.includes(path.join(work, 'data', 'com.kavrel.services.offline')), text);
  await saveShot(page, 'config-folder-notice');

  await signIn(page, 'cashier', 'cashier123');
  await passShiftGate(page);
  await cashierHome(page).waitFor(WAIT);
  await openOrderEntryFor(page, 'Abebe Kebede');
  await chooseTable(page, 3);
  await addItem(page, 'Macchiato', 2);
  await cartPanel(page).getByRole('button', { name: 'Place Order', exact: true }).click();
  await page.getByRole('status').filter({ hasText: 'Order created successfully!' }).first().waitFor(WAIT);
  await cashierHome(page).waitFor(WAIT);
  await notice.waitFor(WAIT); // still said on every screen
  await saveShot(page, 'config-folder-unusable');
  assert.ok(existsSync(path.join(work, 'data', 'com.kavrel.services.offline', 'cafe_local.db')));
  assert.deepEqual(flow.pageErrors, []);
});
