// The order as the payment dialogs list it: one line per item with quantity, name and amount.
import { orderDisplayNumber } from '../../data/orderLabels';
import { numberOf, parsedJson, recordOf, textOf, type Rec } from '../values';
import { isCancelledStatus } from '../../data/statusWords';

export interface OrderSummaryLine {
  key: string;
  prefix?: string;
  label: string;
  amount: number;
  cancelled: boolean;
}

function wholeQuantity(item: Rec): number {
  const n = numberOf(item.quantity);
  return n === null ? 1 : Math.trunc(n);
}

export function itemSubtotal(item: unknown): number {
  const it = recordOf(item);
  if (!it) return 0;
  const subtotal = numberOf(it.subtotal);
  if (subtotal !== null) return subtotal;
  const qty = wholeQuantity(it);
  if (qty <= 0) return 0;
  const unit = numberOf(it.unit_price) ?? numberOf(it.price);
  return unit === null ? 0 : unit * qty;
}

export function orderItems(order: unknown): unknown[] {
  const items = parsedJson(recordOf(order)?.items);
  return Array.isArray(items) ? items : [];
}

export function orderSummaryLines(order: unknown): OrderSummaryLine[] {
  return orderItems(order).flatMap((raw, i) => {
    const item = recordOf(raw);
    if (!item) return [];
    return [
      {
        key: textOf(item.id) ?? String(i),
        prefix: `${wholeQuantity(item)}×`,
        label: textOf(item.menu_item_name) ?? textOf(item.name) ?? 'Item',
        amount: itemSubtotal(item),
        cancelled: isCancelledStatus(item.status),
      },
    ];
  });
}

export function orderTitle(order: unknown): string {
  return `Order ${orderDisplayNumber(recordOf(order) ?? {})}`;
}

// `total_amount` as a number; 0 when it cannot be read.
export function orderTotal(order: unknown): number {
  return numberOf(recordOf(order)?.total_amount) ?? 0;
}

export function plural(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}
