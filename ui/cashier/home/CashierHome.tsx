// The cashier's home at /dashboard: the till's health, what waits to be paid, what was paid,
// and the two order buttons. Customers often see this screen, so amounts, or everything but
// the order buttons, can be hidden.
import { useCallback, useEffect, useMemo, useRef, type ReactNode } from 'react';
import { Link } from 'react-router';
import { Eye, EyeOff, Loader2, Plus, ShieldOff, Zap } from 'lucide-react';
import { Button } from '../../components/ui/Button';
import { useToastClearance } from '../../components/toastClearance';
import { RefusedRowsPanel } from '../../components/ui/RefusedRowsPanel';
import { Card, CardContent } from '../../components/ui/Card';
import {
  CASHIER_QUICK_ORDER_PATH,
  CASHIER_SELECT_WAITER_PATH,
  HIDDEN_AMOUNT_MASK,
  useCashierHideAmounts,
  useCashierHideMode,
} from '../../components/cashierPreferences';
import { Skeleton } from '../../components/ui/Skeleton';
import { StatCard } from '../../components/ui/StatCard';
import { useAuth } from '../../data/AuthProvider';
import { currentBusinessDayKey } from '../../data/businessDay';
import { ShopNetworkNotice } from '../../lan/public';
import { useCashierPrintingContext } from '../../printing/public';
import { RecentPaymentsPanel } from '../feed/RecentPaymentsPanel';
import { usePaymentVerificationFeed } from '../feed/usePaymentVerificationFeed';
import { CashierDialogs } from '../payments/CashierDialogs';
import { SettleBatchDialog } from '../payments/SettleBatchDialog';
import { numberOf, recordsOf } from '../values';
import { CashierStatusHeader } from './CashierStatusHeader';
import type { Row } from './dashboardTypes';
import { ReadyForPaymentPanel } from './ReadyForPaymentPanel';
import { StatsDaySelector } from './StatsDaySelector';
import { StuckPrintsAlert } from './StuckPrintsAlert';
import { NoPrintingTillNotice } from './NoPrintingTillNotice';
import { hasOrdersAtTable, ordersTotal, plural, tableSummariesOf, visibleOrdersOf } from './tableFilter';
import { useCashierDashboard } from './useCashierDashboard';
import { useCashierStats } from './useCashierStats';
import { useDeliveryTakings, useOrganizationOrders } from './useDeliveryTakings';


// The heading stays for assistive technology while the visible header is not drawn.
const HiddenHeading = () => <h1 className="sr-only">Cashier Dashboard</h1>;

function OrderButtons() {
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-4 py-10 sm:flex-row">
      <Button asChild size="lg" className="h-24 w-64 text-xl">
        <Link to={CASHIER_SELECT_WAITER_PATH}>
          <Plus className="size-6" aria-hidden />
          New Order
        </Link>
      </Button>
      <Button asChild size="lg" variant="outline" className="h-24 w-64 border-2 border-primary/40 text-xl">
        <Link to={CASHIER_QUICK_ORDER_PATH}>
          <Zap className="size-6" aria-hidden />
          Quick Order
        </Link>
      </Button>
    </div>
  );
}

function FigureCard({ title, value, caption, variant, testId }: { title: string; value: string; caption?: string | null; variant: 'info' | 'success' | 'warning'; testId: string }) {
  const shown: ReactNode = caption ? (
    <>
      {value}
      <span className="mt-1 block text-sm font-normal text-muted-foreground">{caption}</span>
    </>
  ) : (
    value
  );
  return <StatCard data-testid={testId} title={title} value={shown} variant={variant} />;
}

function UnhideButton({ onClick }: { onClick: () => void }) {
  const ref = useRef<HTMLButtonElement>(null);
  useToastClearance(ref);
  return (
    <Button
      ref={ref}
      size="icon"
      aria-label="Show everything"
      title="Show orders, payments and totals again"
      className="fixed right-6 bottom-6 z-40 size-20 flex-col gap-0.5 rounded-full text-xs shadow-lg"
      onClick={onClick}
    >
      <Eye className="size-6" aria-hidden />
      Unhide
    </Button>
  );
}

function LoadingView() {
  return (
    <div className="space-y-4" aria-busy="true">
      <HiddenHeading />
      <Card>
        <CardContent className="flex items-center gap-3 p-4">
          <Skeleton className="h-8 w-56" />
          <Skeleton className="ml-auto h-8 w-24" />
          <Skeleton className="h-8 w-28" />
        </CardContent>
      </Card>
      <div className="grid gap-4 sm:grid-cols-2 lg:grid-cols-3">
        <Skeleton className="h-24" />
        <Skeleton className="h-24" />
        <Skeleton className="h-24" />
      </div>
    </div>
  );
}

export function CashierHome() {
  const { user } = useAuth();
  const printing = useCashierPrintingContext();
  const feed = usePaymentVerificationFeed();
  const dashboard = useCashierDashboard({ user });
  const { dashboardData, orderDetailsById } = dashboard;
  const deliveryPayments = useDeliveryTakings(currentBusinessDayKey());
  const organizationOrders = useOrganizationOrders();
  const stats = useCashierStats({
    paymentsVersion: dashboard.paymentsVersion,
    deliveryPayments,
    organizationOrders,
    ordersForPayment: dashboardData.ordersForPayment,
    user,
    orderDetailsById,
    orderIndex: dashboard.orderIndex,
  });
  const { cashierHideMode, setCashierHideMode } = useCashierHideMode();
  const { cashierHideAmounts, setCashierHideAmounts } = useCashierHideAmounts();

  const { showRecentPayments } = dashboard;
  useEffect(() => showRecentPayments(stats.filteredRecentPayments), [showRecentPayments, stats.filteredRecentPayments]);

  const waiting = useMemo(() => recordsOf(dashboard.ordersForPaymentSorted) as Row[], [dashboard.ordersForPaymentSorted]);
  const filter = stats.tableNumberFilter ?? '';
  const visibleOrders = useMemo(() => visibleOrdersOf(waiting, filter), [waiting, filter]);
  const tableSummaries = useMemo(() => tableSummariesOf(waiting), [waiting]);
  const visibleTotal = useMemo(() => ordersTotal(visibleOrders), [visibleOrders]);

  const { setTableNumberFilter } = stats;
  useEffect(() => {
    if (filter.trim() && !hasOrdersAtTable(waiting, filter)) setTableNumberFilter('');
  }, [filter, waiting, setTableNumberFilter]);

  const formatCurrency = stats.formatCurrency;
  const money = useCallback((value: unknown) => (cashierHideAmounts ? HIDDEN_AMOUNT_MASK : formatCurrency(value)), [cashierHideAmounts, formatCurrency]);

  const { settlingBatch, setShowSettleTableModal } = dashboard;
  const openSettleTable = () => {
    if (visibleOrders.length > 0 && !settlingBatch) setShowSettleTableModal(true);
  };
  const alert = (
    <>
      <ShopNetworkNotice />
      <NoPrintingTillNotice />
      <StuckPrintsAlert stuckOrders={printing.stuckPrintOrders} onRetry={(id) => void printing.retryStuckPrint(id)} />
    </>
  );

  if (cashierHideMode) {
    return (
      <div className="relative flex min-h-[calc(100dvh-10rem)] flex-col gap-4">
        <HiddenHeading />
        {alert}
        <OrderButtons />
        <UnhideButton onClick={() => setCashierHideMode(false)} />
      </div>
    );
  }

  if (dashboard.loading || stats.paymentsRead === false) return <LoadingView />;

  const label = stats.statsRangeLabel;
  const pendingCount = recordsOf(dashboardData.ordersForPayment).length;
  const today = stats.todayStats;
  const user_ = (user ?? null) as Row | null;

  return (
    <div className="space-y-4">
      {dashboard.isBlockingPaymentUi && (
        <div role="alert" aria-live="assertive" className="fixed inset-0 z-[100] flex items-center justify-center bg-background/70 backdrop-blur-sm">
          <p className="flex items-center gap-3 rounded-lg bg-card px-6 py-4 text-lg font-medium shadow-lg">
            <Loader2 className="size-6 animate-spin" aria-hidden />
            Processing payment...
          </p>
        </div>
      )}
      <CashierStatusHeader qzStatus={printing.qzStatus} syncStatus={dashboard.syncStatus} onManualSync={() => void dashboard.handleManualSync()} />
      {alert}
      <RefusedRowsPanel formatAmount={money} />
      <div className="flex flex-wrap items-center gap-2">
        <StatsDaySelector statsRange={stats.statsRange} setStatsRange={stats.setStatsRange} />
        <div className="ml-auto flex flex-wrap gap-2">
          {cashierHideAmounts ? (
            <Button variant="outline" className="h-11" title="Show Birr amounts again" onClick={() => setCashierHideAmounts(false)}>
              <Eye aria-hidden />
              Show amounts
            </Button>
          ) : (
            <Button
              variant="outline"
              className="h-11"
              title="Hide every Birr amount on this screen — orders and Pay keep working"
              onClick={() => setCashierHideAmounts(true)}
            >
              <EyeOff aria-hidden />
              Hide amounts
            </Button>
          )}
          <Button variant="outline" className="h-11" title="Hide orders, payments and totals — leave only New and Quick order" onClick={() => setCashierHideMode(true)}>
            <ShieldOff aria-hidden />
            Hide all
          </Button>
        </div>
      </div>
      <div className="grid gap-4 sm:grid-cols-2 lg:grid-cols-3" role="group" aria-label="Figures">
        <FigureCard testId="cashier-payments-count" title={`${label} payments`} value={String(numberOf(today?.paymentsProcessed) ?? 0)} variant="info" />
        <FigureCard testId="cashier-revenue" title={`${label} revenue`} value={money(today?.allCashiersRevenue)} caption={`You: ${money(today?.totalRevenue)}`} variant="success" />
        <FigureCard
          testId="cashier-waiting"
          title="Waiting to be paid"
          value={money(stats.pendingOrdersTotalBirr ?? 0)}
          caption={cashierHideAmounts ? plural(pendingCount, 'order') : null}
          variant="warning"
        />
      </div>
      <div className="grid gap-4 lg:grid-cols-2">
        <ReadyForPaymentPanel
          orders={visibleOrders}
          loading={dashboard.loading}
          processingOrderIds={dashboard.processingOrders}
          isBlockingPaymentUi={dashboard.isBlockingPaymentUi}
          tableNumberFilter={filter}
          setTableNumberFilter={setTableNumberFilter}
          tableSummaries={tableSummaries}
          visibleOrdersTotal={visibleTotal}
          onOpenSettleTable={openSettleTable}
          settlingBatch={settlingBatch}
          formatCurrency={money}
          getOrderSubtotalForUnitAndMenuItem={stats.getOrderSubtotalForUnitAndMenuItem}
          getOrderUnitBreakdown={stats.getOrderUnitBreakdown}
          getItemSubtotalBirr={stats.getItemSubtotalBirr}
          onConfirmPayment={dashboard.openProcessPaymentConfirm}
          currentUserId={user_?.id}
          currentUserRole={user_?.role}
        />
        <RecentPaymentsPanel
          payments={stats.filteredRecentPayments}
          loading={dashboard.loading}
          expandedPaymentIds={dashboard.expandedRecentPaymentIds}
          loadingOrderIds={dashboard.loadingRecentPaymentOrderIds}
          orderDetailsById={orderDetailsById}
          orderIndex={dashboard.orderIndex}
          formatCurrency={money}
          getOrderUnitBreakdown={stats.getOrderUnitBreakdown}
          getItemSubtotalBirr={stats.getItemSubtotalBirr}
          getPaymentAmountForSelection={stats.getPaymentAmountForSelection}
          toggleRecentPaymentDetails={dashboard.toggleRecentPaymentDetails}
          checksByPaymentId={feed.byPaymentId}
          onFixReference={feed.fixReference}
          checksLoadError={feed.loadError}
        />
      </div>
      <SettleBatchDialog
        open={dashboard.showSettleTableModal}
        onOpenChange={(open) => {
          if (!open && settlingBatch) return;
          setShowSettleTableModal(open);
        }}
        count={visibleOrders.length}
        orders={visibleOrders}
        total={visibleTotal}
        employeeName={filter.trim() ? `Table ${filter.trim()}` : null}
        isProcessing={settlingBatch}
        progress={dashboard.batchProgress}
        paymentMethod={dashboard.paymentMethod}
        setPaymentMethod={dashboard.setPaymentMethod}
        onConfirm={(payload) => void dashboard.handleSettleOrders(visibleOrders, dashboard.paymentMethod, payload)}
        formatCurrency={(amount) => formatCurrency(amount)}
      />
      <CashierDialogs payment={dashboard} />
    </div>
  );
}
