// What the rest of the UI uses of the printing feature.
export { isDesktopShell } from '../platform/native';
export type { Align, BoxLine, PrintJobRequest, PrintSection, PrinterInfo, ReceiptElement } from './types';
export { departmentPrinter, isSimplePrintMode, loadPrinterProfile, setDepartmentPrinterMap, startPrinterRediscovery } from './registry';
export { printImagePages } from './receiptRenderer';
export { usePrinterReadyHere } from './printerStatus';
export {
  CashierPrintingProvider,
  REFRESH_EVENT,
  useCashierPrintingContext,
  useNativePrintQueue,
  type CashierPrintingContextValue,
  type PrintNowOptions,
  type QzStatus,
  type StuckPrint,
} from './printQueue';
export { installPrinting } from './install';
export { TicketPrintError } from './tickets';
export { PrinterSettings } from './settings/PrinterSettings';
export { CashierReceiptPage } from './receipt/CashierReceiptPage';
export { escapeHtml, formatQuantity, formatStockQuantity, printHtmlDocument, printItemsSoldReport, printLocationInventoryReport, printStockTransferSlip, printZReport, resolveReportPrinter, usePrinterSelect, type PrinterSelect, type ReportPrintResult } from './reportPrinting';
export { PrinterSelectMenu, type PrinterSelectMenuProps } from './ReportPrinterMenu';
