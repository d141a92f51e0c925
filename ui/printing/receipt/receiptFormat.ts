// The cashier receipt's format: kept in this PC's browser storage only, laid over the defaults
// member by member so a format saved by an older build still gets every member.
import { logError } from '../../data/safeLog';

export const RECEIPT_FORMAT_KEY = 'receiptFormat';

export interface ReceiptFormat {
  businessName: string;
  businessAddress: string;
  businessPhone: string;
  businessEmail: string;
  showReceiptNumber: boolean;
  showDate: boolean;
  showTime: boolean;
  showOrderNumber: boolean;
  showTableNumber: boolean;
  showCashierName: boolean;
  showCustomerInfo: boolean;
  showSubtotal: boolean;
  showServiceCharge: boolean;
  serviceChargeRate: number;
  showTax: boolean;
  taxRate: number;
  showDiscount: boolean;
  discountAmount: number;
  showPaymentMethod: boolean;
  showTransactionRef: boolean;
  receiptFooter: string;
  showSignature: boolean;
  showRefundPolicy: string;
  currency: string;
}

export type ReceiptFlag = { [K in keyof ReceiptFormat]: ReceiptFormat[K] extends boolean ? K : never }[keyof ReceiptFormat];
export type ReceiptText = { [K in keyof ReceiptFormat]: ReceiptFormat[K] extends string ? K : never }[keyof ReceiptFormat];
export type ReceiptNumber = { [K in keyof ReceiptFormat]: ReceiptFormat[K] extends number ? K : never }[keyof ReceiptFormat];

export const DEFAULT_RECEIPT_FORMAT: Readonly<ReceiptFormat> = Object.freeze({
  businessName: 'Your Café Name',
  businessAddress: 'Bole Road, Addis Ababa',
  businessPhone: '+251 11 000 0000',
  businessEmail: 'info@yourcafe.example',
  showReceiptNumber: true,
  showDate: true,
  showTime: true,
  showOrderNumber: true,
  showTableNumber: true,
  showCashierName: true,
  showCustomerInfo: false,
  showSubtotal: true,
  showServiceCharge: true,
  serviceChargeRate: 10,
  showTax: true,
  taxRate: 15,
  showDiscount: false,
  discountAmount: 0,
  showPaymentMethod: true,
  showTransactionRef: true,
  receiptFooter: 'Thank you for your business!',
  showSignature: true,
  showRefundPolicy: 'No refunds after 24 hours',
  currency: 'Birr',
});

// A stored member counts only when it has the default's type (a number also when finite), so a
// hand-edited or damaged format never reaches the amounts as text or NaN.
function memberOf<K extends keyof ReceiptFormat>(stored: Record<string, unknown>, key: K): ReceiptFormat[K] {
  const fallback = DEFAULT_RECEIPT_FORMAT[key];
  const v = stored[key];
  if (typeof fallback === 'number') return (typeof v === 'number' && Number.isFinite(v) ? v : fallback) as ReceiptFormat[K];
  return (typeof v === typeof fallback ? v : fallback) as ReceiptFormat[K];
}

export function mergeReceiptFormat(stored: unknown): ReceiptFormat {
  const s = stored && typeof stored === 'object' && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  const out = { ...DEFAULT_RECEIPT_FORMAT } as ReceiptFormat;
  for (const key of Object.keys(DEFAULT_RECEIPT_FORMAT) as (keyof ReceiptFormat)[]) (out as unknown as Record<string, unknown>)[key] = memberOf(s, key);
  // The form's ranges hold for a stored format too: a negative rate would cut the total unseen.
  out.serviceChargeRate = formNumber(out.serviceChargeRate, 0, 100);
  out.taxRate = formNumber(out.taxRate, 0, 100);
  out.discountAmount = formNumber(out.discountAmount, 0);
  return out;
}

export function readReceiptFormat(storage: Storage | null = safeStorage()): ReceiptFormat {
  let text: string | null = null;
  try {
    text = storage?.getItem(RECEIPT_FORMAT_KEY) ?? null;
  } catch {
    text = null;
  }
  if (text === null) return mergeReceiptFormat(null);
  try {
    return mergeReceiptFormat(JSON.parse(text));
  } catch (error) {
    logError('Failed to parse saved receipt format', error);
    return mergeReceiptFormat(null);
  }
}

export function saveReceiptFormat(format: ReceiptFormat, storage: Storage | null = safeStorage()): void {
  try {
    storage?.setItem(RECEIPT_FORMAT_KEY, JSON.stringify(format));
  } catch {
    // a full or closed storage keeps the format for this visit only
  }
}

// A rate or amount typed into the form: anything unreadable stores 0, then clamped to its range.
export function formNumber(value: unknown, min: number, max = Number.POSITIVE_INFINITY): number {
  const n = typeof value === 'number' ? value : Number.parseFloat(String(value ?? ''));
  if (!Number.isFinite(n)) return 0;
  return Math.min(max, Math.max(min, n));
}

function safeStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}
