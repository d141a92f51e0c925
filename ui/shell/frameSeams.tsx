// What the dashboard frame takes from modules built later: the cashier's shift context and gate,
// the cashier station's print queue and the printing set-up of the signed-in user. Until those
// modules provide them, the wrappers pass their children through and the set-up does nothing.
import type { ComponentType, ReactNode } from 'react';

export function CashierShiftProvider({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}

export function CashierShiftGate({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}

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
