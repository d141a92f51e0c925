// The till's printing station as the LAN bridge sees it: set by the cashier's print queue while a
// cashier who prints the branch's tickets is signed in, null otherwise. Lives below the features
// so the LAN side reads it without importing the printing feature.

export interface PrintStation {
  // Prints an order's tickets now; true when printed (or already printed).
  printOrder(orderId: unknown): Promise<boolean>;
  // Prints the item additions still waiting.
  printAdditions(): Promise<void>;
}

let station: PrintStation | null = null;
const listeners = new Set<(s: PrintStation | null) => void>();

export function setPrintStation(next: PrintStation | null): void {
  if (next === station) return;
  station = next;
  for (const fn of [...listeners]) {
    try {
      fn(station);
    } catch {
      // one listener's failure does not keep the others from hearing it
    }
  }
}

export function getPrintStation(): PrintStation | null {
  return station;
}

export function subscribePrintStation(fn: (s: PrintStation | null) => void): () => void {
  listeners.add(fn);
  return () => {
    listeners.delete(fn);
  };
}
