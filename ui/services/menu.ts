// The menu service: the café menu as the till keeps it. Screens read the local rows (kept five
// minutes in memory); a forced refresh, run by the sync engine, reads the cloud's menu and
// stores it first.
import { api, isOnline, localAnswer, type ApiResponse } from '../data/apiClient';
import { cached, cacheSet, invalidateCache } from '../data/cache';
import { bulkUpsertRows, newLocalId, readRows, type Entity } from '../data/rows';
import { logWarn } from '../data/safeLog';
import { AdminRoutes } from './adminRoutes';
import { fieldFailure, sendChange, type ChangeIds } from './cloudChange';
import { hasId, isInactive, isPlainObject, payloadList, payloadMember, type Json } from './cloudPayload';
import { checkCategory, checkMenuItem } from './menuRules';
import { compareNatural } from './naturalSort';

export const MENU_CACHE_PREFIX = 'menu';
export const CAFE_MENU_CACHE_KEY = 'menu:cafeMenu';
export const DEFAULT_MENU_PAGE = 1;
export const DEFAULT_MENU_LIMIT = 50;

export const MenuRoutes = {
  cafe: '/menu/cafe',
  categories: '/menu/categories',
  mainCategories: '/menu/main-categories',
} as const;

export interface MenuCategoryRef {
  name: string;
  slug: string;
  type: string | null;
  [member: string]: unknown;
}

export interface MenuItem extends Json {
  id: string;
  name: string;
  price: number;
  category: string | null;
  sub_category: string | null;
  main_category: string | null;
  meta: { main_category: string | null; sub_category: string | null; predefined_notes: string[]; [member: string]: unknown };
  categories: MenuCategoryRef[];
  is_available: boolean;
  sku: string | null;
  barcode: string | null;
  predefined_notes: string[];
}

function textOrNull(v: unknown): string | null {
  if (v === undefined || v === null || v === '') return null;
  return String(v);
}

function noteList(v: unknown): string[] | null {
  return Array.isArray(v) ? v.filter((n) => n !== null && n !== undefined && n !== '').map(String) : null;
}

function price(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' ? Number(v) : NaN;
  return Number.isFinite(n) ? n : 0;
}

function availability(item: Json): boolean {
  if (typeof item.is_available === 'boolean') return item.is_available;
  if (item.is_available === 0 || item.is_available === '0') return false;
  if (item.is_available === 1 || item.is_available === '1') return true;
  if (typeof item.available === 'boolean') return item.available;
  return !isInactive(item.available);
}

function categoryRefs(v: unknown): MenuCategoryRef[] {
  if (!Array.isArray(v)) return [];
  return v.filter(isPlainObject).map((c) => ({ ...c, name: String(c.name ?? ''), slug: String(c.slug ?? ''), type: textOrNull(c.type) }));
}

// A menu item as screens and the phone catalog read it, from a cloud record or a local row.
export function toMenuItem(source: Json): MenuItem {
  const { raw_json: _raw, synced: _synced, ...item } = source;
  const meta = isPlainObject(item.meta) ? item.meta : {};
  const notes = noteList(item.predefined_notes) ?? noteList(meta.predefined_notes) ?? [];
  const main = textOrNull(meta.main_category) ?? textOrNull(item.main_category);
  const sub = textOrNull(meta.sub_category) ?? textOrNull(item.sub_category);
  return {
    ...item,
    id: String(item.id),
    name: String(item.name ?? ''),
    price: price(item.price),
    category: textOrNull(item.category),
    sub_category: textOrNull(item.sub_category) ?? sub,
    main_category: textOrNull(item.main_category) ?? main,
    meta: { ...meta, main_category: main, sub_category: sub, predefined_notes: notes },
    categories: categoryRefs(item.categories),
    is_available: availability(item),
    sku: textOrNull(item.sku),
    barcode: textOrNull(item.barcode),
    predefined_notes: notes,
  };
}

function toMenuRow(item: MenuItem): Entity {
  return { ...item, is_available: item.is_available ? 1 : 0, synced: 1 };
}

async function localMenu(): Promise<MenuItem[]> {
  const items = (await readRows('menuItems')).map(toMenuItem);
  return items.sort((a, b) => compareNatural(a.name, b.name) || compareNatural(a.id, b.id));
}

function menuAnswer(items: MenuItem[]): ApiResponse<{ menuItems: MenuItem[] }> {
  return localAnswer({ menuItems: items });
}

async function refreshFromCloud(): Promise<MenuItem[] | null> {
  const res = await api.get(MenuRoutes.cafe);
  const list = payloadList(res.data, 'menuItems') ?? payloadList(res.data, 'menu_items') ?? payloadList(res.data, 'items');
  if (!list) return null;
  const items = list.filter((i) => hasId(i.id)).map(toMenuItem);
  await bulkUpsertRows('menuItems', items.map(toMenuRow));
  // Every page of the local menu may have changed.
  invalidateCache(MENU_CACHE_PREFIX);
  return localMenu();
}

// The café menu. Forced while online, the cloud's menu is stored first; otherwise (and when
// that fails) the local rows. Never fails offline.
async function getCafeMenu(force = false): Promise<ApiResponse<{ menuItems: MenuItem[] }>> {
  if (force && isOnline()) {
    try {
      const items = await refreshFromCloud();
      if (items) {
        const answer = menuAnswer(items);
        cacheSet(CAFE_MENU_CACHE_KEY, answer);
        return answer;
      }
    } catch (e) {
      logWarn('[menu] Failed to refresh the menu from the cloud, using local rows:', e);
    }
  }
  return cached(CAFE_MENU_CACHE_KEY, async () => menuAnswer(await localMenu()));
}

function positiveInt(v: unknown, fallback: number): number {
  const n = Number(v);
  return Number.isInteger(n) && n > 0 ? n : fallback;
}

async function getAll(params: { page?: unknown; limit?: unknown } = {}) {
  const page = positiveInt(params?.page, DEFAULT_MENU_PAGE);
  const limit = positiveInt(params?.limit, DEFAULT_MENU_LIMIT);
  return cached(`menu:getAll:${page}:${limit}`, async () => {
    const all = await localMenu();
    const total = all.length;
    return localAnswer({
      menuItems: all.slice((page - 1) * limit, page * limit),
      pagination: { page, limit, total, totalPages: Math.ceil(total / limit) },
    });
  });
}

// ---- categories -----------------------------------------------------------------------------

export interface CategoryFilter {
  is_active?: boolean;
  [member: string]: unknown;
}

function toCategory(source: Json): Json {
  const { raw_json: _raw, synced: _synced, ...c } = source;
  return { ...c, id: String(c.id), name: String(c.name ?? ''), slug: String(c.slug ?? ''), is_active: !isInactive(c.is_active) };
}

function toCategoryRow(c: Json): Entity {
  return { ...c, is_active: c.is_active ? 1 : 0, synced: 1 };
}

function byDisplayOrder(a: Json, b: Json): number {
  const da = Number(a.display_order);
  const db = Number(b.display_order);
  const oa = Number.isFinite(da) ? da : Number.MAX_SAFE_INTEGER;
  const ob = Number.isFinite(db) ? db : Number.MAX_SAFE_INTEGER;
  return oa - ob || compareNatural(a.name, b.name);
}

function applyFilter(list: Json[], filter: CategoryFilter): Json[] {
  if (filter.is_active === undefined) return list;
  return list.filter((c) => c.is_active === Boolean(filter.is_active));
}

// A category list: the cloud's (stored locally) while online, else the local rows.
async function categoryList(table: 'categories' | 'mainCategories', route: string, member: string, filter: CategoryFilter): Promise<Json[]> {
  if (isOnline()) {
    try {
      const res = await api.get(route);
      const list = payloadList(res.data, member);
      if (list) {
        const items = list.filter((c) => hasId(c.id)).map(toCategory);
        await bulkUpsertRows(table, items.map(toCategoryRow));
        return applyFilter(items, filter).sort(byDisplayOrder);
      }
    } catch (e) {
      logWarn(`[menu] Failed to fetch ${member} from the cloud, using local rows:`, e);
    }
  }
  return applyFilter((await readRows(table)).map(toCategory), filter).sort(byDisplayOrder);
}

async function getMainCategories(filter: CategoryFilter = { is_active: true }) {
  return cached(`menu:mainCategories:${JSON.stringify(filter ?? {})}`, async () =>
    localAnswer({ mainCategories: await categoryList('mainCategories', MenuRoutes.mainCategories, 'mainCategories', filter ?? {}) }),
  );
}

async function getCategories(filter: CategoryFilter = { is_active: true }) {
  return cached(`menu:categories:${JSON.stringify(filter ?? {})}`, async () =>
    localAnswer({ categories: await categoryList('categories', MenuRoutes.categories, 'categories', filter ?? {}) }),
  );
}

// ---- changes ---------------------------------------------------------------------------------
// Online only. Each accepted change is stored here at once, and the menu refreshed, so order
// entry and the stock check see it before the next pull.

export const MENU_OFFLINE_MESSAGE = 'The menu can only be changed while online.';

async function localCategoryRows(table: 'categories' | 'mainCategories'): Promise<Json[]> {
  return (await readRows(table)).map(toCategory);
}

async function afterMenuChange(): Promise<void> {
  invalidateCache(MENU_CACHE_PREFIX);
  await getCafeMenu(true);
}

async function storeItemAnswer(res: ApiResponse<unknown>): Promise<ApiResponse<unknown>> {
  const rec = payloadMember(res.data, 'item');
  if (isPlainObject(rec) && hasId(rec.id)) await bulkUpsertRows('menuItems', [toMenuRow(toMenuItem(rec))]);
  await afterMenuChange();
  return res;
}

async function itemContext(selfId: string | null) {
  return { items: await localMenu(), categories: await localCategoryRows('categories'), selfId };
}

async function createItem(fields: unknown, ids: ChangeIds = {}): Promise<ApiResponse<unknown>> {
  const { value, errors } = checkMenuItem(fields, await itemContext(null));
  if (errors.length > 0) throw fieldFailure(errors);
  const body = { id: ids.id ?? newLocalId(), ...value };
  return storeItemAnswer(await sendChange('post', AdminRoutes.menuItems, body, { offlineMessage: MENU_OFFLINE_MESSAGE, changeId: ids.changeId }));
}

// Only the members present change; off the menu is `is_available` false (items are never deleted).
async function updateItem(id: unknown, fields: unknown, ids: ChangeIds = {}): Promise<ApiResponse<unknown>> {
  const itemId = String(id ?? '');
  const { value, errors } = checkMenuItem(fields, await itemContext(itemId), true);
  if (!itemId) errors.unshift({ field: 'id', message: 'A menu item id is required' });
  if (errors.length > 0) throw fieldFailure(errors);
  const path = `${AdminRoutes.menuItems}/${encodeURIComponent(itemId)}`;
  return storeItemAnswer(await sendChange('put', path, value, { offlineMessage: MENU_OFFLINE_MESSAGE, changeId: ids.changeId }));
}

function setAvailability(id: unknown, available: boolean, ids: ChangeIds = {}): Promise<ApiResponse<unknown>> {
  return updateItem(id, { is_available: available === true }, ids);
}

type CategoryTable = 'categories' | 'mainCategories';

const CATEGORY_KINDS = {
  categories: { route: AdminRoutes.menuCategories, member: 'category', label: 'A category id' },
  mainCategories: { route: AdminRoutes.menuMainCategories, member: 'mainCategory', label: 'A main category id' },
} as const;

async function categoryChange(table: CategoryTable, id: string | null, fields: unknown, ids: ChangeIds): Promise<ApiResponse<unknown>> {
  const kind = CATEGORY_KINDS[table];
  const ctx = {
    siblings: await localCategoryRows(table),
    mains: table === 'categories' ? await localCategoryRows('mainCategories') : null,
    selfId: id,
  };
  const { value, errors } = checkCategory(fields, ctx, id !== null);
  if (id === '') errors.unshift({ field: 'id', message: `${kind.label} is required` });
  if (errors.length > 0) throw fieldFailure(errors);
  const res =
    id === null
      ? await sendChange('post', kind.route, { id: ids.id ?? newLocalId(), ...value }, { offlineMessage: MENU_OFFLINE_MESSAGE, changeId: ids.changeId })
      : await sendChange('put', `${kind.route}/${encodeURIComponent(id)}`, value, { offlineMessage: MENU_OFFLINE_MESSAGE, changeId: ids.changeId });
  const rec = payloadMember(res.data, kind.member);
  if (isPlainObject(rec) && hasId(rec.id)) await bulkUpsertRows(table, [toCategoryRow(toCategory(rec))]);
  // Items carry their category's names.
  await afterMenuChange();
  return res;
}

export const menuService = {
  getCafeMenu,
  getAll,
  getMainCategories,
  getCategories,
  createItem,
  updateItem,
  setAvailability,
  createCategory: (fields: unknown, ids: ChangeIds = {}) => categoryChange('categories', null, fields, ids),
  updateCategory: (id: unknown, fields: unknown, ids: ChangeIds = {}) => categoryChange('categories', String(id ?? ''), fields, ids),
  createMainCategory: (fields: unknown, ids: ChangeIds = {}) => categoryChange('mainCategories', null, fields, ids),
  updateMainCategory: (id: unknown, fields: unknown, ids: ChangeIds = {}) => categoryChange('mainCategories', String(id ?? ''), fields, ids),
};

export type MenuService = typeof menuService;

export class MenuFacade {
  constructor(private readonly adapter: MenuService = menuService) {}
  getCafeMenu(force = false) {
    return this.adapter.getCafeMenu(force);
  }
  getAll(params?: { page?: unknown; limit?: unknown }) {
    return this.adapter.getAll(params);
  }
  getMainCategories(filter?: CategoryFilter) {
    return this.adapter.getMainCategories(filter);
  }
  getCategories(filter?: CategoryFilter) {
    return this.adapter.getCategories(filter);
  }
  createItem(fields: unknown, ids?: ChangeIds) {
    return this.adapter.createItem(fields, ids);
  }
  updateItem(id: unknown, fields: unknown, ids?: ChangeIds) {
    return this.adapter.updateItem(id, fields, ids);
  }
  setAvailability(id: unknown, available: boolean, ids?: ChangeIds) {
    return this.adapter.setAvailability(id, available, ids);
  }
  createCategory(fields: unknown, ids?: ChangeIds) {
    return this.adapter.createCategory(fields, ids);
  }
  updateCategory(id: unknown, fields: unknown, ids?: ChangeIds) {
    return this.adapter.updateCategory(id, fields, ids);
  }
  createMainCategory(fields: unknown, ids?: ChangeIds) {
    return this.adapter.createMainCategory(fields, ids);
  }
  updateMainCategory(id: unknown, fields: unknown, ids?: ChangeIds) {
    return this.adapter.updateMainCategory(id, fields, ids);
  }
}
