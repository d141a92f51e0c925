// The back office's payments: what was taken on the chosen days, per method (and the cashier's
// own part), the orders still awaiting payment, and each payment's reference and check.
import { formatDayMonth } from '../../data/dateTime';
import { formatMoney } from '../../data/money';
import { useMemo, useRef, useState } from 'react';
import { X } from 'lucide-react';
import { Button } from '../../components/ui/Button';
import { Card } from '../../components/ui/Card';
import { EmptyState } from '../../components/ui/EmptyState';
import { PageHeader } from '../../components/ui/PageHeader';
import { SearchInput } from '../../components/ui/SearchInput';
import { Skeleton } from '../../components/ui/Skeleton';
import { usePaintMark } from '../../components/paintMarks';
import { useAuth } from '../../data/AuthProvider';
import { mergeClassNames } from '../../data/classNames';
import { parseDateKey } from '../../data/businessDay';
import { AWAITING_KEY, dayLabel, methodProviders, methodStyles, methodTiles, type Row, type Totals } from './orderListRules';
import { PaymentCheckDialog } from './PaymentCheckDialog';
import { PaymentDetailsDialog } from './PaymentDetailsDialog';
import { PaymentsFilterBar } from './PaymentsFilterBar';
import { PaymentsTable } from './PaymentsTable';
import { SummaryTiles } from './SummaryTiles';
import { usePaymentData } from './usePaymentData';

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

function shortMonthDay(key: string): string {
  const d = parseDateKey(key);
  return Number.isNaN(d.getTime()) ? key : formatDayMonth(d);
}

export function selectedDayLabel(selectedDate: string, customFrom: string, customTo: string): string {
  if (selectedDate !== 'custom') return dayLabel(selectedDate);
  if (!customFrom || !customTo) return 'Custom range';
  return `${shortMonthDay(customFrom)} – ${shortMonthDay(customTo)}`;
}

const textId = (v: unknown) => (typeof v === 'string' ? v.trim() : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');
const timeText = (v: unknown) => (typeof v === 'string' && v.trim() !== '' ? v : null);

function sumTotals(totals: Record<string, Totals> | null): number {
  return totals ? Object.values(totals).reduce((n, t) => n + t.count, 0) : 0;
}

function PageSkeleton() {
  return (
    <div className="flex flex-col gap-4" aria-busy="true" aria-label="Loading payments">
      <div className="grid grid-cols-[repeat(auto-fill,minmax(170px,1fr))] gap-3">
        {[0, 1, 2, 3].map((i) => (
          <Skeleton key={i} className="h-24" />
        ))}
      </div>
      <div className="flex flex-col gap-4 lg:flex-row lg:items-start">
        <Skeleton className="h-80 w-full lg:w-60" />
        <div className="flex min-w-0 flex-1 flex-col gap-2">
          <Skeleton className="h-5 w-40" />
          {[0, 1, 2, 3, 4, 5].map((i) => (
            <Skeleton key={i} className="h-12 w-full" />
          ))}
        </div>
      </div>
    </div>
  );
}

export function PaymentsPage() {
  const { user } = useAuth();
  const data = usePaymentData();
  const [check, setCheck] = useState<{ id: string; paidAt: string | null } | null>(null);
  // The same test as the list's own figures: only then are the cashier's totals counted.
  const isCashier = user?.role === 'cashier';

  const styles = useMemo(() => methodStyles(data.paymentMethods, Object.keys(data.methodTotals)), [data.paymentMethods, data.methodTotals]);
  const providers = useMemo(() => methodProviders(data.paymentMethods), [data.paymentMethods]);
  const tiles = useMemo(
    () =>
      methodTiles({
        styles,
        options: data.paymentMethods,
        totals: data.methodTotals,
        all: {
          label: 'All payments',
          amount: data.collected,
          count: data.paymentCount,
          unit: 'payment',
          ...(isCashier ? { mine: { amount: data.myCollected ?? 0, count: sumTotals(data.myMethodTotals) } } : {}),
        },
        unpaid: { key: AWAITING_KEY, label: 'Awaiting payment', amount: data.awaiting.amount, count: data.awaiting.count, unit: 'order' },
        unit: 'payment',
        mine: isCashier ? (data.myMethodTotals ?? {}) : null,
      }),
    [styles, data.paymentMethods, data.methodTotals, data.collected, data.paymentCount, data.myCollected, data.myMethodTotals, data.awaiting, isCashier],
  );

  // Placeholders stand in for the first load only; a reload (a new custom range) keeps the filters
  // on screen, so a date being typed is not thrown away.
  const loadedOnce = useRef(false);
  if (!data.loading) loadedOnce.current = true;
  const firstLoad = data.loading && !loadedOnce.current;
  usePaintMark('payments', !data.loading);

  const openCheck = (payment: Row | null | undefined) => {
    const id = textId(payment?.id);
    if (id) setCheck({ id, paidAt: timeText(payment?.paid_at) ?? timeText(payment?.created_at) });
  };

  const selectedTile = data.filterMethod === 'all' ? undefined : tiles.find((t) => t.key === data.filterMethod);
  const isMethodFilter = data.filterMethod !== 'all' && data.filterMethod !== AWAITING_KEY;
  const first = data.totalCount === 0 ? 0 : (data.page - 1) * data.pageSize + 1;
  const last = Math.min(data.page * data.pageSize, data.totalCount);

  const summary = [
    `${plural(data.paymentCount, 'payment')} · ${formatMoney(data.collected)} collected`,
    isCashier ? ` (You: ${formatMoney(data.myCollected ?? 0)})` : '',
    ` · ${selectedDayLabel(data.selectedDate, data.customFrom, data.customTo)}`,
  ].join('');

  return (
    <div className="flex flex-col gap-4">
      <PageHeader
        title="Payments"
        // The description sits in a paragraph: its placeholder is an inline bar.
        description={firstLoad ? <span aria-hidden className="inline-block h-4 w-64 animate-pulse rounded-md bg-muted align-middle" /> : summary}
        actions={
          <SearchInput
            aria-label="Search payments"
            placeholder="Order #, table, waiter"
            value={data.searchTerm}
            onChange={(e) => data.setSearchTerm(e.target.value)}
            containerClassName="w-full sm:w-72"
          />
        }
      />
      {firstLoad ? (
        <PageSkeleton />
      ) : (
        <>
          <SummaryTiles tiles={tiles} allTotal={data.collected} selected={data.filterMethod} onSelect={data.setFilterMethod} />
          <div className="flex flex-col gap-4 lg:flex-row lg:items-start">
            <PaymentsFilterBar
              selectedDate={data.selectedDate}
              onDateChange={data.setSelectedDate}
              lookbackDays={data.lookbackDays}
              countsByDate={data.countsByDate}
              totalVisible={data.totalVisible}
              filterStatus={data.filterStatus}
              onStatusChange={data.setFilterStatus}
              statusCounts={data.statusCounts}
              customFrom={data.customFrom}
              onCustomFromChange={data.setCustomFrom}
              customTo={data.customTo}
              onCustomToChange={data.setCustomTo}
              floorDate={data.floorDate}
            />
            <section
              className={mergeClassNames('flex min-w-0 flex-1 flex-col gap-3 transition-opacity', data.loading && 'opacity-60')}
              aria-label="Payments list"
              aria-busy={data.loading}
            >
              <div className="flex min-h-11 flex-wrap items-center justify-between gap-2">
                <p className="text-sm font-medium" aria-live="polite">
                  {selectedTile
                    ? `${selectedTile.label} · ${formatMoney(selectedTile.amount)} across ${plural(selectedTile.count, selectedTile.unit ?? 'order')}`
                    : plural(data.totalCount, 'payment')}
                </p>
                {data.filterMethod !== 'all' && (
                  <button
                    type="button"
                    onClick={() => data.setFilterMethod('all')}
                    className="inline-flex h-9 items-center gap-1.5 rounded-full border bg-muted px-3 text-sm outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring/60"
                  >
                    {data.filterMethod === AWAITING_KEY ? 'Awaiting payment' : `Method: ${styles[data.filterMethod]?.label ?? data.filterMethod}`}
                    <X aria-hidden className="size-4" />
                    <span className="sr-only">Clear payment method filter</span>
                  </button>
                )}
              </div>
              {data.totalCount === 0 ? (
                <Card>
                  <EmptyState title="No payments match these filters." />
                </Card>
              ) : (
                <>
                  <Card className="overflow-hidden p-0">
                    <PaymentsTable
                      rows={data.pageRows}
                      methodStyles={styles}
                      providers={providers}
                      onView={data.openView}
                      onOpenCheck={(row) => openCheck(row.payment)}
                      onReferenceSaved={data.patchPayment}
                    />
                  </Card>
                  <div className="flex flex-wrap items-center justify-between gap-2 text-sm text-muted-foreground">
                    <span>
                      Showing {first}–{last} of {data.totalCount}
                      {isMethodFilter ? ' · split payments count under each method used' : ''}
                    </span>
                    {data.totalPages > 1 && (
                      <div className="flex gap-2">
                        <Button type="button" variant="outline" className="h-11" disabled={data.page <= 1} onClick={() => data.setPage(data.page - 1)}>
                          Previous
                        </Button>
                        <Button
                          type="button"
                          variant="outline"
                          className="h-11"
                          disabled={data.page >= data.totalPages}
                          onClick={() => data.setPage(data.page + 1)}
                        >
                          Next
                        </Button>
                      </div>
                    )}
                  </div>
                </>
              )}
            </section>
          </div>
        </>
      )}
      <PaymentDetailsDialog
        viewOpen={data.viewOpen}
        setViewOpen={data.setViewOpen}
        viewLoading={data.viewLoading}
        viewPayment={data.viewPayment}
        viewOrder={data.viewOrder}
        onOpenCheck={openCheck}
      />
      <PaymentCheckDialog paymentId={check?.id ?? null} paidAt={check?.paidAt ?? null} onClose={() => setCheck(null)} onChanged={data.patchPayment} />
    </div>
  );
}

