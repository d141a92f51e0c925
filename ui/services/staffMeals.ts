// Staff meals: the branch's rules, staff list and staff menu (from the cloud, kept for offline
// use), today's meals, recording a meal against the person's daily allowance, and the push of
// meals recorded while the cloud was out of reach.
import { api, failureMessage, isDefiniteRefusal, isOnline } from '../data/apiClient';
import { businessDayStart, currentBusinessDayKey } from '../data/businessDay';
import { newLocalId, readRowById, readRows, readUnsyncedRows, upsertRow, type Entity } from '../data/rows';
import { logError, logWarn } from '../data/safeLog';
import { noteRefused } from '../data/syncRefusals';
import { staffMeals } from '../data/schema';
import { getActiveShiftId } from './shifts';
import {
  bodyMember,
  isRecord,
  plainEntity,
  readLocalJson,
  serviceNowIso,
  textOrNull,
  timeMs,
  toNumber,
  writeLocalSetting,
} from './serviceKit';
import { isCancelledStatus } from '../data/statusWords';

export const STAFF_MEAL_CONFIG_CACHE_KEY = 'staff_meal_config_cache';
export const STAFF_MEAL_SYNC_BATCH_SIZE = 50;
export const DEFAULT_STAFF_MEAL_TIMEOUT_MS = 8_000;
export const MAX_MEAL_LINE_QUANTITY = 999;
export const STAFF_MEAL_NOT_RECORDED = 'Could not record the meal';

let requestTimeoutMs = DEFAULT_STAFF_MEAL_TIMEOUT_MS;

export function setStaffMealRequestTimeout(ms: number | null): void {
  requestTimeoutMs = ms ?? DEFAULT_STAFF_MEAL_TIMEOUT_MS;
}

export interface StaffUsage {
  meals: number;
  covered_cents: number;
}

export interface StaffEntry {
  employee_id: string;
  name?: string;
  role?: string;
  enabled?: boolean;
  allowed_item_ids?: string[] | null;
  daily_allowance?: number;
  max_meals_per_day?: number;
  used_today?: StaffUsage;
  [member: string]: unknown;
}

export interface StaffMealConfig {
  settings: { enabled?: boolean; over_allowance?: string; [member: string]: unknown };
  staff: StaffEntry[];
  menu: Entity[];
  [member: string]: unknown;
}

export interface AllowanceSplit {
  covered_cents: number;
  charged_cents: number;
  remaining_cents: number;
  overMealLimit: boolean;
}

export interface MealLine {
  menu_item_id: string;
  name?: string;
  main_category?: string | null;
  quantity: number;
  unit_price_cents: number;
  line_total_cents?: number;
}

export interface RecordMealInput {
  person: StaffEntry;
  lines: MealLine[];
  recordedBy?: string | null;
  recordedByName?: string | null;
}

// The part of a meal worth `valueCents` that the person's allowance still covers today.
export function remainingStaffMealAllowance(valueCents: number, person: StaffEntry | null | undefined): AllowanceSplit {
  const value = Math.max(0, Math.round(toNumber(valueCents)));
  const maxMeals = toNumber(person?.max_meals_per_day);
  const used = person?.used_today ?? { meals: 0, covered_cents: 0 };
  const overMealLimit = maxMeals > 0 && toNumber(used.meals) >= maxMeals;
  const remaining = overMealLimit
    ? 0
    : Math.max(0, Math.round(toNumber(person?.daily_allowance) * 100) - Math.round(toNumber(used.covered_cents)));
  const covered = Math.min(value, remaining);
  return { covered_cents: covered, charged_cents: value - covered, remaining_cents: remaining, overMealLimit };
}

// ---- stored configuration ---------------------------------------------------------------------

interface StoredConfig {
  saved_at: string;
  business_day: string;
  config: StaffMealConfig;
  // Today's meals the cloud's counts in `config` hold, when it said.
  cloud_meal_ids?: string[];
}

function startOfToday(): number {
  return businessDayStart(currentBusinessDayKey()).getTime();
}

function isToday(meal: Entity): boolean {
  const t = timeMs(meal.eaten_at);
  return Number.isFinite(t) && t >= startOfToday();
}

// Each person's meals and covered cents among `meals`.
function usageOf(meals: Entity[]): Map<string, StaffUsage> {
  const out = new Map<string, StaffUsage>();
  for (const m of meals) {
    const id = String(m.consumer_id ?? '');
    const u = out.get(id) ?? { meals: 0, covered_cents: 0 };
    u.meals += 1;
    u.covered_cents += Math.round(toNumber(m.covered_cents));
    out.set(id, u);
  }
  return out;
}

function withUsage(config: StaffMealConfig, extra: Map<string, StaffUsage>, restart: boolean): StaffMealConfig {
  const staff = (config.staff ?? []).map((p) => {
    const base = restart ? { meals: 0, covered_cents: 0 } : { meals: toNumber(p.used_today?.meals), covered_cents: toNumber(p.used_today?.covered_cents) };
    const add = extra.get(String(p.employee_id)) ?? { meals: 0, covered_cents: 0 };
    return { ...p, used_today: { meals: base.meals + add.meals, covered_cents: base.covered_cents + add.covered_cents } };
  });
  return { ...config, staff };
}

async function todaysMealsHere(): Promise<Entity[]> {
  return (await readRows(staffMeals)).filter((m) => !isCancelledStatus(m.status) && isToday(m));
}

// The stored copy brought up to this till's knowledge: counts restart on a new business day, and
// every meal recorded here that the copy cannot have counted (unsynced, or eaten after it was
// saved) is added. A meal stamped in the very millisecond of the save came after the answer the
// copy holds (the answer is stamped on arrival), so it counts too.
async function adjustStoredConfig(stored: StoredConfig): Promise<StaffMealConfig> {
  const fresh = stored.business_day !== currentBusinessDayKey();
  const savedAt = timeMs(stored.saved_at);
  const counted = new Set(fresh || !Array.isArray(stored.cloud_meal_ids) ? [] : stored.cloud_meal_ids.map(String));
  const meals = (await todaysMealsHere()).filter(
    (m) => !counted.has(String(m.id)) && (Number(m.synced) === 0 || fresh || !Number.isFinite(savedAt) || timeMs(m.eaten_at) >= savedAt),
  );
  return withUsage(stored.config, usageOf(meals), fresh);
}

// The cloud's ids of today's meals, or null when it does not say.
async function cloudMealIdsToday(): Promise<Set<string> | null> {
  try {
    const res = await api.get('/staff-meals', { params: { date_from: new Date(startOfToday()).toISOString() }, timeout: requestTimeoutMs });
    const list = bodyMember(res.data, 'meals');
    if (!Array.isArray(list)) return null;
    return new Set(list.filter(isRecord).map((m) => String(m.id)));
  } catch (e) {
    logWarn("[staff-meals] Could not read today's meals from the cloud; counting every meal not pushed", e);
    return null;
  }
}

// This till's meals of today that the cloud's counts cannot hold: not pushed, and not among the
// cloud's meals of the day (one whose answer was lost is there). When the cloud's list cannot be
// read every unpushed meal counts, as the allowance must not be handed out twice.
async function unpushedUsage(known: Set<string> | null): Promise<Map<string, StaffUsage>> {
  const unpushed = (await todaysMealsHere()).filter((m) => Number(m.synced) === 0);
  return usageOf(unpushed.filter((m) => !known?.has(String(m.id))));
}

function asConfig(v: unknown): StaffMealConfig | null {
  if (!isRecord(v)) return null;
  return {
    ...v,
    settings: isRecord(v.settings) ? v.settings : {},
    staff: Array.isArray(v.staff) ? (v.staff.filter(isRecord) as StaffEntry[]) : [],
    menu: Array.isArray(v.menu) ? v.menu.filter(isRecord) : [],
  };
}

// ---- meals ------------------------------------------------------------------------------------

// A meal not recorded because the cloud refused it or it was given wrong; nothing was stored, and
// the message is for the person at the till.
export class StaffMealRefusedError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'StaffMealRefusedError';
  }
}

function cleanLines(lines: unknown): MealLine[] {
  if (!Array.isArray(lines) || lines.length === 0) throw new StaffMealRefusedError('Add at least one dish to the meal.');
  return lines.map((l) => {
    if (!isRecord(l) || !textOrNull(l.menu_item_id)) throw new StaffMealRefusedError('Every dish of the meal needs its menu item.');
    const q = Number(l.quantity);
    if (!Number.isInteger(q) || q < 1 || q > MAX_MEAL_LINE_QUANTITY) {
      throw new StaffMealRefusedError(`The quantity of ${textOrNull(l.name) ?? 'a dish'} must be a whole number from 1 to ${MAX_MEAL_LINE_QUANTITY}.`);
    }
    const unit = Math.round(toNumber(l.unit_price_cents));
    if (unit < 0) throw new StaffMealRefusedError(`The price of ${textOrNull(l.name) ?? 'a dish'} cannot be negative.`);
    return {
      menu_item_id: String(l.menu_item_id),
      name: textOrNull(l.name) ?? '',
      main_category: textOrNull(l.main_category),
      quantity: q,
      unit_price_cents: unit,
      line_total_cents: unit * q,
    };
  });
}

function wireMeal(m: Entity): Entity {
  const { synced: _s, raw_json: _r, ...rest } = m;
  return rest;
}

async function storeMeal(meal: Entity): Promise<Entity> {
  await upsertRow(staffMeals, meal);
  return plainEntity((await readRowById(staffMeals, meal.id)) ?? meal);
}

function newestFirst(a: Entity, b: Entity): number {
  return String(b.eaten_at ?? '').localeCompare(String(a.eaten_at ?? ''));
}

async function pushStaffMeals(rows: Entity[] | null | undefined): Promise<number> {
  if (!rows || rows.length === 0) return 0;
  const sent = rows.map(plainEntity);
  const res = await api.post('/staff-meals/sync', { meals: sent.map(wireMeal) }, { timeout: requestTimeoutMs });
  const ids = bodyMember(res.data, 'accepted_ids');
  const accepted = Array.isArray(ids) ? new Set(ids.map(String)) : new Set<string>();
  const list = bodyMember(res.data, 'meals');
  const cloudById = new Map<string, Entity>();
  if (Array.isArray(list)) for (const m of list) if (isRecord(m) && m.id !== undefined) cloudById.set(String(m.id), m);
  let count = 0;
  for (const m of sent) {
    const id = String(m.id);
    if (!accepted.has(id)) {
      logWarn('[sync] Staff meal push rejected; kept unsynced', { id, reason: rejectionOf(res.data, id) });
      if (rejectionOf(res.data, id) !== undefined) await noteRefused('staff_meal', id, rejectionOf(res.data, id));
      continue;
    }
    const cloud = cloudById.get(id);
    await upsertRow(staffMeals, { ...m, ...(cloud ?? {}), synced: 1 });
    count++;
  }
  return count;
}

function rejectionOf(body: unknown, id: string): string | undefined {
  const list = bodyMember(body, 'rejected');
  if (!Array.isArray(list)) return undefined;
  const hit = list.find((r) => isRecord(r) && String(r.id) === id) as Entity | undefined;
  return hit && typeof hit.message === 'string' ? hit.message : undefined;
}

export const staffMealsService = {
  async getConfig(): Promise<{ config: StaffMealConfig | null; offline: boolean }> {
    if (isOnline()) {
      try {
        const res = await api.get('/staff-meals/config', { timeout: requestTimeoutMs });
        const config = asConfig(bodyMember(res.data, 'config') ?? res.data?.data ?? res.data);
        if (!config) throw new Error('The cloud sent no staff meal configuration');
        const savedAt = serviceNowIso();
        const known = await cloudMealIdsToday();
        const stored: StoredConfig = { saved_at: savedAt, business_day: currentBusinessDayKey(), config, ...(known ? { cloud_meal_ids: [...known] } : {}) };
        await writeLocalSetting(STAFF_MEAL_CONFIG_CACHE_KEY, JSON.stringify(stored));
        return { config: withUsage(config, await unpushedUsage(known), false), offline: false };
      } catch (e) {
        logWarn('[staff-meals] Could not load the configuration from the cloud; using the stored copy', e);
      }
    }
    const stored = await readLocalJson<StoredConfig>(STAFF_MEAL_CONFIG_CACHE_KEY);
    const config = stored ? asConfig(stored.config) : null;
    if (!stored || !config) return { config: null, offline: true };
    return { config: await adjustStoredConfig({ ...stored, config }), offline: true };
  },

  // Today's meals on this till, newest first; online the cloud's meals of the day are stored
  // first (a meal changed here and not pushed yet keeps this till's copy).
  async listToday(): Promise<Entity[]> {
    if (isOnline()) {
      try {
        const res = await api.get('/staff-meals', {
          params: { date_from: new Date(startOfToday()).toISOString() },
          timeout: requestTimeoutMs,
        });
        const list = bodyMember(res.data, 'meals');
        if (Array.isArray(list)) {
          for (const m of list) {
            if (!isRecord(m) || !textOrNull(m.id)) continue;
            const mine = await readRowById(staffMeals, m.id);
            if (mine && Number(mine.synced) === 0) continue;
            await upsertRow(staffMeals, { ...m, synced: 1 });
          }
        }
      } catch (e) {
        logWarn('[staff-meals] Could not load today\'s meals from the cloud', e);
      }
    }
    return (await readRows(staffMeals)).filter(isToday).sort(newestFirst).map(plainEntity);
  },

  // Records a meal. A cloud refusal (a 4xx answer) is shown and nothing is stored; without a sure
  // answer (none, a time limit, a 5xx), or offline, the meal is stored here with the allowance
  // split and pushed later under the same id, so a lost answer never makes two meals.
  async record(input: RecordMealInput): Promise<Entity> {
    const person = input?.person;
    const consumerId = textOrNull(person?.employee_id);
    if (!person || !consumerId) throw new StaffMealRefusedError('Pick who is eating first.');
    const lines = cleanLines(input.lines);
    const value = lines.reduce((a, l) => a + (l.line_total_cents ?? 0), 0);
    const split = remainingStaffMealAllowance(value, person);
    const meal: Entity = {
      id: newLocalId(),
      meal_number: null,
      consumer_id: consumerId,
      consumer_name: textOrNull(person.name) ?? '',
      recorded_by: textOrNull(input.recordedBy),
      recorded_by_name: textOrNull(input.recordedByName),
      shift_id: getActiveShiftId(),
      status: 'recorded',
      value_cents: value,
      covered_cents: split.covered_cents,
      charged_cents: split.charged_cents,
      payroll_status: split.charged_cents > 0 ? 'pending' : 'none',
      eaten_at: serviceNowIso(),
      items: lines,
    };
    if (isOnline()) {
      try {
        const res = await api.post(
          '/staff-meals',
          {
            id: meal.id,
            consumer_id: meal.consumer_id,
            items: lines.map((l) => ({ menu_item_id: l.menu_item_id, quantity: l.quantity })),
            recorded_by: meal.recorded_by,
            recorded_by_name: meal.recorded_by_name,
            shift_id: meal.shift_id,
            eaten_at: meal.eaten_at,
          },
          { timeout: requestTimeoutMs },
        );
        const cloud = bodyMember(res.data, 'meal');
        return await storeMeal({ ...meal, ...(isRecord(cloud) ? cloud : {}), synced: 1 });
      } catch (e) {
        // Only a refusal is known not to be recorded; after a 5xx the cloud may hold the meal, and
        // the push under the same id answers the one it has.
        if (isDefiniteRefusal(e)) throw new StaffMealRefusedError(failureMessage(e) ?? STAFF_MEAL_NOT_RECORDED);
        logWarn('[staff-meals] No sure answer from the cloud; keeping the meal on this till', e);
      }
    }
    return storeMeal({ ...meal, synced: 0 });
  },

  remainingStaffMealAllowance,
  pushStaffMeals,
};

export { pushStaffMeals };

export async function pushUnsyncedStaffMeals(): Promise<number> {
  const rows = await readUnsyncedRows(staffMeals);
  let count = 0;
  for (let i = 0; i < rows.length; i += STAFF_MEAL_SYNC_BATCH_SIZE) {
    try {
      count += await pushStaffMeals(rows.slice(i, i + STAFF_MEAL_SYNC_BATCH_SIZE));
    } catch (e) {
      logError('[sync] Failed to push staff meals; kept unsynced', e);
      throw e;
    }
  }
  return count;
}

export async function countUnsyncedStaffMeals(): Promise<number> {
  return (await readUnsyncedRows(staffMeals)).length;
}
