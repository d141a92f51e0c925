// The settings service: the till's copies of the branch's settings. Each getter asks the cloud
// while online, keeps what it got in the local database (`systemSettings`, `paymentMethods`,
// `roles`) and answers the local copy offline or when the cloud fails.
import bcrypt from 'bcryptjs';
import { eq, inArray } from 'drizzle-orm';
import { api, isOnline, isRetryableError, localAnswer, localFailure, type ApiResponse } from '../data/apiClient';
import { BUSINESS_DAY_START_SETTING, DEFAULT_DAY_START_HOUR, setDayStartHour } from '../data/businessDay';
import { cached, invalidateCache } from '../data/cache';
import { getDb } from '../data/db';
import { bulkUpsertRows, newLocalId, readRowById, readRows, upsertRow, type Entity } from '../data/rows';
import { logWarn } from '../data/safeLog';
import { systemSettings } from '../data/schema';
import { getSessionUser } from '../data/session';
import { serializeUserWrite } from '../data/users';
import { hasId, isInactive, isPlainObject, payloadList, payloadMember, type Json } from './cloudPayload';
import { AdminRoutes } from './adminRoutes';
import { sendChange, type ChangeIds } from './cloudChange';

export const SETTINGS_CACHE_PREFIX = 'settings';

export const SettingsCacheKeys = {
  paymentMethods: 'settings:paymentMethods',
  deliveryMethods: 'settings:deliveryMethods',
  couriers: 'settings:couriers',
  places: 'settings:places',
  roles: 'settings:roles',
  inventory: 'settings:inventory',
  tableSelection: 'settings:tableSelection',
  waiterSession: 'settings:waiterSession',
  organizations: 'settings:organizations',
  orgOrderAllowedUsers: 'settings:orgOrderAllowedUsers',
  receipt: 'settings:receipt',
  printerRouting: 'settings:printerRouting',
} as const;

// Local keys of `systemSettings`.
export const SettingKeys = {
  couriersCache: 'couriers_cache',
  placesCache: 'delivery_places_cache',
  deliveryMethodsCache: 'delivery_methods_cache',
  forceTableSelection: 'force_table_selection',
  waiterLogoutAfterOrder: 'waiter_logout_after_order',
  waiterLogoutDelayMinutes: 'waiter_logout_delay_minutes',
  allowLowStockOrders: 'allow_low_stock_orders',
  printerProfile: 'printer_profile',
  printerRouting: 'printer_department_routing',
  printerPassword: 'printer_settings_password',
  cashierReceipt: 'enable_cashier_receipt',
  allowCashierManageOrgOrders: 'allow_cashier_manage_org_orders',
  orgOrderAllowedUserIds: 'organization_order_allowed_user_ids',
  customerBill: 'customer_bill_config',
  printCancelledOrderTickets: 'print_cancelled_order_tickets',
  roleHistoryLookback: 'role_history_lookback',
  currentUserSettings: 'current_user_settings',
  businessDayStart: BUSINESS_DAY_START_SETTING,
} as const;

// The cloud's paths, in one place.
export const SettingsRoutes = {
  paymentMethods: '/settings/payment-methods',
  couriers: '/settings/couriers',
  places: '/settings/delivery-places',
  deliveryMethods: '/settings/delivery-methods',
  roles: '/settings/roles',
  currentUser: '/settings/current-user',
  all: '/settings/system/all',
  tableSelection: '/settings/system/table-selection',
  waiterSession: '/settings/system/waiter-session',
  inventory: '/settings/system/inventory',
  printerProfile: '/settings/system/printer-profile',
  printerRouting: '/settings/system/printer-routing',
  printerPassword: '/settings/system/printer-password',
  printerPasswordVerify: '/settings/system/printer-password/verify',
  receipt: '/settings/system/receipt',
  organizations: '/settings/system/organizations',
  customerBill: '/settings/system/customer-bill',
} as const;

// Lookups a screen waits on while the cloud may be slow; tests shorten them.
export const settingsTimeouts = { shortFetchMs: 3_000 };

export const MAX_WAITER_LOGOUT_DELAY_MINUTES = 60;

// ---- local system settings ------------------------------------------------------------------

export async function readSetting(key: string): Promise<string | null> {
  const db = await getDb();
  const rows = await db.select().from(systemSettings).where(eq(systemSettings.key, key)).limit(1);
  const row = rows[0] as { value?: unknown } | undefined;
  return row && typeof row.value === 'string' ? row.value : null;
}

export async function readSettings(keys: string[]): Promise<Map<string, string>> {
  const out = new Map<string, string>();
  if (keys.length === 0) return out;
  const db = await getDb();
  const rows = (await db.select().from(systemSettings).where(inArray(systemSettings.key, keys))) as { key: string; value: string }[];
  for (const r of rows) out.set(r.key, r.value);
  return out;
}

function settingText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value === undefined) return 'null';
  return JSON.stringify(value);
}

export async function writeSettings(entries: [string, unknown][]): Promise<void> {
  if (entries.length === 0) return;
  const db = await getDb();
  const at = new Date().toISOString();
  for (const [key, value] of entries) {
    const text = settingText(value);
    await db
      .insert(systemSettings)
      .values({ key, value: text, updated_at: at })
      .onConflictDoUpdate({ target: systemSettings.key, set: { value: text, updated_at: at } });
  }
}

export async function writeSetting(key: string, value: unknown): Promise<void> {
  await writeSettings([[key, value]]);
}

function parseJson(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

async function readJsonSetting(key: string): Promise<unknown> {
  try {
    return parseJson(await readSetting(key));
  } catch (e) {
    logWarn(`[settingsApi] Failed to read local setting ${key}:`, e);
    return undefined;
  }
}

async function readObjectSetting(key: string): Promise<Json> {
  const v = await readJsonSetting(key);
  return isPlainObject(v) ? v : {};
}

async function readListSetting(key: string): Promise<Json[]> {
  const v = await readJsonSetting(key);
  return Array.isArray(v) ? v.filter(isPlainObject) : [];
}

async function readFlagSetting(key: string): Promise<boolean | undefined> {
  try {
    const v = await readSetting(key);
    return v === null ? undefined : v === 'true';
  } catch (e) {
    logWarn(`[settingsApi] Failed to read local setting ${key}:`, e);
    return undefined;
  }
}

function flagText(v: boolean): string {
  return v ? 'true' : 'false';
}

// A cloud flag: true, 1, "true" or "1"; false, 0, "false" or "0"; anything else is no answer.
function cloudFlag(v: unknown): boolean | undefined {
  if (v === true || v === 1 || v === 'true' || v === '1') return true;
  if (v === false || v === 0 || v === 'false' || v === '0') return false;
  return undefined;
}

// ---- payment methods ------------------------------------------------------------------------

export interface PaymentMethod extends Json {
  id: string;
  name?: string;
  display_name?: string;
  icon?: string;
  description?: string;
  is_active?: boolean | number;
  verification_provider?: string | null;
  verification_config?: unknown;
}

function toPaymentMethodRow(m: Json): Entity {
  return {
    ...m,
    id: String(m.id),
    is_active: isInactive(m.is_active) ? 0 : 1,
    verification_provider: m.verification_provider ?? null,
    verification_config: m.verification_config ?? null,
    synced: 1,
  };
}

function toPaymentMethod(row: Entity): PaymentMethod {
  const { raw_json: _raw, synced: _synced, ...rest } = row;
  return { ...rest, id: String(row.id), is_active: !isInactive(row.is_active) } as PaymentMethod;
}

async function localPaymentMethods(): Promise<PaymentMethod[]> {
  return (await readRows('paymentMethods')).map(toPaymentMethod);
}

async function getPaymentMethods(): Promise<ApiResponse<{ payment_methods: PaymentMethod[] }>> {
  return cached(SettingsCacheKeys.paymentMethods, async () => {
    if (isOnline()) {
      try {
        const res = await api.get(SettingsRoutes.paymentMethods);
        const list = payloadList(res.data, 'payment_methods');
        if (list) {
          const rows = list.filter((m) => hasId(m.id)).map(toPaymentMethodRow);
          await bulkUpsertRows('paymentMethods', rows);
          return localAnswer({ payment_methods: rows.map(toPaymentMethod) });
        }
      } catch (e) {
        logWarn('[settingsApi] Failed to fetch payment methods, using local copy:', e);
      }
    }
    return localAnswer({ payment_methods: await localPaymentMethods() });
  });
}

// ---- delivery: couriers, places, methods -----------------------------------------------------

export interface Courier {
  id: string;
  name: string;
  phone: string | null;
}

export interface DeliveryPlace {
  id: string;
  name: string;
  address_hint: string | null;
}

export type ItemDiscountType = 'none' | 'percent' | 'fixed';

export interface DeliveryMethod {
  id: string;
  display_name: string;
  default_discount_percent: number;
  item_discounts: Record<string, { type: ItemDiscountType; value: number }>;
  [member: string]: unknown;
}

function textOrNull(v: unknown): string | null {
  if (v === undefined || v === null) return null;
  const t = String(v);
  return t === '' ? null : t;
}

function toCourier(c: Json): Courier {
  return { id: String(c.id), name: String(c.name ?? ''), phone: textOrNull(c.phone) };
}

function toPlace(p: Json): DeliveryPlace {
  return { id: String(p.id), name: String(p.name ?? ''), address_hint: textOrNull(p.address_hint) };
}

function finiteNumber(v: unknown, fallback = 0): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? n : fallback;
}

function toItemDiscounts(v: unknown): DeliveryMethod['item_discounts'] {
  const out: DeliveryMethod['item_discounts'] = {};
  if (!isPlainObject(v)) return out;
  for (const [itemId, d] of Object.entries(v)) {
    if (!isPlainObject(d)) continue;
    const type: ItemDiscountType = d.type === 'percent' || d.type === 'fixed' ? d.type : 'none';
    out[itemId] = { type, value: finiteNumber(d.value) };
  }
  return out;
}

function toDeliveryMethod(m: Json): DeliveryMethod {
  return {
    ...m,
    id: String(m.id),
    display_name: String(m.display_name ?? m.name ?? ''),
    default_discount_percent: finiteNumber(m.default_discount_percent),
    item_discounts: toItemDiscounts(m.item_discounts),
  };
}

// A list kept in one system setting: fetched with a short limit while online and kept there;
// the kept copy otherwise; an empty list when neither can be had. Never rejects.
async function cachedCloudList<T>(
  cacheKey: string,
  route: string,
  member: string,
  settingKey: string,
  map: (v: Json) => T,
  label: string,
  timeout?: number,
): Promise<T[]> {
  return cached(cacheKey, async () => {
    if (isOnline()) {
      try {
        const res = await api.get(route, timeout ? { timeout } : undefined);
        const list = payloadList(res.data, member);
        if (list) {
          const items = list.filter((v) => hasId(v.id)).map(map);
          try {
            await writeSetting(settingKey, items);
          } catch (e) {
            logWarn(`[settingsApi] Failed to keep ${label} locally:`, e);
          }
          return items;
        }
      } catch (e) {
        logWarn(`[settingsApi] Failed to fetch ${label}, using local copy:`, e);
      }
    }
    return (await readListSetting(settingKey)).filter((v) => hasId(v.id)).map(map);
  });
}

function getCouriers(): Promise<Courier[]> {
  return cachedCloudList(
    SettingsCacheKeys.couriers,
    SettingsRoutes.couriers,
    'couriers',
    SettingKeys.couriersCache,
    toCourier,
    'couriers',
    settingsTimeouts.shortFetchMs,
  );
}

function getPlaces(): Promise<DeliveryPlace[]> {
  return cachedCloudList(
    SettingsCacheKeys.places,
    SettingsRoutes.places,
    'places',
    SettingKeys.placesCache,
    toPlace,
    'delivery places',
    settingsTimeouts.shortFetchMs,
  );
}

function getDeliveryMethods(): Promise<DeliveryMethod[]> {
  return cachedCloudList(
    SettingsCacheKeys.deliveryMethods,
    SettingsRoutes.deliveryMethods,
    'delivery_methods',
    SettingKeys.deliveryMethodsCache,
    toDeliveryMethod,
    'delivery methods',
  );
}

async function getLocalPlaces(): Promise<DeliveryPlace[]> {
  return (await readListSetting(SettingKeys.placesCache)).filter((v) => hasId(v.id)).map(toPlace);
}

async function getLocalDeliveryMethods(): Promise<DeliveryMethod[]> {
  return (await readListSetting(SettingKeys.deliveryMethodsCache)).filter((v) => hasId(v.id)).map(toDeliveryMethod);
}

// ---- flags and small settings ---------------------------------------------------------------

// One flag: the cloud's answer while online (kept locally as "true"/"false"), else the kept one,
// else the default. Never rejects.
async function cloudFlagSetting(cacheKey: string, route: string, key: string, fallback: boolean, label: string): Promise<boolean> {
  return cached(cacheKey, async () => {
    if (isOnline()) {
      try {
        const res = await api.get(route);
        const v = cloudFlag(payloadMember(res.data, key));
        if (v !== undefined) {
          try {
            await writeSetting(key, flagText(v));
          } catch (e) {
            logWarn(`[settingsApi] Failed to keep ${label} locally:`, e);
          }
          return v;
        }
      } catch (e) {
        logWarn(`[settingsApi] Failed to fetch ${label}, using local copy:`, e);
      }
    }
    return (await readFlagSetting(key)) ?? fallback;
  });
}

async function getTableSelectionSettings(): Promise<{ force_table_selection: boolean }> {
  const v = await cloudFlagSetting(
    SettingsCacheKeys.tableSelection,
    SettingsRoutes.tableSelection,
    SettingKeys.forceTableSelection,
    false,
    'table selection',
  );
  return { force_table_selection: v };
}

async function getReceiptSettings(): Promise<{ enable_cashier_receipt: boolean }> {
  const v = await cloudFlagSetting(SettingsCacheKeys.receipt, SettingsRoutes.receipt, SettingKeys.cashierReceipt, false, 'receipt settings');
  return { enable_cashier_receipt: v };
}

async function getOrganizationSettings(): Promise<{ allow_cashier_manage_org_orders: boolean }> {
  const v = await cloudFlagSetting(
    SettingsCacheKeys.organizations,
    SettingsRoutes.organizations,
    SettingKeys.allowCashierManageOrgOrders,
    false,
    'organization settings',
  );
  return { allow_cashier_manage_org_orders: v };
}

// Whether orders may go beyond the stock on hand; allowed unless the branch turned it off.
async function getInventorySettings(): Promise<{ allow_low_stock_orders: boolean }> {
  const v = await cloudFlagSetting(
    SettingsCacheKeys.inventory,
    SettingsRoutes.inventory,
    SettingKeys.allowLowStockOrders,
    true,
    'inventory settings',
  );
  return { allow_low_stock_orders: v };
}

export interface WaiterSessionSettings {
  waiter_logout_after_order: boolean;
  waiter_logout_delay_minutes: number;
}

export function normalizeLogoutDelay(v: unknown): number {
  const n = finiteNumber(v, 0);
  return Math.min(MAX_WAITER_LOGOUT_DELAY_MINUTES, Math.max(0, Math.round(n)));
}

async function localWaiterSession(): Promise<WaiterSessionSettings> {
  try {
    const s = await readSettings([SettingKeys.waiterLogoutAfterOrder, SettingKeys.waiterLogoutDelayMinutes]);
    return {
      waiter_logout_after_order: s.get(SettingKeys.waiterLogoutAfterOrder) !== 'false',
      waiter_logout_delay_minutes: normalizeLogoutDelay(s.get(SettingKeys.waiterLogoutDelayMinutes)),
    };
  } catch (e) {
    logWarn('[settingsApi] Failed to read waiter session settings:', e);
    return { waiter_logout_after_order: true, waiter_logout_delay_minutes: 0 };
  }
}

async function getWaiterSessionSettings(): Promise<WaiterSessionSettings> {
  return cached(SettingsCacheKeys.waiterSession, async () => {
    if (isOnline()) {
      try {
        const res = await api.get(SettingsRoutes.waiterSession);
        const after = payloadMember(res.data, SettingKeys.waiterLogoutAfterOrder);
        const delay = payloadMember(res.data, SettingKeys.waiterLogoutDelayMinutes);
        if (after !== undefined || delay !== undefined) {
          const out: WaiterSessionSettings = {
            waiter_logout_after_order: cloudFlag(after) !== false,
            waiter_logout_delay_minutes: normalizeLogoutDelay(delay),
          };
          try {
            await writeSettings([
              [SettingKeys.waiterLogoutAfterOrder, flagText(out.waiter_logout_after_order)],
              [SettingKeys.waiterLogoutDelayMinutes, String(out.waiter_logout_delay_minutes)],
            ]);
          } catch (e) {
            logWarn('[settingsApi] Failed to keep waiter session settings locally:', e);
          }
          return out;
        }
      } catch (e) {
        logWarn('[settingsApi] Failed to fetch waiter session settings, using local copy:', e);
      }
    }
    return localWaiterSession();
  });
}

async function getLocalOrganizationOrderAllowedUsers(): Promise<{ user_ids: string[] }> {
  return cached(SettingsCacheKeys.orgOrderAllowedUsers, async () => {
    const v = await readJsonSetting(SettingKeys.orgOrderAllowedUserIds);
    const ids = Array.isArray(v) ? v.filter((x) => hasId(x) && (typeof x === 'string' || typeof x === 'number')).map(String) : [];
    return { user_ids: ids };
  });
}

async function getLocalCustomerBillSettings(): Promise<Json> {
  return readObjectSetting(SettingKeys.customerBill);
}

// Fetches the customer-bill settings on their own (they also come with the full pull).
async function getCustomerBillSettings(): Promise<Json> {
  if (isOnline()) {
    try {
      const res = await api.get(SettingsRoutes.customerBill);
      const v = payloadMember(res.data, 'customer_bill');
      if (isPlainObject(v)) {
        await writeSetting(SettingKeys.customerBill, v);
        return v;
      }
    } catch (e) {
      logWarn('[settingsApi] Failed to fetch customer bill settings, using local copy:', e);
    }
  }
  return getLocalCustomerBillSettings();
}

async function getLocalCancellationPrintSettings(): Promise<{ print_cancelled_order_tickets: boolean }> {
  return { print_cancelled_order_tickets: (await readFlagSetting(SettingKeys.printCancelledOrderTickets)) === true };
}

// Days of order history a role may see; undefined when the branch set none for it.
async function getLocalHistoryLookbackDays(role: string): Promise<number | undefined> {
  const map = await readJsonSetting(SettingKeys.roleHistoryLookback);
  if (!isPlainObject(map)) return undefined;
  const v = map[role];
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? n : undefined;
}

// ---- printers -------------------------------------------------------------------------------

function objectOrEmpty(v: unknown): Json {
  return isPlainObject(v) ? v : {};
}

// A branch-wide printer setting and whether the cloud answered with it: without an answer the
// stored copy comes back and the caller cannot tell an empty branch from an unreachable cloud.
async function fetchBranchObject(route: string, member: string, key: string, what: string): Promise<{ answered: boolean; value: Json }> {
  if (isOnline()) {
    try {
      const res = await api.get(route);
      const found = payloadMember(res.data, member);
      const value = objectOrEmpty(found);
      await writeSetting(key, value);
      return { answered: isPlainObject(found), value };
    } catch (e) {
      logWarn(`[settingsApi] Failed to fetch printer ${what}, using local cache:`, e);
    }
  }
  return { answered: false, value: await readObjectSetting(key) };
}

async function fetchBranchPrinterProfile(): Promise<{ answered: boolean; profile: Json }> {
  const { answered, value } = await fetchBranchObject(SettingsRoutes.printerProfile, 'printer_profile', SettingKeys.printerProfile, 'profile');
  return { answered, profile: value };
}

async function getPrinterProfileSettings(): Promise<Json> {
  return (await fetchBranchPrinterProfile()).profile;
}

// Stores a branch-wide printer setting and sends it to the branch; true only when the cloud took it.
async function pushBranchObject(route: string, member: string, key: string, what: string, raw: unknown): Promise<boolean> {
  const value = objectOrEmpty(raw);
  await writeSetting(key, value);
  if (!isOnline()) return false;
  try {
    await api.put(route, { [member]: value });
    return true;
  } catch (e) {
    logWarn(`[settingsApi] Failed to push printer ${what} to backend:`, e);
    return false;
  }
}

async function pushBranchPrinterProfile(profile: unknown): Promise<boolean> {
  return pushBranchObject(SettingsRoutes.printerProfile, 'printer_profile', SettingKeys.printerProfile, 'profile', profile);
}

async function updatePrinterProfileSettings(profile: unknown): Promise<Json> {
  const value = objectOrEmpty(profile);
  await pushBranchPrinterProfile(value);
  return value;
}

async function fetchBranchPrinterRouting(): Promise<{ answered: boolean; routing: Json }> {
  const { answered, value } = await fetchBranchObject(SettingsRoutes.printerRouting, 'printer_department_routing', SettingKeys.printerRouting, 'routing');
  return { answered, routing: value };
}

async function getPrinterRoutingSettings(): Promise<Json> {
  return cached(SettingsCacheKeys.printerRouting, async () => (await fetchBranchPrinterRouting()).routing);
}

async function pushBranchPrinterRouting(map: unknown): Promise<boolean> {
  try {
    return await pushBranchObject(SettingsRoutes.printerRouting, 'printer_department_routing', SettingKeys.printerRouting, 'routing', map);
  } finally {
    invalidateCache(SettingsCacheKeys.printerRouting);
  }
}

async function updatePrinterRoutingSettings(map: unknown): Promise<Json> {
  const value = objectOrEmpty(map);
  await pushBranchPrinterRouting(value);
  return value;
}

export interface PrinterPasswordStatus {
  is_set: boolean;
  determined: boolean;
}

async function getPrinterPasswordStatus(): Promise<PrinterPasswordStatus> {
  if (isOnline()) {
    try {
      const res = await api.get(SettingsRoutes.printerPassword);
      return { is_set: payloadMember(res.data, 'is_set') === true, determined: true };
    } catch (e) {
      logWarn('[settingsApi] Failed to fetch printer password status; failing closed:', e);
      return { is_set: true, determined: false };
    }
  }
  const hash = await readSetting(SettingKeys.printerPassword).catch(() => null);
  return { is_set: typeof hash === 'string' && hash !== '', determined: true };
}

async function verifyLocally(password: string): Promise<boolean> {
  try {
    const hash = await readSetting(SettingKeys.printerPassword);
    if (!hash) return false;
    return await bcrypt.compare(password, hash);
  } catch {
    return false;
  }
}

// The cloud decides while it can be asked; the kept hash is used only when it gave no answer. A
// refusal (a 4xx) stands: the old hash on this till may be one the owner has since replaced.
async function verifyPrinterPassword(password: unknown): Promise<boolean> {
  const text = typeof password === 'string' ? password : '';
  if (isOnline()) {
    try {
      const res = await api.post(SettingsRoutes.printerPasswordVerify, { printer_password: text });
      return payloadMember(res.data, 'valid') === true;
    } catch (e) {
      if (!isRetryableError(e)) throw e;
      logWarn('[settingsApi] Online printer password verify failed, trying local hash:', e);
    }
  }
  return verifyLocally(text);
}

// ---- roles and the signed-in user -----------------------------------------------------------

function toRoleRow(r: Json): Entity {
  return { ...r, id: String(r.id ?? r.name), is_active: isInactive(r.is_active) ? 0 : 1, synced: 1 };
}

function toRole(row: Entity): Json {
  const { raw_json: _raw, synced: _synced, ...rest } = row;
  return { ...rest, is_active: !isInactive(row.is_active) };
}

async function getRoles(): Promise<ApiResponse<{ roles: Json[] }>> {
  return cached(SettingsCacheKeys.roles, async () => {
    if (isOnline()) {
      const res = await api.get(SettingsRoutes.roles);
      const list = payloadList(res.data, 'roles') ?? [];
      const rows = list.filter((r) => hasId(r.id) || hasId(r.name)).map(toRoleRow);
      await bulkUpsertRows('roles', rows);
      return localAnswer({ roles: rows.map(toRole) });
    }
    return localAnswer({ roles: (await readRows('roles')).map(toRole) });
  });
}

export interface CurrentUserSettings extends Json {
  user_id: string;
  history_lookback_days: number | null;
}

// The signed-in user's own settings. The cancel password's hash goes into the user's row (where
// offline checks read it); the rest is kept as a system setting.
async function getCurrentUserSettings(): Promise<CurrentUserSettings | null> {
  const user = getSessionUser();
  if (!user || !hasId(user.id)) return null;
  const userId = String(user.id);
  if (isOnline()) {
    const res = await api.get(SettingsRoutes.currentUser, { params: { user_id: userId } });
    const s = payloadMember(res.data, 'settings');
    if (isPlainObject(s)) {
      const { cancel_password, ...rest } = s;
      const out: CurrentUserSettings = {
        ...rest,
        user_id: userId,
        history_lookback_days: typeof rest.history_lookback_days === 'number' ? rest.history_lookback_days : null,
      };
      await writeSetting(SettingKeys.currentUserSettings, out);
      if (cancel_password !== undefined) await storeCancelPassword(userId, cancel_password);
      return out;
    }
  }
  const local = await readObjectSetting(SettingKeys.currentUserSettings);
  return local.user_id === userId ? (local as CurrentUserSettings) : null;
}

async function storeCancelPassword(userId: string, value: unknown): Promise<void> {
  const hash = typeof value === 'string' && value !== '' ? value : null;
  await serializeUserWrite(async () => {
    const row = await readRowById('users', userId);
    if (!row || (row.cancel_password ?? null) === hash) return;
    const { raw_json: _raw, ...entity } = row;
    await upsertRow('users', { ...entity, cancel_password: hash });
  });
}

// ---- the full pull --------------------------------------------------------------------------

function settingEntries(v: unknown): [string, unknown][] {
  if (Array.isArray(v)) {
    return v
      .filter(isPlainObject)
      .filter((e) => typeof e.key === 'string' && e.key !== '')
      .map((e) => [e.key as string, e.value]);
  }
  if (isPlainObject(v)) return Object.entries(v).filter(([k]) => k !== '');
  return [];
}

// Every system setting of the branch into `systemSettings`, and the business-day hour with it.
async function syncAllSystemSettings(): Promise<{ synced: boolean; count: number }> {
  try {
    if (isOnline()) {
      try {
        const res = await api.get(SettingsRoutes.all);
        const raw = payloadMember(res.data, 'settings');
        // An answer without the settings is no answer: the hour kept on the till stays.
        if (!isPlainObject(raw) && !Array.isArray(raw)) throw new Error('The cloud answered no system settings');
        const entries = settingEntries(raw);
        await writeSettings(entries);
        const hour = entries.find(([k]) => k === SettingKeys.businessDayStart)?.[1];
        setDayStartHour(hour === undefined || hour === null || hour === '' ? DEFAULT_DAY_START_HOUR : hour);
        return { synced: true, count: entries.length };
      } catch (e) {
        logWarn('[settingsApi] Failed to sync system settings, using local copy:', e);
      }
    }
    const stored = await readSetting(SettingKeys.businessDayStart);
    if (stored !== null) setDayStartHour(stored);
    return { synced: false, count: 0 };
  } finally {
    invalidateCache(SETTINGS_CACHE_PREFIX);
  }
}

// ---- an administrator's changes (online only) -----------------------------------------------

export const SETTINGS_OFFLINE_MESSAGE = 'Settings can only be changed while online.';

// The in-memory copy each system setting is read through; dropped when the setting changes.
const SETTING_CACHE_KEYS: Record<string, string> = {
  [SettingKeys.forceTableSelection]: SettingsCacheKeys.tableSelection,
  [SettingKeys.waiterLogoutAfterOrder]: SettingsCacheKeys.waiterSession,
  [SettingKeys.waiterLogoutDelayMinutes]: SettingsCacheKeys.waiterSession,
  [SettingKeys.allowLowStockOrders]: SettingsCacheKeys.inventory,
  [SettingKeys.cashierReceipt]: SettingsCacheKeys.receipt,
  [SettingKeys.allowCashierManageOrgOrders]: SettingsCacheKeys.organizations,
  [SettingKeys.orgOrderAllowedUserIds]: SettingsCacheKeys.orgOrderAllowedUsers,
  [SettingKeys.printerRouting]: SettingsCacheKeys.printerRouting,
};

function localSettingValue(value: unknown): unknown {
  if (typeof value === 'boolean') return flagText(value);
  if (typeof value === 'number') return String(value);
  return value;
}

// The whole-number settings and what each may hold; the cloud holds them to the same.
const WHOLE_SETTINGS: Record<string, { label: string; unit: string; min: number; max: number }> = {
  [SettingKeys.businessDayStart]: { label: 'Business day start hour', unit: 'hour', min: 0, max: 23 },
  [SettingKeys.waiterLogoutDelayMinutes]: { label: 'Waiter sign-out delay', unit: 'number of minutes', min: 0, max: MAX_WAITER_LOGOUT_DELAY_MINUTES },
};

// Why a value cannot be saved for the setting, or undefined.
export function settingValueError(key: string, value: unknown): string | undefined {
  const rule = WHOLE_SETTINGS[key];
  if (!rule) return undefined;
  const ok = typeof value === 'number' && Number.isInteger(value) && value >= rule.min && value <= rule.max;
  return ok ? undefined : `${rule.label} must be a whole ${rule.unit} from ${rule.min} to ${rule.max}`;
}

// One system setting: the cloud takes it first, then the till keeps it, forgets its cached copy
// and, for the business-day hour, counts days from the new hour at once.
async function updateSystemSetting(key: string, value: unknown): Promise<{ key: string; value: unknown }> {
  if (typeof key !== 'string' || key.trim() === '') throw new Error('A setting key is required');
  const refused = settingValueError(key, value);
  if (refused) throw localFailure(400, refused);
  await sendChange('put', AdminRoutes.systemSetting(key), { value: value as Json }, { offlineMessage: SETTINGS_OFFLINE_MESSAGE });
  await writeSetting(key, localSettingValue(value));
  const cacheKey = SETTING_CACHE_KEYS[key];
  if (cacheKey) invalidateCache(cacheKey);
  if (key === SettingKeys.businessDayStart) setDayStartHour(value);
  return { key, value };
}

export interface PaymentMethodFields {
  name?: string;
  display_name?: string;
  description?: string | null;
  is_active?: boolean;
  verification_provider?: string | null;
  verification_config?: { pay_to?: string | null; account_number?: string | null } | null;
}

async function storePaymentMethods(res: ApiResponse<unknown>): Promise<void> {
  const list = payloadList(res.data, 'payment_methods');
  if (list) await bulkUpsertRows('paymentMethods', list.filter((m) => hasId(m.id)).map(toPaymentMethodRow));
  invalidateCache(SettingsCacheKeys.paymentMethods);
}

// `ids.id` is the new method's id, `ids.changeId` the change's (see cloudChange.ts).
async function createPaymentMethod(fields: PaymentMethodFields, ids: ChangeIds = {}): Promise<ApiResponse<unknown>> {
  const id = ids.id ?? newLocalId();
  const res = await sendChange('post', AdminRoutes.paymentMethods, { ...(fields as Json), id }, { offlineMessage: SETTINGS_OFFLINE_MESSAGE, changeId: ids.changeId });
  await storePaymentMethods(res);
  return res;
}

// The key name is not sent: it is fixed once the method exists.
async function updatePaymentMethod(id: string, fields: PaymentMethodFields, ids: ChangeIds = {}): Promise<ApiResponse<unknown>> {
  const { name: _fixed, ...rest } = fields;
  const res = await sendChange('put', AdminRoutes.paymentMethod(id), rest as Json, { offlineMessage: SETTINGS_OFFLINE_MESSAGE, changeId: ids.changeId });
  await storePaymentMethods(res);
  return res;
}

export interface RoleFields {
  display_name?: string;
  description?: string | null;
}

async function updateRole(id: string, fields: RoleFields, ids: ChangeIds = {}): Promise<ApiResponse<unknown>> {
  const res = await sendChange('put', AdminRoutes.role(id), fields as Json, { offlineMessage: SETTINGS_OFFLINE_MESSAGE, changeId: ids.changeId });
  const list = payloadList(res.data, 'roles');
  if (list) await bulkUpsertRows('roles', list.filter((r) => hasId(r.id) || hasId(r.name)).map(toRoleRow));
  invalidateCache(SettingsCacheKeys.roles);
  return res;
}

export const settingsApi = {
  getPaymentMethods,
  getCouriers,
  getPlaces,
  getDeliveryMethods,
  getLocalPlaces,
  getLocalDeliveryMethods,
  getTableSelectionSettings,
  getWaiterSessionSettings,
  getInventorySettings,
  getReceiptSettings,
  getOrganizationSettings,
  getLocalOrganizationOrderAllowedUsers,
  getCustomerBillSettings,
  getLocalCustomerBillSettings,
  getLocalCancellationPrintSettings,
  getLocalHistoryLookbackDays,
  getPrinterProfileSettings,
  updatePrinterProfileSettings,
  fetchBranchPrinterProfile,
  pushBranchPrinterProfile,
  fetchBranchPrinterRouting,
  pushBranchPrinterRouting,
  getPrinterRoutingSettings,
  updatePrinterRoutingSettings,
  getPrinterPasswordStatus,
  verifyPrinterPassword,
  getRoles,
  getCurrentUserSettings,
  syncAllSystemSettings,
  updateSystemSetting,
  createPaymentMethod,
  updatePaymentMethod,
  updateRole,
};

export type SettingsApi = typeof settingsApi;

export class SettingsFacade {
  constructor(private readonly adapter: SettingsApi = settingsApi) {}
  getPaymentMethods() {
    return this.adapter.getPaymentMethods();
  }
  getCouriers() {
    return this.adapter.getCouriers();
  }
  getPlaces() {
    return this.adapter.getPlaces();
  }
  getDeliveryMethods() {
    return this.adapter.getDeliveryMethods();
  }
  getLocalPlaces() {
    return this.adapter.getLocalPlaces();
  }
  getLocalDeliveryMethods() {
    return this.adapter.getLocalDeliveryMethods();
  }
  getTableSelectionSettings() {
    return this.adapter.getTableSelectionSettings();
  }
  getWaiterSessionSettings() {
    return this.adapter.getWaiterSessionSettings();
  }
  getInventorySettings() {
    return this.adapter.getInventorySettings();
  }
  getReceiptSettings() {
    return this.adapter.getReceiptSettings();
  }
  getOrganizationSettings() {
    return this.adapter.getOrganizationSettings();
  }
  getLocalOrganizationOrderAllowedUsers() {
    return this.adapter.getLocalOrganizationOrderAllowedUsers();
  }
  getCustomerBillSettings() {
    return this.adapter.getCustomerBillSettings();
  }
  getLocalCustomerBillSettings() {
    return this.adapter.getLocalCustomerBillSettings();
  }
  getLocalCancellationPrintSettings() {
    return this.adapter.getLocalCancellationPrintSettings();
  }
  getLocalHistoryLookbackDays(role: string) {
    return this.adapter.getLocalHistoryLookbackDays(role);
  }
  getPrinterProfileSettings() {
    return this.adapter.getPrinterProfileSettings();
  }
  updatePrinterProfileSettings(profile: unknown) {
    return this.adapter.updatePrinterProfileSettings(profile);
  }
  fetchBranchPrinterProfile() {
    return this.adapter.fetchBranchPrinterProfile();
  }
  pushBranchPrinterProfile(profile: unknown) {
    return this.adapter.pushBranchPrinterProfile(profile);
  }
  fetchBranchPrinterRouting() {
    return this.adapter.fetchBranchPrinterRouting();
  }
  pushBranchPrinterRouting(map: unknown) {
    return this.adapter.pushBranchPrinterRouting(map);
  }
  getPrinterRoutingSettings() {
    return this.adapter.getPrinterRoutingSettings();
  }
  updatePrinterRoutingSettings(map: unknown) {
    return this.adapter.updatePrinterRoutingSettings(map);
  }
  getPrinterPasswordStatus() {
    return this.adapter.getPrinterPasswordStatus();
  }
  verifyPrinterPassword(password: unknown) {
    return this.adapter.verifyPrinterPassword(password);
  }
  getRoles() {
    return this.adapter.getRoles();
  }
  getCurrentUserSettings() {
    return this.adapter.getCurrentUserSettings();
  }
  syncAllSystemSettings() {
    return this.adapter.syncAllSystemSettings();
  }
  updateSystemSetting(key: string, value: unknown) {
    return this.adapter.updateSystemSetting(key, value);
  }
  createPaymentMethod(fields: PaymentMethodFields, ids?: ChangeIds) {
    return this.adapter.createPaymentMethod(fields, ids);
  }
  updatePaymentMethod(id: string, fields: PaymentMethodFields, ids?: ChangeIds) {
    return this.adapter.updatePaymentMethod(id, fields, ids);
  }
  updateRole(id: string, fields: RoleFields, ids?: ChangeIds) {
    return this.adapter.updateRole(id, fields, ids);
  }
}
