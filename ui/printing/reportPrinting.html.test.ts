// HTML printing: the embedded faces, and when the hidden frame prints and goes away, on timers the
// test moves. The frame is the document's own; its print() and font readiness are the test's.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { manualTimers, type ManualTimers } from '../data/testing/manualTimers';
import { WAIT } from '../data/testing/wait';
import {
  BROWSER_PRINT_ERROR,
  FONT_FAILED,
  printHtmlDocument,
  resetReportFontsForTests,
  setHtmlPrintTimers,
  withFontRule,
} from './reportPrinting';

let timers: ManualTimers;
let frames: { frame: HTMLIFrameElement; print: ReturnType<typeof vi.fn>; html: () => string }[]; // html: the document as it was printed
let fontsReady: Promise<unknown>;
let printThrows: unknown;
let fetched: string[];
let fetchStatus: (url: string) => number;
let readyAsked: number;

const flush = () => new Promise((r) => setTimeout(r, 0));
// The frame appears once the faces are fetched (real promises, not the test's timers), and has
// loaded once its fonts were asked for.
const frameAppears = async (n = 1) => {
  await vi.waitFor(() => {
    expect(frames.length).toBeGreaterThanOrEqual(n);
    expect(readyAsked).toBeGreaterThanOrEqual(n);
  }, WAIT);
  await flush();
};

beforeEach(() => {
  timers = manualTimers();
  setHtmlPrintTimers(timers);
  resetReportFontsForTests();
  frames = [];
  fontsReady = Promise.resolve();
  printThrows = null;
  fetched = [];
  readyAsked = 0;
  fetchStatus = () => 200;
  vi.stubGlobal('fetch', async (url: string) => {
    fetched.push(String(url));
    const status = fetchStatus(String(url));
    return new Response(status === 200 ? new Uint8Array([1, 2, 3, 250]) : null, { status });
  });
  const append = document.body.appendChild.bind(document.body);
  vi.spyOn(document.body, 'appendChild').mockImplementation(<T extends Node>(node: T): T => {
    const out = append(node);
    if (node instanceof HTMLIFrameElement) {
      let printedHtml = '';
      const print = vi.fn(() => {
        printedHtml = node.contentDocument?.documentElement?.outerHTML ?? '';
        if (printThrows) throw printThrows;
      });
      const win = node.contentWindow as Window;
      win.print = print;
      const ready = fontsReady;
      Object.defineProperty(node.contentDocument, 'fonts', {
        configurable: true,
        value: {
          get ready() {
            readyAsked++;
            return ready;
          },
        },
      });
      frames.push({ frame: node, print, html: () => printedHtml });
    }
    return out;
  });
});

afterEach(() => {
  setHtmlPrintTimers(null);
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

const DOC = '<!DOCTYPE html><html><head><title>T</title></head><body><p>ሰላም</p></body></html>';

describe('printHtmlDocument', () => {
  it('prints 300 ms after the fonts are ready, removes the frame 2 s later and resolves then', async () => {
    let done = false;
    const printing = printHtmlDocument(DOC).then(() => (done = true));
    await frameAppears();
    expect(frames).toHaveLength(1);
    const [{ frame, print }] = frames;
    expect(frame.style.position).toBe('fixed');
    expect(frame.style.top).toBe('-10000px');
    expect(frame.style.width).toBe('80mm');
    timers.advance(299);
    expect(print).not.toHaveBeenCalled();
    timers.advance(1);
    expect(print).toHaveBeenCalledTimes(1);
    timers.advance(1_999);
    await flush();
    expect(done).toBe(false);
    expect(document.body.contains(frame)).toBe(true);
    timers.advance(1);
    await printing;
    expect(document.body.contains(frame)).toBe(false);
    // The 3 s deadline does not print a second time.
    timers.advance(5_000);
    expect(print).toHaveBeenCalledTimes(1);
  });

  it('prints at 3 s when the fonts never report ready', async () => {
    fontsReady = new Promise(() => {});
    const printing = printHtmlDocument(DOC);
    await frameAppears();
    const [{ print }] = frames;
    timers.advance(2_999);
    await flush();
    expect(print).not.toHaveBeenCalled();
    timers.advance(1);
    expect(print).toHaveBeenCalledTimes(1);
    timers.advance(2_000);
    await printing;
  });

  it('a failing print is logged and the call still resolves', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    printThrows = new Error('no printer dialog');
    const printing = printHtmlDocument(DOC);
    await frameAppears();
    timers.advance(300);
    timers.advance(2_000);
    await printing;
    expect(error).toHaveBeenCalledWith(BROWSER_PRINT_ERROR, expect.anything());
    expect(document.querySelector('iframe')).toBeNull();
  });

  it('embeds every shipped face as a data URL once per UI, each subset with its range', async () => {
    const printing = printHtmlDocument(DOC);
    await frameAppears();
    timers.advance(2_300);
    await printing;
    const html = frames[0].html();
    const rules = html.match(/@font-face\{[^}]*\}/g) ?? [];
    const noto = rules.filter((r) => r.includes("'Noto Sans Ethiopic'"));
    expect(noto).toHaveLength(2);
    for (const r of noto) {
      expect(r).toContain("src:url(data:font/woff2;base64,AQID+g==) format('woff2')");
      expect(r).toMatch(/unicode-range:U\+/);
    }
    expect(rules.some((r) => r.includes("'Abyssinica SIL'") && r.includes("data:font/ttf;base64,AQID+g==) format('truetype')"))).toBe(true);
    expect(html).toContain('ሰላም');
    const first = fetched.length;
    const again = printHtmlDocument(DOC);
    await frameAppears(2);
    timers.advance(2_300);
    await again;
    expect(fetched).toHaveLength(first);
  });

  it('a face that cannot be fetched is logged and the document prints with the others', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    fetchStatus = (url) => (url.includes('Abyssinica') ? 404 : 200);
    const printing = printHtmlDocument(DOC);
    await frameAppears();
    timers.advance(2_300);
    await printing;
    expect(frames[0].print).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith(FONT_FAILED, expect.objectContaining({ message: 'font fetch failed: 404' }));
    const html = frames[0].html();
    expect(html).not.toContain("'Abyssinica SIL';");
    expect(html).toContain("format('woff2')");
  });
});

describe('withFontRule', () => {
  it.each([
    ['<html><head><title>x</title></head></html>', '<html><head><style>R</style><title>x</title></head></html>'],
    ['<HTML><HEAD lang="am"><title>x</title></HEAD></HTML>', '<HTML><HEAD lang="am"><style>R</style><title>x</title></HEAD></HTML>'],
    ['<p>no head</p>', '<style>R</style><p>no head</p>'],
  ])('%s', (html, want) => {
    expect(withFontRule(html, 'R')).toBe(want);
    expect(withFontRule(html, '')).toBe(html);
  });
});
