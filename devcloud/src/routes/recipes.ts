// Recipes (with their ingredients) and the inventory items they draw on.
import { listRecords } from '../records.ts';
import type { Router } from '../router.ts';

export function registerRecipes(router: Router): void {
  router.get('/api/recipes', (ctx) => ({
    body: { status: 'success', data: { recipes: listRecords(ctx.store, ctx.device.business_id, 'recipes') } },
  }));
  router.get('/api/inventory/items', (ctx) => ({
    body: { status: 'success', data: { items: listRecords(ctx.store, ctx.device.business_id, 'inventory_items') } },
  }));
}
