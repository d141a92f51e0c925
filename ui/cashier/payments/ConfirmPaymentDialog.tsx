// One order's payment: the order on the left, method and reference on the right.
import { useEffect } from 'react';
import { Button } from '../../components/ui/Button';
import { DialogDescription, DialogTitle } from '../../components/ui/Dialog';
import { waiterReceiptOf } from '../verification/waiterReceipt';
import { WaiterReceiptCard } from '../verification/WaiterReceipt';
import { OrderLinesSummary } from './OrderLinesSummary';
import { textOf } from '../values';
import { orderSummaryLines, orderTitle, orderTotal, plural } from './orderLines';
import { CASH_METHOD, methodNamed } from './paymentMethods';
import { PaymentMethodPicker } from './PaymentMethodPicker';
import { KeyHint, PaymentDialogFrame, usePaymentForm } from './paymentForm';
import type { ReferencePayload } from './referencePayload';
import { usePaidElsewhere, type PaidLookup } from './paidElsewhere';
import type { IntervalTimers } from '../intervalTimers';

export type PaymentOrder = Record<string, any>;

export interface ConfirmPaymentDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  confirmProcessPaymentOrder: PaymentOrder | null;
  isBlockingPaymentUi: boolean;
  isProcessing: boolean;
  paymentMethod: string;
  setPaymentMethod: (method: string) => void;
  onConfirm: (payload: ReferencePayload) => void;
  formatCurrency: (amount: number) => string;
  // How the dialog learns that another till paid its order (tests hand in their own).
  paidWatch?: { timers?: IntervalTimers; lookup?: PaidLookup };
}

export function orderMeta(order: PaymentOrder): string {
  const type = textOf(order.type);
  const table = textOf(order.table_number);
  return [
    type === null ? null : type === 'cafe' ? 'Café order' : 'Bakery order',
    table === null ? null : `Table ${table}`,
    textOf(order.employee_name) ?? textOf(order.waiter_name),
  ]
    .filter(Boolean)
    .join(' · ');
}

export function ConfirmPaymentDialog({
  open,
  onOpenChange,
  confirmProcessPaymentOrder: order,
  isBlockingPaymentUi,
  isProcessing,
  paymentMethod,
  setPaymentMethod,
  onConfirm,
  formatCurrency,
  paidWatch,
}: ConfirmPaymentDialogProps) {
  const busy = isBlockingPaymentUi || isProcessing;
  const form = usePaymentForm({ open, paymentMethod, setPaymentMethod, busy, ready: !!order, onConfirm });
  const { setReference } = form;
  const receipt = order ? waiterReceiptOf(order) : null;
  const orderKey = order ? (textOf(order.id) ?? '') : null;
  usePaidElsewhere({ open, orderId: orderKey || null, busy, close: () => onOpenChange(false), ...paidWatch });

  // Each opening starts from the waiter's scan, unless the cloud found its reference used before,
  // else from cash: the previous order's method would book a cash sale as something else.
  useEffect(() => {
    if (!open) return;
    if (receipt && receipt.status !== 'duplicate' && receipt.payment_method) {
      setPaymentMethod(receipt.payment_method);
      setReference(receipt.reference);
    } else {
      setPaymentMethod(CASH_METHOD);
      setReference('');
    }
  }, [open, orderKey]);

  const title = order ? orderTitle(order) : 'Order';
  const total = order ? orderTotal(order) : 0;
  const lines = order ? orderSummaryLines(order) : [];
  const itemCount = lines.filter((l) => !l.cancelled).length;

  return (
    <PaymentDialogFrame
      open={open}
      onOpenChange={onOpenChange}
      busy={busy}
      summary={
        <OrderLinesSummary
          title={title}
          meta={order ? orderMeta(order) : undefined}
          lines={lines}
          total={total}
          summary={plural(itemCount, 'item')}
          formatCurrency={formatCurrency}
        />
      }
    >
      <div className="pr-8">
        <DialogTitle>Payment method</DialogTitle>
        <DialogDescription className="sr-only">
          Choose how the customer paid {formatCurrency(total)} for {title}.
        </DialogDescription>
      </div>
      {receipt && (
        <WaiterReceiptCard
          receipt={receipt}
          methodLabel={methodNamed(form.methods, receipt.payment_method)?.display_name ?? null}
          formatCurrency={formatCurrency}
        />
      )}
      <PaymentMethodPicker {...form.pickerProps} />
      <Button size="lg" className="h-12 w-full text-base" disabled={!form.canConfirm} onClick={form.confirm}>
        Confirm {formatCurrency(total)}
      </Button>
      <KeyHint methodCount={form.methods.length} />
    </PaymentDialogFrame>
  );
}
