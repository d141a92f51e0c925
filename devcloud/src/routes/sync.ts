// The change feed: what changed in the cloud that a till keeps a copy of (menu, tables, users,
// settings, order-number resets, owner clean-ups), in the order it happened, read by cursor.
import type { Store } from '../db.ts';
import { HttpError, isObject } from '../http.ts';
import type { Router } from '../router.ts';

export const CHANGE_FEED_MAX_LIMIT = 1000;

// Kinds of the `records` table and the entity type a till knows them by.
const RECORD_ENTITY_TYPES: Record<string, string> = {
  menu_items: 'menu_item',
  categories: 'category',
  main_categories: 'main_category',
  tables: 'table',
  roles: 'role',
  payment_methods: 'payment_method',
  delivery_methods: 'delivery_method',
  couriers: 'courier',
  delivery_places: 'delivery_place',
  places: 'delivery_place',
  organizations: 'organization',
  recipes: 'recipe',
};

export function recordChange(store: Store, businessId: string, entityType: string, payload: unknown, at: string): number {
  const info = store.db
    .prepare('INSERT INTO change_events (business_id, entity_type, payload, created_at) VALUES (?, ?, ?, ?)')
    .run(businessId, entityType, JSON.stringify(isObject(payload) ? payload : {}), at);
  return Number(info.lastInsertRowid);
}

// A write of a `records` entity, announced when the kind is one a till caches.
export function recordEntityChange(store: Store, businessId: string, kind: string, id: string, at: string): void {
  const type = RECORD_ENTITY_TYPES[kind];
  if (type) recordChange(store, businessId, type, { id }, at);
}

export interface ChangeEventRow {
  seq: number;
  entity_type: string;
  payload: string;
  created_at: string;
}

export function readChanges(store: Store, businessId: string, since: number, limit: number) {
  const rows = store.db
    .prepare('SELECT seq, entity_type, payload, created_at FROM change_events WHERE business_id = ? AND seq > ? ORDER BY seq LIMIT ?')
    .all(businessId, since, limit) as ChangeEventRow[];
  const events = rows.map((r) => ({ seq: r.seq, entityType: r.entity_type, payload: JSON.parse(r.payload), created_at: r.created_at }));
  return { events, nextCursor: rows.length > 0 ? rows[rows.length - 1].seq : since };
}

function wholeNumber(v: string | null, fallback: number, label: string): number {
  if (v === null || v === '') return fallback;
  const n = Number(v);
  if (!Number.isSafeInteger(n) || n < 0) throw new HttpError(400, `${label} must be a whole number of 0 or more`);
  return n;
}

export function registerSync(router: Router): void {
  router.get('/api/sync/changes', (ctx) => {
    const since = wholeNumber(ctx.query.get('since'), 0, 'since');
    const limit = Math.min(Math.max(wholeNumber(ctx.query.get('limit'), 200, 'limit'), 1), CHANGE_FEED_MAX_LIMIT);
    const page = readChanges(ctx.store, ctx.device.business_id, since, limit);
    return { body: { status: 'success', ...page } };
  });
}
