import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { setTransportForTests } from '../platform/native';
import { RECEIPT_FONT_FAMILIES } from './receiptFonts';
import {
  breakToWidth,
  buildImageJob,
  CONTENT_WIDTH,
  elementHeight,
  fitLines,
  fitText,
  fontShorthand,
  imageSections,
  printImagePages,
  renderReceiptPages,
  wrapReceiptText,
} from './receiptRenderer';
import { decodePage, referenceLine, testContext, useReceiptCanvas, type Raster } from './testing/receiptCanvas';
import type { ReceiptElement } from './types';

beforeAll(() => useReceiptCanvas());

async function pages(elements: ReceiptElement[]): Promise<Raster[]> {
  return Promise.all((await renderReceiptPages(elements)).map(decodePage));
}

async function onePage(elements: ReceiptElement[]): Promise<Raster> {
  const [page, ...rest] = await pages(elements);
  expect(rest).toEqual([]);
  return page;
}

const measureWith = (size: number, bold = false) => {
  const ctx = testContext();
  ctx.font = fontShorthand(size, bold);
  return (s: string) => ctx.measureText(s).width;
};

describe('element heights', () => {
  it.each<[ReceiptElement, number]>([
    [{ kind: 'title', text: 'x' }, 46],
    [{ kind: 'text', text: 'x' }, 40],
    [{ kind: 'text', text: 'x', large: true }, 40],
    [{ kind: 'text', text: 'x', size: 22 }, 34],
    [{ kind: 'divider' }, 18],
    [{ kind: 'gap' }, 12],
    [{ kind: 'gap', height: 6 }, 6],
    [{ kind: 'row', cells: [], widths: [] }, 40],
    [{ kind: 'row', cells: [], widths: [], size: 36, inverted: true }, 60],
    [{ kind: 'banner', text: 'x' }, 64],
    [{ kind: 'banner', text: 'x', size: 64 }, 96],
    [{ kind: 'stripes' }, 28],
    [{ kind: 'box', lines: [{ divider: true }, { text: 'a' }, { text: 'b', size: 22 }] }, 32 + 18 + 38 + 32 + 8],
    [{ kind: 'qr', modules: [] }, 216],
    // odd stored members fall back to the defaults
    [{ kind: 'text', text: 'x', size: -4 }, 40],
    [{ kind: 'gap', height: Number.NaN }, 12],
    [{ kind: 'box', lines: 'nope' } as unknown as ReceiptElement, 40],
  ])('%j is %i pixels', (el, h) => {
    expect(elementHeight(el)).toBe(h);
  });
});

describe('paging', () => {
  const gaps = (n: number, height: number): ReceiptElement[] => Array.from({ length: n }, () => ({ kind: 'gap', height }));

  it('splits 1,250 pixels into two pages, the top padding on the first only, the bottom on the last only', async () => {
    const [first, last, ...more] = await pages(gaps(25, 50));
    expect(more).toEqual([]);
    expect([first.width, first.height]).toEqual([576, 16 + 1200]);
    expect([last.width, last.height]).toEqual([576, 50 + 16]);
  });

  it('gives a box taller than a page a page of its own', async () => {
    const lines = Array.from({ length: 42 }, (_, i) => ({ text: `line ${i}`, size: 20 }));
    const box: ReceiptElement = { kind: 'box', lines };
    expect(elementHeight(box)).toBe(1300);
    const result = await pages([{ kind: 'text', text: 'before' }, box, { kind: 'text', text: 'after' }]);
    expect(result.map((p) => p.height)).toEqual([16 + 40, 1300, 40 + 16]);
  });

  it('gives one empty page for no elements', async () => {
    const page = await onePage([]);
    expect([page.height, page.darkIn(0, 0, 576, page.height)]).toEqual([32, 0]);
  });
});

describe('drawing', () => {
  it('draws a divider as a 2-pixel bar across the content width', async () => {
    const page = await onePage([{ kind: 'divider' }]);
    for (const y of [25, 26]) expect(page.darkColumns(y, y + 1)).toEqual(Array.from({ length: 544 }, (_, i) => 16 + i));
    expect(page.darkIn(0, 0, 576, 25) + page.darkIn(0, 27, 576, page.height)).toBe(0);
  });

  it('fills an inverted banner and only frames an outlined one', async () => {
    // The box runs from y 20 to 76; the text is centred in it.
    const filled = await onePage([{ kind: 'banner', text: 'A1' }]);
    const framed = await onePage([{ kind: 'banner', text: 'A1', inverted: false }]);
    expect(filled.darkIn(16, 20, 560, 76)).toBeGreaterThan(544 * 56 * 0.9);
    expect(filled.darkIn(16, 20, 560, 76)).toBeLessThan(544 * 56);
    expect([filled.dark(16, 19), filled.dark(16, 20), filled.dark(559, 75), filled.dark(559, 76)]).toEqual([false, true, true, false]);
    // The frame: 6 pixels on each side, right edge from x 554.
    expect(framed.darkIn(16, 20, 560, 26)).toBe(544 * 6);
    expect(framed.darkIn(16, 70, 560, 76)).toBe(544 * 6);
    expect(framed.darkIn(16, 20, 22, 76)).toBe(6 * 56);
    expect(framed.darkIn(554, 20, 560, 76)).toBe(6 * 56);
    expect(framed.darkIn(22, 26, 60, 70)).toBe(0);
    // the text in black in the middle, not at the sides
    expect(framed.darkIn(250, 26, 326, 70)).toBeGreaterThan(50);
  });

  it('draws an inverted row as a bar with the cells in white, inset', async () => {
    const page = await onePage([{ kind: 'row', cells: ['TO PAY', '1,200.00 Br'], widths: [20, 28], align: ['left', 'right'], bold: true, inverted: true }]);
    // slot y 16..68; the bar from y 18 to 66 and x 16 to 560
    expect([page.dark(16, 17), page.dark(16, 18), page.dark(559, 65), page.dark(559, 66), page.dark(15, 40), page.dark(560, 40)]).toEqual([
      false,
      true,
      true,
      false,
      false,
      false,
    ]);
    const white = (x0: number, y0: number, x1: number, y1: number) => (x1 - x0) * (y1 - y0) - page.darkIn(x0, y0, x1, y1);
    expect(white(16, 18, 560, 66)).toBeGreaterThan(200);
    // nothing white left of x 28 or above y 28: the cells start 12 further right and lower
    expect(white(16, 18, 28, 66)).toBe(0);
    expect(white(16, 18, 560, 28)).toBe(0);
  });

  it('crosses a struck row with a 3-pixel bar at half its height', async () => {
    const page = await onePage([{ kind: 'row', cells: [''], widths: [1], strike: true }]);
    // slot y 16..56, bar at 16 + 20
    expect([35, 36, 37, 38, 39].map((y) => page.darkIn(16, y, 560, y + 1))).toEqual([0, 544, 544, 544, 0]);
  });

  it('draws stripes as bands 14 wide every 28, rising to the right, inside the clip', async () => {
    const page = await onePage([{ kind: 'stripes' }]);
    // slot y 16..44; bands from y 18 to 42
    expect(page.darkIn(0, 0, 576, 18) + page.darkIn(0, 42, 576, page.height)).toBe(0);
    expect(page.darkIn(0, 18, 16, 42) + page.darkIn(560, 18, 576, 42)).toBe(0);
    const row = (y: number) => Array.from({ length: 544 }, (_, i) => page.dark(16 + i, y));
    const at30 = row(30);
    expect(at30.filter(Boolean).length).toBeGreaterThan(544 * 0.45);
    expect(at30.filter(Boolean).length).toBeLessThan(544 * 0.55);
    // period 28
    let same = 0;
    for (let i = 0; i + 28 < 544; i++) if (at30[i] === at30[i + 28]) same++;
    expect(same).toBeGreaterThan((544 - 28) * 0.97);
    // ten rows up the bands sit ten pixels further right
    const at20 = row(20);
    let shifted = 0;
    for (let i = 0; i + 10 < 544; i++) if (at30[i] === at20[i + 10]) shifted++;
    expect(shifted).toBeGreaterThan((544 - 10) * 0.95);
  });

  it('frames a box and fits its lines into 512 pixels from x 32', async () => {
    const page = await onePage([{ kind: 'box', lines: [{ text: 'W'.repeat(40) }, { divider: true }] }]);
    // slot y 16..112 (32 + 38 + 18 + 8), frame from y 20 to 108
    expect(page.height).toBe(16 + 96 + 16);
    expect([page.darkIn(16, 20, 560, 24), page.darkIn(16, 104, 560, 108)]).toEqual([544 * 4, 544 * 4]);
    expect([page.darkIn(16, 24, 20, 104), page.darkIn(556, 24, 560, 104)]).toEqual([4 * 80, 4 * 80]);
    expect([page.dark(20, 60), page.dark(555, 60), page.dark(16, 19), page.dark(16, 108)]).toEqual([false, false, false, false]);
    // the text line from y 36, the divider line from 74 with its bar at 83
    const textCols = page.darkColumns(36, 74).filter((x) => x >= 20 && x < 556);
    expect(textCols[0]).toBeGreaterThanOrEqual(32);
    expect(textCols.at(-1)).toBeLessThan(32 + 512);
    expect([82, 83, 84, 85].map((y) => page.darkIn(20, y, 556, y + 1))).toEqual([0, 512, 512, 0]);
  });

  it('draws QR modules as squares centred in the content width', async () => {
    const modules = [
      [true, false, true],
      [false, true, false],
      [true, true, false],
    ];
    const page = await onePage([{ kind: 'qr', modules, size: 30 }]);
    // module 10 pixels, square 30 wide from x 273, from y 24
    modules.forEach((row, r) =>
      row.forEach((on, c) => expect(page.darkIn(273 + c * 10, 24 + r * 10, 283 + c * 10, 34 + r * 10)).toBe(on ? 100 : 0)),
    );
    expect(page.darkIn(0, 0, 576, page.height)).toBe(5 * 100);
  });

  it('shares a row by its widths: 24 and 24 give each cell 272 pixels, 266 of them for text', async () => {
    const long = 'WWWWWWWWWWWWWWWWWWWWWWWWWWWW';
    const measure = measureWith(28);
    const fitted = fitText(long, 266, measure);
    expect(fitted.endsWith('…')).toBe(true);
    expect(measure(fitted)).toBeLessThanOrEqual(266);
    expect(measure(fitted.slice(0, -1) + 'W…')).toBeGreaterThan(266);
    expect(fitText('Tea', 266, measure)).toBe('Tea');
    expect(fitText('Tea', 0, measure)).toBe('');

    const page = await onePage([{ kind: 'row', cells: [long, long], widths: [24, 24], align: ['left', 'right'] }]);
    const cols = page.darkColumns(16, 56);
    const first = cols.filter((x) => x < 288);
    const second = cols.filter((x) => x >= 288);
    expect(first[0]).toBeLessThan(20);
    expect(first.at(-1)).toBeLessThan(16 + 266);
    expect(first.at(-1)).toBeGreaterThan(16 + 266 - 20);
    expect(second[0]).toBeGreaterThanOrEqual(288);
    expect(second.at(-1)).toBeLessThan(288 + 266);
    expect(second.at(-1)).toBeGreaterThan(288 + 266 - 6);
  });
});

describe('long text lines', () => {
  const amharicNote = 'እባክዎን ቡናውን ያለ ስኳር ያቅርቡ፤ ዳቦው በደንብ ይጠበስ';
  const boldEnglish = 'EXTRA MACCHIATO WITH OAT MILK, NO ICE';

  it.each([
    ['an Amharic note line', amharicNote, false],
    ['a bold English line', boldEnglish, true],
  ])('breaks %s that the count let through into lines that fit, nothing cut', async (_name, line, bold) => {
    // the bill's count (37 characters at 28 px) lets the line through whole
    expect(wrapReceiptText(line, 28)).toEqual([line]);
    const measure = measureWith(28, bold);
    expect(measure(line)).toBeGreaterThan(CONTENT_WIDTH);
    const el: ReceiptElement = { kind: 'text', text: line, bold, align: 'center' };
    const lines = fitLines([el], testContext());
    expect(lines.length).toBeGreaterThan(1);
    for (const l of lines) {
      expect(l).toMatchObject({ kind: 'text', bold, align: 'center' });
      expect(measure((l as { text: string }).text)).toBeLessThanOrEqual(CONTENT_WIDTH);
    }
    expect(lines.map((l) => (l as { text: string }).text).join(' ')).toBe(line);
    // the page grows by the extra lines
    const page = await onePage([el]);
    expect(page.height).toBe(16 + lines.length * 40 + 16);
  });

  it('breaks between characters when a line has no blank, and keeps what fits', () => {
    const measure = measureWith(28);
    const word = 'ሀለሐመሠረሰሸቀበተቸኀነኘአከኸወዐዘዠየደጀገጠጨጰጸፀፈፐሀለሐመሠረሰሸቀበተቸ';
    const lines = breakToWidth(word, CONTENT_WIDTH, measure);
    expect(lines.length).toBeGreaterThan(1);
    expect(lines.join('')).toBe(word);
    for (const l of lines) expect(measure(l)).toBeLessThanOrEqual(CONTENT_WIDTH);
    // the first line is as long as the width allows
    expect(measure(word.slice(0, lines[0].length + 1))).toBeGreaterThan(CONTENT_WIDTH);
    expect(breakToWidth('Tea and cake', CONTENT_WIDTH, measure)).toEqual(['Tea and cake']);
  });

  const amharicName = 'የበግ ጥብስ ከአዋዜ እና ከሚጥሚጣ ጋር ልዩ የቤት ምግብ';
  it.each<[string, ReceiptElement, number]>([
    ['a row that fits stays one row', { kind: 'row', cells: ['2 ×', 'Tea'], widths: [6, 42], bold: true, wrap: true }, 1],
    ['a long Amharic name goes on in its column', { kind: 'row', cells: ['2 ×', amharicName], widths: [6, 42], bold: true, wrap: true }, 2],
    ['a long right-hand cell goes on, right-aligned', { kind: 'row', cells: ['#12', 'Take Away · DRINKS & JUICE BAR'], widths: [24, 24], align: ['left', 'right'], bold: true, wrap: true }, 3],
    ['a row not marked to wrap keeps its one line', { kind: 'row', cells: ['2 ×', amharicName], widths: [6, 42], bold: true }, 1],
  ])('rows: %s', (_name, el, count) => {
    const rows = fitLines([el], testContext()) as Extract<ReceiptElement, { kind: 'row' }>[];
    expect(rows).toHaveLength(count);
    const cells = (el as { cells: string[] }).cells;
    if (count > 1) {
      const measure = measureWith(28, true);
      const shares = [(el as { widths: number[] }).widths[0], (el as { widths: number[] }).widths[1]].map((w) => (CONTENT_WIDTH * w) / 48 - 6);
      for (const r of rows) {
        expect(r).toMatchObject({ ...el, cells: expect.any(Array) });
        r.cells.forEach((c, i) => expect(measure(c)).toBeLessThanOrEqual(shares[i]));
      }
      cells.forEach((c, i) => expect(rows.map((r) => r.cells[i]).filter(Boolean).join(' ')).toBe(c));
    } else expect(rows[0]).toBe(el);
  });

  it('splits a text element at its line breaks', () => {
    expect(fitLines([{ kind: 'text', text: 'one\ntwo', size: 22 }], testContext())).toEqual([
      { kind: 'text', text: 'one', size: 22 },
      { kind: 'text', text: 'two', size: 22 },
    ]);
  });
});

describe('Ethiopic glyphs', () => {
  it('draws Amharic with Noto Sans Ethiopic, neither with Abyssinica SIL nor as boxes', async () => {
    const line = 'ሀለሐመ ሠረሰሸ';
    const [page] = await pages([{ kind: 'text', text: line }]);
    const same = (a: Raster, b: Raster) => a.data.length === b.data.length && a.data.every((v, i) => v === b.data[i]);
    expect(page.darkIn(0, 0, 576, page.height)).toBeGreaterThan(200);
    expect(same(page, referenceLine(line, "28px 'Noto Sans Ethiopic'", 72))).toBe(true);
    expect(same(page, referenceLine(line, "28px 'Abyssinica SIL'", 72))).toBe(false);
    // unassigned code points: what a font without the glyphs draws
    const boxes = referenceLine('\u0378\u0379\u0380\u0381 \u0382\u0383\u038b\u038d', `28px ${RECEIPT_FONT_FAMILIES}`, 72);
    expect(same(page, boxes)).toBe(false);
    // real glyphs differ from one another, boxes do not
    const [other] = await pages([{ kind: 'text', text: 'ቀበተቸ ኀነኘአ' }]);
    expect(same(page, other)).toBe(false);
  });

  it('draws bold with the variable weight', async () => {
    const [regular] = await pages([{ kind: 'text', text: 'ሰላም Hello' }]);
    const [bold] = await pages([{ kind: 'text', text: 'ሰላም Hello', bold: true }]);
    expect(bold.darkIn(0, 0, 576, 72)).toBeGreaterThan(regular.darkIn(0, 0, 576, 72) * 1.2);
  });
});

describe('print job', () => {
  afterEach(() => setTransportForTests(null));

  it('builds one job of several tickets, each its pages then a partial cut', () => {
    const image = (data: string) => ({ Image: { data, max_width: 0, align: 'center', dithering: false, size: 'normal' } });
    const cut = { Cut: { mode: 'partial', feed: 0 } };
    expect(buildImageJob('Kitchen', [['a', 'b'], ['c']])).toEqual({
      printer: 'Kitchen',
      paper_size: 'Mm80',
      options: { code_page: 6, encode: 'WINDOWS_1252' },
      sections: [image('a'), image('b'), cut, image('c'), cut],
    });
    expect(imageSections([])).toEqual([]);
  });

  it('sends the rendered pages through the printing plugin and passes its failure on', async () => {
    const calls: [string, Record<string, unknown>][] = [];
    let answer: () => Promise<unknown> = async () => null;
    setTransportForTests({
      call: (cmd, args) => {
        calls.push([cmd, args]);
        return answer();
      },
    });
    const elements: ReceiptElement[] = Array.from({ length: 40 }, (_, i) => ({ kind: 'text', text: `Line ${i}` }));
    await printImagePages('tcp://192.0.2.10:9100', elements);
    expect(calls).toHaveLength(1);
    const [cmd, args] = calls[0];
    expect(cmd).toBe('plugin:thermal-printer|print_thermal_printer');
    const job = args.printJobRequest as ReturnType<typeof buildImageJob>;
    expect(job.printer).toBe('tcp://192.0.2.10:9100');
    expect(job.paper_size).toBe('Mm80');
    expect(job.options).toEqual({ code_page: 6, encode: 'WINDOWS_1252' });
    // 40 lines of 40 pixels: 30 on the first page, 10 on the second
    const images = job.sections.slice(0, -1) as { Image: { data: string } }[];
    expect(job.sections.at(-1)).toEqual({ Cut: { mode: 'partial', feed: 0 } });
    expect(images.map((s) => Object.keys(s))).toEqual([['Image'], ['Image']]);
    const decoded = await Promise.all(images.map((s) => decodePage(s.Image.data)));
    expect(decoded.map((p) => p.height)).toEqual([16 + 1200, 400 + 16]);
    expect(images[0].Image.data).not.toMatch(/^data:/);

    answer = () => Promise.reject('Printer not found: Kitchen');
    await expect(printImagePages('Kitchen', elements)).rejects.toBe('Printer not found: Kitchen');
  });
});
