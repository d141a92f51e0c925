// The five ticket operations of the orders service. They draw and send printer jobs, which lives
// in the printing feature above this layer: it installs them with `setTicketPrinting`. Until then
// every call rejects, so nothing is taken for printed.

export const TICKET_PRINTING_MISSING = 'Ticket printing is not installed on this till.';

export interface TicketPrintOptions {
  // Tickets of this operation that already left for their printer: not sent again.
  skipTickets?: readonly string[];
  // An order's tickets with every line as it stands (a forced reprint), added items included.
  whole?: boolean;
  // Filled in by the operation, also when it fails: what left for its printer now.
  report?: TicketPrintReport;
  // The printers as listed for a run of operations (a backlog drained in one pass), so each does
  // not ask for the list again; without it the operation lists them itself.
  printers?: () => Promise<string[]>;
}

export interface TicketPrintReport {
  printed: { ticket: string; printer: string }[];
  // A new order's tickets: the additions whose items they carry.
  carried?: string[];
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
