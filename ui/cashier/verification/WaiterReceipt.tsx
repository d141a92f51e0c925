// A waiter's receipt scan on an order: a chip for the lists and a card for the payment dialog.
// The words follow the receipt's state; nothing here decides whether a payment is checked.
import { AlertTriangle, CheckCircle2, Clock } from 'lucide-react';
import { Badge } from '../../components/ui/Badge';
import { mergeClassNames } from '../../data/classNames';
import { clockTimeOf } from './referenceRules';
import { WAITER_RECEIPT_REASONS, waiterReceiptOf, waiterReceiptState, type WaiterReceipt, type WaiterReceiptState } from './waiterReceipt';

export interface WaiterReceiptCardProps {
  receipt: WaiterReceipt;
  methodLabel?: string | null;
  formatCurrency: (amount: number) => string;
}

function reasonOf(status: string | null): string | null {
  return status !== null && Object.prototype.hasOwnProperty.call(WAITER_RECEIPT_REASONS, status) ? WAITER_RECEIPT_REASONS[status] : null;
}

const BADGE = {
  ok: { variant: 'success', Icon: CheckCircle2 },
  pending: { variant: 'info', Icon: Clock },
  problem: { variant: 'warning', Icon: AlertTriangle },
} as const;

export function WaiterReceiptBadge({ order }: { order: unknown }) {
  const receipt = waiterReceiptOf(order);
  if (!receipt) return null;
  const state = waiterReceiptState(receipt);
  const { variant, Icon } = BADGE[state];
  const reason = reasonOf(receipt.status);
  const text =
    state === 'ok' ? 'Receipt verified by waiter' : state === 'pending' ? 'Receipt being checked' : `Receipt not verified${reason ? ` · ${reason}` : ''}`;
  return (
    <Badge variant={variant} className="rounded-full">
      <Icon aria-hidden className="size-3.5" />
      {text}
    </Badge>
  );
}

const CARD_CLASSES: Readonly<Record<WaiterReceiptState, string>> = {
  ok: 'border-success/40 bg-success/10',
  pending: 'border-info/40 bg-info/10',
  problem: 'border-warning/40 bg-warning/10',
};

function cardTitle(receipt: WaiterReceipt, state: WaiterReceiptState): string {
  if (state === 'ok') {
    const time = receipt.checked_at ? clockTimeOf(receipt.checked_at) : null;
    const parts = [receipt.waiter_name ? `by ${receipt.waiter_name}` : null, time].filter(Boolean);
    return `Verified ${parts.join(' · ')}`.trim();
  }
  if (state === 'pending') return 'Waiter scanned it; still being checked';
  return `Not verified: ${reasonOf(receipt.status) ?? receipt.reason ?? 'check failed'}`;
}

export function WaiterReceiptCard({ receipt, methodLabel, formatCurrency }: WaiterReceiptCardProps) {
  const state = waiterReceiptState(receipt);
  const method = (typeof methodLabel === 'string' && methodLabel.trim()) || receipt.payment_method;
  const showProvider = receipt.provider_amount !== null || receipt.receiver_name !== null;
  const provider = [
    receipt.provider_amount !== null ? formatCurrency(receipt.provider_amount) : null,
    receipt.receiver_name ? `to ${receipt.receiver_name}` : null,
  ]
    .filter(Boolean)
    .join(' ');
  return (
    <div className={mergeClassNames('flex flex-col gap-1 rounded-lg border p-3 text-sm', CARD_CLASSES[state])} data-state={state}>
      <div className="font-semibold">{cardTitle(receipt, state)}</div>
      <div className="font-mono">
        {method ? `${method} · ` : ''}
        {receipt.reference}
      </div>
      {showProvider && <div>{provider}</div>}
      <p className="text-xs text-muted-foreground">
        {state === 'ok' ? 'Already verified: no second check runs.' : 'Method and reference are filled in from the scan. Confirm only if you are sure.'}
      </p>
    </div>
  );
}
