// Inventory items: the stock the till's recipes and delivery materials refer to. Refreshed from
// the cloud while online, read from the local `inventoryItems` rows otherwise.
import { api, isOnline, localAnswer, type ApiResponse } from '../data/apiClient';
import { bulkUpsertRows, readRowById, readRows, type Entity } from '../data/rows';
import { hasId, payloadList, type Json } from './cloudPayload';
import { compareNatural } from './naturalSort';

export const INVENTORY_ROUTE = '/inventory/items';

function strip(row: Entity): Json {
  const { raw_json: _raw, synced: _synced, ...rest } = row;
  return { ...rest, id: String(row.id) };
}

async function localItems(): Promise<Json[]> {
  return (await readRows('inventoryItems')).map(strip).sort((a, b) => compareNatural(a.name, b.name));
}

// Online, the cloud's items are stored first; a failed refresh rejects. Offline, the local items.
async function getAll(): Promise<ApiResponse<{ items: Json[] }>> {
  if (isOnline()) {
    const res = await api.get(INVENTORY_ROUTE);
    const list = payloadList(res.data, 'items');
    if (list) await bulkUpsertRows('inventoryItems', list.filter((i) => hasId(i.id)).map((i) => ({ ...i, id: String(i.id), synced: 1 })));
  }
  return localAnswer({ items: await localItems() });
}

async function getById(id: unknown): Promise<Json | null> {
  const row = await readRowById('inventoryItems', String(id));
  return row ? strip(row) : null;
}

export const inventoryService = { getAll, getById };

export type InventoryService = typeof inventoryService;

export class InventoryFacade {
  constructor(private readonly adapter: InventoryService = inventoryService) {}
  getAll() {
    return this.adapter.getAll();
  }
  getById(id: unknown) {
    return this.adapter.getById(id);
  }
}
