// The cashier till's print queue: every 2 s (and at once on the cloud's order events) it prints
// the tickets of orders, item additions and cancellations that still need them, marks them
// printed and remembers them in the ledger so nothing prints twice. It also gives the cashier's
// screens a printing context and hands the LAN side the station while it prints.
import { Printer } from 'lucide-react';
import { createContext, useContext, useEffect, useMemo, useRef, useSyncExternalStore, type ReactNode } from 'react';
import { useAuth } from '../data/AuthProvider';
import { notify as appNotify } from '../data/notify';
import { orderDisplayNumber } from '../data/orderLabels';
import { realtimeClient, type RealtimeClient } from '../data/realtimeClient';
import { logError, logWarn } from '../data/safeLog';
import { syncEngine } from '../data/syncEngine';
import * as ordersService from '../services/orders';
import { persistServerItemAddition, persistServerOrders, subscribeServerOrdersStored } from '../services/orderSync';
import { printsOrderHere, subscribePrintRoles } from '../services/printOwner';
import { setPrintStation, type PrintStation } from '../services/printStation';
import type { TicketPrinting, TicketPrintOptions, TicketPrintReport } from '../services/ticketPrinting';
import * as ticketMarks from '../services/ticketPrints';
import type { PrintFailure, PrintKind, TicketMark } from '../services/ticketPrints';
import { createPrintLedger, type PrintLedger } from './printLedger';
import { getActivePrinterName, listPrinterNames, printerDisplayName, stationPrintsBranchTickets } from './registry';
import { ticketOperations } from './tickets';

export const ORDER_PRINTED_TOAST_ID = 'order-printed';
const PRINTED_ICON = <Printer className="size-5 shrink-0 text-success" aria-hidden />;

export const REFRESH_EVENT = 'cashier:refresh-dashboard';
export const BASE_DELAY_MS = 2_000;
export const MIN_BACKOFF_MS = 4_000;
export const MAX_BACKOFF_MS = 30_000;
export const POLL_LOG_EVERY_MS = 10_000;
export const FAILURE_REPORT_EVERY_MS = 30_000;
export const RECONNECT_RETRY_MS = 5_000;
export const STUCK_AFTER_FAILURES = 3;
// Orders of the unprinted list printed at the same time: enough that each printer has its next
// job waiting while the orders after it are read and drawn.
export const ORDERS_AT_ONCE = 8;
// How long the orders of one pass print by the same listing of the printers before it is asked
// again: a backlog does not list them for every order, and a printer added meanwhile is soon seen.
export const PRINTER_LIST_KEPT_MS = 5_000;
export const CONTEXT_MISSING = 'useCashierPrintingContext must be used within a CashierPrintingProvider';

export interface QzStatus {
  connected: boolean;
  error: string | null;
}

export interface StuckPrint {
  // The order the ticket belongs to.
  id: unknown;
  table_number: unknown;
  attempts: number;
  error: string;
  // What is stuck: the order's own tickets, an addition's or a cancellation's.
  kind?: PrintKind;
  key?: string;
}

export interface PrintNowOptions {
  force?: boolean;
  department?: string | null;
}

export interface CashierPrintingContextValue {
  qzStatus: QzStatus;
  printOrderImmediately(orderId: unknown, options?: PrintNowOptions): Promise<boolean>;
  pollUnprintedOrders(): Promise<void>;
  pollUnprintedItemAdditions(): Promise<void>;
  stuckPrintOrders: StuckPrint[];
  retryStuckPrint(orderId: unknown): Promise<boolean>;
  testQzPrint(): Promise<void>;
}

type Entity = Record<string, unknown>;

export interface QueueOrders {
  getUnprinted(): Promise<unknown>;
  markPrinted(id: unknown): Promise<unknown>;
  getUnprintedItemAdditions(): Promise<unknown>;
  markItemAdditionPrinted(id: unknown): Promise<unknown>;
  getPendingCancellationPrints(): Promise<unknown>;
  getPendingItemCancellationPrints(): Promise<unknown>;
  persistServerOrders(list: unknown[]): Promise<unknown>;
  persistServerItemAddition(addition: unknown): Promise<unknown>;
  // Hears when orders from the cloud were stored (a pull at sign-in, a fetch).
  subscribeStored?(fn: () => void): () => void;
  // The tickets of a print key that left for their printer, written with the order's own print
  // state under the order's lock (`complete`: all of the key's tickets have).
  recordTickets?(printKey: string, orderId: unknown, marks: TicketMark[], record: { complete: boolean; carried?: readonly string[] | null }): Promise<unknown>;
}

// What printed, per ticket, and the failed attempts: the till's database.
export interface QueueMarks {
  printedTickets(printKey: string): Promise<string[]>;
  noteFailure(printKey: string, info: { orderId?: unknown; tableNumber?: unknown; error: string }, at: number): Promise<number>;
  clearFailure(printKey: string): Promise<void>;
  listFailures(minAttempts: number): Promise<PrintFailure[]>;
}

export interface QueueTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface PrintQueueDeps {
  orders?: QueueOrders;
  tickets?: TicketPrinting;
  realtime?: Pick<RealtimeClient, 'subscribeNewOrder' | 'subscribeOrderUpdated' | 'subscribeItemsAdded' | 'subscribeReprint' | 'subscribeReconnect'>;
  sync?: { sync(tasks: string[], options: { silent: boolean }): Promise<boolean> };
  notify?: Pick<typeof appNotify, 'success' | 'error' | 'loading'>;
  events?: Pick<EventTarget, 'dispatchEvent'> | null;
  timers?: QueueTimers;
  now?: () => number;
  ledger?: PrintLedger;
  marks?: QueueMarks;
  // Whether this till prints the branch's tickets (off on all but one cashier till of a branch).
  stationPrints?: () => boolean;
  activePrinter?: () => string;
  // The printers' names, listed once for the orders of a pass.
  listPrinters?: () => Promise<string[]>;
  setStation?: (station: PrintStation | null) => void;
}

export interface PrintQueueState {
  qzStatus: QzStatus;
  stuckPrintOrders: StuckPrint[];
}

// Where a print-now call comes from: this till's screens print whatever the one-station rule
// says; the loop, the cloud's reprints and the LAN station only while this till is the station.
export type PrintOrigin = 'till' | 'station';

export interface PrintQueue extends Omit<CashierPrintingContextValue, 'qzStatus' | 'stuckPrintOrders' | 'printOrderImmediately'> {
  printOrderImmediately(orderId: unknown, options?: PrintNowOptions, origin?: PrintOrigin): Promise<boolean>;
  pollCancellations(): Promise<void>;
  pollItemCancellations(): Promise<void>;
  start(): void;
  stop(): void;
  state(): PrintQueueState;
  subscribe(fn: () => void): () => void;
  // The wait before the next cycle.
  delay(): number;
}

function text(v: unknown): string {
  if (typeof v === 'string') return v.trim();
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  if (typeof v === 'bigint') return String(v);
  return '';
}

function isRecord(v: unknown): v is Entity {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// A list member of a service answer, inside `data` or at the top level; nothing else is a list.
function listOf(answer: unknown, member: string): Entity[] {
  const a = isRecord(answer) ? answer : {};
  const data = isRecord(a.data) ? a.data : {};
  const inner = isRecord(data.data) ? data.data : {};
  const list = [inner[member], data[member], a[member]].find(Array.isArray) as unknown[] | undefined;
  return (list ?? []).filter(isRecord);
}

export function printErrorMessage(e: unknown): string {
  if (typeof e === 'string' && e) return e;
  if (isRecord(e) || e instanceof Error) {
    const m = (e as { message?: unknown }).message;
    if (typeof m === 'string' && m) return m;
  }
  return 'Unknown native printing error';
}

const realTimers: QueueTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

const defaultOrders: QueueOrders = {
  getUnprinted: () => ordersService.getUnprinted(),
  markPrinted: (id) => ordersService.markPrinted(id),
  getUnprintedItemAdditions: () => ordersService.getUnprintedItemAdditions(),
  markItemAdditionPrinted: (id) => ordersService.markItemAdditionPrinted(id),
  getPendingCancellationPrints: () => ordersService.getPendingCancellationPrints(),
  getPendingItemCancellationPrints: () => ordersService.getPendingItemCancellationPrints(),
  persistServerOrders: (list) => persistServerOrders(list),
  persistServerItemAddition: (a) => persistServerItemAddition(a),
  subscribeStored: (fn) => subscribeServerOrdersStored(fn),
  recordTickets: (key, orderId, marks, record) => ordersService.recordOrderTickets(key, orderId, marks, record),
};

const sqliteMarks: QueueMarks = {
  printedTickets: (key) => ticketMarks.printedTickets(key),
  noteFailure: (key, info, at) => ticketMarks.noteFailure(key, info, at),
  clearFailure: (key) => ticketMarks.clearFailure(key),
  listFailures: (min) => ticketMarks.listFailures(min),
};

export function createPrintQueue(deps: PrintQueueDeps = {}): PrintQueue {
  const orders = deps.orders ?? defaultOrders;
  const tickets = deps.tickets ?? ticketOperations;
  const realtime = deps.realtime ?? realtimeClient;
  const sync = deps.sync ?? syncEngine;
  const notify = deps.notify ?? appNotify;
  const events = deps.events === undefined ? (typeof window !== 'undefined' ? window : null) : deps.events;
  const timers = deps.timers ?? realTimers;
  const now = deps.now ?? (() => Date.now());
  const ledger = deps.ledger ?? createPrintLedger({ now });
  const marks = deps.marks ?? sqliteMarks;
  const recordTickets = orders.recordTickets ?? defaultOrders.recordTickets!;
  const stationPrints = deps.stationPrints ?? stationPrintsBranchTickets;
  const activePrinter = deps.activePrinter ?? getActivePrinterName;
  const listPrinters = deps.listPrinters ?? listPrinterNames;
  const setStation = deps.setStation ?? setPrintStation;

  let state: PrintQueueState = { qzStatus: { connected: true, error: null }, stuckPrintOrders: [] };
  const listeners = new Set<() => void>();
  const inFlight = new Map<string, Promise<boolean>>();
  const failures = new Map<string, number>();
  let delay = BASE_DELAY_MS;
  let lastPollLog = -Infinity;
  let lastReport = -Infinity;
  let running = false;
  let timer: unknown = null;
  let reconnectRetry: unknown = null;
  let unsubscribe: (() => void)[] = [];
  let stationSet = false;
  const busy = { orders: false, additions: false, cancels: false, itemCancels: false };

  const setState = (next: Partial<PrintQueueState>) => {
    state = { ...state, ...next };
    for (const fn of [...listeners]) fn();
  };
  const connected = () => {
    if (!state.qzStatus.connected || state.qzStatus.error !== null) setState({ qzStatus: { connected: true, error: null } });
  };
  const refresh = () => {
    try {
      events?.dispatchEvent(new CustomEvent(REFRESH_EVENT));
    } catch {
      // the screens reload on their own timers too
    }
  };
  const logPollFailure = (what: string, e: unknown) => {
    const t = now();
    if (t - lastPollLog < POLL_LOG_EVERY_MS) return;
    lastPollLog = t;
    logWarn(`[print queue] The ${what} poll failed:`, e);
  };
  const report_ = (e: unknown) => {
    const t = now();
    if (t - lastReport < FAILURE_REPORT_EVERY_MS) return;
    lastReport = t;
    const message = printErrorMessage(e);
    logError('[print queue] Printing failed:', e);
    notify.error(`Thermal printer printing failed: ${message}`, { duration: 2_000 });
    setState({ qzStatus: { connected: false, error: message } });
  };

  const stuckOf = (f: PrintFailure): StuckPrint => ({
    id: f.kind === 'order' ? f.key : (f.orderId ?? f.key),
    table_number: f.tableNumber,
    attempts: f.attempts,
    error: f.error,
    ...(f.kind === 'order' ? {} : { kind: f.kind, key: f.key }),
  });
  const keyOfStuck = (s: StuckPrint) => s.key ?? text(s.id);

  // Failed attempts are kept in the database: what could not print stays listed across restarts.
  const countFailure = async (key: string, id: unknown, table: unknown, e: unknown) => {
    const error = printErrorMessage(e);
    let attempts: number;
    try {
      attempts = await marks.noteFailure(key, { orderId: id, tableNumber: table, error }, now());
    } catch (err) {
      logWarn(`[print queue] Could not count the failed print of ${key}`, err);
      attempts = (failures.get(key) ?? 0) + 1;
    }
    failures.set(key, attempts);
    if (attempts < STUCK_AFTER_FAILURES) return;
    const earlier = state.stuckPrintOrders.find((s) => keyOfStuck(s) === key);
    const rest = state.stuckPrintOrders.filter((s) => keyOfStuck(s) !== key);
    const kind = ticketMarks.printKindOf(key);
    const table_number = table ?? earlier?.table_number ?? null;
    setState({ stuckPrintOrders: [...rest, { id, table_number, attempts, error, ...(kind === 'order' ? {} : { kind, key }) }] });
  };
  const clearFailure = async (key: string) => {
    // Only what failed before has a count to clear (all counts are read at the start).
    if (!failures.has(key) && !state.stuckPrintOrders.some((s) => keyOfStuck(s) === key)) return;
    failures.delete(key);
    if (state.stuckPrintOrders.some((s) => keyOfStuck(s) === key)) setState({ stuckPrintOrders: state.stuckPrintOrders.filter((s) => keyOfStuck(s) !== key) });
    await marks.clearFailure(key).catch((e) => logWarn(`[print queue] Could not clear the failed print of ${key}`, e));
  };
  const loadStuck = async () => {
    try {
      const all = await marks.listFailures(1);
      for (const f of all) if (!failures.has(f.key)) failures.set(f.key, f.attempts);
      const listed = all.filter((f) => f.attempts >= STUCK_AFTER_FAILURES).map(stuckOf);
      const known = new Set(state.stuckPrintOrders.map(keyOfStuck));
      const fresh = listed.filter((s) => !known.has(keyOfStuck(s)));
      if (fresh.length > 0) setState({ stuckPrintOrders: [...fresh, ...state.stuckPrintOrders] });
    } catch (e) {
      logWarn('[print queue] The failed prints could not be read', e);
    }
  };

  // The counts of earlier sign-ins, read once.
  let failuresRead: Promise<void> | null = null;
  const knownFailures = () => (failuresRead ??= loadStuck());

  // Records what left for its printer in one attempt; a failure to record is only logged (the
  // ledger and the next poll heal the order's mark).
  const saveTickets = async (key: string, orderId: unknown, report: TicketPrintReport, record: { complete: boolean; carried?: readonly string[] | null }) => {
    if (report.printed.length === 0 && !record.complete) return;
    try {
      await recordTickets(key, orderId, report.printed, record);
    } catch (e) {
      logWarn(`[print queue] ${key} printed but its marks failed; the next poll sets them`, e);
    }
  };

  // Runs one print of a key; a second caller of the same key waits for this attempt's outcome.
  const attempt = (key: string, work: () => Promise<boolean>): Promise<boolean> => {
    const p = work().finally(() => {
      if (inFlight.get(key) === p) inFlight.delete(key);
    });
    inFlight.set(key, p);
    return p;
  };

  interface OrderPrint {
    force: boolean;
    department: string | null;
    // Send only to printers that have not taken this order's job yet.
    resume: boolean;
    table: unknown;
    toast: (id: unknown, table: unknown) => void;
    // The pass's listing of the printers, when the order is one of a pass.
    printers?: () => Promise<string[]>;
  }

  const printOrder = (key: string, id: unknown, how: OrderPrint): Promise<boolean> =>
    attempt(key, async () => {
      // Resuming sends only the tickets that have not printed; otherwise everything, on purpose.
      // Tickets printed before only where an attempt failed: every failure is counted.
      await knownFailures();
      const skipTickets = how.resume && failures.has(key) ? await marks.printedTickets(key).catch(() => []) : [];
      const report: TicketPrintReport = { printed: [] };
      const options: TicketPrintOptions = { skipTickets, report, whole: !how.resume, ...(how.printers ? { printers: how.printers } : {}) };
      try {
        await tickets.printOrderNative(id, undefined, how.department ?? undefined, options);
      } catch (e) {
        await saveTickets(key, id, report, { complete: false, carried: report.carried ?? null });
        logError(`[print queue] Order ${key} did not print:`, e);
        await countFailure(key, id, how.table, e);
        report_(e);
        return false;
      }
      const whole = !how.department;
      if (whole) ledger.record(key);
      await saveTickets(key, id, report, { complete: whole, carried: report.carried ?? null });
      connected();
      await clearFailure(key);
      how.toast(id, how.table);
      return true;
    });

  // Additions and cancellations: true from the operation is printed; false (no routed printer)
  // and failures are not, and are tried again and listed with the stuck prints.
  const printOther = (
    key: string,
    orderId: unknown,
    what: string,
    run: (options: TicketPrintOptions) => Promise<boolean>,
    done: () => Promise<unknown> | void,
    toast: string,
  ) =>
    attempt(key, async () => {
      const skipTickets = await marks.printedTickets(key).catch(() => []);
      const report: TicketPrintReport = { printed: [] };
      try {
        const ok = await run({ skipTickets, report });
        if (ok !== true) throw new Error(`${what} had no routed printer`);
      } catch (e) {
        await saveTickets(key, orderId, report, { complete: false });
        logError(`[print queue] ${what} did not print:`, e);
        await countFailure(key, orderId, null, e);
        report_(e);
        return false;
      }
      ledger.record(key);
      await saveTickets(key, orderId, report, { complete: false });
      try {
        await done();
      } catch (e) {
        logWarn(`[print queue] ${what} printed but its mark failed; the next poll sets it`, e);
      }
      connected();
      await clearFailure(key);
      notify.success(toast, { duration: 2_000, icon: PRINTED_ICON });
      return true;
    });

  const pollToast = (order: Entity) => () => {
    const table = text(order.table_number);
    // A burst of orders printing at once shows as one toast naming the latest.
    notify.success(`Order ${orderDisplayNumber(order)} printed${table ? ` (table ${table})` : ''}`, { id: ORDER_PRINTED_TOAST_ID, duration: 2_000, icon: PRINTED_ICON });
  };

  // A listing of the printers shared by the orders of one pass, asked for when the first of them
  // needs it and again once it is PRINTER_LIST_KEPT_MS old; a failed one is asked for again.
  const passListing = (): (() => Promise<string[]>) => {
    let listed: { at: number; names: Promise<string[]> } | null = null;
    return () => {
      const t = now();
      if (listed && t - listed.at <= PRINTER_LIST_KEPT_MS) return listed.names;
      const names = listPrinters();
      const entry = { at: t, names };
      listed = entry;
      names.catch(() => {
        if (listed === entry) listed = null;
      });
      return names;
    };
  };

  const pollUnprintedOrders = async (): Promise<void> => {
    if (busy.orders || !stationPrints()) return;
    busy.orders = true;
    try {
      let list: Entity[];
      try {
        list = listOf(await orders.getUnprinted(), 'orders').filter((o) => printsOrderHere(o));
      } catch (e) {
        delay = Math.min(MAX_BACKOFF_MS, Math.max(delay * 2, MIN_BACKOFF_MS));
        logPollFailure('unprinted orders', e);
        return;
      }
      let printed = 0;
      const printers = passListing();
      // Oldest first, a few at a time: one order's reads and its printers' answers overlap the
      // next one's drawing, which is what a backlog waits on.
      let next = 0;
      const worker = async () => {
        while (next < list.length) {
          const order = list[next++];
          const key = text(order.id);
          if (!key || inFlight.has(key)) continue;
          if (ledger.has(key)) {
            await Promise.resolve(orders.markPrinted(order.id)).catch(() => undefined);
            continue;
          }
          const ok = await printOrder(key, order.id, { force: false, department: null, resume: true, table: order.table_number ?? null, toast: pollToast(order), printers });
          if (ok) printed++;
        }
      };
      await Promise.all(Array.from({ length: Math.min(ORDERS_AT_ONCE, list.length) }, worker));
      if (printed > 0) refresh();
      delay = BASE_DELAY_MS;
    } finally {
      busy.orders = false;
    }
  };

  // One run of a list poll; a run of the same kind already going makes this one a no-op.
  const listPoll = (kind: keyof typeof busy, what: string, read: () => Promise<unknown>, member: string, each: (row: Entity) => Promise<unknown>) => async (): Promise<void> => {
    if (busy[kind] || !stationPrints()) return;
    busy[kind] = true;
    try {
      for (const row of listOf(await read(), member)) await each(row);
    } catch (e) {
      logPollFailure(what, e);
    } finally {
      busy[kind] = false;
    }
  };

  const pollUnprintedItemAdditions = listPoll('additions', 'item additions', () => orders.getUnprintedItemAdditions(), 'itemAdditions', async (addition) => {
    const id = text(addition.id);
    const key = `addition:${id}`;
    if (!id || inFlight.has(key)) return;
    // The till that prints the order prints its additions; one whose order has not reached this
    // till yet waits for it.
    if (!isRecord(addition.order) || !printsOrderHere(addition.order)) return;
    // Its items go out on the order's first tickets: nothing of its own to print.
    if (addition.first_tickets === 'waiting') return;
    if (ledger.has(key) || addition.first_tickets === 'printed') {
      await Promise.resolve(orders.markItemAdditionPrinted(addition.id)).catch(() => undefined);
      return;
    }
    await printOther(
      key,
      addition.order_id,
      `Added items ${id} of order ${text(addition.order_id)}`,
      (options) => tickets.printAddedItemsNative(addition.order_id, addition.items, undefined, options),
      () => orders.markItemAdditionPrinted(addition.id),
      'Added items printed',
    );
  });

  const pollCancellations = listPoll('cancels', 'cancellations', () => orders.getPendingCancellationPrints(), 'orders', async (order) => {
    const id = text(order.id);
    const key = `cancel:${id}`;
    if (!id || inFlight.has(key) || ledger.has(key) || !printsOrderHere(order)) return;
    await printOther(
      key,
      order.id,
      `Cancellation of order ${id}`,
      (options) => tickets.printCancelledOrderNative(order.id, undefined, options),
      () => undefined,
      'Cancelled order ticket printed',
    );
  });

  const pollItemCancellations = listPoll('itemCancels', 'item cancellations', () => orders.getPendingItemCancellationPrints(), 'items', async (entry) => {
    const item = isRecord(entry.item) ? entry.item : {};
    const itemId = text(item.id);
    const key = `item-cancel:${itemId}`;
    if (!itemId || inFlight.has(key) || ledger.has(key)) return;
    await printOther(
      key,
      entry.order_id,
      `Cancellation of item ${itemId} of order ${text(entry.order_id)}`,
      (options) => tickets.printCancelledItemNative(entry.order_id, item.id, undefined, options),
      () => undefined,
      'Cancelled item ticket printed',
    );
  });

  const nowToast = () => notify.success('Order printed successfully', { duration: 1_000, icon: PRINTED_ICON });

  const printOrderImmediately = async (orderId: unknown, options: PrintNowOptions = {}, origin: PrintOrigin = 'till'): Promise<boolean> => {
    const key = text(orderId);
    if (!key) return false;
    if (origin !== 'till' && !stationPrints()) return false;
    const running = inFlight.get(key);
    if (running) return running;
    const force = options.force === true;
    if (!force && ledger.has(key)) {
      await Promise.resolve(orders.markPrinted(orderId)).catch(() => undefined);
      return true;
    }
    const department = text(options.department) || null;
    return printOrder(key, orderId, { force, department, resume: !force && !department, table: null, toast: nowToast });
  };

  // A stuck order is retried past the ledger, but tickets that already printed are not sent
  // again. A stuck addition or cancellation (given by its key) is tried again by its poll.
  const retryStuckPrint = async (orderId: unknown): Promise<boolean> => {
    const key = text(orderId);
    if (!key) return false;
    const kind = ticketMarks.printKindOf(key);
    if (kind !== 'order') {
      const poll = kind === 'addition' ? pollUnprintedItemAdditions : kind === 'cancel' ? pollCancellations : pollItemCancellations;
      await poll();
      await inFlight.get(key);
      return !state.stuckPrintOrders.some((s) => keyOfStuck(s) === key);
    }
    const running = inFlight.get(key);
    if (running) return running;
    const table = state.stuckPrintOrders.find((s) => text(s.id) === key)?.table_number ?? null;
    return printOrder(key, orderId, { force: true, department: null, resume: true, table, toast: nowToast });
  };

  const testQzPrint = async (): Promise<void> => {
    const id = 'cashier-test-print';
    notify.loading('Sending test print command natively...', { id });
    const printer = activePrinter();
    try {
      await tickets.testPrintNative(printer);
      notify.success(`Test print sent to ${printer ? printerDisplayName(printer) : 'default printer'}!`, { id });
      connected();
    } catch (e) {
      const message = printErrorMessage(e);
      logError('[print queue] Test print failed:', e);
      notify.error(`Test print failed: ${message}`, { id, duration: 2_000 });
      setState({ qzStatus: { connected: false, error: message } });
    }
  };

  const station: PrintStation = {
    printOrder: (orderId) => printOrderImmediately(orderId, {}, 'station'),
    printAdditions: () => pollUnprintedItemAdditions(),
  };
  const updateStation = () => {
    const want = running && stationPrints();
    if (want === stationSet) return;
    stationSet = want;
    setStation(want ? station : null);
  };

  const cycle = async () => {
    timer = null;
    if (!running) return;
    try {
      updateStation();
      await pollUnprintedOrders();
      if (running) {
        await pollUnprintedItemAdditions();
        await pollCancellations();
        await pollItemCancellations();
      }
    } catch (e) {
      logPollFailure('print', e);
    } finally {
      if (running) timer = timers.setTimeout(() => void cycle(), delay);
    }
  };

  const quietly = (fn: (value: unknown) => Promise<unknown> | unknown) => async (value?: unknown) => {
    if (!running) return;
    try {
      await fn(value);
    } catch {
      // a realtime trigger only hurries the loop; the next cycle covers what failed here
    }
  };

  const merge = async (order: unknown) => {
    if (isRecord(order) && text(order.id)) await orders.persistServerOrders([order]);
  };

  const subscribeRealtime = () => {
    unsubscribe = [
      // An order waiting for news of the other tills prints as soon as it comes.
      subscribePrintRoles(() => void quietly(() => pollUnprintedOrders())()),
      // Orders pulled at sign-in print as soon as they are stored, not on the next round.
      ...(orders.subscribeStored ? [orders.subscribeStored(() => void quietly(() => pollUnprintedOrders())())] : []),
      realtime.subscribeNewOrder(
        quietly(async (order: unknown) => {
          await merge(order).catch(() => undefined);
          refresh();
          await pollUnprintedOrders();
        }),
      ),
      realtime.subscribeOrderUpdated(
        quietly(async (order: unknown) => {
          await merge(order).catch(() => undefined);
          refresh();
          await pollCancellations();
          await pollItemCancellations();
        }),
      ),
      realtime.subscribeItemsAdded(
        quietly(async (payload: unknown) => {
          const p = isRecord(payload) ? payload : {};
          await merge(p.order).catch(() => undefined);
          if (isRecord(p.addition)) await Promise.resolve(orders.persistServerItemAddition(p.addition)).catch(() => undefined);
          refresh();
          await pollUnprintedItemAdditions();
        }),
      ),
      realtime.subscribeReconnect(
        quietly(async () => {
          const ran = await sync.sync(['orders_pull', 'item_additions_pull'], { silent: true }).catch(() => false);
          if (ran !== true && reconnectRetry === null && running) {
            reconnectRetry = timers.setTimeout(() => {
              reconnectRetry = null;
              if (!running) return;
              void sync
                .sync(['orders_pull', 'item_additions_pull'], { silent: true })
                .catch(() => false)
                .then(() => refresh());
            }, RECONNECT_RETRY_MS);
          }
          refresh();
          await pollUnprintedOrders();
          await pollUnprintedItemAdditions();
        }),
      ),
      realtime.subscribeReprint(
        quietly(async (value: unknown) => {
          const r = isRecord(value) ? value : {};
          if (!text(r.order_id)) return;
          await printOrderImmediately(r.order_id, { force: true, department: text(r.department) || null }, 'station');
        }),
      ),
    ];
  };

  return {
    printOrderImmediately,
    pollUnprintedOrders,
    pollUnprintedItemAdditions,
    pollCancellations,
    pollItemCancellations,
    retryStuckPrint,
    testQzPrint,
    start() {
      if (running) return;
      running = true;
      subscribeRealtime();
      void knownFailures().then(() => cycle());
    },
    stop() {
      if (!running) return;
      running = false;
      if (timer !== null) timers.clearTimeout(timer);
      timer = null;
      if (reconnectRetry !== null) timers.clearTimeout(reconnectRetry);
      reconnectRetry = null;
      for (const off of unsubscribe.splice(0)) off();
      updateStation();
    },
    state: () => state,
    subscribe(fn) {
      listeners.add(fn);
      return () => {
        listeners.delete(fn);
      };
    },
    delay: () => delay,
  };
}

// ---- React ------------------------------------------------------------------------------------

const idleState: PrintQueueState = { qzStatus: { connected: true, error: null }, stuckPrintOrders: [] };
const noSubscription = () => () => undefined;

// The station's auto-print loop while `enabled`; a fresh queue (status, failures, stuck list,
// delay) for every enabling. `deps` are read when the queue is made.
export function useNativePrintQueue(enabled: boolean, deps?: PrintQueueDeps): CashierPrintingContextValue {
  const depsRef = useRef(deps);
  depsRef.current = deps;
  const queue = useMemo(() => (enabled ? createPrintQueue(depsRef.current) : null), [enabled]);
  useEffect(() => {
    if (!queue) return undefined;
    queue.start();
    return () => queue.stop();
  }, [queue]);
  const state = useSyncExternalStore(queue ? queue.subscribe : noSubscription, queue ? queue.state : () => idleState);
  return useMemo<CashierPrintingContextValue>(
    () => ({
      qzStatus: state.qzStatus,
      stuckPrintOrders: state.stuckPrintOrders,
      printOrderImmediately: (id, options) => (queue ? queue.printOrderImmediately(id, options, 'till') : Promise.resolve(false)),
      pollUnprintedOrders: () => (queue ? queue.pollUnprintedOrders() : Promise.resolve()),
      pollUnprintedItemAdditions: () => (queue ? queue.pollUnprintedItemAdditions() : Promise.resolve()),
      retryStuckPrint: (id) => (queue ? queue.retryStuckPrint(id) : Promise.resolve(false)),
      testQzPrint: () => (queue ? queue.testQzPrint() : Promise.resolve()),
    }),
    [queue, state],
  );
}

const CashierPrintingContext = createContext<CashierPrintingContextValue | null>(null);

export function useCashierPrintingContext(): CashierPrintingContextValue {
  const v = useContext(CashierPrintingContext);
  if (!v) throw new Error(CONTEXT_MISSING);
  return v;
}

export function CashierPrintingProvider({ children, deps }: { children?: ReactNode; deps?: PrintQueueDeps }) {
  const { user } = useAuth();
  const value = useNativePrintQueue(user?.role === 'cashier', deps);
  return <CashierPrintingContext.Provider value={value}>{children}</CashierPrintingContext.Provider>;
}
