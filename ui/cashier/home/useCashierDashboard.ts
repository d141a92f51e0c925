// Placeholder until the dashboard data lands: empty lists, nothing loading.
import type { CashierDashboard } from './dashboardTypes';

const EMPTY = new Set<string>();

export function useCashierDashboard(_args: { user: unknown }): CashierDashboard {
  return {
    loading: false,
    dashboardData: { pendingPayments: [], recentPayments: [], ordersForPayment: [], paymentsAll: [] },
    syncStatus: { online: true, syncing: false, unsyncedCount: 0 },
    orderDetailsById: {},
    orderIndex: { byId: new Map(), byRemoteId: new Map(), byLocalId: new Map() },
    expandedRecentPaymentIds: EMPTY,
    loadingRecentPaymentOrderIds: EMPTY,
    refreshDashboardData: async () => undefined,
    handleManualSync: async () => undefined,
    toggleRecentPaymentDetails: () => undefined,
    ordersForPaymentSorted: [],
    paymentMethod: 'cash',
    setPaymentMethod: () => undefined,
    confirmProcessPaymentOrder: null,
    showConfirmProcessPaymentModal: false,
    setShowConfirmProcessPaymentModal: () => undefined,
    isBlockingPaymentUi: false,
    processingOrders: EMPTY,
    settlingBatch: false,
    batchProgress: null,
    showSettleTableModal: false,
    setShowSettleTableModal: () => undefined,
    openProcessPaymentConfirm: () => undefined,
    confirmCashPayment: () => undefined,
    handleConfirmProcessPaymentYes: async () => undefined,
    handleSettleOrders: async () => undefined,
  };
}
