// What a cashier receipt shows, worked out once from the order and the format: the preview, the
// printout (text or raster) and the browser print all read these figures, so they never disagree.
import { formatDateTime, formatTime } from '../../data/dateTime';
import { birrOf, formatMoney, sumBirr } from '../../data/money';
import type { ReceiptFormat } from './receiptFormat';
import { isCancelledStatus } from '../../data/statusWords';

type Order = Record<string, any>;

export interface ReceiptItem {
  name: string;
  quantity: number;
  unitPrice: number;
  subtotal: number;
}

export interface ReceiptAmounts {
  subtotal: number;
  serviceCharge: number;
  discount: number;
  tax: number;
  total: number;
}

export interface ReceiptFigures extends ReceiptAmounts {
  items: ReceiptItem[];
  // The order's own total: what an order listed without its items shows as "Amount:".
  orderTotal: number;
}

export const DEMO_NOTE = "This is only used for demo purposes. Don't use this for commercial purposes.";

function num(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

// Cents keep 100 × 15 % from printing as 15.000000000000002.
const round2 = (n: number): number => birrOf(n);

export function receiptAmounts(subtotal: number, format: ReceiptFormat): ReceiptAmounts {
  const sub = round2(subtotal);
  const serviceCharge = format.showServiceCharge ? round2((sub * format.serviceChargeRate) / 100) : 0;
  // A discount never takes the receipt below zero.
  const discount = format.showDiscount ? Math.min(round2(Math.max(0, format.discountAmount)), round2(sub + serviceCharge)) : 0;
  const tax = format.showTax ? round2(((sub + serviceCharge - discount) * format.taxRate) / 100) : 0;
  return { subtotal: sub, serviceCharge, discount, tax, total: round2(sub + serviceCharge - discount + tax) };
}

function itemsOf(order: Order): ReceiptItem[] {
  const list: unknown[] = Array.isArray(order?.items) ? order.items : [];
  return list
    .filter((i): i is Order => !!i && typeof i === 'object' && !isCancelledStatus((i as Order).status))
    .map((i) => {
      const quantity = num(i.quantity) ?? 0;
      const unitPrice = num(i.unit_price) ?? 0;
      const name = typeof i.menu_item_name === 'string' && i.menu_item_name.trim() ? i.menu_item_name : 'Item';
      return { name, quantity, unitPrice, subtotal: num(i.subtotal) ?? round2(unitPrice * quantity) };
    });
}

// An order without items (its details failed to load), or whose items come to 0, shows and prints
// its own total with no charges on top: that total already holds whatever was charged.
export function receiptFigures(order: Order, format: ReceiptFormat): ReceiptFigures {
  const items = itemsOf(order);
  const orderTotal = round2(num(order?.total_amount) ?? 0);
  const itemsTotal = sumBirr(items.map((i) => i.subtotal));
  if (itemsTotal === 0) return { items, orderTotal, subtotal: orderTotal, serviceCharge: 0, discount: 0, tax: 0, total: orderTotal };
  const a = receiptAmounts(itemsTotal, format);
  return { ...a, items, orderTotal, total: a.total === 0 ? orderTotal : a.total };
}

export function formatQty(n: number): string {
  return String(round2(n));
}

export function receiptDate(now: Date): string {
  return now.toLocaleDateString('en-GB', { day: '2-digit', month: '2-digit', year: 'numeric' });
}

export function receiptTime(now: Date): string {
  return formatTime(now);
}

export interface AmountLine {
  label: string;
  value: string;
  total?: boolean;
}

export interface ReceiptPreviewModel {
  header: string[];
  date: string | null;
  time: string | null;
  items: ReceiptItem[];
  // Set when the order has no items: "Amount:" and this text.
  amount: string | null;
  lines: AmountLine[];
  footer: string;
  refundPolicy: string;
  signature: boolean;
  paidAt: string | null;
}

function paidAtText(v: unknown): string | null {
  if (v === null || v === undefined || v === '') return null;
  return formatDateTime(v) || null;
}

export function receiptPreviewModel(order: Order, format: ReceiptFormat, now: Date): ReceiptPreviewModel {
  const f = receiptFigures(order, format);
  const cur = (n: number) => `${formatMoney(n, { unit: '' })} ${format.currency}`;
  const hasItems = f.items.length > 0;
  const lines: AmountLine[] = [];
  if (format.showSubtotal && hasItems) lines.push({ label: 'Subtotal:', value: cur(f.subtotal) });
  if (format.showServiceCharge && f.serviceCharge > 0) lines.push({ label: `Service Charge (${format.serviceChargeRate}%):`, value: cur(f.serviceCharge) });
  if (format.showDiscount && f.discount > 0) lines.push({ label: 'Discount:', value: `-${cur(f.discount)}` });
  if (format.showTax && f.tax > 0) lines.push({ label: `Tax (${format.taxRate}%):`, value: cur(f.tax) });
  lines.push({ label: 'TOTAL:', value: cur(f.total), total: true });
  return {
    header: [format.businessName, format.businessAddress, format.businessPhone, format.businessEmail].filter((t) => t.trim() !== ''),
    date: format.showDate ? receiptDate(now) : null,
    time: format.showTime ? receiptTime(now) : null,
    items: f.items,
    amount: hasItems ? null : cur(f.orderTotal),
    lines,
    footer: format.receiptFooter,
    refundPolicy: format.showRefundPolicy,
    signature: format.showSignature,
    paidAt: paidAtText(order?.updated_at),
  };
}
