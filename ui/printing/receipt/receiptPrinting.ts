// Sending the cashier receipt: to a thermal printer (text or raster, see receiptJob.ts) or through
// the browser's print dialog.
import { formatMoney } from '../../data/money';
import { logError } from '../../data/safeLog';
import { print_thermal_printer } from '../registry';
import { printImagePages } from '../receiptRenderer';
import { escapeHtml, printHtmlDocument } from '../reportPrinting';
import type { PrintJobRequest, ReceiptElement } from '../types';
import { DEMO_NOTE, type ReceiptPreviewModel } from './receiptView';
import type { ReceiptJob } from './receiptJob';

export interface ReceiptSenders {
  print: (job: PrintJobRequest) => Promise<void>;
  printImages: (printer: string, elements: ReceiptElement[]) => Promise<void>;
}

const senders: ReceiptSenders = {
  print: (job) => print_thermal_printer(job),
  printImages: (printer, elements) => printImagePages(printer, elements),
};

export function sendReceiptJob(job: ReceiptJob, via: ReceiptSenders = senders): Promise<void> {
  return job.kind === 'text' ? via.print(job.job) : via.printImages(job.printer, job.elements);
}

// Monospace figures; Amharic names take the embedded Ethiopic face (printHtmlDocument inlines it),
// which no monospace font carries.
const STYLE = `
body { font-family: 'Courier New', Courier, 'Noto Sans Ethiopic', monospace; margin: 0; padding: 16px; color: #000; background: #fff; }
.receipt { max-width: 300px; margin: 0 auto; font-size: 12px; line-height: 1.4; }
.center { text-align: center; }
.business { font-weight: bold; font-size: 14px; }
.divider { border-top: 1px dashed #000; margin: 8px 0; }
table { width: 100%; border-collapse: collapse; }
th, td { padding: 2px 0; text-align: left; vertical-align: top; }
th.num, td.num { text-align: right; }
.line { display: flex; justify-content: space-between; gap: 8px; }
.total { font-weight: bold; font-size: 14px; }
.signature { margin-top: 24px; border-top: 1px solid #000; padding-top: 4px; text-align: center; }
.small { font-size: 10px; }
`;

// The preview's content as a page of its own, for the browser's print dialog.
export function receiptHtmlDocument(model: ReceiptPreviewModel): string {
  const e = escapeHtml;
  const parts: string[] = [];
  model.header.forEach((t, i) => parts.push(`<div class="center${i === 0 ? ' business' : ''}">${e(t)}</div>`));
  if (model.date || model.time) {
    parts.push('<div class="divider"></div>');
    if (model.date) parts.push(`<div class="line"><span>Date:</span><span>${e(model.date)}</span></div>`);
    if (model.time) parts.push(`<div class="line"><span>Time:</span><span>${e(model.time)}</span></div>`);
  }
  parts.push('<div class="divider"></div>');
  if (model.items.length > 0) {
    const rows = model.items
      .map((i) => `<tr><td>${e(i.name)}</td><td class="num">${e(i.quantity)}</td><td class="num">${e(formatMoney(i.unitPrice, { unit: '' }))}</td><td class="num">${e(formatMoney(i.subtotal, { unit: '' }))}</td></tr>`)
      .join('');
    parts.push(`<table><thead><tr><th>Item</th><th class="num">Qty</th><th class="num">Price</th><th class="num">Total</th></tr></thead><tbody>${rows}</tbody></table>`);
  } else {
    parts.push(`<div class="line"><span>Amount:</span><span>${e(model.amount)}</span></div>`);
  }
  parts.push('<div class="divider"></div>');
  for (const l of model.lines) parts.push(`<div class="line${l.total ? ' total' : ''}"><span>${e(l.label)}</span><span>${e(l.value)}</span></div>`);
  parts.push('<div class="divider"></div>');
  if (model.footer.trim()) parts.push(`<div class="center">${e(model.footer)}</div>`);
  parts.push(`<div class="center small">${e(DEMO_NOTE)}</div>`);
  if (model.refundPolicy.trim()) parts.push(`<div class="center small">${e(model.refundPolicy)}</div>`);
  if (model.signature) parts.push('<div class="signature">Cashier Signature</div>');
  if (model.paidAt) parts.push(`<div class="center small">Paid: ${e(model.paidAt)}</div>`);
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Receipt</title><style>${STYLE}</style></head><body><div class="receipt">${parts.join('')}</div></body></html>`;
}

export interface BrowserPrintDeps {
  open: (url: string, target: string, features: string) => Window | null;
  printHtml: (html: string) => Promise<void>;
}

const browserDeps: BrowserPrintDeps = {
  open: (url, target, features) => window.open(url, target, features),
  printHtml: async (html) => void (await printHtmlDocument(html)),
};

// The till's window opens no second window (window.open answers null there): the page is then
// printed in place through the report printer's HTML path.
export async function browserPrintReceipt(html: string, deps: BrowserPrintDeps = browserDeps): Promise<'window' | 'document'> {
  let w: Window | null = null;
  try {
    w = deps.open('', 'Receipt', 'width=400,height=600');
  } catch (error) {
    logError('Receipt window failed to open; printing in place:', error);
  }
  if (!w) {
    await deps.printHtml(html);
    return 'document';
  }
  w.document.open();
  w.document.write(html);
  w.document.close();
  w.focus();
  w.print();
  return 'window';
}
