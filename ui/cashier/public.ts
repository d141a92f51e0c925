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
export { ZReportPanel, type ZReportPanelProps } from './zreport/ZReportPanel';
export { normalizeZReport, type ZReport } from './zreport/zReportRecord';
export { ExpenseItemsEditor, emptyExpenseRow, type ExpenseItemsEditorProps, type ExpenseRow } from './expenses/ExpenseItemsEditor';
export { ExpenseFilterBar, type CustomDateMode, type ExpenseFilterBarProps, type SavedExpenseFilter } from './expenses/ExpenseFilterBar';
export { StaffMealPage } from './staffMeal/StaffMealPage';
