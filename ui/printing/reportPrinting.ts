// Report printing: natively as receipt images inside the shell, else as an HTML page through the
// browser's print dialog with the Ethiopic faces embedded.
import { methodName, type MethodNameOf } from '../components/paymentMethodNames';
import { formatDateTime } from '../data/dateTime';
import { centsOf, formatMoney } from '../data/money';
import { useCallback, useEffect, useState } from 'react';
import { logError, logWarn } from '../data/safeLog';
import { isDesktopShell } from '../platform/native';
import { receiptFontSources } from './receiptFonts';
import { printImagePages } from './receiptRenderer';
import { getActivePrinterName, listPrinterNames } from './registry';
import type { Align, ReceiptElement } from './types';

export { isDesktopShell };

export function escapeHtml(value: unknown): string {
  return String(value ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#039;');
}

// ---- odd input made safe ----

type Rec = Record<string, unknown>;

function rec(v: unknown): Rec {
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as Rec) : {};
}

function list(v: unknown): Rec[] {
  return Array.isArray(v) ? v.filter((x) => x && typeof x === 'object' && !Array.isArray(x)).map((x) => x as Rec) : [];
}

function str(v: unknown): string {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  if (typeof v === 'bigint') return String(v);
  return '';
}

function present(v: unknown): string | null {
  const s = str(v).trim();
  return s ? s : null;
}

// A finite number from a number or a numeric text, else null.
function numeric(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

const num = (v: unknown): number => numeric(v) ?? 0;
const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));
const count = (v: unknown): number => Math.max(0, Math.trunc(num(v)));

// ---- formats ----

export function formatQuantity(value: unknown): string {
  const n = numeric(value);
  if (n === null) return '0';
  return Number.isInteger(n) ? String(n) : n.toFixed(2);
}

export function formatStockQuantity(quantity: unknown, item: unknown): string {
  const it = rec(item);
  const base = present(it.base_unit) ?? 'pcs';
  const unit = present(it.unit) ?? 'box';
  const perUnit = Math.max(1, num(it.pieces_per_unit));
  const q = num(quantity);
  if (perUnit > 1 && base !== unit) return `${formatQuantity(q)} ${base} (${formatQuantity(q / perUnit)} ${unit})`;
  return `${formatQuantity(q)} ${base}`;
}


function localDateTime(v: unknown, fallbackNow: boolean, now: Date): string {
  return formatDateTime(v) || (fallbackNow ? formatDateTime(now) : '');
}

function cut(s: string, n: number): string {
  return Array.from(s).slice(0, n).join('').trimEnd();
}

// ---- printers ----

// The active printer, else the first one listed, else nothing.
export async function resolveReportPrinter(): Promise<string> {
  const active = getActivePrinterName();
  if (active) return active;
  try {
    return (await listPrinterNames())[0] ?? '';
  } catch (e) {
    logWarn('[print] Could not list printers for the report:', e);
    return '';
  }
}

export interface PrinterSelect {
  printers: string[];
  selectedPrinter: string;
  selectPrinter: (name: string) => void;
}

function readStored(key: string): string {
  try {
    return localStorage.getItem(key) ?? '';
  } catch {
    return '';
  }
}

function writeStored(key: string, value: string): void {
  try {
    if (value) localStorage.setItem(key, value);
    else localStorage.removeItem(key);
  } catch {
    /* storage off: the choice lasts for this screen only */
  }
}

// A screen's printer picker with its remembered choice (listed only inside the shell).
export function usePrinterSelect(storageKey: string): PrinterSelect {
  const [printers, setPrinters] = useState<string[]>([]);
  const [selectedPrinter, setSelected] = useState<string>(() => readStored(storageKey));

  useEffect(() => {
    if (!isDesktopShell()) return;
    let live = true;
    listPrinterNames().then(
      (names) => {
        if (!live) return;
        setPrinters(names);
        const stored = readStored(storageKey);
        const active = getActivePrinterName();
        const pick = names.includes(stored) ? stored : active && names.includes(active) ? active : (names[0] ?? stored);
        setSelected(pick);
      },
      (e) => {
        if (live) logWarn('[PrinterSelect] Failed to list printers:', e);
      },
    );
    return () => {
      live = false;
    };
  }, [storageKey]);

  const selectPrinter = useCallback(
    (name: string) => {
      const value = typeof name === 'string' ? name.trim() : '';
      writeStored(storageKey, value);
      setSelected(value);
    },
    [storageKey],
  );

  return { printers, selectedPrinter, selectPrinter };
}

// ---- HTML printing ----

export const FONT_FAILED = 'Amharic font load failed; receipts fall back to system fonts:';
export const BROWSER_PRINT_ERROR = 'Browser print error:';
export const REPORT_FONT_LIST = "'Noto Sans Ethiopic', 'Nyala', 'Abyssinica SIL', monospace";
export const FONT_READY_DELAY_MS = 300;
export const PRINT_DEADLINE_MS = 3_000;
export const FRAME_REMOVE_MS = 2_000;

export interface HtmlPrintTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
}

const realTimers: HtmlPrintTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
};
let timers: HtmlPrintTimers = realTimers;

export function setHtmlPrintTimers(t: HtmlPrintTimers | null): void {
  timers = t ?? realTimers;
}

function toBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

const MIME: Record<string, string> = { woff2: 'font/woff2', woff: 'font/woff', truetype: 'font/ttf', opentype: 'font/otf' };

async function faceRule(src: ReturnType<typeof receiptFontSources>[number]): Promise<string> {
  const res = await fetch(src.url);
  if (!res.ok) throw new Error(`font fetch failed: ${res.status}`);
  const data = toBase64(new Uint8Array(await res.arrayBuffer()));
  const d = src.descriptors;
  const parts = [
    `font-family:'${src.family}'`,
    `font-style:${d.style ?? 'normal'}`,
    `font-weight:${d.weight ?? '400'}`,
    `src:url(data:${MIME[src.format] ?? 'font/ttf'};base64,${data}) format('${src.format}')`,
  ];
  if (d.unicodeRange) parts.push(`unicode-range:${d.unicodeRange}`);
  return `@font-face{${parts.join(';')};}`;
}

let fontRule: Promise<string> | null = null;

// The shipped faces as one style rule, fetched once per UI; a face that fails is left out.
export function reportFontRule(): Promise<string> {
  if (!fontRule) {
    fontRule = (async () => {
      let sources: ReturnType<typeof receiptFontSources> = [];
      try {
        sources = receiptFontSources();
      } catch (e) {
        logWarn(FONT_FAILED, e);
      }
      const rules = await Promise.all(
        sources.map((src) =>
          faceRule(src).catch((e) => {
            logWarn(FONT_FAILED, e);
            return '';
          }),
        ),
      );
      return rules.join('');
    })();
  }
  return fontRule;
}

export function resetReportFontsForTests(): void {
  fontRule = null;
}

export function withFontRule(html: string, rule: string): string {
  if (!rule) return html;
  const style = `<style>${rule}</style>`;
  const head = /<head(\s[^>]*)?>/i.exec(html);
  if (!head) return style + html;
  const at = head.index + head[0].length;
  return html.slice(0, at) + style + html.slice(at);
}

const reasonOf = (e: unknown): string => (e instanceof Error && e.message ? e.message : String(e || 'unknown error'));

// Prints a complete HTML document through the browser; resolves when done, never rejects: null
// once the print dialog was opened, else why it could not be.
export async function printHtmlDocument(html: string): Promise<string | null> {
  try {
    const rule = await reportFontRule();
    return await printInFrame(withFontRule(typeof html === 'string' ? html : '', rule));
  } catch (e) {
    logError(BROWSER_PRINT_ERROR, e);
    return reasonOf(e);
  }
}

const NO_PRINT_PAGE = 'this screen cannot open a print page';

function printInFrame(html: string): Promise<string | null> {
  return new Promise<string | null>((resolve) => {
    if (typeof document === 'undefined' || !document.body) return resolve(NO_PRINT_PAGE);
    const frame = document.createElement('iframe');
    frame.setAttribute('aria-hidden', 'true');
    frame.tabIndex = -1;
    Object.assign(frame.style, { position: 'fixed', top: '-10000px', left: '-10000px', width: '80mm', height: '0', border: '0' });
    document.body.appendChild(frame);
    const doc = frame.contentDocument ?? frame.contentWindow?.document ?? null;
    if (!doc) {
      frame.remove();
      return resolve(NO_PRINT_PAGE);
    }

    let printed = false;
    let failure: string | null = null;
    let deadline: unknown = null;
    let settle: unknown = null;
    const print = () => {
      if (printed) return;
      printed = true;
      if (deadline !== null) timers.clearTimeout(deadline);
      if (settle !== null) timers.clearTimeout(settle);
      try {
        frame.contentWindow?.focus();
        frame.contentWindow?.print();
      } catch (e) {
        logError(BROWSER_PRINT_ERROR, e);
        failure = reasonOf(e);
      }
      timers.setTimeout(() => {
        frame.remove();
        resolve(failure);
      }, FRAME_REMOVE_MS);
    };
    let loaded = false;
    const onLoad = () => {
      if (loaded) return;
      loaded = true;
      const fonts = (frame.contentDocument ?? doc).fonts as FontFaceSet | undefined;
      const ready = fonts?.ready ?? Promise.resolve();
      Promise.resolve(ready).then(
        () => {
          if (!printed) settle = timers.setTimeout(print, FONT_READY_DELAY_MS);
        },
        () => {
          if (!printed) settle = timers.setTimeout(print, FONT_READY_DELAY_MS);
        },
      );
    };
    frame.addEventListener('load', onLoad);
    deadline = timers.setTimeout(print, PRINT_DEADLINE_MS);
    try {
      doc.open();
      doc.write(html);
      doc.close();
    } catch (e) {
      logError(BROWSER_PRINT_ERROR, e);
    }
    // A written document may already be complete without a further load event.
    if (doc.readyState === 'complete') onLoad();
  });
}

// ---- HTML pieces ----

function page(title: string, padding: { screen: string; print: string }, body: string): string {
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>${escapeHtml(title)}</title><style>
@page{size:80mm auto;margin:0}
*{box-sizing:border-box}
body{margin:0;width:80mm;background:#fff;color:#000;font-family:${REPORT_FONT_LIST};font-size:12px}
.ticket{width:80mm;padding:${padding.screen}}
@media print{.ticket{padding:${padding.print}}.break{page-break-after:always;break-after:page}}
.c{text-align:center}.b{font-weight:bold}.r{text-align:right}.red{color:#b91c1c}.small{font-size:10px}
.grey{color:#6b7280}.i{font-style:italic}
h1{font-size:16px;margin:0 0 2px;text-align:center}h2{font-size:13px;margin:6px 0 2px;text-align:center}
hr{border:0;border-top:1px dashed #000;margin:6px 0}
.pair{display:flex;justify-content:space-between;gap:6px}.pair span:last-child{text-align:right}
table{width:100%;border-collapse:collapse;font-size:11px}th,td{padding:2px 0;vertical-align:top}th{text-align:left;border-bottom:1px dashed #000}
td.n,th.n{text-align:right;white-space:nowrap;padding-left:6px}tfoot td{border-top:1px dashed #000;font-weight:bold}
.frame{border:2px solid #000;padding:4px;text-align:center;font-weight:bold;margin:4px 0}
.sign{margin-top:24px;border-top:1px solid #000;text-align:center;padding-top:2px}
.foot{margin-top:8px;text-align:center;font-size:10px}
</style></head><body>${body}</body></html>`;
}

const pair = (label: string, value: string, cls = '') =>
  `<div class="pair${cls ? ` ${cls}` : ''}"><span>${escapeHtml(label)}</span><span>${escapeHtml(value)}</span></div>`;

const STOCK_PAD = { screen: '10mm 5mm', print: '5mm' };
const SLIP_PAD = { screen: '5mm', print: '3mm' };

// ---- the common road: native, else HTML ----

// Where a report went: to the named printer, to the browser's print dialog (with why the report
// printer did not take it, when one was tried), or nowhere, with the reason.
export type ReportPrintResult =
  | { kind: 'printer'; printer: string }
  | { kind: 'dialog'; printer: string | null; printerFailure: string | null }
  | { kind: 'failed'; printer: string | null; reason: string };

async function printReport(failure: string, printerName: string, jobs: () => ReceiptElement[][], html: () => string): Promise<ReportPrintResult> {
  let printer: string | null = null;
  let printerFailure: string | null = null;
  if (isDesktopShell()) {
    printer = printerName.trim() || (await resolveReportPrinter()) || null;
    if (printer) {
      try {
        for (const elements of jobs()) await printImagePages(printer, elements);
        return { kind: 'printer', printer };
      } catch (e) {
        logError(failure, e);
        printerFailure = reasonOf(e);
      }
    }
  }
  let doc = '';
  try {
    doc = html();
  } catch (e) {
    logError(BROWSER_PRINT_ERROR, e);
    return { kind: 'failed', printer, reason: printerFailure ?? reasonOf(e) };
  }
  const dialogFailure = await printHtmlDocument(doc);
  if (dialogFailure !== null) return { kind: 'failed', printer, reason: printerFailure ?? dialogFailure };
  return { kind: 'dialog', printer, printerFailure };
}

const divider: ReceiptElement = { kind: 'divider' };
const centreBold = (text: string): ReceiptElement => ({ kind: 'text', text, align: 'center', bold: true });
const line = (text: string): ReceiptElement => ({ kind: 'text', text });
const row = (cells: string[], widths: number[], align: Align[], bold = false): ReceiptElement => ({ kind: 'row', cells, widths, align, bold });

// ---- stock-transfer slip ----

interface TransferSide {
  name: string;
  locationId: string | null;
}

function locationNamer(locations: unknown): (id: string) => string | null {
  const byId = new Map<string, string>();
  for (const l of list(locations)) {
    const id = present(l.id);
    if (id) byId.set(id, present(l.name) ?? `Location #${id}`);
  }
  return (id) => byId.get(id) ?? null;
}

// An item's stock at a location: stock_by_location as a list of {location_id, quantity} or a map.
function stockAt(item: Rec, locationId: string | null): number | null {
  if (!locationId) return null;
  const by = item.stock_by_location;
  if (Array.isArray(by)) {
    const entry = list(by).find((e) => str(e.location_id ?? e.id) === locationId);
    return entry ? num(entry.quantity) : null;
  }
  const map = rec(by);
  if (locationId in map) {
    const v = map[locationId];
    return v && typeof v === 'object' ? num(rec(v).quantity) : num(v);
  }
  return null;
}

export interface TransferCopy {
  name: 'Store Copy' | 'Barista Copy';
  label: 'Remaining' | 'New total';
  lines: { name: string; quantity: string; stock: string }[];
}

export interface TransferSlip {
  number: string;
  date: string;
  from: string;
  to: string;
  status: string;
  notes: string | null;
  copies: TransferCopy[];
}

export function stockTransferSlip(transfer: unknown, inventoryItems: unknown, locations: unknown, now = new Date()): TransferSlip {
  const t = rec(transfer);
  const nameOf = locationNamer(locations);
  const side = (idKey: string, textKey: string, fallback: string): TransferSide => {
    const id = present(t[idKey]);
    return { locationId: id, name: (id && nameOf(id)) ?? present(t[textKey]) ?? fallback };
  };
  const from = side('from_location_id', 'from_location', 'store');
  const to = side('to_location_id', 'to_location', 'barista');
  const items = new Map<string, Rec>();
  for (const it of list(inventoryItems)) {
    const id = present(it.id);
    if (id) items.set(id, it);
  }
  const lines = list(t.items);
  const copy = (store: boolean): TransferCopy => ({
    name: store ? 'Store Copy' : 'Barista Copy',
    label: store ? 'Remaining' : 'New total',
    lines: lines.map((l) => {
      const item = items.get(str(l.inventory_item_id ?? l.item_id)) ?? {};
      const at = stockAt(item, store ? from.locationId : to.locationId);
      const stock = at ?? (store ? num(item.store_quantity ?? item.quantity) : num(item.barista_quantity));
      return {
        name: present(l.name ?? l.item_name ?? l.inventory_item_name) ?? present(item.name) ?? 'Item',
        quantity: formatStockQuantity(l.quantity, item),
        stock: formatStockQuantity(stock, item),
      };
    }),
  });
  return {
    number: present(t.id) ?? 'N/A',
    date: localDateTime(t.created_at, true, now),
    from: from.name,
    to: to.name,
    status: present(t.status) ?? 'sent',
    notes: present(t.notes),
    copies: [copy(true), copy(false)],
  };
}

// One job per copy.
export function stockTransferElements(slip: TransferSlip): ReceiptElement[][] {
  return slip.copies.map((c) => [
    { kind: 'title', text: 'Kavrel services' },
    centreBold(c.name.toUpperCase()),
    divider,
    line(`Transfer #: ${slip.number}`),
    line(`Date: ${slip.date}`),
    line(`From: ${slip.from}`),
    line(`To: ${slip.to}`),
    line(`Status: ${slip.status}`),
    divider,
    row(['Item / Stock', 'Qty'], [34, 14], ['left', 'right'], true),
    ...c.lines.flatMap((l): ReceiptElement[] => [
      row([l.name, l.quantity], [34, 14], ['left', 'right']),
      line(`  (${c.label}: ${l.stock})`),
    ]),
    ...(slip.notes ? [line(`Note: ${slip.notes}`)] : []),
    divider,
    { kind: 'gap', height: 12 },
    line('Signature: __________________'),
  ]);
}

export function stockTransferHtml(slip: TransferSlip): string {
  const copies = slip.copies
    .map(
      (c, i) => `<div class="ticket${i < slip.copies.length - 1 ? ' break' : ''}">
<h2>System</h2><div class="frame">${escapeHtml(c.name.toUpperCase())}</div>
${pair('Transfer #', slip.number)}${pair('Date', slip.date)}<hr>
${pair('From', slip.from)}${pair('To', slip.to)}${pair('Status', slip.status)}<hr>
<table><thead><tr><th>ITEM</th><th class="n">QTY</th></tr></thead><tbody>
${c.lines
  .map(
    (l) =>
      `<tr><td class="b">${escapeHtml(l.name)}</td><td class="n b">${escapeHtml(l.quantity)}</td></tr><tr><td colspan="2" class="small i">&nbsp;&nbsp;${escapeHtml(c.label)}: ${escapeHtml(l.stock)}</td></tr>`,
  )
  .join('')}
</tbody></table>
${slip.notes ? `<p><span class="b">Note:</span> ${escapeHtml(slip.notes)}</p>` : ''}<hr>
<div class="sign">Authorized Signature</div>
<div class="foot">Printed via Lomira<br>Only for internal use</div></div>`,
    )
    .join('');
  return page(`Stock Transfer #${slip.number}`, STOCK_PAD, copies);
}

export async function printStockTransferSlip(transfer: unknown, inventoryItems: unknown, locations: unknown): Promise<void> {
  if (!transfer || typeof transfer !== 'object') return;
  const slip = stockTransferSlip(transfer, inventoryItems, locations);
  await printReport('Native stock transfer print failed, falling back to HTML:', '', () => stockTransferElements(slip), () => stockTransferHtml(slip));
}

// ---- location stock report ----

export interface LocationReport {
  name: string;
  date: string;
  rows: { name: string; base: string; purchase: string; full: string }[];
}

export function locationInventoryReport(location: unknown, inventoryItems: unknown, now = new Date()): LocationReport {
  const loc = rec(location);
  const id = present(loc.id) ?? '';
  const rows = list(inventoryItems).flatMap((item) => {
    const q = stockAt(item, id);
    if (q === null) return [];
    const base = present(item.base_unit) ?? 'pcs';
    const unit = present(item.unit) ?? 'box';
    const perUnit = Math.max(1, num(item.pieces_per_unit));
    return [
      {
        name: present(item.name) ?? 'Item',
        base: `${formatQuantity(q)} ${base}`,
        purchase: perUnit > 1 && base !== unit ? `${formatQuantity(q / perUnit)} ${unit}` : '—',
        full: formatStockQuantity(q, item),
      },
    ];
  });
  return { name: present(loc.name) ?? `Location #${id}`, date: formatDateTime(now), rows };
}

export function locationInventoryElements(r: LocationReport): ReceiptElement[] {
  return [
    { kind: 'title', text: 'Kavrel services' },
    centreBold('INVENTORY REPORT'),
    divider,
    line(`Location: ${r.name}`),
    line(`Date: ${r.date}`),
    line(`Total Items: ${r.rows.length}`),
    divider,
    row(['Item', 'Base', 'Purchase'], [30, 10, 8], ['left', 'right', 'right'], true),
    ...r.rows.map((x) => row([cut(x.name, 28), x.base, x.purchase], [30, 10, 8], ['left', 'right', 'right'])),
    divider,
    { kind: 'gap', height: 12 },
    line('End of Report'),
  ];
}

export function locationInventoryHtml(r: LocationReport): string {
  const body = `<div class="ticket">
<h1>${escapeHtml('Kavrel Services'.toUpperCase())}</h1><h2>INVENTORY REPORT</h2><hr>
${pair('Location', r.name)}${pair('Date', r.date)}${pair('Total Items', String(r.rows.length))}<hr>
<table><thead><tr><th style="width:55%">ITEM</th><th class="n" style="width:25%">BASE</th><th class="n" style="width:20%">PURCHASE</th></tr></thead><tbody>
${r.rows.map((x) => `<tr><td>${escapeHtml(x.name)}</td><td class="n">${escapeHtml(x.base)}</td><td class="n">${escapeHtml(x.purchase)}</td></tr>`).join('')}
</tbody></table>
<div class="foot">Printed via Lomira<br>${escapeHtml(r.name)}</div></div>`;
  return page(`Inventory - ${r.name}`, STOCK_PAD, body);
}

export async function printLocationInventoryReport(location: unknown, inventoryItems: unknown): Promise<void> {
  if (!location || typeof location !== 'object' || !Array.isArray(inventoryItems)) return;
  const r = locationInventoryReport(location, inventoryItems);
  await printReport(
    'Native inventory location print failed, falling back to HTML:',
    '',
    () => [locationInventoryElements(r)],
    () => locationInventoryHtml(r),
  );
}

// ---- Z-report ----

export interface ZReportView {
  date: string;
  periodStart: string;
  periodEnd: string;
  totalOrders: number;
  gross: number;
  refunds: number;
  net: number;
  payments: { method: string; count: number; amount: number; percentage: number }[];
  employees: { name: string; orders: number; sales: number }[];
  voided: { orderId: string; employee: string; amount: number; at: string }[];
}

export function zReportView(report: unknown, now = new Date(), nameOf: MethodNameOf = methodName): ZReportView {
  const r = rec(report);
  const s = rec(r.summary);
  return {
    date: localDateTime(r.report_date, false, now),
    periodStart: localDateTime(r.period_start, false, now),
    periodEnd: localDateTime(r.period_end, false, now),
    totalOrders: count(s.total_orders),
    gross: num(s.gross_sales),
    refunds: num(s.refunds),
    net: num(s.net_sales),
    payments: list(r.payment_breakdown).map((p) => ({
      method: present(p.method) === null ? 'Other' : nameOf(p.method),
      count: count(p.count),
      amount: num(p.amount),
      percentage: clamp(num(p.percentage), 0, 100),
    })),
    employees: list(r.employee_activity).map((e) => ({
      name: present(e.employee_name) ?? 'Unknown',
      orders: count(e.orders_count),
      sales: num(e.total_sales),
    })),
    voided: list(r.voided_transactions).map((v) => ({
      orderId: str(v.order_id),
      employee: present(v.employee_name) ?? 'Unknown',
      amount: num(v.amount),
      at: localDateTime(v.created_at, false, now),
    })),
  };
}

export function zReportElements(z: ZReportView): ReceiptElement[] {
  const pairRow = (label: string, value: string) => row([label, value], [25, 20], ['left', 'right']);
  return [
    { kind: 'title', text: 'Kavrel services' },
    centreBold('Z-REPORT'),
    divider,
    line(`Date: ${z.date}`),
    line(`Period: ${z.periodStart}`),
    line(`To: ${z.periodEnd}`),
    divider,
    centreBold('SUMMARY'),
    divider,
    pairRow('Total Orders:', String(z.totalOrders)),
    pairRow('Gross Sales:', formatMoney(z.gross)),
    pairRow('Refunds:', formatMoney(z.refunds)),
    pairRow('Net Sales:', formatMoney(z.net)),
    divider,
    centreBold('PAYMENT BREAKDOWN'),
    divider,
    ...z.payments.map((p) => row([p.method, String(p.count), formatMoney(p.amount)], [20, 10, 15], ['left', 'right', 'right'])),
    divider,
    centreBold('EMPLOYEE ACTIVITY'),
    divider,
    ...z.employees.map((e) => row([cut(e.name, 18), String(e.orders), formatMoney(e.sales)], [20, 8, 17], ['left', 'right', 'right'])),
    ...(z.voided.length > 0
      ? [
          divider,
          centreBold('VOIDED TRANSACTIONS'),
          divider,
          ...z.voided.map((v) => row([`#${v.orderId}`, cut(v.employee, 12), formatMoney(v.amount)], [8, 15, 12], ['left', 'left', 'right'])),
        ]
      : []),
    divider,
    { kind: 'gap', height: 12 },
    line('End of Z-Report'),
  ];
}

export function zReportHtml(z: ZReportView): string {
  const voided =
    z.voided.length > 0
      ? `<hr><h2>VOIDED TRANSACTIONS</h2><table><thead><tr><th>Order</th><th>Employee</th><th class="n">Amount</th><th class="n">Time</th></tr></thead><tbody>
${z.voided.map((v) => `<tr><td>#${escapeHtml(v.orderId)}</td><td>${escapeHtml(v.employee)}</td><td class="n red">${escapeHtml(formatMoney(v.amount))}</td><td class="n">${escapeHtml(v.at)}</td></tr>`).join('')}
</tbody></table>`
      : '';
  const body = `<div class="ticket">
<h1>Kavrel Services</h1><h2>Z-REPORT</h2><hr>
${pair('Date:', z.date)}${pair('Period:', z.periodStart)}${pair('To:', z.periodEnd)}<hr>
<h2>SUMMARY</h2>
${pair('Total Orders:', String(z.totalOrders))}${pair('Gross Sales:', formatMoney(z.gross))}${pair('Refunds:', formatMoney(z.refunds), centsOf(z.refunds) !== 0 ? 'red' : '')}${pair('Net Sales:', formatMoney(z.net), 'b')}<hr>
<h2>PAYMENT BREAKDOWN</h2><table><thead><tr><th>Method</th><th class="n">Count</th><th class="n">Amount</th><th class="n">%</th></tr></thead><tbody>
${z.payments.map((p) => `<tr><td>${escapeHtml(p.method)}</td><td class="n">${p.count}</td><td class="n">${escapeHtml(formatMoney(p.amount))}</td><td class="n">${p.percentage.toFixed(1)}%</td></tr>`).join('')}
</tbody></table><hr>
<h2>EMPLOYEE ACTIVITY</h2><table><thead><tr><th>Employee</th><th class="n">Orders</th><th class="n">Sales</th></tr></thead><tbody>
${z.employees.map((e) => `<tr><td>${escapeHtml(e.name)}</td><td class="n">${e.orders}</td><td class="n">${escapeHtml(formatMoney(e.sales))}</td></tr>`).join('')}
</tbody></table>${voided}
<div class="foot">Printed via Lomira<br>End of Z-Report</div></div>`;
  return page('Z-Report', SLIP_PAD, body);
}

export async function printZReport(report: unknown, nameOf: MethodNameOf = methodName): Promise<ReportPrintResult> {
  if (!report || typeof report !== 'object') return { kind: 'failed', printer: null, reason: 'there is no report to print' };
  const z = zReportView(report, new Date(), nameOf);
  return printReport('Native Z-report print failed, falling back to HTML:', '', () => [zReportElements(z)], () => zReportHtml(z));
}

// ---- items sold ----

export interface ItemsSoldRow {
  item?: unknown;
  unit?: unknown;
  paidQty?: unknown;
  unpaidQty?: unknown;
  orgQty?: unknown;
  totalQty?: unknown;
  paidRevenue?: unknown;
  unpaidRevenue?: unknown;
  orgRevenue?: unknown;
  revenue?: unknown;
}

export interface ItemsSoldOptions {
  showTotalAmount?: unknown;
  printerName?: unknown;
  periodLabel?: unknown;
  ordersCount?: unknown;
  orgOrdersCount?: unknown;
}

export interface ItemsSoldView {
  period: string;
  printed: string;
  orders: string;
  withOrg: boolean;
  showAmounts: boolean;
  rows: { item: string; unit: string; paid: number; unpaid: number; org: number; total: number }[];
  totals: { paid: number; unpaid: number; org: number; total: number };
  amounts: [string, string][];
}

export const ORG_NOTE = "Org = billed to an organization's account, not cash.";
export const NO_ITEMS = 'No items sold in this period.';

export function itemsSoldView(rows: unknown, options: unknown, now = new Date()): ItemsSoldView {
  const o = rec(options);
  const lines = list(rows).map((r) => ({
    item: present(r.item) ?? 'Item',
    unit: present(r.unit) ?? '',
    paid: num(r.paidQty),
    unpaid: num(r.unpaidQty),
    org: num(r.orgQty),
    total: num(r.totalQty),
    paidRevenue: num(r.paidRevenue),
    unpaidRevenue: num(r.unpaidRevenue),
    orgRevenue: num(r.orgRevenue),
    revenue: num(r.revenue),
  }));
  const sum = (f: (l: (typeof lines)[number]) => number) => lines.reduce((a, l) => a + f(l), 0);
  const totals = { paid: sum((l) => l.paid), unpaid: sum((l) => l.unpaid), org: sum((l) => l.org), total: sum((l) => l.total) };
  const withOrg = totals.org > 0;
  const amounts: [string, string][] = [
    ['PAID AMOUNT', formatMoney(sum((l) => l.paidRevenue))],
    ['UNPAID AMOUNT', formatMoney(sum((l) => l.unpaidRevenue))],
    ...(withOrg ? ([['ORG AMOUNT', formatMoney(sum((l) => l.orgRevenue))]] as [string, string][]) : []),
    ['TOTAL AMOUNT', formatMoney(sum((l) => l.revenue))],
  ];
  const orders = String(count(o.ordersCount)) + (withOrg ? ` (Org: ${count(o.orgOrdersCount)})` : '');
  return {
    period: present(o.periodLabel) ?? '',
    printed: formatDateTime(now),
    orders,
    withOrg,
    showAmounts: o.showTotalAmount === true,
    rows: lines.map(({ item, unit, paid, unpaid, org, total }) => ({ item, unit, paid, unpaid, org, total })),
    totals,
    amounts,
  };
}

export function itemsSoldElements(v: ItemsSoldView): ReceiptElement[] {
  const widths = v.withOrg ? [19, 6, 6, 6, 8] : [24, 7, 7, 7];
  const align: Align[] = widths.map((_, i) => (i === 0 ? 'left' : 'right'));
  const cells = (first: string, q: { paid: number; unpaid: number; org: number; total: number }) => [
    first,
    formatQuantity(q.paid),
    formatQuantity(q.unpaid),
    ...(v.withOrg ? [formatQuantity(q.org)] : []),
    formatQuantity(q.total),
  ];
  return [
    { kind: 'title', text: 'Kavrel Services' },
    centreBold('ITEMS SOLD'),
    divider,
    line(`Period: ${v.period}`),
    line(`Printed: ${v.printed}`),
    line(`Orders: ${v.orders}`),
    divider,
    row(['Item', 'Paid', 'Unpd', ...(v.withOrg ? ['Org'] : []), 'Total'], widths, align, true),
    divider,
    ...(v.rows.length > 0
      ? v.rows.map((r) => row(cells(cut(r.item, widths[0]), r), widths, align))
      : [{ kind: 'text', text: NO_ITEMS, align: 'center' } as ReceiptElement]),
    divider,
    row(cells('TOTAL', v.totals), widths, align, true),
    ...(v.showAmounts ? v.amounts.map(([label, value]) => row([label, value], [22, 23], ['left', 'right'], true)) : []),
    ...(v.withOrg ? [line(ORG_NOTE)] : []),
    divider,
    { kind: 'gap', height: 12 },
    { kind: 'text', text: 'End of Report', align: 'center' },
  ];
}

export function itemsSoldHtml(v: ItemsSoldView): string {
  const cols = v.withOrg ? 5 : 4;
  const qty = (q: { paid: number; unpaid: number; org: number; total: number }) =>
    `<td class="n">${formatQuantity(q.paid)}</td><td class="n">${formatQuantity(q.unpaid)}</td>${v.withOrg ? `<td class="n">${formatQuantity(q.org)}</td>` : ''}<td class="n">${formatQuantity(q.total)}</td>`;
  const rows =
    v.rows.length > 0
      ? v.rows
          .map(
            (r) =>
              `<tr><td>${escapeHtml(r.item)}${r.unit ? `<br><span class="small grey">${escapeHtml(r.unit)}</span>` : ''}</td>${qty(r)}</tr>`,
          )
          .join('')
      : `<tr><td colspan="${cols}" class="c">${NO_ITEMS}</td></tr>`;
  const amounts = v.showAmounts
    ? v.amounts.map(([label, value]) => `<tr><td colspan="${cols - 1}">${label}</td><td class="n">${escapeHtml(value)}</td></tr>`).join('')
    : '';
  const body = `<div class="ticket">
<h1>Kavrel Services</h1><h2>ITEMS SOLD</h2><hr>
${pair('Period:', v.period)}${pair('Printed:', v.printed)}${pair('Orders:', v.orders)}<hr>
<table><thead><tr><th>Item</th><th class="n">Paid</th><th class="n">Unpaid</th>${v.withOrg ? '<th class="n">Org</th>' : ''}<th class="n">Total</th></tr></thead>
<tbody>${rows}</tbody>
<tfoot><tr><td>TOTAL</td>${qty(v.totals)}</tr>${amounts}</tfoot></table>
${v.withOrg ? `<p class="small">${escapeHtml(ORG_NOTE)}</p>` : ''}
<div class="foot">Printed via Lomira · End of Report</div></div>`;
  return page('Items Sold', SLIP_PAD, body);
}

export async function printItemsSoldReport(rows: unknown, options: unknown = {}): Promise<void> {
  const v = itemsSoldView(rows, options);
  await printReport(
    'Native items-sold print failed, falling back to HTML:',
    str(rec(options).printerName),
    () => [itemsSoldElements(v)],
    () => itemsSoldHtml(v),
  );
}
