// Recipes (with their ingredients) and the inventory items they draw on. An administrator saves
// a menu item's recipe whole: the lines sent are the recipe's lines from then on.
import { applyOnce } from '../changeIds.ts';
import { HttpError, isObject } from '../http.ts';
import { LIMITS, MAX_INGREDIENTS, MAX_QUANTITY, MAX_YIELD, flagField, refuse, wholeField } from '../menuRules.ts';
import { textField } from '../adminWrites.ts';
import { requireAdminUser } from '../ops.ts';
import { getRecord, listRecords, putRecord, type Rec } from '../records.ts';
import type { RouteContext, Router } from '../router.ts';
import { newId } from '../secrets.ts';

export const RECIPE_KIND = 'recipes';

function locationExists(ctx: RouteContext, id: string): boolean {
  return !!ctx.store.db.prepare('SELECT 1 FROM stock_locations WHERE id = ? AND business_id = ?').get(id, ctx.device.business_id);
}

function ingredientLines(ctx: RouteContext, v: unknown): Rec[] {
  if (!Array.isArray(v)) refuse('ingredients', 'Ingredients must be a list');
  if (v.length > MAX_INGREDIENTS) refuse('ingredients', `A recipe has at most ${MAX_INGREDIENTS} ingredients`);
  const inventory = new Map(listRecords(ctx.store, ctx.device.business_id, 'inventory_items').map((i) => [i.id, i]));
  const seen = new Set<string>();
  const ids = new Set<string>();
  return v.map((line, i) => {
    const at = `ingredients[${i}]`;
    const label = `Ingredient ${i + 1}`;
    if (!isObject(line)) refuse(at, `${label} must be an object`);
    const itemId = textField(line.inventory_item_id, `${at}.inventory_item_id`, `${label}: inventory item`, 100, true)!;
    const item = inventory.get(itemId);
    if (!item) refuse(`${at}.inventory_item_id`, `${label}: inventory item not found`);
    if (seen.has(itemId)) refuse(`${at}.inventory_item_id`, `${label}: ${String(item.name)} is listed twice`);
    seen.add(itemId);
    const q = line.quantity;
    if (typeof q !== 'number' || !Number.isFinite(q) || q <= 0) refuse(`${at}.quantity`, `${label}: quantity must be more than 0`);
    if (q > MAX_QUANTITY) refuse(`${at}.quantity`, `${label}: quantity must be at most ${MAX_QUANTITY}`);
    const w = line.waste_factor ?? 0;
    if (typeof w !== 'number' || !Number.isFinite(w) || w < 0 || w >= 1) {
      refuse(`${at}.waste_factor`, `${label}: waste must be from 0 up to (not including) 1`);
    }
    const id = line.id === undefined || line.id === null || line.id === '' ? newId() : textField(line.id, `${at}.id`, `${label}: id`, 100)!;
    if (ids.has(id)) refuse(`${at}.id`, `${label}: the line id is used twice`);
    ids.add(id);
    return {
      id,
      inventory_item_id: itemId,
      quantity: q,
      waste_factor: w,
      is_optional: line.is_optional === undefined ? false : flagField(line.is_optional, `${at}.is_optional`, `${label}: optional`),
      notes: textField(line.notes, `${at}.notes`, `${label}: notes`, LIMITS.ingredientNotes),
      display_order: i,
    };
  });
}

export function registerRecipes(router: Router): void {
  router.get('/api/recipes', (ctx) => ({
    body: { status: 'success', data: { recipes: listRecords(ctx.store, ctx.device.business_id, RECIPE_KIND) } },
  }));
  router.get('/api/inventory/items', (ctx) => ({
    body: { status: 'success', data: { items: listRecords(ctx.store, ctx.device.business_id, 'inventory_items') } },
  }));

  // Creates the recipe under the till's id, or replaces it. One recipe per menu item.
  router.put('/api/recipes/:id', (ctx) =>
    applyOnce(ctx, `PUT /api/recipes/${ctx.params.id}`, () => {
      requireAdminUser(ctx);
      if (!isObject(ctx.body)) throw new HttpError(400, 'The recipe must be a JSON object');
      const body = ctx.body;
      const { store, device } = ctx;
      const id = textField(ctx.params.id, 'id', 'Id', 100, true)!;
      const before = getRecord(store, device.business_id, RECIPE_KIND, id);
      if (!before && store.db.prepare('SELECT 1 FROM records WHERE kind = ? AND id = ?').get(RECIPE_KIND, id)) {
        refuse('id', 'A record with this id already exists', 409);
      }
      const menuItemId = textField(body.menu_item_id ?? before?.menu_item_id, 'menu_item_id', 'Menu item', 100, true)!;
      if (before && before.menu_item_id !== menuItemId) refuse('menu_item_id', 'A recipe stays with its menu item');
      const item = getRecord(store, device.business_id, 'menu_items', menuItemId);
      if (!item) refuse('menu_item_id', 'Menu item not found');
      const other = listRecords(store, device.business_id, RECIPE_KIND).find((r) => r.id !== id && r.menu_item_id === menuItemId);
      if (other) refuse('menu_item_id', `${String(item.name)} already has a recipe`, 409);
      const yieldQty = wholeField(body.yield_quantity ?? 1, 'yield_quantity', 'Yield', 1, MAX_YIELD);
      const location = textField(body.deduct_from_location_id, 'deduct_from_location_id', 'Stock location', 100);
      if (location !== null && !locationExists(ctx, location)) refuse('deduct_from_location_id', 'Stock location not found');
      const at = ctx.now().toISOString();
      const recipe: Rec = {
        ...(before ?? {}),
        id,
        menu_item_id: menuItemId,
        name: textField(body.name, 'name', 'Name', LIMITS.itemName) ?? String(item.name),
        yield_quantity: yieldQty,
        deduct_from_location_id: location,
        is_active: body.is_active === undefined ? true : flagField(body.is_active, 'is_active', 'Active'),
        ingredients: ingredientLines(ctx, body.ingredients ?? []),
        created_at: before?.created_at ?? at,
        updated_at: at,
      };
      putRecord(store, device.business_id, device.branch_id, RECIPE_KIND, recipe, at);
      return { status: before ? 200 : 201, body: { status: 'success', message: before ? 'Recipe updated' : 'Recipe created', data: { recipe } } };
    }),
  );
}
