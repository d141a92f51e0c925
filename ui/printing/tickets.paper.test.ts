// Kitchen tickets and the customer bill at each printer's paper width, over real SQLite and the real
// renderer: each printer's job is drawn as wide as its paper and names that paper.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { setNamedPrinterPaper } from './paper';
import { fontShorthand } from './receiptRenderer';
import { decodePage, testContext } from './testing/receiptCanvas';
import { printingLayer, type PrintingLayer } from './testing/printingLayer';
import type { ImageSection, ReceiptElement } from './types';

let t: PrintingLayer;

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  (window as { isSyncOnline?: boolean }).isSyncOnline = false;
  t = await printingLayer(['Kitchen', 'Bar', 'Front']);
  await t.put('menuItems', { id: 'm-steak', name: 'Steak', main_category: 'Kitchen' });
  await t.put('menuItems', { id: 'm-beer', name: 'Beer', main_category: 'Bar' });
  await t.put('menuItems', { id: 'm-tea', name: 'Tea', main_category: 'Front' });
});
afterEach(() => {
  delete (window as { isSyncOnline?: boolean }).isSyncOnline;
  vi.restoreAllMocks();
  t?.dispose();
});

const NOTE = 'well done, no salt at all, sauce on the side and the bread toasted twice please';

it('each printer gets its tickets drawn at its own paper width, notes wrapped to that width', async () => {
  setNamedPrinterPaper('Kitchen', 'mm58_384');
  setNamedPrinterPaper('Bar', 'mm80_512');
  t.registry.setDepartmentPrinterMap({ kitchen: 'Kitchen', bar: 'Bar', front: 'Front' });
  t.registry.setCustomerBillPrinter('Bar');
  await t.settings.writeSetting('customer_bill_config', { enabled: true, copies: 1, footer: 'Thank you for eating with us today! Come back soon and bring your friends.' });
  const item = (id: string, menu: string, name: string, extra: Record<string, unknown> = {}) => ({ id, menu_item_id: menu, menu_item_name: name, quantity: 1, subtotal: 100, status: 'pending', ...extra });
  await t.put('orders', {
    id: 'o-1',
    order_number: 7,
    status: 'pending',
    table_number: '4',
    created_at: '2026-12-18T09:30:00.000Z',
    items: [item('i-1', 'm-steak', 'Steak', { note: NOTE }), item('i-2', 'm-beer', 'Beer'), item('i-3', 'm-tea', 'Tea')],
    notes: NOTE,
    is_printed: 0,
    synced: 1,
  });
  expect(await t.tickets.printOrderNative('o-1')).toBe(true);

  const widths = async (printer: string) => {
    const [job] = t.printers.jobsFor(printer);
    const images = job.sections.filter((s): s is ImageSection => 'Image' in s);
    return { paper: job.paper_size, widths: [...new Set(await Promise.all(images.map(async (s) => (await decodePage(s.Image.data)).width)))], images: images.length };
  };
  expect(await widths('Kitchen')).toEqual({ paper: 'Mm58', widths: [384], images: 1 });
  // the bar ticket and the bill
  expect(await widths('Bar')).toEqual({ paper: 'Mm72', widths: [512], images: 2 });
  expect(await widths('Front')).toEqual({ paper: 'Mm80', widths: [576], images: 1 });

  // The kitchen ticket's picture: nothing in the right margin of the 58 mm paper.
  const kitchen = await decodePage((t.printers.jobsFor('Kitchen')[0].sections[0] as ImageSection).Image.data);
  expect(kitchen.darkIn(384 - 16, 0, 384, kitchen.height)).toBe(0);
  // Narrower paper, more lines: the 58 mm ticket is taller than the same at 576 dots.
  const front = await decodePage((t.printers.jobsFor('Front')[0].sections[0] as ImageSection).Image.data);
  expect(kitchen.height).toBeGreaterThan(front.height);
});

it.each([
  ['mm80_512', 512],
  ['mm58_384', 384],
] as const)('on %s paper the note lines of a ticket fit its line as wrapped, also in bold', async (paper, dots) => {
  setNamedPrinterPaper('Kitchen', paper);
  t.registry.setDepartmentPrinterMap({ kitchen: 'Kitchen' });
  await t.put('orders', {
    id: 'o-2',
    status: 'pending',
    table_number: '2',
    items: [{ id: 'i-1', menu_item_id: 'm-steak', menu_item_name: 'Steak', quantity: 1, subtotal: 100, status: 'pending', note: NOTE }],
    notes: NOTE,
    is_printed: 0,
    synced: 1,
  });
  const renderer = await import('./receiptRenderer');
  const spy = vi.spyOn(renderer, 'renderReceiptPages');
  expect(await t.tickets.printOrderNative('o-2')).toBe(true);
  const [[elements, width]] = spy.mock.calls;
  expect(width).toBe(dots);
  const ctx = testContext();
  const notes = elements.filter((e): e is Extract<ReceiptElement, { kind: 'text' }> => e.kind === 'text' && /please|twice|toasted|salt/.test(e.text));
  expect(notes.length).toBeGreaterThan(3);
  for (const el of notes) {
    ctx.font = fontShorthand(28, !!el.bold);
    expect(ctx.measureText(el.text).width).toBeLessThanOrEqual(dots - 32);
  }
});

it('the diagnostic test print names the width it printed at', async () => {
  setNamedPrinterPaper('Bar', 'mm80_512');
  const drawn: string[] = [];
  const renderer = await import('./receiptRenderer');
  const spy = vi.spyOn(renderer, 'renderReceiptPages');
  await t.tickets.testPrintNative('Bar');
  for (const call of spy.mock.calls) for (const el of call[0]) if (el.kind === 'text') drawn.push(el.text);
  const [job] = t.printers.jobsFor('Bar');
  expect(job.paper_size).toBe('Mm72');
  expect((await decodePage((job.sections[0] as ImageSection).Image.data)).width).toBe(512);
  expect(drawn).toContain('Paper: 80 mm, 512 dots');
});
