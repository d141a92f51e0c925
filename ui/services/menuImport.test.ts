// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The bulk import against a real devcloud: all items or none, a lost answer asked again under
// the same import id, the menu stored here afterwards, admins only, online only.
import { describe, expect, it } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import type { ImportItem } from './menuImport';
import { opsLayerPerTest } from './testing/opsLayer';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'admin');
const mod = () => import('./menuImport');

function items(count: number, prefix = 'Imported'): ImportItem[] {
  return Array.from({ length: count }, (_, i) => ({
    row: i + 2,
    id: crypto.randomUUID(),
    name: `${prefix} ${i + 1}`,
    price: 10 + i / 4,
    category: i % 2 === 0 ? 'Hot Drinks' : 'Pastries',
    main_category: i % 2 === 0 ? null : 'Food',
    sku: `SKU-${i}`,
    barcode: null,
    is_available: i % 3 !== 0,
    predefined_notes: i === 0 ? ['less sugar', 'extra hot'] : [],
  }));
}

const cloudItems = () => t.cloudRows("SELECT data FROM records WHERE kind = 'menu_items'").map((r) => JSON.parse(r.data));
const changes = (type: string) => t.cloudRows('SELECT payload FROM change_events WHERE entity_type = ?', type).map((r) => JSON.parse(r.payload).id);

describe('menu bulk import', () => {
  it('one bad row in 100 changes nothing, in the cloud or here', async () => {
    const { sendMenuImport } = await mod();
    const before = cloudItems().length;
    const sheet = items(100);
    sheet[57] = { ...sheet[57], name: '  MACCHIATO ' };
    await expect(sendMenuImport(crypto.randomUUID(), sheet)).rejects.toMatchObject({
      retryable: false,
      problems: ['Row 59: MACCHIATO is already on the menu'],
    });
    expect(cloudItems().length).toBe(before);
    expect(t.cloudRows("SELECT 1 FROM records WHERE kind = 'categories' AND data LIKE '%Pastries%'")).toEqual([]);
    expect(changes('menu_item')).toEqual([]);
    expect(t.local('menuItems', "name LIKE 'Imported%'")).toEqual([]);
  });

  it('an answer lost after the commit is asked again and each item is stored once', async () => {
    const { sendMenuImport, storeImportedMenu } = await mod();
    const before = cloudItems().length;
    const sheet = items(40);
    await cloud.fault({ mode: 'drop', method: 'POST', path: '/api/menu/import', times: 1 });
    const outcome = await sendMenuImport('import-1', sheet);
    expect(outcome).toEqual({ imported: 40, categoriesCreated: ['Pastries'] });
    const posts = (await cloud.log()).filter((e) => e.path === '/api/menu/import');
    expect(posts.map((e) => e.body.import_id)).toEqual(['import-1', 'import-1']);

    // A third send of the same import, as a person pressing "Try again" would make it.
    expect(await sendMenuImport('import-1', sheet)).toEqual(outcome);
    const stored = cloudItems();
    expect(stored.length).toBe(before + 40);
    const names = stored.map((i) => i.name).filter((n) => n.startsWith('Imported'));
    expect(new Set(names).size).toBe(40);
    expect(changes('menu_item').sort()).toEqual(sheet.map((i) => i.id).sort());
    expect(changes('category')).toHaveLength(1);

    expect(await storeImportedMenu()).toBe(before + 40);
    const local = t.local('menuItems', "name LIKE 'Imported%'");
    expect(local).toHaveLength(40);
    expect(local.find((i) => i.name === 'Imported 1')).toMatchObject({
      price: 10,
      category: 'Hot Drinks',
      main_category: 'Drinks',
      sku: 'SKU-0',
      is_available: 0,
      predefined_notes: ['less sugar', 'extra hot'],
    });
    expect(local.find((i) => i.name === 'Imported 2')).toMatchObject({ price: 10.25, category: 'Pastries', main_category: 'Food', is_available: 1 });
    expect(t.local('categories', "name = 'Pastries'")).toMatchObject([{ is_active: 1 }]);
  });

  it('takes a whole sheet of 5,000 items, beyond the body limit of other routes', async () => {
    const { sendMenuImport, MAX_IMPORT_ROWS } = await mod();
    const sheet = items(MAX_IMPORT_ROWS).map((i) => ({ ...i, predefined_notes: ['a note that makes the body large enough'] }));
    expect(JSON.stringify(sheet).length).toBeGreaterThan(1024 * 1024);
    expect(await sendMenuImport('import-big', sheet)).toMatchObject({ imported: MAX_IMPORT_ROWS });
  });

  it.each<[string, () => Promise<unknown>, number, string]>([
    ['the same import id for another sheet', async () => {
      const { sendMenuImport } = await mod();
      await sendMenuImport('import-2', items(2, 'First'));
      return sendMenuImport('import-2', items(2, 'Second'));
    }, 409, 'This import id was used for another sheet'],
    ['a cashier', async () => {
      t.signIn('cashier');
      return (await mod()).sendMenuImport('import-3', items(1));
    }, 403, 'Administrator permissions are required'],
    ['a negative price sent past the page', async () => {
      return (await mod()).sendMenuImport('import-4', [{ ...items(1)[0], price: -1 }]);
    }, 400, 'Row 2: Price must be a number of 0 or more with at most two decimals'],
    ['an unknown main category sent past the page', async () => {
      return (await mod()).sendMenuImport('import-5', [{ ...items(2)[1], main_category: 'Snacks' }]);
    }, 400, 'The import was refused: 1 problem(s)'],
  ])('devcloud refuses %s', async (_what, run, status, message) => {
    const { MenuImportError } = await mod();
    const before = cloudItems().length;
    const e = await run().then(() => null, (x) => x);
    expect(e).toBeInstanceOf(MenuImportError);
    expect(e.message).toBe(message);
    const posts = (await cloud.log()).filter((x) => x.path === '/api/menu/import');
    expect(posts.at(-1)!.status).toBe(status);
    expect(cloudItems().length).toBe(before + (status === 409 ? 2 : 0));
  });

  it('offline it sends nothing', async () => {
    const { sendMenuImport, IMPORT_OFFLINE_MESSAGE } = await mod();
    t.setOnline(false);
    await cloud.clearLog();
    await expect(sendMenuImport('import-6', items(1))).rejects.toThrow(IMPORT_OFFLINE_MESSAGE);
    expect(await cloud.log()).toEqual([]);
  });
});
