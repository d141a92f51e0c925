// The renderer at each paper width: pages as wide as the paper in dots, everything drawn inside its
// margins, text broken to the narrower line, and jobs naming the paper they were drawn for.
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setTransportForTests } from '../platform/native';
import { buildReceiptElements, normalizeReceiptFormat } from './customerBill';
import { PAPERS, setNamedPrinterPaper } from './paper';
import { fitLines, fontShorthand, printImagePages, receiptLineChars, renderReceiptPages } from './receiptRenderer';
import { decodePage, testContext, useReceiptCanvas, type Raster } from './testing/receiptCanvas';
import type { ReceiptElement } from './types';

beforeAll(() => useReceiptCanvas());
beforeEach(() => localStorage.clear());

const LONG = 'Please bring the sauce on the side and the bread well toasted; እባክዎን ቡናውን ያለ ስኳር ያቅርቡ';
const qr = Array.from({ length: 21 }, (_, r) => Array.from({ length: 21 }, (_, c) => (r + c) % 3 === 0));

// Every kind of element, each as wide as it can be.
const sample: ReceiptElement[] = [
  { kind: 'title', text: 'W'.repeat(60) },
  { kind: 'text', text: LONG, bold: true },
  { kind: 'text', text: 'W'.repeat(60), align: 'right' },
  { kind: 'divider' },
  { kind: 'row', cells: ['W'.repeat(30), 'W'.repeat(30)], widths: [24, 24], align: ['left', 'right'], bold: true },
  { kind: 'row', cells: ['TO PAY', 'W'.repeat(30)], widths: [20, 28], align: ['left', 'right'], inverted: true, strike: true },
  { kind: 'banner', text: 'W'.repeat(40) },
  { kind: 'banner', text: '#1234', size: 64, inverted: false },
  { kind: 'stripes' },
  { kind: 'box', lines: [{ text: 'W'.repeat(60) }, { divider: true }] },
  { kind: 'qr', modules: qr, size: 200 },
];

async function render(elements: ReceiptElement[], dots: number): Promise<Raster[]> {
  return Promise.all((await renderReceiptPages(elements, dots)).map(decodePage));
}

describe.each(Object.values(PAPERS).map((p) => [p.label, p] as const))('on %s paper', (_label, paper) => {
  const right = paper.dots - 16;

  it('every page is as wide as the paper and nothing is drawn in the side margins', async () => {
    const pages = await render(sample, paper.dots);
    for (const page of pages) {
      expect(page.width).toBe(paper.dots);
      expect(page.darkIn(0, 0, 16, page.height)).toBe(0);
      expect(page.darkIn(right, 0, paper.dots, page.height)).toBe(0);
      // and something reaches the right margin: the drawing fills the paper, not a 576 layout cut
      expect(page.darkIn(right - 4, 0, right, page.height)).toBeGreaterThan(0);
    }
  });

  it('a divider runs the content width; the frames of a banner and a box close at the right margin', async () => {
    const [divider] = await render([{ kind: 'divider' }], paper.dots);
    expect(divider.darkColumns(25, 26)).toEqual(Array.from({ length: paper.dots - 32 }, (_, i) => 16 + i));
    const [framed] = await render([{ kind: 'banner', text: 'A1', inverted: false }], paper.dots);
    // the box runs from y 20 to 76; its right side is 6 dots wide
    expect(framed.darkIn(right - 6, 20, right, 76)).toBe(6 * 56);
    expect(framed.darkIn(right - 10, 30, right - 6, 66)).toBe(0);
    const [box] = await render([{ kind: 'box', lines: [{ text: 'a' }] }], paper.dots);
    expect(box.darkIn(right - 4, 24, right, 70)).toBe(4 * 46);
  });

  it('long text breaks to the paper\'s line: every line fits, nothing is cut', () => {
    const el: ReceiptElement = { kind: 'text', text: LONG, bold: true };
    const lines = fitLines([el], testContext(), paper.dots) as { text: string }[];
    const ctx = testContext();
    ctx.font = fontShorthand(28, true);
    for (const l of lines) expect(ctx.measureText(l.text).width).toBeLessThanOrEqual(paper.dots - 32);
    expect(lines.map((l) => l.text).join(' ')).toBe(LONG);
  });

  it('the customer bill wraps its lines to the paper and draws within it', async () => {
    const config = normalizeReceiptFormat({
      enabled: true,
      template: 'classic',
      business_name: 'Kavrel Demo Café and Restaurant of Bole',
      address: 'Bole Road, next to the big roundabout, opposite the blue pharmacy, Addis Ababa',
      footer: 'Thank you for eating with us today! Come back soon and bring your friends along.',
      pay_to: 'Telebirr 0911 000 000 — Kavrel Demo Café and Restaurant',
    });
    const bill = { orderNumber: '#12', at: new Date(2026, 11, 24, 12, 0), place: 'Table 4', waiter: 'Sara', cashier: 'Abebe', items: [{ name: 'ጥብስ በቅቤ with extra injera', quantity: 2, unitPrice: 250, subtotal: 500 }], total: 500, note: '' };
    const elements = buildReceiptElements(config, bill, paper.dots);
    for (const el of elements) if (el.kind === 'text') expect(Array.from(el.text).length).toBeLessThanOrEqual(receiptLineChars(el.size ?? 28, paper.dots));
    for (const page of await render(elements, paper.dots)) {
      expect(page.width).toBe(paper.dots);
      expect(page.darkIn(right, 0, paper.dots, page.height)).toBe(0);
    }
  });
});

describe('wrapping per paper', () => {
  it('narrower paper holds fewer characters per bill line', () => {
    expect([576, 512, 384].map((w) => receiptLineChars(28, w))).toEqual([37, 32, 24]);
    // a width no printer has draws as the 80 mm paper
    expect(receiptLineChars(28, 1000)).toBe(37);
  });
});

describe('jobs', () => {
  afterEach(() => setTransportForTests(null));

  it.each([
    ['mm80_576', 'Mm80', 576],
    ['mm80_512', 'Mm72', 512],
    ['mm58_384', 'Mm58', 384],
  ] as const)('a printer on %s paper gets pages that wide in a job for that paper', async (paper, paperSize, width) => {
    const jobs: Record<string, any>[] = [];
    setTransportForTests({
      call: async (_cmd, args) => {
        jobs.push(args.printJobRequest as Record<string, any>);
        return null;
      },
    });
    setNamedPrinterPaper('Counter', paper);
    await printImagePages('Counter', sample);
    expect(jobs).toHaveLength(1);
    expect(jobs[0].paper_size).toBe(paperSize);
    const images = jobs[0].sections.filter((s: Record<string, any>) => s.Image);
    expect(images.length).toBeGreaterThan(0);
    for (const s of images) expect((await decodePage(s.Image.data)).width).toBe(width);
  });
});
