// The order as the payment dialogs list it: one line per item with quantity, name and amount.
import { orderDisplayNumber } from '../../data/orderLabels';

export interface OrderSummaryLine {
  key: string;
  prefix?: string;
  label: string;
  amount: number;
  cancelled: boolean;
}

type Rec = Record<string, unknown>;

function record(v: unknown): Rec | null {
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Rec) : null;
}

// A number as stored or sent: numbers, and numeric texts from older rows.
export function numberOf(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

export function text(v: unknown): string | null {
  if (typeof v === 'string') return v.trim() === '' ? null : v.trim();
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return null;
}

function wholeQuantity(item: Rec): number {
  const n = numberOf(item.quantity);
  return n === null ? 1 : Math.trunc(n);
}

export function itemSubtotal(item: unknown): number {
  const it = record(item);
  if (!it) return 0;
  const subtotal = numberOf(it.subtotal);
  if (subtotal !== null) return subtotal;
  const qty = wholeQuantity(it);
  if (qty <= 0) return 0;
  const unit = numberOf(it.unit_price) ?? numberOf(it.price);
  return unit === null ? 0 : unit * qty;
}

export function orderItems(order: unknown): unknown[] {
  let items = record(order)?.items;
  if (typeof items === 'string') {
    try {
      items = JSON.parse(items);
    } catch {
      return [];
    }
  }
  return Array.isArray(items) ? items : [];
}

export function orderSummaryLines(order: unknown): OrderSummaryLine[] {
  return orderItems(order).flatMap((raw, i) => {
    const item = record(raw);
    if (!item) return [];
    return [
      {
        key: text(item.id) ?? String(i),
        prefix: `${wholeQuantity(item)}×`,
        label: text(item.menu_item_name) ?? text(item.name) ?? 'Item',
        amount: itemSubtotal(item),
        cancelled: item.status === 'cancelled',
      },
    ];
  });
}

export function orderTitle(order: unknown): string {
  return `Order ${orderDisplayNumber((record(order) ?? {}) as Rec)}`;
}

// `total_amount` as a number; 0 when it cannot be read.
export function orderTotal(order: unknown): number {
  return numberOf(record(order)?.total_amount) ?? 0;
}

export function plural(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}
