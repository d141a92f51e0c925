// Placeholder until the dashboard figures land.
import type { CashierStats, Row } from './dashboardTypes';

export function useCashierStats(_args: { paymentsAll: Row[]; ordersForPayment: Row[]; user: unknown; orderDetailsById: Record<string, Row> }): CashierStats {
  return {
    statsRange: 'today',
    setStatsRange: () => undefined,
    statsRangeLabel: "Today's",
    tableNumberFilter: '',
    setTableNumberFilter: () => undefined,
    formatCurrency: (v) => `${Number(v) || 0} Birr`,
    getItemSubtotalBirr: () => 0,
    getOrderUnitBreakdown: () => ({ items: [], subtotal: 0 }),
    getOrderSubtotalForUnitAndMenuItem: () => 0,
    getPaymentAmountForSelection: () => 0,
    getDateBoundsForStatsRange: () => ({ from: new Date(), to: new Date() }),
    filteredRecentPayments: [],
    pendingOrdersTotalBirr: 0,
    todayStats: { paymentsProcessed: 0, totalRevenue: 0, allCashiersRevenue: 0 },
  };
}
