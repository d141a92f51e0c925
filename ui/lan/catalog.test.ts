// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The phone catalog over the real local database (rows written as the sync would), enrolled with a
// real devcloud; only the hub's command is answered here.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { freshCloudLayer, type FreshCloudLayer } from '../data/testing/cloudLayer';
import { deferred } from '../data/testing/deferred';
import { manualTimers, type ManualTimers } from '../data/testing/manualTimers';

const cloud = devcloudPerFile();

type Catalog = typeof import('./catalog');
type State = typeof import('./bridgeState');
type Published = { version: string; catalog: any; waiters: any[]; branchName: string; branchId: string | null };


let layer: FreshCloudLayer;
let catalog: Catalog;
let state: State;
let published: Published[];
let publishFails: boolean;

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  published = [];
  publishFails = false;
  layer = await freshCloudLayer({
    apiBase: cloud.apiBase,
    commands: {
      lan_publish_catalog: (args) => {
        if (publishFails) throw 'hub not running';
        published.push(JSON.parse(JSON.stringify(args)));
        return null;
      },
    },
  });
  await layer.enroll();
  catalog = await import('./catalog');
  state = await import('./bridgeState');
  // Offline: every source answers from the local rows this test writes.
  layer.setOnline(false);
});

afterEach(() => {
  catalog.setCatalogTimers(null);
  vi.restoreAllMocks();
  layer.dispose();
});

const HOT = 'Hot Drinks';

function menuRow(id: string, name: string, extra: Record<string, unknown> = {}) {
  return { id, name, price: 50, main_category: HOT, category: 'Coffee', is_available: 1, ...extra };
}

async function writeMenu(rows: Record<string, unknown>[]) {
  await layer.rows.bulkUpsertRows('menuItems', rows.map((r) => ({ ...r, synced: 1 })));
  layer.cache.invalidateCache('menu');
}

async function writeUsers(users: Record<string, unknown>[]) {
  await layer.rows.bulkUpsertRows('users', users.map((u) => ({ role: 'cafe_waiter', is_active: 1, pin: '', synced: 1, ...u })));
  layer.cache.invalidateCache('users');
}

async function writeTables(numbers: string[]) {
  await layer.rows.bulkUpsertRows('diningTables', numbers.map((n, i) => ({ id: `t-${i}`, number: n, synced: 1 })));
  layer.cache.invalidateCache('tables');
}

function renameTable(from: string, to: string) {
  layer.bridge.connection().exec(`ALTER TABLE "${from}" RENAME TO "${to}"`);
  layer.cache.invalidateCache('');
}

describe('catalog hash', () => {
  it.each([
    ['', 0x811c9dc5],
    ['a', 0xe40c292c],
    ['foobar', 0xbf9cf968],
  ])('FNV-1a of %j', (input, value) => {
    expect(catalog.fnv1aBase36(input)).toBe(value.toString(36));
  });

  it('hashes UTF-16 code units, not UTF-8 bytes', () => {
    // U+00E9 is one code unit 0xE9: the same as the single byte 0xE9, not the two bytes of UTF-8.
    const latin1Byte = String.fromCharCode(0xe9);
    expect(catalog.fnv1aBase36('é')).toBe(catalog.fnv1aBase36(latin1Byte));
    expect(catalog.fnv1aBase36('é')).not.toBe(catalog.fnv1aBase36('\u00c3\u00a9'));
  });
});

describe('mapping', () => {
  it.each([
    [{ is_available: 0 }, false],
    [{ is_available: '0' }, false],
    [{ is_available: 1 }, true],
    [{ is_available: false, available: true }, false],
    [{ available: false }, false],
    [{}, true],
  ])('availability of %j is %s', (fields, expected) => {
    expect(catalog.toCatalogMenuItem({ id: 1, name: 'Tea', ...fields }).is_available).toBe(expected);
  });

  it('takes department, sub-category, price and notes from the first source that has them', () => {
    expect(
      catalog.toCatalogMenuItem({
        id: 7,
        name: 'Macchiato',
        price: '12.50',
        main_category: 'Bar',
        category: 'Coffee',
        meta: JSON.stringify({ main_category: 'Hot Drinks', predefined_notes: ['no sugar', 2] }),
        sku: '',
      }),
    ).toEqual({
      id: '7',
      name: 'Macchiato',
      price: 12.5,
      department: 'Hot Drinks',
      category: 'Coffee',
      sub_category: 'Coffee',
      sku: null,
      barcode: null,
      predefined_notes: ['no sugar', '2'],
      is_available: true,
    });
    expect(catalog.toCatalogMenuItem({ id: 'x', price: 'abc' })).toMatchObject({ name: '', price: 0, department: 'cafe', category: '', sub_category: '' });
    // Codes pass as the row holds them: a numeric barcode from the cloud stays a number.
    expect(catalog.toCatalogMenuItem({ id: 'y', sku: 'CF-1', barcode: 4006381333931 })).toMatchObject({ sku: 'CF-1', barcode: 4006381333931 });
  });

  it.each([
    ['Hot Drinks', 'hot-drinks'],
    ['  ትኩስ መጠጦች ', 'ትኩስ-መጠጦች'],
    ['ቡና፡ሻይ', 'ቡና-ሻይ'],
    ['-- Bar & Grill --', 'bar-grill'],
    ['!!!', 'other'],
    ['', 'other'],
  ])('group of %j is %j', (name, slug) => {
    expect(catalog.slugifyDepartment(name)).toBe(slug);
  });

  const latte = { id: 'M-1', main_category: 'Hot Drinks', categories: [{ id: '12', name: 'Coffee', slug: 'coffee', type: null }] };
  const tea = { id: 'm-2', main_category: 'Hot Drinks', categories: [] };
  const bySlug = { id: 'm-3', main_category: 'Hot Drinks', categories: [{ name: 'Juice', slug: 'juice', type: null }] };
  const beer = { id: 'm-4', department: 'Bar', categories: ['7'] };

  it.each([
    ['the group', [[' Hot-Drinks ']], [latte, tea, bySlug]],
    ['one category of the group', [['hot-drinks/12']], [latte]],
    ['items without categories', [['hot-drinks/_none']], [tea]],
    ['a category without id, by slug', [['hot-drinks/juice']], [bySlug]],
    ['a department when there is no main category', [['bar/7']], [beer]],
    ['an item id in any case', [[], ['m-1', 'M-4']], [latte, beer]],
  ])('restricted to %s', (_label, [groups, item_ids = []], allowed) => {
    const a = catalog.normalizeMenuAccess({ mode: 'only', groups, item_ids });
    expect([latte, tea, bySlug, beer].filter((row) => catalog.menuAccessAllows(a, row))).toEqual(allowed);
  });

  it('allows everything unless the mode is "only", and cleans the lists', () => {
    for (const v of [null, 'x', { mode: 'all', groups: ['bar'] }, { mode: 'ONLY' }]) {
      expect(catalog.normalizeMenuAccess(v)).toEqual(catalog.DEFAULT_MENU_ACCESS);
    }
    expect(catalog.normalizeMenuAccess(JSON.stringify({ mode: 'only', groups: ['Bar', ' bar ', '', 3], item_ids: 'x' }))).toEqual({
      mode: 'only',
      groups: ['bar', '3'],
      item_ids: [],
    });
  });
});

describe('build and publish', () => {
  beforeEach(async () => {
    await writeMenu([
      menuRow('m-latte', 'Latte', { categories: [{ id: '12', name: 'Coffee', slug: 'coffee', type: null }] }),
      menuRow('m-tea', 'Tea'),
      menuRow('m-off', 'Americano', { is_available: 0 }),
      menuRow('m-noname', ''),
      menuRow('m-beer', 'Beer', { main_category: 'Bar', price: '80.00' }),
    ]);
    await writeTables(['10', '2', '  ', '1A']);
    await writeUsers([
      { id: 'w-1', username: 'abebe', full_name: 'Abebe Kebede', menu_access: { mode: 'only', groups: ['hot-drinks/12'] } },
      { id: 'w-2', username: 'sara', first_name: 'Sara', last_name: 'Tadesse' },
      { id: 'w-3', username: 'gone', full_name: 'Gone', is_active: 0 },
      { id: 'c-1', username: 'cash', full_name: 'Cashier', role: 'cashier' },
    ]);
  });

  it('publishes the available named items, tables in natural order and the waiters with their limits', async () => {
    await catalog.publishLanCatalog();
    expect(published).toHaveLength(1);
    const p = published[0];
    expect(p.catalog.menu.map((m: any) => m.id)).toEqual(['m-beer', 'm-latte', 'm-tea']);
    expect(p.catalog.tables.map((t: any) => t.number)).toEqual(['1A', '2', '10']);
    expect(Object.keys(p.catalog)).toEqual(['version', 'branch_name', 'currency', 'settings', 'menu', 'tables', 'payment_methods']);
    expect(p.catalog).toMatchObject({ branch_name: 'Test till', currency: 'Birr' });
    expect(p.catalog.settings).toEqual({
      force_table_selection: false,
      logout_waiter_after_order: true,
      logout_waiter_delay_minutes: 0,
      show_menu_inventory_availability: false,
      day_start_hour: 6,
    });
    const { version: _v, ...rest } = p.catalog;
    expect(p.version).toBe(`c-${catalog.fnv1aBase36(JSON.stringify(rest))}`);
    expect(p.catalog.version).toBe(p.version);
    expect(p.waiters).toEqual([
      { id: 'w-1', full_name: 'Abebe Kebede', username: 'abebe', menu_item_ids: ['m-latte'] },
      { id: 'w-2', full_name: 'Sara Tadesse', username: 'sara', menu_item_ids: null },
    ]);
    expect(p).toMatchObject({ branchName: 'Test till', branchId: cloud.demo.branch.id });
    expect([...state.getMenuMap().keys()].sort()).toEqual(['m-beer', 'm-latte', 'm-tea']);
    expect(state.getMenuMap().get('m-beer')).toMatchObject({ price: 80, department: 'Bar' });
    expect(state.getAllowedMap()).toEqual(new Map([['w-1', new Set(['m-latte'])]]));
    expect(catalog.catalogReady()).toBe(true);
  });

  it('sends nothing when nothing changed, and the waiters alone when only a name changed', async () => {
    await catalog.publishLanCatalog();
    const maps = state.getMenuMap();
    await catalog.publishLanCatalog();
    expect(published).toHaveLength(1);
    // The maps are rebuilt all the same.
    expect(state.getMenuMap()).not.toBe(maps);
    await writeUsers([{ id: 'w-2', username: 'sara', full_name: 'Sara T.' }]);
    await catalog.publishLanCatalog();
    expect(published).toHaveLength(2);
    expect(published[1].version).toBe(published[0].version);
    expect(published[1].waiters.map((w: any) => w.full_name)).toEqual(['Abebe Kebede', 'Sara T.']);
  });

  it('tries again on the next trigger when the hub refused', async () => {
    publishFails = true;
    await expect(catalog.publishLanCatalog()).resolves.toBeUndefined();
    expect(state.hasCatalogMaps()).toBe(true);
    publishFails = false;
    await catalog.publishLanCatalog();
    expect(published).toHaveLength(1);
  });

  it('keeps the newer build when an older one finishes late', async () => {
    const menu = layer.registry.services.menu;
    const read = menu.getCafeMenu.bind(menu);
    const oldAnswer = await read();
    const held = deferred<Awaited<ReturnType<typeof read>>>();
    vi.spyOn(menu, 'getCafeMenu').mockImplementationOnce(() => held.promise);
    const older = catalog.publishLanCatalog();
    await writeMenu([menuRow('m-new', 'Cake')]);
    await catalog.publishLanCatalog();
    expect(state.getMenuMap().has('m-new')).toBe(true);
    held.resolve(oldAnswer);
    await older;
    expect(state.getMenuMap().has('m-new')).toBe(true);
    expect(published.map((p) => p.catalog.menu.length)).toEqual([4]);
    // The hub keeps the newer catalog: the next unchanged build sends nothing.
    await catalog.publishLanCatalog();
    expect(published).toHaveLength(1);
  });

  it('sends no branch rather than an empty one', async () => {
    const e = layer.enrollment.getEnrollment()!;
    await layer.enrollment.saveEnrollment({ ...e, branchId: '', deviceName: null });
    await catalog.publishLanCatalog();
    expect(published[0]).toMatchObject({ branchId: null, branchName: 'Cashier' });
    expect(published[0].catalog.branch_name).toBe('Cashier');
  });

  it('publishes a truly empty menu', async () => {
    layer.bridge.connection().exec('DELETE FROM menuItems');
    layer.cache.invalidateCache('menu');
    await catalog.publishLanCatalog();
    expect(published[0].catalog.menu).toEqual([]);
    expect(state.getMenuMap().size).toBe(0);
    expect(catalog.catalogReady()).toBe(true);
  });

  it.each([
    ['menu', 'menuItems'],
    ['waiters', 'users'],
  ])('keeps the last good %s when a read fails', async (_label, table) => {
    await catalog.publishLanCatalog();
    const before = published[0];
    await writeMenu([menuRow('m-new', 'Cake')]);
    await writeUsers([{ id: 'w-2', username: 'sara', full_name: 'Sara T.' }]);
    renameTable(table, `${table}_away`);
    await catalog.publishLanCatalog();
    renameTable(`${table}_away`, table);
    // One source failed: the other still moves on, the failed one keeps its copy.
    expect(published).toHaveLength(2);
    const names = published[1].waiters.map((w: any) => w.full_name);
    const ids = published[1].catalog.menu.map((m: any) => m.id);
    if (table === 'menuItems') {
      expect(names).toEqual(['Abebe Kebede', 'Sara T.']);
      expect(ids).toEqual(before.catalog.menu.map((m: any) => m.id));
    } else {
      expect(published[1].waiters).toEqual(before.waiters);
      expect(ids).toEqual(['m-beer', 'm-new', 'm-latte', 'm-tea']);
    }
    expect([...state.getMenuMap().keys()]).toEqual(ids);
    expect(state.getAllowedMap().get('w-1')).toEqual(new Set(['m-latte']));
    expect(state.getMenuMap().has('m-latte')).toBe(true);
  });

  it.each([['menuItems'], ['users']])('publishes nothing while %s was never read', async (table) => {
    renameTable(table, `${table}_away`);
    await catalog.publishLanCatalog();
    expect(published).toEqual([]);
    expect(state.hasCatalogMaps()).toBe(false);
    expect(catalog.catalogReady()).toBe(false);
    renameTable(`${table}_away`, table);
    await catalog.publishLanCatalog();
    expect(published).toHaveLength(1);
    expect(catalog.catalogReady()).toBe(true);
  });
});

describe('triggers', () => {
  let timers: ManualTimers;
  let reads: ReturnType<typeof vi.fn>;

  beforeEach(async () => {
    await writeMenu([menuRow('m-tea', 'Tea')]);
    await writeUsers([{ id: 'w-2', username: 'sara', full_name: 'Sara' }]);
    timers = manualTimers();
    catalog.setCatalogTimers(timers);
    state.markBridgeStarted();
    const menu = layer.registry.services.menu;
    const read = menu.getCafeMenu.bind(menu);
    reads = vi.fn(read);
    vi.spyOn(menu, 'getCafeMenu').mockImplementation(reads as any);
  });

  const settle = () => vi.waitFor(() => expect(reads.mock.results.every((r) => r.type !== 'incomplete')).toBe(true));

  it('collapses ten data changes within 300 ms into one publication', async () => {
    const stop = catalog.registerCatalogTriggers(window);
    for (let i = 0; i < 10; i++) {
      if (i > 0) timers.advance(25);
      window.dispatchEvent(new Event('local-data-changed'));
    }
    expect(reads).not.toHaveBeenCalled();
    timers.advance(299);
    expect(reads).not.toHaveBeenCalled();
    timers.advance(1);
    await vi.waitFor(() => expect(published).toHaveLength(1));
    await settle();
    expect(reads).toHaveBeenCalledTimes(1);
    stop();
    window.dispatchEvent(new Event('local-data-changed'));
    timers.advance(60_000);
    expect(reads).toHaveBeenCalledTimes(1);
  });

  it('is not rebuilt for changes that name only orders and payments', async () => {
    const stop = catalog.registerCatalogTriggers(window);
    const change = (detail: unknown) => window.dispatchEvent(new CustomEvent('local-data-changed', { detail }));
    for (const detail of [{ type: 'order', order: { id: 'o1' } }, { orderIds: ['o1'] }, { orderIds: ['o2'], paymentIds: ['p1'] }, { type: 'payment', paymentIds: ['p2'] }]) change(detail);
    timers.advance(1_000);
    expect(reads).not.toHaveBeenCalled();
    // A change that names something else, or nothing, may touch the menu.
    change({ type: 'menu' });
    timers.advance(300);
    await vi.waitFor(() => expect(published).toHaveLength(1));
    change({ orderIds: ['o3'], tables: ['menuItems'] });
    timers.advance(300);
    await vi.waitFor(() => expect(reads).toHaveBeenCalledTimes(2));
    stop();
    await settle();
  });

  it('waits a second after user changes and publishes every minute', async () => {
    const stop = catalog.registerCatalogTriggers(window);
    window.dispatchEvent(new Event('lan:users-changed'));
    timers.advance(999);
    expect(reads).not.toHaveBeenCalled();
    timers.advance(1);
    await vi.waitFor(() => expect(published).toHaveLength(1));
    timers.advance(60_000);
    await vi.waitFor(() => expect(reads).toHaveBeenCalledTimes(2));
    stop();
    expect(timers.pending()).toEqual([]);
    await settle();
  });

  it('lets the last scheduled call decide the delay', async () => {
    catalog.schedulePublishLanCatalog(5_000);
    catalog.schedulePublishLanCatalog(0);
    timers.advance(0);
    await vi.waitFor(() => expect(published).toHaveLength(1));
    timers.advance(10_000);
    await settle();
    expect(reads).toHaveBeenCalledTimes(1);
  });
});

describe('before the bridge started', () => {
  it('schedules nothing', async () => {
    const timers = manualTimers();
    catalog.setCatalogTimers(timers);
    catalog.schedulePublishLanCatalog(0);
    const stop = catalog.registerCatalogTriggers(window);
    window.dispatchEvent(new Event('local-data-changed'));
    expect(timers.pending().filter((t) => t.every === null)).toEqual([]);
    timers.advance(120_000);
    stop();
    await Promise.resolve();
    expect(published).toEqual([]);
  });
});
