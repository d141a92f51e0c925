// Stand-in until the customer bill lands.
import type { ReceiptElement } from './types';

export interface CustomerBillConfig { enabled: boolean; copies: number; [k: string]: unknown }
export type BillData = Record<string, unknown>;
export function normalizeReceiptFormat(v: unknown): CustomerBillConfig {
  const r = (v && typeof v === 'object' ? v : {}) as Record<string, unknown>;
  const n = Math.floor(Number(r.copies));
  return { enabled: r.enabled === true, copies: Number.isFinite(n) && n >= 1 ? Math.min(5, n) : 1 };
}
export function mergeTicketLines(order: Record<string, unknown>, items: Record<string, unknown>[], waiter: string, cashier: string): BillData {
  return { order, items, waiter, cashier };
}
export function buildReceiptElements(_c: CustomerBillConfig, bill: BillData): ReceiptElement[] {
  return [{ kind: 'title', text: 'BILL' }, { kind: 'text', text: String((bill.order as Record<string, unknown>)?.id ?? '') }];
}
