// The dining tables: the cloud's list while online (stored locally in the background), the local
// `diningTables` rows otherwise; kept five minutes in memory.
import { api, apiStub, isOnline, localAnswer, type ApiResponse } from '../data/apiClient';
import { cached, invalidateCache } from '../data/cache';
import { bulkUpsertRows, deleteRowsByIds, newLocalId, parseRawJson, readRows, type Entity } from '../data/rows';
import { logWarn } from '../data/safeLog';
import { AdminRoutes } from './adminRoutes';
import { sendChange, type ChangeIds } from './cloudChange';
import { hasId, payloadList, payloadMember, type Json } from './cloudPayload';
import { compareNatural } from './naturalSort';
import { checkTable, refusal, type TableFields } from './stockRules';

export const TABLES_CACHE_KEY = 'tables:getAll';
export const TABLES_ROUTE = AdminRoutes.tables;
export const TABLES_OFFLINE_MESSAGE = 'Tables can only be changed while online.';
export const DEFAULT_TABLE_STATUS = 'available';

export interface DiningTable {
  id: string;
  number: string;
  capacity: number | null;
  status: string;
  [member: string]: unknown;
}

function numberOf(t: Json): string {
  const v = t.number ?? t.table_number ?? t.name;
  return v === undefined || v === null ? '' : String(v).trim();
}

export function toDiningTable(source: Json): DiningTable {
  const { raw_json: _raw, synced: _synced, ...t } = source;
  const cap = Number(t.capacity);
  return {
    ...t,
    id: String(t.id),
    number: numberOf(t),
    capacity: t.capacity === undefined || t.capacity === null || !Number.isFinite(cap) ? null : cap,
    status: typeof t.status === 'string' && t.status !== '' ? t.status : DEFAULT_TABLE_STATUS,
  };
}

function sortTables(list: DiningTable[]): DiningTable[] {
  return list.sort((a, b) => compareNatural(a.number, b.number) || compareNatural(a.id, b.id));
}

function toTableRow(t: Json): Entity {
  const n = Number(t.table_number ?? t.number);
  return {
    ...t,
    id: String(t.id),
    table_number: Number.isInteger(n) ? n : null,
    status: typeof t.status === 'string' && t.status !== '' ? t.status : DEFAULT_TABLE_STATUS,
    synced: 1,
  };
}

function sortedJson(entity: Json): string {
  const { synced: _synced, raw_json: _raw, ...rest } = entity;
  return JSON.stringify(Object.fromEntries(Object.entries(rest).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))));
}

// The stored JSON of a row (what the cloud sent last), against a new copy.
function sameAsStored(local: Entity, row: Entity): boolean {
  const stored = parseRawJson(local.raw_json);
  return stored !== null && sortedJson(stored) === sortedJson(row);
}

// Brings the local tables in line with the cloud's list: rows changed on the till and not yet
// pushed stay as they are; local synced rows the list no longer has are deleted.
export async function persistServerTables(list: unknown): Promise<{ upserted: number; deleted: number }> {
  const incoming = (Array.isArray(list) ? list : []).filter((t): t is Json => !!t && typeof t === 'object' && hasId((t as Json).id));
  const locals = new Map((await readRows('diningTables')).map((r) => [String(r.id), r]));
  const keep = new Set(incoming.map((t) => String(t.id)));
  const changed: Entity[] = [];
  for (const t of incoming) {
    const row = toTableRow(t);
    const local = locals.get(String(row.id));
    if (local && Number(local.synced) === 0) continue;
    if (local && sameAsStored(local, row)) continue;
    changed.push(row);
  }
  await bulkUpsertRows('diningTables', changed);
  const gone = [...locals.values()].filter((r) => Number(r.synced) === 1 && !keep.has(String(r.id))).map((r) => String(r.id));
  await deleteRowsByIds('diningTables', gone);
  return { upserted: changed.length, deleted: gone.length };
}

async function localTables(): Promise<DiningTable[]> {
  return sortTables((await readRows('diningTables')).map(toDiningTable));
}

async function getAll(): Promise<ApiResponse<{ tables: DiningTable[] }>> {
  return cached(TABLES_CACHE_KEY, async () => {
    if (isOnline()) {
      try {
        const res = await api.get(TABLES_ROUTE);
        const list = payloadList(res.data, 'tables');
        if (list) {
          persistServerTables(list).catch((e) => logWarn('[tables] Failed to store tables locally:', e));
          return localAnswer({ tables: sortTables(list.filter((t) => hasId(t.id)).map(toDiningTable)) });
        }
      } catch (e) {
        logWarn('[tables] Failed to fetch tables, using local rows:', e);
      }
    }
    return localAnswer({ tables: await localTables() });
  });
}

// ---- changes (online only; the answer's list of active tables is stored at once) -------------

function tableBody(f: TableFields): Json {
  const out: Json = {};
  if (f.table_number !== undefined) out.table_number = Number(f.table_number);
  if (f.capacity !== undefined) out.capacity = f.capacity === null ? null : Number(f.capacity);
  if (f.status !== undefined) out.status = f.status;
  return out;
}

async function storeChange(res: ApiResponse<unknown>): Promise<void> {
  // A replayed answer carries the list as it stood at the first request: the list is read again.
  const fresh = payloadMember(res.data, 'replayed') === true ? await api.get(TABLES_ROUTE).then((r) => r.data).catch(() => res.data) : res.data;
  const list = payloadList(fresh, 'tables');
  if (list) await persistServerTables(list);
  invalidateCache('tables');
}

async function checked(f: TableFields, selfId: string | null, creating: boolean): Promise<void> {
  const bad = refusal(checkTable(f, await localTables(), selfId, creating));
  if (bad) throw bad;
}

// `ids.id` is the new table's id, `ids.changeId` the change's (see cloudChange.ts).
async function create(f: TableFields, ids: ChangeIds = {}): Promise<ApiResponse<unknown>> {
  const id = ids.id ?? newLocalId();
  await checked(f, id, true);
  const res = await sendChange('post', AdminRoutes.tables, { ...tableBody(f), id }, { offlineMessage: TABLES_OFFLINE_MESSAGE, changeId: ids.changeId });
  await storeChange(res);
  return res;
}

async function update(id: string, f: TableFields, ids: ChangeIds = {}): Promise<ApiResponse<unknown>> {
  await checked(f, id, false);
  const res = await sendChange('put', AdminRoutes.table(id), tableBody(f), { offlineMessage: TABLES_OFFLINE_MESSAGE, changeId: ids.changeId });
  await storeChange(res);
  return res;
}

// The table leaves the active list, so every till's next copy drops it.
async function deactivate(id: string, ids: ChangeIds = {}): Promise<ApiResponse<unknown>> {
  const res = await sendChange('delete', AdminRoutes.table(id), {}, { offlineMessage: TABLES_OFFLINE_MESSAGE, changeId: ids.changeId });
  await storeChange(res);
  return res;
}

export const tablesService = { getAll, persistServerTables, create, update, deactivate };

export type TablesService = typeof tablesService;

export class TableFacade {
  constructor(private readonly adapter: TablesService = tablesService) {}
  getAll() {
    return this.adapter.getAll();
  }
  persistServerTables(list: unknown) {
    return this.adapter.persistServerTables(list);
  }
  create(fields: TableFields, ids?: ChangeIds) {
    return this.adapter.create(fields, ids);
  }
  update(id: string, fields: TableFields, ids?: ChangeIds) {
    return this.adapter.update(id, fields, ids);
  }
  deactivate(id: string, ids?: ChangeIds) {
    return this.adapter.deactivate(id, ids);
  }
  getStatus(_id?: unknown) {
    return apiStub('Tables');
  }
  releaseAll(_payload?: unknown) {
    return apiStub('Tables');
  }
}
