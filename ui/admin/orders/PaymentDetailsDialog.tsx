// One payment with its order: who took it, method, amount, reference and check, and the lines.
import { usePaymentMethodNames } from '../../components/paymentMethodNames';
import { formatDateTime } from '../../data/dateTime';
import { formatMoney } from '../../data/money';
import { ShieldCheck } from 'lucide-react';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Card } from '../../components/ui/Card';
import { Dialog, DialogContent, DialogHeader, DialogTitle } from '../../components/ui/Dialog';
import { Skeleton } from '../../components/ui/Skeleton';
import { mergeClassNames } from '../../data/classNames';
import { orderTakerLabel } from '../../data/orderLabels';
import { PaidTwiceDetails, VerificationStatusChip } from '../../cashier/public';
import { paymentTaker } from '../../services/paymentTaker';
import { listOf, type Row } from './orderListRules';
import { isCancelledStatus } from '../../data/statusWords';

export interface PaymentDetailsDialogProps {
  viewOpen: boolean;
  setViewOpen: (open: boolean) => void;
  viewLoading: boolean;
  viewPayment: Row | null;
  viewOrder: Row | null;
  onOpenCheck: (payment: Row) => void;
}

const textOf = (v: unknown) => (typeof v === 'string' ? v.trim() : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');

function fullTime(v: unknown): string {
  const d = typeof v === 'string' || typeof v === 'number' ? new Date(v) : null;
  return d && !Number.isNaN(d.getTime()) ? formatDateTime(d) : '—';
}

// A blank quantity is no number (Number('') would make it 0).
function quantityOf(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' ? parseFloat(v) : NaN;
  return Number.isFinite(n) ? Math.round(n) : 1;
}

function OrderLines({ order }: { order: Row | null }) {
  const items = listOf(order?.items);
  if (items.length === 0) return <p className="text-sm text-muted-foreground">No order items available</p>;
  return (
    <div className="flex flex-col gap-2">
      <h3 className="text-sm font-semibold">Order Items</h3>
      <ul className="flex flex-col divide-y rounded-lg border">
        {items.map((item, i) => {
          const cancelled = isCancelledStatus(item.status);
          const note = textOf(item.notes ?? item.note);
          return (
            <li key={textOf(item.id) || i} className={mergeClassNames('flex items-start justify-between gap-3 px-3 py-2 text-sm', cancelled && 'opacity-60')}>
              <div className="min-w-0">
                <div className={mergeClassNames(cancelled && 'line-through')}>
                  <span className="font-medium tabular-nums">{quantityOf(item.quantity)}x</span> {textOf(item.menu_item_name) || textOf(item.name)}
                </div>
                {note && <div className="text-xs text-muted-foreground">Note: {note}</div>}
                {cancelled && <div className="text-xs font-medium text-destructive">Cancelled</div>}
              </div>
              <span className={mergeClassNames('shrink-0 tabular-nums', cancelled && 'line-through')}>{formatMoney(item.subtotal)}</span>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

export function PaymentDetailsDialog({ viewOpen, setViewOpen, viewLoading, viewPayment, viewOrder, onOpenCheck }: PaymentDetailsDialogProps) {
  const payment = viewPayment;
  const orderTaker = textOf(viewOrder?.waiter_name) || textOf(viewOrder?.employee_name);
  const nameOf = usePaymentMethodNames();
  const method = textOf(payment?.payment_method) ? nameOf(payment?.payment_method) : '';
  const reference = textOf(payment?.reference);
  const paymentId = textOf(payment?.id);
  const notes = textOf(viewOrder?.notes);
  const taker = paymentTaker(payment);
  const orderId = textOf(payment?.order_id) || textOf(viewOrder?.id);
  return (
    <Dialog open={viewOpen} onOpenChange={setViewOpen}>
      <DialogContent className="max-w-[32rem]">
        <DialogHeader>
          <DialogTitle>Payment Details</DialogTitle>
        </DialogHeader>
        {viewLoading ? (
          <div className="flex flex-col gap-3" aria-busy="true">
            <Skeleton className="h-16 w-full" />
            <Skeleton className="h-6 w-2/3" />
            <Skeleton className="h-24 w-full" />
          </div>
        ) : (
          <div className="flex flex-col gap-4">
            <Card className="flex items-start justify-between gap-4 p-4">
              <div className="flex min-w-0 flex-col gap-2">
                {viewOrder && orderTaker && (
                  <div className="text-sm">
                    <span className="text-muted-foreground">{orderTakerLabel(viewOrder)}: </span>
                    <span className="font-medium">{orderTaker}</span>
                  </div>
                )}
                {taker.cashier && (
                  <div className="text-sm">
                    <span className="text-muted-foreground">Cashier: </span>
                    <span className="font-medium">{taker.cashier}</span>
                  </div>
                )}
                {taker.till && (
                  <div className="text-sm">
                    <span className="text-muted-foreground">Till: </span>
                    <span className="font-medium">{taker.till}</span>
                  </div>
                )}
                {method && (
                  <Badge variant="secondary" className="self-start">
                    {method}
                  </Badge>
                )}
              </div>
              <div className="text-right">
                <div className="text-xl font-bold tabular-nums">{formatMoney(payment?.amount)}</div>
                <div className="text-xs text-muted-foreground">{fullTime(payment?.created_at)}</div>
              </div>
            </Card>
            {reference && (
              <div className="flex flex-wrap items-center gap-2 text-sm">
                <span className="text-muted-foreground">Reference</span>
                <span className="font-mono">{reference}</span>
                <VerificationStatusChip status={payment?.verification_status} reference={reference} />
                {paymentId && payment && (
                  <Button type="button" variant="outline" className="ml-auto h-11" onClick={() => onOpenCheck(payment)}>
                    <ShieldCheck aria-hidden />
                    Payment check
                  </Button>
                )}
              </div>
            )}
            {payment?.duplicate_payment === true && <PaidTwiceDetails orderId={orderId || null} paymentId={paymentId || null} />}
            <OrderLines order={viewOrder} />
            {notes && (
              <p className="text-sm">
                <span className="text-muted-foreground">Order notes: </span>
                {notes}
              </p>
            )}
          </div>
        )}
      </DialogContent>
    </Dialog>
  );
}
