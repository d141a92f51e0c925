// The menu (items with their category references), categories, main categories and tables.
// Administrators change items and categories; ids are the till's, and each change is applied
// once per `change_id` (changeIds.ts).
import { applyOnce } from '../changeIds.ts';
import { HttpError, isObject } from '../http.ts';
import {
  LIMITS,
  MAX_DISPLAY_ORDER,
  flagField,
  notesField,
  priceField,
  refuse,
  slugField,
  wholeField,
} from '../menuRules.ts';
import { foldName, textField } from '../adminWrites.ts';
import { requireAdminUser } from '../ops.ts';
import { getRecord, listRecords, putRecord, type Rec } from '../records.ts';
import type { RouteContext, Router } from '../router.ts';
import type { Store } from '../db.ts';

export const MENU_KINDS = { items: 'menu_items', categories: 'categories', mains: 'main_categories' } as const;

function list(ctx: RouteContext, kind: string) {
  return listRecords(ctx.store, ctx.device.business_id, kind);
}

function activeFilter(ctx: RouteContext, rows: Rec[]): Rec[] {
  const v = ctx.query.get('is_active');
  if (v === null) return rows;
  const want = !(v === 'false' || v === '0');
  return rows.filter((r) => (r.is_active !== false) === want);
}

// A menu item as tills read it: category names, the category references, and the meta copy. The
// category's current names win over names stored with the item, so a renamed category shows.
function menuItem(item: Rec, categories: Map<string, Rec>, mains: Map<string, Rec>): Rec {
  const cat = categories.get(String(item.category_id ?? ''));
  const main = mains.get(String(cat?.main_category_id ?? item.main_category_id ?? ''));
  const notes = Array.isArray(item.predefined_notes) ? item.predefined_notes : [];
  const category = cat?.name ?? item.category ?? null;
  const mainName = main?.name ?? item.main_category ?? null;
  const sub = cat?.name ?? item.sub_category ?? null;
  return {
    ...item,
    category,
    main_category: mainName,
    sub_category: sub,
    categories: cat ? [{ id: cat.id, name: cat.name, slug: cat.slug, type: cat.type ?? null }] : [],
    predefined_notes: notes,
    meta: { main_category: mainName, sub_category: sub, predefined_notes: notes },
  };
}

function menuItemOf(ctx: RouteContext, item: Rec): Rec {
  const categories = new Map(list(ctx, MENU_KINDS.categories).map((c) => [c.id, c]));
  const mains = new Map(list(ctx, MENU_KINDS.mains).map((m) => [m.id, m]));
  return menuItem(item, categories, mains);
}

// ---- changes --------------------------------------------------------------------------------

function bodyOf(ctx: RouteContext): Record<string, unknown> {
  if (!isObject(ctx.body)) throw new HttpError(400, 'The change must be a JSON object');
  return ctx.body;
}

// The id of a new record: the till's, unused in the whole cloud.
function newRecordId(store: Store, kind: string, v: unknown): string {
  const id = textField(v, 'id', 'Id', 100, true)!;
  if (store.db.prepare('SELECT 1 FROM records WHERE kind = ? AND id = ?').get(kind, id)) {
    refuse('id', 'A record with this id already exists', 409);
  }
  return id;
}

function existing(ctx: RouteContext, kind: string, id: string, what: string): Rec {
  const rec = getRecord(ctx.store, ctx.device.business_id, kind, id);
  if (!rec) throw new HttpError(404, `${what} not found`);
  return rec;
}

function requireUniqueName(ctx: RouteContext, kind: string, id: string, name: string, what: string): void {
  const key = foldName(name);
  const other = list(ctx, kind).find((r) => r.id !== id && typeof r.name === 'string' && foldName(r.name) === key);
  if (other) refuse('name', `${what} named "${name}" already exists`, 409);
}

function requireUniqueSlug(ctx: RouteContext, kind: string, id: string, slug: string, what: string): void {
  if (list(ctx, kind).some((r) => r.id !== id && r.slug === slug)) refuse('slug', `${what} with the slug "${slug}" already exists`, 409);
}

function requireUniqueCode(ctx: RouteContext, id: string, field: 'sku' | 'barcode', value: string | null, label: string): void {
  if (value === null) return;
  if (list(ctx, MENU_KINDS.items).some((r) => r.id !== id && r[field] === value)) refuse(field, `${label} "${value}" is already on another item`, 409);
}

// The members of an item change that are present, checked.
function itemFields(ctx: RouteContext, body: Record<string, unknown>, creating: boolean): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (creating || 'name' in body) out.name = textField(body.name, 'name', 'Name', LIMITS.itemName, true);
  if (creating || 'price' in body) out.price = priceField(body.price);
  if (creating || 'category_id' in body) {
    const id = textField(body.category_id, 'category_id', 'Category', 100, true)!;
    const cat = getRecord(ctx.store, ctx.device.business_id, MENU_KINDS.categories, id);
    if (!cat) refuse('category_id', 'Category not found');
    out.category_id = id;
    out.main_category_id = cat.main_category_id ?? null;
    // Names come from the category when the item is read.
    out.category = null;
    out.main_category = null;
    out.sub_category = null;
  }
  if ('sku' in body) out.sku = textField(body.sku, 'sku', 'SKU', LIMITS.sku);
  if ('barcode' in body) out.barcode = textField(body.barcode, 'barcode', 'Barcode', LIMITS.barcode);
  if ('predefined_notes' in body) out.predefined_notes = notesField(body.predefined_notes);
  if ('is_available' in body) out.is_available = flagField(body.is_available, 'is_available', 'Available');
  return out;
}

function saveItem(ctx: RouteContext, item: Rec, at: string): Rec {
  requireUniqueName(ctx, MENU_KINDS.items, item.id, String(item.name), 'A menu item');
  requireUniqueCode(ctx, item.id, 'sku', (item.sku as string | null) ?? null, 'SKU');
  requireUniqueCode(ctx, item.id, 'barcode', (item.barcode as string | null) ?? null, 'Barcode');
  putRecord(ctx.store, ctx.device.business_id, ctx.device.branch_id, MENU_KINDS.items, item, at);
  return menuItemOf(ctx, item);
}

function categoryFields(ctx: RouteContext, body: Record<string, unknown>, creating: boolean, main: boolean): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (creating || 'name' in body) out.name = textField(body.name, 'name', 'Name', LIMITS.categoryName, true);
  if (creating || 'slug' in body) out.slug = slugField(body.slug, creating ? (out.name as string | null) : null);
  if (creating && !out.slug) refuse('slug', 'Slug is required (the name gives none)');
  if ('slug' in body && !creating && out.slug === null) refuse('slug', 'Slug is required');
  if ('display_order' in body && body.display_order !== null) {
    out.display_order = wholeField(body.display_order, 'display_order', 'Order', 0, MAX_DISPLAY_ORDER);
  }
  if ('is_active' in body) out.is_active = flagField(body.is_active, 'is_active', 'Active');
  if (!main && (creating || 'main_category_id' in body)) {
    const id = textField(body.main_category_id, 'main_category_id', 'Main category', 100, true)!;
    if (!getRecord(ctx.store, ctx.device.business_id, MENU_KINDS.mains, id)) refuse('main_category_id', 'Main category not found');
    out.main_category_id = id;
  }
  return out;
}

function saveCategory(ctx: RouteContext, kind: string, rec: Rec, what: string, at: string): void {
  requireUniqueName(ctx, kind, rec.id, String(rec.name), what);
  requireUniqueSlug(ctx, kind, rec.id, String(rec.slug), what);
  putRecord(ctx.store, ctx.device.business_id, ctx.device.branch_id, kind, rec, at);
}

function nextOrder(ctx: RouteContext, kind: string): number {
  return list(ctx, kind).reduce((n, r) => Math.max(n, typeof r.display_order === 'number' ? r.display_order : 0), 0) + 1;
}

// `label` is "Category" or "Main category".
function registerCategoryChanges(router: Router, route: string, kind: string, member: string, label: string, main: boolean): void {
  const what = `A ${label.toLowerCase()}`;
  router.post(route, (ctx) =>
    applyOnce(ctx, `POST ${route}`, () => {
      requireAdminUser(ctx);
      const body = bodyOf(ctx);
      const at = ctx.now().toISOString();
      const id = newRecordId(ctx.store, kind, body.id);
      const fields = categoryFields(ctx, body, true, main);
      const rec: Rec = { id, display_order: nextOrder(ctx, kind), is_active: true, ...fields, created_at: at, updated_at: at };
      saveCategory(ctx, kind, rec, what, at);
      return { status: 201, body: { status: 'success', message: `${label} created`, data: { [member]: rec } } };
    }),
  );
  router.put(`${route}/:id`, (ctx) =>
    applyOnce(ctx, `PUT ${route}/${ctx.params.id}`, () => {
      requireAdminUser(ctx);
      const body = bodyOf(ctx);
      const at = ctx.now().toISOString();
      const rec: Rec = { ...existing(ctx, kind, ctx.params.id, label), ...categoryFields(ctx, body, false, main), updated_at: at };
      saveCategory(ctx, kind, rec, what, at);
      return { body: { status: 'success', message: `${label} updated`, data: { [member]: rec } } };
    }),
  );
}

export function registerMenu(router: Router): void {
  router.get('/api/menu/cafe', (ctx) => {
    const categories = new Map(list(ctx, MENU_KINDS.categories).map((c) => [c.id, c]));
    const mains = new Map(list(ctx, MENU_KINDS.mains).map((m) => [m.id, m]));
    const menuItems = list(ctx, MENU_KINDS.items).map((i) => menuItem(i, categories, mains));
    return { body: { status: 'success', data: { menuItems } } };
  });
  router.get('/api/menu/categories', (ctx) => ({
    body: { status: 'success', data: { categories: activeFilter(ctx, list(ctx, MENU_KINDS.categories)) } },
  }));
  router.get('/api/menu/main-categories', (ctx) => ({
    body: { status: 'success', data: { mainCategories: activeFilter(ctx, list(ctx, MENU_KINDS.mains)) } },
  }));
  router.get('/api/tables', (ctx) => ({
    body: { status: 'success', data: { tables: list(ctx, 'tables').filter((t) => t.is_active !== false) } },
  }));

  // Items are never deleted: an item off the menu is unavailable.
  router.post('/api/menu/items', (ctx) =>
    applyOnce(ctx, 'POST /api/menu/items', () => {
      requireAdminUser(ctx);
      const body = bodyOf(ctx);
      const at = ctx.now().toISOString();
      const id = newRecordId(ctx.store, MENU_KINDS.items, body.id);
      const fields = itemFields(ctx, body, true);
      const item = saveItem(ctx, { id, sku: null, barcode: null, predefined_notes: [], is_available: true, ...fields, created_at: at, updated_at: at }, at);
      return { status: 201, body: { status: 'success', message: 'Menu item created', data: { item } } };
    }),
  );
  router.put('/api/menu/items/:id', (ctx) =>
    applyOnce(ctx, `PUT /api/menu/items/${ctx.params.id}`, () => {
      requireAdminUser(ctx);
      const body = bodyOf(ctx);
      const at = ctx.now().toISOString();
      const before = existing(ctx, MENU_KINDS.items, ctx.params.id, 'Menu item');
      const item = saveItem(ctx, { ...before, ...itemFields(ctx, body, false), updated_at: at }, at);
      return { body: { status: 'success', message: 'Menu item updated', data: { item } } };
    }),
  );

  registerCategoryChanges(router, '/api/menu/categories', MENU_KINDS.categories, 'category', 'Category', false);
  registerCategoryChanges(router, '/api/menu/main-categories', MENU_KINDS.mains, 'mainCategory', 'Main category', true);
}
