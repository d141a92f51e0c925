// Kitchen and department tickets: which items go to which printer, how each ticket is laid out,
// and one job per printer per operation. Tickets are drawn as images by the receipt renderer so
// Amharic prints on any ESC/POS printer. Nothing here marks an order printed: the callers do.
import { formatDateTime } from '../data/dateTime';
import { centsOf, centsToBirr, formatCents, formatMoney, sumCents } from '../data/money';
import { eq } from 'drizzle-orm';
import { api, isOnline } from '../data/apiClient';
import { orderDisplayNumber } from '../data/orderLabels';
import { readRowById, readRowsByIds, readRowsWhere, type Entity } from '../data/rows';
import { logError, logWarn } from '../data/safeLog';
import { deliveryOrderDetails, itemAdditions } from '../data/schema';
import { persistServerOrders } from '../services/orderSync';
import { settingsApi } from '../services/settings';
import type { TicketPrintOptions, TicketPrintReport } from '../services/ticketPrinting';
import { FIRST_TICKET_ADDITIONS } from '../services/orders';
import { buildReceiptElements, mergeTicketLines, normalizeReceiptFormat } from './customerBill';
import { printerPaper, type PaperSpec } from './paper';
import { renderReceiptPages } from './receiptRenderer';
import {
  departmentPrinter,
  findProfilePrinter,
  departmentStations,
  getActivePrinterName,
  getCustomerBillPrinter,
  getPrintCopies,
  isProfilePrinterRef,
  isSimplePrintMode,
  isUsablePrinterTarget,
  listPrinterNames,
  pickAvailablePrinter,
  PrinterNotFoundError,
  printerDisplayName,
  print_thermal_printer,
  ticketShowsPrices,
} from './registry';
import type { PrintJobRequest, PrintSection, ReceiptElement } from './types';
import { isCancelledStatus } from '../data/statusWords';

export const ORDER_FETCH_TIMEOUT_MS = 3_000;
export const TICKET_WRAP = 40;
export const NOT_FOUND_ONLINE = 'Order not found locally or on the server';
export const NOT_FOUND_OFFLINE = 'Order not found locally (offline — it will print after the next sync)';
export const NO_PRINTER_SIMPLE = 'No printer is available to print the order ticket. Check that a printer is connected.';
export const NO_PRINTER_CONFIGURED =
  "No printer is configured for this order's departments. Assign printers in Printer Settings → Departments, or turn on Backup printing in Printer Settings → Options to print them on the main printer.";
export const RESET_HINT =
  'If it worked before, it may have reset to factory settings: switch it off, hold FEED while switching it on to print a self-test page, and check its IP.';
export const ITEM_NOT_FOUND = 'Order item not found locally';
// The department of an item nothing names: routed like a department without a route.
const UNNAMED_DEPARTMENT_LABEL = 'OTHER';

// Some tickets did not leave for their printer. `printed` are the tickets that did (not to be
// sent again when the operation is retried), `failed` the printers that did not take theirs.
export class TicketPrintError extends Error {
  readonly printed: string[];
  readonly failed: { printer: string; message: string }[];
  constructor(printed: string[], failed: { printer: string; message: string }[]) {
    const names = failed.map((f) => `"${printerDisplayName(f.printer)}"`).join(', ');
    super(`Printing failed on ${names}: ${failed[0]?.message ?? 'no answer'}`);
    this.name = 'TicketPrintError';
    this.printed = printed;
    this.failed = failed;
  }
}

type Item = Entity;
type Order = Entity;

// ---- normalising what the tables and the cloud hold ----------------------------------------

function text(v: unknown): string {
  if (typeof v === 'string') return v.trim();
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  if (typeof v === 'bigint' || typeof v === 'boolean') return String(v);
  return '';
}

function num(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? n : 0;
}

function isTrue(v: unknown): boolean {
  return v === true || v === 1 || v === '1' || v === 'true';
}

function record(v: unknown): Entity {
  if (v && typeof v === 'object' && !Array.isArray(v)) return v as Entity;
  if (typeof v === 'string') {
    try {
      const parsed = JSON.parse(v) as unknown;
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) return parsed as Entity;
    } catch {
      return {};
    }
  }
  return {};
}

// A list of item objects from whatever was stored: a list, its JSON text, else nothing.
export function itemList(v: unknown): Item[] {
  let list: unknown = v;
  if (typeof v === 'string') {
    try {
      list = JSON.parse(v);
    } catch {
      return [];
    }
  }
  return Array.isArray(list) ? (list.filter((i) => i && typeof i === 'object' && !Array.isArray(i)) as Item[]) : [];
}

function withoutRaw(row: Entity): Entity {
  const { raw_json: _raw, ...rest } = row;
  return rest;
}

// ---- labels ---------------------------------------------------------------------------------

export function resolveItemDepartment(item: Item, menuCategories: Map<string, string>): string {
  const fromMenu = menuCategories.get(text(item.menu_item_id)) ?? '';
  return (text(fromMenu) || text(item.main_category) || text(item.item_type)).toLowerCase();
}

export function orderPlaceLabel(order: Order): string {
  const table = text(order.table_number);
  if (table) return `T${table}`;
  if (text(order.delivery_method_id)) return 'Delivery';
  if (isTrue(order.is_takeaway) || isTrue(record(order.meta).is_takeaway)) return 'Take Away';
  return 'T____';
}

export function personDisplayName(user: Entity | null | undefined): string {
  if (!user) return 'Unknown';
  const full = [text(user.first_name), text(user.last_name)].filter(Boolean).join(' ');
  return full || text(user.full_name) || text(user.name) || text(user.username) || 'Unknown';
}

export function resolveWaiterName(order: Order, users: Map<string, Entity>): string {
  const id = text(order.waiter_id) || text(order.employee_id) || text(order.created_by_id);
  return id ? personDisplayName(users.get(id)) : 'Unknown';
}

export function formatTicketDateTime(date: Date): string {
  return formatDateTime(Number.isFinite(date.getTime()) ? date : new Date());
}

export function wrapTicketText(value: unknown, width = TICKET_WRAP): string[] {
  const words = text(value).split(/\s+/).filter(Boolean);
  const lines: string[] = [];
  let line = '';
  for (const word of words) {
    const pieces: string[] = [];
    for (let i = 0; i < word.length; i += width) pieces.push(word.slice(i, i + width));
    for (const piece of pieces) {
      if (line === '') line = piece;
      else if (line.length + 1 + piece.length <= width && pieces.length === 1) line += ` ${piece}`;
      else {
        lines.push(line);
        line = piece;
      }
    }
  }
  if (line) lines.push(line);
  return lines;
}

function ticketLabelShown(label: string): string {
  return label.replace(/^DEPT:\s*/i, '');
}

function departmentLabel(dept: string): string {
  return `DEPT: ${dept ? dept.toUpperCase() : UNNAMED_DEPARTMENT_LABEL}`;
}


function quantityText(v: unknown): string {
  const n = num(v);
  return n > 0 ? String(n) : text(v) || '1';
}

function itemLine(item: Item, prices: boolean, struck = false, wrap = TICKET_WRAP): ReceiptElement[] {
  const name = text(item.menu_item_name) || (struck ? text(item.name) : '') || 'Item';
  const qty = `${quantityText(item.quantity)} ×`;
  const row: ReceiptElement =
    prices && !struck
      ? { kind: 'row', cells: [qty, name, formatMoney(item.subtotal, { unit: '' })], widths: [6, 30, 12], align: ['left', 'left', 'right'], bold: true, wrap: true }
      : { kind: 'row', cells: [qty, name], widths: [6, 42], align: ['left', 'left'], bold: true, ...(struck ? { strike: true } : {}), wrap: true };
  const note = text(item.note) || text(item.notes);
  const notes: ReceiptElement[] = note ? wrapTicketText(`- ${note}`, wrap).map((t) => ({ kind: 'text', text: t, align: 'left', bold: false })) : [];
  return [row, ...notes];
}

function ticketHead(order: Order, label: string, waiter: string, when: Date): ReceiptElement[] {
  const right = [orderPlaceLabel(order), ticketLabelShown(label)].filter(Boolean).join(' · ');
  return [
    { kind: 'row', cells: [orderDisplayNumber(order), right], widths: [24, 24], align: ['left', 'right'], bold: true, wrap: true },
    { kind: 'text', text: `${waiter} · ${formatTicketDateTime(when)}`, align: 'left' },
    { kind: 'divider' },
  ];
}

function dateOf(v: unknown): Date {
  const t = Date.parse(text(v));
  return Number.isFinite(t) ? new Date(t) : new Date();
}

// ---- what every operation reads -------------------------------------------------------------

interface Context {
  order: Order;
  items: Item[];
  menu: Map<string, string>;
  users: Map<string, Entity>;
  waiter: string;
}

// The menu categories of these items only: a ticket names a handful of dishes, not the menu.
async function menuCategories(items: Item[]): Promise<Map<string, string>> {
  const map = new Map<string, string>();
  const ids = [...new Set(items.map((i) => text(i.menu_item_id)).filter(Boolean))];
  if (ids.length === 0) return map;
  try {
    for (const m of await readRowsByIds('menuItems', ids)) if (text(m.id)) map.set(text(m.id), text(m.main_category));
  } catch (e) {
    logWarn('[print] Menu categories unavailable; items use their own', e);
  }
  return map;
}

// The staff a ticket names: its waiter and cashier.
async function usersById(order: Order): Promise<Map<string, Entity>> {
  const map = new Map<string, Entity>();
  const ids = [...new Set([order.waiter_id, order.employee_id, order.created_by_id, order.cashier_id].map(text).filter(Boolean))];
  if (ids.length === 0) return map;
  try {
    for (const u of await readRowsByIds('users', ids)) if (text(u.id)) map.set(text(u.id), u);
  } catch {
    // names are a nicety: "Unknown"
  }
  return map;
}

function cloudOrderOf(data: unknown): Order | null {
  const body = record(data);
  const inner = record(body.data).order ?? body.order;
  const o = record(inner);
  return Object.keys(o).length > 0 ? o : null;
}

async function readLocalOrder(id: string): Promise<Order | null> {
  const row = await readRowById('orders', id);
  return row ? withoutRaw(row) : null;
}

export async function loadOrder(orderId: unknown): Promise<Order> {
  const id = text(orderId);
  let order = id ? await readLocalOrder(id) : null;
  const online = isOnline();
  if (id && (!order || itemList(order.items).length === 0) && online) {
    try {
      const res = await api.get(`/orders/${encodeURIComponent(id)}`, { timeout: ORDER_FETCH_TIMEOUT_MS });
      const fetched = cloudOrderOf(res?.data);
      if (fetched) {
        await persistServerOrders([{ ...fetched, id: fetched.id ?? id }]);
        order = (await readLocalOrder(id)) ?? fetched;
      }
    } catch (e) {
      logWarn('[Orders print] Backend fetch failed:', e);
    }
  }
  if (!order) throw new Error(online ? NOT_FOUND_ONLINE : NOT_FOUND_OFFLINE);
  return { ...order, id: order.id ?? id };
}

// `more`: items the ticket prints beside the order's own (an addition's lines).
async function context(orderId: unknown, more: Item[] = []): Promise<Context> {
  const order = await loadOrder(orderId);
  const items = itemList(order.items);
  // Read side by side: each is a round trip to the database.
  const [menu, users] = await Promise.all([menuCategories([...items, ...more]), usersById(order)]);
  return { order, items, menu, users, waiter: resolveWaiterName(order, users) };
}

function groupByDepartment(items: Item[], menu: Map<string, string>): Map<string, Item[]> {
  const groups = new Map<string, Item[]>();
  for (const item of items) {
    const dept = resolveItemDepartment(item, menu);
    const list = groups.get(dept);
    if (list) list.push(item);
    else groups.set(dept, [item]);
  }
  return groups;
}

// ---- routing and jobs -----------------------------------------------------------------------

interface Ticket {
  // What the warning names when the ticket is skipped.
  name: string;
  // Which ticket of the operation it is, whatever printer takes it.
  id: string;
  configured: string;
  label: string;
  copies: number;
  prices: boolean;
}

interface Target {
  printer: string;
  backup: boolean;
}

interface JobTicket {
  // The ticket and its copy, the same on every attempt: what is remembered as printed.
  id: string;
  pages: string[];
}

class Jobs {
  readonly byPrinter = new Map<string, JobTicket[]>();
  readonly skipped: string[] = [];
  readonly missing: string[] = [];
  // Saved printers a ticket was routed to that are not found now (switched off, unplugged): their
  // tickets did not print, so the operation must not count as printed.
  readonly unreached: { printer: string; message: string; tickets: string[] }[] = [];
  rendered = 0;
  renderMs = 0;
  readonly skip: Set<string>;

  constructor(
    readonly available: string[],
    readonly backupPrinter: string,
    options?: TicketPrintOptions,
  ) {
    this.skip = new Set((options?.skipTickets ?? []).map(String));
  }

  choose(configured: string, remember: boolean): Target | null {
    const p = configured.trim();
    if (isUsablePrinterTarget(p, this.available)) return { printer: p, backup: false };
    if (remember && p && isProfilePrinterRef(p)) {
      const name = printerDisplayName(p);
      if (!this.missing.includes(name)) this.missing.push(name);
    }
    if (this.backupPrinter) return { printer: this.backupPrinter, backup: true };
    return null;
  }

  // The copies of a ticket that have not printed yet.
  copiesLeft(ticket: string, copies: number): string[] {
    const ids: string[] = [];
    for (let i = 1; i <= Math.max(1, copies); i++) if (!this.skip.has(copyId(ticket, i))) ids.push(copyId(ticket, i));
    return ids;
  }

  add(printer: string, ids: string[], pages: string[]): void {
    const list = this.byPrinter.get(printer) ?? [];
    for (const id of ids) list.push({ id, pages });
    this.byPrinter.set(printer, list);
  }
}

function copyId(ticket: string, copy: number): string {
  return `${ticket}#${copy}`;
}

// Draws one ticket at its printer's paper width, counting the time for the benchmark's rendering figure.
async function renderTicket(jobs: Jobs, elements: ReceiptElement[], paper: PaperSpec): Promise<string[]> {
  const started = performance.now();
  try {
    return await renderReceiptPages(elements, paper.dots);
  } finally {
    jobs.rendered += 1;
    jobs.renderMs += performance.now() - started;
  }
}

// Operations that run together (a backlog prints a few orders at a time) share one listing of the
// printers while it is being asked for; the next operation asks afresh.
let listing: Promise<string[]> | null = null;

function availablePrinters(): Promise<string[]> {
  if (listing) return listing;
  const names = listPrinterNames().finally(() => {
    if (listing === names) listing = null;
  });
  listing = names;
  return names;
}

async function jobsContext(preferredPrinter: unknown, options?: TicketPrintOptions): Promise<Jobs> {
  const available = await (options?.printers ? options.printers() : availablePrinters());
  const backup = isSimplePrintMode() ? pickAvailablePrinter(text(preferredPrinter) || getActivePrinterName(), available) : '';
  return new Jobs(available, text(backup), options);
}

function ticketsFor(dept: string): Ticket[] {
  const stations = departmentStations(dept);
  if (stations.length > 0) {
    return stations.map((s, i) => ({
      name: `${dept} (${text(s.label) || 'station'})`,
      id: `${dept || UNNAMED_DEPARTMENT_LABEL.toLowerCase()}/${i + 1}:${text(s.label)}`,
      configured: text(s.printer),
      label: text(s.label) || departmentLabel(dept),
      copies: Math.max(1, Math.trunc(num(s.copies))),
      prices: s.showPrices === true,
    }));
  }
  return [{ name: dept || UNNAMED_DEPARTMENT_LABEL.toLowerCase(), id: dept || UNNAMED_DEPARTMENT_LABEL.toLowerCase(), configured: text(departmentPrinter(dept)), label: departmentLabel(dept), copies: getPrintCopies(), prices: false }];
}

// Routes each ticket of a department, draws it once and adds its pages as often as its copies.
async function routeDepartment(
  jobs: Jobs,
  dept: string,
  build: (label: string, prices: boolean, wrap: number) => ReceiptElement[],
  options: { newOrder: boolean; pricesAllowed: boolean },
): Promise<void> {
  for (const ticket of ticketsFor(dept)) {
    const left = jobs.copiesLeft(`dept:${ticket.id}`, ticket.copies);
    if (left.length === 0) continue;
    const target = jobs.choose(ticket.configured, options.newOrder);
    if (!target) {
      jobs.skipped.push(ticket.name);
      const ref = ticket.configured.trim();
      // A printer that is not found, also a spooler queue that is not listed (removed, renamed, its
      // server down), fails its tickets.
      if (ref) {
        const known = jobs.unreached.find((u) => u.printer === ref);
        if (known) known.tickets.push(...left);
        else {
          const saved = isProfilePrinterRef(ref) ? findProfilePrinter(ref) : undefined;
          jobs.unreached.push({ printer: ref, message: new PrinterNotFoundError(saved?.label ?? printerDisplayName(ref), saved?.transport).message, tickets: left });
        }
      }
      continue;
    }
    const prices = options.pricesAllowed && (target.backup ? ticketShowsPrices() : ticket.prices);
    const paper = printerPaper(target.printer);
    const pages = await renderTicket(jobs, build(ticket.label, prices, paper.ticketWrap), paper);
    jobs.add(target.printer, left, pages);
  }
}

export function buildPrintJobRequest(printer: string, tickets: readonly string[][]): PrintJobRequest {
  const sections: PrintSection[] = [];
  for (const pages of tickets) {
    for (const data of pages) sections.push({ Image: { data, max_width: 0, align: 'center', dithering: false, size: 'normal' } });
    sections.push({ Cut: { mode: 'partial', feed: 0 } });
  }
  return { printer, paper_size: printerPaper(printer).paperSize, options: { code_page: 6, encode: 'WINDOWS_1252' }, sections };
}

function errorMessage(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  const m = record(e).message;
  return typeof m === 'string' && m ? m : 'Unknown native printing error';
}

// Sends every printer's job at once: only tickets that have not printed are in them. Tells the
// caller through `options.report` which tickets left; rejects with TicketPrintError when any
// ticket did not.
async function send(jobs: Jobs, options?: TicketPrintOptions): Promise<true> {
  const entries = [...jobs.byPrinter].filter(([, list]) => list.length > 0);
  const results = await Promise.allSettled(entries.map(([printer, list]) => print_thermal_printer(buildPrintJobRequest(printer, list.map((t) => t.pages)))));
  const report: TicketPrintReport = options?.report ?? { printed: [] };
  const failed: { printer: string; message: string }[] = [];
  results.forEach((r, i) => {
    const [printer, list] = entries[i];
    if (r.status === 'fulfilled') for (const t of list) report.printed.push({ ticket: t.id, printer });
    else {
      logError(`[print] Printer ${printer} did not take its job:`, r.reason);
      failed.push({ printer, message: errorMessage(r.reason) });
    }
  });
  for (const u of jobs.unreached) failed.push({ printer: u.printer, message: u.message });
  if (failed.length > 0) throw new TicketPrintError([...jobs.skip, ...report.printed.map((p) => p.ticket)], failed);
  return true;
}

// ---- new order ------------------------------------------------------------------------------

interface DeliveryInfo {
  names: string;
  place: string;
  rider: string;
  note: string;
}

async function deliveryInfo(order: Order): Promise<DeliveryInfo | null> {
  let row: Entity | null = null;
  try {
    const rows = await readRowsWhere(deliveryOrderDetails, eq(deliveryOrderDetails.order_id, text(order.id)));
    row = rows[0] ? withoutRaw(rows[0]) : null;
  } catch {
    row = null;
  }
  if (!row && !text(order.delivery_method_id)) return null;
  const r = row ?? {};
  let place = text(r.place_name);
  if (!place && text(r.place_id)) {
    const places = await settingsApi.getLocalPlaces().catch(() => []);
    place = text(places.find((p) => text(p.id) === text(r.place_id))?.name);
  }
  let method = text(r.delivery_method_name);
  const methodId = text(r.delivery_method_id) || text(order.delivery_method_id);
  if (!method && methodId) {
    const methods = await settingsApi.getLocalDeliveryMethods().catch(() => []);
    method = text(methods.find((m) => text(m.id) === methodId)?.display_name);
  }
  if (!method) method = text(order.order_type_label);
  const courier = text(r.courier_name);
  return {
    names: [text(r.recipient_name), text(r.recipient_phone)].filter(Boolean).join(' · '),
    place: [place, text(r.address)].filter(Boolean).join(' — '),
    rider: courier ? `Rider: ${courier}${method ? ` · ${method}` : ''}` : method,
    note: text(r.notes) ? `Note: ${text(r.notes)}` : '',
  };
}

function wrapped(value: string, bold: boolean, wrap = TICKET_WRAP): ReceiptElement[] {
  return wrapTicketText(value, wrap).map((t) => ({ kind: 'text', text: t, align: 'left', bold }) as ReceiptElement);
}

function newOrderTicket(ctx: Context, delivery: DeliveryInfo | null, items: Item[], label: string, prices: boolean, wrap = TICKET_WRAP): ReceiptElement[] {
  const { order } = ctx;
  const when = dateOf(order.created_at);
  const out: ReceiptElement[] = [];
  if (delivery) {
    out.push({ kind: 'banner', text: `DELIVERY ${orderDisplayNumber(order)}`, size: 32 });
    out.push({ kind: 'row', cells: [ticketLabelShown(label), formatTicketDateTime(when)], widths: [18, 30], align: ['left', 'right'], bold: true, wrap: true });
    out.push(...wrapped(delivery.names || 'No customer details', true, wrap));
    if (delivery.place) out.push(...wrapped(delivery.place, false, wrap));
    if (delivery.rider) out.push(...wrapped(delivery.rider, false, wrap));
    if (delivery.note) out.push(...wrapped(delivery.note, false, wrap));
  } else {
    const right = [orderPlaceLabel(order), ticketLabelShown(label)].filter(Boolean).join(' · ');
    out.push({ kind: 'row', cells: [orderDisplayNumber(order), right], widths: [24, 24], align: ['left', 'right'], bold: true, wrap: true });
    out.push({ kind: 'text', text: `${ctx.waiter} · ${formatTicketDateTime(when)}`, align: 'left' });
  }
  out.push({ kind: 'divider' });
  for (const item of items) out.push(...itemLine(item, prices, false, wrap));
  if (prices) {
    const total = sumCents(items.map((i) => i.subtotal));
    out.push({ kind: 'divider' }, { kind: 'text', text: `TOTAL: ${formatCents(total, { unit: '' })}`, align: 'center', bold: true, large: true });
  }
  if (text(order.notes)) out.push(...wrapped(`Note: ${text(order.notes)}`, true, wrap));
  return out;
}

async function addCustomerBill(jobs: Jobs, ctx: Context, items: Item[]): Promise<void> {
  try {
    const config = normalizeReceiptFormat(await settingsApi.getLocalCustomerBillSettings());
    if (!config.enabled || items.length === 0) return;
    const left = jobs.copiesLeft('bill', config.copies);
    if (left.length === 0) return;
    const target = jobs.choose(getCustomerBillPrinter() || getActivePrinterName(), true);
    if (!target) {
      jobs.skipped.push('customer bill');
      return;
    }
    const cashier = text(ctx.order.cashier_name) || (text(ctx.order.cashier_id) && ctx.users.has(text(ctx.order.cashier_id)) ? personDisplayName(ctx.users.get(text(ctx.order.cashier_id))) : '');
    const bill = mergeTicketLines(ctx.order, items, ctx.waiter, cashier);
    const paper = printerPaper(target.printer);
    const pages = await renderTicket(jobs, buildReceiptElements(config, bill, paper.dots), paper);
    jobs.add(target.printer, left, pages);
  } catch (e) {
    logWarn('[print] Customer bill skipped:', e);
  }
}

function noJobMessage(jobs: Jobs): string {
  if (jobs.missing.length > 0) {
    return `Printer ${jobs.missing.map((n) => `"${n}"`).join(', ')} not found — check that it is switched on and its cable is connected. ${RESET_HINT}`;
  }
  return isSimplePrintMode() ? NO_PRINTER_SIMPLE : NO_PRINTER_CONFIGURED;
}

// Additions of the order that print on their own "ITEMS ADDED" ticket; their items are already
// folded into the order's lines.
async function separateAdditions(order: Order): Promise<{ separate: Item[][]; carried: string[] }> {
  const covered = record(order.meta)[FIRST_TICKET_ADDITIONS];
  const carried = Array.isArray(covered) ? covered.map(String) : [];
  let rows: Entity[] = [];
  try {
    rows = await readRowsWhere(itemAdditions, eq(itemAdditions.order_id, text(order.id)));
  } catch (e) {
    logWarn('[print] Item additions unavailable; the order prints as it stands', e);
  }
  const separate = rows.filter((r) => !carried.includes(text(r.id))).map((r) => itemList(r.items));
  return { separate, carried: carried.filter((id) => rows.some((r) => text(r.id) === id)) };
}

// The order's lines less what the separate additions put there.
export function linesWithout(lines: Item[], additions: Item[][]): Item[] {
  const out = lines.map((l) => ({ ...l }));
  for (const item of additions.flat()) {
    const menuId = text(item.menu_item_id);
    const line = out.find((l) => !isCancelledStatus(l.status) && (menuId ? text(l.menu_item_id) === menuId : text(l.id) !== '' && text(l.id) === text(item.id)));
    if (!line) continue;
    line.quantity = num(line.quantity) - num(item.quantity);
    line.subtotal = centsToBirr(centsOf(line.subtotal) - centsOf(item.subtotal));
  }
  return out.filter((l) => num(l.quantity) > 0);
}

export async function printOrderNative(orderId: unknown, preferredPrinter?: unknown, department?: unknown, options?: TicketPrintOptions): Promise<boolean> {
  const started = performance.now();
  // The printers are listed while the order is read: neither waits for the other.
  const listing = jobsContext(preferredPrinter, options);
  listing.catch(() => undefined);
  const ctx = await context(orderId);
  const loaded = performance.now();
  const all = ctx.items.filter((i) => !isCancelledStatus(i.status));
  // A forced reprint prints the order as it stands; otherwise added items print once, here or on
  // their own ticket.
  const [{ separate, carried }, jobs, delivery] = await Promise.all([
    options?.whole ? { separate: [], carried: [] } : separateAdditions(ctx.order),
    listing,
    deliveryInfo(ctx.order),
  ]);
  if (options?.report && !options.whole) options.report.carried = carried;
  const live = separate.length > 0 ? linesWithout(all, separate) : all;
  let groups = groupByDepartment(live, ctx.menu);
  const wanted = text(department);
  if (wanted) {
    const key = [...groups.keys()].find((k) => k.trim().toLowerCase() === wanted.toLowerCase());
    if (key === undefined) throw new Error(`No items found for department "${wanted}" on this order`);
    groups = new Map([[key, groups.get(key)!]]);
  } else if (live.length === 0) return true;
  const listed = performance.now();
  for (const [dept, items] of groups) {
    await routeDepartment(jobs, dept, (label, prices, wrap) => newOrderTicket(ctx, delivery, items, label, prices, wrap), { newOrder: true, pricesAllowed: true });
  }
  if (!wanted) await addCustomerBill(jobs, ctx, all);
  if (jobs.byPrinter.size === 0 && jobs.skip.size === 0) throw new Error(noJobMessage(jobs));
  if (jobs.skipped.length > 0) {
    logWarn(`[print] Some tickets were not printed (no routed printer, simple fallback ${isSimplePrintMode() ? 'unavailable' : 'off'}): ${jobs.skipped.join(', ')}`);
  }
  // For the printing benchmark: a debug console line (the window writes it to its log in debug
  // mode). Nothing else reads it.
  console.debug(`[print] rendered ${text(orderId)} ${jobs.rendered} tickets in ${jobs.renderMs.toFixed(1)} ms`);
  const built = performance.now();
  try {
    return await send(jobs, options);
  } finally {
    const ms = (a: number, b: number) => (b - a).toFixed(1);
    const end = performance.now();
    console.debug(`[print] phases ${text(orderId)} load ${ms(started, loaded)} printers ${ms(loaded, listed)} build ${ms(listed, built)} send ${ms(built, end)} ms`);
  }
}

// ---- added items and cancellations ----------------------------------------------------------

// One ticket per department of `items` (stations split it further), sent as one job per printer.
// False when no ticket had a usable printer.
async function printPerDepartment(
  ctx: Context,
  items: Item[],
  preferredPrinter: unknown,
  build: (list: Item[], label: string, prices: boolean, wrap: number) => ReceiptElement[],
  pricesAllowed: boolean,
  noPrinterLog: (departments: string) => string,
  options?: TicketPrintOptions,
): Promise<boolean> {
  const groups = groupByDepartment(items, ctx.menu);
  const jobs = await jobsContext(preferredPrinter, options);
  for (const [dept, list] of groups) {
    await routeDepartment(jobs, dept, (label, prices, wrap) => build(list, label, prices, wrap), { newOrder: false, pricesAllowed });
  }
  if (jobs.byPrinter.size === 0 && jobs.skip.size === 0) {
    logWarn(noPrinterLog([...groups.keys()].join(', ')));
    return false;
  }
  return send(jobs, options);
}

export async function printAddedItemsNative(orderId: unknown, items: unknown, preferredPrinter?: unknown, options?: TicketPrintOptions): Promise<boolean> {
  const added = itemList(items);
  if (added.length === 0) return true;
  const ctx = await context(orderId, added);
  const when = new Date();
  return printPerDepartment(
    ctx,
    added,
    preferredPrinter,
    (list, label, prices, wrap) => {
      const out: ReceiptElement[] = [{ kind: 'banner', text: 'ITEMS ADDED', size: 32 }, ...ticketHead(ctx.order, label, ctx.waiter, when)];
      for (const item of list) out.push(...itemLine(item, prices, false, wrap));
      if (prices) {
        const total = sumCents(list.map((i) => i.subtotal));
        out.push({ kind: 'divider' }, { kind: 'text', text: `ADDED TOTAL: ${formatCents(total, { unit: '' })}`, align: 'center', bold: true, large: true });
      }
      return out;
    },
    true,
    (departments) => `[print] Added-items ticket for order ${text(orderId)} had no routed printer for departments: ${departments}`,
    options,
  );
}

export async function printCancelledOrderNative(orderId: unknown, preferredPrinter?: unknown, options?: TicketPrintOptions): Promise<boolean> {
  const ctx = await context(orderId);
  const when = new Date();
  return printPerDepartment(
    ctx,
    ctx.items,
    preferredPrinter,
    (list, label, _prices, wrap) => [
      { kind: 'banner', text: 'ORDER CANCELLED', size: 32 },
      ...ticketHead(ctx.order, label, ctx.waiter, when),
      ...list.flatMap((item) => itemLine(item, false, true, wrap)),
      { kind: 'text', text: 'DO NOT PREPARE', align: 'left', bold: true, large: true },
    ],
    false,
    (departments) => `[print] Cancellation ticket for order ${text(orderId)} had no routed printer for departments: ${departments}`,
    options,
  );
}

export async function printCancelledItemNative(orderId: unknown, itemId: unknown, preferredPrinter?: unknown, options?: TicketPrintOptions): Promise<boolean> {
  const ctx = await context(orderId);
  const item = ctx.items.find((i) => text(i.id) !== '' && text(i.id) === text(itemId));
  if (!item) throw new Error(ITEM_NOT_FOUND);
  const dept = resolveItemDepartment(item, ctx.menu);
  const jobs = await jobsContext(preferredPrinter, options);
  const when = dateOf(item.cancelled_at);
  await routeDepartment(
    jobs,
    dept,
    (label, _prices, wrap) => [
      { kind: 'banner', text: 'ITEM CANCELLED', size: 32 },
      ...ticketHead(ctx.order, label, ctx.waiter, when),
      ...itemLine(item, false, true, wrap),
      { kind: 'text', text: 'DO NOT PREPARE — rest of order stands', align: 'left', bold: true },
    ],
    { newOrder: false, pricesAllowed: false },
  );
  if (jobs.byPrinter.size === 0 && jobs.skip.size === 0) {
    logWarn(`[print] Item-cancellation ticket for order ${text(orderId)} item ${text(itemId)} had no routed printer for department: ${dept}`);
    return false;
  }
  return send(jobs, options);
}

// ---- diagnostic ticket ----------------------------------------------------------------------

export function diagnosticElements(now: Date = new Date()): ReceiptElement[] {
  const widths = [22, 8, 9, 9];
  const align: ('left' | 'right')[] = ['left', 'right', 'right', 'right'];
  return [
    { kind: 'title', text: 'DIAGNOSTIC TEST' },
    { kind: 'text', text: 'Native thermal printer test page', align: 'center' },
    { kind: 'text', text: 'የአማርኛ ህትመት ሙከራ', align: 'center', bold: true },
    { kind: 'divider' },
    { kind: 'text', text: 'Table: #5 (MOCK)' },
    { kind: 'text', text: 'Waiter: Diagnostics Bot' },
    { kind: 'text', text: `Date: ${now.toString()}` },
    { kind: 'divider' },
    { kind: 'row', cells: ['Item', 'Qty', 'Price', 'Sub'], widths, align, bold: true },
    { kind: 'row', cells: ['ማኪያቶ', '2', '45', '90'], widths, align },
    { kind: 'row', cells: ['ቡና', '1', '60', '60'], widths, align },
    { kind: 'divider' },
    { kind: 'text', text: 'TOTAL: 150.00 Birr', bold: true, large: true },
    { kind: 'gap', height: 8 },
    { kind: 'text', text: 'Connection Successful!', align: 'center' },
  ];
}

export async function testPrintNative(printer?: unknown): Promise<boolean> {
  const target = pickAvailablePrinter(text(printer), await listPrinterNames());
  const paper = printerPaper(target);
  const pages = await renderReceiptPages([...diagnosticElements(), { kind: 'text', text: paper.printed, align: 'center' }], paper.dots);
  await print_thermal_printer(buildPrintJobRequest(target, [pages]));
  return true;
}

export const ticketOperations = {
  printOrderNative,
  printAddedItemsNative,
  printCancelledOrderNative,
  printCancelledItemNative,
  testPrintNative,
};
