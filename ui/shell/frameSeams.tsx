// What the dashboard frame takes from the printing feature: the cashier station's print queue and
// the printing set-up of the signed-in user. Until printing provides them, the wrapper passes its
// children through and the set-up does nothing.
import type { ComponentType, ReactNode } from 'react';

let PrintingProvider: ComponentType<{ children?: ReactNode }> | null = null;

// The printing feature's provider of the cashier's print queue.
export function provideCashierPrinting(provider: ComponentType<{ children?: ReactNode }> | null): void {
  PrintingProvider = provider;
}

export function CashierPrintingProvider({ children }: { children?: ReactNode }) {
  return PrintingProvider ? <PrintingProvider>{children}</PrintingProvider> : <>{children}</>;
}

export interface LayoutPrinting {
  getPrinterRoutingSettings: () => Promise<unknown>;
  setDepartmentPrinterMap: (map: Record<string, unknown>) => void;
  loadPrinterProfile: () => Promise<unknown>;
  startPrinterRediscovery: () => () => void;
  getReceiptSettings: () => Promise<{ enable_cashier_receipt?: unknown } | null | undefined>;
}

const printing: Partial<LayoutPrinting> = {};

export function provideLayoutPrinting(next: Partial<LayoutPrinting>): void {
  Object.assign(printing, next);
}

export function layoutPrinting(): Partial<LayoutPrinting> {
  return printing;
}
