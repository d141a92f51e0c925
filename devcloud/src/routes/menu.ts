// The menu (items with their category references), categories, main categories and tables.
import { listRecords, type Rec } from '../records.ts';
import type { RouteContext, Router } from '../router.ts';

function list(ctx: RouteContext, kind: string) {
  return listRecords(ctx.store, ctx.device.business_id, kind);
}

function activeFilter(ctx: RouteContext, rows: Rec[]): Rec[] {
  const v = ctx.query.get('is_active');
  if (v === null) return rows;
  const want = !(v === 'false' || v === '0');
  return rows.filter((r) => (r.is_active !== false) === want);
}

// A menu item as tills read it: category names, the category references, and the meta copy.
function menuItem(item: Rec, categories: Map<string, Rec>, mains: Map<string, Rec>): Rec {
  const cat = categories.get(String(item.category_id ?? ''));
  const main = mains.get(String(item.main_category_id ?? cat?.main_category_id ?? ''));
  const notes = Array.isArray(item.predefined_notes) ? item.predefined_notes : [];
  return {
    ...item,
    category: item.category ?? cat?.name ?? null,
    main_category: item.main_category ?? main?.name ?? null,
    sub_category: item.sub_category ?? cat?.name ?? null,
    categories: cat ? [{ id: cat.id, name: cat.name, slug: cat.slug, type: cat.type ?? null }] : [],
    predefined_notes: notes,
    meta: { main_category: item.main_category ?? main?.name ?? null, sub_category: item.sub_category ?? cat?.name ?? null, predefined_notes: notes },
  };
}

export function registerMenu(router: Router): void {
  router.get('/api/menu/cafe', (ctx) => {
    const categories = new Map(list(ctx, 'categories').map((c) => [c.id, c]));
    const mains = new Map(list(ctx, 'main_categories').map((m) => [m.id, m]));
    const menuItems = list(ctx, 'menu_items').map((i) => menuItem(i, categories, mains));
    return { body: { status: 'success', data: { menuItems } } };
  });
  router.get('/api/menu/categories', (ctx) => ({
    body: { status: 'success', data: { categories: activeFilter(ctx, list(ctx, 'categories')) } },
  }));
  router.get('/api/menu/main-categories', (ctx) => ({
    body: { status: 'success', data: { mainCategories: activeFilter(ctx, list(ctx, 'main_categories')) } },
  }));
  router.get('/api/tables', (ctx) => ({
    body: { status: 'success', data: { tables: list(ctx, 'tables').filter((t) => t.is_active !== false) } },
  }));
}
