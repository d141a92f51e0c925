// Returnable ware (plates, bowls) that goes out with delivery orders. Every change is a material
// event (sent, returned, lost, found) stored here and pushed to the cloud; an order's material
// lines are the running totals of their events, and the shelf count follows from them.
import { eq } from 'drizzle-orm';
import { api, isOnline } from '../data/apiClient';
import { atomicUpsertRows, newLocalId, readRowsWhere, readUnsyncedRows, upsertRow, type Entity } from '../data/rows';
import { logWarn } from '../data/safeLog';
import { deliveryMaterialEvents, deliveryMaterials } from '../data/schema';
import { getSessionUser } from '../data/session';
import { bodyMember, isRecord, plainEntity, readLocalJson, serviceNowIso, textOrNull, toNumber, writeLocalSetting } from './serviceKit';

export const DELIVERY_MATERIALS_CONFIG_CACHE_KEY = 'delivery_materials_config_cache';
export const DELIVERY_MATERIALS_CONFIG_TIMEOUT_MS = 3_000;
export const MATERIAL_SYNC_BATCH_SIZE = 50;

let configTimeoutMs = DELIVERY_MATERIALS_CONFIG_TIMEOUT_MS;

export function setDeliveryMaterialsConfigTimeout(ms: number | null): void {
  configTimeoutMs = ms ?? DELIVERY_MATERIALS_CONFIG_TIMEOUT_MS;
}

export type MaterialKind = 'sent' | 'returned' | 'lost' | 'found';
export const MATERIAL_KINDS: readonly MaterialKind[] = ['sent', 'returned', 'lost', 'found'];

export interface MaterialLine {
  id: string;
  order_id: string;
  inventory_item_id: string;
  item_name: string;
  qty_sent: number;
  qty_returned: number;
  qty_lost: number;
  qty_out: number;
  sent_at: string;
  status: 'out' | 'partial' | 'closed';
  [member: string]: unknown;
}

export interface MaterialEvent {
  id: string;
  order_id: string;
  material_id: string;
  inventory_item_id: string;
  item_name: string;
  kind: MaterialKind;
  quantity: number;
  note: string | null;
  recorded_by: string | null;
  created_at: string;
  seq: number;
  [member: string]: unknown;
}

export interface MaterialsConfig {
  location: Entity | null;
  items: { inventory_item_id: string; name: string; on_shelf: number; [member: string]: unknown }[];
  settings: { overdue_hours?: number; [member: string]: unknown };
  [member: string]: unknown;
}

// ---- totals -----------------------------------------------------------------------------------

export function lineStatus(line: Pick<MaterialLine, 'qty_sent' | 'qty_returned' | 'qty_lost' | 'qty_out'>): MaterialLine['status'] {
  if (line.qty_out <= 0) return 'closed';
  return line.qty_returned + line.qty_lost > 0 ? 'partial' : 'out';
}

function withTotals(line: MaterialLine): MaterialLine {
  const qty_out = Math.max(0, line.qty_sent - line.qty_returned - line.qty_lost);
  const next = { ...line, qty_out };
  return { ...next, status: lineStatus(next) };
}

// A line after one more event. Sent may be negative (taken back before it left); found turns a
// lost piece into a returned one.
export function applyMaterialEvent(line: MaterialLine, event: Pick<MaterialEvent, 'kind' | 'quantity'>): MaterialLine {
  const q = Math.round(toNumber(event.quantity));
  const next = { ...line };
  switch (event.kind) {
    case 'sent':
      next.qty_sent = Math.max(0, next.qty_sent + q);
      break;
    case 'returned':
      next.qty_returned += q;
      break;
    case 'lost':
      next.qty_lost += q;
      break;
    case 'found': {
      const back = Math.min(q, next.qty_lost);
      next.qty_lost -= back;
      next.qty_returned += back;
      break;
    }
  }
  return withTotals(next);
}

export function emptyLine(base: Partial<MaterialLine> & { id: string; order_id: string; inventory_item_id: string }): MaterialLine {
  return withTotals({
    item_name: '',
    sent_at: '',
    qty_sent: 0,
    qty_returned: 0,
    qty_lost: 0,
    qty_out: 0,
    status: 'closed',
    ...base,
  } as MaterialLine);
}

// A line's totals from its events, oldest first.
export function lineFromEvents(base: Partial<MaterialLine> & { id: string; order_id: string; inventory_item_id: string }, events: Pick<MaterialEvent, 'kind' | 'quantity'>[]): MaterialLine {
  return events.reduce(applyMaterialEvent, emptyLine(base));
}

// What an event does to the shelf: sent pieces leave it, returned and found ones come back.
export function shelfDelta(event: Pick<MaterialEvent, 'kind' | 'quantity'>): number {
  const q = Math.round(toNumber(event.quantity));
  if (event.kind === 'sent') return -q;
  if (event.kind === 'returned' || event.kind === 'found') return q;
  return 0;
}

function asLine(row: Entity): MaterialLine {
  return withTotals({
    ...plainEntity(row),
    id: String(row.id),
    order_id: String(row.order_id ?? ''),
    inventory_item_id: String(row.inventory_item_id ?? ''),
    item_name: String(row.item_name ?? ''),
    qty_sent: Math.round(toNumber(row.qty_sent)),
    qty_returned: Math.round(toNumber(row.qty_returned)),
    qty_lost: Math.round(toNumber(row.qty_lost)),
    qty_out: 0,
    sent_at: String(row.sent_at ?? ''),
    status: 'closed',
  } as MaterialLine);
}

function lineOrder(a: MaterialLine, b: MaterialLine): number {
  return a.sent_at.localeCompare(b.sent_at) || a.id.localeCompare(b.id);
}

function eventOrder(a: Entity, b: Entity): number {
  return String(a.created_at ?? '').localeCompare(String(b.created_at ?? '')) || toNumber(a.seq) - toNumber(b.seq);
}

// An order's material lines on this till, in the order they went out.
export async function listOrderMaterials(orderId: unknown): Promise<MaterialLine[]> {
  const id = textOrNull(orderId);
  if (!id) return [];
  return (await readRowsWhere(deliveryMaterials, eq(deliveryMaterials.order_id, id))).map(asLine).sort(lineOrder);
}

// ---- writing events ---------------------------------------------------------------------------

let lastSeq = 0;
function nextSeq(): number {
  lastSeq = Math.max(lastSeq + 1, Date.now() * 1000);
  return lastSeq;
}

function count(v: unknown, what: string): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : v === undefined || v === null ? 0 : NaN;
  if (!Number.isFinite(n)) throw new Error(`${what} must be a number`);
  return Math.max(0, Math.round(n));
}

interface Pending {
  lines: Map<string, MaterialLine>;
  events: MaterialEvent[];
}

function addEvent(p: Pending, line: MaterialLine, kind: MaterialKind, quantity: number, note: string | null, at: string): void {
  const user = getSessionUser();
  p.events.push({
    id: newLocalId(),
    order_id: line.order_id,
    material_id: line.id,
    inventory_item_id: line.inventory_item_id,
    item_name: line.item_name,
    kind,
    quantity,
    note,
    recorded_by: user?.id !== undefined && user?.id !== null ? String(user.id) : null,
    created_at: at,
    seq: nextSeq(),
  });
  p.lines.set(line.id, applyMaterialEvent(line, { kind, quantity }));
}

async function savePending(orderId: string, p: Pending): Promise<MaterialLine[]> {
  if (p.events.length > 0) {
    await atomicUpsertRows([
      ...[...p.lines.values()].map((l) => ({ table: deliveryMaterials, row: { ...l, synced: 0 } })),
      ...p.events.map((e) => ({ table: deliveryMaterialEvents, row: { ...e, synced: 0 } })),
    ]);
    void pushDeliveryMaterialEvents().catch((e) => logWarn('[delivery-materials] Background push failed; kept for the next sync', e));
  }
  return listOrderMaterials(orderId);
}

export interface OrderMaterialInput {
  inventory_item_id: unknown;
  name?: unknown;
  quantity: unknown;
}

export interface ReturnInput {
  material_id: unknown;
  returned?: unknown;
  lost?: unknown;
  note?: unknown;
}

function requireOrderId(orderId: unknown): string {
  const id = textOrNull(orderId);
  if (!id) throw new Error('A delivery order is required');
  return id;
}

async function setOrderMaterials(orderId: unknown, items: OrderMaterialInput[]): Promise<MaterialLine[]> {
  const id = requireOrderId(orderId);
  if (!Array.isArray(items)) throw new Error('The materials must be a list');
  const lines = await listOrderMaterials(id);
  const targets = new Map<string, { name: string | null; quantity: number }>();
  for (const l of lines) targets.set(l.inventory_item_id, { name: l.item_name || null, quantity: 0 });
  for (const item of items) {
    const itemId = textOrNull(item?.inventory_item_id);
    if (!itemId) throw new Error('Every material needs its stock item');
    const name = textOrNull(item.name);
    targets.set(itemId, { name: name ?? targets.get(itemId)?.name ?? null, quantity: count(item.quantity, `The quantity of ${name ?? 'an item'}`) });
  }
  const at = serviceNowIso();
  const p: Pending = { lines: new Map(), events: [] };
  const current = (l: MaterialLine) => p.lines.get(l.id) ?? l;
  // Every item is checked before anything is written.
  for (const [itemId, target] of targets) {
    const mine = lines.filter((l) => l.inventory_item_id === itemId);
    const sent = mine.reduce((a, l) => a + l.qty_sent, 0);
    const delta = target.quantity - sent;
    if (delta > 0) {
      const open = mine.find((l) => l.status !== 'closed');
      const line =
        open ??
        emptyLine({ id: newLocalId(), order_id: id, inventory_item_id: itemId, item_name: target.name ?? 'Item', sent_at: at });
      addEvent(p, current(line), 'sent', delta, null, at);
    } else if (delta < 0) {
      let need = -delta;
      for (const l of mine) {
        const out = current(l).qty_out;
        if (need <= 0 || out <= 0) continue;
        const take = Math.min(out, need);
        addEvent(p, current(l), 'sent', -take, null, at);
        need -= take;
      }
      if (need > 0) {
        throw new Error(`Some ${target.name ?? mine[0]?.item_name ?? 'items'} already came back or were logged lost. Use Return instead.`);
      }
    }
  }
  return savePending(id, p);
}

async function recordReturn(orderId: unknown, entries: ReturnInput[]): Promise<MaterialLine[]> {
  const id = requireOrderId(orderId);
  if (!Array.isArray(entries)) throw new Error('The return must be a list');
  const lines = new Map((await listOrderMaterials(id)).map((l) => [l.id, l]));
  const at = serviceNowIso();
  const p: Pending = { lines: new Map(), events: [] };
  const used = new Map<string, number>();
  const planned: { line: MaterialLine; returned: number; lost: number; note: string | null }[] = [];
  for (const entry of entries) {
    const line = lines.get(String(textOrNull(entry?.material_id) ?? ''));
    if (!line) throw new Error('That material line is no longer on this order');
    const returned = count(entry.returned, 'The returned count');
    const lost = count(entry.lost, 'The lost count');
    const total = (used.get(line.id) ?? 0) + returned + lost;
    if (total > line.qty_out) throw new Error(`Only ${line.qty_out} ${line.item_name} still out on this order`);
    used.set(line.id, total);
    planned.push({ line, returned, lost, note: textOrNull(entry.note) });
  }
  for (const { line, returned, lost, note } of planned) {
    if (returned > 0) addEvent(p, p.lines.get(line.id) ?? line, 'returned', returned, note, at);
    if (lost > 0) addEvent(p, p.lines.get(line.id) ?? line, 'lost', lost, note, at);
  }
  return savePending(id, p);
}

// ---- configuration ----------------------------------------------------------------------------

function asConfig(v: unknown): MaterialsConfig | null {
  if (!isRecord(v)) return null;
  return {
    ...v,
    location: isRecord(v.location) ? v.location : null,
    items: Array.isArray(v.items)
      ? v.items.filter(isRecord).map((i) => ({
          ...i,
          inventory_item_id: String(i.inventory_item_id ?? ''),
          name: String(i.name ?? ''),
          on_shelf: Math.round(toNumber(i.on_shelf)),
        }))
      : [],
    settings: isRecord(v.settings) ? v.settings : {},
  };
}

async function getConfig(): Promise<{ config: MaterialsConfig | null; offline: boolean }> {
  if (isOnline()) {
    try {
      const res = await api.get('/delivery-materials/config', { timeout: configTimeoutMs });
      const config = asConfig(bodyMember(res.data, 'config') ?? res.data?.data);
      if (!config) throw new Error('The cloud sent no materials configuration');
      await writeLocalSetting(DELIVERY_MATERIALS_CONFIG_CACHE_KEY, JSON.stringify(config));
      return { config, offline: false };
    } catch (e) {
      logWarn('[delivery-materials] Could not load the configuration from the cloud; using the stored copy', e);
    }
  }
  const stored = asConfig(await readLocalJson(DELIVERY_MATERIALS_CONFIG_CACHE_KEY));
  if (!stored) return { config: null, offline: true };
  const pending = await readUnsyncedRows(deliveryMaterialEvents);
  const delta = new Map<string, number>();
  for (const e of pending) {
    const item = String(e.inventory_item_id ?? '');
    delta.set(item, (delta.get(item) ?? 0) + shelfDelta(e as unknown as MaterialEvent));
  }
  const items = stored.items.map((i) => ({ ...i, on_shelf: Math.max(0, i.on_shelf + (delta.get(i.inventory_item_id) ?? 0)) }));
  return { config: { ...stored, items }, offline: true };
}

// ---- push -------------------------------------------------------------------------------------

function wireEvent(e: Entity): Entity {
  const { synced: _s, raw_json: _r, ...rest } = e;
  return rest;
}

let pushing: Promise<number> | null = null;
let pushAgain = false;

async function pushOnce(): Promise<number> {
  const events = (await readUnsyncedRows(deliveryMaterialEvents)).sort(eventOrder).map(plainEntity);
  let accepted = 0;
  for (let i = 0; i < events.length; i += MATERIAL_SYNC_BATCH_SIZE) {
    const batch = events.slice(i, i + MATERIAL_SYNC_BATCH_SIZE);
    const res = await api.post('/delivery-materials/sync', { events: batch.map(wireEvent) });
    const list = bodyMember(res.data, 'accepted');
    const ok = new Map<string, unknown>();
    if (Array.isArray(list)) for (const a of list) if (isRecord(a) && a.id !== undefined) ok.set(String(a.id), a.material);
    const cloudLines = new Map<string, Entity>();
    for (const e of batch) {
      const id = String(e.id);
      if (!ok.has(id)) {
        logWarn('[sync] Delivery material event rejected; kept unsynced', { id, reason: rejection(res.data, id) });
        continue;
      }
      await upsertRow(deliveryMaterialEvents, { ...e, synced: 1 });
      const material = ok.get(id);
      if (isRecord(material) && material.id !== undefined) cloudLines.set(String(material.id), material);
      accepted++;
    }
    // The cloud's line, with whatever this till still holds back laid over it again.
    const stillPending = (await readUnsyncedRows(deliveryMaterialEvents)).sort(eventOrder);
    for (const [lineId, material] of cloudLines) {
      const mine = stillPending.filter((e) => String(e.material_id) === lineId);
      const line = mine.reduce<MaterialLine>((l, e) => applyMaterialEvent(l, e as unknown as MaterialEvent), asLine(material));
      await upsertRow(deliveryMaterials, { ...line, synced: mine.length > 0 ? 0 : 1 });
    }
  }
  return accepted;
}

function rejection(body: unknown, id: string): string | undefined {
  const list = bodyMember(body, 'rejected');
  if (!Array.isArray(list)) return undefined;
  const hit = list.find((r) => isRecord(r) && String(r.id) === id) as Entity | undefined;
  return hit && typeof hit.message === 'string' ? hit.message : undefined;
}

// Sends the unsynced events, oldest first, 50 per call; the number the cloud accepted. A call
// made while a push runs joins it, and one more round follows for what was written meanwhile.
export function pushDeliveryMaterialEvents(): Promise<number> {
  if (pushing) {
    pushAgain = true;
    return pushing;
  }
  pushing = (async () => {
    let total = 0;
    try {
      do {
        pushAgain = false;
        total += await pushOnce();
      } while (pushAgain);
      return total;
    } finally {
      pushing = null;
    }
  })();
  return pushing;
}

export async function countUnsyncedMaterialEvents(): Promise<number> {
  return (await readUnsyncedRows(deliveryMaterialEvents)).length;
}

// Pieces per kind among the unsynced events, for the sync status.
export async function unsyncedMaterialEventCounts(): Promise<Record<MaterialKind, number> & { events: number }> {
  const rows = await readUnsyncedRows(deliveryMaterialEvents);
  const out = { events: rows.length, sent: 0, returned: 0, lost: 0, found: 0 };
  for (const r of rows) {
    const kind = r.kind as MaterialKind;
    if (MATERIAL_KINDS.includes(kind)) out[kind] += Math.round(toNumber(r.quantity));
  }
  return out;
}

export const deliveryMaterialsService = {
  getConfig,
  setOrderMaterials,
  recordReturn,
  listOrderMaterials,
  pushDeliveryMaterialEvents,
  countUnsyncedMaterialEvents,
};

