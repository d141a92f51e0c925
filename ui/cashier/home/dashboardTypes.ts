// The shapes the cashier home's hooks hand to its panels.
import type { PaymentOrder } from '../payments/ConfirmPaymentDialog';
import type { ReferencePayload } from '../payments/referencePayload';
import type { SettleProgress } from '../payments/SettleBatchDialog';
import type { VerificationCheck } from '../verification/referenceRules';

export type Row = Record<string, any>;

export interface DashboardData {
  pendingPayments: Row[];
  // The recent payments the home shows (or has just taken): their orders' details are fetched.
  recentPayments: Row[];
  ordersForPayment: Row[];
}

export interface SyncStatusView {
  online: boolean;
  syncing: boolean;
  unsyncedCount: number;
}

export interface OrderIndex {
  byId: Map<string, Row>;
  byRemoteId: Map<string, Row>;
  byLocalId: Map<string, Row>;
}

export type StatsRange = 'today' | 'yesterday';

export interface CashierDashboard {
  loading: boolean;
  dashboardData: DashboardData;
  // Moves whenever the stored payments may have changed: the figures read them again.
  paymentsVersion: number;
  showRecentPayments: (shown: Row[]) => void;
  syncStatus: SyncStatusView;
  orderDetailsById: Record<string, Row>;
  orderIndex: OrderIndex;
  expandedRecentPaymentIds: ReadonlySet<string>;
  loadingRecentPaymentOrderIds: ReadonlySet<string>;
  refreshDashboardData: (options?: { localOnly?: boolean }) => Promise<void>;
  handleManualSync: () => Promise<void>;
  toggleRecentPaymentDetails: (payment: Row) => void;
  ordersForPaymentSorted: Row[];
  // Payment state and operations.
  paymentMethod: string;
  setPaymentMethod: (method: string) => void;
  confirmProcessPaymentOrder: PaymentOrder | null;
  showConfirmProcessPaymentModal: boolean;
  setShowConfirmProcessPaymentModal: (open: boolean) => void;
  isBlockingPaymentUi: boolean;
  processingOrders: ReadonlySet<string>;
  settlingBatch: boolean;
  batchProgress: SettleProgress | null;
  showSettleTableModal: boolean;
  setShowSettleTableModal: (open: boolean) => void;
  openProcessPaymentConfirm: (order: Row) => void;
  confirmCashPayment: (order: PaymentOrder, method: string, payload: ReferencePayload) => void;
  handleConfirmProcessPaymentYes: (order: Row, method?: string, payload?: ReferencePayload) => Promise<void>;
  handleSettleOrders: (orders: Row[], method: string, payload?: ReferencePayload) => Promise<void>;
}

export interface OrderUnitBreakdown {
  items: Row[];
  subtotal: number;
}

export interface CashierStats {
  statsRange: StatsRange;
  setStatsRange: (range: StatsRange) => void;
  statsRangeLabel: string;
  tableNumberFilter: string;
  setTableNumberFilter: (table: string) => void;
  formatCurrency: (value: unknown) => string;
  getItemSubtotalBirr: (item: unknown) => number;
  getOrderUnitBreakdown: (order: Row | null | undefined) => OrderUnitBreakdown;
  getOrderSubtotalForUnitAndMenuItem: (order: Row | null | undefined) => number;
  getPaymentAmountForSelection: (payment: Row | null | undefined) => number;
  getDateBoundsForStatsRange: () => { from: Date; to: Date };
  filteredRecentPayments: Row[];
  pendingOrdersTotalBirr: number;
  todayStats: { paymentsProcessed: number; totalRevenue: number; allCashiersRevenue: number };
  // False until the stored payments have been read once.
  paymentsRead?: boolean;
}

export type ChecksLoadError = 'offline' | 'server' | null;

export interface PaymentVerificationFeed {
  checks: VerificationCheck[];
  byPaymentId: Map<string, VerificationCheck>;
  loadError: ChecksLoadError;
  refresh: () => Promise<void>;
  fixReference: (paymentId: string, reference: string) => Promise<void>;
}
