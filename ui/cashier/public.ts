// What the rest of the UI uses of the cashier workspace.
export {
  REFERENCE_FORMATS,
  normalizeReference,
  referenceFormatError,
  referenceFormatOf,
  verificationProviderOf,
  type PaymentMethodLike,
  type ProviderKey,
  type ReferenceFormat,
} from './verification/referenceRules';
export { WAITER_RECEIPT_REASONS, waiterReceiptOf, waiterReceiptState, type WaiterReceipt, type WaiterReceiptState } from './verification/waiterReceipt';
export { WaiterReceiptBadge, WaiterReceiptCard } from './verification/WaiterReceipt';
export { ZReportPanel } from './zreport/ZReportPanel';
export { StaffMealPage } from './staffMeal/StaffMealPage';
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
