// The printed cashier receipt. One list of lines becomes either an ESC/POS text job in
// windows-1252 or, when a line holds characters that code page cannot carry (Amharic), the same
// lines drawn as receipt elements, since the printer's own font would print their UTF-8 bytes.
import { formatMoney } from '../../data/money';
import { printerPaper } from '../paper';
import type { PrintJobRequest, PrintSection, ReceiptElement } from '../types';
import type { ReceiptFormat } from './receiptFormat';
import { formatQty, receiptDate, receiptFigures, receiptTime } from './receiptView';

type Order = Record<string, any>;

export const RULE = '-'.repeat(32);
export const TABLE_WIDTHS = [24, 8, 16];
export const INTERNAL_NOTES = ['This is only for internal managment purposes.', "Don't use this for commercial purposes."];

export type ReceiptLine =
  | { kind: 'text'; text: string; bold?: boolean }
  | { kind: 'rule' }
  | { kind: 'table'; header: string[]; rows: string[][] }
  | { kind: 'feed'; lines: number };

export type ReceiptJob = { kind: 'text'; job: PrintJobRequest } | { kind: 'raster'; printer: string; elements: ReceiptElement[] };

export function receiptLines(order: Order, format: ReceiptFormat, now: Date): ReceiptLine[] {
  const f = receiptFigures(order, format);
  const cur = (n: number) => `${formatMoney(n, { unit: '' })} ${format.currency}`;
  const text = (t: string, bold = false): ReceiptLine => (bold ? { kind: 'text', text: t, bold } : { kind: 'text', text: t });
  const rule: ReceiptLine = { kind: 'rule' };
  const lines: ReceiptLine[] = [
    text(format.businessName),
    text(format.businessAddress),
    text(format.businessPhone),
    rule,
    text(`Date: ${receiptDate(now)}`),
    text(`Time: ${receiptTime(now)}`),
    rule,
    rule,
  ];
  if (f.items.length > 0) {
    lines.push({ kind: 'table', header: ['Item', 'Qty', 'Total'], rows: f.items.map((i) => [i.name, formatQty(i.quantity), formatMoney(i.subtotal, { unit: '' })]) });
    lines.push(rule, text(`Subtotal: ${cur(f.subtotal)}`));
    if (f.serviceCharge > 0) lines.push(text(`Service Charge (${format.serviceChargeRate}%): ${cur(f.serviceCharge)}`));
    if (f.discount > 0) lines.push(text(`Discount: -${cur(f.discount)}`));
    if (f.tax > 0) lines.push(text(`Tax: ${cur(f.tax)}`));
  } else {
    // Listed without its items: the order's total, as the preview shows it.
    lines.push(text(`Amount: ${cur(f.orderTotal)}`));
  }
  lines.push(rule, text(`TOTAL: ${cur(f.total)}`, true), rule, text(format.receiptFooter));
  if (format.showRefundPolicy.trim() !== '') lines.push(text(format.showRefundPolicy));
  lines.push(...INTERNAL_NOTES.map((n) => text(n, true)), { kind: 'feed', lines: 3 });
  return lines;
}

// windows-1252 as the WHATWG encoder has it: Latin-1 except C1 controls, whose bytes carry
// these 27 characters instead (the five unassigned bytes keep their C1 code point).
const CP1252_EXTRA = new Set(
  [0x20ac, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0x017d, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x017e, 0x0178].concat([
    0x81, 0x8d, 0x8f, 0x90, 0x9d,
  ]),
);

export function fitsWindows1252(text: string): boolean {
  for (const ch of text) {
    const c = ch.codePointAt(0)!;
    if (c < 0x80 || (c >= 0xa0 && c <= 0xff) || CP1252_EXTRA.has(c)) continue;
    return false;
  }
  return true;
}

function lineTexts(line: ReceiptLine): string[] {
  if (line.kind === 'text') return [line.text];
  if (line.kind === 'table') return [...line.header, ...line.rows.flat()];
  return [];
}

function textSection(text: string, bold?: boolean): PrintSection {
  return { Text: { text, styles: bold ? { align: 'center', bold: true } : { align: 'center' } } };
}

// The table's columns spread over the paper's characters: the plugin wants them to fill a line.
export function tableWidthsFor(chars: number): number[] {
  const total = TABLE_WIDTHS.reduce((a, b) => a + b, 0);
  const head = TABLE_WIDTHS.slice(0, -1).map((w) => Math.round((w * chars) / total));
  return [...head, chars - head.reduce((a, b) => a + b, 0)];
}

function textJob(printer: string, lines: ReceiptLine[]): PrintJobRequest {
  const paper = printerPaper(printer);
  const sections: PrintSection[] = [];
  for (const l of lines) {
    if (l.kind === 'text') sections.push(textSection(l.text, l.bold));
    else if (l.kind === 'rule') sections.push(textSection(RULE));
    else if (l.kind === 'table')
      sections.push({
        Table: {
          columns: 3,
          column_widths: tableWidthsFor(paper.chars),
          header: l.header.map((text) => ({ text })),
          body: l.rows.map((r) => r.map((text) => ({ text }))),
          truncate: true,
        },
      });
    else sections.push({ Feed: { feed_type: 'lines', value: l.lines } });
  }
  sections.push({ Cut: { mode: 'partial', feed: 0 } });
  return { printer, paper_size: paper.paperSize, options: { code_page: 6, encode: 'WINDOWS_1252' }, sections };
}

const ROW_ALIGN: ('left' | 'center' | 'right')[] = ['left', 'center', 'right'];

// The renderer's job ends with the cut itself.
export function receiptElements(lines: ReceiptLine[]): ReceiptElement[] {
  const out: ReceiptElement[] = [];
  for (const l of lines) {
    if (l.kind === 'text') out.push(l.bold ? { kind: 'text', text: l.text, align: 'center', bold: true } : { kind: 'text', text: l.text, align: 'center' });
    else if (l.kind === 'rule') out.push({ kind: 'divider' });
    else if (l.kind === 'table') {
      out.push({ kind: 'row', cells: l.header, widths: TABLE_WIDTHS, align: ROW_ALIGN, bold: true });
      for (const r of l.rows) out.push({ kind: 'row', cells: r, widths: TABLE_WIDTHS, align: ROW_ALIGN });
    } else out.push({ kind: 'gap', height: 12 * l.lines });
  }
  return out;
}

export function buildReceiptJob(printer: string, order: Order, format: ReceiptFormat, now: Date): ReceiptJob {
  const lines = receiptLines(order, format, now);
  const plain = lines.every((l) => lineTexts(l).every(fitsWindows1252));
  return plain ? { kind: 'text', job: textJob(printer, lines) } : { kind: 'raster', printer, elements: receiptElements(lines) };
}
