// The menu's bulk import: a whole sheet of items (and the categories it names anew) in one
// request, stored in one transaction or not at all. The till names each import; a repeated id
// gets the first outcome, so a retry after a lost answer stores nothing twice.
import { createHash } from 'node:crypto';
import { CONTROL, foldName } from '../adminWrites.ts';
import { HttpError, isObject } from '../http.ts';
import { slugFrom } from '../menuRules.ts';
import { idOf, requireAdminUser } from '../ops.ts';
import { getRecord, listRecords, putRecord, scopedId, type Rec } from '../records.ts';
import type { RouteContext, Router } from '../router.ts';

export const MENU_IMPORT_ROUTE = '/api/menu/import';
// Larger than other bodies: a sheet of up to MAX_ITEMS rows.
export const MENU_IMPORT_MAX_BODY = 16 * 1024 * 1024;
export const MAX_ITEMS = 5000;
const IMPORT_KIND = 'menu_imports';
const MAX_NAME = 100;
const MAX_CODE = 64;
const MAX_NOTE = 100;
const MAX_NOTES = 20;

function slugOf(name: string): string {
  return slugFrom(name) || 'category';
}

function text(v: unknown, label: string, max: number, row: number, required: boolean): string | null {
  if (v === undefined || v === null || v === '') {
    if (required) throw new HttpError(400, `Row ${row}: ${label} is required`);
    return null;
  }
  if (typeof v !== 'string') throw new HttpError(400, `Row ${row}: ${label} must be text`);
  const t = v.trim();
  if (t === '' && required) throw new HttpError(400, `Row ${row}: ${label} is required`);
  if (t.length > max) throw new HttpError(400, `Row ${row}: ${label} is longer than ${max} characters`);
  if (CONTROL.test(t)) throw new HttpError(400, `Row ${row}: ${label} holds control characters`);
  return t === '' ? null : t;
}

function itemOf(v: unknown, index: number) {
  const row = typeof (v as { row?: unknown })?.row === 'number' ? (v as { row: number }).row : index + 1;
  if (!isObject(v)) throw new HttpError(400, `Row ${row}: an item is an object`);
  const id = text(v.id, 'id', 100, row, true)!;
  const price = v.price;
  if (typeof price !== 'number' || !Number.isFinite(price) || price < 0 || Math.abs(price * 100 - Math.round(price * 100)) > 1e-6) {
    throw new HttpError(400, `Row ${row}: Price must be a number of 0 or more with at most two decimals`);
  }
  const notesIn = v.predefined_notes ?? [];
  if (!Array.isArray(notesIn) || notesIn.length > MAX_NOTES) throw new HttpError(400, `Row ${row}: Notes must be a list of at most ${MAX_NOTES}`);
  const notes = notesIn.map((n) => text(n, 'a note', MAX_NOTE, row, true)!);
  if (v.is_available !== undefined && typeof v.is_available !== 'boolean') throw new HttpError(400, `Row ${row}: Available must be true or false`);
  return {
    row,
    id,
    name: text(v.name, 'Name', MAX_NAME, row, true)!,
    price: Math.round(price * 100) / 100,
    category: text(v.category, 'Category', MAX_NAME, row, true)!,
    main_category: text(v.main_category, 'Main Category', MAX_NAME, row, false),
    sku: text(v.sku, 'SKU', MAX_CODE, row, false),
    barcode: text(v.barcode, 'Barcode', MAX_CODE, row, false),
    is_available: v.is_available !== false,
    predefined_notes: notes,
  };
}

type ImportItem = ReturnType<typeof itemOf>;

interface Outcome {
  status: number;
  body: unknown;
}

function runImport(ctx: RouteContext, items: ImportItem[], at: string): Outcome {
  const { store, device } = ctx;
  const business = device.business_id;
  const menu = listRecords(store, business, 'menu_items');
  const taken = new Map(menu.map((m) => [foldName(String(m.name ?? '')), m]));
  const categories = new Map(listRecords(store, business, 'categories').map((c) => [foldName(String(c.name ?? '')), c]));
  const mains = new Map(listRecords(store, business, 'main_categories').map((m) => [foldName(String(m.name ?? '')), m]));
  const slugs = new Set(listRecords(store, business, 'categories').map((c) => String(c.slug ?? '')));
  const ids = new Set(menu.map((m) => m.id));

  const problems: string[] = [];
  const seen = new Map<string, number>();
  const created = new Map<string, Rec>();
  for (const item of items) {
    const row = item.row;
    const key = foldName(item.name);
    if (taken.has(key)) problems.push(`Row ${row}: ${item.name} is already on the menu`);
    else if (seen.has(key)) problems.push(`Row ${row}: ${item.name} is also in row ${seen.get(key)}`);
    seen.set(key, seen.get(key) ?? row);
    if (ids.has(item.id)) problems.push(`Row ${row}: the item id is taken`);
    ids.add(item.id);
    if (item.main_category && !mains.has(foldName(item.main_category))) problems.push(`Row ${row}: unknown main category ${item.main_category}`);
    const catKey = foldName(item.category);
    if (categories.has(catKey) || created.has(catKey)) continue;
    if (!item.main_category) {
      problems.push(`Row ${row}: the new category ${item.category} needs a Main Category`);
      continue;
    }
    const main = mains.get(foldName(item.main_category));
    if (!main) continue;
    let slug = slugOf(item.category);
    for (let n = 2; slugs.has(slug); n++) slug = `${slugOf(item.category)}-${n}`;
    slugs.add(slug);
    created.set(catKey, {
      id: `${item.id}-category`,
      name: item.category,
      slug,
      main_category_id: main.id,
      display_order: categories.size + created.size + 1,
      is_active: true,
      created_at: at,
      updated_at: at,
    });
  }
  if (problems.length > 0) {
    return { status: 400, body: { status: 'error', message: `The import was refused: ${problems.length} problem(s)`, problems: problems.slice(0, 200) } };
  }

  store.tx(() => {
    for (const c of created.values()) putRecord(store, business, null, 'categories', c, at);
    for (const item of items) {
      const cat = categories.get(foldName(item.category)) ?? created.get(foldName(item.category))!;
      const main = [...mains.values()].find((m) => m.id === cat.main_category_id);
      const { main_category: _m, row: _r, ...fields } = item;
      putRecord(store, business, null, 'menu_items', {
        ...fields,
        category: cat.name,
        category_id: cat.id,
        main_category: main?.name ?? null,
        main_category_id: main?.id ?? null,
        created_at: at,
        updated_at: at,
      }, at);
    }
  });
  return {
    status: 201,
    body: {
      status: 'success',
      message: `Imported ${items.length} items`,
      data: { imported: items.length, categories_created: [...created.values()].map((c) => c.name) },
    },
  };
}

export function registerMenuImport(router: Router): void {
  router.post(
    MENU_IMPORT_ROUTE,
    (ctx) => {
      requireAdminUser(ctx);
      const body = ctx.body;
      if (!isObject(body)) throw new HttpError(400, 'An import is an object');
      const importId = idOf(body.import_id, 'import_id');
      if (!Array.isArray(body.items)) throw new HttpError(400, 'items must be a list');
      if (body.items.length === 0) throw new HttpError(400, 'The import holds no items');
      if (body.items.length > MAX_ITEMS) throw new HttpError(413, `At most ${MAX_ITEMS} items per import`);
      const digest = createHash('sha256').update(JSON.stringify(body.items)).digest('hex');
      const business = ctx.device.business_id;
      const storedId = scopedId(business, importId);
      const earlier = getRecord(ctx.store, business, IMPORT_KIND, storedId);
      if (earlier) {
        if (earlier.digest !== digest) throw new HttpError(409, 'This import id was used for another sheet');
        return earlier.outcome as Outcome;
      }
      const items = body.items.map(itemOf);
      const at = ctx.now().toISOString();
      // The outcome is kept in the same transaction as the items, so a retry sees both or neither.
      return ctx.store.tx(() => {
        const outcome = runImport(ctx, items, at);
        putRecord(ctx.store, business, null, IMPORT_KIND, { id: storedId, digest, outcome, at }, at);
        return outcome;
      });
    },
    { maxBodyBytes: MENU_IMPORT_MAX_BODY },
  );
}
