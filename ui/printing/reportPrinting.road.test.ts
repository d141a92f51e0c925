// Which road a report takes: inside the shell natively on the report printer (one job per copy),
// else, and when the native job fails, as HTML through the hidden frame. Real SQLite and the
// real renderer; the printing plugin is scripted.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { manualTimers } from '../data/testing/manualTimers';
import { printingLayer, type PrintingLayer } from './testing/printingLayer';

let t: PrintingLayer;
let reports: typeof import('./reportPrinting');
let framesPrinted: string[];
let error: ReturnType<typeof vi.spyOn>;

const Z = { report_date: '2026-01-05T08:00:00Z', summary: { total_orders: 1, gross_sales: 10, net_sales: 10 } };
const TRANSFER = { id: 'tr-1', items: [{ inventory_item_id: 'inv-a', quantity: 2 }] };
const LOCATION = { id: 'loc-1', name: 'Bar' };
const ITEMS = [{ id: 'inv-a', name: 'Cups', stock_by_location: [{ location_id: 'loc-1', quantity: 4 }] }];

// Every road, by the jobs it should send.
const REPORTS: [string, () => Promise<unknown>, number, string][] = [
  ['Z-report', () => reports.printZReport(Z), 1, 'Native Z-report print failed, falling back to HTML:'],
  ['items sold', () => reports.printItemsSoldReport([{ item: 'Tea', totalQty: 1 }], { periodLabel: 'Today' }), 1, 'Native items-sold print failed, falling back to HTML:'],
  ['stock transfer', () => reports.printStockTransferSlip(TRANSFER, ITEMS, [LOCATION]), 2, 'Native stock transfer print failed, falling back to HTML:'],
  ['location stock', () => reports.printLocationInventoryReport(LOCATION, ITEMS), 1, 'Native inventory location print failed, falling back to HTML:'],
];

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  t = await printingLayer(['Counter']);
  reports = await import('./reportPrinting');
  const timers = manualTimers();
  reports.setHtmlPrintTimers(timers);
  framesPrinted = [];
  vi.stubGlobal('fetch', async () => new Response(null, { status: 404 }));
  // The frame prints at once and is gone on the next turn: the test's timers run it all.
  const append = document.body.appendChild.bind(document.body);
  vi.spyOn(document.body, 'appendChild').mockImplementation(<T extends Node>(node: T): T => {
    const out = append(node);
    if (node instanceof HTMLIFrameElement) {
      (node.contentWindow as Window).print = () => framesPrinted.push(node.contentDocument?.title ?? '');
      queueMicrotask(() => timers.advance(3_000));
      setTimeout(() => timers.advance(2_000), 0);
    }
    return out;
  });
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  t?.dispose();
});

describe('report road', () => {
  it.each(REPORTS)('%s prints natively on the main printer', async (_, print, jobs) => {
    t.registry.setMainPrinter('Counter');
    await print();
    expect(t.printers.jobsFor('Counter')).toHaveLength(jobs);
    for (const job of t.printers.jobs) {
      expect(job.sections.at(-1)).toEqual({ Cut: { mode: 'partial', feed: 0 } });
      expect(job.sections.filter((s) => 'Image' in s).length).toBeGreaterThan(0);
    }
    expect(framesPrinted).toEqual([]);
  });

  it.each(REPORTS)('%s falls back to HTML when the native job fails, and logs why', async (_, print, __, failure) => {
    t.registry.setMainPrinter('Counter');
    t.printers.refuse.set('Counter', 'paper out');
    await print();
    expect(error).toHaveBeenCalledWith(failure, expect.anything());
    expect(framesPrinted).toHaveLength(1);
  });

  it.each(REPORTS)('%s takes the first listed printer without a main one, and HTML when none is listed', async (_, print, jobs) => {
    await print();
    expect(t.printers.jobsFor('Counter')).toHaveLength(jobs);
    t.printers.names = [];
    t.printers.jobs.length = 0;
    await print();
    expect(t.printers.jobs).toEqual([]);
    expect(framesPrinted).toHaveLength(1);
  });

  it.each([
    ['on the main printer', () => t.registry.setMainPrinter('Counter'), { kind: 'printer', printer: 'Counter' }],
    ['refused by it', () => { t.registry.setMainPrinter('Counter'); t.printers.refuse.set('Counter', 'paper out'); }, { kind: 'dialog', printer: 'Counter', printerFailure: expect.stringContaining('paper out') }],
    ['with no printer listed', () => void (t.printers.names = []), { kind: 'dialog', printer: null, printerFailure: null }],
    ['outside the shell', () => t.native.setTransportForTests(null), { kind: 'dialog', printer: null, printerFailure: null }],
  ])('the Z-report tells where it went %s', async (_, arrange, result) => {
    arrange();
    await expect(reports.printZReport(Z)).resolves.toEqual(result);
  });

  it('a Z-report whose print page cannot be made says why', async () => {
    t.native.setTransportForTests(null);
    vi.spyOn(document, 'body', 'get').mockReturnValue(null as never);
    await expect(reports.printZReport(Z)).resolves.toEqual({ kind: 'failed', printer: null, reason: 'this screen cannot open a print page' });
    await expect(reports.printZReport(null)).resolves.toEqual({ kind: 'failed', printer: null, reason: 'there is no report to print' });
  });

  it('the items-sold report goes to the printer its caller chose', async () => {
    t.registry.setMainPrinter('Counter');
    await reports.printItemsSoldReport([], { printerName: ' Bar ' });
    expect(t.printers.jobs.map((j) => j.printer)).toEqual(['Bar']);
  });

  it('outside the shell every report goes to the browser', async () => {
    t.native.setTransportForTests(null);
    for (const [, print] of REPORTS) await print();
    expect(framesPrinted).toEqual(['Z-Report', 'Items Sold', 'Stock Transfer #tr-1', 'Inventory - Bar']);
  });

  it.each([
    ['no report', () => reports.printZReport(null)],
    ['no transfer', () => reports.printStockTransferSlip(undefined, ITEMS, [])],
    ['no location', () => reports.printLocationInventoryReport(null, ITEMS)],
    ['no item list', () => reports.printLocationInventoryReport(LOCATION, 'x')],
  ])('%s prints nothing', async (_, print) => {
    t.registry.setMainPrinter('Counter');
    await print();
    expect(t.printers.jobs).toEqual([]);
    expect(framesPrinted).toEqual([]);
  });

  it.each([
    [42, 'x', 'failed'],
    [{ summary: null, payment_breakdown: 'no' }, null, 'printer'],
    [[null, 7, 'x'], { showTotalAmount: 'yes' }, 'printer'],
  ])('odd input (%j) prints without throwing', async (a, b, zKind) => {
    t.registry.setMainPrinter('Counter');
    await expect(reports.printItemsSoldReport(a, b)).resolves.toBeUndefined();
    await expect(reports.printZReport(a)).resolves.toMatchObject({ kind: zKind });
    await expect(reports.printStockTransferSlip(a, b, a)).resolves.toBeUndefined();
    await expect(reports.printLocationInventoryReport(a, [b])).resolves.toBeUndefined();
  });
});

describe('resolveReportPrinter', () => {
  it('is the active printer, else the first listed, else empty', async () => {
    t.registry.setMainPrinter('Main-1');
    expect(await reports.resolveReportPrinter()).toBe('Main-1');
    t.registry.setMainPrinter('');
    expect(await reports.resolveReportPrinter()).toBe('Counter');
    t.printers.names = [];
    expect(await reports.resolveReportPrinter()).toBe('');
  });
});
