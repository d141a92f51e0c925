// What the add-items dialog decides without React: which menu items it offers and under which
// category, the picked lines and their quantities, the totals and what is sent to the orders
// service. Menu and order records come from storage and the cloud, so every field is read loosely.
import { birrOf, centsOf, centsToBirr } from '../../data/money';
import { isCancelledStatus } from '../../data/statusWords';
export type Rec = Record<string, any>;

export const MAX_ADD_QUANTITY = 9999;
export const ALL_CATEGORIES = 'all';
export const OTHER_CATEGORY = 'Other';
export const NOTHING_PICKED_TEXT = 'Please add at least one item';
export const ADDED_TEXT = 'Items added to order successfully!';
export const FORBIDDEN_TEXT = 'Only the staff member who created this order can add items to it.';
export const ADD_FAILED_TEXT = 'Failed to add items';

export interface PickedLine {
  menu_item_id: string;
  menu_item_name: string;
  price: number;
  main_category?: string;
  quantity: number;
}

export interface MenuEntry {
  id: string;
  name: string;
  description: string;
  price: number;
  category: string;
  mainCategory?: string;
}

export interface CategoryCount {
  name: string;
  picked: number;
}

export interface ItemGroup {
  category: string;
  items: MenuEntry[];
}

function isRecord(v: unknown): v is Rec {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

export function textOf(v: unknown): string {
  return v === null || v === undefined ? '' : typeof v === 'object' ? '' : String(v);
}

// A count from a loosely typed field (a quantity, not money); anything unreadable is 0.
export function countOf(v: unknown): number {
  const n = typeof v === 'number' ? v : parseFloat(textOf(v));
  return Number.isFinite(n) ? n : 0;
}

// A quantity as typed or stepped: a whole number within 0 and the maximum; anything else is 0.
export function clampQuantity(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && /^\s*\d+\s*$/.test(value) ? Number(value) : NaN;
  if (!Number.isFinite(n) || n <= 0) return 0;
  return Math.min(MAX_ADD_QUANTITY, Math.floor(n));
}

// The quantity field takes digits only; null means the input is refused and the field keeps its value.
export function quantityFromField(typed: string): number | null {
  if (!/^\d*$/.test(typed)) return null;
  return clampQuantity(typed === '' ? 0 : typed);
}

function unavailable(v: unknown): boolean {
  return v === false || v === 0 || v === '0' || v === 'false';
}

// The menu list of a `getCafeMenu` answer: `menuItems` inside `data`, else at the top, else `data`.
export function menuListOf(answer: unknown): unknown[] {
  const body = isRecord(answer) && 'data' in answer ? answer.data : answer;
  if (!isRecord(body) && !Array.isArray(body)) return [];
  if (Array.isArray(body)) return body;
  const inner = body.data;
  if (isRecord(inner) && Array.isArray(inner.menuItems)) return inner.menuItems;
  if (Array.isArray(body.menuItems)) return body.menuItems;
  return Array.isArray(inner) ? inner : [];
}

export function categoryOf(item: Rec): string {
  const meta = isRecord(item.meta) ? item.meta : {};
  const metaSub = isRecord(meta.sub_category) ? meta.sub_category.name : meta.sub_category;
  for (const v of [item.category, item.sub_category, metaSub]) {
    const name = isRecord(v) ? textOf(v.name).trim() : textOf(v).trim();
    if (name) return name;
  }
  return OTHER_CATEGORY;
}

// The available items of the menu as entries; records without an id are dropped.
export function menuEntries(list: unknown): MenuEntry[] {
  if (!Array.isArray(list)) return [];
  const out: MenuEntry[] = [];
  for (const raw of list) {
    if (!isRecord(raw)) continue;
    const id = textOf(raw.id);
    if (!id) continue;
    if (unavailable(raw.is_available ?? raw.available)) continue;
    const meta = isRecord(raw.meta) ? raw.meta : {};
    const main = textOf(meta.main_category) || textOf(raw.main_category);
    out.push({
      id,
      name: textOf(raw.name) || 'Item',
      description: textOf(raw.description),
      price: birrOf(raw.price),
      category: categoryOf(raw),
      ...(main ? { mainCategory: main } : {}),
    });
  }
  return out;
}

// Categories in the order they first occur, each with the number of distinct items picked in it.
export function categoryCounts(menu: MenuEntry[], lines: PickedLine[]): CategoryCount[] {
  const picked = new Set(lines.filter((l) => l.quantity > 0).map((l) => l.menu_item_id));
  const counts = new Map<string, number>();
  for (const item of menu) {
    counts.set(item.category, (counts.get(item.category) ?? 0) + (picked.has(item.id) ? 1 : 0));
  }
  return [...counts].map(([name, n]) => ({ name, picked: n }));
}

// What the grid shows: a search ignores the category choice; groups keep the menu's category order.
export function visibleGroups(menu: MenuEntry[], search: string, category: string): ItemGroup[] {
  const term = search.trim().toLowerCase();
  const shown = term
    ? menu.filter((i) => [i.name, i.description, i.category].join(' ').toLowerCase().includes(term))
    : category === ALL_CATEGORIES
      ? menu
      : menu.filter((i) => i.category === category);
  const groups = new Map<string, MenuEntry[]>();
  for (const item of shown) {
    const g = groups.get(item.category);
    if (g) g.push(item);
    else groups.set(item.category, [item]);
  }
  return [...groups].map(([name, items]) => ({ category: name, items }));
}

export function quantityOf(lines: PickedLine[], itemId: string): number {
  return lines.find((l) => l.menu_item_id === itemId)?.quantity ?? 0;
}

// Sets an item's quantity: 0 removes its line, an existing line takes the new quantity, else a
// line is appended.
export function setQuantity(lines: PickedLine[], item: MenuEntry, value: unknown): PickedLine[] {
  const quantity = clampQuantity(value);
  const at = lines.findIndex((l) => l.menu_item_id === item.id);
  if (quantity === 0) return at < 0 ? lines : lines.filter((_, i) => i !== at);
  if (at >= 0) return lines.map((l, i) => (i === at ? { ...l, quantity } : l));
  const line: PickedLine = { menu_item_id: item.id, menu_item_name: item.name, price: item.price, quantity };
  if (item.mainCategory) line.main_category = item.mainCategory;
  return [...lines, line];
}

export function addedTotals(lines: PickedLine[]): { amount: number; units: number; lines: number } {
  let total = 0;
  let units = 0;
  for (const l of lines) {
    total += centsOf(l.price * l.quantity);
    units += l.quantity;
  }
  return { amount: centsToBirr(total), units, lines: lines.length };
}

export interface AdditionPayload {
  items: { menu_item_id: string; menu_item_name: string; quantity: number; unit_price: number; subtotal: number; main_category?: string }[];
  updated_by: string | null;
  addition_id: string;
}

export function additionPayload(lines: PickedLine[], userId: unknown, additionId: string): AdditionPayload {
  return {
    items: lines.map((l) => ({
      menu_item_id: l.menu_item_id,
      menu_item_name: l.menu_item_name,
      quantity: l.quantity,
      unit_price: l.price,
      subtotal: birrOf(l.price * l.quantity),
      ...(l.main_category ? { main_category: l.main_category } : {}),
    })),
    updated_by: textOf(userId) || null,
    addition_id: additionId,
  };
}

// The toast for a failed addition: the answer's own message, else the 403 text, else the generic one.
export function addFailureText(status: number | undefined, body: unknown): string {
  const message = isRecord(body) ? body.message : undefined;
  if (typeof message === 'string' && message.trim() !== '') return message;
  if (status === 403) return FORBIDDEN_TEXT;
  return ADD_FAILED_TEXT;
}

// An answer of 400 or more is a refusal even when it was not thrown.
export function answeredFailure(answer: unknown): { status: number; body: unknown } | null {
  if (!isRecord(answer)) return null;
  const status = Number(answer.status);
  return Number.isFinite(status) && status >= 400 ? { status, body: answer.data } : null;
}

export interface ExistingLine {
  key: string;
  quantity: number;
  name: string;
  amount: number;
}

// The order's lines that still stand, as the order panel lists them.
export function existingLines(order: Rec | null | undefined): ExistingLine[] {
  const items = Array.isArray(order?.items) ? (order!.items as unknown[]) : [];
  const out: ExistingLine[] = [];
  items.forEach((raw, i) => {
    if (!isRecord(raw) || isCancelledStatus(raw.status)) return;
    const quantity = countOf(raw.quantity);
    const subtotal = raw.subtotal === undefined || raw.subtotal === null || raw.subtotal === '' ? NaN : birrOf(raw.subtotal);
    out.push({
      key: textOf(raw.id) || `line-${i}`,
      quantity,
      name: textOf(raw.menu_item_name) || textOf(raw.name) || 'Item',
      amount: Number.isFinite(subtotal) ? subtotal : birrOf(birrOf(raw.unit_price) * quantity),
    });
  });
  return out;
}

export function orderTotal(order: Rec | null | undefined): number {
  return birrOf(order?.total_amount);
}

export function plural(n: number, one: string, many: string): string {
  return n === 1 ? one : many;
}

