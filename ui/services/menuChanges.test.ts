// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The back office's menu, category and recipe changes against a real devcloud and a real SQLite
// file: stored here at once, refused offline, in the change feed, applied once per change id,
// refused with the field named (here before sending, and again by the cloud).
import { MONEY_FORM_HINT } from '../data/money';
import { describe, expect, it } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { opsLayerPerTest } from './testing/opsLayer';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'admin');

const menu = () => t.menu.menuService;
const recipes = () => t.recipes.recipesService;

type Res = { status: number; data: { data?: Record<string, any> } };
const member = (res: unknown, name: string) => (res as Res).data.data![name];

async function pullLocalCopies() {
  await menu().getCafeMenu(true);
  await menu().getCategories({});
  await menu().getMainCategories({});
  await recipes().getAll();
  await (await import('./inventory')).inventoryService.getAll();
  await t.stock.stockLocationsService.getAll();
}

function changesSince(seq: number) {
  return t
    .cloudRows('SELECT entity_type, payload FROM change_events WHERE seq > ? ORDER BY seq', seq)
    .map((r) => [r.entity_type, JSON.parse(r.payload).id]);
}

const lastChange = () => Number(t.cloudRows('SELECT coalesce(max(seq), 0) AS n FROM change_events')[0].n);

async function shortfallsFor(menuItemId: string, quantity = 1) {
  const { findStockShortfalls } = await import('./orderStock');
  return findStockShortfalls([{ menu_item_id: menuItemId, quantity }]);
}

describe('menu changes', () => {
  it('a new item with a recipe in a new category is stored here at once and announced in the feed', async () => {
    await pullLocalCopies();
    const since = lastChange();

    const main = member(await menu().createMainCategory({ name: '  Bakery ', display_order: 3 }), 'mainCategory');
    expect(t.local('mainCategories', 'id = ?', main.id)).toMatchObject([{ name: 'Bakery', slug: 'bakery', is_active: 1, synced: 1 }]);
    const cat = member(await menu().createCategory({ name: 'Pastries', main_category_id: main.id }), 'category');
    expect(t.local('categories', 'id = ?', cat.id)).toMatchObject([{ name: 'Pastries', slug: 'pastries', main_category_id: main.id }]);

    const created = await menu().createItem({
      name: 'Croissant',
      price: 55.5,
      category_id: cat.id,
      sku: ' CR-1 ',
      barcode: '4000001',
      predefined_notes: ['Warm', ' warm ', '', 'No butter'],
    });
    expect(created.status).toBe(201);
    const item = member(created, 'item');
    expect(t.local('menuItems', 'id = ?', item.id)).toMatchObject([
      { name: 'Croissant', price: 55.5, category: 'Pastries', main_category: 'Bakery', sku: 'CR-1', is_available: 1, synced: 1 },
    ]);
    // Order entry reads the cached menu: it has the item without waiting for a pull.
    const cachedMenu = (await menu().getCafeMenu()).data.data!.menuItems;
    expect(cachedMenu.find((i) => i.id === item.id)).toMatchObject({ predefined_notes: ['Warm', 'No butter'], categories: [{ slug: 'pastries' }] });

    const saved = await recipes().saveRecipe({
      menu_item_id: item.id,
      yield_quantity: 2,
      deduct_from_location_id: 'loc-main',
      ingredients: [
        { inventory_item_id: 'inv-milk', quantity: 40, waste_factor: 0.25 },
        { inventory_item_id: 'inv-coffee', quantity: 5, is_optional: true },
      ],
    });
    expect(saved.status).toBe(201);
    const recipe = member(saved, 'recipe');
    expect(t.local('recipes', 'id = ?', recipe.id)).toMatchObject([{ menu_item_id: item.id, yield_quantity: 2, deduct_from_location_id: 'loc-main', is_active: 1 }]);
    expect(t.local('recipeIngredients', 'recipe_id = ?', recipe.id).map((l) => [l.inventory_item_id, l.quantity, l.is_optional])).toEqual([
      ['inv-milk', 40, 0],
      ['inv-coffee', 5, 1],
    ]);
    // The stock check counts it at once: 4 croissants of a batch of 2 need 2 x 40 ml x 1.25.
    expect(await shortfallsFor(item.id, 4)).toEqual([{ inventory_item_id: 'inv-milk', name: 'Milk', required: 100, available: 0 }]);

    expect(changesSince(since)).toEqual([
      ['main_category', main.id],
      ['category', cat.id],
      ['menu_item', item.id],
      ['recipe', recipe.id],
    ]);
  });

  it('edits an item and takes it off the menu; the pull keeps it, unavailable', async () => {
    await pullLocalCopies();
    await menu().updateItem('item-tea', { name: 'Spiced Tea (large)', price: 30, category_id: 'cat-juice', sku: 'TEA', predefined_notes: ['No sugar'] });
    expect(t.local('menuItems', "id = 'item-tea'")).toMatchObject([{ name: 'Spiced Tea (large)', price: 30, category: 'Juices', sku: 'TEA' }]);
    await menu().updateItem('item-tea', { sku: '' });
    expect(t.local('menuItems', "id = 'item-tea'")[0].sku).toBeNull();
    await menu().setAvailability('item-tea', false);
    await menu().getCafeMenu(true);
    const tea = (await menu().getCafeMenu()).data.data!.menuItems.find((i) => i.id === 'item-tea');
    expect(tea).toMatchObject({ is_available: false, predefined_notes: ['No sugar'] });
    // A renamed category shows on its items here after the change.
    await menu().updateCategory('cat-juice', { name: 'Fresh Juices' });
    expect(t.local('menuItems', "id = 'item-tea'")[0].category).toBe('Fresh Juices');
    await menu().updateMainCategory('mc-drinks', { is_active: false });
    expect(t.local('mainCategories', "id = 'mc-drinks'")[0].is_active).toBe(0);
  });

  it('offline every change is refused with the reason and nothing is sent', async () => {
    await pullLocalCopies();
    t.setOnline(false);
    await cloud.clearLog();
    const runs: [() => Promise<unknown>, string][] = [
      [() => menu().createItem({ name: 'Scone', price: 20, category_id: 'cat-breakfast' }), 'The menu can only be changed while online.'],
      [() => menu().updateItem('item-tea', { price: 26 }), 'The menu can only be changed while online.'],
      [() => menu().setAvailability('item-tea', false), 'The menu can only be changed while online.'],
      [() => menu().createCategory({ name: 'Cakes', main_category_id: 'mc-food' }), 'The menu can only be changed while online.'],
      [() => menu().updateMainCategory('mc-food', { name: 'Kitchen' }), 'The menu can only be changed while online.'],
      [() => recipes().saveRecipe({ menu_item_id: 'item-tea', ingredients: [{ inventory_item_id: 'inv-milk', quantity: 10 }] }), 'Recipes can only be changed while online.'],
    ];
    for (const [run, message] of runs) await expect(run()).rejects.toMatchObject({ message, response: { status: 503 } });
    expect((await cloud.log()).filter((e) => /\/api\/(menu|recipes)/.test(e.path))).toEqual([]);
    // The local copy still answers.
    expect((await menu().getCafeMenu()).data.data!.menuItems).toHaveLength(8);
  });

  it('a change whose answer is lost is sent again under its id and made once', async () => {
    await pullLocalCopies();
    const since = lastChange();
    t.loseNextAnswer('/menu/items');
    const item = member(await menu().createItem({ name: 'Scone', price: 20, category_id: 'cat-breakfast' }), 'item');
    await cloud.fault({ mode: 'drop', method: 'PUT', path: '/api/recipes/*', times: 1 });
    await recipes().saveRecipe({ menu_item_id: item.id, ingredients: [{ inventory_item_id: 'inv-milk', quantity: 10 }] });
    await cloud.fault({ mode: 'drop', method: 'PUT', path: '/api/menu/items/*', times: 1 });
    const res = await menu().updateItem(item.id, { price: 22 });
    expect((res.data as { replayed?: boolean }).replayed).toBe(true);

    const log = (await cloud.log()).filter((e) => /\/api\/(menu\/items|recipes)/.test(e.path) && e.method !== 'GET');
    expect(log.map((e) => e.method)).toEqual(['POST', 'POST', 'PUT', 'PUT', 'PUT', 'PUT']);
    expect(t.cloudRows("SELECT count(*) AS n FROM records WHERE kind = 'menu_items' AND json_extract(data, '$.name') = 'Scone'")[0].n).toBe(1);
    expect(changesSince(since).map(([type]) => type)).toEqual(['menu_item', 'recipe', 'menu_item']);
    expect(t.local('menuItems', 'id = ?', item.id)).toMatchObject([{ price: 22 }]);
    expect(t.local('recipeIngredients')).toHaveLength(3 + 1);
  });

  it('a replayed change id gets its first outcome, a refusal too, whatever the body says now', async () => {
    await pullLocalCopies();
    const post = (body: Record<string, unknown>) => t.api.api.post('/menu/items', body).then((r) => r, (e) => e.response);
    const first = await post({ change_id: 'c-1', id: 'i-1', name: 'Macchiato', price: 10, category_id: 'cat-hot' });
    expect(first.status).toBe(409);
    expect(await post({ change_id: 'c-1', id: 'i-1', name: 'Cortado', price: 10, category_id: 'cat-hot' })).toMatchObject({ status: 409, data: first.data });
    const ok = await post({ change_id: 'c-2', id: 'i-2', name: 'Cortado', price: 10, category_id: 'cat-hot' });
    expect(ok.status).toBe(201);
    const again = await post({ change_id: 'c-2', id: 'i-2', name: 'Cortado', price: 99, category_id: 'cat-hot' });
    expect(again).toMatchObject({ status: 201, data: { replayed: true, data: { item: { price: 10 } } } });
    const other = await t.api.api.put('/menu/items/i-2', { change_id: 'c-2', price: 12 }).catch((e) => e.response);
    expect(other).toMatchObject({ status: 409, data: { field: 'change_id' } });
    expect(t.cloudRows("SELECT json_extract(data, '$.price') AS p FROM records WHERE kind = 'menu_items' AND id = 'i-2'")).toEqual([{ p: 10 }]);
  });

  it('the cloud refuses bad changes itself, naming the field, and stores nothing', async () => {
    const item = { id: 'new-item', price: 10, category_id: 'cat-hot' };
    const line = (l: Record<string, unknown>) => ({ menu_item_id: 'item-tea', ingredients: [{ inventory_item_id: 'inv-milk', quantity: 10, ...l }] });
    const cases: [string, string, Record<string, unknown>, number, string, string][] = [
      ['POST', '/menu/items', { ...item, name: '  ' }, 400, 'name', 'Name is required'],
      ['POST', '/menu/items', { ...item, name: 'Tea', price: -1 }, 400, 'price', 'Price must be a number of 0 or more'],
      ['POST', '/menu/items', { ...item, name: 'Tea', price: 1.234 }, 400, 'price', 'Price has at most two decimals'],
      ['POST', '/menu/items', { ...item, name: ' macchiato  ' }, 409, 'name', 'A menu item named "macchiato" already exists'],
      ['POST', '/menu/items', { ...item, name: 'Tea\u0007' }, 400, 'name', 'Name must not contain control characters'],
      ['POST', '/menu/items', { ...item, name: 'T'.repeat(101) }, 400, 'name', 'Name is too long (at most 100 characters)'],
      ['POST', '/menu/items', { ...item, name: 'Tea', category_id: 'nope' }, 400, 'category_id', 'Category not found'],
      ['POST', '/menu/items', { ...item, name: 'Tea', predefined_notes: ['n'.repeat(61)] }, 400, 'predefined_notes', 'Predefined note 1 is too long (at most 60 characters)'],
      ['POST', '/menu/items', { ...item, id: 'item-tea', name: 'Tea' }, 409, 'id', 'A record with this id already exists'],
      ['PUT', '/menu/items/item-tea', { is_available: 'no' }, 400, 'is_available', 'Available must be true or false'],
      ['PUT', '/menu/items/item-tea', { name: 'Espresso' }, 409, 'name', 'A menu item named "Espresso" already exists'],
      ['POST', '/menu/categories', { id: 'c', name: 'juices', main_category_id: 'mc-drinks' }, 409, 'name', 'A category named "juices" already exists'],
      ['POST', '/menu/categories', { id: 'c', name: 'Cakes', slug: 'Hot Drinks', main_category_id: 'mc-food' }, 400, 'slug', 'Slug may hold only lower-case letters, digits and single dashes'],
      ['POST', '/menu/categories', { id: 'c', name: 'Cakes', slug: 'juices', main_category_id: 'mc-food' }, 409, 'slug', 'A category with the slug "juices" already exists'],
      ['POST', '/menu/categories', { id: 'c', name: 'Cakes', main_category_id: 'nope' }, 400, 'main_category_id', 'Main category not found'],
      ['PUT', '/menu/categories/cat-hot', { display_order: -1 }, 400, 'display_order', 'Order must be a whole number from 0 to 10000'],
      ['POST', '/menu/main-categories', { id: 'm', name: 'DRINKS' }, 409, 'name', 'A main category named "DRINKS" already exists'],
      ['PUT', '/recipes/r-new', { menu_item_id: 'item-macchiato', ingredients: [] }, 409, 'menu_item_id', 'Macchiato already has a recipe'],
      ['PUT', '/recipes/r-new', line({ quantity: 0 }), 400, 'ingredients[0].quantity', 'Ingredient 1: quantity must be more than 0'],
      ['PUT', '/recipes/r-new', line({ quantity: -2 }), 400, 'ingredients[0].quantity', 'Ingredient 1: quantity must be more than 0'],
      ['PUT', '/recipes/r-new', line({ waste_factor: 1 }), 400, 'ingredients[0].waste_factor', 'Ingredient 1: waste must be from 0 up to (not including) 1'],
      ['PUT', '/recipes/r-new', line({ inventory_item_id: 'nope' }), 400, 'ingredients[0].inventory_item_id', 'Ingredient 1: inventory item not found'],
      ['PUT', '/recipes/r-new', { ...line({}), yield_quantity: 0 }, 400, 'yield_quantity', 'Yield must be a whole number from 1 to 10000'],
      ['PUT', '/recipes/r-new', { ...line({}), deduct_from_location_id: 'nope' }, 400, 'deduct_from_location_id', 'Stock location not found'],
      [
        'PUT',
        '/recipes/r-new',
        { menu_item_id: 'item-tea', ingredients: [{ inventory_item_id: 'inv-milk', quantity: 1 }, { inventory_item_id: 'inv-milk', quantity: 2 }] },
        400,
        'ingredients[1].inventory_item_id',
        'Ingredient 2: Milk is listed twice',
      ],
    ];
    const since = lastChange();
    for (const [method, path, body, status, field, message] of cases) {
      const res = await t.api.api.request({ method, url: path, data: body }).catch((e) => e.response);
      expect({ path, status: res.status, field: res.data.field, message: res.data.message }).toEqual({ path, status, field, message });
    }
    t.signIn('cashier');
    const res = await t.api.api.post('/menu/items', { ...item, name: 'Tea' }).catch((e) => e.response);
    expect(res).toMatchObject({ status: 403, data: { message: 'Administrator permissions are required' } });
    expect(changesSince(since)).toEqual([]);
  });

  // [case, name, slug stored]
  it.each([
    ['an Amharic name', 'ቡና', 'buna'],
    ['an Amharic name of two words', 'ትኩስ ጭማቂ', 'tkus-chmaqi'],
    ['Amharic with a digit', 'ምሳ 2', 'msa-2'],
    ['a name in a script with no Latin spelling', '咖啡', /^category-[0-9a-z]{7}$/],
  ])('a category with %s gets a usable slug', async (_case, name, slug) => {
    await pullLocalCopies();
    const main = member(await menu().createMainCategory({ name }), 'mainCategory');
    const [stored] = t.local('mainCategories', 'id = ?', main.id);
    expect(stored.slug).toMatch(slug);
    const cat = member(await menu().createCategory({ name, main_category_id: main.id }), 'category');
    // The same name gives the same slug each time.
    expect(t.local('categories', 'id = ?', cat.id)[0].slug).toBe(stored.slug);
  });

  it('refuses bad input here first, naming the field, and sends nothing', async () => {
    await pullLocalCopies();
    await cloud.clearLog();
    const cases: [() => Promise<unknown>, string, string][] = [
      [() => menu().createItem({ name: 'Scone', price: -5, category_id: 'cat-breakfast' }), 'price', 'Price must be a number of 0 or more'],
      [() => menu().createItem({ name: 'Scone', price: '1.250,50', category_id: 'cat-breakfast' }), 'price', `Price: "1.250,50" is not an amount. ${MONEY_FORM_HINT}`],
      [() => menu().createItem({ name: ' FIRFIR ', price: 5, category_id: 'cat-breakfast' }), 'name', 'A menu item named "FIRFIR" already exists'],
      [() => menu().createItem({ name: 'Scone\n', price: 5, category_id: 'cat-breakfast', barcode: 'a\tb' }), 'barcode', 'Barcode must not contain control characters'],
      [() => menu().createItem({ name: 'Scone', price: 5 }), 'category_id', 'Category is required'],
      [() => menu().updateItem('item-tea', { name: 'x'.repeat(101) }), 'name', 'Name is too long (at most 100 characters)'],
      [() => menu().createCategory({ name: 'Sweets', slug: 'hot-drinks', main_category_id: 'mc-food' }), 'slug', 'A category with the slug "hot-drinks" already exists'],
      [() => menu().createMainCategory({ name: '!!!' }), 'slug', 'Slug is required (the name gives none)'],
      [() => menu().updateMainCategory('mc-food', { name: 'drinks' }), 'name', 'A main category named "drinks" already exists'],
      [() => recipes().saveRecipe({ menu_item_id: 'item-tea', ingredients: [{ inventory_item_id: 'inv-milk', quantity: 0 }] }), 'ingredients[0].quantity', 'Ingredient 1: quantity must be more than 0'],
      [() => recipes().saveRecipe({ menu_item_id: 'item-tea', yield_quantity: 1.5, ingredients: [] }), 'yield_quantity', 'Yield must be a whole number from 1 to 10000'],
      [() => recipes().saveRecipe({ menu_item_id: 'item-tea', ingredients: [{ inventory_item_id: 'inv-milk', quantity: 3, waste_factor: 1.5 }] }), 'ingredients[0].waste_factor', 'Ingredient 1: waste must be from 0 up to (not including) 1'],
    ];
    for (const [run, field, message] of cases) {
      await expect(run()).rejects.toMatchObject({ message, response: { status: 400, data: { field } } });
    }
    expect((await cloud.log()).filter((e) => e.method !== 'GET')).toEqual([]);
  });
});

describe('stored recipes replace their lines', () => {
  it('a line the cloud dropped is gone here and from the stock check', async () => {
    await pullLocalCopies();
    expect(t.local('recipeIngredients', "recipe_id = 'recipe-macchiato'").map((l) => l.inventory_item_id).sort()).toEqual(['inv-coffee', 'inv-milk']);
    expect((await shortfallsFor('item-macchiato')).map((s) => s.inventory_item_id).sort()).toEqual(['inv-coffee', 'inv-milk']);

    await recipes().saveRecipe({ menu_item_id: 'item-macchiato', ingredients: [{ inventory_item_id: 'inv-coffee', quantity: 20 }] });
    expect(t.local('recipeIngredients', "recipe_id = 'recipe-macchiato'").map((l) => [l.inventory_item_id, l.quantity])).toEqual([['inv-coffee', 20]]);
    expect(await shortfallsFor('item-macchiato')).toEqual([{ inventory_item_id: 'inv-coffee', name: 'Coffee beans', required: 20, available: 0 }]);
  });

  it('over the pull too; a recipe sent without its lines keeps the lines it has', async () => {
    const store = recipes().storeCloudRecipes;
    await store([{ id: 'r', menu_item_id: 'm', ingredients: [{ id: 'a', inventory_item_id: 'x', quantity: 1 }, { id: 'b', inventory_item_id: 'y', quantity: 2 }] }]);
    await store([{ id: 'other', menu_item_id: 'n', ingredients: [{ id: 'c', inventory_item_id: 'x', quantity: 1 }] }]);
    await store([{ id: 'r', menu_item_id: 'm', ingredients: [{ id: 'b', inventory_item_id: 'y', quantity: 3 }] }]);
    expect(t.local('recipeIngredients').map((l) => [l.id, l.quantity]).sort()).toEqual([
      ['b', 3],
      ['c', 1],
    ]);
    await store([{ id: 'r', menu_item_id: 'm', name: 'renamed' }]);
    expect(t.local('recipeIngredients', "recipe_id = 'r'").map((l) => l.id)).toEqual(['b']);
    await store([{ id: 'r', menu_item_id: 'm', ingredients: [] }]);
    expect(t.local('recipeIngredients', "recipe_id = 'r'")).toEqual([]);
  });
});
