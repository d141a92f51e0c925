// The dining tables: the cloud's list while online (stored locally in the background), the local
// `diningTables` rows otherwise; kept five minutes in memory.
import { api, apiStub, isOnline, localAnswer, type ApiResponse } from '../data/apiClient';
import { cached } from '../data/cache';
import { bulkUpsertRows, deleteRowsByIds, parseRawJson, readRows, type Entity } from '../data/rows';
import { logWarn } from '../data/safeLog';
import { hasId, payloadList, type Json } from './cloudPayload';
import { compareNatural } from './naturalSort';

export const TABLES_CACHE_KEY = 'tables:getAll';
export const TABLES_ROUTE = '/tables';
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

export const tablesService = { getAll, persistServerTables };

export type TablesService = typeof tablesService;

export class TableFacade {
  constructor(private readonly adapter: TablesService = tablesService) {}
  getAll() {
    return this.adapter.getAll();
  }
  persistServerTables(list: unknown) {
    return this.adapter.persistServerTables(list);
  }
  getStatus(_id?: unknown) {
    return apiStub('Tables');
  }
  releaseAll(_payload?: unknown) {
    return apiStub('Tables');
  }
}
