// Where the staff meal's ticket goes: over real SQLite, the real renderer and the printing
// plugin's commands scripted. Each dish prints once: on its department's printer, else on the
// report printer, else on the one HTML page that carries exactly what no printer took.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { captureHtmlPrints } from '../../printing/testing/htmlPrintCapture';
import type { ReceiptElement } from '../../printing/types';
import { printingLayer, type PrintingLayer } from '../../printing/testing/printingLayer';

// Every ticket sent to a printer, with its elements and whether the printer took it. The mocked
// module outlives each test's fresh modules, so the job goes out through the current registry.
const sent = vi.hoisted(() => ({ list: [] as { printer: string; elements: ReceiptElement[]; ok: boolean }[] }));
vi.mock('../../printing/receiptRenderer', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../printing/receiptRenderer')>();
  return {
    ...real,
    printImagePages: async (printer: string, elements: ReceiptElement[]) => {
      const entry = { printer, elements, ok: false };
      sent.list.push(entry);
      const registry = await import('../../printing/registry');
      await registry.print_thermal_printer(real.buildImageJob(printer, [await real.renderReceiptPages(elements)]));
      entry.ok = true;
    },
  };
});

let t: PrintingLayer;
let ticket: typeof import('./staffMealTicket');
let pagesPrinted: string[];
let error: ReturnType<typeof vi.spyOn>;

const MEAL = {
  id: 'meal-1',
  meal_number: 7,
  consumer_name: 'Abebe <b>Kebede</b>',
  recorded_by_name: 'Dawit & Co',
  eaten_at: new Date(2026, 2, 5, 12, 4).toISOString(),
  synced: 1,
  items: [
    { menu_item_id: 'item-tibs', name: 'Beef Tibs', main_category: 'Food', quantity: 1, unit_price_cents: 28000, line_total_cents: 28000 },
    { menu_item_id: 'item-tea', name: 'Spiced Tea', main_category: 'Drinks', quantity: 2, unit_price_cents: 2500, line_total_cents: 5000 },
    { menu_item_id: 'item-cake', name: 'ኬክ <i>', main_category: 'Bakery', quantity: 1, unit_price_cents: 5000, line_total_cents: 5000 },
  ],
};

beforeEach(async () => {
  sent.list = [];
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  t = await printingLayer(['kitchen', 'bar', 'counter']);
  pagesPrinted = await captureHtmlPrints();
  ticket = await import('./staffMealTicket');
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  t?.dispose();
});

const itemLine = (e: ReceiptElement) => (e.kind === 'text' && e.large ? e.text : null);

// The dishes on each ticket a printer took, per printer; checked against the plugin's jobs.
function printedByPrinter(): Record<string, string[][]> {
  const out: Record<string, string[][]> = {};
  const taken = sent.list.filter((s) => s.ok);
  expect(taken.map((s) => s.printer)).toEqual(t.printers.jobs.map((j) => j.printer));
  for (const s of taken) (out[s.printer] ??= []).push(s.elements.map(itemLine).filter((x): x is string => x !== null));
  return out;
}

function htmlItems(html: string): string[] {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  return [...doc.querySelectorAll('.item')].map((e) => e.textContent!.replace(/\u00a0/g, '~'));
}

const TIBS = '1 ×  Beef Tibs';
const TEA = '2 ×  Spiced Tea';
const CAKE = '1 ×  ኬክ <i>';

interface RoadCase {
  name: string;
  setup: () => void;
  native: Record<string, string[][]>;
  html: string[] | null;
}

const ROUTES = { food: 'kitchen', drinks: 'bar' };

const CASES: RoadCase[] = [
  {
    name: 'each department on its printer, a dish without one on the report printer',
    setup: () => {
      t.registry.setMainPrinter('counter');
      t.registry.setDepartmentPrinterMap(ROUTES);
    },
    native: { kitchen: [[TIBS]], bar: [[TEA]], counter: [[CAKE]] },
    html: null,
  },
  {
    name: 'a failing department printer hands its ticket to the report printer',
    setup: () => {
      t.registry.setMainPrinter('counter');
      t.registry.setDepartmentPrinterMap(ROUTES);
      t.printers.refuse.set('bar', 'paper out');
    },
    native: { kitchen: [[TIBS]], counter: [[TEA], [CAKE]] },
    html: null,
  },
  {
    name: 'simple printing mode puts the whole meal on the report printer',
    setup: () => {
      t.registry.setMainPrinter('counter');
      t.registry.setDepartmentPrinterMap(ROUTES);
      t.registry.setSimplePrintMode(true);
    },
    native: { counter: [[TIBS, TEA, CAKE]] },
    html: null,
  },
  {
    name: 'no printer at all: one HTML page with every dish',
    setup: () => {
      t.printers.names = [];
    },
    native: {},
    html: ['1 ×~ Beef Tibs', '2 ×~ Spiced Tea', '1 ×~ ኬክ <i>'],
  },
  {
    name: 'a failing department with the report printer failing too: the page has exactly that group',
    setup: () => {
      t.registry.setMainPrinter('counter');
      t.registry.setDepartmentPrinterMap({ food: 'kitchen', drinks: 'bar', bakery: 'kitchen' });
      t.printers.refuse.set('bar', 'paper out');
      t.printers.refuse.set('counter', 'cover open');
    },
    native: { kitchen: [[TIBS, CAKE]] },
    html: ['2 ×~ Spiced Tea'],
  },
  {
    name: 'a failing department and report printer end the native attempt: the page has that group and the untried one',
    setup: () => {
      t.registry.setMainPrinter('counter');
      t.registry.setDepartmentPrinterMap({ food: 'bar', drinks: 'kitchen', bakery: 'kitchen' });
      t.printers.refuse.set('bar', 'paper out');
      t.printers.refuse.set('counter', 'cover open');
    },
    native: {},
    html: ['1 ×~ Beef Tibs', '2 ×~ Spiced Tea', '1 ×~ ኬክ <i>'],
  },
  {
    name: 'the report printer failing on its own ticket ends the native attempt',
    setup: () => {
      t.registry.setMainPrinter('counter');
      t.registry.setDepartmentPrinterMap({ drinks: 'bar' });
      t.printers.refuse.set('counter', 'cover open');
    },
    native: {},
    html: ['1 ×~ Beef Tibs', '2 ×~ Spiced Tea', '1 ×~ ኬክ <i>'],
  },
  {
    name: 'the only printer is the report printer and it fails: the page carries its dishes, nothing printed twice',
    setup: () => {
      t.printers.names = [];
      t.registry.setDepartmentPrinterMap({ drinks: 'bar' });
      t.printers.refuse.set('bar', 'offline');
    },
    native: {},
    html: ['1 ×~ Beef Tibs', '2 ×~ Spiced Tea', '1 ×~ ኬክ <i>'],
  },
];

describe('printStaffMealTicket', () => {
  it.each(CASES)('$name', async ({ setup, native, html }) => {
    setup();
    const outcome = await ticket.printStaffMealTicket(MEAL);
    expect(printedByPrinter()).toEqual(native);
    if (html === null) {
      expect(pagesPrinted).toEqual([]);
      expect(outcome.html).toEqual([]);
    } else {
      expect(pagesPrinted).toHaveLength(1);
      expect(htmlItems(pagesPrinted[0])).toEqual(html);
    }
    // Every dish of the meal is on exactly one ticket that came out.
    const everywhere = [...outcome.native.flatMap((g) => g.items), ...outcome.html].map((i) => i.name).sort();
    expect(everywhere).toEqual(['Beef Tibs', 'Spiced Tea', 'ኬክ <i>']);
  });

  it('logs the fallback only when a native failure sends dishes to the HTML page', async () => {
    t.registry.setMainPrinter('counter');
    t.registry.setDepartmentPrinterMap(ROUTES);
    t.printers.refuse.set('bar', 'paper out');
    await ticket.printStaffMealTicket(MEAL);
    expect(error).not.toHaveBeenCalledWith(ticket.NATIVE_FALLBACK_LOG, expect.anything());
    t.printers.refuse.set('counter', 'paper out');
    await ticket.printStaffMealTicket(MEAL);
    expect(error).toHaveBeenCalledWith(ticket.NATIVE_FALLBACK_LOG, expect.anything());
  });

  it('outside the shell the whole meal prints as HTML, its values escaped', async () => {
    t.native.setTransportForTests(null);
    await ticket.printStaffMealTicket({ ...MEAL, meal_number: null });
    expect(pagesPrinted).toHaveLength(1);
    const page = pagesPrinted[0];
    expect(page).toContain('<title>Staff meal</title>');
    expect(page).toContain('ABEBE &lt;B&gt;KEBEDE&lt;/B&gt;');
    expect(page).toContain('Meal (offline) · 05 Mar 2026 12:04 · by Dawit &amp; Co');
    expect(page).toContain('NOT A SALE · NO PAYMENT');
    expect(page).not.toContain('<b>');
    expect(page).not.toContain('<i>');
    expect(htmlItems(page)).toEqual(['1 ×~ Beef Tibs', '2 ×~ Spiced Tea', '1 ×~ ኬክ <i>']);
  });

  it.each([
    ['no items', { ...MEAL, items: [] }],
    ['items that are not a list', { ...MEAL, items: 'x' }],
    ['not a meal', null],
    ['items without a quantity', { ...MEAL, items: [{ name: 'Tea', quantity: 'junk' }] }],
  ])('%s prints nothing and does not throw', async (_, meal) => {
    t.registry.setMainPrinter('counter');
    await expect(ticket.printStaffMealTicket(meal)).resolves.toEqual({ native: [], html: [] });
    expect(t.printers.jobs).toEqual([]);
    expect(pagesPrinted).toEqual([]);
  });
});

describe('staffMealTicketElements', () => {
  it('says staff meal, not a sale, whose meal it is and what to cook', () => {
    const items = [{ name: 'Spiced Tea', quantity: 2, main_category: 'Drinks' }];
    const elements = ticket.staffMealTicketElements(MEAL, items);
    expect(elements).toEqual([
      { kind: 'stripes', height: 30 },
      { kind: 'banner', text: 'STAFF MEAL', size: 56 },
      { kind: 'text', text: 'NOT A SALE  ·  NO PAYMENT', align: 'center', bold: true },
      { kind: 'stripes', height: 14 },
      { kind: 'gap', height: 8 },
      { kind: 'banner', text: 'ABEBE <B>KEBEDE</B>', size: 40, inverted: false },
      { kind: 'text', text: 'Meal #0007 · by Dawit & Co', align: 'center' },
      { kind: 'text', text: '05 Mar 2026 12:04', align: 'center' },
      { kind: 'gap', height: 10 },
      { kind: 'text', text: '2 ×  Spiced Tea', bold: true, large: true },
      { kind: 'gap', height: 10 },
      { kind: 'stripes', height: 14 },
      { kind: 'banner', text: 'STAFF MEAL', size: 30 },
      { kind: 'stripes', height: 30 },
    ]);
    const offline = ticket.staffMealTicketElements({ consumer_name: 'Sara', meal_number: null }, items);
    expect(offline[6]).toEqual({ kind: 'text', text: 'Meal (offline) · by —', align: 'center' });
  });
});
