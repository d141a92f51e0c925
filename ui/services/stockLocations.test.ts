// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// Stock locations against a real devcloud: reads online and from this till, changes online only.
import { describe, expect, it } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { opsLayerPerTest } from './testing/opsLayer';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'admin');

const svc = () => t.stock.stockLocationsService;
const names = (res: { data: { data?: unknown } }) =>
  ((res.data.data as { locations: { name: string }[] }).locations ?? []).map((l) => l.name);

describe('stock locations', () => {
  it('reads from the cloud and keeps a copy; offline and on failure the copy answers', async () => {
    expect(names(await svc().getAll())).toEqual(['Main store', 'Delivery ware']);
    expect(t.local('stockLocations').map((l) => [l.slug, l.synced]).sort()).toEqual([
      ['delivery-ware', 1],
      ['main-store', 1],
    ]);
    for (const arrange of [() => t.setOnline(false), () => cloud.fault({ path: '/api/stock-locations', status: 503 })]) {
      t.setOnline(true);
      await cloud.clearFaults();
      await arrange();
      const res = await svc().getAll();
      expect(res.status).toBe(200);
      expect(names(res)).toEqual(['Main store', 'Delivery ware']);
    }
    t.setOnline(false);
    expect((await svc().getById('loc-ware')).data.data).toMatchObject({ location: { name: 'Delivery ware' } });
    expect(await svc().getById('nope')).toMatchObject({ status: 404, data: { status: 'error', message: 'Stock location not found offline' } });
    expect(await svc().localByType('delivery_ware')).toMatchObject([{ id: 'loc-ware' }]);
  });

  it('creates, updates and deactivates online; offline it says so and changes nothing', async () => {
    const created = await svc().create({ name: 'Bar fridge', display_order: 3 });
    expect(created.status).toBe(201);
    const id = (created.data.data as { location: { id: string } }).location.id;
    expect(t.local('stockLocations', 'id = ?', id)).toMatchObject([{ name: 'Bar fridge', slug: 'bar-fridge', synced: 1 }]);
    await svc().update(id, { name: 'Bar cooler' });
    expect(t.local('stockLocations', 'id = ?', id)).toMatchObject([{ name: 'Bar cooler' }]);
    await svc().deactivate(id);
    expect(t.local('stockLocations', 'id = ?', id)).toMatchObject([{ is_active: false }]);
    expect(names(await svc().getAll())).toEqual(['Main store', 'Delivery ware']);
    expect(names(await svc().getAll({ include_inactive: true }))).toEqual(['Main store', 'Delivery ware', 'Bar cooler']);

    await expect(svc().create({ name: 'Main store', slug: 'main-store' })).rejects.toMatchObject({ response: { status: 409 } });
    await expect(svc().create({ slug: 'x' })).rejects.toThrow('A stock location needs a name');
    t.signIn('cashier');
    await expect(svc().create({ name: 'Cellar' })).rejects.toMatchObject({ response: { status: 403 } });
    t.setOnline(false);
    await cloud.clearLog();
    for (const run of [() => svc().create({ name: 'Cellar' }), () => svc().update(id, { name: 'x' }), () => svc().deactivate(id)]) {
      await expect(run()).rejects.toThrow('Stock locations can only be changed while online.');
    }
    expect((await cloud.log()).filter((e) => e.path.includes('stock-locations'))).toEqual([]);
  });

  it('a slug taken over by another location in the cloud replaces the stale local row', async () => {
    await svc().getAll();
    await svc().cacheLocations([{ id: 'loc-new', name: 'New main', slug: 'main-store', is_active: true }]);
    expect(t.local('stockLocations', "slug = 'main-store'").map((l) => l.id)).toEqual(['loc-new']);
    await svc().getAll({ include_inactive: true });
    expect(t.local('stockLocations').map((l) => l.id).sort()).toEqual(['loc-main', 'loc-ware']);
  });
});
