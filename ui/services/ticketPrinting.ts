// The five ticket operations of the orders service. They draw and send printer jobs, which lives
// in the printing feature above this layer: it installs them with `setTicketPrinting`. Until then
// every call rejects, so nothing is taken for printed.

export const TICKET_PRINTING_MISSING = 'Ticket printing is not installed on this till.';

export interface TicketPrintOptions {
  // Printers that already took this ticket's job: not sent again.
  skipTargets?: readonly string[];
}

export interface TicketPrinting {
  printOrderNative(orderId: unknown, preferredPrinter?: unknown, department?: unknown, options?: TicketPrintOptions): Promise<boolean>;
  printAddedItemsNative(orderId: unknown, items: unknown, preferredPrinter?: unknown, options?: TicketPrintOptions): Promise<boolean>;
  printCancelledOrderNative(orderId: unknown, preferredPrinter?: unknown, options?: TicketPrintOptions): Promise<boolean>;
  printCancelledItemNative(orderId: unknown, itemId: unknown, preferredPrinter?: unknown, options?: TicketPrintOptions): Promise<boolean>;
  testPrintNative(printer?: unknown): Promise<boolean>;
}

const missing = () => Promise.reject(new Error(TICKET_PRINTING_MISSING));

export const noTicketPrinting: TicketPrinting = {
  printOrderNative: missing,
  printAddedItemsNative: missing,
  printCancelledOrderNative: missing,
  printCancelledItemNative: missing,
  testPrintNative: missing,
};

let current: TicketPrinting = noTicketPrinting;

export function setTicketPrinting(impl: TicketPrinting | null): void {
  current = impl ?? noTicketPrinting;
}

export function ticketPrinting(): TicketPrinting {
  return current;
}
