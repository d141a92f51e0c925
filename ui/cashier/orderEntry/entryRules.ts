// What the order-entry page shows of the hook's state: money on tiles and in the cart, the cart's
// figures and destination, the note chips, the in-cart quantities of the tiles, the filters badge
// and the submit label. Pure, so the page's rules are tested without drawing it.
import { formatMoney } from '../../data/money';
import { orderDisplayNumber } from '../../data/orderLabels';
import { numberOf, recordOf, textOf, type Rec } from '../values';
import { priceOf, TAKEAWAY, ALL, type PricedLine } from './cartRules';

// The cart's money (1,250.00 Birr).
export const formatEntryCurrency = (value: unknown): string => formatMoney(value);

// A tile's money; a price below 0 reads 0.
export function tilePrice(value: unknown): string {
  const n = numberOf(value);
  return formatMoney(n !== null && n > 0 ? n : 0);
}

// "Take Away", "Table #4", or null while nothing is chosen.
export function tableLabel(selectedTable: string): string | null {
  if (!selectedTable) return null;
  return selectedTable === TAKEAWAY ? 'Take Away' : `Table #${selectedTable}`;
}

// What an order being added to goes to, for the cart's pill: its delivery method, take-away or
// table, else the order itself; never "No table", since nothing is chosen on this page.
export function existingOrderDestination(order: Rec): string {
  const meta = recordOf(order.meta) ?? {};
  if (textOf(order.delivery_method_id) || order.type === 'delivery') return textOf(order.order_type_label) ?? 'Delivery';
  if ([true, 1, '1'].includes(order.is_takeaway as never) || meta.is_takeaway === true) return 'Take Away';
  const table = textOf(order.table_number);
  if (table) return `Table #${table}`;
  return `Order ${orderDisplayNumber(order)}`;
}

export interface SummaryFigures {
  itemCount: number;
  discount: number;
  blocked: boolean;
  destination: string | null;
}

function countedQuantity(l: PricedLine): number {
  return Number.isFinite(l.quantity) && l.quantity > 0 ? l.quantity : 0;
}

// The pieces in the cart (the summary's count and the floating cart button's badge).
export function cartItemCount(lines: readonly PricedLine[]): number {
  return lines.reduce((n, l) => n + countedQuantity(l), 0);
}

export function summaryFigures(lines: readonly PricedLine[], input: { forceTableSelection: boolean; selectedTable: string; methodName: string | null }): SummaryFigures {
  let cents = 0;
  for (const l of lines) {
    const qty = countedQuantity(l);
    const price = priceOf(l.price);
    const list = l.list_price === undefined ? price : priceOf(l.list_price);
    if (list > price) cents += Math.round((list - price) * 100) * qty;
  }
  const method = input.methodName?.trim() ? input.methodName : null;
  return {
    itemCount: cartItemCount(lines),
    discount: cents / 100,
    blocked: input.forceTableSelection && !input.selectedTable && !method,
    destination: method ?? tableLabel(input.selectedTable),
  };
}

// A line's note as parts: split at commas, trimmed, blanks dropped.
export function noteParts(note: string | undefined): string[] {
  return (note ?? '')
    .split(',')
    .map((p) => p.trim())
    .filter(Boolean);
}

export function chipOn(note: string | undefined, chip: string): boolean {
  const key = chip.trim().toLowerCase();
  return noteParts(note).some((p) => p.toLowerCase() === key);
}

// The chips a line offers: menu data may repeat a note (in another case) or hold blanks.
export function noteChips(notes: readonly string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const n of notes) {
    const text = typeof n === 'string' ? n.trim() : '';
    const key = text.toLowerCase();
    if (!text || seen.has(key)) continue;
    seen.add(key);
    out.push(text);
  }
  return out;
}

// On: every part equal to the chip (any case) goes; off: the chip's text is appended.
export function toggleChip(note: string | undefined, chip: string): string {
  const parts = noteParts(note);
  const key = chip.trim().toLowerCase();
  const next = chipOn(note, chip) ? parts.filter((p) => p.toLowerCase() !== key) : [...parts, chip.trim()];
  return next.join(', ');
}

// Menu item id -> quantity in the cart, built once per cart change.
export function inCartQuantities(lines: readonly PricedLine[]): ReadonlyMap<string, number> {
  const map = new Map<string, number>();
  for (const l of lines) map.set(String(l.menu_item_id), l.quantity);
  return map;
}

export function activeFilterCount(input: { selectedTable: string; hideTableControls: boolean; main: string; sub: string; showSubCategories: boolean }): number {
  let n = 0;
  if (input.selectedTable && !input.hideTableControls) n += 1;
  if (input.main !== ALL) n += 1;
  if (input.sub !== ALL && input.showSubCategories) n += 1;
  return n;
}

// "Send delivery" (" for " the recipient) while a method is chosen; else the panel's own label.
export function submitLabelOf(methodId: string, recipientName: string): string | undefined {
  if (!methodId) return undefined;
  const name = recipientName.trim();
  return name ? `Send delivery for ${name}` : 'Send delivery';
}
