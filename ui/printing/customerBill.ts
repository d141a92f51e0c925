// The customer's bill: its settings as the back office stored them (made safe here), the data taken
// from an order, and the receipt elements of its three layouts.
import { formatDateTime } from '../data/dateTime';
import { formatMoney } from '../data/money';
import QRCode from 'qrcode';
import { orderDisplayNumber } from '../data/orderLabels';
import { billTextLines, PAGE_WIDTH } from './receiptRenderer';
import type { Align, BoxLine, ReceiptElement } from './types';

export type BillTemplate = 'classic' | 'compact' | 'bold';
export const BILL_TEMPLATES: readonly BillTemplate[] = ['classic', 'compact', 'bold'];

export interface BillShowFlags {
  order_number: boolean;
  date: boolean;
  table: boolean;
  waiter: boolean;
  cashier: boolean;
  unit_prices: boolean;
  pay_to: boolean;
  tin: boolean;
  qr: boolean;
  amharic: boolean;
  note: boolean;
}

export interface CustomerBillConfig {
  enabled: boolean;
  copies: number;
  template: BillTemplate;
  business_name: string;
  tagline: string;
  address: string;
  phone: string;
  tin: string;
  footer: string;
  pay_to: string;
  qr_link: string;
  qr_caption: string;
  show: BillShowFlags;
}

export interface BillLine {
  name: string;
  quantity: number;
  unitPrice: number;
  subtotal: number;
}

export interface BillData {
  orderNumber: string;
  at: Date;
  place: string;
  waiter: string;
  cashier: string;
  items: BillLine[];
  total: number;
  note: string;
}

export const MAX_BILL_COPIES = 5;

const DEFAULT_SHOW: BillShowFlags = {
  order_number: true,
  date: true,
  table: true,
  waiter: true,
  cashier: false,
  unit_prices: true,
  pay_to: true,
  tin: false,
  qr: false,
  amharic: true,
  note: false,
};

// member -> [most characters kept, default]
const TEXT_MEMBERS = {
  business_name: [80, ''],
  tagline: [120, ''],
  address: [160, ''],
  phone: [80, ''],
  tin: [40, ''],
  footer: [300, 'Thank you! Please come again.'],
  pay_to: [400, ''],
  qr_link: [300, ''],
  qr_caption: [80, 'Scan for our menu'],
} as const satisfies Record<string, readonly [number, string]>;

type Obj = Record<string, unknown>;

function objectOf(v: unknown): Obj {
  if (typeof v === 'string') {
    try {
      return objectOf(JSON.parse(v));
    } catch {
      return {};
    }
  }
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : {};
}

function firstChars(s: string, n: number): string {
  const chars = Array.from(s);
  return chars.length > n ? chars.slice(0, n).join('') : s;
}

function normalizeCopies(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() ? Number(v) : NaN;
  if (Number.isNaN(n)) return 1;
  const whole = Math.min(MAX_BILL_COPIES, Math.floor(n));
  return whole >= 1 ? whole : 1;
}

export function normalizeReceiptFormat(stored: unknown): CustomerBillConfig {
  const v = objectOf(stored);
  const texts = {} as Record<keyof typeof TEXT_MEMBERS, string>;
  for (const [key, [limit, fallback]] of Object.entries(TEXT_MEMBERS) as [keyof typeof TEXT_MEMBERS, readonly [number, string]][]) {
    const raw = v[key];
    texts[key] = typeof raw === 'string' ? firstChars(raw, limit) : fallback;
  }
  texts.qr_link = texts.qr_link.trim();
  const storedShow = objectOf(v.show);
  const show = { ...DEFAULT_SHOW };
  for (const key of Object.keys(show) as (keyof BillShowFlags)[]) {
    if (typeof storedShow[key] === 'boolean') show[key] = storedShow[key] as boolean;
  }
  return {
    enabled: v.enabled === true,
    copies: normalizeCopies(v.copies),
    template: BILL_TEMPLATES.includes(v.template as BillTemplate) ? (v.template as BillTemplate) : 'classic',
    ...texts,
    show,
  };
}

// ---- bill data from an order ----

function textOf(v: unknown): string {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return '';
}

function numberOf(v: unknown): number | null {
  if (v === null || v === undefined || typeof v === 'boolean') return null;
  if (typeof v === 'string' && !v.trim()) return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
}

function present(v: unknown): boolean {
  return v !== null && v !== undefined && String(v).trim() !== '';
}

function truthyFlag(v: unknown): boolean {
  return v === true || v === 1 || v === '1' || v === 'true';
}

function timeOf(v: unknown, now: () => Date): Date {
  if (v === null || v === undefined || v === '') return now();
  if (v instanceof Date) return new Date(v.getTime());
  return new Date(typeof v === 'number' ? v : textOf(v));
}

export function billPlace(order: Obj): string {
  const meta = objectOf(order.meta);
  const table = order.table_number;
  if (present(table) && String(table).trim() !== '0') return `Table ${String(table).trim()}`;
  if (present(order.delivery_method_id)) return 'Delivery';
  if (truthyFlag(order.is_takeaway) || truthyFlag(meta.is_takeaway)) return 'Take Away';
  return '';
}

function itemName(item: Obj): string {
  for (const v of [item.menu_item_name, item.name]) {
    const s = textOf(v).trim();
    if (s) return s;
  }
  return 'Item';
}

export function mergeTicketLines(
  order: unknown,
  items: unknown,
  waiter: unknown,
  cashier: unknown,
  now: () => Date = () => new Date(),
): BillData {
  const o = objectOf(order);
  const merged = new Map<string, BillLine>();
  for (const raw of Array.isArray(items) ? items : []) {
    if (!raw || typeof raw !== 'object') continue;
    const item = raw as Obj;
    const name = itemName(item);
    const unitPrice = numberOf(item.unit_price) ?? 0;
    const quantity = numberOf(item.quantity) ?? 0;
    const subtotal = numberOf(item.subtotal) ?? unitPrice * quantity;
    const id = present(item.menu_item_id) ? `id:${String(item.menu_item_id)}` : `name:${name}`;
    const key = `${id}\u0000${unitPrice}`;
    const line = merged.get(key);
    if (line) {
      line.quantity += quantity;
      line.subtotal += subtotal;
    } else merged.set(key, { name, quantity, unitPrice, subtotal });
  }
  const lines = [...merged.values()];
  return {
    orderNumber: order && typeof order === 'object' ? orderDisplayNumber(o) : '',
    at: timeOf(o.created_at, now),
    place: billPlace(o),
    waiter: textOf(waiter).trim(),
    cashier: textOf(cashier).trim(),
    items: lines,
    total: lines.reduce((sum, l) => sum + l.subtotal, 0),
    note: textOf(o.notes),
  };
}

// ---- formatting ----


// A bill's amounts carry no currency word; the total says " Br".
export function formatBillAmount(n: unknown): string {
  return formatMoney(n, { unit: '' });
}

export function formatBillDate(d: unknown): string {
  return formatDateTime(typeof d === 'string' ? textOf(d) : d);
}

export function formatBillQuantity(n: number): string {
  return Number.isInteger(n) ? String(n) : String(Math.round(n * 1000) / 1000);
}

// ---- the layouts ----

const filled = (s: string) => s.trim() !== '';

// The page width the current layout is wrapped for: set by buildReceiptElements for its call only.
let layoutWidth = PAGE_WIDTH;

function centred(s: string, size: number, bold = false): ReceiptElement[] {
  return filled(s) ? billTextLines(s.trim(), { align: 'center', size, bold, pageWidth: layoutWidth }) : [];
}

function row(cells: string[], widths: number[], align: Align[], extra: { bold?: boolean; size?: number; inverted?: boolean } = {}): ReceiptElement {
  return { kind: 'row', cells, widths, align, ...extra };
}

function paymentLines(config: CustomerBillConfig): string[] {
  if (!config.show.pay_to) return [];
  return config.pay_to
    .split(/\r\n|\r|\n/)
    .map((l) => l.trim())
    .filter(Boolean);
}

export function qrModules(link: string): boolean[][] {
  const { modules } = QRCode.create(link, { errorCorrectionLevel: 'M' });
  const rows: boolean[][] = [];
  for (let r = 0; r < modules.size; r++) {
    rows.push(Array.from({ length: modules.size }, (_, c) => !!modules.get(r, c)));
  }
  return rows;
}

function qrBlock(config: CustomerBillConfig, size: number): ReceiptElement[] {
  if (!config.show.qr || !config.qr_link) return [];
  try {
    return [{ kind: 'qr', modules: qrModules(config.qr_link), size }, ...centred(config.qr_caption, 24)];
  } catch {
    // A link the encoder refuses costs only the QR block.
    return [];
  }
}

function footerBlock(config: CustomerBillConfig, size = 28): ReceiptElement[] {
  const out = centred(config.footer, size, true);
  if (config.show.amharic) out.push({ kind: 'text', text: 'እናመሰግናለን!', align: 'center', size: 32 });
  return out;
}

function noteBlock(config: CustomerBillConfig, bill: BillData): ReceiptElement[] {
  const note = bill.note.trim();
  return config.show.note && note ? billTextLines(`Note: ${note}`, { size: 24, pageWidth: layoutWidth }) : [];
}

const joinPresent = (parts: (string | false)[]) => parts.filter((p): p is string => !!p && filled(p)).join(' · ');

const total = (bill: BillData) => formatMoney(bill.total, { unit: 'Br' });

function classic(config: CustomerBillConfig, bill: BillData): ReceiptElement[] {
  const { show } = config;
  const out: ReceiptElement[] = [
    ...centred(config.business_name, 40, true),
    ...centred(config.tagline, 24),
    ...centred(config.address, 24),
    ...(filled(config.phone) ? centred(`Tel ${config.phone.trim()}`, 24) : []),
    ...(show.tin && filled(config.tin) ? centred(`TIN ${config.tin.trim()}`, 24) : []),
    { kind: 'divider' },
    { kind: 'text', text: 'BILL', align: 'center', bold: true, size: 32 },
  ];
  const detail = (label: string, value: string) => out.push(row([label, value], [18, 30], ['left', 'right']));
  const date = formatBillDate(bill.at);
  if (show.order_number && bill.orderNumber) detail('Order', bill.orderNumber);
  if (show.date && date) detail('Date', date);
  if (show.table) {
    if (/^table /i.test(bill.place)) detail('Table', bill.place.slice(6));
    else if (bill.place) detail('Type', bill.place);
    else detail('Table', '______');
  }
  if (show.waiter && bill.waiter) detail('Served by', bill.waiter);
  if (show.cashier && bill.cashier) detail('Cashier', bill.cashier);
  out.push({ kind: 'divider' }, row(['Item', 'Qty', 'Amount'], [28, 6, 14], ['left', 'center', 'right'], { bold: true }));
  for (const item of bill.items) {
    out.push(row([item.name, formatBillQuantity(item.quantity), formatBillAmount(item.subtotal)], [28, 6, 14], ['left', 'center', 'right']));
    if (item.quantity !== 1 && show.unit_prices) out.push({ kind: 'text', text: `  @ ${formatBillAmount(item.unitPrice)}`, size: 22 });
  }
  out.push({ kind: 'divider' }, row(['TO PAY', total(bill)], [20, 28], ['left', 'right'], { bold: true, size: 36 }));
  const pay = paymentLines(config);
  if (pay.length) {
    const lines: BoxLine[] = [{ text: 'HOW TO PAY', bold: true, size: 22 }, ...pay.map((text) => ({ text }))];
    out.push({ kind: 'box', lines });
  }
  out.push(...noteBlock(config, bill), { kind: 'divider' }, ...qrBlock(config, 200), ...footerBlock(config, 28));
  return out;
}

function compact(config: CustomerBillConfig, bill: BillData): ReceiptElement[] {
  const { show } = config;
  const small = (s: string) => (filled(s) ? billTextLines(s, { size: 22, pageWidth: layoutWidth }) : []);
  const out: ReceiptElement[] = [
    row([config.business_name.trim() || 'BILL', show.order_number ? bill.orderNumber : ''], [34, 14], ['left', 'right'], { bold: true, size: 32 }),
    ...small(joinPresent([config.address.trim(), config.phone.trim()])),
    ...(show.tin && filled(config.tin) ? small(`TIN ${config.tin.trim()}`) : []),
    ...small(
      joinPresent([
        show.date && formatBillDate(bill.at),
        show.table && bill.place,
        show.waiter && bill.waiter,
        show.cashier && !!bill.cashier && `Cashier ${bill.cashier}`,
      ]),
    ),
    { kind: 'divider' },
  ];
  for (const item of bill.items) {
    out.push(row([`${formatBillQuantity(item.quantity)}× ${item.name}`, formatBillAmount(item.subtotal)], [34, 14], ['left', 'right']));
  }
  out.push({ kind: 'divider' }, row(['BILL TOTAL', total(bill)], [24, 24], ['left', 'right'], { bold: true, size: 32 }));
  paymentLines(config).forEach((line, i) => out.push(...small(i === 0 ? `Pay to: ${line}` : line)));
  out.push(...noteBlock(config, bill), ...footerBlock(config, 24), ...qrBlock(config, 140));
  return out;
}

function bold(config: CustomerBillConfig, bill: BillData): ReceiptElement[] {
  const { show } = config;
  const out: ReceiptElement[] = [];
  if (filled(config.business_name)) out.push({ kind: 'banner', text: config.business_name.trim(), size: 36, inverted: true });
  out.push(...centred(config.tagline, 24), ...centred(joinPresent([config.address.trim(), config.phone.trim()]), 24));
  if (show.tin && filled(config.tin)) out.push(...centred(`TIN ${config.tin.trim()}`, 24));
  if (show.order_number && bill.orderNumber) {
    out.push(
      { kind: 'gap', height: 6 },
      { kind: 'text', text: 'YOUR ORDER', align: 'center', bold: true, size: 22 },
      { kind: 'banner', text: bill.orderNumber, size: 64, inverted: false },
    );
    if (show.table) out.push({ kind: 'text', text: bill.place || 'Pick up at the counter', align: 'center', size: 26 });
  } else if (show.table && bill.place) {
    out.push({ kind: 'text', text: bill.place, align: 'center', bold: true, size: 32 });
  }
  out.push(
    ...centred(
      joinPresent([
        show.date && formatBillDate(bill.at),
        show.waiter && !!bill.waiter && `Served by ${bill.waiter}`,
        show.cashier && !!bill.cashier && `Cashier ${bill.cashier}`,
      ]),
      22,
    ),
    { kind: 'divider' },
  );
  for (const item of bill.items) {
    out.push(row([`${formatBillQuantity(item.quantity)}×`, item.name, formatBillAmount(item.subtotal)], [6, 28, 14], ['left', 'left', 'right']));
  }
  out.push({ kind: 'divider' }, row(['TO PAY', total(bill)], [20, 28], ['left', 'right'], { bold: true, size: 36, inverted: true }));
  const pay = paymentLines(config);
  if (pay.length) {
    const lines: BoxLine[] = [{ text: 'PAY WITH', bold: true }, ...pay.map((text) => ({ text })), { text: 'Show the payment SMS to the cashier.', size: 22 }];
    out.push({ kind: 'box', lines });
  }
  out.push(...noteBlock(config, bill), ...qrBlock(config, 180), ...footerBlock(config, 28));
  return out;
}

const LAYOUTS: Record<BillTemplate, (config: CustomerBillConfig, bill: BillData) => ReceiptElement[]> = { classic, compact, bold };

// Bill data handed in from elsewhere, made safe to lay out.
function billOf(v: unknown): BillData {
  const b = objectOf(v);
  const items = (Array.isArray(b.items) ? b.items : [])
    .filter((l): l is Obj => !!l && typeof l === 'object')
    .map((l) => ({
      name: textOf(l.name).trim() || 'Item',
      quantity: numberOf(l.quantity) ?? 0,
      unitPrice: numberOf(l.unitPrice) ?? 0,
      subtotal: numberOf(l.subtotal) ?? 0,
    }));
  return {
    orderNumber: textOf(b.orderNumber).trim(),
    at: b.at instanceof Date ? b.at : new Date(typeof b.at === 'number' ? b.at : textOf(b.at)),
    place: textOf(b.place).trim(),
    waiter: textOf(b.waiter).trim(),
    cashier: textOf(b.cashier).trim(),
    items,
    total: numberOf(b.total) ?? items.reduce((sum, l) => sum + l.subtotal, 0),
    note: textOf(b.note),
  };
}

// `pageWidth`: the dots of the paper the bill prints on, so its text lines wrap to that paper.
export function buildReceiptElements(config: CustomerBillConfig, bill: BillData, pageWidth: number = PAGE_WIDTH): ReceiptElement[] {
  const c = normalizeReceiptFormat(config);
  const before = layoutWidth;
  layoutWidth = pageWidth;
  try {
    return LAYOUTS[c.template](c, billOf(bill));
  } finally {
    layoutWidth = before;
  }
}
