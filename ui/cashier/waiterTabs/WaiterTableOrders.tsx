// The selected waiter's open orders as cards, narrowed by table and order number, each settled
// on its own or all shown at once.
import { useState } from 'react';
import { Loader2 } from 'lucide-react';
import { Button } from '../../components/ui/Button';
import { Card, CardContent } from '../../components/ui/Card';
import { EmptyState } from '../../components/ui/EmptyState';
import { matchesOrderNumber, orderDisplayNumber } from '../../data/orderLabels';
import { OrderNumberSearch } from '../OrderNumberSearch';
import { WaiterReceiptBadge } from '../verification/WaiterReceipt';
import { textOf, type Rec } from '../values';
import { cardLines, elapsedSince, orderPlaceLabel, orderTotalOf, type TableSummary } from './waiterTabsRules';

export interface WaiterTableOrdersProps {
  ordersForPaymentSorted: readonly Rec[];
  hasOpenOrders: boolean;
  selectedTable: string;
  setSelectedTable: (table: string) => void;
  tableSummaries: readonly TableSummary[];
  getOrderItemsForRow: (order: unknown) => unknown[];
  loadingOrderIds: ReadonlySet<string>;
  processingOrders: ReadonlySet<string>;
  openProcessPaymentConfirm: (order: Rec) => void;
  formatCurrency: (value: unknown) => string;
  pendingSettleTotal: number;
  settlingAll: boolean;
  openSettleAllConfirm: () => void;
  // The clock the elapsed times are read against.
  now?: number;
}

function Chip({ pressed, onClick, children }: { pressed: boolean; onClick: () => void; children: string }) {
  return (
    <Button
      variant={pressed ? 'default' : 'outline'}
      aria-pressed={pressed}
      className="h-11 min-w-12 rounded-full px-4"
      onClick={onClick}
    >
      {children}
    </Button>
  );
}

function OrderCard({
  order,
  items,
  loadingItems,
  processing,
  onSettle,
  formatCurrency,
  now,
}: {
  order: Rec;
  items: unknown[];
  loadingItems: boolean;
  processing: boolean;
  onSettle: () => void;
  formatCurrency: (value: unknown) => string;
  now: number;
}) {
  const lines = cardLines(items);
  const elapsed = elapsedSince(order.created_at, now);
  const title = `${orderPlaceLabel(order)} ${orderDisplayNumber(order)}`;
  return (
    <Card role="article" aria-label={title} className="flex flex-col">
      <CardContent className="flex flex-1 flex-col gap-2 p-3">
        <div className="flex items-start justify-between gap-2">
          <h3 className="font-semibold leading-tight">{title}</h3>
          {elapsed && <span className="shrink-0 text-xs text-muted-foreground tabular-nums">{elapsed}</span>}
        </div>
        <WaiterReceiptBadge order={order} />
        <div className="flex-1 text-sm">
          {lines.length > 0 ? (
            <ul className="space-y-0.5">
              {lines.map((l) => (
                <li key={l.key} className="flex justify-between gap-2">
                  <span className="min-w-0 truncate">
                    {l.quantity}× {l.name}
                  </span>
                  <span className="shrink-0 tabular-nums">{formatCurrency(l.amount)}</span>
                </li>
              ))}
            </ul>
          ) : loadingItems ? (
            <p className="flex items-center gap-2 text-muted-foreground">
              <Loader2 className="size-4 animate-spin" aria-hidden />
              Loading items...
            </p>
          ) : (
            <p className="text-muted-foreground">No items loaded</p>
          )}
        </div>
        <div className="flex justify-between border-t border-dashed pt-2 font-semibold">
          <span>Total</span>
          <span className="tabular-nums">{formatCurrency(order.total_amount)}</span>
        </div>
        <Button className="h-12 w-full bg-success text-base text-white hover:bg-success/90" disabled={processing} onClick={onSettle}>
          {processing ? (
            <>
              <Loader2 className="size-4 animate-spin" aria-hidden />
              Settling...
            </>
          ) : (
            `Settle ${formatCurrency(orderTotalOf(order))}`
          )}
        </Button>
      </CardContent>
    </Card>
  );
}

export function WaiterTableOrders({
  ordersForPaymentSorted,
  hasOpenOrders,
  selectedTable,
  setSelectedTable,
  tableSummaries,
  getOrderItemsForRow,
  loadingOrderIds,
  processingOrders,
  openProcessPaymentConfirm,
  formatCurrency,
  pendingSettleTotal,
  settlingAll,
  openSettleAllConfirm,
  now = Date.now(),
}: WaiterTableOrdersProps) {
  const [search, setSearch] = useState('');
  const cards = ordersForPaymentSorted.filter((o) => matchesOrderNumber(o, search));
  const query = search.trim();

  return (
    <section aria-label="Open orders" className="space-y-3">
      {(hasOpenOrders || tableSummaries.length > 0) && (
        <div className="flex flex-wrap items-center gap-2">
          {tableSummaries.length > 0 && (
            <div role="group" aria-label="Table" className="flex flex-wrap items-center gap-2">
              <span className="text-sm font-medium text-muted-foreground">Table</span>
              <Chip pressed={!selectedTable} onClick={() => setSelectedTable('')}>
                All
              </Chip>
              {tableSummaries.map((t) => (
                <Chip key={t.table_number} pressed={selectedTable === t.table_number} onClick={() => setSelectedTable(t.table_number)}>
                  {`T${t.table_number}`}
                </Chip>
              ))}
            </div>
          )}
          <OrderNumberSearch value={search} onChange={setSearch} label="Order #" className="w-44" />
          {ordersForPaymentSorted.length > 1 && (
            <Button className="ml-auto h-11 bg-success text-white hover:bg-success/90" disabled={settlingAll} onClick={openSettleAllConfirm}>
              {settlingAll && <Loader2 className="size-4 animate-spin" aria-hidden />}
              {`Settle all ${ordersForPaymentSorted.length} · ${formatCurrency(pendingSettleTotal)}`}
            </Button>
          )}
        </div>
      )}
      {cards.length === 0 ? (
        <EmptyState
          className="rounded-lg border border-dashed py-10"
          title={query && ordersForPaymentSorted.length > 0 ? `No order matching "${query}"` : 'Nothing open — every order from this waiter is settled.'}
        />
      ) : (
        <div className="grid grid-cols-1 gap-3 sm:grid-cols-2 xl:grid-cols-3 2xl:grid-cols-4">
          {cards.map((o, i) => {
            const id = textOf(o.id) ?? '';
            return (
              <OrderCard
                key={id || i}
                order={o}
                items={getOrderItemsForRow(o)}
                loadingItems={!!id && loadingOrderIds.has(id)}
                processing={!!id && processingOrders.has(id)}
                onSettle={() => openProcessPaymentConfirm(o)}
                formatCurrency={formatCurrency}
                now={now}
              />
            );
          })}
        </div>
      )}
    </section>
  );
}
