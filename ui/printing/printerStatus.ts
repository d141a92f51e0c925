// Whether this till's printing works, from what its printing found: a printer is set here and the
// last job of every printer it uses that has printed at all went through.
import { useSyncExternalStore } from 'react';
import { lastPrintOutcome, subscribePrintOutcomes } from './printOutcomes';
import { getActivePrinterName, getCustomerBillPrinter, getDepartmentPrinterMap, getMainPrinter } from './registry';

// The printers this till sends to: its main and bill printers, the routes' and the active one.
export function printersInUse(): string[] {
  const refs = [getMainPrinter(), getCustomerBillPrinter(), getActivePrinterName()];
  for (const route of Object.values(getDepartmentPrinterMap())) {
    refs.push(route.printer);
    for (const s of route.stations) refs.push(s.printer);
  }
  return [...new Set(refs.map((r) => r.trim()).filter((r) => r !== ''))];
}

export function printerReadyHere(): boolean {
  const outcomes = printersInUse()
    .map((ref) => lastPrintOutcome(ref))
    .filter((o) => o !== undefined);
  return outcomes.length > 0 && outcomes.every((o) => o.ok);
}

export function usePrinterReadyHere(): boolean {
  return useSyncExternalStore(subscribePrintOutcomes, printerReadyHere, printerReadyHere);
}

// A printer whose last job printed: shown as working, whatever a listing says of it.
export function lastJobPrinted(ref: string): boolean {
  return lastPrintOutcome(ref)?.ok === true;
}
