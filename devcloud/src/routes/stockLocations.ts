// Stock locations of the business. Reads for every enrolled till; changes by an administrator.
import type { Store } from '../db.ts';
import type { Device } from '../devices.ts';
import { HttpError, isObject } from '../http.ts';
import { intOf, requireAdminUser, textOf } from '../ops.ts';
import type { Router } from '../router.ts';
import { newId } from '../secrets.ts';

export const STOCK_LOCATIONS_ROUTE = '/api/stock-locations';

function all(store: Store, device: Device): Record<string, any>[] {
  const rows = store.db.prepare('SELECT data FROM stock_locations WHERE business_id = ?').all(device.business_id) as { data: string }[];
  return rows
    .map((r) => JSON.parse(r.data))
    .sort((a, b) => (a.display_order ?? 1e9) - (b.display_order ?? 1e9) || String(a.name).localeCompare(String(b.name)));
}

function one(store: Store, device: Device, id: string): Record<string, any> {
  const row = store.db.prepare('SELECT data FROM stock_locations WHERE id = ? AND business_id = ?').get(id, device.business_id) as
    | { data: string }
    | undefined;
  if (!row) throw new HttpError(404, 'Stock location not found');
  return JSON.parse(row.data);
}

function slugOf(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 60);
}

function fields(body: unknown, creating: boolean): Record<string, unknown> {
  if (!isObject(body)) throw new HttpError(400, 'Stock location details are required');
  const out: Record<string, unknown> = {};
  const name = textOf(body.name, 'Name', 100);
  if (creating && !name) throw new HttpError(400, 'Name is required');
  if (name) out.name = name;
  const slug = textOf(body.slug, 'Slug', 60);
  if (slug !== null) {
    if (!/^[a-z0-9-]+$/.test(slug)) throw new HttpError(400, 'A slug holds lower-case letters, digits and dashes');
    out.slug = slug;
  } else if (creating) out.slug = slugOf(name!) || newId().slice(0, 8);
  for (const k of ['description', 'location_type', 'linked_main_category_slug']) if (k in body) out[k] = textOf(body[k], k, 200);
  if (body.is_default !== undefined) out.is_default = body.is_default === true;
  if (body.is_active !== undefined) out.is_active = body.is_active !== false;
  if (body.display_order !== undefined && body.display_order !== null) out.display_order = intOf(body.display_order, 'display_order', 0, 10_000);
  return out;
}

function save(store: Store, device: Device, location: Record<string, unknown>, at: string): void {
  try {
    store.db
      .prepare(
        `INSERT INTO stock_locations (id, business_id, slug, data, updated_at) VALUES (?, ?, ?, ?, ?)
         ON CONFLICT (id) DO UPDATE SET slug = excluded.slug, data = excluded.data, updated_at = excluded.updated_at`,
      )
      .run(location.id, device.business_id, location.slug, JSON.stringify(location), at);
  } catch (e) {
    if (e instanceof Error && /UNIQUE/.test(e.message)) throw new HttpError(409, 'A stock location with this slug already exists');
    throw e;
  }
}

export function registerStockLocations(router: Router): void {
  router.get(STOCK_LOCATIONS_ROUTE, ({ store, device, query }) => {
    const include = query.get('include_inactive') === 'true';
    const locations = all(store, device).filter((l) => include || l.is_active !== false);
    return { body: { status: 'success', data: { locations }, locations } };
  });

  router.get(`${STOCK_LOCATIONS_ROUTE}/:id`, ({ store, device, params }) => {
    const location = one(store, device, params.id);
    return { body: { status: 'success', data: { location }, location } };
  });

  router.post(STOCK_LOCATIONS_ROUTE, (ctx) => {
    requireAdminUser(ctx);
    const at = ctx.now().toISOString();
    const location = { id: newId(), description: null, location_type: 'store', is_default: false, is_active: true, ...fields(ctx.body, true), created_at: at, updated_at: at };
    ctx.store.tx(() => save(ctx.store, ctx.device, location, at));
    return { status: 201, body: { status: 'success', message: 'Stock location created', data: { location }, location } };
  });

  router.put(`${STOCK_LOCATIONS_ROUTE}/:id`, (ctx) => {
    requireAdminUser(ctx);
    const at = ctx.now().toISOString();
    const location = { ...one(ctx.store, ctx.device, ctx.params.id), ...fields(ctx.body, false), updated_at: at };
    ctx.store.tx(() => save(ctx.store, ctx.device, location, at));
    return { body: { status: 'success', message: 'Stock location updated', data: { location }, location } };
  });

  router.delete(`${STOCK_LOCATIONS_ROUTE}/:id`, (ctx) => {
    requireAdminUser(ctx);
    const at = ctx.now().toISOString();
    const location = { ...one(ctx.store, ctx.device, ctx.params.id), is_active: false, updated_at: at };
    ctx.store.tx(() => save(ctx.store, ctx.device, location, at));
    return { body: { status: 'success', message: 'Stock location deactivated', data: { location }, location } };
  });
}
