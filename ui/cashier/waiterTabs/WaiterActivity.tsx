// The selected waiter's orders in the chosen period, newest first.
import { useState } from 'react';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Card, CardContent, CardHeader, CardTitle } from '../../components/ui/Card';
import { businessDateRange } from '../../data/businessDay';
import { mergeClassNames } from '../../data/classNames';
import { orderItems } from '../payments/orderLines';
import { textOf, type Rec } from '../values';
import { activityRows, activityStatus, activityTime, orderPlaceLabel, type WaiterTabsRange } from './waiterTabsRules';

export const ACTIVITY_ROWS_SHOWN = 6;

export interface WaiterActivityProps {
  employeeOrders: readonly Rec[];
  statsRange: WaiterTabsRange;
  normalizeStatus: (value: unknown) => string;
  formatOrderItemsPreview: (items: unknown) => string;
  formatCurrency: (value: unknown) => string;
  now?: number;
}

const BADGES = {
  cancelled: 'destructive',
  paid: 'success',
  pending: 'warning',
} as const;

export function WaiterActivity({ employeeOrders, statsRange, formatOrderItemsPreview, formatCurrency, now = Date.now() }: WaiterActivityProps) {
  const [expanded, setExpanded] = useState(false);
  const rows = activityRows(employeeOrders, businessDateRange(statsRange, new Date(now)));
  const shown = expanded ? rows : rows.slice(0, ACTIVITY_ROWS_SHOWN);

  return (
    <Card role="region" aria-label="Activity">
      <CardHeader className="flex-row items-center justify-between gap-2 space-y-0 p-4 pb-2">
        <CardTitle className="text-base">Activity</CardTitle>
        {rows.length > ACTIVITY_ROWS_SHOWN && (
          <Button variant="ghost" className="h-10" onClick={() => setExpanded((v) => !v)}>
            {expanded ? 'Show less' : `Show all ${rows.length}`}
          </Button>
        )}
      </CardHeader>
      <CardContent className="p-4 pt-0">
        {rows.length === 0 ? (
          <p className="py-6 text-center text-sm text-muted-foreground">No orders in this range</p>
        ) : (
          <ul className="divide-y">
            {shown.map((o, i) => {
              const status = activityStatus(o);
              return (
                <li key={textOf(o.id) ?? i} className={mergeClassNames('flex min-h-12 items-center gap-3 py-2 text-sm', status === 'cancelled' && 'opacity-50')}>
                  <span className="w-28 shrink-0 text-muted-foreground tabular-nums">{activityTime(o.created_at, statsRange)}</span>
                  <span className="w-28 shrink-0 truncate font-medium">{orderPlaceLabel(o)}</span>
                  <span className="hidden min-w-0 flex-1 truncate text-muted-foreground sm:block">{formatOrderItemsPreview(orderItems(o))}</span>
                  <span className="ml-auto shrink-0 font-medium tabular-nums">{formatCurrency(o.total_amount)}</span>
                  <Badge variant={BADGES[status]} className="w-20 justify-center">
                    {status}
                  </Badge>
                </li>
              );
            })}
          </ul>
        )}
      </CardContent>
    </Card>
  );
}
