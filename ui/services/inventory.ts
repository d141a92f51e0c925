// Inventory items, their levels per location, adjustments and transfers. Reads refresh the local
// copy from the cloud while online and answer it otherwise; changes need the cloud, go through
// `sendChange` (a change sent again is applied once) and store the cloud's answer at once, so the
// order stock check sees the new levels before the next pull.
import { api, isOnline, localAnswer, type ApiResponse } from '../data/apiClient';
import { bulkUpsertRows, deleteRowsByIds, newLocalId, readRowById, readRows, type Entity } from '../data/rows';
import { logWarn } from '../data/safeLog';
import { AdminRoutes } from './adminRoutes';
import { sendChange, type ChangeIds } from './cloudChange';
import { hasId, isInactive, payloadList, payloadMember, requireOnline, type Json } from './cloudPayload';
import { compareNatural } from './naturalSort';
import { checkAdjustment, checkItem, checkTransfer, refusal, type AdjustmentKind, type ItemFields } from './stockRules';
import { checkText } from './textRules';

export const INVENTORY_ROUTE = AdminRoutes.inventoryItems;
export const INVENTORY_OFFLINE_MESSAGE = 'Inventory can only be changed while online.';
export const MOVEMENTS_OFFLINE_MESSAGE = 'Stock movements are shown while online.';

export interface StockLevel {
  id: string;
  inventory_item_id: string;
  location_id: string;
  quantity: number;
  min_quantity: number;
  [member: string]: unknown;
}

function strip(row: Entity): Json {
  const { raw_json: _raw, synced: _synced, ...rest } = row;
  return { ...rest, id: String(row.id) };
}

function finite(v: unknown, fallback = 0): number {
  const n = Number(v);
  return Number.isFinite(n) ? n : fallback;
}

function toLevel(l: Json): StockLevel {
  return { ...l, id: String(l.id), inventory_item_id: String(l.inventory_item_id), location_id: String(l.location_id), quantity: finite(l.quantity), min_quantity: finite(l.min_quantity) };
}

function levelRow(l: Json): Entity {
  return { ...toLevel(l), synced: 1 };
}

function itemRow(i: Json): Entity {
  const ppu = Math.round(finite(i.pieces_per_unit, 1));
  return { ...i, id: String(i.id), pieces_per_unit: ppu >= 1 ? ppu : 1, min_quantity: finite(i.min_quantity), is_active: !isInactive(i.is_active), synced: 1 };
}

const isLevel = (l: Json) => hasId(l.id) && hasId(l.inventory_item_id) && hasId(l.location_id);

async function storeItems(list: Json[]): Promise<void> {
  await bulkUpsertRows('inventoryItems', list.filter((i) => hasId(i.id)).map(itemRow));
}

async function storeLevels(list: Json[]): Promise<void> {
  await bulkUpsertRows('inventoryStock', list.filter(isLevel).map(levelRow));
}

// The cloud's whole list of levels: local synced levels it no longer has are dropped.
async function replaceLevels(list: Json[]): Promise<void> {
  const keep = new Set(list.filter(isLevel).map((l) => String(l.id)));
  const gone = (await readRows('inventoryStock')).filter((r) => Number(r.synced) === 1 && !keep.has(String(r.id))).map((r) => String(r.id));
  await storeLevels(list);
  await deleteRowsByIds('inventoryStock', gone);
}

async function localItems(): Promise<Json[]> {
  return (await readRows('inventoryItems')).map(strip).map((i): Json => ({ ...i, is_active: !isInactive(i.is_active) })).sort((a, b) => compareNatural(a.name, b.name));
}

async function localLevels(): Promise<StockLevel[]> {
  return (await readRows('inventoryStock')).map(strip).map(toLevel);
}

// Items and levels from the cloud, stored here; a failed refresh rejects (the sync engine logs it).
async function refresh(): Promise<void> {
  if (!isOnline()) return;
  const [items, levels] = await Promise.all([api.get(INVENTORY_ROUTE), api.get(AdminRoutes.inventoryLevels)]);
  const itemList = payloadList(items.data, 'items');
  if (itemList) await storeItems(itemList);
  const levelList = payloadList(levels.data, 'levels');
  if (levelList) await replaceLevels(levelList);
}

// Online, the cloud's items are stored first; a failed refresh rejects. Offline, the local items.
async function getAll(): Promise<ApiResponse<{ items: Json[] }>> {
  if (isOnline()) {
    const res = await api.get(INVENTORY_ROUTE);
    const list = payloadList(res.data, 'items');
    if (list) await storeItems(list);
  }
  return localAnswer({ items: await localItems() });
}

async function getById(id: unknown): Promise<Json | null> {
  const row = await readRowById('inventoryItems', String(id));
  return row ? strip(row) : null;
}

// Items and levels for the inventory screens: refreshed while online (a failed refresh falls back
// to the copy here), with `offline` when the copy answered.
async function getStock(): Promise<{ items: Json[]; levels: StockLevel[]; offline: boolean }> {
  let offline = !isOnline();
  if (!offline) {
    try {
      await refresh();
    } catch (e) {
      logWarn('[inventory] Could not refresh stock from the cloud; using this till', e);
      offline = true;
    }
  }
  return { items: await localItems(), levels: await localLevels(), offline };
}

// ---- changes ------------------------------------------------------------------------------

async function storeAnswer(res: ApiResponse<unknown>): Promise<void> {
  const item = payloadMember(res.data, 'item');
  if (item && typeof item === 'object') await storeItems([item as Json]);
  const levels = payloadList(res.data, 'levels');
  if (levels) await storeLevels(levels);
  const movement = payloadMember(res.data, 'movement');
  if (movement && typeof movement === 'object' && hasId((movement as Json).id)) {
    await bulkUpsertRows('stockMovements', [{ ...(movement as Json), id: String((movement as Json).id), synced: 1 }]);
  }
  // A replayed answer is as old as the first request: the levels are read again.
  if (payloadMember(res.data, 'replayed') === true) await refresh().catch((e) => logWarn('[inventory] Could not refresh after a replayed change', e));
}

function itemBody(f: ItemFields): Json {
  const out: Json = {};
  for (const k of ['name', 'unit', 'base_unit'] as const) if (f[k] !== undefined) out[k] = checkText(f[k], k, 200).value;
  for (const k of ['pieces_per_unit', 'min_quantity'] as const) if (f[k] !== undefined && f[k] !== null) out[k] = Number(f[k]);
  if (f.min_quantity_mode !== undefined) out.min_quantity_mode = f.min_quantity_mode;
  if (f.location_minimums) out.location_minimums = f.location_minimums.map((m) => ({ location_id: m.location_id, min_quantity: Number(m.min_quantity) }));
  return out;
}

async function others(): Promise<{ id: string; name: unknown }[]> {
  return (await localItems()).map((i) => ({ id: String(i.id), name: i.name }));
}

// `ids.id` is the new item's id, `ids.changeId` the change's (see cloudChange.ts).
async function createItem(fields: ItemFields, ids: ChangeIds = {}): Promise<ApiResponse<unknown>> {
  const id = ids.id ?? newLocalId();
  const bad = refusal(checkItem(fields, await others(), id, true));
  if (bad) throw bad;
  const res = await sendChange('post', AdminRoutes.inventoryItems, { ...itemBody(fields), id }, { offlineMessage: INVENTORY_OFFLINE_MESSAGE, changeId: ids.changeId });
  await storeAnswer(res);
  return res;
}

async function updateItem(id: string, fields: ItemFields, ids: ChangeIds = {}): Promise<ApiResponse<unknown>> {
  const bad = refusal(checkItem(fields, await others(), id, false));
  if (bad) throw bad;
  const res = await sendChange('put', AdminRoutes.inventoryItem(id), itemBody(fields), { offlineMessage: INVENTORY_OFFLINE_MESSAGE, changeId: ids.changeId });
  await storeAnswer(res);
  return res;
}

async function deactivateItem(id: string, ids: ChangeIds = {}): Promise<ApiResponse<unknown>> {
  const res = await sendChange('delete', AdminRoutes.inventoryItem(id), {}, { offlineMessage: INVENTORY_OFFLINE_MESSAGE, changeId: ids.changeId });
  await storeAnswer(res);
  return res;
}

export interface Adjustment {
  inventory_item_id: string;
  location_id: string;
  kind: AdjustmentKind;
  quantity: number;
  note?: string | null;
}

async function heldHere(itemId: string, locationId: string): Promise<number> {
  return (await localLevels()).find((l) => l.inventory_item_id === itemId && l.location_id === locationId)?.quantity ?? 0;
}

// Received adds, wasted takes away (never below 0), counted sets the level.
async function adjust(a: Adjustment, ids: ChangeIds = {}): Promise<ApiResponse<unknown>> {
  const item = await getById(a.inventory_item_id);
  const bad = refusal(checkAdjustment(a, await heldHere(a.inventory_item_id, a.location_id), String(item?.base_unit ?? item?.unit ?? '')));
  if (bad) throw bad;
  const body = { id: ids.id ?? newLocalId(), inventory_item_id: a.inventory_item_id, location_id: a.location_id, kind: a.kind, quantity: Number(a.quantity), note: checkText(a.note, 'Note', 200).value };
  const res = await sendChange('post', AdminRoutes.inventoryAdjustments, body, { offlineMessage: INVENTORY_OFFLINE_MESSAGE, changeId: ids.changeId });
  await storeAnswer(res);
  return res;
}

// The latest movements, newest first: online only.
async function getMovements(params: { inventory_item_id?: string; limit?: number } = {}): Promise<Json[]> {
  requireOnline(MOVEMENTS_OFFLINE_MESSAGE);
  const res = await api.get(AdminRoutes.inventoryMovements, { params: { limit: params.limit ?? 50, ...(params.inventory_item_id ? { inventory_item_id: params.inventory_item_id } : {}) } });
  return payloadList(res.data, 'movements') ?? [];
}

// ---- transfers ----------------------------------------------------------------------------

export interface StockTransfer extends Json {
  id: string;
  from_location_id: string;
  to_location_id: string;
  items: Json[];
}

function transferOf(t: Json, lines: Json[]): StockTransfer {
  return { ...t, id: String(t.id), from_location_id: String(t.from_location_id ?? ''), to_location_id: String(t.to_location_id ?? ''), items: lines };
}

async function storeTransfers(list: Json[]): Promise<void> {
  const transfers = list.filter((t) => hasId(t.id));
  const lines: Entity[] = [];
  for (const t of transfers) {
    (Array.isArray(t.items) ? (t.items as Json[]) : []).forEach((l, i) => {
      if (l && typeof l === 'object') lines.push({ ...l, id: hasId(l.id) ? String(l.id) : `${t.id}:${i}`, transfer_id: String(t.id), quantity: finite(l.quantity), synced: 1 });
    });
  }
  await bulkUpsertRows(
    'stockTransfers',
    transfers.map(({ items: _items, ...t }) => ({ ...t, id: String(t.id), synced: 1 })),
  );
  await bulkUpsertRows('stockTransferItems', lines);
}

async function localTransfers(): Promise<StockTransfer[]> {
  const lines = (await readRows('stockTransferItems')).map(strip);
  const byTransfer = new Map<string, Json[]>();
  for (const l of lines) byTransfer.set(String(l.transfer_id), [...(byTransfer.get(String(l.transfer_id)) ?? []), l]);
  return (await readRows('stockTransfers'))
    .map(strip)
    .map((t) => transferOf(t, (byTransfer.get(String(t.id)) ?? []).sort((a, b) => compareNatural(a.id, b.id))))
    .sort((a, b) => String(b.created_at ?? '').localeCompare(String(a.created_at ?? '')) || compareNatural(b.id, a.id));
}

// Newest first: the cloud's list stored here while online, the copy here otherwise.
async function getTransfers(): Promise<{ transfers: StockTransfer[]; offline: boolean }> {
  let offline = !isOnline();
  if (!offline) {
    try {
      const res = await api.get(AdminRoutes.stockTransfers);
      await storeTransfers(payloadList(res.data, 'transfers') ?? []);
    } catch (e) {
      logWarn('[inventory] Could not load transfers from the cloud; using this till', e);
      offline = true;
    }
  }
  return { transfers: await localTransfers(), offline };
}

export interface NewTransfer {
  from_location_id: string;
  to_location_id: string;
  items: { inventory_item_id: string; quantity: number }[];
  notes?: string | null;
}

// All lines move or none: the cloud checks every line against the source first.
async function createTransfer(t: NewTransfer, ids: ChangeIds = {}): Promise<ApiResponse<unknown>> {
  const levels = await localLevels();
  const names = new Map((await localItems()).map((i) => [String(i.id), String(i.name ?? '')]));
  const held = (itemId: string) => levels.find((l) => l.inventory_item_id === itemId && l.location_id === t.from_location_id)?.quantity ?? 0;
  const bad = refusal(checkTransfer(t, held, (id) => names.get(id) ?? id));
  if (bad) throw bad;
  const body = {
    id: ids.id ?? newLocalId(),
    from_location_id: t.from_location_id,
    to_location_id: t.to_location_id,
    items: t.items.map((l) => ({ inventory_item_id: l.inventory_item_id, quantity: Number(l.quantity) })),
    notes: checkText(t.notes, 'Notes', 200).value,
  };
  const res = await sendChange('post', AdminRoutes.stockTransfers, body, { offlineMessage: INVENTORY_OFFLINE_MESSAGE, changeId: ids.changeId });
  const transfer = payloadMember(res.data, 'transfer');
  if (transfer && typeof transfer === 'object') await storeTransfers([transfer as Json]);
  await storeAnswer(res);
  return res;
}

export const inventoryService = {
  getAll,
  getById,
  refresh,
  getStock,
  createItem,
  updateItem,
  deactivateItem,
  adjust,
  getMovements,
  getTransfers,
  createTransfer,
};

export type InventoryService = typeof inventoryService;

export class InventoryFacade {
  constructor(private readonly adapter: InventoryService = inventoryService) {}
  getAll() {
    return this.adapter.getAll();
  }
  getById(id: unknown) {
    return this.adapter.getById(id);
  }
  refresh() {
    return this.adapter.refresh();
  }
  getStock() {
    return this.adapter.getStock();
  }
  createItem(fields: ItemFields, ids?: ChangeIds) {
    return this.adapter.createItem(fields, ids);
  }
  updateItem(id: string, fields: ItemFields, ids?: ChangeIds) {
    return this.adapter.updateItem(id, fields, ids);
  }
  deactivateItem(id: string, ids?: ChangeIds) {
    return this.adapter.deactivateItem(id, ids);
  }
  adjust(a: Adjustment, ids?: ChangeIds) {
    return this.adapter.adjust(a, ids);
  }
  getMovements(params?: { inventory_item_id?: string; limit?: number }) {
    return this.adapter.getMovements(params);
  }
  getTransfers() {
    return this.adapter.getTransfers();
  }
  createTransfer(t: NewTransfer, ids?: ChangeIds) {
    return this.adapter.createTransfer(t, ids);
  }
}
