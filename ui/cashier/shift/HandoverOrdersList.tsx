// The orders one shift left unpaid for the next, each with its state now and who collected it.
import { formatMoney } from '../../data/money';
import { Badge } from '../../components/ui/Badge';
import { mergeClassNames } from '../../data/classNames';
import { orderDisplayNumber } from '../../data/orderLabels';
import { recordsOf, textOf, type Rec } from '../values';
import { formatShiftNumber, formatShiftTime } from './shiftFormat';
import { handoverOrders } from './shiftValues';

export type HandoverState = 'pending' | 'paid' | 'cancelled';

export const HANDOVER_STATE_STYLES: Record<HandoverState, { label: string; className: string }> = {
  pending: { label: 'Pending', className: 'border-transparent bg-amber-100 text-amber-900 dark:bg-amber-900/40 dark:text-amber-100' },
  paid: { label: 'Paid', className: 'border-transparent bg-green-100 text-green-900 dark:bg-green-900/40 dark:text-green-100' },
  cancelled: { label: 'Cancelled', className: 'border-transparent bg-muted text-muted-foreground' },
};

export function handoverStateOf(row: Rec): HandoverState {
  const s = row.state;
  return s === 'paid' || s === 'cancelled' ? s : 'pending';
}

function orderLabel(row: Rec): string {
  return textOf(row.order_number) || textOf(row.till_code) ? orderDisplayNumber(row) : '#—';
}

// "#0003 Sara" for a shift that took a payment; "no shift" for one taken outside any.
export function collectorLabel(entry: Rec): string {
  if (!textOf(entry.shift_id)) return 'no shift';
  return `${formatShiftNumber(entry)} ${textOf(entry.cashier_name) ?? ''}`.trim();
}

export function handoverRowDetail(row: Rec): string {
  const collectors = recordsOf(row.collected_by).map(collectorLabel);
  const paidOn = collectors.length > 0 ? ` · paid on ${collectors.join(', ')}` : '';
  return `${textOf(row.waiter_name) ?? '—'} · ordered ${formatShiftTime(row.created_at)}${paidOn}`;
}

export interface HandoverOrdersListProps {
  handover: unknown;
  onlyPending?: boolean;
  empty?: string;
}

export function HandoverOrdersList({ handover, onlyPending = false, empty = 'No pending orders were handed over.' }: HandoverOrdersListProps) {
  const rows = handoverOrders(handover).filter((r) => !onlyPending || handoverStateOf(r) === 'pending');
  if (rows.length === 0) return <p className="py-4 text-center text-sm text-muted-foreground">{empty}</p>;
  return (
    <ul aria-label="Handed-over orders" className="divide-y">
      {rows.map((row, i) => {
        const state = handoverStateOf(row);
        const style = HANDOVER_STATE_STYLES[state];
        const table = textOf(row.table_number);
        return (
          <li key={textOf(row.id) ?? `row-${i}`} className={mergeClassNames('flex items-center gap-3 py-2.5', state === 'cancelled' && 'opacity-50')}>
            <div className="min-w-0 flex-1 space-y-0.5">
              <div className="flex flex-wrap items-center gap-2">
                <span className="font-semibold">{orderLabel(row)}</span>
                {table && <span className="text-sm text-muted-foreground">T{table}</span>}
                <Badge className={style.className}>{style.label}</Badge>
              </div>
              <p className="truncate text-sm text-muted-foreground">{handoverRowDetail(row)}</p>
            </div>
            <span className="shrink-0 font-semibold tabular-nums">{formatMoney(state === 'pending' ? (row.outstanding_now ?? row.outstanding) : row.outstanding, { unit: '' })}</span>
          </li>
        );
      })}
    </ul>
  );
}
