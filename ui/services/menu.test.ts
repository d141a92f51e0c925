// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// Menu, tables, recipes and inventory against a real devcloud process and a real SQLite file,
// and their places in the service registry.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { freshCloudLayer, type FreshCloudLayer } from '../data/testing/cloudLayer';
import { WAIT } from '../data/testing/wait';

const cloud = devcloudPerFile();
let layer: FreshCloudLayer;

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  layer = await freshCloudLayer({ apiBase: cloud.apiBase });
  await layer.enroll();
  await cloud.clearLog();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  layer?.dispose();
});

const menu = () => layer.registry.services.menu;
const tables = () => layer.registry.services.tables;
const sql = () => layer.bridge.connection();

async function requestsTo(path: string) {
  return (await cloud.log()).filter((e) => e.method === 'GET' && e.path === `/api${path}`);
}

function count(table: string, where = '1'): number {
  return (sql().prepare(`SELECT count(*) AS n FROM ${table} WHERE ${where}`).get() as { n: number }).n;
}

describe('the café menu', () => {
  it('answers local rows without force, and the cloud menu stored first with force', async () => {
    expect((await menu().getCafeMenu()).data.data!.menuItems).toEqual([]);
    expect(await requestsTo('/menu/cafe')).toHaveLength(0);
    const res = await menu().getCafeMenu(true);
    const items = res.data.data!.menuItems;
    expect(items.map((i) => i.name)).toEqual([
      'Avocado Juice',
      'Beef Tibs',
      'Chechebsa',
      'Espresso',
      'Firfir',
      'Macchiato',
      'Shiro Tegabino',
      'Spiced Tea',
    ]);
    expect(items.find((i) => i.id === 'item-macchiato')).toMatchObject({
      price: 45,
      category: 'Hot Drinks',
      main_category: 'Drinks',
      meta: { main_category: 'Drinks', sub_category: 'Hot Drinks', predefined_notes: [] },
      categories: [{ name: 'Hot Drinks', slug: 'hot-drinks', type: 'drink' }],
      is_available: true,
      sku: null,
      barcode: null,
    });
    expect(count('menuItems', 'synced = 1')).toBe(8);
    // The forced answer is what later calls get.
    expect((await menu().getCafeMenu()).data.data!.menuItems).toHaveLength(8);
  });

  it('keeps the local menu five minutes, and answers it offline and when the cloud fails', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-03-01T08:00:00Z'));
    await menu().getCafeMenu(true);
    sql().prepare("DELETE FROM menuItems WHERE id = 'item-tibs'").run();
    vi.setSystemTime(new Date('2026-03-01T08:05:00Z'));
    expect((await menu().getCafeMenu()).data.data!.menuItems).toHaveLength(8);
    vi.setSystemTime(new Date('2026-03-01T08:05:00.001Z'));
    expect((await menu().getCafeMenu()).data.data!.menuItems).toHaveLength(7);

    layer.setOnline(false);
    expect((await menu().getCafeMenu(true)).data.data!.menuItems).toHaveLength(7);
    expect(await requestsTo('/menu/cafe')).toHaveLength(1);
    layer.setOnline(true);
    layer.cache.clearCache();
    await cloud.fault({ path: '/api/menu/cafe', status: 500 });
    const res = await menu().getCafeMenu(true);
    expect(res.status).toBe(200);
    expect(res.data.data!.menuItems).toHaveLength(7);
  });

  it('pages the local menu', async () => {
    await menu().getCafeMenu(true);
    const cases: [Record<string, unknown> | undefined, number, number, string[]][] = [
      [undefined, 1, 50, ['Avocado Juice']],
      [{ page: 2, limit: 3 }, 2, 3, ['Espresso', 'Firfir', 'Macchiato']],
      [{ page: 3, limit: 3 }, 3, 3, ['Shiro Tegabino', 'Spiced Tea']],
      [{ page: 9, limit: 3 }, 9, 3, []],
      [{ page: 'x', limit: -1 }, 1, 50, ['Avocado Juice']],
    ];
    for (const [params, page, limit, first] of cases) {
      const res = await menu().getAll(params);
      const body = res.data.data!;
      expect(body.pagination, JSON.stringify(params)).toEqual({ page, limit, total: 8, totalPages: Math.ceil(8 / limit) });
      expect(body.menuItems.slice(0, first.length === 1 ? 1 : undefined).map((i) => i.name), JSON.stringify(params)).toEqual(first);
    }
  });

  it('answers the main categories, from the cloud stored locally, else the local rows', async () => {
    const res = await menu().getMainCategories({ is_active: true });
    expect(res.data.data!.mainCategories.map((c) => [c.name, c.slug])).toEqual([
      ['Drinks', 'drinks'],
      ['Food', 'food'],
    ]);
    expect(count('mainCategories', 'synced = 1')).toBe(2);
    const food = (await layer.rows.readRowById('mainCategories', 'mc-food'))!;
    await layer.rows.upsertRow('mainCategories', { ...food, is_active: 0 });
    layer.cache.clearCache();
    layer.setOnline(false);
    expect((await menu().getMainCategories()).data.data!.mainCategories.map((c) => c.slug)).toEqual(['drinks']);
    layer.cache.clearCache();
    expect((await menu().getMainCategories({})).data.data!.mainCategories.map((c) => c.slug)).toEqual(['drinks', 'food']);
    expect((await menu().getCategories()).data.data!.categories).toEqual([]);
  });
});

describe('tables', () => {
  it('answers the cloud list in natural order, stores it in the background and keeps it five minutes', async () => {
    const res = await tables().getAll();
    const list = res.data.data!.tables;
    expect(list.map((t) => t.number)).toEqual(['1', '2', '3', '4', '5', '6', '7', '8']);
    expect(list[0]).toMatchObject({ id: 'table-1', number: '1', capacity: 4, status: 'available' });
    await vi.waitFor(() => expect(count('diningTables', 'synced = 1')).toBe(8), WAIT);
    await tables().getAll();
    expect(await requestsTo('/tables')).toHaveLength(1);
    layer.cache.invalidateCache('tables');
    layer.setOnline(false);
    const offline = (await tables().getAll()).data.data!.tables;
    expect(offline.map((t) => [t.id, t.number, t.capacity])).toEqual(list.map((t) => [t.id, t.number, t.capacity]));
    expect(await requestsTo('/tables')).toHaveLength(1);
  });

  it('brings the local tables in line with a cloud list, leaving unsynced rows alone', async () => {
    await layer.rows.bulkUpsertRows('diningTables', [
      { id: 'same', table_number: 1, number: '1', status: 'available', synced: 1 },
      { id: 'changed', table_number: 2, number: '2', status: 'available', synced: 1 },
      { id: 'mine', table_number: 3, number: '3', status: 'occupied', synced: 0 },
      { id: 'gone', table_number: 4, number: '4', status: 'available', synced: 1 },
      { id: 'mine-only', table_number: 5, number: '5', status: 'available', synced: 0 },
    ]);
    const before = sql().prepare("SELECT raw_json FROM diningTables WHERE id = 'same'").get();
    const result = await tables().persistServerTables([
      { id: 'same', table_number: 1, number: '1', status: 'available' },
      { id: 'changed', table_number: 2, number: '2A', status: 'reserved' },
      { id: 'mine', table_number: 3, number: '3', status: 'available' },
      { id: 'new', table_number: 10, number: '10' },
    ]);
    expect(result).toEqual({ upserted: 2, deleted: 1 });
    const rows = sql().prepare('SELECT id, table_number, status, synced FROM diningTables ORDER BY id').all();
    expect(rows).toEqual([
      { id: 'changed', table_number: 2, status: 'reserved', synced: 1 },
      { id: 'mine', table_number: 3, status: 'occupied', synced: 0 },
      { id: 'mine-only', table_number: 5, status: 'available', synced: 0 },
      { id: 'new', table_number: 10, status: 'available', synced: 1 },
      { id: 'same', table_number: 1, status: 'available', synced: 1 },
    ]);
    expect(sql().prepare("SELECT raw_json FROM diningTables WHERE id = 'same'").get()).toEqual(before);
    layer.setOnline(false);
    expect((await tables().getAll()).data.data!.tables.map((t) => t.number)).toEqual(['1', '2A', '3', '5', '10']);
  });

  it('answers table status operations with the stub', async () => {
    const res = await tables().getStatus();
    expect(res).toMatchObject({ status: 200, data: { status: 'success', data: [] } });
    expect(console.warn).toHaveBeenCalledWith("[API STUB] The backend module 'Tables' is not implemented yet.");
  });
});

describe('recipes and inventory', () => {
  it('stores the recipes with their ingredients and answers them offline; a failed refresh rejects', async () => {
    const res = await layer.registry.services.recipes.getAll();
    const recipes = res.data.data!.recipes;
    expect(recipes.map((r) => r.name)).toEqual(['Avocado Juice', 'Macchiato']);
    expect(recipes[1].ingredients.map((i) => [i.inventory_item_id, i.quantity])).toEqual([
      ['inv-coffee', 18],
      ['inv-milk', 60],
    ]);
    expect([count('recipes'), count('recipeIngredients')]).toEqual([2, 3]);
    layer.setOnline(false);
    expect((await layer.registry.services.recipes.getAll()).data.data!.recipes).toEqual(recipes);
    expect(await layer.registry.services.recipes.getByMenuItem('item-avocado')).toMatchObject({ id: 'recipe-avocado' });
    layer.setOnline(true);
    await cloud.fault({ path: '/api/recipes', status: 500 });
    await expect(layer.registry.services.recipes.getAll()).rejects.toMatchObject({ response: { status: 500 } });
  });

  it('stores the inventory items and answers them offline', async () => {
    const items = (await layer.registry.services.inventory.getAll()).data.data!.items;
    expect(items.map((i) => i.name)).toEqual(['Avocado', 'Coffee beans', 'Milk', 'Takeaway box']);
    layer.setOnline(false);
    expect((await layer.registry.services.inventory.getAll()).data.data!.items).toEqual(items);
    expect(await layer.registry.services.inventory.getById('inv-milk')).toMatchObject({ name: 'Milk', unit: 'l' });
  });
});

describe('the registry', () => {
  it('resolves each facade under its token, always the same instance', async () => {
    const { services, ServiceTokens, resolveService } = layer.registry;
    const cases: [unknown, symbol, string][] = [
      [services.menu, ServiceTokens.menuFacade, 'MenuFacade'],
      [services.inventory, ServiceTokens.inventoryFacade, 'InventoryFacade'],
      [services.recipes, ServiceTokens.recipeFacade, 'RecipeFacade'],
      [services.tables, ServiceTokens.tableFacade, 'TableFacade'],
      [services.settings, ServiceTokens.settingsFacade, 'SettingsFacade'],
      [services.organizations, ServiceTokens.organizationFacade, 'OrganizationFacade'],
    ];
    for (const [facade, token, name] of cases) {
      expect((facade as object).constructor.name).toBe(name);
      expect(resolveService(token)).toBe(facade);
    }
    expect(services.settings).toBe(services.settings);
  });
});
