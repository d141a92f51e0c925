// Stock locations (the shelves, kitchen stores and ware cupboard stock is counted in). The cloud
// owns them: reads fall back to the copy on this till, changes need the cloud.
import { eq } from 'drizzle-orm';
import { api, isOnline, localAnswer, localFailure, localNotFound, type ApiResponse } from '../data/apiClient';
import { deleteRowsByIds, readRowById, readRows, readRowsWhere, upsertRow, type Entity } from '../data/rows';
import { logWarn } from '../data/safeLog';
import { stockLocations } from '../data/schema';
import { bodyMember, isRecord, plainEntity, textOrNull, toNumber } from './serviceKit';

// The cloud's route of this area; nothing else names it.
export const STOCK_LOCATIONS_PATH = '/stock-locations';
export const STOCK_LOCATIONS_OFFLINE_MESSAGE = 'Stock locations can only be changed while online.';

const EDITABLE = ['name', 'slug', 'description', 'location_type', 'is_default', 'is_active', 'display_order', 'linked_main_category_slug'];

function isActive(l: Entity): boolean {
  return !(l.is_active === false || l.is_active === 0 || l.is_active === '0') && !textOrNull(l.deleted_at);
}

function byDisplayOrder(a: Entity, b: Entity): number {
  return toNumber(a.display_order, 1e9) - toNumber(b.display_order, 1e9) || String(a.name ?? '').localeCompare(String(b.name ?? ''));
}

function editableFields(fields: unknown): Entity {
  if (!isRecord(fields)) throw localFailure(400, 'Stock location details are required');
  const out: Entity = {};
  for (const k of EDITABLE) if (fields[k] !== undefined) out[k] = fields[k];
  return out;
}

function requireOnline(): void {
  if (!isOnline()) throw localFailure(503, STOCK_LOCATIONS_OFFLINE_MESSAGE);
}

function requireId(id: unknown): string {
  const t = textOrNull(id);
  if (!t) throw localFailure(400, 'A stock location id is required');
  return t;
}

// Stores the cloud's locations (synced). A slug is unique here too, so a local row holding the
// slug under another id gives way; with `removeMissing`, synced rows the list lacks are dropped.
async function cacheLocations(list: unknown, removeMissing = false): Promise<number> {
  if (!Array.isArray(list)) return 0;
  const locations = list.filter((l): l is Entity => isRecord(l) && textOrNull(l.id) !== null);
  const local = await readRows(stockLocations);
  const ids = new Set(locations.map((l) => String(l.id)));
  const doomed = new Set<string>();
  for (const l of locations) {
    const slug = textOrNull(l.slug);
    if (!slug) continue;
    for (const row of local) if (row.slug === slug && String(row.id) !== String(l.id)) doomed.add(String(row.id));
  }
  if (removeMissing) for (const row of local) if (Number(row.synced) === 1 && !ids.has(String(row.id))) doomed.add(String(row.id));
  await deleteRowsByIds(stockLocations, [...doomed]);
  for (const l of locations) await upsertRow(stockLocations, { ...l, synced: 1 });
  return locations.length;
}

async function localList(includeInactive: boolean): Promise<Entity[]> {
  const rows = (await readRows(stockLocations)).map(plainEntity);
  return rows.filter((l) => includeInactive || isActive(l)).sort(byDisplayOrder);
}

async function storeAnswer(res: ApiResponse<unknown>): Promise<ApiResponse<unknown>> {
  const location = bodyMember(res.data, 'location');
  if (isRecord(location)) await cacheLocations([location]);
  return res;
}

export const stockLocationsService = {
  async getAll(options: { include_inactive?: boolean } = {}): Promise<ApiResponse<unknown>> {
    const includeInactive = options?.include_inactive === true;
    if (isOnline()) {
      try {
        const res = await api.get(STOCK_LOCATIONS_PATH, { params: includeInactive ? { include_inactive: 'true' } : {} });
        await cacheLocations(bodyMember(res.data, 'locations'), includeInactive);
        return res;
      } catch (e) {
        logWarn('[stock-locations] Could not load locations from the cloud; using this till', e);
      }
    }
    return localAnswer({ locations: await localList(includeInactive) });
  },

  async getById(id: unknown): Promise<ApiResponse<unknown>> {
    const locationId = requireId(id);
    if (isOnline()) {
      try {
        return await storeAnswer(await api.get(`${STOCK_LOCATIONS_PATH}/${encodeURIComponent(locationId)}`));
      } catch (e) {
        logWarn('[stock-locations] Could not load the location from the cloud; using this till', e);
      }
    }
    const row = await readRowById(stockLocations, locationId);
    return row ? localAnswer({ location: plainEntity(row) }) : localNotFound('Stock location not found offline');
  },

  async create(fields: unknown): Promise<ApiResponse<unknown>> {
    const body = editableFields(fields);
    if (!textOrNull(body.name)) throw localFailure(400, 'A stock location needs a name');
    requireOnline();
    return storeAnswer(await api.post(STOCK_LOCATIONS_PATH, body));
  },

  async update(id: unknown, fields: unknown): Promise<ApiResponse<unknown>> {
    const locationId = requireId(id);
    const body = editableFields(fields);
    requireOnline();
    return storeAnswer(await api.put(`${STOCK_LOCATIONS_PATH}/${encodeURIComponent(locationId)}`, body));
  },

  async deactivate(id: unknown): Promise<ApiResponse<unknown>> {
    const locationId = requireId(id);
    requireOnline();
    return storeAnswer(await api.delete(`${STOCK_LOCATIONS_PATH}/${encodeURIComponent(locationId)}`));
  },

  cacheLocations,

  // The active locations of a type on this till (the ware cupboard, say).
  async localByType(type: string): Promise<Entity[]> {
    return (await readRowsWhere(stockLocations, eq(stockLocations.location_type, type))).map(plainEntity).filter(isActive);
  },
};
