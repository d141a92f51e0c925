// Recipes: what a menu item uses from stock. The list is refreshed from the cloud while online
// and read from the local `recipes` and `recipeIngredients` rows otherwise.
import { api, isOnline, localAnswer, type ApiResponse } from '../data/apiClient';
import { bulkUpsertRows, readRows, type Entity } from '../data/rows';
import { hasId, isInactive, isPlainObject, payloadList, type Json } from './cloudPayload';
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

async function storeCloudRecipes(list: Json[]): Promise<void> {
  const recipes: Entity[] = [];
  const ingredients: Entity[] = [];
  for (const r of list) {
    const { ingredients: parts, ...recipe } = r;
    recipes.push({ ...recipe, id: String(r.id), is_active: isInactive(r.is_active) ? 0 : 1, synced: 1 });
    if (Array.isArray(parts)) {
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

async function getByMenuItem(menuItemId: unknown): Promise<Recipe | null> {
  return (await localRecipes()).find((r) => r.menu_item_id === String(menuItemId)) ?? null;
}

export const recipesService = { getAll, getByMenuItem };

export type RecipesService = typeof recipesService;

export class RecipeFacade {
  constructor(private readonly adapter: RecipesService = recipesService) {}
  getAll() {
    return this.adapter.getAll();
  }
  getByMenuItem(menuItemId: unknown) {
    return this.adapter.getByMenuItem(menuItemId);
  }
}
