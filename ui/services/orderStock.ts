// The one stock check before an order is created. It runs on the till, over the recipes and
// stock levels it keeps locally (pulled from the cloud), so it gives the same answer online and
// offline; offline it knows only the stock of the last pull.
import { localFailure, type ApiFailure } from '../data/apiClient';
import { inArray } from 'drizzle-orm';
import type { SQLiteColumn } from 'drizzle-orm/sqlite-core';
import { READ_BY_IDS_BATCH_SIZE, readRowsByIds, readRowsWhere, type Entity } from '../data/rows';
import { inventoryStock, recipeIngredients, recipes as recipesTable, type LocalTable } from '../data/schema';
import { hasValue, settingIsTrue } from './orderCommon';

export const ALLOW_LOW_STOCK_SETTING = 'allow_low_stock_orders';
export const INSUFFICIENT_INVENTORY_MESSAGE = 'Not enough inventory to create this order.';

export interface StockShortfall {
  inventory_item_id: string;
  name: string | null;
  required: number;
  available: number;
}

function num(v: unknown, fallback = 0): number {
  const n = Number(v);
  return Number.isFinite(n) ? n : fallback;
}

function isOff(v: unknown): boolean {
  return v === 0 || v === false || v === '0';
}

function wasteFactor(v: unknown): number {
  const w = num(v, 0);
  return w > 0 && w < 1 ? w : 0;
}

function round3(n: number): number {
  return Math.round(n * 1000) / 1000;
}

// The rows whose `column` is one of `values`: an order reads the recipes and stock of its own
// items, never the whole tables.
async function rowsWhereIn(table: LocalTable, column: SQLiteColumn, values: string[]): Promise<Entity[]> {
  const out: Entity[] = [];
  for (let i = 0; i < values.length; i += READ_BY_IDS_BATCH_SIZE) {
    out.push(...(await readRowsWhere(table, inArray(column, values.slice(i, i + READ_BY_IDS_BATCH_SIZE)))));
  }
  return out;
}

// What the items need of each stocked ingredient, against what the till holds.
export async function findStockShortfalls(items: Entity[]): Promise<StockShortfall[]> {
  const wanted = new Map<string, number>();
  for (const item of items) {
    if (!hasValue(item?.menu_item_id)) continue;
    const key = String(item.menu_item_id);
    wanted.set(key, (wanted.get(key) ?? 0) + num(item.quantity));
  }
  if (wanted.size === 0) return [];
  const recipes = (await rowsWhereIn(recipesTable, recipesTable.menu_item_id, [...wanted.keys()])).filter(
    (r) => hasValue(r.menu_item_id) && wanted.has(String(r.menu_item_id)) && !isOff(r.is_active),
  );
  if (recipes.length === 0) return [];
  const ingredients = await rowsWhereIn(recipeIngredients, recipeIngredients.recipe_id, [...new Set(recipes.map((r) => String(r.id)))]);
  const used = [...new Set(ingredients.filter((i) => hasValue(i.inventory_item_id)).map((i) => String(i.inventory_item_id)))];
  const stock = await rowsWhereIn(inventoryStock, inventoryStock.inventory_item_id, used);
  const inventory = new Map((await readRowsByIds('inventoryItems', used)).map((i) => [String(i.id), i]));
  // Need per (ingredient, location or "any").
  const need = new Map<string, { item: string; location: string | null; qty: number }>();
  for (const recipe of recipes) {
    const portions = wanted.get(String(recipe.menu_item_id)) ?? 0;
    const yieldQty = Math.max(1, num(recipe.yield_quantity, 1));
    const location = hasValue(recipe.deduct_from_location_id) ? String(recipe.deduct_from_location_id) : null;
    for (const ing of ingredients) {
      if (String(ing.recipe_id) !== String(recipe.id) || !hasValue(ing.inventory_item_id)) continue;
      if (ing.is_optional === 1 || ing.is_optional === true) continue;
      const qty = (portions * num(ing.quantity) * (1 + wasteFactor(ing.waste_factor))) / yieldQty;
      if (qty <= 0) continue;
      const key = `${ing.inventory_item_id}|${location ?? '*'}`;
      const entry = need.get(key) ?? { item: String(ing.inventory_item_id), location, qty: 0 };
      entry.qty += qty;
      need.set(key, entry);
    }
  }
  const shortfalls: StockShortfall[] = [];
  for (const { item, location, qty } of need.values()) {
    const available = stock
      .filter((s) => String(s.inventory_item_id) === item && (location === null || String(s.location_id) === location))
      .reduce((sum, s) => sum + num(s.quantity), 0);
    if (available + 1e-9 < qty) {
      const inv = inventory.get(item);
      shortfalls.push({ inventory_item_id: item, name: (inv?.name as string | undefined) ?? null, required: round3(qty), available: round3(available) });
    }
  }
  return shortfalls;
}

// Null when the order may go ahead; else the 409 refusal with the shortfalls.
export async function checkOrderStock(items: Entity[]): Promise<ApiFailure | null> {
  if (await settingIsTrue(ALLOW_LOW_STOCK_SETTING)) return null;
  const shortfalls = await findStockShortfalls(items);
  if (shortfalls.length === 0) return null;
  return localFailure(409, INSUFFICIENT_INVENTORY_MESSAGE, { error: 'insufficient_inventory', details: shortfalls });
}
