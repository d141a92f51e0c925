// The menu catalog and waiter list the hub serves to phones, and the bridge's price list and
// per-waiter menu limits built from the same reads. Each source keeps its last good value: a
// failed read must not publish an empty menu (every phone order would be refused) or an empty
// waiter list (restricted waiters would order anything).
import { isOnline } from '../data/apiClient';
import { getDayStartHour } from '../data/businessDay';
import { getEnrollment } from '../data/deviceEnrollment';
import { logWarn } from '../data/safeLog';
import { services } from '../data/serviceRegistry';
import { invoke } from '../platform/native';
import { isInactive, isPlainObject, payloadList, type Json } from '../services/cloudPayload';
import { compareNatural } from '../services/naturalSort';
import { hasCatalogMaps, isBridgeStarted, setCatalogMaps } from './bridgeState';
import type { CatalogMenuItem, CatalogPaymentMethod, CatalogSettings, CatalogTable, CatalogWaiter, LanCatalog } from './catalogTypes';
import { endStaleWaiterSessions } from './waiterSessions';

export type { CatalogMenuItem, CatalogPaymentMethod, CatalogSettings, CatalogTable, CatalogWaiter, LanCatalog } from './catalogTypes';

export const DEFAULT_BRANCH_NAME = 'Cashier';
export const CATALOG_CURRENCY = 'Birr';
export const DEFAULT_PUBLISH_DELAY_MS = 300;
export const USERS_CHANGED_DELAY_MS = 1_000;
export const PERIODIC_PUBLISH_MS = 60_000;

export interface BuiltLanCatalog {
  version: string;
  catalog: LanCatalog;
  waiters: CatalogWaiter[];
  allowed: Map<string, Set<string>>;
  branch_name: string;
  branch_id: string | null;
  menu: CatalogMenuItem[];
}

export interface MenuAccess {
  mode: 'all' | 'only';
  groups: string[];
  item_ids: string[];
}

export const DEFAULT_MENU_ACCESS: MenuAccess = Object.freeze({ mode: 'all', groups: [], item_ids: [] }) as MenuAccess;

// ---- hash and text helpers --------------------------------------------------------------------

// 32-bit FNV-1a over UTF-16 code units, in base 36.
export function fnv1aBase36(text: string): string {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 16777619) >>> 0;
  return h.toString(36);
}

function present(v: unknown): boolean {
  return v !== undefined && v !== null && v !== '';
}

function text(v: unknown): string {
  return v === undefined || v === null ? '' : String(v);
}

function firstText(...values: unknown[]): string | null {
  for (const v of values) if (present(v) && String(v).trim() !== '') return String(v);
  return null;
}

function decimal(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? n : 0;
}

function noteTexts(v: unknown): string[] | null {
  return Array.isArray(v) ? v.filter((n) => n !== undefined && n !== null).map(String) : null;
}

function metaOf(row: Json): Json {
  if (isPlainObject(row.meta)) return row.meta;
  if (typeof row.meta === 'string') {
    try {
      const parsed: unknown = JSON.parse(row.meta);
      return isPlainObject(parsed) ? parsed : {};
    } catch {
      return {};
    }
  }
  return {};
}

// ---- mapping --------------------------------------------------------------------------------

export function toCatalogMenuItem(row: Json): CatalogMenuItem {
  const meta = metaOf(row);
  const available =
    typeof row.is_available === 'boolean' ? row.is_available : row.is_available === 0 || row.is_available === '0' ? false : !isInactive(row.available);
  return {
    id: text(row.id),
    name: text(row.name),
    price: decimal(row.price),
    department: firstText(meta.main_category, row.main_category, row.category) ?? 'cafe',
    category: text(row.category),
    sub_category: firstText(meta.sub_category, row.sub_category, row.category) ?? '',
    sku: present(row.sku) ? row.sku : null,
    barcode: present(row.barcode) ? row.barcode : null,
    predefined_notes: noteTexts(row.predefined_notes) ?? noteTexts(meta.predefined_notes) ?? [],
    is_available: available,
  };
}

export function toCatalogTable(t: Json): CatalogTable {
  return {
    id: text(t.id),
    number: (firstText(t.number, t.table_number) ?? '').trim(),
    name: present(t.name) ? String(t.name) : null,
  };
}

function isActiveFlag(v: unknown): boolean {
  return v === undefined || v === null || v === true || v === 1 || v === '1' || v === 'true';
}

export function toCatalogPaymentMethod(m: Json): CatalogPaymentMethod {
  const name = text(m.name);
  return { name, display_name: firstText(m.display_name) ?? name, provider: text(m.verification_provider) };
}

function waiterFullName(u: Json): string | null {
  const full = firstText(u.full_name);
  if (full) return full;
  const joined = [text(u.first_name).trim(), text(u.last_name).trim()].filter(Boolean).join(' ');
  return joined || firstText(u.name);
}

function cleanList(v: unknown): string[] {
  if (!Array.isArray(v)) return [];
  const out: string[] = [];
  for (const entry of v) {
    const t = text(entry).trim().toLowerCase();
    if (t && !out.includes(t)) out.push(t);
  }
  return out;
}

export function normalizeMenuAccess(v: unknown): MenuAccess {
  let access = v;
  if (typeof access === 'string') {
    try {
      access = JSON.parse(access);
    } catch {
      access = null;
    }
  }
  if (!isPlainObject(access) || access.mode !== 'only') return DEFAULT_MENU_ACCESS;
  return { mode: 'only', groups: cleanList(access.groups), item_ids: cleanList(access.item_ids) };
}

// A main category as a group key: "Hot Drinks" -> "hot-drinks"; letters of any script stay.
export function slugifyDepartment(value: unknown): string {
  let slug = text(value).trim().toLowerCase().replace(/[^\p{L}\p{N}]+/gu, '-');
  if (slug.startsWith('-')) slug = slug.slice(1);
  if (slug.endsWith('-')) slug = slug.slice(0, -1);
  return slug || 'other';
}

function rowGroup(row: Json): string {
  return slugifyDepartment(present(row.main_category) ? row.main_category : row.department);
}

// The category entries of a row by id, else slug (categories of the cloud carry no id).
function categoryIds(row: Json): string[] {
  if (!Array.isArray(row.categories)) return [];
  const ids: string[] = [];
  for (const entry of row.categories) {
    const id = isPlainObject(entry) ? (present(entry.id) ? entry.id : entry.slug) : entry;
    const t = text(id).trim();
    if (t) ids.push(t);
  }
  return ids;
}

export function categoryKeys(row: Json): string[] {
  const group = rowGroup(row);
  const ids = categoryIds(row);
  return ids.length > 0 ? ids.map((id) => `${group}/${id}`) : [`${group}/_none`];
}

export function menuAccessAllows(access: MenuAccess, row: Json): boolean {
  if (access.mode !== 'only') return true;
  if (access.item_ids.includes(text(row.id).toLowerCase())) return true;
  if (access.groups.includes(rowGroup(row))) return true;
  return categoryKeys(row).some((k) => access.groups.includes(k.toLowerCase()));
}

function accessRow(row: Json): Json {
  return present(row.main_category_raw) ? { ...row, main_category: row.main_category_raw } : row;
}

function byLocale(a: string, b: string): number {
  return a.localeCompare(b);
}

// ---- sources --------------------------------------------------------------------------------

interface Sources {
  menuRows: Json[] | null;
  tables: CatalogTable[];
  users: Json[] | null;
  settings: CatalogSettings;
  paymentMethods: CatalogPaymentMethod[];
}

const last: Partial<Sources> = {};

function defaultSettings(): CatalogSettings {
  return {
    force_table_selection: false,
    logout_waiter_after_order: true,
    logout_waiter_delay_minutes: 0,
    show_menu_inventory_availability: false,
    day_start_hour: dayStartHour(),
  };
}

function dayStartHour(): number {
  try {
    const h = getDayStartHour();
    return Number.isInteger(h) && h >= 0 && h <= 23 ? h : 6;
  } catch {
    return 6;
  }
}

// A read's value, or the last good one when it fails (the failure is logged).
async function keepGood<K extends keyof Sources>(key: K, label: string, read: () => Promise<Sources[K]>, fallback: Sources[K]): Promise<Sources[K]> {
  try {
    const v = await read();
    last[key] = v;
    return v;
  } catch (e) {
    logWarn(`[lan] catalog: couldn't read ${label}, keeping the last good copy:`, e);
    return (last[key] as Sources[K] | undefined) ?? fallback;
  }
}

function listOrFail(answer: unknown, member: string): Json[] {
  const body = isPlainObject(answer) ? answer.data : undefined;
  const list = payloadList(body, member) ?? (isPlainObject(body) && isPlainObject(body.data) ? payloadList(body.data, member) : null);
  if (!list) throw new Error(`the answer holds no ${member} list`);
  return list;
}

async function readMenuRows(): Promise<Json[]> {
  const rows = listOrFail(await services.menu.getCafeMenu(), 'menuItems');
  if (rows.length > 0 || !isOnline()) return rows;
  try {
    return listOrFail(await services.menu.getCafeMenu(true), 'menuItems');
  } catch {
    return rows;
  }
}

async function readTables(): Promise<CatalogTable[]> {
  return listOrFail(await services.tables.getAll(), 'tables')
    .map(toCatalogTable)
    .filter((t) => t.number !== '')
    .sort((a, b) => compareNatural(a.number, b.number));
}

async function readSettings(): Promise<CatalogSettings> {
  const [tableSel, session] = await Promise.all([
    services.settings.getTableSelectionSettings().catch(() => null),
    services.settings.getWaiterSessionSettings().catch(() => null),
  ]);
  // A setting that can't be read keeps its last good value, else its default.
  const d = { ...defaultSettings(), ...(last.settings ?? {}), day_start_hour: dayStartHour() };
  const delay = Number(session?.waiter_logout_delay_minutes);
  return {
    force_table_selection: typeof tableSel?.force_table_selection === 'boolean' ? tableSel.force_table_selection : d.force_table_selection,
    logout_waiter_after_order:
      typeof session?.waiter_logout_after_order === 'boolean' ? session.waiter_logout_after_order : d.logout_waiter_after_order,
    logout_waiter_delay_minutes: Number.isFinite(delay) ? delay : d.logout_waiter_delay_minutes,
    show_menu_inventory_availability: false,
    day_start_hour: d.day_start_hour,
  };
}

async function readPaymentMethods(): Promise<CatalogPaymentMethod[]> {
  return listOrFail(await services.settings.getPaymentMethods(), 'payment_methods')
    .filter((m) => isActiveFlag(m.is_active) && firstText(m.verification_provider) !== null)
    .map(toCatalogPaymentMethod);
}

async function readSources(): Promise<Sources> {
  const [menuRows, tables, users, settings, paymentMethods] = await Promise.all([
    keepGood('menuRows', 'the menu', readMenuRows, null),
    keepGood('tables', 'the tables', readTables, []),
    keepGood('users', 'the waiters', async () => listOrFail(await services.users.getWaiters(), 'users'), null),
    keepGood('settings', 'the settings', readSettings, defaultSettings()),
    keepGood('paymentMethods', 'the payment methods', readPaymentMethods, []),
  ]);
  return { menuRows, tables, users, settings, paymentMethods };
}

// ---- build ----------------------------------------------------------------------------------

// The branch as phones are told it, in the catalog and in an online-access grant alike.
export function lanBranch(): { name: string; id: string | null } {
  const e = getEnrollment();
  const name = e?.deviceName && e.deviceName.trim() !== '' ? e.deviceName : DEFAULT_BRANCH_NAME;
  // No branch is stored as "": tills without one must not meet as one branch.
  const id = e?.branchId && e.branchId.trim() !== '' ? e.branchId : null;
  return { name, id };
}

function buildFrom(src: { menuRows: Json[]; users: Json[] } & Omit<Sources, 'menuRows' | 'users'>): BuiltLanCatalog {
  const branch = lanBranch();
  const entries = src.menuRows
    .map((row) => ({ row, item: toCatalogMenuItem(row) }))
    .filter((e) => e.item.is_available && e.item.name.trim() !== '')
    .sort((a, b) => byLocale(a.item.name, b.item.name));
  const menu = entries.map((e) => e.item);

  const allowed = new Map<string, Set<string>>();
  const waiters = src.users
    .filter((u) => !isInactive(u.is_active) && present(u.id))
    .map((u) => {
      const id = text(u.id);
      const access = normalizeMenuAccess(u.menu_access);
      const waiter: CatalogWaiter = { id, menu_item_ids: null };
      const full = waiterFullName(u);
      if (full) waiter.full_name = full;
      if (present(u.username)) waiter.username = String(u.username);
      if (access.mode === 'only') {
        const ids = entries.filter((e) => menuAccessAllows(access, accessRow(e.row))).map((e) => e.item.id);
        waiter.menu_item_ids = ids;
        allowed.set(id, new Set(ids));
      }
      return waiter;
    })
    .sort((a, b) => byLocale(a.full_name ?? a.username ?? '', b.full_name ?? b.username ?? ''));

  const body = {
    branch_name: branch.name,
    currency: CATALOG_CURRENCY,
    settings: src.settings,
    menu,
    tables: src.tables,
    payment_methods: src.paymentMethods,
  };
  const version = `c-${fnv1aBase36(JSON.stringify(body))}`;
  return { version, catalog: { version, ...body }, waiters, allowed, branch_name: branch.name, branch_id: branch.id, menu };
}

// The catalog from the six sources; null while the menu or the waiters were never read.
export async function buildLanCatalog(): Promise<BuiltLanCatalog | null> {
  const src = await readSources();
  if (!src.menuRows || !src.users) return null;
  return buildFrom({ ...src, menuRows: src.menuRows, users: src.users });
}

// ---- publish --------------------------------------------------------------------------------

let lastVersion = '';
let lastKey = '';
let started = 0;
let appliedMaps = 0;
let appliedPublish = 0;

// For tests: a page whose catalog sources were never read.
export function forgetCatalogSourcesForTests(): void {
  for (const k of Object.keys(last)) delete last[k as keyof Sources];
  lastVersion = '';
  lastKey = '';
}

// Whether the bridge has a menu to check orders against (false until a first good read).
export function catalogReady(): boolean {
  return hasCatalogMaps();
}

export function publishKey(built: BuiltLanCatalog): string {
  return `${built.branch_id ?? ''}|${built.branch_name}|${fnv1aBase36(JSON.stringify(built.waiters))}`;
}

// Builds, hands the bridge its maps and publishes when something changed. Never rejects.
export async function publishLanCatalog(): Promise<void> {
  const seq = ++started;
  try {
    const t0 = performance.now();
    const built = await buildLanCatalog();
    const buildMs = performance.now() - t0;
    if (!built) {
      logWarn('[lan] catalog publish failed', new Error('the menu or the waiters could not be read yet'));
      return;
    }
    // An older build that finishes late must not replace a newer one's maps, nor hand the hub
    // its older catalog.
    if (seq < appliedMaps) return;
    appliedMaps = seq;
    setCatalogMaps(new Map(built.menu.map((m) => [m.id, m])), built.allowed);
    const key = publishKey(built);
    // The timing lines let the benchmark see what a publication costs.
    if (built.version === lastVersion && key === lastKey) {
      console.debug(`[lan] catalog unchanged: ${built.menu.length} items, built in ${buildMs.toFixed(1)} ms`);
      return;
    }
    const t1 = performance.now();
    await invoke('lan_publish_catalog', {
      version: built.version,
      catalog: built.catalog,
      waiters: built.waiters,
      branchName: built.branch_name,
      branchId: built.branch_id,
    });
    console.debug(
      `[lan] catalog published: ${built.menu.length} items, built in ${buildMs.toFixed(1)} ms, handed to the hub in ${(performance.now() - t1).toFixed(1)} ms`,
    );
    if (seq > appliedPublish) {
      appliedPublish = seq;
      lastVersion = built.version;
      lastKey = key;
    }
  } catch (e) {
    logWarn('[lan] catalog publish failed', e);
  } finally {
    // Publications follow every change of the users: the moment to sign out waiters who lost their PIN.
    if (isBridgeStarted()) void endStaleWaiterSessions();
  }
}

// ---- triggers -------------------------------------------------------------------------------

export interface CatalogTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const realTimers: CatalogTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (h) => globalThis.clearInterval(h as ReturnType<typeof setInterval>),
};

let timers: CatalogTimers = realTimers;
let pending: unknown = null;

export function setCatalogTimers(t: CatalogTimers | null): void {
  timers = t ?? realTimers;
}

// The last call wins: a pending publication is replaced.
export function schedulePublishLanCatalog(delayMs: number = DEFAULT_PUBLISH_DELAY_MS): void {
  if (!isBridgeStarted()) return;
  if (pending !== null) timers.clearTimeout(pending);
  const ms = Number.isFinite(delayMs) && delayMs >= 0 ? delayMs : DEFAULT_PUBLISH_DELAY_MS;
  pending = timers.setTimeout(() => {
    pending = null;
    void publishLanCatalog();
  }, ms);
}

// A change that names only orders and payments (a phone's order, a payment, the cloud's copy of
// an order): nothing the catalog is built from.
const ORDER_CHANGE_MEMBERS = new Set(['type', 'order', 'orderIds', 'paymentIds']);
function namesOnlyOrders(event: Event): boolean {
  const detail = (event as CustomEvent).detail;
  if (!detail || typeof detail !== 'object' || Array.isArray(detail)) return false;
  const keys = Object.keys(detail);
  if (keys.length === 0 || !keys.every((k) => ORDER_CHANGE_MEMBERS.has(k))) return false;
  const type = (detail as { type?: unknown }).type;
  return type === undefined || type === 'order' || type === 'payment';
}

export function registerCatalogTriggers(target: EventTarget = window): () => void {
  const onData = (event: Event) => {
    if (!namesOnlyOrders(event)) schedulePublishLanCatalog(DEFAULT_PUBLISH_DELAY_MS);
  };
  const onUsers = () => schedulePublishLanCatalog(USERS_CHANGED_DELAY_MS);
  target.addEventListener('local-data-changed', onData);
  target.addEventListener('lan:users-changed', onUsers);
  const every = timers.setInterval(() => schedulePublishLanCatalog(0), PERIODIC_PUBLISH_MS);
  const usedTimers = timers;
  return () => {
    target.removeEventListener('local-data-changed', onData);
    target.removeEventListener('lan:users-changed', onUsers);
    usedTimers.clearInterval(every);
  };
}
