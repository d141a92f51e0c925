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
export { PaymentCheckCard } from './verification/PaymentCheckCard';
export { ReferenceFixForm } from './verification/ReferenceFixForm';
export { ZReportPanel } from './zreport/ZReportPanel';
export { StaffMealPage } from './staffMeal/StaffMealPage';
export { printStaffMealTicket, staffMealTicketElements, staffMealTicketHtml, type StaffMealPrintOutcome } from './staffMeal/staffMealTicket';
export { formatStaffMealCents } from './staffMeal/staffMealRules';
