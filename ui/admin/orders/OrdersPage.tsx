// The back office's orders: the chosen business day's table and counter orders with totals per
// payment method (tiles that double as a filter), day, status, type and placed-by filters, a
// search, ten orders a page, the details of one and items added to an open one.
import { formatMoney } from '../../data/money';
import { X } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { Button } from '../../components/ui/Button';
import { Card, CardContent } from '../../components/ui/Card';
import { EmptyState } from '../../components/ui/EmptyState';
import { OfflineNotice } from '../../components/ui/OfflineNotice';
import { PageHeader } from '../../components/ui/PageHeader';
import { SearchInput } from '../../components/ui/SearchInput';
import { Skeleton } from '../../components/ui/Skeleton';
import { usePaintMark } from '../../components/paintMarks';
import { useAuth } from '../../data/AuthProvider';
import { AddItemsDialog } from './AddItemsDialog';
import { plural, textOf } from './addItemsRules';
import { NOT_PAID_KEY, dayLabel, methodProviders, methodStyles, methodTiles, type Row } from './orderListRules';
import { OrdersFilterBar } from './OrdersFilterBar';
import { OrdersTable } from './OrdersTable';
import { SummaryTiles } from './SummaryTiles';
import type { OrderListView } from './orderListView';
import { useOrderList } from './useOrderList';

export const ORDERS_PAGE_SIZE = 10;
export const NO_ORDERS_TEXT = 'No orders match these filters.';
// Peer sync brings the orders of the branch's tills this one can reach; only the others wait for the cloud.
export const ORDERS_OFFLINE_TEXT =
  "Showing the orders this till holds, with those taken on this branch's other tills that it can reach on the local network. Orders from a till it can't reach show once it is back online.";

const EMPTY_VIEW: OrderListView = {
  rows: [],
  page: 1,
  totalPages: 1,
  total: 0,
  countsByDate: {},
  totalVisible: 0,
  all: { amount: 0, count: 0 },
  notPaid: { amount: 0, count: 0 },
  figures: { sales: { amount: 0, count: 0 }, methodTotals: {}, organization: { amount: 0, count: 0 } },
  paid: { paidOrderIdSet: new Set(), paymentsByOrderId: {}, paidPaymentsByOrderId: {} },
  metMethods: [],
};

function ordersText(n: number): string {
  return `${n} ${plural(n, 'order', 'orders')}`;
}

function LoadingView() {
  return (
    <div className="space-y-4" aria-label="Loading orders" aria-busy>
      <div className="space-y-2">
        <Skeleton className="h-8 w-40" />
        <Skeleton className="h-4 w-72" />
      </div>
      <div className="grid grid-cols-[repeat(auto-fill,minmax(170px,1fr))] gap-3">
        {[0, 1, 2, 3].map((i) => (
          <Skeleton key={i} className="h-24" />
        ))}
      </div>
      <div className="flex flex-col gap-4 lg:flex-row">
        <Skeleton className="h-80 w-full lg:w-60" />
        <Skeleton className="h-80 flex-1" />
      </div>
    </div>
  );
}

export function OrdersPage() {
  const { user } = useAuth();
  const [searchTerm, setSearchTerm] = useState('');
  const [filterStatus, setFilterStatus] = useState('all');
  const [filterType, setFilterType] = useState('all');
  const [filterPlacedBy, setFilterPlacedBy] = useState('all');
  const [filterMethod, setFilterMethod] = useState('all');
  const [selectedDate, setSelectedDate] = useState('today');
  const [page, setPage] = useState(1);
  const [addingTo, setAddingTo] = useState<Row | null>(null);

  const filters = useMemo(
    () => ({ searchTerm, filterStatus, filterType, filterPlacedBy, filterMethod, selectedDate }),
    [searchTerm, filterStatus, filterType, filterPlacedBy, filterMethod, selectedDate],
  );
  const data = useOrderList(user as Row | null, filters, page, ORDERS_PAGE_SIZE);
  const view: OrderListView = data.view ?? EMPTY_VIEW;
  const { countsByDate, notPaid, all, figures } = view;

  useEffect(() => setPage(1), [searchTerm, filterStatus, filterType, filterPlacedBy, filterMethod, selectedDate]);

  const styles = useMemo(() => {
    const met = new Set<string>(view.metMethods);
    for (const key of Object.keys(figures.methodTotals)) met.add(key);
    return methodStyles(data.paymentMethods, met);
  }, [data.paymentMethods, view.metMethods, figures.methodTotals]);
  const providers = useMemo(() => methodProviders(data.paymentMethods), [data.paymentMethods]);
  const tiles = methodTiles({
    styles,
    options: data.paymentMethods,
    // The day's sales and each method by the figures rule, as every other screen shows them.
    totals: figures.methodTotals,
    all: { label: 'All orders', amount: figures.sales.amount, count: all.count, unit: 'order' },
    unpaid: { key: NOT_PAID_KEY, label: 'Not paid', amount: notPaid.amount, count: notPaid.count, unit: 'order' },
    unit: 'order',
  });
  const totalVisible = view.totalVisible;
  // A reload can shrink the list under the page shown: the last page stands in.
  const shown = view;
  const selectedTile = filterMethod === 'all' ? undefined : tiles.find((t) => t.key === filterMethod);
  const byMethod = filterMethod !== 'all' && filterMethod !== NOT_PAID_KEY;

  usePaintMark('orders', !data.loading);

  // Kept mounted (by its key) through the placeholders of a reload, as when the floor moves at the
  // day's roll-over: the lines and addition id of a failed attempt must outlive it for the retry.
  const addItemsDialog = (
    <AddItemsDialog
      key="add-items"
      open={addingTo !== null}
      onOpenChange={(open) => {
        if (!open) setAddingTo(null);
      }}
      userId={textOf(user?.id) || null}
      existingOrder={addingTo}
      onSuccess={() => {
        setAddingTo(null);
        data.reload();
      }}
    />
  );

  if (data.loading)
    return (
      <div className="space-y-4">
        <LoadingView />
        {addItemsDialog}
      </div>
    );

  const first = view.total === 0 ? 0 : (shown.page - 1) * ORDERS_PAGE_SIZE + 1;
  const last = first === 0 ? 0 : first + shown.rows.length - 1;

  return (
    <div className="space-y-4">
      <PageHeader
        title="Orders"
        description={`${ordersText(all.count)} · ${formatMoney(all.amount)} ordered · ${dayLabel(selectedDate)}`}
        actions={
          <SearchInput
            aria-label="Search orders"
            placeholder="Order #, table, waiter"
            value={searchTerm}
            onChange={(e) => setSearchTerm(e.target.value)}
            containerClassName="w-full sm:w-72"
          />
        }
      />
      <OfflineNotice message={ORDERS_OFFLINE_TEXT} />
      <SummaryTiles tiles={tiles} allTotal={figures.sales.amount} selected={filterMethod} onSelect={setFilterMethod} />
      <div className="flex flex-col gap-4 lg:flex-row lg:items-start">
        <OrdersFilterBar
          selectedDate={selectedDate}
          onDateChange={setSelectedDate}
          lookbackDays={data.lookbackDays}
          countsByDate={countsByDate}
          totalVisible={totalVisible}
          filterStatus={filterStatus}
          onStatusChange={setFilterStatus}
          filterType={filterType}
          onTypeChange={setFilterType}
          filterPlacedBy={filterPlacedBy}
          onPlacedByChange={setFilterPlacedBy}
        />
        <Card className="min-w-0 flex-1">
          <CardContent className="space-y-3 p-4">
            <div className="flex flex-wrap items-center justify-between gap-2">
              <p className="text-sm font-medium" aria-live="polite">
                {selectedTile
                  ? `${selectedTile.label} · ${formatMoney(selectedTile.amount)} across ${ordersText(selectedTile.count)}`
                  : ordersText(view.total)}
              </p>
              {filterMethod !== 'all' && (
                <span className="inline-flex items-center gap-1 rounded-full border bg-muted/50 py-0.5 pr-1 pl-3 text-sm">
                  {filterMethod === NOT_PAID_KEY ? 'Not paid' : `Paid with: ${styles[filterMethod]?.label ?? selectedTile?.label ?? filterMethod}`}
                  <Button type="button" variant="ghost" size="icon" className="size-8 rounded-full" onClick={() => setFilterMethod('all')}>
                    <X />
                    <span className="sr-only">Clear payment method filter</span>
                  </Button>
                </span>
              )}
            </div>
            {view.total === 0 ? (
              <EmptyState title={NO_ORDERS_TEXT} />
            ) : (
              <>
                <OrdersTable
                  orders={shown.rows}
                  paidOrderIdSet={view.paid.paidOrderIdSet}
                  paymentsByOrderId={view.paid.paymentsByOrderId}
                  methodStyles={styles}
                  usersMap={data.usersMap}
                  currentUserId={textOf(user?.id) || null}
                  userRole={textOf(user?.role) || null}
                  onAddItems={setAddingTo}
                  checkByOrderId={data.checkByOrderId}
                  paidPaymentsByOrderId={view.paid.paidPaymentsByOrderId}
                  providers={providers}
                  onReferenceSaved={data.patchOrderPayment}
                />
                <div className="flex flex-wrap items-center justify-between gap-3 border-t pt-3 text-sm text-muted-foreground">
                  <span>
                    Showing {first}–{last} of {view.total}
                    {byMethod && ' · split payments count under each method used'}
                  </span>
                  {shown.totalPages > 1 && (
                    <div className="flex items-center gap-2">
                      <Button type="button" variant="outline" className="h-10" disabled={shown.page <= 1} onClick={() => setPage(shown.page - 1)}>
                        Previous
                      </Button>
                      <span className="tabular-nums">
                        Page {shown.page} of {shown.totalPages}
                      </span>
                      <Button type="button" variant="outline" className="h-10" disabled={shown.page >= shown.totalPages} onClick={() => setPage(shown.page + 1)}>
                        Next
                      </Button>
                    </div>
                  )}
                </div>
              </>
            )}
          </CardContent>
        </Card>
      </div>
      {addItemsDialog}
    </div>
  );
}
