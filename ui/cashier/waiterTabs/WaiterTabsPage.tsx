// Waiter Tabs: what every waiter owes right now, and settling a waiter's open orders.
import { ArrowLeft, Users } from 'lucide-react';
import { useNavigate } from 'react-router';
import { Button } from '../../components/ui/Button';
import { Card, CardContent } from '../../components/ui/Card';
import { EmptyState } from '../../components/ui/EmptyState';
import { LoadingScreen } from '../../components/ui/LoadingScreen';
import { useAuth } from '../../data/AuthProvider';
import { mergeClassNames } from '../../data/classNames';
import { ConfirmPaymentDialog } from '../payments/ConfirmPaymentDialog';
import { plural } from '../payments/orderLines';
import { SettleBatchDialog } from '../payments/SettleBatchDialog';
import { SegmentedChoice } from '../SegmentedChoice';
import { ShiftStatusBanner } from '../shift/ShiftStatusBanner';
import { useWaiterTabs, type WaiterTabsArgs } from './useWaiterTabs';
import { WaiterActivity } from './WaiterActivity';
import { WaiterList } from './WaiterList';
import { WaiterTableOrders } from './WaiterTableOrders';
import { WAITER_TABS_RANGES, initialsOf, openTabsSummary, roleLabel } from './waiterTabsRules';

function Figure({ label, value, className }: { label: string; value: string; className?: string }) {
  return (
    <div className="rounded-lg bg-muted/60 px-3 py-2">
      <p className="text-xs text-muted-foreground">{label}</p>
      <p className={mergeClassNames('text-base font-semibold whitespace-nowrap tabular-nums', className)}>{value}</p>
    </div>
  );
}

export function WaiterTabsPage({ hookArgs }: { hookArgs?: WaiterTabsArgs } = {}) {
  const { user } = useAuth();
  const tabs = useWaiterTabs({ user, ...hookArgs });
  const navigate = useNavigate();
  const { formatCurrency, selectedEmployee, selectedEmployeeId, owedByEmployee } = tabs;

  if (tabs.loading && tabs.employees.length === 0) return <LoadingScreen text="Loading waiter tabs..." />;

  const header = openTabsSummary(tabs.allOpenOrders);
  const owed = selectedEmployeeId ? owedByEmployee[selectedEmployeeId] : undefined;
  const name = selectedEmployee?.full_name || selectedEmployeeId;
  const table = tabs.selectedTable;

  return (
    <div className="flex flex-col gap-4">
      <ShiftStatusBanner />
      <div className="flex flex-wrap items-center gap-3">
        <Button variant="outline" size="icon" aria-label="Back to dashboard" className="size-11" onClick={() => navigate('/dashboard')}>
          <ArrowLeft aria-hidden />
        </Button>
        <div className="min-w-0 flex-1">
          <h1 className="text-2xl font-bold tracking-tight">Waiter Tabs</h1>
          <p className="text-sm text-muted-foreground">
            {header.waiters === 0
              ? 'No open tabs right now.'
              : `${formatCurrency(header.total)} open across ${plural(header.waiters, 'waiter')}.`}
          </p>
        </div>
        <SegmentedChoice label="Range" options={WAITER_TABS_RANGES} value={tabs.statsRange} onChange={tabs.setStatsRange} />
      </div>
      <div className="grid gap-4 lg:grid-cols-[18rem_minmax(0,1fr)]">
        <div className="lg:sticky lg:top-4 lg:max-h-[calc(100dvh-8rem)] lg:self-start">
          <WaiterList
            employees={tabs.employees}
            selectedId={selectedEmployeeId}
            onSelect={(id) => {
              tabs.setSelectedEmployeeId(id);
              tabs.setSelectedTable('');
            }}
            owedByEmployee={owedByEmployee}
            formatCurrency={formatCurrency}
          />
        </div>
        <div className="min-w-0 space-y-4">
          {!selectedEmployeeId ? (
            <Card>
              <EmptyState icon={<Users />} title="Pick a waiter" description="Their open orders show up here, ready to settle." />
            </Card>
          ) : (
            <>
              <Card role="region" aria-label="Waiter">
                <CardContent className="flex flex-wrap items-center gap-4 p-4">
                  <span aria-hidden className="flex size-12 items-center justify-center rounded-full bg-primary/10 text-base font-semibold text-primary">
                    {initialsOf(name)}
                  </span>
                  <div className="min-w-0 flex-1 xl:flex-none">
                    <p className="truncate text-lg font-semibold">{name}</p>
                    <p className="text-sm text-muted-foreground">{roleLabel(selectedEmployee?.role)}</p>
                  </div>
                  <div className="grid w-full grid-cols-2 gap-2 sm:grid-cols-4 xl:w-auto xl:flex-1">
                    <Figure label="Owes now" value={formatCurrency(owed?.total ?? 0)} className="text-amber-600" />
                    <Figure label="Orders" value={String(tabs.employeeStats.ordersCreated)} />
                    <Figure label="Settled" value={String(tabs.employeeStats.settled)} className="text-success" />
                    <Figure label="Gross settled" value={formatCurrency(tabs.employeeStats.grossSettled)} />
                  </div>
                </CardContent>
              </Card>
              <WaiterTableOrders
                ordersForPaymentSorted={tabs.ordersForPaymentSorted}
                hasOpenOrders={tabs.employeeOpenOrders.length > 0 || tabs.tableSummaries.length > 0}
                selectedTable={table}
                setSelectedTable={tabs.setSelectedTable}
                tableSummaries={tabs.tableSummaries}
                getOrderItemsForRow={tabs.getOrderItemsForRow}
                loadingOrderIds={tabs.loadingOrderIds}
                processingOrders={tabs.processingOrders}
                openProcessPaymentConfirm={tabs.openProcessPaymentConfirm}
                formatCurrency={formatCurrency}
                pendingSettleTotal={tabs.pendingSettleTotal}
                settlingAll={tabs.settlingAll}
                openSettleAllConfirm={tabs.openSettleAllConfirm}
                now={tabs.now()}
              />
              <WaiterActivity
                employeeOrders={tabs.employeeOrders}
                statsRange={tabs.statsRange}
                normalizeStatus={tabs.normalizeStatus}
                formatOrderItemsPreview={tabs.formatOrderItemsPreview}
                formatCurrency={formatCurrency}
                now={tabs.now()}
              />
            </>
          )}
        </div>
      </div>
      <ConfirmPaymentDialog
        open={tabs.showProcessPaymentConfirmModal}
        onOpenChange={(open) => {
          if (!open) tabs.handleProcessPaymentNo();
        }}
        confirmProcessPaymentOrder={tabs.confirmProcessPaymentOrder}
        isBlockingPaymentUi={false}
        isProcessing={!!tabs.confirmProcessPaymentOrder && tabs.processingOrders.has(String(tabs.confirmProcessPaymentOrder.id ?? ''))}
        paymentMethod={tabs.paymentMethod}
        setPaymentMethod={tabs.setPaymentMethod}
        onConfirm={(payload) => tabs.handleProcessPaymentYes(payload)}
        formatCurrency={(amount) => formatCurrency(amount)}
      />
      <SettleBatchDialog
        open={tabs.showSettleAllModal}
        onOpenChange={(open) => {
          if (!open) tabs.handleSettleAllNo();
        }}
        count={tabs.ordersForPaymentSorted.length}
        total={tabs.pendingSettleTotal}
        orders={tabs.ordersForPaymentSorted}
        employeeName={`${selectedEmployee?.full_name || 'this waiter'}${table ? ` — Table ${table}` : ''}`}
        isProcessing={tabs.settlingAll}
        progress={tabs.settleAllProgress}
        paymentMethod={tabs.paymentMethod}
        setPaymentMethod={tabs.setPaymentMethod}
        onConfirm={(payload) => void tabs.handleSettleAll(payload)}
        formatCurrency={(amount) => formatCurrency(amount)}
      />
    </div>
  );
}
