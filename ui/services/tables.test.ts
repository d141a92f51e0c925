// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// Table changes against a real devcloud: stored here from the cloud's answer at once, refused
// offline, recorded in the change feed, a replay applied once, and a deactivated table dropped
// by every till's next copy.
import { describe, expect, it } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { opsLayerPerTest } from './testing/opsLayer';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'admin');

const tables = () => t.registry.services.tables;
const numbers = () => t.local('diningTables').map((r) => [r.id, r.table_number, r.capacity ?? null, r.status]).sort((a, b) => a[1] - b[1]);
const listed = async () => ((await tables().getAll()).data.data!.tables).map((x) => x.number);
const tableChanges = () => t.cloudRows("SELECT payload FROM change_events WHERE entity_type = 'table' ORDER BY seq").map((r) => JSON.parse(r.payload).id);

describe('tables', () => {
  it('are created, edited and deactivated online, each once per change id', async () => {
    expect(await listed()).toEqual(['1', '2', '3', '4', '5', '6', '7', '8']);
    t.loseNextAnswer('/tables');
    const res = await tables().create({ table_number: 12, capacity: 2, status: 'reserved' }, { id: 'tb-12', changeId: 'c-12' });
    expect(res.data).toMatchObject({ replayed: true, data: { table: { id: 'tb-12', table_number: 12 } } });
    expect((await cloud.log()).filter((e) => e.method === 'POST' && e.path === '/api/tables')).toHaveLength(2);
    expect(numbers().slice(-1)).toEqual([['tb-12', 12, 2, 'reserved']]);
    // The list answered at once, without waiting for the five minutes of the cache.
    expect(await listed()).toContain('12');
    await tables().create({ table_number: 13 }, { id: 'tb-12', changeId: 'c-12' });
    expect(t.cloudRows("SELECT id FROM records WHERE kind = 'tables' AND id LIKE 'tb-%'")).toEqual([{ id: 'tb-12' }]);
    expect(tableChanges()).toEqual(['tb-12']);

    await expect(tables().create({ table_number: 12 })).rejects.toThrow('Table number 12 is already in use');
    await expect(tables().create({ table_number: 0 })).rejects.toThrow('Table number must be 1 or more');
    await tables().update('tb-12', { table_number: 14, status: 'available' });
    expect(numbers().slice(-1)).toEqual([['tb-12', 14, 2, 'available']]);
    await tables().deactivate('tb-12');
    expect(numbers().map((r) => r[0])).not.toContain('tb-12');
    expect(await listed()).toEqual(['1', '2', '3', '4', '5', '6', '7', '8']);
    expect(tableChanges()).toEqual(['tb-12', 'tb-12', 'tb-12']);

    // A table the number of a deactivated one was given again is a new table.
    await tables().create({ table_number: 14 });
    t.setOnline(false);
    await cloud.clearLog();
    for (const run of [() => tables().create({ table_number: 20 }), () => tables().update('table-1', { capacity: 3 }), () => tables().deactivate('table-1')]) {
      await expect(run()).rejects.toThrow('Tables can only be changed while online.');
    }
    expect(await cloud.log()).toEqual([]);
  });

  it("a table deactivated at another till leaves this till's copy with the next pull", async () => {
    const { SYNC_TASKS } = await import('./syncTasks');
    const pullTables = () => SYNC_TASKS.find((s) => s.name === 'tables_pull')!.pull!();
    await pullTables();
    expect(numbers()).toHaveLength(8);
    const other = await cloud.enroll('Other till');
    const r = await cloud.api('DELETE', '/tables/table-8', { token: other.token, body: { user_id: 'user-admin', change_id: 'other-1' } });
    expect(r.status).toBe(200);
    await pullTables();
    expect(numbers().map((x) => x[0])).not.toContain('table-8');
    expect(numbers()).toHaveLength(7);
  });
});
