// Several orders paid at once (a table's, a waiter's) with one method and one reference.
import { useEffect } from 'react';
import { Loader2 } from 'lucide-react';
import { orderDisplayNumber } from '../../data/orderLabels';
import { Button } from '../../components/ui/Button';
import { DialogDescription, DialogTitle } from '../../components/ui/Dialog';
import { OrderLinesSummary } from './OrderLinesSummary';
import { numberOf, textOf } from '../values';
import { orderTotal, plural, type OrderSummaryLine } from './orderLines';
import { CASH_METHOD } from './paymentMethods';
import { PaymentMethodPicker } from './PaymentMethodPicker';
import { KeyHint, PaymentDialogFrame, usePaymentForm } from './paymentForm';
import type { ReferencePayload } from './referencePayload';
import type { PaymentOrder } from './ConfirmPaymentDialog';

export interface SettleProgress {
  done: number;
  total: number;
}

export interface SettleBatchDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  count: number;
  total: number;
  orders: readonly PaymentOrder[];
  employeeName?: string | null;
  isProcessing: boolean;
  progress?: SettleProgress | null;
  paymentMethod: string;
  setPaymentMethod: (method: string) => void;
  onConfirm: (payload: ReferencePayload) => void;
  formatCurrency: (amount: number) => string;
}

function batchLines(orders: readonly PaymentOrder[]): OrderSummaryLine[] {
  return orders.map((order, i) => {
    const table = textOf(order?.table_number);
    return {
      key: typeof order?.id === 'string' && order.id !== '' ? order.id : String(i),
      label: `${orderDisplayNumber(order ?? {})}${table ? ` · Table ${table}` : ''}`,
      amount: orderTotal(order),
      cancelled: false,
    };
  });
}

export function SettleBatchDialog({
  open,
  onOpenChange,
  count,
  total,
  orders,
  employeeName,
  isProcessing,
  progress,
  paymentMethod,
  setPaymentMethod,
  onConfirm,
  formatCurrency,
}: SettleBatchDialogProps) {
  const safeCount = Math.max(0, Math.trunc(numberOf(count) ?? 0));
  const safeTotal = numberOf(total) ?? 0;
  const form = usePaymentForm({ open, paymentMethod, setPaymentMethod, busy: isProcessing, ready: safeCount > 0, onConfirm });
  const { setReference } = form;

  // Each opening starts from cash, as the single payment does.
  useEffect(() => {
    if (!open) return;
    setPaymentMethod(CASH_METHOD);
    setReference('');
  }, [open, setReference]);

  const payments = plural(safeCount, 'payment');
  return (
    <PaymentDialogFrame
      open={open}
      onOpenChange={onOpenChange}
      busy={isProcessing}
      summary={
        <OrderLinesSummary
          title={`Settle ${payments}`}
          meta={employeeName || undefined}
          lines={batchLines(orders)}
          total={safeTotal}
          summary={plural(safeCount, 'order')}
          formatCurrency={formatCurrency}
          emptyNote="No orders waiting."
        />
      }
    >
      <div className="pr-8">
        <DialogTitle>Payment method</DialogTitle>
        <DialogDescription className="mt-1.5">
          Applied to every order here. One reference covers the whole {formatCurrency(safeTotal)}. This cannot be undone.
        </DialogDescription>
      </div>
      <PaymentMethodPicker {...form.pickerProps} />
      {progress && (
        <p role="status" className="flex items-center gap-2 text-sm text-muted-foreground">
          <Loader2 className="size-4 animate-spin" aria-hidden />
          Settling {progress.done} / {progress.total}…
        </p>
      )}
      <Button size="lg" className="h-12 w-full text-base" disabled={!form.canConfirm} onClick={form.confirm}>
        {isProcessing ? (
          <>
            <Loader2 className="size-4 animate-spin" aria-hidden />
            Settling…
          </>
        ) : (
          `Confirm ${payments} · ${formatCurrency(safeTotal)}`
        )}
      </Button>
      <KeyHint methodCount={form.methods.length} />
    </PaymentDialogFrame>
  );
}
