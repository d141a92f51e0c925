// The administrator's menu end to end: a new category, an item in it with a recipe, a negative
// price refused on the page, and offline the till's copy listed with every change disabled;
// against the real till in browser mode and a private devcloud.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { signIn } from './lib/adminPage.mjs';
import { saveShot } from './lib/browser.mjs';
import { startTillFlow } from './lib/enrolled.mjs';

const WAIT = { timeout: 30_000 };
let flow;
let cloud;
let page;
let problems;
let reader;

const shot = (name) => saveShot(page, `admin-menu-${name}`, { settle: true, fullPage: true });

// The cloud's menu as another till reads it.
async function cloudMenu() {
  const r = await cloud.api('GET', '/menu/cafe', { token: reader });
  return r.body.data.menuItems;
}

async function cloudRecipes() {
  const r = await cloud.api('GET', '/recipes', { token: reader });
  return r.body.data.recipes;
}

async function choose(trigger, option) {
  await trigger.click();
  await page.getByRole('option', { name: option, exact: true }).click();
}

before(async () => {
  flow = await startTillFlow({
    prepare: async (c) => {
      reader = (await c.enroll('Menu reader')).token;
    },
  });
  ({ cloud, page, problems } = flow);
  await signIn(page, 'admin', 'admin123');
  await page.getByRole('complementary', { name: 'Main navigation' }).getByRole('link', { name: 'Menu', exact: true }).click();
  await page.getByRole('heading', { level: 1, name: 'Menu' }).waitFor(WAIT);
});

after(() => flow?.stop());

test('the menu lists the cloud items with their recipes', async () => {
  const rows = page.getByRole('table', { name: 'Menu items' }).getByRole('row');
  await rows.filter({ hasText: 'Macchiato' }).getByText('2 ingredients').waitFor(WAIT);
  assert.equal(await rows.count(), 1 + 8);
  await shot('items');

  await page.getByLabel('Search items').fill('juice');
  await rows.filter({ hasText: 'Avocado Juice' }).waitFor(WAIT);
  assert.equal(await rows.count(), 1 + 1);
  await page.getByLabel('Search items').fill('');
});

test('an admin adds a category, an item in it (a negative price refused first) and its recipe', async () => {
  await page.getByRole('tab', { name: 'Categories' }).click();
  await page.getByRole('button', { name: 'Add category' }).click();
  let dialog = page.getByRole('dialog');
  await dialog.getByLabel('Name', { exact: true }).fill('Pastries');
  await choose(dialog.getByLabel('Main category'), 'Food');
  await dialog.getByRole('button', { name: 'Create category' }).click();
  await dialog.waitFor({ state: 'hidden', ...WAIT });
  const categoryRow = page.getByRole('table', { name: 'Categories' }).getByRole('row').filter({ hasText: 'Pastries' });
  await categoryRow.getByText('pastries', { exact: true }).waitFor(WAIT);
  await shot('categories');

  await page.getByRole('tab', { name: 'Items' }).click();
  await page.getByRole('button', { name: 'Add item' }).click();
  dialog = page.getByRole('dialog');
  await dialog.getByLabel('Name', { exact: true }).fill('Croissant');
  await dialog.getByLabel('Price').fill('-5');
  await choose(dialog.getByLabel('Category', { exact: true }), 'Pastries');
  await dialog.getByLabel('SKU').fill('CR-1');
  await dialog.getByLabel('Predefined notes').fill('Warm\nNo butter');
  await cloud.clearLog();
  await dialog.getByRole('button', { name: 'Create item' }).click();
  await dialog.getByText('Price must be a number of 0 or more').waitFor(WAIT);
  assert.equal(await dialog.getByLabel('Price').getAttribute('aria-invalid'), 'true');
  await shot('item-refused');
  assert.deepEqual((await cloud.log()).filter((e) => e.method !== 'GET' && e.path.startsWith('/api/menu')), [], 'nothing was sent');

  await dialog.getByLabel('Price').fill('55.5');
  assert.equal(await dialog.getByText('Price must be a number of 0 or more').count(), 0, 'an edited field loses its error');
  await dialog.getByRole('button', { name: 'Create item' }).click();
  await dialog.waitFor({ state: 'hidden', ...WAIT });
  const itemRow = page.getByRole('table', { name: 'Menu items' }).getByRole('row').filter({ hasText: 'Croissant' });
  await itemRow.getByText('55.50 Birr').waitFor(WAIT);
  await itemRow.getByText('No recipe').waitFor(WAIT);

  await page.getByRole('button', { name: 'Recipe of Croissant' }).click();
  dialog = page.getByRole('dialog');
  await choose(dialog.getByLabel('Ingredient 1', { exact: true }), 'Milk (ml)');
  await dialog.getByLabel('Quantity (ml)').fill('40');
  await dialog.getByLabel('Waste (%)').fill('10');
  await dialog.getByRole('button', { name: 'Add ingredient' }).click();
  await choose(dialog.getByLabel('Ingredient 2', { exact: true }), 'Coffee beans (g)');
  await dialog.getByLabel('Quantity (g)').fill('0');
  await choose(dialog.getByLabel('Take stock from'), 'Main store');
  await dialog.getByRole('button', { name: 'Create recipe' }).click();
  await dialog.getByText('Ingredient 2: quantity must be more than 0').waitFor(WAIT);
  await dialog.getByLabel('Quantity (g)').fill('6');
  await shot('recipe');
  await dialog.getByRole('button', { name: 'Create recipe' }).click();
  await dialog.waitFor({ state: 'hidden', ...WAIT });
  await itemRow.getByText('2 ingredients').waitFor(WAIT);

  const item = (await cloudMenu()).find((i) => i.name === 'Croissant');
  assert.ok(item, 'the cloud has the item');
  assert.deepEqual(
    { price: item.price, category: item.category, main: item.main_category, sku: item.sku, notes: item.predefined_notes, available: item.is_available },
    { price: 55.5, category: 'Pastries', main: 'Food', sku: 'CR-1', notes: ['Warm', 'No butter'], available: true },
  );
  const recipe = (await cloudRecipes()).find((r) => r.menu_item_id === item.id);
  assert.deepEqual(
    recipe.ingredients.map((l) => [l.inventory_item_id, l.quantity, l.waste_factor]),
    [
      ['inv-milk', 40, 0.1],
      ['inv-coffee', 6, 0],
    ],
  );
  assert.equal(recipe.deduct_from_location_id, 'loc-main');
});

test('taking an item off the menu keeps it listed, unavailable', async () => {
  await page.getByRole('switch', { name: 'Available: Croissant' }).click();
  await page.getByText('Croissant is off the menu').waitFor(WAIT);
  await choose(page.getByLabel('Availability filter'), 'Off the menu');
  const rows = page.getByRole('table', { name: 'Menu items' }).getByRole('row');
  await rows.filter({ hasText: 'Croissant' }).waitFor(WAIT);
  assert.equal(await rows.count(), 1 + 1);
  assert.equal((await cloudMenu()).find((i) => i.name === 'Croissant').is_available, false);
  await choose(page.getByLabel('Availability filter'), 'All items');
});

test('offline the till’s copy is listed and every change is disabled', async () => {
  await cloud.fault({ mode: 'down' });
  try {
    // The network goes away: the till hears it from the browser and keeps to its own copy.
    await page.evaluate(() => window.dispatchEvent(new Event('offline')));
    await page.getByText("You're offline").waitFor(WAIT);
    await page.reload();
    await page.getByRole('heading', { level: 1, name: 'Menu' }).waitFor(WAIT);
    await page.evaluate(() => window.dispatchEvent(new Event('offline')));
    await page.getByText("You're offline").waitFor(WAIT);
    const rows = page.getByRole('table', { name: 'Menu items' }).getByRole('row');
    await rows.filter({ hasText: 'Croissant' }).getByText('2 ingredients').waitFor(WAIT);
    assert.equal(await rows.count(), 1 + 9);
    assert.equal(await page.getByRole('button', { name: 'Add item' }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: 'Edit Croissant' }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: 'Recipe of Croissant' }).isDisabled(), true);
    assert.equal(await page.getByRole('switch', { name: 'Available: Macchiato' }).isDisabled(), true);
    await shot('offline');
    await page.getByRole('tab', { name: 'Categories' }).click();
    assert.equal(await page.getByRole('button', { name: 'Add category' }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: 'Add main category' }).isDisabled(), true);
    assert.equal(await page.getByRole('switch', { name: 'Active: Pastries' }).isDisabled(), true);
    await shot('offline-categories');
  } finally {
    await cloud.clearFaults();
  }
  assert.deepEqual(problems.filter((p) => !/request failed|ERR_|Failed to load resource/.test(p)), []);
});
