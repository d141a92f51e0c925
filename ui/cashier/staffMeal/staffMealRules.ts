// What the staff meal screen shows, worked out from the branch's rules, the chosen person, the
// searches and the basket. Pure functions over a configuration made safe once where it enters.
import { formatDateTime, formatTime } from '../../data/dateTime';
import { centsOf, formatCents, formatMoney } from '../../data/money';
import {
  MAX_MEAL_LINE_QUANTITY,
  remainingStaffMealAllowance,
  type AllowanceSplit,
  type MealLine,
  type StaffEntry,
  type StaffMealConfig,
} from '../../services/staffMeals';
import { isTruthyFlag } from '../../services/cloudPayload';
import { toNumber } from '../../services/serviceKit';
import { parsedJson, recordOf, recordsOf, textOf, type Rec } from '../values';
import { isCancelledStatus } from '../../data/statusWords';

export const ALL_CATEGORIES = 'All';
export const OTHER_CATEGORY = 'Other';

export interface StaffMealDish {
  id: string;
  name: string;
  price: number;
  category: string;
  main_category: string | null;
}

export type StaffPerson = StaffEntry &
  Required<Pick<StaffEntry, 'name' | 'role' | 'enabled' | 'daily_allowance' | 'max_meals_per_day' | 'used_today'>> & {
    allowed_item_ids: string[] | null;
  };

export interface StaffMealRules {
  settings: { enabled: boolean; over_allowance: string };
  staff: StaffPerson[];
  menu: StaffMealDish[];
}

// A text, '' for nothing: the screen's names and labels are plain strings.
const text = (v: unknown): string => textOf(v) ?? '';

// Unlike numberOf, a price typed as "1,250" reads as 1250, and junk, negatives and non-finite
// values count 0: no dish or allowance is worth less than nothing.
function amount(v: unknown): number {
  const n = toNumber(typeof v === 'string' ? v.replace(/,/g, '') : v);
  return n > 0 ? n : 0;
}

function normalizePerson(raw: Rec): StaffPerson | null {
  const id = text(raw.employee_id);
  if (!id) return null;
  const used = recordOf(raw.used_today);
  const allowed = Array.isArray(raw.allowed_item_ids) ? raw.allowed_item_ids.map(text).filter((x) => x !== '') : null;
  return {
    ...raw,
    employee_id: id,
    name: text(raw.name) || id,
    role: text(raw.role),
    enabled: isTruthyFlag(raw.enabled),
    allowed_item_ids: allowed,
    daily_allowance: amount(raw.daily_allowance),
    max_meals_per_day: Math.trunc(amount(raw.max_meals_per_day)),
    used_today: { meals: Math.trunc(amount(used?.meals)), covered_cents: Math.round(amount(used?.covered_cents)) },
  };
}

function normalizeDish(raw: Rec): StaffMealDish | null {
  const id = text(raw.id);
  if (!id) return null;
  return {
    id,
    name: text(raw.name) || id,
    price: amount(raw.price),
    category: text(raw.category) || OTHER_CATEGORY,
    main_category: text(raw.main_category) || null,
  };
}

// The configuration as the screen uses it; never throws, whatever the cloud or the stored copy held.
export function normalizeStaffMealConfig(raw: StaffMealConfig | null | undefined | unknown): StaffMealRules | null {
  const r = recordOf(raw);
  if (!r) return null;
  const settings = recordOf(r.settings) ?? {};
  const seenStaff = new Set<string>();
  const staff: StaffPerson[] = [];
  for (const p of recordsOf(r.staff).map(normalizePerson)) {
    if (!p || seenStaff.has(p.employee_id)) continue;
    seenStaff.add(p.employee_id);
    staff.push(p);
  }
  const seenDish = new Set<string>();
  const menu: StaffMealDish[] = [];
  for (const d of recordsOf(r.menu).map(normalizeDish)) {
    if (!d || seenDish.has(d.id)) continue;
    seenDish.add(d.id);
    menu.push(d);
  }
  return { settings: { enabled: isTruthyFlag(settings.enabled), over_allowance: text(settings.over_allowance) }, staff, menu };
}

// ---- money ----

export function formatStaffMealCents(cents: unknown): string {
  const n = typeof cents === 'number' && Number.isFinite(cents) ? cents : amount(cents);
  return formatCents(n, { unit: 'Br' });
}

export function formatStaffMealPrice(price: number): string {
  return formatMoney(price, { unit: 'Br' });
}

export function formatLineAmount(price: number, quantity: number): string {
  return formatMoney(price * quantity, { unit: '' });
}

export function priceCents(dish: StaffMealDish): number {
  return centsOf(dish.price);
}

// ---- derived values ----

export function activeStaff(rules: StaffMealRules | null): StaffPerson[] {
  return rules ? rules.staff.filter((p) => p.enabled) : [];
}

export function findPerson(staff: StaffPerson[], id: string): StaffPerson | null {
  return id ? (staff.find((p) => p.employee_id === id) ?? null) : null;
}

export function allowedSet(person: StaffPerson | null): Set<string> | null {
  return person && person.allowed_item_ids ? new Set(person.allowed_item_ids) : null;
}

export function mealCategories(menu: StaffMealDish[]): string[] {
  const distinct = [...new Set(menu.map((d) => d.category))].filter((c) => c !== ALL_CATEGORIES);
  return [ALL_CATEGORIES, ...distinct.sort((a, b) => a.localeCompare(b))];
}

export interface ShownDish {
  dish: StaffMealDish;
  blocked: boolean;
}

export function dishesShown(menu: StaffMealDish[], category: string, search: string, allowed: Set<string> | null): ShownDish[] {
  const q = search.trim().toLowerCase();
  const shown = menu
    .filter((d) => category === ALL_CATEGORIES || d.category === category)
    .filter((d) => !q || d.name.toLowerCase().includes(q))
    .map((dish) => ({ dish, blocked: allowed !== null && !allowed.has(dish.id) }));
  return [...shown.filter((s) => !s.blocked), ...shown.filter((s) => s.blocked)];
}

export function staffShown(staff: StaffPerson[], search: string): StaffPerson[] {
  const q = search.trim().toLowerCase();
  return q ? staff.filter((p) => p.name.toLowerCase().includes(q)) : staff;
}

export type Basket = Record<string, number>;

export interface BasketLine {
  dish: StaffMealDish;
  quantity: number;
  unit_price_cents: number;
  line_total_cents: number;
}

export function basketLines(basket: Basket, menu: StaffMealDish[]): BasketLine[] {
  const byId = new Map(menu.map((d) => [d.id, d]));
  const lines: BasketLine[] = [];
  for (const [id, q] of Object.entries(basket)) {
    const dish = byId.get(id);
    const quantity = Math.trunc(Number(q));
    if (!dish || !(quantity > 0)) continue;
    const unit = priceCents(dish);
    lines.push({ dish, quantity, unit_price_cents: unit, line_total_cents: unit * quantity });
  }
  return lines;
}

export function mealValueCents(lines: BasketLine[]): number {
  return lines.reduce((sum, l) => sum + l.line_total_cents, 0);
}

export function mealSplit(valueCents: number, person: StaffPerson | null): AllowanceSplit | null {
  return person ? remainingStaffMealAllowance(valueCents, person) : null;
}

export function blockedByBranch(rules: StaffMealRules | null, split: AllowanceSplit | null): boolean {
  return rules?.settings.over_allowance === 'block' && split !== null && split.charged_cents > 0;
}

export function addToBasket(basket: Basket, id: string, delta: number): Basket {
  const next = { ...basket };
  const q = Math.min(MAX_MEAL_LINE_QUANTITY, (next[id] ?? 0) + delta);
  if (q > 0) next[id] = q;
  else delete next[id];
  return next;
}

export function recordLines(lines: BasketLine[]): MealLine[] {
  return lines.map((l) => ({
    menu_item_id: l.dish.id,
    name: l.dish.name,
    main_category: l.dish.main_category ?? null,
    quantity: l.quantity,
    unit_price_cents: l.unit_price_cents,
    line_total_cents: l.line_total_cents,
  }));
}

// ---- texts ----

export function staffMenuScope(person: StaffPerson, menu: StaffMealDish[]): string {
  const allowed = allowedSet(person);
  if (!allowed) return 'whole staff menu';
  if (allowed.size === 0) return 'no items allowed — ask the owner to update their staff menu';
  const k = menu.filter((d) => allowed.has(d.id)).length;
  return `${k} of ${menu.length} items allowed`;
}

export interface AllowanceLeft {
  text: string;
  exhausted: boolean;
}

export function allowanceLeft(person: StaffPerson): AllowanceLeft {
  const split = remainingStaffMealAllowance(0, person);
  if (split.overMealLimit) return { text: 'Meal limit reached', exhausted: true };
  if (split.remaining_cents > 0) return { text: `${formatStaffMealCents(split.remaining_cents)} left today`, exhausted: false };
  return { text: 'Allowance used', exhausted: true };
}

export function recordedToast(personName: string, meal: Rec): string {
  const charged = amount(meal.charged_cents);
  const split = charged > 0 ? ` · ${formatStaffMealCents(charged)} to payroll` : ' · free';
  const offline = Number(meal.synced) === 0 ? ' (saved offline)' : '';
  return `Staff meal for ${personName}${split}${offline}`;
}

// ---- the day's meals ----

function mealNumber(meal: Rec): number | null {
  const n = Number(meal.meal_number);
  return meal.meal_number !== null && meal.meal_number !== undefined && meal.meal_number !== '' && Number.isInteger(n) && n > 0 ? n : null;
}

export function ticketMealNumber(meal: Rec): string {
  const n = mealNumber(meal);
  return n === null ? '(offline)' : `#${String(n).padStart(4, '0')}`;
}

export function listMealNumber(meal: Rec): string {
  const n = mealNumber(meal);
  return n === null ? 'offline' : `#${String(n).padStart(4, '0')}`;
}

function validDate(v: unknown): Date | null {
  if (typeof v !== 'string' && typeof v !== 'number') return null;
  const d = new Date(v);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function mealTime(v: unknown): string {
  const d = validDate(v);
  return d ? formatTime(d) : '';
}

export function mealDateTime(v: unknown): string {
  const d = validDate(v);
  if (!d) return '';
  return formatDateTime(d);
}

export interface TodayMeal {
  id: string;
  consumerName: string;
  heading: string;
  items: string;
  value: string;
  charge: string;
  chip: 'Cancelled' | 'Sent to payroll' | null;
  cancelled: boolean;
}

export interface MealItem {
  name: string;
  quantity: number;
  main_category: string | null;
}

// A stored meal's items, whatever shape they arrived in.
export function mealItems(raw: unknown): MealItem[] {
  return recordsOf(parsedJson(raw)).map((i) => ({
    name: text(i.name) || text(i.menu_item_name) || text(i.menu_item_id),
    quantity: Math.max(0, Math.trunc(amount(i.quantity))),
    main_category: text(i.main_category) || null,
  }));
}

export function todayMeal(meal: Rec): TodayMeal {
  const cancelled = isCancelledStatus(meal.status);
  const charged = amount(meal.charged_cents);
  const notSynced = Number(meal.synced) === 0 ? ' · not synced' : '';
  const time = mealTime(meal.eaten_at);
  return {
    id: text(meal.id),
    consumerName: text(meal.consumer_name),
    heading: `· ${listMealNumber(meal)}${time ? ` · ${time}` : ''}${notSynced}`,
    items: mealItems(meal.items)
      .map((i) => `${i.quantity} × ${i.name}`)
      .join(', '),
    value: `${formatStaffMealCents(meal.value_cents)} value`,
    charge: charged > 0 ? `${formatStaffMealCents(charged)} to payroll` : 'Free',
    chip: cancelled ? 'Cancelled' : meal.payroll_status === 'sent' ? 'Sent to payroll' : null,
    cancelled,
  };
}

export function todaySummary(meals: Rec[]): string {
  const recorded = meals.filter((m) => !isCancelledStatus(m.status));
  const value = recorded.reduce((sum, m) => sum + Math.round(amount(m.value_cents)), 0);
  return `${recorded.length} ${recorded.length === 1 ? 'meal' : 'meals'} · ${formatStaffMealCents(value)} menu value`;
}
