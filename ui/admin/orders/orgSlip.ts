// The paper slip that travels with an organization order: it leaves unpaid, so the slip says so in
// large letters and the person who takes it signs. Raster pages on the receipt printer inside the
// shell, else (or when that fails) an HTML page through the browser's print.
import { formatDateTime } from '../../data/dateTime';
import { formatMoney } from '../../data/money';
import { orderDisplayNumber } from '../../data/orderLabels';
import { logError } from '../../data/safeLog';
import {
  escapeHtml,
  formatQuantity,
  isDesktopShell,
  printHtmlDocument,
  printImagePages,
  resolveReportPrinter,
  type ReceiptElement,
} from '../../printing/public';
import { fieldText, isRecord, numberOr0, type Row } from './orgRules';


export interface OrgSlipLine {
  name: string;
  quantity: number;
  unitPrice: number;
  lineTotal: number;
  cancelled: boolean;
}

export interface OrgSlipInput {
  order: Row;
  orgName: string;
  lines: OrgSlipLine[];
  total: number;
  placedBy?: string | null;
}

export interface OrgSlipOptions {
  printerName?: string | null;
}

// How the slip went out: on the receipt printer, as a page outside the shell, or as a page
// because the receipt printer failed (or none was there) inside the shell.
export type OrgSlipOutcome = 'native' | 'html' | 'native-failed';

export const NATIVE_SLIP_FAILED = 'Native org slip print failed, falling back to HTML:';
export const CANCELLED_NOTE = 'Crossed-out lines were cancelled and are not charged.';
const SIGN_NAME = `Name: ${'_'.repeat(20)}`;
const SIGN_SIGNATURE = `Signature: ${'_'.repeat(15)}`;
const SIGN_DATE = `Date: ${'_'.repeat(20)}`;
const BLANK = ' ';
const WIDTHS = [5, 22, 8, 10];
const ALIGN: ('left' | 'right')[] = ['left', 'left', 'right', 'right'];

export function slipAmount(v: unknown): string {
  return formatMoney(typeof v === 'number' ? v : 0, { unit: '' });
}

export function slipDateTime(createdAt: unknown, now: Date = new Date()): string {
  const absent = createdAt === undefined || createdAt === null || createdAt === '';
  const raw = absent ? now : typeof createdAt === 'string' || typeof createdAt === 'number' ? new Date(createdAt) : createdAt instanceof Date ? createdAt : null;
  if (!raw || Number.isNaN(raw.getTime())) return '';
  return formatDateTime(raw);
}

export function slipPlace(order: Row): string {
  const table = fieldText(order.table_number).trim();
  if (table) return `Table ${table}`;
  return fieldText(order.type).toLowerCase().includes('deliver') ? 'Delivery' : 'Takeaway';
}

export function orgNameSize(name: string): number {
  const length = Array.from(name).length;
  return length <= 18 ? 34 : length <= 26 ? 28 : 22;
}

// The slip's texts, worked out once for both renderings.
export interface OrgSlipView {
  orgName: string;
  number: string;
  dateTime: string;
  placeLine: string;
  notes: string;
  customer: string;
  lines: OrgSlipLine[];
  total: string;
  anyCancelled: boolean;
}

function slipLines(lines: unknown): OrgSlipLine[] {
  if (!Array.isArray(lines)) return [];
  return lines.filter(isRecord).map((l) => ({
    name: fieldText(l.name) || 'Item',
    quantity: numberOr0(l.quantity),
    unitPrice: numberOr0(l.unitPrice),
    lineTotal: numberOr0(l.lineTotal),
    cancelled: l.cancelled === true,
  }));
}

export function orgSlipView(input: OrgSlipInput, now: Date = new Date()): OrgSlipView {
  const src: Partial<OrgSlipInput> = isRecord(input) ? input : {};
  const order = isRecord(src.order) ? src.order : {};
  const meta = isRecord(order.meta) ? order.meta : {};
  const placedBy = fieldText(src.placedBy).trim();
  const lines = slipLines(src.lines);
  return {
    orgName: fieldText(src.orgName),
    number: orderDisplayNumber(order as never),
    dateTime: slipDateTime(order.created_at, now),
    placeLine: placedBy ? `${slipPlace(order)} · Served by ${placedBy}` : slipPlace(order),
    notes: fieldText(meta.org_customer_notes).trim(),
    customer: [fieldText(meta.org_customer_name).trim(), fieldText(meta.org_customer_phone).trim()].filter(Boolean).join(' · '),
    lines,
    total: formatMoney(src.total),
    anyCancelled: lines.some((l) => l.cancelled),
  };
}

export function orgSlipElements(input: OrgSlipInput, now: Date = new Date()): ReceiptElement[] {
  const v = orgSlipView(input, now);
  const upper = v.orgName.toUpperCase();
  return [
    { kind: 'banner', text: 'ON ACCOUNT', size: 48, inverted: true },
    { kind: 'text', text: 'NOT PAID · SIGN BEFORE TAKING', align: 'center', bold: true },
    { kind: 'gap', height: 12 },
    { kind: 'banner', text: upper, size: orgNameSize(v.orgName), inverted: false },
    { kind: 'text', text: `Order ${v.number} · ${v.dateTime}`, align: 'center', bold: true },
    { kind: 'text', text: v.placeLine, align: 'center' },
    ...(v.notes ? [{ kind: 'text', text: v.notes, align: 'center' } as ReceiptElement] : []),
    { kind: 'gap', height: 10 },
    { kind: 'row', widths: WIDTHS, cells: ['Qty', 'Item', 'Price', 'Total'], align: ALIGN, bold: true },
    { kind: 'divider' },
    ...v.lines.map(
      (l): ReceiptElement => ({
        kind: 'row',
        widths: WIDTHS,
        cells: [formatQuantity(l.quantity), l.name, slipAmount(l.unitPrice), slipAmount(l.lineTotal)],
        align: ALIGN,
        ...(l.cancelled ? { strike: true } : {}),
      }),
    ),
    { kind: 'divider' },
    { kind: 'row', widths: [1, 1], cells: ['TOTAL', v.total], align: ['left', 'right'], bold: true },
    ...(v.anyCancelled ? [{ kind: 'text', text: CANCELLED_NOTE } as ReceiptElement] : []),
    { kind: 'gap', height: 14 },
    {
      kind: 'box',
      lines: [
        { text: 'RECEIVED BY', bold: true },
        ...(v.customer ? [{ text: v.customer, size: 24 }] : []),
        { divider: true },
        { text: BLANK },
        { text: SIGN_NAME },
        { text: BLANK },
        { text: BLANK },
        { text: SIGN_SIGNATURE },
        { text: BLANK },
        { text: SIGN_DATE },
      ],
    },
    { kind: 'gap', height: 12 },
    { kind: 'stripes', height: 20 },
  ];
}

const SLIP_STYLE = `
@page { size: 80mm auto; margin: 0; }
* { box-sizing: border-box; -webkit-print-color-adjust: exact; print-color-adjust: exact; }
body { width: 72mm; margin: 0 auto; font-family: 'Noto Sans Ethiopic', 'Nyala', sans-serif; font-size: 12px; color: #000; }
.band { background: #000; color: #fff; font-weight: 700; text-align: center; font-size: 22px; padding: 6px 0; letter-spacing: 2px; }
.c { text-align: center; }
.b { font-weight: 700; }
.org { border: 4px solid #000; text-align: center; font-weight: 700; font-size: 18px; padding: 6px 4px; margin: 8px 0; word-break: break-word; }
table { width: 100%; border-collapse: collapse; margin-top: 8px; }
th { text-align: left; border-bottom: 1px dashed #000; padding: 2px 0; }
td { padding: 2px 0; vertical-align: top; }
.n { text-align: right; white-space: nowrap; }
tr.x td { text-decoration: line-through; }
.total { display: flex; justify-content: space-between; font-weight: 700; border-top: 1px dashed #000; margin-top: 6px; padding-top: 4px; font-size: 14px; }
.frame { border: 4px solid #000; padding: 8px; margin-top: 12px; }
.sign { margin-top: 18px; white-space: nowrap; }
.stripes { height: 20px; margin-top: 12px; background: repeating-linear-gradient(45deg, #000 0 8px, #fff 8px 16px); }
`;

export function orgSlipHtml(input: OrgSlipInput, now: Date = new Date()): string {
  const v = orgSlipView(input, now);
  const rows = v.lines
    .map(
      (l) =>
        `<tr${l.cancelled ? ' class="x"' : ''}><td>${escapeHtml(formatQuantity(l.quantity))}</td><td>${escapeHtml(l.name)}</td><td class="n">${escapeHtml(
          slipAmount(l.unitPrice),
        )}</td><td class="n">${escapeHtml(slipAmount(l.lineTotal))}</td></tr>`,
    )
    .join('');
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>On account</title><style>${SLIP_STYLE}</style></head><body>
<div class="band">ON ACCOUNT</div>
<p class="c b">NOT PAID · SIGN BEFORE TAKING</p>
<div class="org">${escapeHtml(v.orgName.toUpperCase())}</div>
<p class="c">Order <span class="b">${escapeHtml(v.number)}</span> · ${escapeHtml(v.dateTime)}</p>
<p class="c">${escapeHtml(v.placeLine)}</p>
${v.notes ? `<p class="c">${escapeHtml(v.notes)}</p>` : ''}
<table><thead><tr><th>Qty</th><th>Item</th><th class="n">Price</th><th class="n">Total</th></tr></thead><tbody>${rows}</tbody></table>
<div class="total"><span>TOTAL</span><span>${escapeHtml(v.total)}</span></div>
${v.anyCancelled ? `<p>${escapeHtml(CANCELLED_NOTE)}</p>` : ''}
<div class="frame"><div class="b">RECEIVED BY</div>${v.customer ? `<div>${escapeHtml(v.customer)}</div>` : ''}
<div class="sign">${escapeHtml(SIGN_NAME)}</div><div class="sign">${escapeHtml(SIGN_SIGNATURE)}</div><div class="sign">${escapeHtml(SIGN_DATE)}</div></div>
<div class="stripes"></div>
</body></html>`;
}

// Resolves with how the slip went out; rejects only when the page could not be printed either.
export async function printOrganizationSlip(input: OrgSlipInput, options: OrgSlipOptions = {}): Promise<OrgSlipOutcome> {
  if (!isDesktopShell()) {
    await printHtmlDocument(orgSlipHtml(input));
    return 'html';
  }
  const chosen = fieldText(options?.printerName).trim();
  const printer = chosen || (await resolveReportPrinter());
  if (printer) {
    try {
      await printImagePages(printer, orgSlipElements(input));
      return 'native';
    } catch (e) {
      logError(NATIVE_SLIP_FAILED, e);
    }
  }
  await printHtmlDocument(orgSlipHtml(input));
  return 'native-failed';
}
