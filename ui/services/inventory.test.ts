// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// Inventory items, levels, adjustments and transfers against a real devcloud and a real SQLite
// file: stored here after each change, refused offline, recorded in the change feed, a replay
// applied once, and the order stock check counting against the pulled levels.
import { describe, expect, it } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { opsLayerPerTest } from './testing/opsLayer';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'admin');

const inv = () => t.registry.services.inventory;

function levelsHere(): Record<string, number> {
  return Object.fromEntries(t.local('inventoryStock').map((l) => [`${l.inventory_item_id}@${l.location_id}`, l.quantity]));
}

function cloudLevels(): Record<string, number> {
  const rows = t.cloudRows("SELECT data FROM records WHERE kind = 'inventory_stock'").map((r) => JSON.parse(r.data));
  return Object.fromEntries(rows.map((l) => [`${l.inventory_item_id}@${l.location_id}`, l.quantity]));
}

function changes(type: string): Record<string, unknown>[] {
  return t.cloudRows('SELECT payload FROM change_events WHERE entity_type = ? ORDER BY seq', type).map((r) => JSON.parse(r.payload));
}

async function pull(...names: string[]): Promise<void> {
  const { SYNC_TASKS } = await import('./syncTasks');
  for (const name of names) await SYNC_TASKS.find((s) => s.name === name)!.pull!();
}

async function posts(pathPart: string) {
  return (await cloud.log()).filter((e) => e.method !== 'GET' && e.path.includes(pathPart));
}

function token(): string {
  return t.enrollment.getDeviceToken()!;
}

const SEEDED = { 'inv-coffee@loc-main': 5000, 'inv-milk@loc-main': 20000, 'inv-avocado@loc-main': 40, 'inv-box@loc-main': 200 };

describe('levels', () => {
  it('come with the recipes pull, and each adjustment moves them as the table says', async () => {
    await pull('recipes_pull');
    expect(levelsHere()).toEqual(SEEDED);
    expect(t.local('recipes')).toHaveLength(2);

    // Milk at the main store, one step after the other.
    const steps: [string, number, number | string][] = [
      ['received', 500, 20500],
      ['wasted', 20500.5, 'Quantity: wasting 20500.5 ml would leave the level below 0 (it holds 20500 ml)'],
      ['wasted', 499.75, 20000.25],
      ['received', 0, 'Quantity must be more than 0'],
      ['wasted', -3, 'Quantity must be more than 0'],
      ['counted', -1, 'Counted quantity must be 0 or more'],
      ['counted', 0, 0],
      ['wasted', 1, 'Quantity: wasting 1 ml would leave the level below 0 (it holds 0 ml)'],
      ['counted', 1200, 1200],
    ];
    for (const [kind, quantity, expected] of steps) {
      const run = inv().adjust({ inventory_item_id: 'inv-milk', location_id: 'loc-main', kind: kind as 'received', quantity, note: ` ${kind} ` });
      if (typeof expected === 'string') await expect(run, `${kind} ${quantity}`).rejects.toThrow(expected);
      else await run;
      const want = typeof expected === 'number' ? expected : undefined;
      if (want !== undefined) expect([levelsHere()['inv-milk@loc-main'], cloudLevels()['inv-milk@loc-main']], `${kind} ${quantity}`).toEqual([want, want]);
    }
    // The refusals were the till's own: only the four good ones reached the cloud.
    expect(await posts('/inventory/adjustments')).toHaveLength(4);
    const moves = await inv().getMovements({ inventory_item_id: 'inv-milk' });
    expect(moves.map((m) => [m.movement_type, m.quantity_delta, m.quantity_after, m.note])).toEqual([
      ['counted', 1200, 1200, 'counted'],
      ['counted', -20000.25, 0, 'counted'],
      ['wasted', -499.75, 20000.25, 'wasted'],
      ['received', 500, 20500, 'received'],
    ]);
    expect(t.local('stockMovements')).toHaveLength(4);
    expect(changes('inventory_stock')).toHaveLength(4);

    t.setOnline(false);
    await expect(inv().getMovements()).rejects.toThrow('Stock movements are shown while online.');
    const offline = await inv().getStock();
    expect(offline.offline).toBe(true);
    expect(offline.levels.find((l) => l.inventory_item_id === 'inv-milk')?.quantity).toBe(1200);
  });

  it("follow another till's changes through the change feed", async () => {
    await inv().refresh();
    const { syncEngine } = await import('../data/syncEngine');
    await syncEngine.pollChangeFeed();
    await syncEngine.settle();
    const other = await cloud.enroll('Other till');
    const body = { user_id: 'user-admin', id: 'adj-other', inventory_item_id: 'inv-avocado', location_id: 'loc-main', kind: 'wasted', quantity: 4 };
    expect((await cloud.api('POST', '/inventory/adjustments', { token: other.token, body })).status).toBe(201);
    expect(levelsHere()['inv-avocado@loc-main']).toBe(40);
    await syncEngine.pollChangeFeed();
    await syncEngine.settle();
    expect(levelsHere()['inv-avocado@loc-main']).toBe(36);
  });

  it('a level the cloud no longer has is dropped from the copy here', async () => {
    await inv().refresh();
    t.bridge
      .connection()
      .prepare("INSERT INTO inventoryStock (id, inventory_item_id, location_id, quantity, synced, raw_json) VALUES ('gone', 'inv-x', 'loc-main', 3, 1, '{}')")
      .run();
    t.bridge
      .connection()
      .prepare("INSERT INTO inventoryStock (id, inventory_item_id, location_id, quantity, synced, raw_json) VALUES ('mine', 'inv-y', 'loc-main', 3, 0, '{}')")
      .run();
    await inv().refresh();
    expect(Object.keys(levelsHere()).sort()).toEqual([...Object.keys(SEEDED), 'inv-y@loc-main'].sort());
  });
});

describe('items', () => {
  it('are created, edited and deactivated online, stored here at once, each once per change id', async () => {
    t.loseNextAnswer('/inventory/items');
    const res = await inv().createItem(
      { name: '  Cane   sugar ', unit: 'kg', base_unit: 'g', pieces_per_unit: 1000, min_quantity: 1, min_quantity_mode: 'per_location', location_minimums: [{ location_id: 'loc-main', min_quantity: 2 }] },
      { id: 'inv-sugar', changeId: 'c-sugar' },
    );
    expect(res.data).toMatchObject({ replayed: true, data: { item: { id: 'inv-sugar', name: 'Cane sugar' } } });
    expect(await posts('/inventory/items')).toHaveLength(2);
    expect(t.local('inventoryItems', "id = 'inv-sugar'")).toMatchObject([{ name: 'Cane sugar', pieces_per_unit: 1000, min_quantity_mode: 'per_location', synced: 1 }]);
    expect(t.local('inventoryStock', "inventory_item_id = 'inv-sugar'")).toMatchObject([{ location_id: 'loc-main', quantity: 0, min_quantity: 2 }]);
    // The same request again: the first outcome, nothing new.
    await inv().createItem({ name: 'Brown sugar', unit: 'kg' }, { id: 'inv-sugar', changeId: 'c-sugar' });
    expect(t.cloudRows("SELECT data FROM records WHERE kind = 'inventory_items' AND id = 'inv-sugar'").map((r) => JSON.parse(r.data).name)).toEqual(['Cane sugar']);
    expect(changes('inventory_item')).toEqual([{ id: 'inv-sugar' }]);

    await expect(inv().createItem({ name: 'cane sugar', unit: 'kg' })).rejects.toThrow('An inventory item named "Cane sugar" already exists');
    await inv().updateItem('inv-sugar', { name: 'Sugar', min_quantity: 3 });
    expect(t.local('inventoryItems', "id = 'inv-sugar'")).toMatchObject([{ name: 'Sugar', min_quantity: 3 }]);
    await inv().deactivateItem('inv-sugar');
    expect(t.local('inventoryItems', "id = 'inv-sugar'")).toMatchObject([{ is_active: false }]);
    expect(changes('inventory_item')).toHaveLength(3);
    await expect(
      inv().adjust({ inventory_item_id: 'inv-sugar', location_id: 'loc-main', kind: 'received', quantity: 5 }),
    ).rejects.toMatchObject({ response: { status: 400, data: { message: 'Sugar is deactivated' } } });

    t.signIn('cashier');
    await expect(inv().createItem({ name: 'Salt', unit: 'kg' })).rejects.toMatchObject({ response: { status: 403 } });
    t.signIn('admin');
    t.setOnline(false);
    await cloud.clearLog();
    for (const run of [
      () => inv().createItem({ name: 'Salt', unit: 'kg' }),
      () => inv().updateItem('inv-milk', { name: 'Oat milk' }),
      () => inv().deactivateItem('inv-milk'),
      () => inv().adjust({ inventory_item_id: 'inv-milk', location_id: 'loc-main', kind: 'received', quantity: 5 }),
      () => inv().createTransfer({ from_location_id: 'loc-main', to_location_id: 'loc-ware', items: [{ inventory_item_id: 'inv-milk', quantity: 1 }] }),
    ]) {
      await expect(run()).rejects.toThrow('Inventory can only be changed while online.');
    }
    expect(await cloud.log()).toEqual([]);
    expect((await inv().getStock()).items.find((i) => i.id === 'inv-milk')).toMatchObject({ name: 'Milk', is_active: true });
  });
});

describe('transfers', () => {
  it('move every line or none, are stored here with the new levels, and read back offline', async () => {
    await inv().refresh();
    const bar = ((await t.stock.stockLocationsService.create({ name: 'Bar' })).data.data as { location: { id: string } }).location.id;
    const lines = [
      { inventory_item_id: 'inv-coffee', quantity: 1000 },
      { inventory_item_id: 'inv-milk', quantity: 2000 },
      { inventory_item_id: 'inv-coffee', quantity: 500 },
    ];
    t.loseNextAnswer('/inventory/transfers');
    await inv().createTransfer({ from_location_id: 'loc-main', to_location_id: bar, items: lines, notes: 'For the bar' }, { id: 'tr-1' });
    const moved = { 'inv-coffee@loc-main': 3500, [`inv-coffee@${bar}`]: 1500, 'inv-milk@loc-main': 18000, [`inv-milk@${bar}`]: 2000 };
    expect(levelsHere()).toMatchObject(moved);
    expect(cloudLevels()).toMatchObject(moved);
    expect(await posts('/inventory/transfers')).toHaveLength(2);
    expect(changes('stock_transfer')).toEqual([{ id: 'tr-1' }]);

    // The till checks against its copy; the cloud refuses what the copy did not know of, and then
    // nothing moves at all.
    await expect(
      inv().createTransfer({ from_location_id: bar, to_location_id: bar, items: [{ inventory_item_id: 'inv-milk', quantity: 1 }] }),
    ).rejects.toThrow('To location must differ from the from location');
    await expect(
      inv().createTransfer({ from_location_id: bar, to_location_id: 'loc-main', items: [{ inventory_item_id: 'inv-milk', quantity: 2001 }] }),
    ).rejects.toThrow('Line 1: Milk holds 2000 here, not enough to move 2001');
    t.bridge.connection().prepare(`UPDATE inventoryStock SET quantity = 99999, raw_json = json_set(raw_json, '$.quantity', 99999) WHERE inventory_item_id = 'inv-coffee' AND location_id = ?`).run(bar);
    await expect(
      inv().createTransfer({ from_location_id: bar, to_location_id: 'loc-main', items: [{ inventory_item_id: 'inv-milk', quantity: 100 }, { inventory_item_id: 'inv-coffee', quantity: 1501 }] }),
    ).rejects.toMatchObject({ response: { status: 400, data: { message: 'Line 2: Coffee beans at Bar holds 1500 g, not enough to move 1501 g' } } });
    expect(cloudLevels()).toMatchObject(moved);

    await inv().createTransfer({ from_location_id: bar, to_location_id: 'loc-main', items: [{ inventory_item_id: 'inv-milk', quantity: 500 }] }, { id: 'tr-2' });
    const list = await inv().getTransfers();
    expect(list.transfers.map((x) => [x.id, x.from_location, x.to_location, x.items.length])).toEqual([
      ['tr-2', 'Bar', 'Main store', 1],
      ['tr-1', 'Main store', 'Bar', 3],
    ]);
    t.setOnline(false);
    const offline = await inv().getTransfers();
    expect(offline.offline).toBe(true);
    expect(offline.transfers).toEqual(list.transfers);
    expect(t.local('stockTransferItems', "transfer_id = 'tr-1'").map((l) => [l.inventory_item_id, l.quantity])).toEqual([
      ['inv-coffee', 1000],
      ['inv-milk', 2000],
      ['inv-coffee', 500],
    ]);
  });
});

describe("devcloud's refusals", () => {
  it('name the field and write nothing', async () => {
    const admin = { user_id: 'user-admin' };
    const item = { name: 'Salt', unit: 'kg' };
    const adj = { inventory_item_id: 'inv-milk', location_id: 'loc-main', kind: 'received', quantity: 1 };
    const tr = { from_location_id: 'loc-main', to_location_id: 'loc-ware', items: [{ inventory_item_id: 'inv-coffee', quantity: 10 }] };
    const cases: [string, string, Record<string, unknown>, number, string][] = [
      ['POST', '/inventory/items', { ...item, id: 'x', name: ' ' }, 400, 'Name is required'],
      ['POST', '/inventory/items', { ...item, id: 'x', name: ' MILK ' }, 409, 'An inventory item named "Milk" already exists'],
      ['POST', '/inventory/items', { ...item, id: 'x', name: 'Salt\u0007' }, 400, 'Name must not contain control characters'],
      ['POST', '/inventory/items', { ...item, id: 'x', name: 'S'.repeat(81) }, 400, 'Name is too long (at most 80 characters)'],
      ['POST', '/inventory/items', { ...item, id: 'x', min_quantity: -1 }, 400, 'Minimum quantity must be 0 or more'],
      ['POST', '/inventory/items', { ...item, id: 'x', pieces_per_unit: 0.5 }, 400, 'Pieces per unit must be a whole number'],
      ['POST', '/inventory/items', { ...item, id: 'x', unit: '' }, 400, 'Unit is required'],
      ['POST', '/inventory/items', { ...item }, 400, 'Item id is required'],
      ['PUT', '/inventory/items/inv-milk', { name: 'Avocado' }, 409, 'An inventory item named "Avocado" already exists'],
      ['POST', '/inventory/adjustments', { ...adj, id: 'a', quantity: 0 }, 400, 'Quantity must be more than 0'],
      ['POST', '/inventory/adjustments', { ...adj, id: 'a', kind: 'wasted', quantity: 20001 }, 400, 'Quantity: wasting 20001 ml would leave Milk at Main store below 0 (it holds 20000 ml)'],
      ['POST', '/inventory/adjustments', { ...adj, id: 'a', kind: 'counted', quantity: -5 }, 400, 'Counted quantity must be 0 or more'],
      ['POST', '/inventory/adjustments', { ...adj, id: 'a', kind: 'stolen' }, 400, 'Kind must be received, wasted or counted'],
      ['POST', '/inventory/adjustments', { ...adj, id: 'a', note: 'x\n' + 'y'.repeat(10) }, 400, 'Note must not contain control characters'],
      ['POST', '/inventory/adjustments', { ...adj, id: 'a', location_id: 'nowhere' }, 400, 'Location: no such stock location'],
      ['POST', '/inventory/transfers', { ...tr, id: 't', to_location_id: 'loc-main' }, 400, 'To location must differ from the from location'],
      ['POST', '/inventory/transfers', { ...tr, id: 't', items: [] }, 400, 'Items: add at least one line'],
      [
        'POST',
        '/inventory/transfers',
        { ...tr, id: 't', items: [{ inventory_item_id: 'inv-coffee', quantity: 10 }, { inventory_item_id: 'inv-milk', quantity: 20000.5 }] },
        400,
        'Line 2: Milk at Main store holds 20000 ml, not enough to move 20000.5 ml',
      ],
      ['POST', '/inventory/transfers', { ...tr, id: 't', items: [{ inventory_item_id: 'inv-coffee', quantity: -1 }] }, 400, 'Line 1: quantity must be more than 0'],
      ['POST', '/tables', { id: 'tb', table_number: 3 }, 409, 'Table number 3 is already in use'],
      ['POST', '/tables', { id: 'tb', table_number: 0 }, 400, 'Table number must be 1 or more'],
      ['POST', '/tables', { id: 'tb', table_number: 2.5 }, 400, 'Table number must be a whole number'],
      ['POST', '/tables', { id: 'tb', table_number: 12, capacity: 0 }, 400, 'Capacity must be 1 or more'],
      ['POST', '/tables', { id: 'tb', table_number: 12, status: 'dirty' }, 400, 'Status must be available, occupied, reserved'],
      ['PUT', '/tables/table-1', { table_number: 2 }, 409, 'Table number 2 is already in use'],
      ['POST', '/tables', { id: 'tb', table_number: 12, user_id: 'user-cashier' }, 403, 'Administrator permissions are required'],
    ];
    const snapshot = () => [
      t.cloudRows('SELECT kind, id, data FROM records ORDER BY kind, id'),
      t.cloudRows('SELECT count(*) AS n FROM change_events'),
    ];
    const before = snapshot();
    for (const [method, route, body, status, message] of cases) {
      const r = await cloud.api(method, route, { token: token(), body: { ...admin, ...body } });
      expect([r.status, r.body?.message], `${method} ${route} ${JSON.stringify(body)}`).toEqual([status, message]);
    }
    expect(snapshot()).toEqual(before);
  });
});

describe('the order stock check', () => {
  it('refuses an order once the levels are pulled, and lets it through after a delivery is received', async () => {
    const set = await cloud.api('PUT', '/settings/system/allow_low_stock_orders', { token: token(), body: { user_id: 'user-admin', value: false } });
    expect(set.status).toBe(200);
    await inv().refresh();
    await inv().adjust({ inventory_item_id: 'inv-coffee', location_id: 'loc-main', kind: 'counted', quantity: 10 });
    await pull('settings_pull', 'recipes_pull');
    const orders = await import('./orders');
    const common = await import('./orderCommon');
    const order = {
      employee_id: 'user-sara',
      created_by_id: 'user-cashier',
      type: 'dine_in',
      table_number: '4',
      items: [{ menu_item_id: 'item-macchiato', menu_item_name: 'Macchiato', quantity: 1, unit_price: 45, subtotal: 45, main_category: 'Drinks' }],
      total_amount: 45,
    };
    await expect(orders.createCafe(order)).rejects.toMatchObject({
      response: { status: 409, data: { error: 'insufficient_inventory', details: [{ inventory_item_id: 'inv-coffee', required: 18, available: 10 }] } },
    });
    await inv().adjust({ inventory_item_id: 'inv-coffee', location_id: 'loc-main', kind: 'received', quantity: 1000, note: 'Delivery' });
    const created = (await orders.createCafe(order)).data.data as { id: string };
    await common.settleBackgroundWork();
    // The cloud takes the recipe's share when it first stores the order, and only then.
    await pull('recipes_pull');
    expect(cloudLevels()).toMatchObject({ 'inv-coffee@loc-main': 992, 'inv-milk@loc-main': 19940 });
    expect(levelsHere()).toMatchObject({ 'inv-coffee@loc-main': 992, 'inv-milk@loc-main': 19940 });
    const again = await cloud.api('POST', '/orders', { token: token(), body: { ...order, id: created.id, status: 'done' } });
    expect(again.status).toBe(201);
    expect(cloudLevels()).toMatchObject({ 'inv-coffee@loc-main': 992 });
    const taken = (await inv().getMovements()).filter((m) => m.movement_type === 'order');
    expect(taken.map((m) => [m.inventory_item_id, m.quantity_delta, m.order_id])).toEqual([
      ['inv-milk', -60, created.id],
      ['inv-coffee', -18, created.id],
    ]);
  });
});
