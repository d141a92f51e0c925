// Puts the printing feature into the seams below and above it: the ticket operations into the
// orders service, the printer-choice probe into the order labels, and, through what the app
// frame hands over, the cashier's print queue and the printing set-up at sign-in.
import type { ComponentType, ReactNode } from 'react';
import { setPrinterChoiceProbe } from '../data/orderLabels';
import { setTicketPrinting } from '../services/ticketPrinting';
import { CashierPrintingProvider } from './printQueue';
import { loadPrinterProfile, printerChosenForThisTill, setDepartmentPrinterMap, startPrinterRediscovery } from './registry';
import { syncBranchRouting } from './settings/routingSync';
import { ticketOperations } from './tickets';

export interface LayoutPrintingSetup {
  getPrinterRoutingSettings: () => Promise<unknown>;
  setDepartmentPrinterMap: (map: Record<string, unknown>) => void;
  loadPrinterProfile: () => Promise<unknown>;
  startPrinterRediscovery: () => () => void;
}

export interface PrintingSeams {
  provideLayoutPrinting?: (setup: LayoutPrintingSetup) => void;
  provideCashierPrinting?: (provider: ComponentType<{ children?: ReactNode }>) => void;
}

export function installPrinting(seams: PrintingSeams = {}): void {
  setTicketPrinting(ticketOperations);
  setPrinterChoiceProbe(() => printerChosenForThisTill());
  seams.provideCashierPrinting?.(CashierPrintingProvider);
  seams.provideLayoutPrinting?.({
    // The frame stores a non-empty answer itself; the sync has stored every answer already.
    getPrinterRoutingSettings: () => syncBranchRouting(),
    setDepartmentPrinterMap: (map) => setDepartmentPrinterMap(map),
    loadPrinterProfile: () => loadPrinterProfile(),
    startPrinterRediscovery: () => startPrinterRediscovery(),
  });
}
