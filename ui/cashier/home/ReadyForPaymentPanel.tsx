// The orders waiting for payment: search by number, pick a table to see and settle its total,
// pay one order or add items to it; what was cancelled today follows the list.
import { useEffect, useMemo, useState } from 'react';
import { useNavigate } from 'react-router';
import { Loader2, Plus, X } from 'lucide-react';
import { CASHIER_CREATE_ORDER_PATH } from '../../components/cashierPreferences';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Card, CardContent, CardHeader, CardTitle } from '../../components/ui/Card';
import { Input } from '../../components/ui/Input';
import { SELECT_NONE_VALUE, Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../../components/ui/Select';
import { Skeleton } from '../../components/ui/Skeleton';
import { mergeClassNames } from '../../data/classNames';
import { matchesOrderNumber, orderCashierLabel, orderDisplayNumber, orderPlacedAt } from '../../data/orderLabels';
import { isCancelledStatus } from '../../data/statusWords';
import { OrderNumberSearch } from '../OrderNumberSearch';
import { WaiterReceiptBadge } from '../verification/WaiterReceipt';
import { recordOf, textOf, type Rec } from '../values';
import { CancelledTodayList } from './CancelledTodayList';
import type { OrderUnitBreakdown, Row } from './dashboardTypes';
import { useWindowedRows } from './windowedRows';
import { addItemsState, canAddItems, clockTime, itemName, plural, tableFilterFromBox, tableOf, wholeQuantity, type TableSummary } from './tableFilter';

export interface ReadyForPaymentPanelProps {
  orders: readonly Row[];
  loading: boolean;
  processingOrderIds: ReadonlySet<string>;
  isBlockingPaymentUi: boolean;
  tableNumberFilter: string;
  setTableNumberFilter: (table: string) => void;
  tableSummaries: readonly TableSummary[];
  visibleOrdersTotal: number;
  onOpenSettleTable: () => void;
  settlingBatch: boolean;
  formatCurrency: (value: unknown) => string;
  getOrderSubtotalForUnitAndMenuItem: (order: Row | null | undefined) => number;
  getOrderUnitBreakdown: (order: Row | null | undefined) => OrderUnitBreakdown;
  getItemSubtotalBirr: (item: unknown) => number;
  onConfirmPayment: (order: Row) => void;
  currentUserId: unknown;
  currentUserRole: unknown;
}

// The space between cards (space-y-3).
const CARD_GAP_PX = 12;

function PanelPlaceholder() {
  return (
    <Card aria-busy="true" aria-label="Ready for payment">
      <CardHeader>
        <Skeleton className="h-6 w-48" />
      </CardHeader>
      <CardContent className="space-y-3">
        <Skeleton className="h-24 w-full" />
        <Skeleton className="h-24 w-full" />
        <Skeleton className="h-24 w-full" />
      </CardContent>
    </Card>
  );
}

interface OrderCardProps extends Pick<
  ReadyForPaymentPanelProps,
  'formatCurrency' | 'getOrderSubtotalForUnitAndMenuItem' | 'getOrderUnitBreakdown' | 'isBlockingPaymentUi' | 'onConfirmPayment'
> {
  order: Rec;
  processing: boolean;
  mayAddItems: boolean;
  onAddItems: () => void;
  rowRef?: (el: HTMLLIElement | null) => void;
  rowIndex?: number;
}

function OrderCard({ order, processing, mayAddItems, onAddItems, rowRef, rowIndex, formatCurrency, getOrderSubtotalForUnitAndMenuItem, getOrderUnitBreakdown, isBlockingPaymentUi, onConfirmPayment }: OrderCardProps) {
  const breakdown = getOrderUnitBreakdown(order);
  const lines = (Array.isArray(breakdown?.items) ? breakdown.items : []).map(recordOf).filter((i): i is Rec => i !== null);
  const cancelled = lines.filter((i) => isCancelledStatus(i.status)).length;
  const table = tableOf(order);
  const waiter = textOf(order.waiter_name) ?? textOf(order.employee_name);
  const time = clockTime(orderPlacedAt(order));
  const placedBy = orderCashierLabel(order);
  const title = orderDisplayNumber(order);
  return (
    <li ref={rowRef} data-row-index={rowIndex} className="rounded-lg border bg-card p-3 shadow-sm" aria-label={`Order ${title}`}>
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1 space-y-1">
          <p className="font-semibold">
            {title}
            <span className="font-normal text-muted-foreground">
              {table && ` · Table ${table}`}
              {waiter && ` · ${waiter}`}
              {time && ` · ${time}`}
            </span>
          </p>
          <div className="flex flex-wrap items-center gap-2">
            <WaiterReceiptBadge order={order} />
            {cancelled > 0 && <Badge variant="destructive">{`${plural(cancelled, 'item')} cancelled`}</Badge>}
            {placedBy && <span className="text-xs text-muted-foreground">{`Placed by ${placedBy.label}: ${placedBy.name}`}</span>}
          </div>
        </div>
        <p className="shrink-0 text-lg font-bold tabular-nums">{formatCurrency(getOrderSubtotalForUnitAndMenuItem(order))}</p>
      </div>
      {lines.length > 0 && (
        <ul className="mt-2 space-y-0.5 text-sm" aria-label="Lines">
          {lines.map((item, i) => {
            const off = isCancelledStatus(item.status);
            const at = off ? clockTime(item.cancelled_at) : '';
            return (
              <li key={textOf(item.id) ?? i} className="flex flex-wrap items-center gap-x-2">
                <span className={mergeClassNames(off && 'text-muted-foreground line-through')}>
                  {`${wholeQuantity(item, 1)}× ${itemName(item)}`}
                </span>
                {off && <Badge variant="destructive" className="text-[0.65rem]">{`Cancelled${at ? ` · ${at}` : ''}`}</Badge>}
              </li>
            );
          })}
        </ul>
      )}
      <div className="mt-3 flex flex-wrap justify-end gap-2">
        {mayAddItems && (
          <Button variant="outline" className="h-11 px-4" disabled={isBlockingPaymentUi} onClick={onAddItems}>
            <Plus aria-hidden />
            Add items
          </Button>
        )}
        <Button className="h-11 min-w-28 px-6" disabled={isBlockingPaymentUi || processing} onClick={() => onConfirmPayment(order)}>
          {processing ? (
            <>
              <Loader2 className="animate-spin" aria-hidden />
              Processing...
            </>
          ) : (
            'Confirm'
          )}
        </Button>
      </div>
    </li>
  );
}

export function ReadyForPaymentPanel(props: ReadyForPaymentPanelProps) {
  const { orders, loading, processingOrderIds, isBlockingPaymentUi, tableNumberFilter, setTableNumberFilter, tableSummaries, visibleOrdersTotal, onOpenSettleTable, settlingBatch, formatCurrency, getItemSubtotalBirr, currentUserId, currentUserRole } = props;
  const navigate = useNavigate();
  const [search, setSearch] = useState('');
  const [tableBox, setTableBox] = useState(tableNumberFilter);
  useEffect(() => setTableBox(tableNumberFilter), [tableNumberFilter]);

  const list = useMemo(() => (Array.isArray(orders) ? orders.filter((o) => recordOf(o) !== null) : []), [orders]);
  const shown = useMemo(() => list.filter((o) => matchesOrderNumber(o, search)), [list, search]);
  const summaries = Array.isArray(tableSummaries) ? tableSummaries : [];
  const filter = String(tableNumberFilter ?? '').trim();
  const keys = useMemo(() => shown.map((o, i) => textOf(o.id) ?? `#${i}`), [shown]);
  // Only the cards in view are drawn: a busy day has hundreds waiting.
  const rows = useWindowedRows(keys, CARD_GAP_PX);

  if (loading) return <PanelPlaceholder />;

  const typed = search.trim();
  const typeTable = (text: string) => {
    setTableBox(text);
    const next = tableFilterFromBox(text, summaries, tableNumberFilter);
    if (next !== tableNumberFilter) setTableNumberFilter(next);
  };

  return (
    <Card aria-label="Ready for payment" role="region" className="min-w-0">
      <CardHeader className="space-y-3">
        <div className="flex items-center gap-2">
          <CardTitle className="text-lg">Ready for payment</CardTitle>
          <Badge variant="secondary">{list.length}</Badge>
        </div>
        <div className="flex flex-wrap items-center gap-2">
          <OrderNumberSearch value={search} onChange={setSearch} label="Order number" className="min-w-32 flex-1" />
          {summaries.length > 0 && (
            <>
              <Select value={filter ? filter : SELECT_NONE_VALUE} onValueChange={(v) => setTableNumberFilter(v === SELECT_NONE_VALUE ? '' : v)}>
                <SelectTrigger aria-label="Table" className="h-11 w-36">
                  <SelectValue placeholder="All tables" />
                </SelectTrigger>
                <SelectContent>
                  <SelectItem value={SELECT_NONE_VALUE}>All tables</SelectItem>
                  {summaries.map((s) => (
                    <SelectItem key={s.table_number} value={s.table_number}>
                      {`Table ${s.table_number} (${s.count})`}
                    </SelectItem>
                  ))}
                </SelectContent>
              </Select>
              <Input aria-label="Table number" placeholder="Table #" className="h-11 w-20" value={tableBox} onChange={(e) => typeTable(e.target.value)} />
            </>
          )}
        </div>
      </CardHeader>
      <CardContent className="space-y-3">
        {filter && (
          <div role="group" aria-label="Table filter" className="space-y-2 rounded-lg border border-primary/30 bg-primary/5 p-3">
            <div className="flex items-center gap-2">
              <p className="text-base font-semibold">{`Table ${filter}`}</p>
              <Button variant="ghost" size="icon" aria-label="Clear table filter" className="size-10" onClick={() => setTableNumberFilter('')}>
                <X aria-hidden />
              </Button>
              <p className="ml-auto text-sm text-muted-foreground">{`${plural(list.length, 'order')} attached to this table`}</p>
            </div>
            <div className="flex flex-wrap items-center gap-3">
              <p className="text-sm">
                Total due <span className="text-lg font-bold tabular-nums">{formatCurrency(visibleOrdersTotal)}</span>
              </p>
              <Button className="ml-auto h-11 px-4" disabled={list.length === 0 || settlingBatch} onClick={onOpenSettleTable}>
                {settlingBatch && <Loader2 className="animate-spin" aria-hidden />}
                {`Confirm all payments for Table ${filter}`}
              </Button>
            </div>
          </div>
        )}
        {shown.length > 0 ? (
          <ul
            ref={rows.listRef}
            className="space-y-3"
            aria-label="Orders waiting for payment"
            style={{ paddingTop: rows.window.padTop || undefined, paddingBottom: rows.window.padBottom || undefined }}
            onFocus={(e) => {
              const at = Number((e.target as HTMLElement).closest('[data-row-index]')?.getAttribute('data-row-index'));
              rows.focusRow(Number.isFinite(at) ? at : null);
            }}
          >
            {shown.slice(rows.window.start, rows.window.end).map((order, n) => {
              const i = rows.window.start + n;
              const id = textOf(order.id);
              const key = keys[i];
              return (
                <OrderCard
                  key={key}
                  rowRef={rows.measure(key)}
                  rowIndex={i}
                  order={order}
                  processing={id !== null && processingOrderIds?.has(id) === true}
                  mayAddItems={canAddItems(order, currentUserId, currentUserRole)}
                  onAddItems={() => navigate(CASHIER_CREATE_ORDER_PATH, { state: addItemsState(order) })}
                  formatCurrency={formatCurrency}
                  getOrderSubtotalForUnitAndMenuItem={props.getOrderSubtotalForUnitAndMenuItem}
                  getOrderUnitBreakdown={props.getOrderUnitBreakdown}
                  isBlockingPaymentUi={isBlockingPaymentUi}
                  onConfirmPayment={props.onConfirmPayment}
                />
              );
            })}
          </ul>
        ) : (
          <p className="rounded-lg border border-dashed p-6 text-center text-sm text-muted-foreground">
            {typed && list.length > 0 ? `No order matching "${typed}"` : 'No orders waiting for payment'}
          </p>
        )}
        <CancelledTodayList formatCurrency={formatCurrency} getItemSubtotalBirr={getItemSubtotalBirr} />
      </CardContent>
    </Card>
  );
}
