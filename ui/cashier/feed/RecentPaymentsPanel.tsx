// The cashier's last payments of the chosen day: checks that need a corrected reference on top,
// then one row per payment opening into the order's lines and the payment's check.
// Holds no state: open rows and order details belong to the dashboard hook.
import { usePaymentMethodNames, type MethodNameOf } from '../../components/paymentMethodNames';
import { ChevronDown, ChevronRight } from 'lucide-react';
import { Badge } from '../../components/ui/Badge';
import { Card } from '../../components/ui/Card';
import { Skeleton } from '../../components/ui/Skeleton';
import { mergeClassNames } from '../../data/classNames';
import { displayStatus, hashOrderId, orderCashierLabel, orderDisplayNumber, orderTakerLabel, statusBadgeVariant } from '../../data/orderLabels';
import { cachedOrderOf, paymentOrderKeyOf } from '../home/dashboardRules';
import type { ChecksLoadError, OrderIndex, OrderUnitBreakdown, Row } from '../home/dashboardTypes';
import { itemName, wholeQuantity } from '../home/tableFilter';
import { parsedJson, recordOf, recordsOf, textOf } from '../values';
import { PaymentCheckCard } from '../verification/PaymentCheckCard';
import { ReferenceFixForm } from '../verification/ReferenceFixForm';
import { STATUS_COLOUR_CLASSES, VerificationStatusChip } from '../verification/VerificationStatusChip';
import { paymentTaker, paymentTakerLine } from '../../services/paymentTaker';
import { PaidTwiceChip, PaidTwiceDetails } from './PaidTwice';
import { checkNeedsFix, checkShortLabel, clockTimeOf, isRetryingCheck, type CheckPaymentRef, type VerificationCheck } from '../verification/referenceRules';

export const REFERENCE_ONLY_NOTES: Readonly<Record<'server' | 'offline' | 'none', string>> = {
  server: "Couldn't load the check from the server. It may need updating.",
  offline: 'Check details show when the till is online. A fix is sent when it reconnects.',
  none: "No check found for this payment (older than a day, or this method isn't checked).",
};

type IdSet = ReadonlySet<string> | readonly string[];

export interface RecentPaymentsPanelProps {
  payments: Row[];
  loading: boolean;
  expandedPaymentIds: IdSet;
  loadingOrderIds: IdSet;
  orderDetailsById: Record<string, Row>;
  orderIndex: OrderIndex;
  formatCurrency: (value: unknown) => string;
  getOrderUnitBreakdown: (order: Row | null | undefined) => OrderUnitBreakdown;
  getItemSubtotalBirr: (item: unknown) => number;
  getPaymentAmountForSelection: (payment: Row | null | undefined) => number;
  toggleRecentPaymentDetails: (payment: Row) => void;
  checksByPaymentId?: ReadonlyMap<string, VerificationCheck>;
  onFixReference: (paymentId: string, reference: string) => Promise<unknown> | void;
  checksLoadError?: ChecksLoadError;
}

const NO_CHECKS: ReadonlyMap<string, VerificationCheck> = new Map();

function hasId(set: IdSet | null | undefined, id: string): boolean {
  if (!set) return false;
  return Array.isArray(set) ? set.includes(id) : (set as ReadonlySet<string>).has(id);
}

function metaOf(row: Row): Row {
  return recordOf(parsedJson(row.meta)) ?? {};
}

function tillLabelOf(row: Row | null): string | null {
  if (!row) return null;
  const meta = metaOf(row);
  const code = textOf(row.till_code) ?? textOf(meta.till_code);
  if (code === null) return null;
  const label = orderDisplayNumber({ till_code: code, till_order_number: row.till_order_number ?? meta.till_order_number });
  // A till code without a usable number gives no till label; the order number serves then.
  return label.startsWith(`${code}-`) ? label : null;
}

export function paymentLabel(payment: Row, order: Row | null, key: string | null): string | null {
  const till = tillLabelOf(payment) ?? tillLabelOf(order);
  if (till) return till;
  const number = textOf(payment.order_number) ?? textOf(order?.order_number);
  if (number) return `#${number}`;
  return key === null ? null : `#${hashOrderId(key)}`;
}

function checkOrderLabels(payments: readonly CheckPaymentRef[]): string {
  const labels = payments.filter((p) => p.order_number !== null || p.till_code !== null).map((p) => orderDisplayNumber({ ...p }));
  return labels.length > 0 ? labels.join(', ') : 'Payment';
}

function paidAtOf(payment: Row): string | null {
  return textOf(payment.paid_at) ?? textOf(payment.created_at);
}

// The checks needing a fix, each once, in the order their payments come.
export function checksNeedingFix(payments: readonly Row[], checks: ReadonlyMap<string, VerificationCheck>): { check: VerificationCheck; payment: Row }[] {
  const seen = new Set<VerificationCheck | string>();
  const out: { check: VerificationCheck; payment: Row }[] = [];
  for (const payment of payments) {
    const id = textOf(payment?.id);
    const check = id === null ? undefined : checks.get(id);
    if (!check || !checkNeedsFix(check)) continue;
    const key = check.id || check;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ check, payment });
  }
  return out;
}

function FixList({ entries, formatCurrency, onFixReference, nameOf }: { entries: { check: VerificationCheck; payment: Row }[]; nameOf: MethodNameOf } & Pick<RecentPaymentsPanelProps, 'formatCurrency' | 'onFixReference'>) {
  const count = entries.length;
  return (
    <section aria-label="Payments that need a fix" className="flex flex-col gap-3 rounded-lg border border-warning/40 bg-warning/10 p-3">
      <h3 className="text-sm font-semibold text-warning">{count === 1 ? '1 payment needs a fix' : `${count} payments need a fix`}</h3>
      <ul className="flex flex-col gap-3">
        {entries.map(({ check, payment }) => {
          const total = check.payments.reduce((sum, p) => sum + (p.amount ?? 0), 0);
          const paymentId = String(payment.id);
          return (
            <li key={check.id || paymentId} className="flex flex-col gap-2">
              <div className="flex items-start justify-between gap-3 text-sm">
                <div className="min-w-0">
                  <div className="truncate font-semibold">{checkOrderLabels(check.payments)}</div>
                  <div className="text-muted-foreground">
                    {formatCurrency(total)}
                    {check.payment_method && ` · ${nameOf(check.payment_method)}`}
                  </div>
                </div>
                <span className="shrink-0 font-medium text-warning">{checkShortLabel(check)}</span>
              </div>
              <PaymentCheckCard
                check={check}
                paidAt={paidAtOf(payment)}
                formatCurrency={formatCurrency}
                onFix={(reference) => onFixReference(paymentId, reference)}
                compact
              />
            </li>
          );
        })}
      </ul>
    </section>
  );
}

function OrderDetails({
  orderKey,
  order,
  loadingOrder,
  getOrderUnitBreakdown,
  getItemSubtotalBirr,
  formatCurrency,
}: {
  orderKey: string | null;
  order: Row | null;
  loadingOrder: boolean;
} & Pick<RecentPaymentsPanelProps, 'getOrderUnitBreakdown' | 'getItemSubtotalBirr' | 'formatCurrency'>) {
  if (orderKey === null) return <p className="text-sm text-muted-foreground">No order details</p>;
  if (loadingOrder) return <Skeleton aria-label="Loading order details" className="h-16 w-full" />;
  if (!order) return <p className="text-sm text-muted-foreground">Details unavailable</p>;
  const taker = textOf(order.employee_name) ?? textOf(order.waiter_name);
  const cashier = orderCashierLabel(order);
  const items = recordsOf(getOrderUnitBreakdown(order)?.items);
  return (
    <div className="flex flex-col gap-2 text-sm">
      {(taker || cashier) && (
        <div className="flex flex-wrap gap-x-4 text-muted-foreground">
          {taker && <span>{`${orderTakerLabel(order)}: ${taker}`}</span>}
          {cashier && <span>{`Placed by ${cashier.label}: ${cashier.name}`}</span>}
        </div>
      )}
      {items.length > 0 && (
        <ul aria-label="Order lines" className="flex flex-col gap-1">
          {items.map((item, i) => {
            return (
              <li key={textOf(item?.id) ?? i} className="flex justify-between gap-3">
                <span className="min-w-0">
                  <span className="tabular-nums">{wholeQuantity(item, 0)}</span> × {itemName(item)}
                </span>
                <span className="shrink-0 tabular-nums">{formatCurrency(getItemSubtotalBirr(item))}</span>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

function PaymentRow({ payment, props, nameOf }: { payment: Row; props: RecentPaymentsPanelProps; nameOf: MethodNameOf }) {
  const id = textOf(payment.id) ?? '';
  const orderKey = paymentOrderKeyOf(payment);
  const order = cachedOrderOf(orderKey, props.orderDetailsById, props.orderIndex);
  const label = paymentLabel(payment, order, orderKey);
  const open = id !== '' && hasId(props.expandedPaymentIds, id);
  const check = id === '' ? undefined : (props.checksByPaymentId ?? NO_CHECKS).get(id);
  const status = textOf(payment.status)?.toLowerCase() ?? '';
  const table = textOf(order?.table_number);
  const reference = textOf(payment.reference);
  const paidAt = paidAtOf(payment);
  const fix = (ref: string) => props.onFixReference(id, ref);
  const note = REFERENCE_ONLY_NOTES[props.checksLoadError ?? 'none'] ?? REFERENCE_ONLY_NOTES.none;
  const paidTwice = payment.duplicate_payment === true;
  // Which of the two payments this is: the till and cashier that took it.
  const takenBy = paidTwice ? paymentTakerLine(paymentTaker(payment)) : null;

  return (
    <li className="border-b last:border-b-0">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => props.toggleRecentPaymentDetails(payment)}
        className="flex min-h-14 w-full items-center gap-3 px-1 py-2 text-left outline-none hover:bg-muted/50 focus-visible:ring-2 focus-visible:ring-ring/60"
      >
        <span aria-hidden className={mergeClassNames('size-2.5 shrink-0 rounded-full', status === 'paid' ? 'bg-success' : 'bg-destructive')} />
        <span className="flex min-w-0 flex-1 flex-col gap-1">
          <span className="flex flex-wrap items-center gap-x-2 gap-y-1">
            {label && <span className="font-semibold">{label}</span>}
            <span className="text-xs text-muted-foreground">
              {table && `Table ${table} · `}
              {clockTimeOf(payment.created_at) ?? '—'}
            </span>
            {status !== 'paid' && <Badge variant={statusBadgeVariant(payment.status)}>{displayStatus(payment.status)}</Badge>}
            {paidTwice ? <PaidTwiceChip /> : null}
            {check && isRetryingCheck(check) ? (
              <span className={mergeClassNames('inline-flex items-center rounded-full px-2 py-0.5 text-xs font-medium whitespace-nowrap', STATUS_COLOUR_CLASSES.amber)}>
                {checkShortLabel(check)}
              </span>
            ) : (
              <VerificationStatusChip status={check?.status || payment.verification_status} reference={reference} />
            )}
          </span>
          <span className="text-xs text-muted-foreground">
            <span>{nameOf(payment.payment_method)}</span>
            {takenBy && ` · ${takenBy}`}
          </span>
        </span>
        <span className="shrink-0 font-semibold tabular-nums">{props.formatCurrency(props.getPaymentAmountForSelection(payment))}</span>
        {open ? <ChevronDown aria-hidden className="size-5 shrink-0" /> : <ChevronRight aria-hidden className="size-5 shrink-0" />}
      </button>
      {open && (
        <div role="region" aria-label={`Payment details ${label ?? ''}`.trim()} className="flex flex-col gap-3 px-1 pb-3 pl-6">
          <OrderDetails
            orderKey={orderKey}
            order={order}
            loadingOrder={orderKey !== null && hasId(props.loadingOrderIds, orderKey)}
            getOrderUnitBreakdown={props.getOrderUnitBreakdown}
            getItemSubtotalBirr={props.getItemSubtotalBirr}
            formatCurrency={props.formatCurrency}
          />
          {paidTwice && <PaidTwiceDetails orderId={orderKey} paymentId={id || null} />}
          {check ? (
            <div className="border-t pt-3">
              <PaymentCheckCard check={check} paidAt={paidAt} formatCurrency={props.formatCurrency} onFix={fix} />
            </div>
          ) : reference ? (
            <div className="border-t pt-3">
              <ReferenceFixForm reference={reference} note={note} onFix={fix} />
            </div>
          ) : null}
        </div>
      )}
    </li>
  );
}

export function RecentPaymentsPanel(props: RecentPaymentsPanelProps) {
  const nameOf = usePaymentMethodNames();
  const payments = Array.isArray(props.payments) ? props.payments.filter((p) => recordOf(p) !== null) : [];
  if (props.loading) {
    return (
      <Card aria-label="Recent payments" aria-busy className="flex min-w-0 flex-col gap-3 p-4">
        <Skeleton className="h-6 w-40" />
        <Skeleton className="h-14 w-full" />
        <Skeleton className="h-14 w-full" />
        <Skeleton className="h-14 w-full" />
      </Card>
    );
  }
  const fixes = checksNeedingFix(payments, props.checksByPaymentId ?? NO_CHECKS);
  return (
    <Card role="region" aria-label="Recent payments" className="flex min-w-0 flex-col gap-3 p-4">
      <div className="flex items-center justify-between gap-2">
        <h2 className="text-lg font-semibold">Recent payments</h2>
        <Badge variant="secondary" aria-label={`${payments.length} payments`}>
          {payments.length}
        </Badge>
      </div>
      {fixes.length > 0 && <FixList entries={fixes} formatCurrency={props.formatCurrency} onFixReference={props.onFixReference} nameOf={nameOf} />}
      {payments.length === 0 ? (
        <p className="py-6 text-center text-sm text-muted-foreground">No recent payments</p>
      ) : (
        <ul aria-label="Payments" className="flex flex-col">
          {payments.map((payment, i) => (
            <PaymentRow key={textOf(payment.id) ?? `row-${i}`} payment={payment} props={props} nameOf={nameOf} />
          ))}
        </ul>
      )}
    </Card>
  );
}
