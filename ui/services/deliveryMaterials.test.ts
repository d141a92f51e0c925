// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// Delivery materials: line totals from events, sending and taking back ware, returns, the
// configuration with its shelf counts, online and offline, and the push of events.
import { describe, expect, it } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { opsLayerPerTest } from './testing/opsLayer';
import type { MaterialKind } from './deliveryMaterials';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'cashier');

describe('line totals', () => {
  type Ev = [MaterialKind, number];
  // events -> sent, returned, lost, out, status; shelf change
  const cases: [string, Ev[], [number, number, number, number, string], number][] = [
    ['nothing yet', [], [0, 0, 0, 0, 'closed'], 0],
    ['four sent', [['sent', 4]], [4, 0, 0, 4, 'out'], -4],
    ['four sent, one taken back', [['sent', 4], ['sent', -1]], [3, 0, 0, 3, 'out'], -3],
    ['sent then all taken back', [['sent', 2], ['sent', -2]], [0, 0, 0, 0, 'closed'], 0],
    ['three back, one lost', [['sent', 4], ['returned', 3], ['lost', 1]], [4, 3, 1, 0, 'closed'], -1],
    ['two back of four', [['sent', 4], ['returned', 2]], [4, 2, 0, 2, 'partial'], -2],
    ['one lost of four', [['sent', 4], ['lost', 1]], [4, 0, 1, 3, 'partial'], -4],
    ['lost one found again', [['sent', 4], ['lost', 2], ['found', 1]], [4, 1, 1, 2, 'partial'], -3],
    ['found more than lost counts what was lost', [['sent', 2], ['lost', 1], ['found', 5]], [2, 1, 0, 1, 'partial'], 3],
    ['sent twice', [['sent', 1], ['sent', 2]], [3, 0, 0, 3, 'out'], -3],
  ];
  for (const [name, events, [sent, returned, lost, out, status], shelf] of cases) {
    it(name, () => {
      const evs = events.map(([kind, quantity]) => ({ kind, quantity }));
      const line = t.materials.lineFromEvents({ id: 'l', order_id: 'o', inventory_item_id: 'i' }, evs);
      expect([line.qty_sent, line.qty_returned, line.qty_lost, line.qty_out, line.status]).toEqual([sent, returned, lost, out, status]);
      expect(evs.reduce((a, e) => a + t.materials.shelfDelta(e), 0)).toBe(shelf);
    });
  }
});

const svc = () => t.materials.deliveryMaterialsService;

async function settle() {
  await t.materials.pushDeliveryMaterialEvents();
}

function cloudLines(orderId: string) {
  return t.cloudRows('SELECT data FROM delivery_material_lines WHERE order_id = ?', orderId).map((r) => JSON.parse(r.data));
}

function shelf() {
  return Object.fromEntries(t.cloudRows('SELECT inventory_item_id, on_shelf FROM delivery_ware').map((r) => [r.inventory_item_id, r.on_shelf]));
}

const totals = (lines: { item_name: string; qty_sent: number; qty_returned: number; qty_lost: number; qty_out: number; status: string }[]) =>
  lines.map((l) => [l.item_name, l.qty_sent, l.qty_returned, l.qty_lost, l.qty_out, l.status]);

describe('sending ware out and back', () => {
  it('online: sets the totals sent, records returns and keeps the cloud and its shelf in step', async () => {
    let lines = await svc().setOrderMaterials('o-1', [
      { inventory_item_id: 'inv-plate', name: 'Plate', quantity: 4 },
      { inventory_item_id: 'inv-bowl', name: 'Bowl', quantity: 2.4 },
    ]);
    expect(totals(lines).sort()).toEqual([
      ['Bowl', 2, 0, 0, 2, 'out'],
      ['Plate', 4, 0, 0, 4, 'out'],
    ]);
    await settle();
    expect(await t.materials.countUnsyncedMaterialEvents()).toBe(0);
    expect(shelf()).toMatchObject({ 'inv-plate': 36, 'inv-bowl': 23 });
    expect(t.local('deliveryMaterials').every((l) => l.synced === 1)).toBe(true);

    // One plate fewer; the bowl is no longer listed, so it goes back to 0.
    lines = await svc().setOrderMaterials('o-1', [{ inventory_item_id: 'inv-plate', name: 'Plate', quantity: 3 }]);
    expect(totals(lines).map((l) => l.slice(0, 2))).toEqual(expect.arrayContaining([['Plate', 3], ['Bowl', 0]]));

    const plate = lines.find((l) => l.item_name === 'Plate')!;
    lines = await svc().recordReturn('o-1', [{ material_id: plate.id, returned: 2, lost: 1, note: ' broken at the office ' }]);
    expect(totals(lines).find((l) => l[0] === 'Plate')).toEqual(['Plate', 3, 2, 1, 0, 'closed']);
    await settle();
    expect(shelf()).toMatchObject({ 'inv-plate': 39, 'inv-bowl': 25 });
    expect(cloudLines('o-1').map((l) => [l.item_name, l.qty_out, l.status]).sort()).toEqual([
      ['Bowl', 0, 'closed'],
      ['Plate', 0, 'closed'],
    ]);
    const events = t.local('deliveryMaterialEvents').filter((e) => e.kind === 'lost');
    expect(events).toMatchObject([{ kind: 'lost', quantity: 1, note: 'broken at the office', recorded_by: 'user-cashier', synced: 1 }]);

    // More plates later go out on a new line.
    lines = await svc().setOrderMaterials('o-1', [{ inventory_item_id: 'inv-plate', name: 'Plate', quantity: 5 }]);
    const plates = lines.filter((l) => l.item_name === 'Plate');
    expect(plates.map((l) => [l.qty_sent, l.qty_out, l.status])).toEqual([
      [3, 0, 'closed'],
      [2, 2, 'out'],
    ]);
  });

  it('refuses what cannot be done, and writes nothing then', async () => {
    const lines = await svc().setOrderMaterials('o-2', [{ inventory_item_id: 'inv-bowl', name: 'Bowl', quantity: 4 }]);
    const bowl = lines[0];
    await svc().recordReturn('o-2', [{ material_id: bowl.id, returned: 3 }]);
    const before = t.local('deliveryMaterialEvents').length;
    const refusals: [() => Promise<unknown>, string][] = [
      [() => svc().setOrderMaterials('o-2', [{ inventory_item_id: 'inv-bowl', name: 'Bowl', quantity: 2 }]), 'Some Bowl already came back or were logged lost. Use Return instead.'],
      [() => svc().recordReturn('o-2', [{ material_id: 'gone', returned: 1 }]), 'That material line is no longer on this order'],
      [() => svc().recordReturn('o-3', [{ material_id: bowl.id, returned: 1 }]), 'That material line is no longer on this order'],
      [() => svc().recordReturn('o-2', [{ material_id: bowl.id, returned: 1, lost: 1 }]), 'Only 1 Bowl still out on this order'],
      [() => svc().recordReturn('o-2', [{ material_id: bowl.id, returned: 1 }, { material_id: bowl.id, lost: 1 }]), 'Only 1 Bowl still out on this order'],
      [() => svc().recordReturn('o-2', [{ material_id: bowl.id, returned: 'many' }]), 'The returned count must be a number'],
      [() => svc().setOrderMaterials('o-2', [{ inventory_item_id: '', quantity: 1 }]), 'Every material needs its stock item'],
      [() => svc().setOrderMaterials('', []), 'A delivery order is required'],
    ];
    for (const [run, message] of refusals) await expect(run()).rejects.toThrow(message);
    expect(t.local('deliveryMaterialEvents')).toHaveLength(before);
    // Taking back what is still out is fine; negative counts count as 0.
    const after = await svc().setOrderMaterials('o-2', [{ inventory_item_id: 'inv-bowl', name: 'Bowl', quantity: 3 }]);
    expect(totals(after)).toEqual([['Bowl', 3, 3, 0, 0, 'closed']]);
    await svc().recordReturn('o-2', [{ material_id: bowl.id, returned: -2, lost: -1 }]);
  });

  it('offline: events wait here, the stored shelf counts follow them, and the push sends them in order', async () => {
    const online = await svc().getConfig();
    expect(online).toMatchObject({ offline: false, config: { location: { name: 'Delivery ware' }, settings: { overdue_hours: 24 } } });
    t.setOnline(false);
    const lines = await svc().setOrderMaterials('o-4', [
      { inventory_item_id: 'inv-plate', name: 'Plate', quantity: 5 },
      { inventory_item_id: 'inv-tray', name: 'Tray', quantity: 3 },
    ]);
    const plate = lines.find((l) => l.item_name === 'Plate')!;
    await svc().recordReturn('o-4', [{ material_id: plate.id, returned: 2 }]);
    expect(await t.materials.countUnsyncedMaterialEvents()).toBe(3);
    expect(await t.materials.unsyncedMaterialEventCounts()).toEqual({ events: 3, sent: 8, returned: 2, lost: 0, found: 0 });
    const { config, offline } = await svc().getConfig();
    expect(offline).toBe(true);
    expect(Object.fromEntries(config!.items.map((i) => [i.inventory_item_id, i.on_shelf]))).toEqual({ 'inv-plate': 37, 'inv-bowl': 25, 'inv-tray': 0 });

    t.setOnline(true);
    expect(await t.materials.pushDeliveryMaterialEvents()).toBe(3);
    expect(await t.materials.countUnsyncedMaterialEvents()).toBe(0);
    expect(shelf()).toMatchObject({ 'inv-plate': 37, 'inv-tray': 0 });
    expect(cloudLines('o-4').map((l) => [l.item_name, l.qty_sent, l.qty_returned, l.qty_out]).sort()).toEqual([
      ['Plate', 5, 2, 3],
      ['Tray', 3, 0, 3],
    ]);
    // A replay of the same events changes nothing.
    await t.bridge.connection().prepare('UPDATE deliveryMaterialEvents SET synced = 0').run();
    expect(await t.materials.pushDeliveryMaterialEvents()).toBe(3);
    expect(shelf()).toMatchObject({ 'inv-plate': 37 });
  });

  it('a refused event stays unsynced and the line keeps what this till holds back', async () => {
    const [bowl] = await svc().setOrderMaterials('o-5', [{ inventory_item_id: 'inv-bowl', name: 'Bowl', quantity: 2 }]);
    await settle();
    await t.rows.upsertRow('deliveryMaterialEvents', {
      id: 'bad-event',
      order_id: 'o-5',
      material_id: bowl.id,
      inventory_item_id: 'inv-bowl',
      item_name: 'Bowl',
      kind: 'found',
      quantity: 1,
      created_at: new Date().toISOString(),
      seq: 0,
      synced: 0,
    });
    await svc().recordReturn('o-5', [{ material_id: bowl.id, returned: 1 }]);
    expect(await t.materials.pushDeliveryMaterialEvents()).toBe(1);
    expect(t.local('deliveryMaterialEvents', 'synced = 0').map((e) => e.id)).toEqual(['bad-event']);
    expect(console.warn).toHaveBeenCalledWith('[sync] Delivery material event rejected; kept unsynced', expect.objectContaining({ id: 'bad-event' }));
    expect(t.local('deliveryMaterials')).toMatchObject([{ id: bowl.id, qty_returned: 1, synced: 0 }]);
  });

  it('getConfig without any stored copy offline, and after a cloud failure', async () => {
    t.setOnline(false);
    expect(await svc().getConfig()).toEqual({ config: null, offline: true });
    t.setOnline(true);
    await svc().getConfig();
    await cloud.fault({ method: 'GET', path: '/api/delivery-materials/config', status: 500 });
    expect(await svc().getConfig()).toMatchObject({ offline: true, config: { location: { name: 'Delivery ware' } } });
  });
});
