// Checks of menu, category and recipe changes, run on the page as the admin types and by the
// services before anything is sent. Texts go to printers and phones: trimmed, capped, free of
// control characters. Every error names its field. The cloud checks the same again.
import { parseMoney } from '../data/money';
import type { Json } from './cloudPayload';
import { checkText, foldName } from './textRules';

export const MENU_LIMITS = { itemName: 100, categoryName: 60, slug: 60, sku: 64, barcode: 64, note: 60, notes: 20, ingredientNotes: 200 };
export const MAX_PRICE = 1_000_000;
export const MAX_DISPLAY_ORDER = 10_000;
export const MAX_YIELD = 10_000;
export const MAX_INGREDIENTS = 100;
export const MAX_QUANTITY = 1_000_000;

export interface FieldError {
  field: string;
  message: string;
}

// Ethiopic syllables come in rows of eight, one consonant to a row: its Latin consonant, from U+1200.
const ETHIOPIC_CONSONANTS = [
  'h', 'l', 'h', 'm', 's', 'r', 's', 'sh', 'q', 'qw', 'qh', 'qhw', 'b', 'v', 't', 'ch', 'h', 'hw', 'n', 'ny', '', 'k',
  'kw', 'kh', 'khw', 'w', '', 'z', 'zh', 'y', 'd', 'dd', 'j', 'g', 'gw', 'gg', 't', 'ch', 'p', 'ts', 'ts', 'f', 'p',
];
// The vowel of each place in a row; the two rows without a consonant (አ, ዐ) carry their own.
const ETHIOPIC_VOWELS = ['e', 'u', 'i', 'a', 'e', '', 'o', 'wa'];
const ETHIOPIC_BARE_VOWELS = ['a', 'u', 'i', 'a', 'e', 'i', 'o', 'wa'];

function latinOfEthiopic(text: string): string {
  return text.replace(/[\u1200-\u1357]/gu, (ch) => {
    const n = ch.codePointAt(0)! - 0x1200;
    const consonant = ETHIOPIC_CONSONANTS[n >> 3];
    return consonant + (consonant === '' ? ETHIOPIC_BARE_VOWELS : ETHIOPIC_VOWELS)[n & 7];
  });
}

// A short text that stays the same for the same name.
function stableTag(text: string): string {
  let h = 0x811c9dc5;
  for (const unit of text.normalize('NFC')) {
    h ^= unit.codePointAt(0)!;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(36).padStart(7, '0').slice(0, 7);
}

// Lower-case Latin letters, digits and single dashes, which every till, printer route and the
// cloud take. Amharic is written in Latin letters; a name in a script with no such spelling gets
// "category-" and a tag of the name, so it never lacks a slug.
export function slugFrom(text: string): string {
  const slug = latinOfEthiopic(text)
    .normalize('NFKD')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, MENU_LIMITS.slug)
    .replace(/-+$/, '');
  if (slug !== '' || !/[\p{L}\p{N}]/u.test(text)) return slug;
  return `category-${stableTag(text.trim())}`;
}

class Checker {
  readonly errors: FieldError[] = [];

  fail(field: string, message: string): void {
    if (!this.errors.some((e) => e.field === field)) this.errors.push({ field, message });
  }

  text(v: unknown, field: string, label: string, max: number, required = false): string | null {
    const { value, error } = checkText(v, label, max, required);
    if (error) this.fail(field, error);
    return value;
  }

  whole(v: unknown, field: string, label: string, min: number, max: number): number | null {
    const n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
    if (typeof n !== 'number' || !Number.isInteger(n) || n < min || n > max) {
      this.fail(field, `${label} must be a whole number from ${min} to ${max}`);
      return null;
    }
    return n;
  }
}

function numberOf(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && /^\s*-?\d+(\.\d+)?\s*$/.test(v)) return Number(v);
  return null;
}

function flag(v: unknown): boolean {
  return v === true || v === 1 || v === '1' || v === 'true';
}

function priceOf(c: Checker, v: unknown): number | null {
  // A typed price reads as the money module reads amounts ("12,50" is 12.50, "1,250" is 1250).
  if (typeof v === 'string' && !/^\s*-/.test(v)) {
    const typed = parseMoney(v, { allowZero: true });
    if (!typed.ok) {
      c.fail('price', `Price: ${typed.error}`);
      return null;
    }
    if (typed.birr > MAX_PRICE) c.fail('price', `Price must be at most ${MAX_PRICE}`);
    return typed.birr;
  }
  const n = numberOf(v);
  if (n === null || n < 0) {
    c.fail('price', 'Price must be a number of 0 or more');
    return null;
  }
  if (Math.abs(Math.round(n * 100) - n * 100) > 1e-6) c.fail('price', 'Price has at most two decimals');
  else if (n > MAX_PRICE) c.fail('price', `Price must be at most ${MAX_PRICE}`);
  return Math.round(n * 100) / 100;
}

function notesOf(c: Checker, v: unknown): string[] {
  const list = Array.isArray(v) ? v : typeof v === 'string' ? v.split(/\r?\n|;/) : [];
  const out: string[] = [];
  const seen = new Set<string>();
  list.forEach((n, i) => {
    const t = c.text(n, 'predefined_notes', `Predefined note ${i + 1}`, MENU_LIMITS.note);
    if (t === null || seen.has(foldName(t))) return;
    seen.add(foldName(t));
    out.push(t);
  });
  if (out.length > MENU_LIMITS.notes) c.fail('predefined_notes', `Predefined notes: at most ${MENU_LIMITS.notes}`);
  return out;
}

function isOther(r: Json, selfId: string | null): boolean {
  return selfId === null || String(r.id) !== selfId;
}

export interface CheckResult {
  value: Json;
  errors: FieldError[];
}

export interface ItemContext {
  // The menu as the till holds it, for duplicate names and codes.
  items: Json[];
  categories: Json[];
  // The item being edited; null for a new one.
  selfId: string | null;
}

// A new item (`partial` false) or the members of a change to one that are present.
export function checkMenuItem(input: unknown, ctx: ItemContext, partial = false): CheckResult {
  const c = new Checker();
  const src: Json = input && typeof input === 'object' && !Array.isArray(input) ? (input as Json) : {};
  const has = (k: string) => !partial || k in src;
  const value: Json = {};
  if (has('name')) {
    const name = c.text(src.name, 'name', 'Name', MENU_LIMITS.itemName, true);
    value.name = name;
    if (name !== null && ctx.items.some((i) => isOther(i, ctx.selfId) && foldName(i.name) === foldName(name))) {
      c.fail('name', `A menu item named "${name}" already exists`);
    }
  }
  if (has('price')) value.price = priceOf(c, src.price);
  if (has('category_id')) {
    const id = c.text(src.category_id, 'category_id', 'Category', 100, true);
    if (id !== null && !ctx.categories.some((k) => String(k.id) === id)) c.fail('category_id', 'Category not found');
    value.category_id = id;
  }
  for (const [field, label, max] of [
    ['sku', 'SKU', MENU_LIMITS.sku],
    ['barcode', 'Barcode', MENU_LIMITS.barcode],
  ] as const) {
    if (!(field in src)) continue;
    const code = c.text(src[field], field, label, max);
    value[field] = code;
    if (code !== null && ctx.items.some((i) => isOther(i, ctx.selfId) && i[field] === code)) c.fail(field, `${label} "${code}" is already on another item`);
  }
  if ('predefined_notes' in src) value.predefined_notes = notesOf(c, src.predefined_notes);
  if ('is_available' in src) value.is_available = flag(src.is_available);
  return { value, errors: c.errors };
}

export interface CategoryContext {
  // The categories (or main categories) as the till holds them.
  siblings: Json[];
  // For a category: the main categories it may belong to; null for a main category.
  mains: Json[] | null;
  selfId: string | null;
}

export function checkCategory(input: unknown, ctx: CategoryContext, partial = false): CheckResult {
  const c = new Checker();
  const src: Json = input && typeof input === 'object' && !Array.isArray(input) ? (input as Json) : {};
  const has = (k: string) => !partial || k in src;
  const what = ctx.mains === null ? 'A main category' : 'A category';
  const value: Json = {};
  if (has('name')) {
    const name = c.text(src.name, 'name', 'Name', MENU_LIMITS.categoryName, true);
    value.name = name;
    if (name !== null && ctx.siblings.some((s) => isOther(s, ctx.selfId) && foldName(s.name) === foldName(name))) {
      c.fail('name', `${what} named "${name}" already exists`);
    }
  }
  if (has('slug')) {
    const given = c.text(src.slug, 'slug', 'Slug', MENU_LIMITS.slug);
    let slug = given;
    if (given === null && !partial && typeof value.name === 'string') slug = slugFrom(value.name) || null;
    else if (given !== null && !/^[a-z0-9]+(?:-[a-z0-9]+)*$/.test(given)) c.fail('slug', 'Slug may hold only lower-case letters, digits and single dashes');
    if (slug === null && (partial || typeof value.name === 'string')) c.fail('slug', partial ? 'Slug is required' : 'Slug is required (the name gives none)');
    if (slug !== null && ctx.siblings.some((s) => isOther(s, ctx.selfId) && s.slug === slug)) c.fail('slug', `${what} with the slug "${slug}" already exists`);
    value.slug = slug;
  }
  if ('display_order' in src && src.display_order !== null && src.display_order !== '') {
    value.display_order = c.whole(src.display_order, 'display_order', 'Order', 0, MAX_DISPLAY_ORDER);
  }
  if ('is_active' in src) value.is_active = flag(src.is_active);
  if (ctx.mains !== null && has('main_category_id')) {
    const id = c.text(src.main_category_id, 'main_category_id', 'Main category', 100, true);
    if (id !== null && !ctx.mains.some((m) => String(m.id) === id)) c.fail('main_category_id', 'Main category not found');
    value.main_category_id = id;
  }
  return { value, errors: c.errors };
}

export interface RecipeContext {
  inventory: Json[];
  locations: Json[];
}

// A whole recipe: yield, the location stock is taken from (none: any), and its lines in base
// units, each with a waste share from 0 up to (not including) 1.
export function checkRecipe(input: unknown, ctx: RecipeContext): CheckResult {
  const c = new Checker();
  const src: Json = input && typeof input === 'object' && !Array.isArray(input) ? (input as Json) : {};
  const value: Json = {};
  value.menu_item_id = c.text(src.menu_item_id, 'menu_item_id', 'Menu item', 100, true);
  value.yield_quantity = src.yield_quantity === undefined || src.yield_quantity === null ? 1 : c.whole(src.yield_quantity, 'yield_quantity', 'Yield', 1, MAX_YIELD);
  const location = c.text(src.deduct_from_location_id, 'deduct_from_location_id', 'Stock location', 100);
  if (location !== null && !ctx.locations.some((l) => String(l.id) === location)) c.fail('deduct_from_location_id', 'Stock location not found');
  value.deduct_from_location_id = location;
  value.is_active = src.is_active === undefined ? true : flag(src.is_active);
  const lines = Array.isArray(src.ingredients) ? src.ingredients : [];
  if (lines.length > MAX_INGREDIENTS) c.fail('ingredients', `A recipe has at most ${MAX_INGREDIENTS} ingredients`);
  const seen = new Set<string>();
  value.ingredients = lines.map((raw, i) => {
    const line: Json = raw && typeof raw === 'object' ? (raw as Json) : {};
    const at = `ingredients[${i}]`;
    const label = `Ingredient ${i + 1}`;
    const itemId = c.text(line.inventory_item_id, `${at}.inventory_item_id`, `${label}: inventory item`, 100, true);
    const item = itemId === null ? undefined : ctx.inventory.find((x) => String(x.id) === itemId);
    if (itemId !== null && !item) c.fail(`${at}.inventory_item_id`, `${label}: inventory item not found`);
    if (itemId !== null && item && seen.has(itemId)) c.fail(`${at}.inventory_item_id`, `${label}: ${String(item.name)} is listed twice`);
    if (itemId !== null) seen.add(itemId);
    const q = numberOf(line.quantity);
    if (q === null || q <= 0) c.fail(`${at}.quantity`, `${label}: quantity must be more than 0`);
    else if (q > MAX_QUANTITY) c.fail(`${at}.quantity`, `${label}: quantity must be at most ${MAX_QUANTITY}`);
    const w = line.waste_factor === undefined || line.waste_factor === null || line.waste_factor === '' ? 0 : numberOf(line.waste_factor);
    if (w === null || w < 0 || w >= 1) c.fail(`${at}.waste_factor`, `${label}: waste must be from 0 up to (not including) 1`);
    const out: Json = {
      inventory_item_id: itemId,
      quantity: q,
      waste_factor: w ?? 0,
      is_optional: flag(line.is_optional),
      notes: c.text(line.notes, `${at}.notes`, `${label}: notes`, MENU_LIMITS.ingredientNotes),
    };
    if (typeof line.id === 'string' && line.id !== '') out.id = line.id;
    return out;
  });
  return { value, errors: c.errors };
}
