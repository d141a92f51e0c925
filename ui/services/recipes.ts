// Recipes: what a menu item uses from stock. The list is refreshed from the cloud while online
// and read from the local `recipes` and `recipeIngredients` rows otherwise. An administrator
// saves a recipe whole, online.
import { inArray } from 'drizzle-orm';
import { api, isOnline, localAnswer, type ApiResponse } from '../data/apiClient';
import { bulkUpsertRows, deleteRowsByIds, newLocalId, readRows, readRowsWhere, type Entity } from '../data/rows';
import { logWarn } from '../data/safeLog';
import { recipeIngredients } from '../data/schema';
import { AdminRoutes } from './adminRoutes';
import { fieldFailure, sendChange, type ChangeIds } from './cloudChange';
import { hasId, isInactive, isPlainObject, payloadList, payloadMember, type Json } from './cloudPayload';
import { checkRecipe } from './menuRules';
import { compareNatural } from './naturalSort';

export const RECIPES_ROUTE = '/recipes';

export interface Recipe extends Json {
  id: string;
  menu_item_id: string | null;
  name: string;
  ingredients: Json[];
}

function strip(row: Entity): Json {
  const { raw_json: _raw, synced: _synced, ...rest } = row;
  return rest;
}

function byOrder(a: Json, b: Json): number {
  return Number(a.display_order ?? 0) - Number(b.display_order ?? 0) || compareNatural(a.id, b.id);
}

// A recipe that carries its lines is stored with exactly those lines: lines the cloud dropped go,
// or the stock check would keep counting them.
async function storeCloudRecipes(list: Json[]): Promise<void> {
  const recipes: Entity[] = [];
  const ingredients: Entity[] = [];
  const replaced: string[] = [];
  for (const r of list) {
    const { ingredients: parts, ...recipe } = r;
    recipes.push({ ...recipe, id: String(r.id), is_active: isInactive(r.is_active) ? 0 : 1, synced: 1 });
    if (Array.isArray(parts)) {
      replaced.push(String(r.id));
      parts.filter(isPlainObject).forEach((p, i) => {
        ingredients.push({
          ...p,
          id: hasId(p.id) ? String(p.id) : `${r.id}:${i}`,
          recipe_id: String(r.id),
          is_optional: p.is_optional ? 1 : 0,
          display_order: p.display_order ?? i,
          synced: 1,
        });
      });
    }
  }
  await bulkUpsertRows('recipes', recipes);
  await bulkUpsertRows('recipeIngredients', ingredients);
  if (replaced.length === 0) return;
  const kept = new Set(ingredients.map((i) => String(i.id)));
  const stale = (await readRowsWhere(recipeIngredients, inArray(recipeIngredients.recipe_id, replaced)))
    .map((row) => String(row.id))
    .filter((id) => !kept.has(id));
  await deleteRowsByIds(recipeIngredients, stale);
}

async function localRecipes(): Promise<Recipe[]> {
  const parts = (await readRows('recipeIngredients')).map(strip);
  const byRecipe = new Map<string, Json[]>();
  for (const p of parts) {
    const key = String(p.recipe_id);
    byRecipe.set(key, [...(byRecipe.get(key) ?? []), p]);
  }
  return (await readRows('recipes'))
    .map(strip)
    .map((r) => ({
      ...r,
      id: String(r.id),
      menu_item_id: hasId(r.menu_item_id) ? String(r.menu_item_id) : null,
      name: String(r.name ?? ''),
      is_active: !isInactive(r.is_active),
      ingredients: (byRecipe.get(String(r.id)) ?? []).sort(byOrder),
    }))
    .sort((a, b) => compareNatural(a.name, b.name));
}

// Online, the cloud's recipes are stored first; a failed refresh rejects (the sync engine logs
// it). Offline, the local recipes.
async function getAll(): Promise<ApiResponse<{ recipes: Recipe[] }>> {
  if (isOnline()) {
    const res = await api.get(RECIPES_ROUTE);
    const list = payloadList(res.data, 'recipes');
    if (list) await storeCloudRecipes(list.filter((r) => hasId(r.id)));
  }
  return localAnswer({ recipes: await localRecipes() });
}

// The recipes this till holds, without asking the cloud.
async function getLocal(): Promise<Recipe[]> {
  return localRecipes();
}

async function getByMenuItem(menuItemId: unknown): Promise<Recipe | null> {
  return (await localRecipes()).find((r) => r.menu_item_id === String(menuItemId)) ?? null;
}

export const RECIPES_OFFLINE_MESSAGE = 'Recipes can only be changed while online.';

async function localRows(table: 'inventoryItems' | 'stockLocations'): Promise<Json[]> {
  return (await readRows(table)).map(strip);
}

// Saves a menu item's recipe whole (yield, the location stock is taken from, the lines in base
// units), then stores the answer and refreshes the recipes here.
async function saveRecipe(input: unknown, ids: ChangeIds = {}): Promise<ApiResponse<unknown>> {
  const locations = (await localRows('stockLocations')).filter((l) => !isInactive(l.is_active));
  const { value, errors } = checkRecipe(input, { inventory: await localRows('inventoryItems'), locations });
  if (errors.length > 0) throw fieldFailure(errors);
  const current = await getByMenuItem(value.menu_item_id);
  const id = current?.id ?? ids.id ?? newLocalId();
  const path = `${AdminRoutes.recipes}/${encodeURIComponent(id)}`;
  const res = await sendChange('put', path, value, { offlineMessage: RECIPES_OFFLINE_MESSAGE, changeId: ids.changeId });
  const recipe = payloadMember(res.data, 'recipe');
  if (isPlainObject(recipe) && hasId(recipe.id)) await storeCloudRecipes([recipe]);
  try {
    await getAll();
  } catch (e) {
    logWarn('[recipes] Saved, but the recipes could not be refreshed:', e);
  }
  return res;
}

export const recipesService = { getAll, getLocal, getByMenuItem, saveRecipe, storeCloudRecipes };

export type RecipesService = typeof recipesService;

export class RecipeFacade {
  constructor(private readonly adapter: RecipesService = recipesService) {}
  getAll() {
    return this.adapter.getAll();
  }
  getLocal() {
    return this.adapter.getLocal();
  }
  getByMenuItem(menuItemId: unknown) {
    return this.adapter.getByMenuItem(menuItemId);
  }
  saveRecipe(recipe: unknown, ids?: ChangeIds) {
    return this.adapter.saveRecipe(recipe, ids);
  }
}
