// The document's font loading is the browser's; here it is replaced by a FontFace that records what
// it was given and loads when the test says so. Drawing still happens on a real canvas.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import ranges from '@fontsource-variable/noto-sans-ethiopic/unicode.json';
import { ensureReceiptFonts, FONT_LOAD_FAILED, resetReceiptFontsForTests } from './receiptFonts';
import { renderReceiptPages, setCanvasFactory } from './receiptRenderer';
import { useReceiptCanvas } from './testing/receiptCanvas';

interface Made {
  family: string;
  source: string;
  descriptors: FontFaceDescriptors;
  settle: (error?: unknown) => void;
}

let made: Made[] = [];
let added: unknown[] = [];

class RecordingFontFace {
  private done: Promise<void>;
  constructor(family: string, source: string, descriptors: FontFaceDescriptors) {
    let settle!: (error?: unknown) => void;
    this.done = new Promise<void>((resolve, reject) => {
      settle = (error) => (error === undefined ? resolve() : reject(error));
    });
    made.push({ family, source, descriptors, settle });
  }
  load() {
    return this.done;
  }
}

beforeAll(() => useReceiptCanvas());

beforeEach(() => {
  made = [];
  added = [];
  resetReceiptFontsForTests();
  vi.stubGlobal('FontFace', RecordingFontFace);
  Object.defineProperty(document, 'fonts', { configurable: true, value: { add: (f: unknown) => added.push(f) } });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete (document as { fonts?: unknown }).fonts;
  resetReceiptFontsForTests();
  useReceiptCanvas();
});

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('receipt fonts', () => {
  it('registers both Noto subsets as one variable family and Abyssinica SIL, once per UI', async () => {
    const first = ensureReceiptFonts();
    const second = ensureReceiptFonts();
    expect(second).toBe(first);
    expect(made.map((m) => [m.family, m.descriptors])).toEqual([
      ['Noto Sans Ethiopic', { weight: '100 900', style: 'normal', unicodeRange: ranges.ethiopic }],
      ['Noto Sans Ethiopic', { weight: '100 900', style: 'normal', unicodeRange: ranges.latin }],
      ['Abyssinica SIL', { style: 'normal' }],
    ]);
    expect(made[0].source).toMatch(/^url\(".*noto-sans-ethiopic-ethiopic-wght-normal\.woff2"\) format\('woff2'\)$/);
    expect(made[1].source).toMatch(/^url\(".*noto-sans-ethiopic-latin-wght-normal\.woff2"\) format\('woff2'\)$/);
    expect(made[2].source).toBe(`url("/fonts/AbyssinicaSIL-Regular.ttf") format('truetype')`);
    expect(added).toHaveLength(3);
    made.forEach((m) => m.settle());
    await first;
    await ensureReceiptFonts();
    expect(made).toHaveLength(3);
  });

  it('draws only after the faces have loaded', async () => {
    const sizes: number[][] = [];
    const { createCanvas } = await import('@napi-rs/canvas');
    setCanvasFactory((w, h) => {
      sizes.push([w, h]);
      return createCanvas(w, h) as never;
    });
    const rendering = renderReceiptPages([{ kind: 'text', text: 'ሰላም' }]);
    await flush();
    expect(sizes).toEqual([]);
    made.forEach((m) => m.settle());
    expect(await rendering).toHaveLength(1);
    expect(sizes.length).toBeGreaterThan(0);
  });

  it('logs a failed face once and draws on with the other families', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const rendering = renderReceiptPages([{ kind: 'text', text: 'ሰላም' }]);
    await flush();
    made[0].settle(new Error('404 noto-sans-ethiopic-ethiopic-wght-normal.woff2'));
    made[1].settle();
    made[2].settle(new Error('404 AbyssinicaSIL-Regular.ttf'));
    expect(await rendering).toHaveLength(1);
    await renderReceiptPages([{ kind: 'text', text: 'ሰላም' }]);
    expect(warn.mock.calls).toHaveLength(1);
    expect(warn.mock.calls[0][0]).toBe(FONT_LOAD_FAILED);
    expect(warn.mock.calls[0][0]).toBe('Ethiopic font load failed for receipt image:');
    expect(String((warn.mock.calls[0][1] as { message?: unknown }).message ?? warn.mock.calls[0][1])).toContain('404');
  });

  it('goes straight to drawing where the browser has no font loading', async () => {
    vi.unstubAllGlobals();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await ensureReceiptFonts();
    expect([made.length, warn.mock.calls.length]).toEqual([0, 0]);
  });
});
