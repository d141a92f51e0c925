// "Paid twice?": the chip on a payment that another till also took for the same order, and the
// list of that order's payments with the till and cashier of each, so whoever looks (cashier,
// administrator, owner) can check whether the customer paid twice.
import { usePaymentMethodNames } from '../../components/paymentMethodNames';
import { useEffect, useState } from 'react';
import { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from '../../components/ui/Tooltip';
import { mergeClassNames } from '../../data/classNames';
import { formatMoney } from '../../data/money';
import { logWarn } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import type { PaidTwicePayment } from '../../services/payments';
import { STATUS_COLOUR_CLASSES } from '../verification/VerificationStatusChip';
import { clockTimeOf } from '../verification/referenceRules';

export const PAID_TWICE_TOOLTIP =
  "Another till also took payment for this order while the tills couldn't reach each other. Check whether the customer paid twice.";

export function PaidTwiceChip() {
  return (
    <TooltipProvider delayDuration={200}>
      <Tooltip>
        <TooltipTrigger asChild>
          <span
            aria-description={PAID_TWICE_TOOLTIP}
            className={mergeClassNames('inline-flex items-center rounded-full px-2 py-0.5 text-xs font-medium whitespace-nowrap', STATUS_COLOUR_CLASSES.amber)}
          >
            Paid twice?
          </span>
        </TooltipTrigger>
        <TooltipContent className="max-w-72">{PAID_TWICE_TOOLTIP}</TooltipContent>
      </Tooltip>
    </TooltipProvider>
  );
}

// The order's live payments, read again whenever the order or the payment shown changes.
export function usePaidTwice(orderId: string | null, enabled: boolean): PaidTwicePayment[] | null {
  const [rows, setRows] = useState<PaidTwicePayment[] | null>(null);
  useEffect(() => {
    if (!enabled || !orderId) {
      setRows(null);
      return;
    }
    let live = true;
    services.payments
      .paidTwiceOf(orderId)
      .then((found) => live && setRows(found))
      .catch((error: unknown) => {
        logWarn('[payments] Could not read the payments of an order paid twice', error);
        if (live) setRows([]);
      });
    return () => {
      live = false;
    };
  }, [orderId, enabled]);
  return rows;
}

export function PaidTwiceDetails({ orderId, paymentId }: { orderId: string | null; paymentId: string | null }) {
  const nameOf = usePaymentMethodNames();
  const rows = usePaidTwice(orderId, true);
  return (
    <section aria-label="Paid twice?" className="flex flex-col gap-2 rounded-lg border border-warning/40 bg-warning/10 p-3 text-sm">
      <div className="flex flex-wrap items-center gap-2">
        <PaidTwiceChip />
        <span className="font-semibold">This order has more than one payment</span>
      </div>
      <p className="text-muted-foreground">{PAID_TWICE_TOOLTIP}</p>
      {rows && rows.length > 0 && (
        <ul aria-label="Payments of this order" className="flex flex-col divide-y divide-warning/30">
          {rows.map((p) => (
            <li key={p.id} className="flex items-start justify-between gap-3 py-2">
              <span className="flex min-w-0 flex-col">
                <span className="font-medium">
                  {[p.till ?? 'Unknown till', p.cashier ?? 'unknown cashier'].join(' · ')}
                  {p.id === paymentId && <span className="font-normal text-muted-foreground"> (this payment)</span>}
                </span>
                <span className="text-xs text-muted-foreground">{[clockTimeOf(p.at), p.method ? nameOf(p.method) : ''].filter(Boolean).join(' · ')}</span>
              </span>
              <span className="shrink-0 font-semibold tabular-nums">{formatMoney(p.amount)}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
