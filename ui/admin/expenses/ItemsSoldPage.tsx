// What the cashier sold: the items of the open shift's orders (or of today), in the cashier's own
// scope, by main category; amounts masked while the cashier hides them.
import { formatCents } from '../../data/money';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { ShoppingBasket } from 'lucide-react';
import { Card, CardContent, CardHeader, CardTitle } from '../../components/ui/Card';
import { EmptyState } from '../../components/ui/EmptyState';
import { PageHeader } from '../../components/ui/PageHeader';
import { OptionSelect } from '../../components/ui/Select';
import { Skeleton } from '../../components/ui/Skeleton';
import { StatCard } from '../../components/ui/StatCard';
import { Table, TableBody, TableCell, TableFooter, TableHead, TableHeader, TableRow } from '../../components/ui/Table';
import { HIDDEN_AMOUNT_MASK, useCashierHideAmounts } from '../../components/cashierPreferences';
import { usePaintMark } from '../../components/paintMarks';
import { businessDayKeyOf, currentBusinessDayKey, getDayStartHour } from '../../data/businessDay';
import { notify } from '../../data/notify';
import { logError } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import { getSessionUser } from '../../data/session';
import { formatShiftNumber, loadCashierOrderScope, useCashierShift, useRefreshOnSync } from '../../cashier/public';
import { itemsByCategory, itemsSold, type ItemSold } from '../reports/figures';
import { ordersOfAnswer } from '../orders/orderListRules';
import { runLatest, useLoadGate } from '../orders/latestLoad';
import type { Row } from './expenseRules';

type Scope = 'shift' | 'today';

// Orders of the open shift, whatever day they were taken; else the orders of today's business day.
export function soldInScope(orders: Row[], scope: Scope, shiftId: string | null, today: string, startHour: number): ItemSold[] {
  if (scope === 'shift' && shiftId) {
    const mine = orders.filter((o) => String(o?.shift_id ?? '') === shiftId);
    return itemsSold(mine, '0000-01-01', '9999-12-31', startHour);
  }
  return itemsSold(orders, today, today, startHour);
}

function sumOf(items: ItemSold[], category: string, field: 'paidQuantity' | 'unpaidQuantity'): number {
  return items.filter((i) => i.mainCategory === category).reduce((n, i) => n + i[field], 0);
}

export function ItemsSoldPage() {
  usePaintMark('items-sold');
  const { shift } = useCashierShift();
  const shiftId = shift && shift.status === 'open' && shift.id ? String(shift.id) : null;
  const [scope, setScope] = useState<Scope>('shift');
  const effective: Scope = shiftId ? scope : 'today';
  const { cashierHideAmounts } = useCashierHideAmounts();
  const money = (cents: number) => (cashierHideAmounts ? HIDDEN_AMOUNT_MASK : formatCents(cents));
  const [orders, setOrders] = useState<Row[]>([]);
  const [loading, setLoading] = useState(true);
  const [tick, setTick] = useState(0);
  const gate = useLoadGate();
  const reload = useCallback(() => setTick((n) => n + 1), []);
  useRefreshOnSync(reload);
  const today = currentBusinessDayKey();

  useEffect(() => {
    setLoading(true);
    // A shift may have started the day before: its orders are read from that day on.
    const from = effective === 'shift' && shift?.opened_at ? businessDayKeyOf(shift.opened_at) : today;
    runLatest(gate, {
      load: async () => {
        const scoped = await loadCashierOrderScope(getSessionUser());
        return scoped.filterOrders(ordersOfAnswer(await services.orders.getAll({ date_from: from < today ? from : today })));
      },
      apply: setOrders,
      fail: (e) => {
        logError('Error loading items sold:', e);
        notify.error('Failed to load items sold');
      },
      settle: () => setLoading(false),
    });
  }, [gate, effective, shift?.opened_at, today, tick]);

  const items = useMemo(() => soldInScope(orders, effective, shiftId, today, getDayStartHour()), [orders, effective, shiftId, today]);
  const categories = useMemo(() => itemsByCategory(items), [items]);
  const totalQty = items.reduce((n, i) => n + i.quantity, 0);
  const unpaidQty = items.reduce((n, i) => n + i.unpaidQuantity, 0);
  const totalCents = items.reduce((n, i) => n + i.cents, 0);

  const scopeOptions = shiftId
    ? [
        { value: 'shift' as const, label: `Shift ${formatShiftNumber(shift)}` },
        { value: 'today' as const, label: 'Today' },
      ]
    : [{ value: 'today' as const, label: 'Today' }];

  return (
    <div className="flex flex-col gap-4">
      <PageHeader
        title="Items Sold"
        description={effective === 'shift' ? 'Items of the orders taken in your open shift.' : 'Items of the orders taken today.'}
        actions={<OptionSelect label="Items sold in" value={effective} options={scopeOptions} onChange={setScope} className="w-48" />}
      />
      <div className="grid grid-cols-[repeat(auto-fill,minmax(220px,1fr))] gap-3">
        <StatCard title="Items sold" value={String(totalQty)} />
        <StatCard title="Not paid yet" value={String(unpaidQty)} variant={unpaidQty > 0 ? 'warning' : 'default'} />
        <StatCard title="Amount" value={money(totalCents)} />
      </div>
      {loading && orders.length === 0 ? (
        <div className="flex flex-col gap-2" aria-busy="true" aria-label="Loading items sold">
          {[0, 1, 2, 3].map((i) => (
            <Skeleton key={i} className="h-12 w-full" />
          ))}
        </div>
      ) : items.length === 0 ? (
        <Card>
          <EmptyState icon={<ShoppingBasket />} title="Nothing sold yet" description={effective === 'shift' ? 'No item has been sold in this shift.' : 'No item has been sold today.'} />
        </Card>
      ) : (
        <div className="grid gap-4 lg:grid-cols-2">
          {categories.map((c) => (
            <Card key={c.category} role="region" aria-label={c.category}>
              <CardHeader className="flex-row items-baseline justify-between">
                <CardTitle className="text-base">{c.category}</CardTitle>
                <span className="text-sm text-muted-foreground tabular-nums">
                  {c.quantity} · {money(c.cents)}
                </span>
              </CardHeader>
              <CardContent>
                <Table>
                  <TableHeader>
                    <TableRow>
                      <TableHead>Item</TableHead>
                      <TableHead className="text-right">Paid</TableHead>
                      <TableHead className="text-right">Not paid</TableHead>
                      <TableHead className="text-right">Amount</TableHead>
                    </TableRow>
                  </TableHeader>
                  <TableBody>
                    {items
                      .filter((i) => i.mainCategory === c.category)
                      .map((i) => (
                        <TableRow key={i.key}>
                          <TableCell className="font-medium">{i.name}</TableCell>
                          <TableCell className="text-right tabular-nums">{i.paidQuantity}</TableCell>
                          <TableCell className="text-right tabular-nums">{i.unpaidQuantity}</TableCell>
                          <TableCell className="text-right tabular-nums whitespace-nowrap">{money(i.cents)}</TableCell>
                        </TableRow>
                      ))}
                  </TableBody>
                  <TableFooter>
                    <TableRow>
                      <TableCell>Total</TableCell>
                      <TableCell className="text-right tabular-nums">{sumOf(items, c.category, 'paidQuantity')}</TableCell>
                      <TableCell className="text-right tabular-nums">{sumOf(items, c.category, 'unpaidQuantity')}</TableCell>
                      <TableCell className="text-right tabular-nums whitespace-nowrap">{money(c.cents)}</TableCell>
                    </TableRow>
                  </TableFooter>
                </Table>
              </CardContent>
            </Card>
          ))}
        </div>
      )}
    </div>
  );
}
