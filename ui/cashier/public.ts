// What the rest of the UI uses of the cashier workspace.
// Payment verification: reference formats, check statuses and the widgets that show them.
export {
  REFERENCE_FORMATS,
  VERIFICATION_STATUS_STYLES,
  checkHeadline,
  checkNeedsFix,
  checkShortLabel,
  isRetryingCheck,
  maskAccount,
  normalizeReference,
  referenceDateError,
  referenceFormatError,
  referenceFormatOf,
  verificationCheckOf,
  verificationProviderOf,
  verificationSeverity,
  type CheckTone,
  type PaymentMethodLike,
  type ProviderKey,
  type ReferenceFormat,
  type VerificationCheck,
} from './verification/referenceRules';
export { WAITER_RECEIPT_REASONS, waiterReceiptOf, waiterReceiptState, type WaiterReceipt, type WaiterReceiptState } from './verification/waiterReceipt';
export { WaiterReceiptBadge, WaiterReceiptCard } from './verification/WaiterReceipt';
export { VerificationStatusChip } from './verification/VerificationStatusChip';
export { PAID_TWICE_TOOLTIP, PaidTwiceChip, PaidTwiceDetails } from './feed/PaidTwice';
export { PaymentCheckCard } from './verification/PaymentCheckCard';
export { ReferenceFixForm } from './verification/ReferenceFixForm';
// Z-report and the expense editors.
export { ZReportPanel, type ZReportPanelProps } from './zreport/ZReportPanel';
export { normalizeZReport, type ZReport } from './zreport/zReportRecord';
export { ExpenseItemsEditor, emptyExpenseRow, type ExpenseItemsEditorProps, type ExpenseRow } from './expenses/ExpenseItemsEditor';
export { ExpenseFilterBar, type CustomDateMode, type ExpenseFilterBarProps, type SavedExpenseFilter } from './expenses/ExpenseFilterBar';
// Staff meal.
export { StaffMealPage } from './staffMeal/StaffMealPage';
export { printStaffMealTicket, staffMealTicketElements, staffMealTicketHtml, type StaffMealPrintOutcome } from './staffMeal/staffMealTicket';
export { formatStaffMealCents } from './staffMeal/staffMealRules';
// Payment dialogs.
export { CashierDialogs, type CashierDialogsProps, type CashierPaymentState } from './payments/CashierDialogs';
export { ConfirmPaymentDialog, type ConfirmPaymentDialogProps, type PaymentOrder } from './payments/ConfirmPaymentDialog';
export { SettleBatchDialog, type SettleBatchDialogProps, type SettleProgress } from './payments/SettleBatchDialog';
export { PaymentMethodPicker, PAYMENT_REFERENCE_INPUT_ID, type PaymentMethodPickerProps } from './payments/PaymentMethodPicker';
export { usePaymentMethodShortcuts, type PaymentMethodShortcuts } from './payments/usePaymentMethodShortcuts';
export { OrderLinesSummary, type OrderLinesSummaryProps } from './payments/OrderLinesSummary';
export { itemSubtotal, orderSummaryLines, orderTitle, type OrderSummaryLine } from './payments/orderLines';
export { activePaymentMethods, type PaymentMethodOption } from './payments/paymentMethods';
export { newReferenceBatchId, referencePayload, type BatchIdSource, type ReferencePayload } from './payments/referencePayload';
// Shift context, gate and formatting; the cashier home and the shift report.
export {
  CASHIER_SHIFT_REFRESH_MS,
  CashierShiftGate,
  CashierShiftProvider,
  SHIFT_GATE_EXEMPT_PATHS,
  useCashierShift,
  type CashierShiftValue,
} from './shift/shiftContext';
export { cashierDisplayName, formatShiftNumber, formatShiftTime } from './shift/shiftFormat';
export { ShiftStatusBanner, shiftElapsed } from './shift/ShiftStatusBanner';
export { ShiftStartScreen, shiftReportPath } from './shift/ShiftStartScreen';
export { HANDOVER_STATE_STYLES, HandoverOrdersList, type HandoverOrdersListProps, type HandoverState } from './shift/HandoverOrdersList';
export { ShiftReportPage } from './shift/ShiftReportPage';
export { CashierHome } from './home/CashierHome';
// The cashier home's panels.
export { CashierStatusHeader, StatusPill, type StatusTone } from './home/CashierStatusHeader';
export { StuckPrintsAlert } from './home/StuckPrintsAlert';
export { StatsDaySelector } from './home/StatsDaySelector';
export { ReadyForPaymentPanel, type ReadyForPaymentPanelProps } from './home/ReadyForPaymentPanel';
export { CANCELLED_TODAY_REFRESH_MS, CancelledTodayList } from './home/CancelledTodayList';
// Which orders a cashier sees, and the reload after each sync (shared with the back office).
export { loadCashierOrderScope, useRefreshOnSync, type CashierOrderScope } from '../data/cashierOrderScope';
// Recent payments and the receipt-check feed of the cashier home.
export {
  FIX_FAILED_TOAST,
  FIX_QUEUED_TOAST,
  FIX_UPDATED_TOAST,
  FIX_VERIFIED_TOAST,
  VERIFICATION_POLL_MS,
  usePaymentVerificationFeed,
  type FeedTimers,
  type PaymentVerificationFeedOptions,
  type VerificationFeedSource,
} from './feed/usePaymentVerificationFeed';
export { RecentPaymentsPanel, type RecentPaymentsPanelProps } from './feed/RecentPaymentsPanel';
// The cashier home's data and figures, and the list rules the back office may share.
export { useCashierDashboard, DASHBOARD_FULL_REFRESH_MS, DASHBOARD_LOCAL_REFRESH_MS, type CashierDashboardArgs } from './home/useCashierDashboard';
export { useCashierStats, type CashierStatsArgs } from './home/useCashierStats';
export {
  buildOrderIndex,
  filteredRecentPayments,
  orderKeyOf,
  ownPayments,
  paymentOrderKeyOf,
  pendingOrdersTotalBirr,
  sortOrdersForPayment,
  statsRangeBounds,
  todayStats,
} from './home/dashboardRules';
export type { CashierDashboard, CashierStats, DashboardData, OrderIndex, StatsRange, SyncStatusView } from './home/dashboardTypes';
// Order entry: the delivery pricing the deliveries board shares, and the order-entry state.
export { deliveryDiscountedPrice, hasDeliveryDiscount, listPriceDiscountTotal } from './orderEntry/cartRules';
export { useOrderEntry, type OrderEntry } from './orderEntry/useOrderEntry';
// The order-entry page.
export { CreateOrderPage } from './orderEntry/CreateOrderPage';
// Order entry: choosing the waiter, and the quick order on one screen.
export { SelectWaiterPage } from './orderEntry/SelectWaiterPage';
export { QuickOrderPage } from './orderEntry/QuickOrderPage';
export { useQuickOrderEntry, type QuickOrderEntry } from './orderEntry/useQuickOrderEntry';
// Waiter tabs: what each waiter owes, and settling their open orders.
export { WaiterTabsPage } from './waiterTabs/WaiterTabsPage';
export { useWaiterTabs, WAITER_TABS_FULL_REFRESH_MS, WAITER_TABS_OPEN_REFRESH_MS, type WaiterTabs, type WaiterTabsArgs } from './waiterTabs/useWaiterTabs';
