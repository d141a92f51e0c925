// STUB: the verification helper builds these.
import type { WaiterReceipt } from './waiterReceipt';

export interface WaiterReceiptCardProps {
  receipt: WaiterReceipt;
  methodLabel?: string | null;
  formatCurrency: (amount: number) => string;
}

export function WaiterReceiptBadge(_props: { order: unknown }) {
  return null;
}

export function WaiterReceiptCard(_props: WaiterReceiptCardProps) {
  return null;
}
