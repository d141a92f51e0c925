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
export { printStaffMealTicket, staffMealTicketElements, staffMealTicketHtml, type StaffMealPrintOutcome } from './staffMeal/staffMealTicket';
export { formatStaffMealCents } from './staffMeal/staffMealRules';
