// One page of the payments list: a row per payment (and per order still awaiting one), its
// reference editable in place and its check one press away.
import { formatDayMonth, formatTime } from '../../data/dateTime';
import { formatMoney } from '../../data/money';
import { Eye } from 'lucide-react';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { PINNED_CELL, PINNED_FIRST, Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '../../components/ui/Table';
import { PIN, tablePlace } from './tableColumns';
import { statusBadgeVariant } from '../../data/orderLabels';
import { PaidTwiceChip, VerificationStatusChip } from '../../cashier/public';
import { NO_STYLE_COLOR, type MethodStyles, type PaymentListRow } from './orderListRules';
import { PaymentReferenceEditor } from './PaymentReferenceEditor';
import type { ReferencePatch } from './referenceFix';

export interface PaymentsTableProps {
  rows: PaymentListRow[];
  methodStyles: MethodStyles;
  onView: (row: PaymentListRow) => void;
  onOpenCheck: (row: PaymentListRow) => void;
  providers: Record<string, string | null>;
  onReferenceSaved: (paymentId: string, patch: ReferencePatch) => void;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;
const capitalised = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export function paymentIdOf(row: PaymentListRow): string {
  const id = row.payment?.id;
  return typeof id === 'string' ? id.trim() : typeof id === 'number' && Number.isFinite(id) ? String(id) : '';
}

function WhenCell({ when }: { when: string | null }) {
  const d = when ? new Date(when) : null;
  if (!d || Number.isNaN(d.getTime())) return <span className="text-muted-foreground">—</span>;
  return (
    <span className="flex flex-col leading-tight">
      <span>{formatTime(d)}</span>
      <span className="text-xs text-muted-foreground">{formatDayMonth(d)}</span>
    </span>
  );
}

export function PaymentsTable({ rows, methodStyles, onView, onOpenCheck, providers, onReferenceSaved }: PaymentsTableProps) {
  return (
    <Table className="min-w-[760px]" pinnedEnd>
      <TableHeader>
        <TableRow>
          <TableHead>Order</TableHead>
          <TableHead>Table · Waiter</TableHead>
          <TableHead>Time</TableHead>
          <TableHead>Method</TableHead>
          <TableHead className={`${PINNED_CELL} ${PINNED_FIRST} ${PIN.status}`}>Status</TableHead>
          <TableHead className={`${PINNED_CELL} ${PIN.total} text-right`}>Amount</TableHead>
          <TableHead className={`${PINNED_CELL} ${PIN.view}`}>
            <span className="sr-only">Details</span>
          </TableHead>
        </TableRow>
      </TableHeader>
      <TableBody>
        {rows.map((row) => {
          const id = paymentIdOf(row);
          const style = row.method ? methodStyles[row.method] : undefined;
          const canCheck = !row.awaiting && id !== '';
          return (
            <TableRow key={row.key} className="cursor-pointer" onClick={() => onView(row)}>
              <TableCell className="py-3">
                <div className="font-medium">{row.orderLabel}</div>
                <div className="flex items-center gap-2 text-xs text-muted-foreground">
                  {row.itemCount !== null && <span>{plural(row.itemCount, 'item')}</span>}
                  {row.cancelledItemCount > 0 && (
                    <Badge variant="destructive" className="px-1.5 py-0 text-[11px]">
                      {row.cancelledItemCount} cancelled
                    </Badge>
                  )}
                </div>
              </TableCell>
              <TableCell>
                {row.table ? tablePlace(row.table) : <span className="text-muted-foreground">{tablePlace(null)}</span>}
                {row.waiter && <span className="text-muted-foreground"> · {row.waiter}</span>}
              </TableCell>
              <TableCell>
                <WhenCell when={row.when} />
              </TableCell>
              <TableCell className="whitespace-normal">
                {row.awaiting ? (
                  <span className="text-muted-foreground">Not paid</span>
                ) : (
                  <div className="flex min-w-36 flex-col items-start gap-0.5">
                    <span className="inline-flex items-center gap-2">
                      <span aria-hidden className="size-2 shrink-0 rounded-full" style={{ backgroundColor: style?.color ?? NO_STYLE_COLOR }} />
                      {style?.label ?? row.method}
                    </span>
                    {id !== '' && (
                      <PaymentReferenceEditor payment={row.payment} provider={row.method ? (providers[row.method] ?? null) : null} onSaved={onReferenceSaved} />
                    )}
                  </div>
                )}
              </TableCell>
              <TableCell className={`${PINNED_CELL} ${PINNED_FIRST} ${PIN.status}`}>
                <div className="flex flex-wrap items-center gap-1.5">
                  <Badge variant={statusBadgeVariant(row.state)}>{capitalised(row.state)}</Badge>
                  <VerificationStatusChip
                    status={row.payment?.verification_status}
                    reference={row.payment?.reference}
                    onClick={canCheck ? () => onOpenCheck(row) : undefined}
                  />
                  {row.paidTwice && <PaidTwiceChip />}
                </div>
                {row.paidTwice && row.takenBy && <div className="mt-1 text-xs text-muted-foreground">{row.takenBy}</div>}
              </TableCell>
              <TableCell className={`${PINNED_CELL} ${PIN.total} text-right font-medium tabular-nums`}>{formatMoney(row.amount)}</TableCell>
              <TableCell className={`${PINNED_CELL} ${PIN.view}`}>
                <Button
                  type="button"
                  variant="ghost"
                  size="icon"
                  className="size-11"
                  aria-label={`View payment for order ${row.orderLabel}`}
                  onClick={(e) => {
                    e.stopPropagation();
                    onView(row);
                  }}
                >
                  <Eye aria-hidden />
                </Button>
              </TableCell>
            </TableRow>
          );
        })}
      </TableBody>
    </Table>
  );
}
