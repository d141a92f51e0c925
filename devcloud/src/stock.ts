// Stock levels of the business: one level per item and location (in the item's base unit), the
// movements that changed them, and what an order takes by its recipes. Kept in `records`.
import type { Store } from './db.ts';
import { getRecord, listRecords, putRecord, scopedId, type Rec } from './records.ts';
import { recordChange } from './routes/sync.ts';
import { newId } from './secrets.ts';

export const ITEMS = 'inventory_items';
export const LEVELS = 'inventory_stock';
export const MOVEMENTS = 'stock_movements';
export const TRANSFERS = 'stock_transfers';

export interface Location {
  id: string;
  name: string;
  is_active: boolean;
  is_default: boolean;
  display_order: number;
}

export function locationsOf(store: Store, businessId: string): Location[] {
  const rows = store.db.prepare('SELECT data FROM stock_locations WHERE business_id = ?').all(businessId) as { data: string }[];
  return rows
    .map((r) => JSON.parse(r.data) as Record<string, unknown>)
    .map((l) => ({
      id: String(l.id),
      name: String(l.name ?? ''),
      is_active: l.is_active !== false,
      is_default: l.is_default === true,
      display_order: typeof l.display_order === 'number' ? l.display_order : 1e9,
    }))
    .sort((a, b) => Number(b.is_default) - Number(a.is_default) || a.display_order - b.display_order || a.name.localeCompare(b.name));
}

export function levelId(businessId: string, itemId: string, locationId: string): string {
  return scopedId(businessId, `${itemId}@${locationId}`);
}

export function levelOf(store: Store, businessId: string, itemId: string, locationId: string): Rec {
  const id = levelId(businessId, itemId, locationId);
  return getRecord(store, businessId, LEVELS, id) ?? { id, inventory_item_id: itemId, location_id: locationId, quantity: 0, min_quantity: 0 };
}

export function allLevels(store: Store, businessId: string): Rec[] {
  return listRecords(store, businessId, LEVELS);
}

// Three decimals are enough for grams and millilitres and keep sums exact-looking.
export function round3(n: number): number {
  return Math.round(n * 1000) / 1000;
}

export function putLevel(store: Store, businessId: string, level: Rec, at: string): Rec {
  const next = { ...level, quantity: round3(Number(level.quantity) || 0), updated_at: at };
  putRecord(store, businessId, null, LEVELS, next, at);
  return next;
}

export interface MovementInput {
  id?: string;
  inventory_item_id: string;
  location_id: string;
  location: string | null;
  movement_type: string;
  quantity_delta: number;
  quantity_after: number;
  note?: string | null;
  order_id?: string | null;
  order_item_id?: string | null;
  transfer_id?: string | null;
  user_id?: string | null;
}

export function putMovement(store: Store, businessId: string, m: MovementInput, at: string): Rec {
  const rec: Rec = {
    note: null,
    order_id: null,
    order_item_id: null,
    transfer_id: null,
    user_id: null,
    ...m,
    id: m.id ?? newId(),
    quantity_delta: round3(m.quantity_delta),
    quantity_after: round3(m.quantity_after),
    created_at: at,
  };
  putRecord(store, businessId, null, MOVEMENTS, rec, at);
  return rec;
}

// ---- what an order takes ------------------------------------------------------------------

function num(v: unknown, fallback = 0): number {
  const n = Number(v);
  return Number.isFinite(n) ? n : fallback;
}

function wasteFactor(v: unknown): number {
  const w = num(v, 0);
  return w > 0 && w < 1 ? w : 0;
}

// Lowers the levels by the recipes of a newly stored order (never below 0): from the recipe's
// location, else from the default location first and then the others. Called once per order.
export function takeStockForOrder(store: Store, businessId: string, order: Record<string, unknown>, at: string): number {
  const lines = Array.isArray(order.items) ? (order.items as Record<string, unknown>[]) : [];
  const recipes = listRecords(store, businessId, 'recipes').filter((r) => r.is_active !== false && r.is_active !== 0);
  if (recipes.length === 0 || lines.length === 0) return 0;
  const locations = locationsOf(store, businessId).filter((l) => l.is_active);
  const names = new Map(locations.map((l) => [l.id, l.name]));
  let moved = 0;
  for (const line of lines) {
    if (!line || typeof line !== 'object' || line.status === 'cancelled') continue;
    const recipe = recipes.find((r) => String(r.menu_item_id ?? '') === String(line.menu_item_id ?? ''));
    if (!recipe || !Array.isArray(recipe.ingredients)) continue;
    const portions = num(line.quantity);
    const yieldQty = Math.max(1, num(recipe.yield_quantity, 1));
    const fixed = typeof recipe.deduct_from_location_id === 'string' && recipe.deduct_from_location_id !== '' ? recipe.deduct_from_location_id : null;
    for (const ing of recipe.ingredients as Record<string, unknown>[]) {
      if (!ing || typeof ing.inventory_item_id !== 'string' || ing.is_optional === true || ing.is_optional === 1) continue;
      let need = (portions * num(ing.quantity) * (1 + wasteFactor(ing.waste_factor))) / yieldQty;
      const from = fixed ? [fixed] : locations.map((l) => l.id);
      for (const loc of from) {
        if (need <= 0) break;
        const level = levelOf(store, businessId, ing.inventory_item_id, loc);
        const have = num(level.quantity);
        const take = Math.min(have, need);
        if (take <= 0) continue;
        need -= take;
        const after = putLevel(store, businessId, { ...level, quantity: have - take }, at);
        putMovement(
          store,
          businessId,
          {
            inventory_item_id: ing.inventory_item_id,
            location_id: loc,
            location: names.get(loc) ?? null,
            movement_type: 'order',
            quantity_delta: -take,
            quantity_after: Number(after.quantity),
            order_id: typeof order.id === 'string' ? order.id : null,
            order_item_id: typeof line.id === 'string' ? line.id : null,
          },
          at,
        );
        moved++;
      }
    }
  }
  if (moved > 0) recordChange(store, businessId, 'inventory_stock', { order_id: order.id ?? null }, at);
  return moved;
}

// ---- demo levels --------------------------------------------------------------------------

const DEMO_LEVELS: [string, string, number][] = [
  ['inv-coffee', 'loc-main', 5000],
  ['inv-milk', 'loc-main', 20000],
  ['inv-avocado', 'loc-main', 40],
  ['inv-box', 'loc-main', 200],
];

export function seedStock(store: Store, businessId: string, at: string): void {
  for (const [item, loc, quantity] of DEMO_LEVELS) {
    putRecord(store, businessId, null, LEVELS, { id: levelId(businessId, item, loc), inventory_item_id: item, location_id: loc, quantity, min_quantity: 0, updated_at: at }, at);
  }
}
