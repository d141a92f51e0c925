// Draws receipts as pictures: printer fonts have no Amharic, so every ticket and bill is laid out
// as receipt elements, drawn on a canvas as wide as the printer's paper in dots and sent as PNG pages.
import { PAPERS, printerPaper, type PaperSpec } from './paper';
import { ensureReceiptFonts, RECEIPT_FONT_FAMILIES } from './receiptFonts';
import { print_thermal_printer } from './registry';
import type { Align, BoxLine, PrintJobRequest, PrintSection, ReceiptElement } from './types';

// The widest paper's figures; a page for a narrower paper is drawn at that paper's dots.
export const PAGE_WIDTH = 576;
export const SIDE_MARGIN = 16;
export const CONTENT_WIDTH = PAGE_WIDTH - 2 * SIDE_MARGIN;

export function contentWidth(pageWidth: number): number {
  return pageWidth - 2 * SIDE_MARGIN;
}

// Only the widths a printer can have: anything else draws as wide as the 80 mm paper.
export function pageWidthOf(dots: unknown): number {
  return Object.values(PAPERS).some((p) => p.dots === dots) ? (dots as number) : PAGE_WIDTH;
}
export const PAGE_PADDING = 16;
export const MAX_PAGE_HEIGHT = 1200;
const ELLIPSIS = '…';

// What the renderer needs of a 2-D context; the browser's and @napi-rs/canvas's both have it.
export interface Context2DLike {
  fillStyle: unknown;
  font: string;
  textAlign: string;
  textBaseline: string;
  fillRect(x: number, y: number, w: number, h: number): void;
  fillText(text: string, x: number, y: number): void;
  measureText(text: string): { width: number };
  save(): void;
  restore(): void;
  beginPath(): void;
  rect(x: number, y: number, w: number, h: number): void;
  clip(): void;
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  closePath(): void;
  fill(): void;
}

export interface CanvasLike {
  width: number;
  height: number;
  getContext(type: '2d'): unknown;
  toDataURL?(type?: string): string;
  convertToBlob?(options?: { type?: string }): Promise<Blob>;
}

export type CanvasFactory = (width: number, height: number) => CanvasLike;

// One page canvas for the page's life: a page is drawn and encoded in one go (toDataURL does not
// wait), and a fresh canvas per page leaves the web view's image memory to the garbage collector.
let documentCanvas: HTMLCanvasElement | null = null;

function defaultCanvas(width: number, height: number): CanvasLike {
  if (typeof document !== 'undefined' && typeof document.createElement === 'function') {
    documentCanvas ??= document.createElement('canvas');
    // Setting the size clears the canvas, also when it is the same size.
    documentCanvas.width = width;
    documentCanvas.height = height;
    return documentCanvas;
  }
  if (typeof OffscreenCanvas === 'function') return new OffscreenCanvas(width, height) as unknown as CanvasLike;
  throw new Error('No canvas to draw the receipt image on.');
}

let canvasFactory: CanvasFactory = defaultCanvas;

// Tests hand in @napi-rs/canvas; null goes back to the document's canvas.
export function setCanvasFactory(factory: CanvasFactory | null): void {
  canvasFactory = factory ?? defaultCanvas;
}

function newCanvas(width: number, height: number): { canvas: CanvasLike; ctx: Context2DLike } {
  const canvas = canvasFactory(width, height);
  const ctx = canvas.getContext('2d') as Context2DLike | null;
  if (!ctx) throw new Error('The canvas gave no 2-D context for the receipt image.');
  return { canvas, ctx };
}

// ---- odd element members ----

function text(v: unknown): string {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return '';
}

function positive(v: unknown, fallback: number): number {
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : fallback;
}

function nonNegative(v: unknown, fallback: number): number {
  return typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : fallback;
}

function alignOf(v: unknown): Align {
  return v === 'center' || v === 'right' ? v : 'left';
}

function boxLines(v: unknown): BoxLine[] {
  return Array.isArray(v) ? v.filter((l): l is BoxLine => !!l && typeof l === 'object') : [];
}

function isBoxDivider(line: BoxLine): line is { divider: true } {
  return 'divider' in line && !!line.divider;
}

function boxLineHeight(line: BoxLine): number {
  return isBoxDivider(line) ? 18 : positive(line.size, 28) + 10;
}

export function elementHeight(el: ReceiptElement): number {
  switch (el?.kind) {
    case 'title':
      return 46;
    case 'text':
      return positive(el.size, 28) + 12;
    case 'divider':
      return 18;
    case 'gap':
      return nonNegative(el.height, 12);
    case 'row':
      return positive(el.size, 28) + (el.inverted ? 24 : 12);
    case 'banner':
      return positive(el.size, 32) + 32;
    case 'stripes':
      return nonNegative(el.height, 28);
    case 'box':
      return 32 + boxLines(el.lines).reduce((sum, l) => sum + boxLineHeight(l), 0) + 8;
    case 'qr':
      return positive(el.size, 200) + 16;
    default:
      return 0;
  }
}

// ---- measuring, fitting, breaking ----

export type Measure = (text: string) => number;

const segmenter =
  typeof Intl !== 'undefined' && 'Segmenter' in Intl ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null;

// Characters as the reader sees them, so a cut never separates a mark from its letter.
function graphemes(s: string): string[] {
  return segmenter ? Array.from(segmenter.segment(s), (g) => g.segment) : Array.from(s);
}

// The largest n (0..parts.length) whose first n parts, plus `tail`, fit into `width`.
function longestFit(parts: string[], width: number, measure: Measure, tail = ''): number {
  let lo = 0;
  let hi = parts.length;
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (measure(parts.slice(0, mid).join('') + tail) <= width) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

export function fitText(s: string, width: number, measure: Measure): string {
  if (width <= 0 || !s) return '';
  if (measure(s) <= width) return s;
  const parts = graphemes(s);
  const n = longestFit(parts, width, measure, ELLIPSIS);
  return n === 0 && measure(ELLIPSIS) > width ? '' : parts.slice(0, n).join('') + ELLIPSIS;
}

const BLANK = /^\s+$/;

// Breaks a line that is wider than `width` into lines that fit: at the last blank that keeps the
// line within the width, else between characters. Nothing is dropped but the blanks at a break.
export function breakToWidth(line: string, width: number, measure: Measure): string[] {
  const out: string[] = [];
  let rest = line;
  while (rest && measure(rest) > width) {
    const parts = graphemes(rest);
    const n = Math.max(1, longestFit(parts, width, measure));
    let cut = -1;
    for (let i = Math.min(n, parts.length - 1); i > 0; i--) {
      if (BLANK.test(parts[i]) && parts.slice(0, i).join('').trim()) {
        cut = i;
        break;
      }
    }
    const head = cut > 0 ? parts.slice(0, cut).join('').trimEnd() : parts.slice(0, n).join('');
    out.push(head);
    rest = (cut > 0 ? parts.slice(cut) : parts.slice(n)).join('').trimStart();
  }
  if (rest || out.length === 0) out.push(rest);
  return out;
}

export function fontShorthand(size: number, bold = false): string {
  return `${bold ? 'bold ' : ''}${size}px ${RECEIPT_FONT_FAMILIES}`;
}

function measurer(ctx: Context2DLike, size: number, bold: boolean): Measure {
  const font = fontShorthand(size, bold);
  return (s) => {
    ctx.font = font;
    return ctx.measureText(s).width;
  };
}

let measuringCanvas: Context2DLike | null = null;
let measuringFactory: CanvasFactory | null = null;

function measuringContext(): Context2DLike {
  if (!measuringCanvas || measuringFactory !== canvasFactory) {
    // Its own canvas: the page canvas is resized for every page, which resets its state.
    const canvas = canvasFactory === defaultCanvas && typeof document !== 'undefined' ? document.createElement('canvas') : canvasFactory(1, 1);
    const ctx = canvas.getContext('2d') as Context2DLike | null;
    if (!ctx) throw new Error('The canvas gave no 2-D context for the receipt image.');
    measuringCanvas = ctx;
    measuringFactory = canvasFactory;
  }
  return measuringCanvas;
}

// The lines of one text element as the font draws them: split at line breaks, and each line still
// wider than the paper broken further, so long notes print whole instead of ending in "…".
export function textElementLines(el: Extract<ReceiptElement, { kind: 'text' }>, ctx: Context2DLike = measuringContext(), pageWidth = PAGE_WIDTH): string[] {
  const measure = measurer(ctx, positive(el.size, 28), !!el.bold);
  return text(el.text)
    .split(/\r\n|\r|\n/)
    .flatMap((line) => breakToWidth(line, contentWidth(pageWidth), measure));
}

type RowElement = Extract<ReceiptElement, { kind: 'row' }>;

// The share of the row's width each cell takes; its text keeps 6 dots clear of the next cell.
function rowCellShares(el: RowElement, cells: string[], pageWidth: number): number[] {
  const widths = cells.map((_, i) => nonNegative(Array.isArray(el.widths) ? el.widths[i] : 0, 0));
  const sum = widths.reduce((a, b) => a + b, 0) || 1;
  const width = el.inverted ? contentWidth(pageWidth) - 24 : contentWidth(pageWidth);
  return widths.map((w) => (width * w) / sum);
}

const CELL_GAP = 6;

// The rows a row marked `wrap` needs: each cell broken to its share (at blanks where it can), the
// first row holding every cell's first line and the further rows only the lines that go on.
export function rowElementLines(el: RowElement, ctx: Context2DLike = measuringContext(), pageWidth = PAGE_WIDTH): RowElement[] {
  const cells = Array.isArray(el.cells) ? el.cells.map(text) : [];
  const widths = rowCellShares(el, cells, pageWidth).map((share) => share - CELL_GAP);
  const measure = measurer(ctx, positive(el.size, 28), !!el.bold);
  const broken = cells.map((cell, i) => (widths[i] > 0 && cell ? breakToWidth(cell, widths[i], measure) : [cell]));
  const count = Math.max(1, ...broken.map((lines) => lines.length));
  if (count === 1) return [el];
  return Array.from({ length: count }, (_, n) => ({ ...el, cells: broken.map((lines) => lines[n] ?? '') }));
}

// Expands every text element, and every row marked `wrap`, into as many elements as the font
// needs lines; the others stay.
export function fitLines(elements: ReceiptElement[], ctx: Context2DLike = measuringContext(), pageWidth = PAGE_WIDTH): ReceiptElement[] {
  return elements.flatMap((el): ReceiptElement[] => {
    if (el?.kind === 'row' && el.wrap) return rowElementLines(el, ctx, pageWidth);
    if (el?.kind !== 'text') return [el];
    const lines = textElementLines(el, ctx, pageWidth);
    return lines.length === 1 && lines[0] === el.text ? [el] : lines.map((line) => ({ ...el, text: line }));
  });
}

// ---- bill text lines ----

// How many characters a line of size `size` holds on the paper (about 0.52 em per character).
export function receiptLineChars(size: number, pageWidth = PAGE_WIDTH): number {
  return Math.max(8, Math.floor(contentWidth(pageWidthOf(pageWidth)) / (positive(size, 28) * 0.52)));
}

// Word wrap by character count: words joined while the line stays within the count, a longer word
// on a line of its own (drawing breaks it further), empty lines dropped.
export function wrapReceiptText(value: unknown, size = 28, pageWidth = PAGE_WIDTH): string[] {
  const limit = receiptLineChars(size, pageWidth);
  const out: string[] = [];
  for (const raw of text(value).split(/\r\n|\r|\n/)) {
    let line = '';
    for (const word of raw.split(/\s+/).filter(Boolean)) {
      if (!line) line = word;
      else if (Array.from(line).length + 1 + Array.from(word).length <= limit) line += ` ${word}`;
      else {
        out.push(line);
        line = word;
      }
    }
    if (line) out.push(line);
  }
  return out;
}

export interface BillTextOptions {
  align?: Align;
  bold?: boolean;
  size?: number;
  // The page the lines are drawn on, in dots.
  pageWidth?: number;
}

export function billTextLines(value: unknown, { align = 'left', bold = false, size = 28, pageWidth = PAGE_WIDTH }: BillTextOptions = {}): ReceiptElement[] {
  return wrapReceiptText(value, size, pageWidth).map((line) => ({ kind: 'text', text: line, align, bold, size }));
}

// ---- paging ----

export function paginate(elements: ReceiptElement[]): ReceiptElement[][] {
  const pages: ReceiptElement[][] = [];
  let page: ReceiptElement[] = [];
  let height = 0;
  for (const el of elements) {
    const h = elementHeight(el);
    if (page.length > 0 && height + h > MAX_PAGE_HEIGHT) {
      pages.push(page);
      page = [];
      height = 0;
    }
    page.push(el);
    height += h;
  }
  if (page.length > 0 || pages.length === 0) pages.push(page);
  return pages;
}

// ---- drawing ----

const BLACK = '#000000';
const WHITE = '#ffffff';

function drawFitted(ctx: Context2DLike, s: string, x: number, y: number, width: number, align: Align): void {
  const fitted = fitText(s, width, (t) => ctx.measureText(t).width);
  if (!fitted) return;
  ctx.textAlign = align;
  ctx.fillText(fitted, align === 'center' ? x + width / 2 : align === 'right' ? x + width : x, y);
}

function drawRow(ctx: Context2DLike, el: Extract<ReceiptElement, { kind: 'row' }>, y: number, h: number, page: number): void {
  const inverted = !!el.inverted;
  const content = contentWidth(page);
  const cells = Array.isArray(el.cells) ? el.cells.map(text) : [];
  const shares = rowCellShares(el, cells, page);
  if (inverted) {
    ctx.fillStyle = BLACK;
    ctx.fillRect(SIDE_MARGIN, y + 2, content, h - 4);
  }
  ctx.fillStyle = inverted ? WHITE : BLACK;
  ctx.font = fontShorthand(positive(el.size, 28), !!el.bold);
  let x = SIDE_MARGIN + (inverted ? 12 : 0);
  const top = y + (inverted ? 12 : 0);
  cells.forEach((cell, i) => {
    drawFitted(ctx, cell, x, top, shares[i] - CELL_GAP, alignOf(Array.isArray(el.align) ? el.align[i] : undefined));
    x += shares[i];
  });
  if (el.strike) {
    ctx.fillStyle = BLACK;
    ctx.fillRect(SIDE_MARGIN, y + Math.floor(h / 2), content, 3);
  }
}

function drawBanner(ctx: Context2DLike, el: Extract<ReceiptElement, { kind: 'banner' }>, y: number, h: number, page: number): void {
  const size = positive(el.size, 32);
  const content = contentWidth(page);
  const top = y + 4;
  const boxH = h - 8;
  ctx.fillStyle = BLACK;
  if (el.inverted !== false) {
    ctx.fillRect(SIDE_MARGIN, top, content, boxH);
    ctx.fillStyle = WHITE;
  } else {
    ctx.fillRect(SIDE_MARGIN, top, content, 6);
    ctx.fillRect(SIDE_MARGIN, top + boxH - 6, content, 6);
    ctx.fillRect(SIDE_MARGIN, top, 6, boxH);
    ctx.fillRect(page - SIDE_MARGIN - 6, top, 6, boxH);
  }
  ctx.font = fontShorthand(size, true);
  drawFitted(ctx, text(el.text), 28, top + (boxH - size) / 2, page - 56, 'center');
}

function drawStripes(ctx: Context2DLike, y: number, h: number, page: number): void {
  const top = y + 2;
  const bandH = h - 4;
  if (bandH <= 0) return;
  ctx.save();
  ctx.beginPath();
  ctx.rect(SIDE_MARGIN, top, contentWidth(page), bandH);
  ctx.clip();
  ctx.fillStyle = BLACK;
  ctx.beginPath();
  // Each band leans right by its own height, so it rises to the right at 45 degrees.
  for (let x = SIDE_MARGIN - bandH - 28; x < page - SIDE_MARGIN; x += 28) {
    ctx.moveTo(x, top + bandH);
    ctx.lineTo(x + 14, top + bandH);
    ctx.lineTo(x + 14 + bandH, top);
    ctx.lineTo(x + bandH, top);
    ctx.closePath();
  }
  ctx.fill();
  ctx.restore();
}

function drawBox(ctx: Context2DLike, el: Extract<ReceiptElement, { kind: 'box' }>, y: number, h: number, page: number): void {
  const content = contentWidth(page);
  const inner = page - 64;
  const top = y + 4;
  const boxH = h - 8;
  ctx.fillStyle = BLACK;
  ctx.fillRect(SIDE_MARGIN, top, content, 4);
  ctx.fillRect(SIDE_MARGIN, top + boxH - 4, content, 4);
  ctx.fillRect(SIDE_MARGIN, top, 4, boxH);
  ctx.fillRect(page - SIDE_MARGIN - 4, top, 4, boxH);
  let lineTop = top + 16;
  for (const line of boxLines(el.lines)) {
    if (isBoxDivider(line)) {
      ctx.fillRect(32, lineTop + 9, inner, 2);
    } else {
      ctx.font = fontShorthand(positive(line.size, 28), !!line.bold);
      drawFitted(ctx, text(line.text), 32, lineTop, inner, 'left');
    }
    lineTop += boxLineHeight(line);
  }
}

function drawQr(ctx: Context2DLike, el: Extract<ReceiptElement, { kind: 'qr' }>, y: number, page: number): void {
  const modules = Array.isArray(el.modules) ? el.modules : [];
  const count = modules.length;
  if (count === 0) return;
  const content = contentWidth(page);
  // Never wider than the paper's content: a QR cut at the edge does not scan.
  const cell = Math.max(1, Math.floor(Math.min(positive(el.size, 200), content) / count));
  const left = SIDE_MARGIN + Math.floor((content - cell * count) / 2);
  const top = y + 8;
  ctx.fillStyle = BLACK;
  modules.forEach((row, r) => {
    if (!Array.isArray(row)) return;
    for (let c = 0; c < count; c++) if (row[c] === true) ctx.fillRect(left + c * cell, top + r * cell, cell, cell);
  });
}

function drawElement(ctx: Context2DLike, el: ReceiptElement, y: number, h: number, page: number): void {
  const content = contentWidth(page);
  ctx.fillStyle = BLACK;
  switch (el.kind) {
    case 'title':
      ctx.font = fontShorthand(32, true);
      drawFitted(ctx, text(el.text), SIDE_MARGIN, y, content, 'center');
      return;
    case 'text':
      ctx.font = fontShorthand(positive(el.size, 28), !!el.bold);
      drawFitted(ctx, text(el.text), SIDE_MARGIN, y, content, alignOf(el.align));
      return;
    case 'divider':
      ctx.fillRect(SIDE_MARGIN, y + 9, content, 2);
      return;
    case 'row':
      return drawRow(ctx, el, y, h, page);
    case 'banner':
      return drawBanner(ctx, el, y, h, page);
    case 'stripes':
      return drawStripes(ctx, y, h, page);
    case 'box':
      return drawBox(ctx, el, y, h, page);
    case 'qr':
      return drawQr(ctx, el, y, page);
    default:
      return;
  }
}

async function encodePng(canvas: CanvasLike): Promise<string> {
  if (typeof canvas.toDataURL === 'function') {
    const url = canvas.toDataURL('image/png');
    return url.slice(url.indexOf(',') + 1);
  }
  if (typeof canvas.convertToBlob === 'function') {
    const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer());
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(binary);
  }
  throw new Error('The canvas cannot encode the receipt image as PNG.');
}

function drawPage(elements: ReceiptElement[], first: boolean, last: boolean, page: number): CanvasLike {
  const top = first ? PAGE_PADDING : 0;
  const heights = elements.map(elementHeight);
  const height = Math.ceil(top + heights.reduce((a, b) => a + b, 0) + (last ? PAGE_PADDING : 0));
  const { canvas, ctx } = newCanvas(page, Math.max(1, height));
  ctx.fillStyle = WHITE;
  ctx.fillRect(0, 0, page, Math.max(1, height));
  ctx.textBaseline = 'top';
  let y = top;
  elements.forEach((el, i) => {
    ctx.save();
    drawElement(ctx, el, y, heights[i], page);
    ctx.restore();
    y += heights[i];
  });
  return canvas;
}

// The pages as base64 PNG (no data-URL head), `pageWidth` dots wide; never an empty list.
export async function renderReceiptPages(elements: ReceiptElement[], pageWidth: number = PAGE_WIDTH): Promise<string[]> {
  await ensureReceiptFonts();
  const page = pageWidthOf(pageWidth);
  const list = Array.isArray(elements) ? elements.filter((el) => !!el && typeof el === 'object') : [];
  const pages = paginate(fitLines(list, measuringContext(), page));
  const out: string[] = [];
  try {
    for (let i = 0; i < pages.length; i++) {
      out.push(await encodePng(drawPage(pages[i], i === 0, i === pages.length - 1, page)));
    }
  } finally {
    releasePageCanvas();
  }
  return out;
}

// Between receipts the page canvas holds nothing of use, and a long ticket's pixels are megabytes
// of the web view's memory. Each page is drawn and encoded without a pause, so this never clears
// a page another receipt is drawing.
function releasePageCanvas(): void {
  if (!documentCanvas) return;
  documentCanvas.width = 0;
  documentCanvas.height = 0;
}

// One receipt: its pages, then a partial cut.
export function imageSections(pages: string[]): PrintSection[] {
  if (!Array.isArray(pages) || pages.length === 0) return [];
  return [
    ...pages.map((data) => ({ Image: { data, max_width: 0, align: 'center' as const, dithering: false, size: 'normal' as const } })),
    { Cut: { mode: 'partial' as const, feed: 0 } },
  ];
}

// Several receipts in one job, each cut off on its own; the paper is the one they were drawn for.
export function buildImageJob(printer: string, tickets: string[][], paper: PaperSpec = printerPaper(printer)): PrintJobRequest {
  return {
    printer,
    paper_size: paper.paperSize,
    options: { code_page: 6, encode: 'WINDOWS_1252' },
    sections: (Array.isArray(tickets) ? tickets : []).flatMap((pages) => imageSections(pages)),
  };
}

// Renders the elements at the printer's paper width and sends them as one job; rejects with the
// transport's error.
export async function printImagePages(printer: string, elements: ReceiptElement[]): Promise<void> {
  const paper = printerPaper(printer);
  const pages = await renderReceiptPages(elements, paper.dots);
  await print_thermal_printer(buildImageJob(printer, [pages], paper));
}
