// The pure parts of the delivery details form: what each method saves on the cart, when the form
// shows, which saved address the typed one is, when the place and address fields show, and the
// texts of the summary card and the saved-address list.
import { centsOf, centsToBirr, formatMoney } from '../../data/money';
import { deliveryDiscountedPrice, priceOf, type DeliveryMethod } from './cartRules';
import type { Place, SavedAddress } from './useOrderEntry';
import { numberOf } from '../values';

// The saved-address selector's entry for typing a new address.
export const NEW_ADDRESS_VALUE = '__new_address__';
export const NO_CUSTOMER_TEXT = 'No customer details';

interface SavingsLine {
  menu_item_id: unknown;
  price: unknown;
  list_price?: unknown;
  quantity: unknown;
}

// What a method takes off the cart: the positive menu-minus-method differences per line. The
// menu price is the line's list price when the cart is already priced by another method.
export function methodSavings(lines: readonly SavingsLine[], method: DeliveryMethod | null | undefined): number {
  if (!method || !Array.isArray(lines)) return 0;
  let cents = 0;
  for (const line of lines) {
    if (!line || typeof line !== 'object') continue;
    const list = priceOf(line.list_price ?? line.price);
    const diff = list - deliveryDiscountedPrice(method, line.menu_item_id, list);
    if (diff > 0) cents += centsOf(diff) * (numberOf(line.quantity) ?? 0);
  }
  return cents > 0 ? centsToBirr(cents) : 0;
}

export function savingsByMethod(lines: readonly SavingsLine[], methods: readonly DeliveryMethod[]): Map<string, number> {
  const out = new Map<string, number>();
  for (const m of methods) out.set(m.id, methodSavings(lines, m));
  return out;
}

// A bare number, unlike the cart's money: it follows the method's name, and the cart's total
// right below says the currency.
export function formatSavings(amount: number): string {
  return formatMoney(amount);
}

// " · saves 1,250.00 Birr" after a method's name, nothing when it saves nothing.
export function savesSuffix(amount: number): string {
  return amount > 0 ? ` · saves ${formatSavings(amount)}` : '';
}

export function formShown(input: { deliveryOnly: boolean; selectedDeliveryMethodId: string; opened: boolean; selectedTable: string }): boolean {
  return input.deliveryOnly || input.selectedDeliveryMethodId !== '' || (input.opened && input.selectedTable === '');
}

export function isReturning(suggestions: readonly SavedAddress[]): boolean {
  return suggestions.length > 0;
}

export function matchedSuggestionIndex(suggestions: readonly SavedAddress[], address: string, newAddressMode: boolean): number {
  if (newAddressMode) return -1;
  return suggestions.findIndex((s) => s.address === address);
}

export function manualFieldsShown(suggestions: readonly SavedAddress[], address: string, newAddressMode: boolean): boolean {
  if (newAddressMode || suggestions.length === 0) return true;
  return address !== '' && matchedSuggestionIndex(suggestions, address, false) < 0;
}

export function suggestionValue(index: number): string {
  return `saved-${index}`;
}

export function suggestionIndexOf(value: string): number {
  const m = /^saved-(\d+)$/.exec(value);
  return m ? Number(m[1]) : -1;
}

// The saved-address selector's value: the matched entry, else "+ New address" while the fields
// for a new one show, else none (its placeholder).
export function savedAddressSelectValue(suggestions: readonly SavedAddress[], address: string, newAddressMode: boolean): string {
  const matched = matchedSuggestionIndex(suggestions, address, newAddressMode);
  if (matched >= 0) return suggestionValue(matched);
  return manualFieldsShown(suggestions, address, newAddressMode) ? NEW_ADDRESS_VALUE : '';
}

export function savedAddressLabel(s: SavedAddress): string {
  const place = (s.place_name ?? '').trim();
  return place ? `${place} — ${s.address}` : s.address;
}

export function customerLine(name: string, phone: string): string {
  const parts = [name.trim(), phone.trim()].filter((p) => p !== '');
  return parts.length > 0 ? parts.join(' · ') : NO_CUSTOMER_TEXT;
}

// The chosen place's name: from the till's places, else from the saved address it came with.
export function placeNameOf(placeId: string, places: readonly Place[], suggestions: readonly SavedAddress[]): string | null {
  if (!placeId) return null;
  return places.find((p) => p.id === placeId)?.name ?? suggestions.find((s) => s.place_id === placeId)?.place_name ?? null;
}

// The summary card's where-to line; null when neither a place nor an address is given.
export function placeLine(placeName: string | null, address: string): string | null {
  const parts = [(placeName ?? '').trim(), address.trim()].filter((p) => p !== '');
  return parts.length > 0 ? parts.join(' — ') : null;
}
