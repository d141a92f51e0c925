// The back office's stock and table screens end to end, against the real till in browser mode
// and a private devcloud: a delivery received and a transfer moving levels, a location and a
// table added and deactivated, and offline the copies here listed with every change disabled.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { enrollDevice, signIn } from './lib/adminPage.mjs';
import { saveShot } from './lib/browser.mjs';
import { startTillFlow } from './lib/enrolled.mjs';

const WAIT = { timeout: 30_000 };
let flow;
let cloud;
let page;
let problems;
let token;

const shot = (name) => saveShot(page, `admin-stock-${name}`, { settle: true, fullPage: true });

const sidebar = () => page.getByRole('complementary', { name: 'Main navigation' });

async function open(entry, heading = entry) {
  await sidebar().getByRole('link', { name: entry, exact: true }).click();
  await page.getByRole('heading', { level: 1, name: heading }).waitFor(WAIT);
}

async function choose(combobox, option) {
  await combobox.click();
  await page.getByRole('option', { name: option }).click();
}

async function cloudLevels() {
  const r = await cloud.api('GET', '/inventory/levels', { token });
  return Object.fromEntries(r.body.data.levels.map((l) => [`${l.inventory_item_id}@${l.location_id}`, l.quantity]));
}

const levelCell = (item, location) => page.getByTestId(`level-${item}-${location}`);

async function waitForText(locator, text) {
  await page.waitForFunction(
    ([el, want]) => el?.textContent?.includes(want),
    [await locator.elementHandle(WAIT), text],
    WAIT,
  );
}

before(async () => {
  flow = await startTillFlow({
    enroll: false,
    prepare: async (c) => {
      ({ token } = await c.enroll('Checks'));
    },
  });
  ({ cloud, page, problems } = flow);
  page.on('dialog', (d) => d.accept());

  await enrollDevice(page, flow.till, cloud);
  await signIn(page, 'admin', 'admin123');
  await page.getByRole('heading', { level: 1, name: 'Admin Dashboard' }).waitFor(WAIT);
});

after(() => flow?.stop());

test('a delivery is received, a bad waste is refused, and a transfer moves the levels', async () => {
  await open('Inventory Management');
  await waitForText(levelCell('inv-milk', 'loc-main'), '20,000 ml');

  await page.getByRole('button', { name: 'Adjust Milk' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByText('Now at this location: 20,000 ml').waitFor(WAIT);
  await dialog.getByLabel('Quantity (ml)').fill('2500');
  await dialog.getByLabel('Note', { exact: true }).fill('Delivery from the dairy');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached', ...WAIT });
  await waitForText(levelCell('inv-milk', 'loc-main'), '22,500 ml');
  assert.equal((await cloudLevels())['inv-milk@loc-main'], 22500);
  await page.getByRole('table', { name: 'Latest movements' }).getByText('Delivery from the dairy').waitFor(WAIT);

  // More waste than the shelf holds: the field says why, and nothing goes to the cloud.
  const sent = (await cloud.log()).length;
  await page.getByRole('button', { name: 'Adjust Milk' }).click();
  await choose(dialog.getByLabel('What happened'), 'Wasted');
  await dialog.getByLabel('Quantity (ml)').fill('99999');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.getByText('Quantity: wasting 99999 ml would leave the level below 0 (it holds 22500 ml)').waitFor(WAIT);
  await shot('inventory-refusal');
  assert.equal((await cloud.log()).filter((e, i) => i >= sent && e.method === 'POST').length, 0);
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await shot('inventory');

  await open('Stock Locations');
  await page.getByRole('button', { name: 'Add location' }).click();
  await dialog.getByLabel('Name', { exact: true }).fill('  Bar  ');
  await choose(dialog.getByLabel('Type'), 'Bar');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached', ...WAIT });
  await page.getByRole('row').filter({ hasText: 'Bar' }).first().waitFor(WAIT);
  await shot('locations');

  await open('Stock Transfer');
  await page.getByRole('button', { name: 'New transfer' }).click();
  await choose(dialog.getByLabel('To', { exact: true }), 'Bar');
  await choose(dialog.getByRole('combobox', { name: 'Line 1 item' }), 'Milk — 22,500 ml at Main store');
  await dialog.getByRole('textbox', { name: 'Line 1 quantity' }).fill('500');
  await dialog.getByRole('button', { name: 'Add line' }).click();
  await choose(dialog.getByRole('combobox', { name: 'Line 2 item' }), 'Coffee beans — 5,000 g at Main store');
  await dialog.getByRole('textbox', { name: 'Line 2 quantity' }).fill('6000');
  await dialog.getByRole('button', { name: 'Transfer' }).click();
  await dialog.getByText('Line 2: Coffee beans holds 5000 here, not enough to move 6000').waitFor(WAIT);
  await dialog.getByRole('textbox', { name: 'Line 2 quantity' }).fill('1000');
  await dialog.getByLabel('Notes').fill('Evening shift');
  await dialog.getByRole('button', { name: 'Transfer' }).click();
  await dialog.waitFor({ state: 'detached', ...WAIT });
  const row = page.getByRole('table', { name: 'Stock transfers' }).getByRole('row').nth(1);
  await row.getByText('Milk 500 ml').waitFor(WAIT);
  await row.getByText('Coffee beans 1,000 g').waitFor(WAIT);
  await shot('transfers');

  const levels = await cloudLevels();
  const bar = Object.keys(levels).find((k) => k.startsWith('inv-milk@') && k !== 'inv-milk@loc-main').split('@')[1];
  assert.deepEqual(
    [levels['inv-milk@loc-main'], levels[`inv-milk@${bar}`], levels['inv-coffee@loc-main'], levels[`inv-coffee@${bar}`]],
    [22000, 500, 4000, 1000],
  );
  await open('Inventory Management');
  await waitForText(levelCell('inv-milk', bar), '500 ml');
  await waitForText(levelCell('inv-milk', 'loc-main'), '22,000 ml');
  await waitForText(page.getByTestId('total-inv-milk'), '22,500 ml');

  // A count below the item's minimum (10 pcs) marks its total low.
  assert.equal(await page.getByTestId('total-inv-avocado').getByText('Low').count(), 0);
  await page.getByRole('button', { name: 'Adjust Avocado' }).click();
  await choose(dialog.getByLabel('What happened'), 'Counted (set the level)');
  await dialog.getByLabel('Quantity (pcs)').fill('5');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached', ...WAIT });
  await page.getByTestId('total-inv-avocado').getByText('Low').waitFor(WAIT);
  await shot('inventory-after');
});

test('a table and a location are added and deactivated', async () => {
  await open('Tables');
  await page.getByRole('button', { name: 'Add table' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Table number').fill('3');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.getByText('Table number 3 is already in use').waitFor(WAIT);
  await dialog.getByLabel('Table number').fill('12');
  await choose(dialog.getByLabel('Status'), 'Reserved');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached', ...WAIT });
  await page.getByRole('cell', { name: 'Table 12', exact: true }).waitFor(WAIT);
  await shot('tables');
  await page.getByRole('button', { name: 'Deactivate table 12' }).click();
  await page.getByRole('cell', { name: 'Table 12', exact: true }).waitFor({ state: 'detached', ...WAIT });
  const listed = (await cloud.api('GET', '/tables', { token })).body.data.tables.map((t) => t.table_number);
  assert.deepEqual(listed, [1, 2, 3, 4, 5, 6, 7, 8]);

  await open('Stock Locations');
  await page.getByRole('button', { name: 'Add location' }).click();
  await dialog.getByLabel('Name', { exact: true }).fill('Cellar');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached', ...WAIT });
  await page.getByRole('button', { name: 'Deactivate Cellar' }).click();
  const cellar = page.getByRole('row').filter({ hasText: 'Cellar' });
  await cellar.getByText('Inactive').waitFor(WAIT);
  assert.equal(await page.getByRole('button', { name: 'Deactivate Cellar' }).count(), 0);
});

test('offline, the copies here are listed and every change is disabled', async () => {
  await cloud.fault({ mode: 'down' });
  try {
    await page.evaluate(() => window.dispatchEvent(new Event('offline')));
    const pages = [
      ['Inventory Management', 'Add item', () => levelCell('inv-milk', 'loc-main').getByText('22,000 ml')],
      ['Stock Locations', 'Add location', () => page.getByRole('row').filter({ hasText: 'Bar' }).first()],
      ['Stock Transfer', 'New transfer', () => page.getByRole('table', { name: 'Stock transfers' }).getByText('Milk 500 ml')],
      ['Tables', 'Add table', () => page.getByRole('cell', { name: 'Table 8', exact: true })],
    ];
    for (const [entry, add, listedHere] of pages) {
      await open(entry);
      await page.getByText("You're offline").waitFor(WAIT);
      await listedHere().waitFor(WAIT);
      assert.equal(await page.getByRole('button', { name: add }).isDisabled(), true, `${entry}: ${add}`);
      for (const b of await page.getByRole('button', { name: /^(Edit|Deactivate|Adjust) / }).all()) {
        assert.equal(await b.isDisabled(), true, `${entry}: ${await b.getAttribute('aria-label')}`);
      }
      await shot(`offline-${entry.toLowerCase().replace(/\s+/g, '-')}`);
    }
  } finally {
    await cloud.clearFaults();
  }
  assert.deepEqual(problems.filter((p) => p.startsWith('page error')), []);
});
