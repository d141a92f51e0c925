// The pure rules of order entry: delivery-method pricing, the menu as the grid shows it
// (normalisation, slugs, category matches and counts, the signature that keeps an unchanged menu),
// cart operations, the total, and the order payload with its destination fields.
// Outside input (menu rows, method terms, stored orders) is read leniently and never throws.
import { birrOf, centsOf } from '../../data/money';
import { parsedJson, recordOf, recordsOf, textOf, type Rec } from '../values';
import { isCancelledStatus } from '../../data/statusWords';
import { checkPhone } from '../../services/textRules';

export const ITEM_NOTE_MAX = 200;
export const ORDER_NOTE_MAX = 300;
export const TAKEAWAY = 'takeaway';
export const ALL = 'all';

// ---- numbers --------------------------------------------------------------------------------

const DECIMAL_TEXT = /^\s*-?(\d+(\.\d*)?|\.\d+)\s*$/;

// A finite number, or a plain decimal text ("45.50"); anything else (other texts, hex, flags,
// objects, NaN, infinities) reads null.
function decimalOf(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && DECIMAL_TEXT.test(v)) {
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

// A price in Birr: junk and negative values read 0, so a bad row can never lower a total.
export function priceOf(v: unknown): number {
  const n = decimalOf(v);
  return n !== null && n > 0 ? n : 0;
}


function wholeQuantity(v: unknown): number {
  const n = decimalOf(v);
  return n !== null && n > 0 ? Math.floor(n) : 0;
}

// ---- delivery method terms ------------------------------------------------------------------

export type ItemDiscount = { type: 'none'; value: 0 } | { type: 'percent'; value: number } | { type: 'fixed'; value: number };

export interface DeliveryMethod {
  id: string;
  display_name: string;
  default_discount_percent?: unknown;
  item_discounts?: unknown;
  [member: string]: unknown;
}

// A non-finite or non-numeric percent counts as 0; the rest is kept within 0..100.
export function clampPercent(v: unknown): number {
  const n = decimalOf(v) ?? 0;
  return Math.min(100, Math.max(0, n));
}

function isPlainMap(v: unknown): v is Rec {
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return false;
  const proto = Object.getPrototypeOf(v);
  return proto === Object.prototype || proto === null;
}

export function normalizeItemDiscounts(raw: unknown): Record<string, ItemDiscount> {
  const out: Record<string, ItemDiscount> = {};
  if (!isPlainMap(raw)) return out;
  for (const [key, value] of Object.entries(raw)) {
    if (key.trim() === '' || !isPlainMap(value)) continue;
    const type = typeof value.type === 'string' ? value.type.trim().toLowerCase() : '';
    if (type === 'none') out[key] = { type: 'none', value: 0 };
    else if (type === 'percent') out[key] = { type: 'percent', value: birrOf(clampPercent(value.value)) };
    else if (type === 'fixed') out[key] = { type: 'fixed', value: Math.max(0, Math.round(decimalOf(value.value) ?? 0)) };
  }
  return out;
}

// The method records of a settings answer: records with an id; the rest are left out.
export function normalizeDeliveryMethods(raw: unknown): DeliveryMethod[] {
  const out: DeliveryMethod[] = [];
  for (const m of recordsOf(raw)) {
    const id = textOf(m.id);
    if (!id) continue;
    out.push({ ...m, id, display_name: textOf(m.display_name) ?? textOf(m.name) ?? id });
  }
  return out;
}

export function hasDeliveryDiscount(method: unknown): boolean {
  const m = recordOf(method);
  if (!m) return false;
  if (clampPercent(m.default_discount_percent) > 0) return true;
  return Object.values(normalizeItemDiscounts(m.item_discounts)).some((d) => d.type !== 'none' && d.value > 0);
}

// The price of one menu item under a method's terms. It never exceeds the menu price: an item
// without terms of its own under a 0 % default keeps its price, decimals and all, and rounding a
// real percent discount to whole Birr cannot lift a price above where it started.
export function deliveryDiscountedPrice(method: unknown, menuItemId: unknown, price: unknown): number {
  const p = priceOf(price);
  const m = recordOf(method);
  if (!m || p <= 0) return p;
  const id = textOf(menuItemId);
  const entry = id ? normalizeItemDiscounts(m.item_discounts)[id] : undefined;
  if (entry?.type === 'none') return p;
  if (entry?.type === 'fixed') return birrOf(Math.max(0, p - entry.value));
  const percent = entry?.type === 'percent' ? entry.value : clampPercent(m.default_discount_percent);
  if (percent <= 0) return p;
  // Rounded once, straight to whole Birr: a half is lifted past float noise (45 at 10 % is 41),
  // while 4.495 stays 4 (rounding to cents first would make it 4.50 and then 5).
  const discounted = Math.round((p * (100 - percent)) / 100 + 1e-9);
  return Math.min(p, Math.max(0, discounted));
}

// The discount a stored delivery order got: the positive list-minus-unit differences of its
// live lines.
export function listPriceDiscountTotal(items: unknown): number {
  let total = 0;
  for (const item of recordsOf(items)) {
    if (isCancelledStatus(item.status)) continue;
    if (item.list_unit_price === null || item.list_unit_price === undefined) continue;
    const diff = priceOf(item.list_unit_price) - priceOf(item.unit_price);
    if (diff > 0) total += diff * (decimalOf(item.quantity) ?? 0);
  }
  return birrOf(Math.max(0, total));
}

// ---- menu -----------------------------------------------------------------------------------

export interface ItemCategory {
  name: string;
  slug: string;
  type: string;
}

export interface MenuItem {
  id: string;
  name: string;
  price: number;
  category: string;
  sub_category: string;
  main_category: string;
  is_available: boolean;
  sku: string;
  barcode: string;
  categories: ItemCategory[];
  predefined_notes: string[];
  [member: string]: unknown;
}

export function slugOf(text: unknown): string {
  const t = typeof text === 'string' ? text : typeof text === 'number' ? String(text) : '';
  // Letters of any script keep their marks (Ethiopic, Devanagari); everything else separates.
  return t
    .trim()
    .toLowerCase()
    .replace(/[^\p{L}\p{M}\p{N}]+/gu, '-')
    .replace(/^-+|-+$/g, '');
}

function flagOf(v: unknown): boolean | null {
  if (typeof v === 'boolean') return v;
  if (v === 0 || v === '0' || v === 'false') return false;
  if (v === 1 || v === '1' || v === 'true') return true;
  return null;
}

function notesOf(v: unknown): string[] | null {
  if (!Array.isArray(v)) return null;
  return v.map((n) => textOf(n)).filter((n): n is string => n !== null);
}

function categoriesOf(v: unknown): ItemCategory[] {
  const out: ItemCategory[] = [];
  for (const c of recordsOf(v)) {
    const name = textOf(c.name) ?? '';
    const slug = textOf(c.slug) ?? '';
    if (!name && !slug) continue;
    out.push({ name, slug, type: textOf(c.type) ?? '' });
  }
  return out;
}

// One menu row as the grid keeps it; null for a row without an id or one that is not available.
export function normalizeMenuItem(raw: unknown): MenuItem | null {
  const r = recordOf(raw);
  const id = textOf(r?.id);
  if (!r || !id) return null;
  const meta = recordOf(parsedJson(r.meta)) ?? {};
  const available = typeof r.is_available === 'boolean' ? r.is_available : r.available === undefined || r.available === null ? true : flagOf(r.available) !== false;
  if (!available) return null;
  const category = textOf(r.category) ?? '';
  return {
    ...r,
    id,
    name: textOf(r.name) ?? '',
    price: priceOf(r.price),
    category,
    sub_category: textOf(meta.sub_category) ?? textOf(r.sub_category) ?? category,
    main_category: textOf(meta.main_category) ?? textOf(r.main_category) ?? '',
    is_available: true,
    sku: textOf(r.sku) ?? '',
    barcode: textOf(r.barcode) ?? '',
    categories: categoriesOf(parsedJson(r.categories)),
    predefined_notes: notesOf(r.predefined_notes) ?? notesOf(parsedJson(meta.predefined_notes)) ?? [],
  };
}

export function normalizeMenu(raw: unknown): MenuItem[] {
  if (!Array.isArray(raw)) return [];
  const out: MenuItem[] = [];
  for (const row of raw) {
    const item = normalizeMenuItem(row);
    if (item) out.push(item);
  }
  return out;
}

export function menuSignature(items: readonly MenuItem[]): string {
  return items.map((i) => [i.id, i.name, i.price, i.is_available].join(':')).join('|');
}

// The previous list object when nothing the grid shows has changed, so nothing downstream
// recomputes or redraws.
export function keepUnchangedMenu(previous: MenuItem[], next: MenuItem[]): MenuItem[] {
  return previous === next || menuSignature(previous) === menuSignature(next) ? previous : next;
}

export function itemCategoriesOf(item: MenuItem): ItemCategory[] {
  if (item.categories.length > 0) return item.categories;
  const name = item.main_category || item.category || 'cafe';
  return [{ name, slug: slugOf(name), type: 'main' }];
}

export function categoryMatches(item: MenuItem, key: string): boolean {
  if (key === ALL) return true;
  const wanted = slugOf(key);
  if (!wanted) return false;
  const slugs = [item.main_category, item.category, item.sub_category].map(slugOf);
  for (const c of itemCategoriesOf(item)) slugs.push(slugOf(c.slug || c.name));
  return slugs.includes(wanted);
}

function inMain(item: MenuItem, main: string): boolean {
  return categoryMatches(item, main) || item.main_category === main;
}

function subKeyOf(item: MenuItem): string {
  return item.category || item.sub_category;
}

export function searchTextOf(item: MenuItem): string {
  const parts = [item.name, item.category, item.sub_category, item.main_category, item.sku, item.barcode];
  for (const c of itemCategoriesOf(item)) parts.push(c.name, c.slug);
  return parts
    .filter((p) => p !== '')
    .join(' ')
    .toLowerCase();
}

export interface MenuFilter {
  search: string;
  main: string;
  sub: string;
}

export function filterMenu(items: MenuItem[], { search, main, sub }: MenuFilter): MenuItem[] {
  let out = main === ALL ? items : items.filter((i) => categoryMatches(i, main));
  const q = search.trim().toLowerCase();
  if (q) out = out.filter((i) => searchTextOf(i).includes(q));
  if (sub !== ALL) out = out.filter((i) => subKeyOf(i) === sub);
  return out;
}

export interface CategoryEntry {
  id: string;
  label: string;
  count: number;
}

function capitalised(key: string): string {
  const [first = '', ...rest] = [...key];
  return first.toUpperCase() + rest.join('');
}

export function mainCategoriesOf(items: MenuItem[]): CategoryEntry[] {
  const keys: string[] = [];
  for (const item of items) {
    const firstMain = itemCategoriesOf(item).find((c) => c.type === 'main');
    const key = item.main_category || (firstMain ? slugOf(firstMain.slug || firstMain.name) : '') || item.category;
    if (key && !keys.includes(key)) keys.push(key);
  }
  return keys.map((key) => ({ id: key, label: capitalised(key), count: items.filter((i) => inMain(i, key)).length }));
}

function itemsInMain(items: MenuItem[], main: string): MenuItem[] {
  return main === ALL ? items : items.filter((i) => inMain(i, main));
}

export function subCategoriesOf(items: MenuItem[], main: string): CategoryEntry[] {
  const scope = itemsInMain(items, main);
  const keys: string[] = [];
  for (const item of scope) {
    const key = subKeyOf(item);
    if (key && !keys.includes(key)) keys.push(key);
  }
  return keys.map((key) => ({ id: key, label: key, count: scope.filter((i) => subKeyOf(i) === key).length }));
}

export function mainFilteredCount(items: MenuItem[], main: string): number {
  return itemsInMain(items, main).length;
}

// ---- cart -----------------------------------------------------------------------------------

export interface CartLine {
  menu_item_id: string;
  menu_item_name: string;
  price: number;
  quantity: number;
  main_category: string;
  predefined_notes: string[];
  note?: string;
}

export interface PricedLine extends CartLine {
  list_price?: number;
}

// Each operation hands back the same list when nothing changed, so a no-op redraws nothing.
export function addLine(cart: CartLine[], item: MenuItem): CartLine[] {
  const id = textOf(item?.id);
  if (!id) return cart;
  if (cart.some((l) => l.menu_item_id === id)) return cart.map((l) => (l.menu_item_id === id ? { ...l, quantity: l.quantity + 1 } : l));
  return [
    ...cart,
    {
      menu_item_id: id,
      menu_item_name: item.name,
      price: priceOf(item.price),
      quantity: 1,
      main_category: item.main_category,
      predefined_notes: Array.isArray(item.predefined_notes) ? item.predefined_notes : [],
    },
  ];
}

export function removeLine(cart: CartLine[], menuItemId: unknown): CartLine[] {
  const id = textOf(menuItemId);
  const next = cart.filter((l) => l.menu_item_id !== id);
  return next.length === cart.length ? cart : next;
}

export function changeQuantity(cart: CartLine[], menuItemId: unknown, step: unknown): CartLine[] {
  const id = textOf(menuItemId);
  const s = decimalOf(step);
  if (!id || s === null || !Number.isInteger(s)) return cart;
  const line = cart.find((l) => l.menu_item_id === id);
  if (!line || line.quantity + s <= 0 || s === 0) return cart;
  return cart.map((l) => (l === line ? { ...l, quantity: l.quantity + s } : l));
}

export function setLineNote(cart: CartLine[], menuItemId: unknown, note: unknown): CartLine[] {
  const id = textOf(menuItemId);
  const text = (typeof note === 'string' ? note : '').slice(0, ITEM_NOTE_MAX);
  const line = cart.find((l) => l.menu_item_id === id);
  if (!line || (line.note ?? '') === text) return cart;
  return cart.map((l) => (l === line ? { ...l, note: text } : l));
}

export function pricedLines(cart: CartLine[], method: unknown): PricedLine[] {
  if (!hasDeliveryDiscount(method)) return cart;
  return cart.map((l) => ({ ...l, list_price: l.price, price: deliveryDiscountedPrice(method, l.menu_item_id, l.price) }));
}

export function calculateTotal(lines: readonly { price: unknown; quantity: unknown }[]): string {
  let cents = 0;
  for (const l of lines) cents += centsOf(priceOf(l.price)) * wholeQuantity(l.quantity);
  return (cents / 100).toFixed(2);
}

// ---- waiter and mode ------------------------------------------------------------------------

export interface WaiterRecord {
  id: string;
  username?: string;
  full_name?: string;
  name?: string;
  role?: string;
  is_active?: boolean;
  [member: string]: unknown;
}

function waiterOf(v: unknown): WaiterRecord | null {
  const w = recordOf(v);
  const id = textOf(w?.id);
  return w && id ? { ...w, id } : null;
}

// The navigation state's waiter, else the stored one; unreadable storage is no waiter.
export function resolveWaiter(stateWaiter: unknown, stored: string | null): WaiterRecord | null {
  const fromState = waiterOf(stateWaiter);
  if (fromState) return fromState;
  if (!stored) return null;
  return waiterOf(parsedJson(stored));
}

export function resolveDeliveryMode(stateFlag: unknown, stored: string | null): boolean {
  return stateFlag === true || stored === '1';
}

export function waiterNameOf(waiter: WaiterRecord | null, deliveryMode: boolean): string {
  if (deliveryMode) return 'Delivery';
  return textOf(waiter?.full_name) ?? textOf(waiter?.name) ?? textOf(waiter?.username) ?? '';
}

// ---- submit ---------------------------------------------------------------------------------

export interface DestinationInput {
  method: DeliveryMethod | null;
  selectedTable: string;
  placeId: string;
  address: string;
  recipientName: string;
  recipientPhone: string;
}

// A delivery customer's phone is kept as typed; one that is not a phone number is refused.
export function customerPhoneProblem(phone: string): string | null {
  return checkPhone(phone, 'Customer phone').error ?? null;
}

// Why a new order cannot be placed yet, or null. Add mode applies neither rule.
export function destinationProblem(input: { deliveryMode: boolean; method: DeliveryMethod | null; forceTable: boolean; selectedTable: string; recipientPhone?: string }): string | null {
  if (input.deliveryMode && !input.method) return 'Select a delivery method';
  const phone = input.method ? customerPhoneProblem(input.recipientPhone ?? '') : null;
  if (phone) return phone;
  if (input.forceTable && !input.selectedTable.trim() && !input.method) return 'Table selection is mandatory.';
  return null;
}

export function destinationFields({ method, selectedTable, placeId, address, recipientName, recipientPhone }: DestinationInput): Rec {
  if (method) {
    const out: Rec = { delivery_method_id: method.id, order_type_label: method.display_name };
    const put = (key: string, v: string) => {
      if (v.trim()) out[key] = v.trim();
    };
    put('delivery_place_id', placeId);
    put('delivery_address', address);
    put('recipient_name', recipientName);
    put('recipient_phone', recipientPhone);
    return out;
  }
  const table = selectedTable.trim();
  if (table === TAKEAWAY) return { order_type_label: 'Take Away', is_takeaway: true };
  if (table) return { order_type_label: `Table ${table}`, table_number: table };
  return {};
}

export function orderItemsPayload(lines: PricedLine[]): Rec[] {
  return lines.map((l) => {
    const quantity = Math.max(1, wholeQuantity(l.quantity));
    const unit = priceOf(l.price);
    const item: Rec = {
      menu_item_id: l.menu_item_id,
      menu_item_name: l.menu_item_name,
      quantity,
      unit_price: unit,
    };
    if (l.list_price !== undefined) item.list_unit_price = priceOf(l.list_price);
    item.subtotal = birrOf(unit * quantity);
    item.main_category = l.main_category || 'cafe';
    item.item_type = l.main_category || 'cafe';
    const note = (l.note ?? '').trim().slice(0, ITEM_NOTE_MAX);
    if (note) item.note = note;
    return item;
  });
}

export interface OrderPayloadInput extends DestinationInput {
  lines: PricedLine[];
  waiterId: string | null;
  userId: string | null;
  notes: string;
}

export function orderPayload(input: OrderPayloadInput): Rec {
  const { waiterId, userId } = input;
  const payload: Rec = {};
  if (waiterId) {
    payload.employee_id = waiterId;
    payload.waiter_id = waiterId;
  } else if (userId) payload.cashier_id = userId;
  const creator = userId ?? waiterId;
  if (creator) payload.created_by_id = creator;
  payload.type = 'cafe';
  payload.items = orderItemsPayload(input.lines);
  payload.total_amount = Number(calculateTotal(input.lines));
  const notes = input.notes.trim().slice(0, ORDER_NOTE_MAX);
  if (notes) payload.notes = notes;
  return { ...payload, ...destinationFields(input) };
}

// A service answer that reports a refusal (status 400 or more, or an error body) instead of
// rejecting: its status and message; null for a success.
export function answeredRefusal(answer: unknown): { status: number | undefined; message: string | undefined } | null {
  const a = recordOf(answer);
  const status = typeof a?.status === 'number' ? a.status : undefined;
  const body = recordOf(a?.data);
  if ((status ?? 200) < 400 && textOf(body?.status)?.toLowerCase() !== 'error') return null;
  return { status, message: textOf(body?.message) ?? undefined };
}

export const ADD_FORBIDDEN_TEXT = 'Only the staff member who created this order can add items to it.';

// The error toast of a rejected create or add.
export function submitFailureText(status: number | undefined, message: string | undefined, addMode: boolean): string {
  if (addMode) return status === 403 ? ADD_FORBIDDEN_TEXT : 'Failed to add items';
  if (status === 409) return message || 'Not enough inventory';
  return 'Failed to create order';
}

// The error toast of an addition the service answered with a refusal: its own message (the
// order being gone, say) tells the cashier more than the generic text.
export function addRefusalText(refusal: { status: number | undefined; message: string | undefined }): string {
  return refusal.status === 403 ? ADD_FORBIDDEN_TEXT : (refusal.message ?? 'Failed to add items');
}
