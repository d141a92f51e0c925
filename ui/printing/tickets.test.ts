// Kitchen, department and cancellation tickets over real SQLite, the real renderer and the
// printing plugin's commands scripted through the test bridge.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ImageSection, PrintJobRequest, ReceiptElement } from './types';
import { drawn } from './testing/drawnTickets';
import { decodePage, testContext } from './testing/receiptCanvas';
import { elementHeight, fitLines } from './receiptRenderer';
import { printingLayer, type PrintingLayer } from './testing/printingLayer';

vi.mock('./receiptRenderer', (orig) => import('./testing/drawnTickets').then((m) => m.recordingRenderer(orig)));

let t: PrintingLayer;

beforeEach(async () => {
  drawn.list = [];
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  (window as { isSyncOnline?: boolean }).isSyncOnline = false;
  t = await printingLayer(['Butchery', 'Kitchen', 'Bar', 'Front']);
  await t.put('menuItems', { id: 'm-steak', name: 'Steak', main_category: 'Kitchen' });
  await t.put('menuItems', { id: 'm-tibs', name: 'Tibs', main_category: ' KITCHEN ' });
  await t.put('menuItems', { id: 'm-beer', name: 'Beer', main_category: 'Bar' });
  await t.put('users', { id: 'u-sara', first_name: 'Sara', last_name: 'Bekele', username: 'sara' });
});
afterEach(() => {
  delete (window as { isSyncOnline?: boolean }).isSyncOnline;
  vi.restoreAllMocks();
  t?.dispose();
});

function item(id: string, menu: string, name: string, qty: number, subtotal: number, extra: Record<string, unknown> = {}) {
  return { id, menu_item_id: menu, menu_item_name: name, quantity: qty, subtotal, status: 'pending', ...extra };
}

async function putOrder(id: string, extra: Record<string, unknown> = {}) {
  await t.put('orders', {
    id,
    order_number: 12,
    status: 'pending',
    payment_status: 'pending',
    table_number: '4',
    waiter_id: 'u-sara',
    created_at: '2026-12-18T09:30:00.000Z',
    items: [item('i-1', 'm-steak', 'Steak', 2, 500), item('i-2', 'm-beer', 'Beer', 3, 150)],
    is_printed: 0,
    synced: 1,
    ...extra,
  });
}

function route(map: Record<string, unknown>) {
  t.registry.setDepartmentPrinterMap(map);
}

const kitchenStations = {
  kitchen: { printer: '', stations: [{ id: 'st_a', label: 'BUTCHER', printer: 'Butchery', copies: 2, showPrices: false }, { id: 'st_b', label: 'KITCHEN', printer: 'Kitchen', copies: 1, showPrices: false }] },
  bar: { printer: 'Bar', stations: [] },
};

function ticketOf(data: string): ReceiptElement[] {
  const found = drawn.list.find((d) => d.pages.includes(data));
  if (!found) throw new Error('an image no ticket drew');
  return found.elements;
}

// A ticket's name: its label, "bill" for the customer bill.
function nameOf(elements: ReceiptElement[]): string {
  const head = elements.find((e) => e.kind === 'row') as Extract<ReceiptElement, { kind: 'row' }> | undefined;
  const banner = elements.find((e) => e.kind === 'banner') as Extract<ReceiptElement, { kind: 'banner' }> | undefined;
  if (!head || !/·|^T|Delivery/.test(head.cells[1] ?? '')) return banner ? banner.text : 'bill';
  return head.cells[1].split(' · ').pop()!;
}

// A job as the ticket names and cuts in it.
function layout(job: PrintJobRequest | undefined): string[] {
  if (!job) return [];
  let last = '';
  return job.sections.map((s) => {
    if ('Cut' in s) return 'cut';
    const name = nameOf(ticketOf((s as ImageSection).Image.data));
    const same = name === last;
    last = name;
    return same ? `${name}+` : name;
  });
}

function texts(elements: ReceiptElement[]): string[] {
  return elements.flatMap((e) => (e.kind === 'text' || e.kind === 'banner' || e.kind === 'title' ? [e.text] : e.kind === 'row' ? [e.cells.join(' | ')] : []));
}

describe('new-order tickets', () => {
  it('packs the tickets of each printer into one job: stations with copies, the bar ticket and then the bill', async () => {
    route(kitchenStations);
    t.registry.setCustomerBillPrinter('Bar');
    await t.settings.writeSetting('customer_bill_config', { enabled: true, copies: 1 });
    await putOrder('o-1');
    expect(await t.tickets.printOrderNative('o-1')).toBe(true);

    expect(t.printers.jobs.map((j) => j.printer).sort()).toEqual(['Bar', 'Butchery', 'Kitchen']);
    for (const job of t.printers.jobs) {
      expect(job.paper_size).toBe('Mm80');
      expect(job.options).toEqual({ code_page: 6, encode: 'WINDOWS_1252' });
      for (const s of job.sections) {
        if ('Image' in s) expect((s as ImageSection).Image).toMatchObject({ max_width: 0, align: 'center', dithering: false, size: 'normal' });
        else expect(s).toEqual({ Cut: { mode: 'partial', feed: 0 } });
      }
    }
    // One page per ticket here; a copy repeats the same images.
    expect(layout(t.printers.jobsFor('Butchery')[0])).toEqual(['BUTCHER', 'cut', 'BUTCHER+', 'cut']);
    expect(layout(t.printers.jobsFor('Kitchen')[0])).toEqual(['KITCHEN', 'cut']);
    expect(layout(t.printers.jobsFor('Bar')[0])).toEqual(['BAR', 'cut', 'bill', 'cut']);
    const butcher = t.printers.jobsFor('Butchery')[0].sections as ImageSection[];
    expect(butcher[0].Image.data).toBe(butcher[2].Image.data);
    // Each ticket drawn once, however many copies.
    expect(drawn.list).toHaveLength(4);

    const bar = ticketOf((t.printers.jobsFor('Bar')[0].sections[0] as ImageSection).Image.data);
    expect(bar[0]).toEqual({ kind: 'row', cells: ['#12', 'T4 · BAR'], widths: [24, 24], align: ['left', 'right'], bold: true, wrap: true });
    expect(bar[1]).toMatchObject({ kind: 'text', text: expect.stringMatching(/^Sara Bekele · 18 Dec 2026 /), align: 'left' });
    expect(bar.slice(2)).toEqual([{ kind: 'divider' }, { kind: 'row', cells: ['3 ×', 'Beer'], widths: [6, 42], align: ['left', 'left'], bold: true, wrap: true }]);
  });

  it('sends a ticket whose saved printer is missing to the backup printer, with prices only when asked', async () => {
    for (const pricesOn of [false, true]) {
      t.printers.jobs.length = 0;
      drawn.list = [];
      route({ kitchen: { printer: 'Kitchen', stations: [] }, bar: { printer: 'profile:p-gone', stations: [] } });
      t.registry.setMainPrinter('Front');
      t.registry.setSimplePrintMode(true);
      t.registry.setTicketShowsPrices(pricesOn);
      await putOrder('o-2');
      expect(await t.tickets.printOrderNative('o-2')).toBe(true);
      expect(t.printers.jobs.map((j) => j.printer).sort()).toEqual(['Front', 'Kitchen']);
      const bar = ticketOf((t.printers.jobsFor('Front')[0].sections[0] as ImageSection).Image.data);
      const kitchen = ticketOf((t.printers.jobsFor('Kitchen')[0].sections[0] as ImageSection).Image.data);
      expect(texts(bar), `prices ${pricesOn}`).toEqual(
        pricesOn
          ? ['#12 | T4 · BAR', expect.any(String), '3 × | Beer | 150.00', 'TOTAL: 150.00']
          : ['#12 | T4 · BAR', expect.any(String), '3 × | Beer'],
      );
      // A ticket on its own printer shows no prices.
      expect(texts(kitchen)[2]).toBe('2 × | Steak');
    }
  });

  it('fails the order when a ticket is routed to a spooler queue that is not listed, after the others printed', async () => {
    route({ kitchen: 'Kitchen', bar: 'Gone' });
    t.printers.names = ['Kitchen'];
    await putOrder('o-gone');
    const failure = await t.tickets.printOrderNative('o-gone').then(
      () => null,
      (e: unknown) => e,
    );
    expect(failure).toBeInstanceOf(t.tickets.TicketPrintError);
    const err = failure as InstanceType<typeof t.tickets.TicketPrintError>;
    expect(err.message).toBe('Printing failed on "Gone": Printer "Gone" not found — check that it is switched on and its cable is connected.');
    // What left is named by ticket, so a retry sends only the bar's.
    expect(err.printed).toEqual(['dept:kitchen#1']);
    expect(err.failed.map((f) => f.printer)).toEqual(['Gone']);
    expect(t.printers.jobs.map((j) => j.printer)).toEqual(['Kitchen']);
  });

  it('fails with the three texts when no ticket has a printer', async () => {
    const missing = `Printer "${t.registry.printerDisplayName('profile:p-gone')}" not found — check that it is switched on and its cable is connected. ${t.tickets.RESET_HINT}`;
    const cases: [string, Record<string, unknown>, boolean, string[], string][] = [
      ['plain names nobody lists', { kitchen: 'Nowhere', bar: 'Nowhere' }, false, ['Kitchen'], t.tickets.NO_PRINTER_CONFIGURED],
      ['saved printers not found', { kitchen: 'profile:p-gone', bar: 'profile:p-gone' }, false, ['Kitchen'], missing],
      ['backup on, nothing connected', { kitchen: { stations: [{ label: 'HOT', printer: 'Nowhere' }] }, bar: { stations: [{ label: 'TAP', printer: 'Nowhere' }] } }, true, [], t.tickets.NO_PRINTER_SIMPLE],
    ];
    await putOrder('o-3');
    for (const [what, map, backup, listed, message] of cases) {
      localStorage.clear();
      route(map);
      t.registry.setSimplePrintMode(backup);
      t.printers.names = listed;
      await expect(t.tickets.printOrderNative('o-3'), what).rejects.toThrow(message);
    }
    expect(t.printers.jobs).toEqual([]);
  });

  it('prints nothing for an order whose items are all cancelled, and a department reprint only that department', async () => {
    route(kitchenStations);
    await t.settings.writeSetting('customer_bill_config', { enabled: true });
    for (const [id, status] of [['o-4', 'cancelled'], ['o-4b', 'canceled'], ['o-4c', ' Canceled ']]) {
      await putOrder(id, { items: [item('i-1', 'm-steak', 'Steak', 1, 10, { status })] });
      expect(await t.tickets.printOrderNative(id)).toBe(true);
      expect(t.printers.jobs, status).toEqual([]);
    }

    await putOrder('o-5', { items: [item('i-1', 'm-steak', 'Steak', 1, 10)] });
    await expect(t.tickets.printOrderNative('o-5', undefined, 'Bar')).rejects.toThrow('No items found for department "Bar" on this order');
    await putOrder('o-6');
    expect(await t.tickets.printOrderNative('o-6', undefined, ' bar ')).toBe(true);
    expect(t.printers.jobs.map((j) => layout(j))).toEqual([['BAR', 'cut']]);
  });

  it('lays out a delivery ticket without recipient details', async () => {
    route({ kitchen: 'Kitchen' });
    await putOrder('o-7', { table_number: null, type: 'delivery', delivery_method_id: 'dm-1', order_type_label: 'Own courier', items: [item('i-1', 'm-steak', 'Steak', 1, 10)] });
    await t.tickets.printOrderNative('o-7');
    const ticket = ticketOf((t.printers.jobs[0].sections[0] as ImageSection).Image.data);
    expect(ticket[0]).toEqual({ kind: 'banner', text: 'DELIVERY #12', size: 32 });
    expect(ticket[1]).toMatchObject({ kind: 'row', cells: ['KITCHEN', expect.stringMatching(/^18 Dec 2026 /)], widths: [18, 30], bold: true });
    expect(ticket[2]).toEqual({ kind: 'text', text: 'No customer details', align: 'left', bold: true });
    expect(ticket[3]).toEqual({ kind: 'text', text: 'Own courier', align: 'left', bold: false });
  });

  const longName = 'የበግ ጥብስ ከአዋዜ እና ከሚጥሚጣ ጋር ልዩ የቤት ምግብ';
  it.each([
    ['a long head and a long Amharic item name', 'DRINKS & JUICE BAR', longName, false],
    ['the same with prices', 'DRINKS & JUICE BAR', longName, true],
    ['a head and a name that fit', 'BAR', 'Beer', false],
  ])('prints %s whole, going on in their columns, never cut with "…"', async (_name, label, name, prices) => {
    route({ bar: { stations: [{ label, printer: 'Bar', copies: 1, showPrices: prices }] } });
    await t.put('menuItems', { id: 'm-lamb', name, main_category: 'Bar' });
    await putOrder('o-9', { table_number: null, is_takeaway: true, items: [item('i-1', 'm-lamb', name, 2, 640)] });
    await t.tickets.printOrderNative('o-9');
    const data = (t.printers.jobs[0].sections[0] as ImageSection).Image.data;
    const ticket = ticketOf(data);
    const fitted = fitLines(ticket, testContext()).filter((e) => e.kind === 'row') as Extract<ReceiptElement, { kind: 'row' }>[];
    const head = fitted.filter((r) => r.widths[0] === 24);
    const lines = fitted.filter((r) => r.widths[0] === 6);
    expect(head[0].cells[0]).toBe('#12');
    expect(head.map((r) => r.cells[1]).join(' ')).toBe(`Take Away · ${label}`);
    expect(head.slice(1).every((r) => r.cells[0] === '')).toBe(true);
    expect(lines[0].cells[0]).toBe('2 ×');
    expect(lines.map((r) => r.cells[1]).join(' ')).toBe(name);
    expect(lines.slice(1).every((r) => r.cells[0] === '' && (r.cells[2] ?? '') === '')).toBe(true);
    if (prices) expect(lines[0].cells[2]).toBe('640.00');
    const long = name === longName;
    expect(head.length > 1).toBe(long);
    expect(lines.length > 1).toBe(long);
    expect(fitted.flatMap((r) => r.cells).some((c) => c.endsWith('…'))).toBe(false);
    // The page is as tall as the rows it went on over.
    const page = await decodePage(data);
    expect(page.height).toBe(32 + fitLines(ticket, testContext()).reduce((h, e) => h + elementHeight(e), 0));
    if (long && process.env.TILL_ARTIFACTS) {
      const { writeFileSync } = await import('node:fs');
      writeFileSync(`${process.env.TILL_ARTIFACTS}/ticket-long-head-amharic${prices ? '-prices' : ''}.png`, Buffer.from(data, 'base64'));
    }
  });

  it('wraps notes at 40 characters and cuts a longer word after 40', async () => {
    const word50 = 'x'.repeat(50);
    expect(t.tickets.wrapTicketText(`  extra   spicy ${word50} please `)).toEqual(['extra spicy', 'x'.repeat(40), 'xxxxxxxxxx please']);
    expect(t.tickets.wrapTicketText('a'.repeat(40))).toEqual(['a'.repeat(40)]);
    route({ kitchen: 'Kitchen' });
    const note = 'no onions, no garlic, the sauce on the side please';
    await putOrder('o-8', { notes: `Birthday ${word50}`, items: [item('i-1', 'm-steak', 'Steak', 1, 10, { note })] });
    await t.tickets.printOrderNative('o-8');
    const ticket = ticketOf((t.printers.jobs[0].sections[0] as ImageSection).Image.data);
    expect(ticket.slice(4)).toEqual([
      { kind: 'text', text: '- no onions, no garlic, the sauce on the', align: 'left', bold: false },
      { kind: 'text', text: 'side please', align: 'left', bold: false },
      { kind: 'text', text: 'Note: Birthday', align: 'left', bold: true },
      { kind: 'text', text: 'x'.repeat(40), align: 'left', bold: true },
      { kind: 'text', text: 'x'.repeat(10), align: 'left', bold: true },
    ]);
  });

  it('takes odd stored fields as they come', async () => {
    route({ kitchen: 'Kitchen' });
    await putOrder('o-9', {
      table_number: 7,
      notes: 42,
      items: JSON.stringify([{ id: 5, menu_item_id: 'm-steak', quantity: '2', subtotal: 'lots', note: { x: 1 } }, null, 'junk']),
    });
    expect(await t.tickets.printOrderNative(' o-9 ')).toBe(true);
    const ticket = ticketOf((t.printers.jobs[0].sections[0] as ImageSection).Image.data);
    expect(texts(ticket)).toEqual(['#12 | T7 · KITCHEN', expect.any(String), '2 × | Item', 'Note: 42']);
  });

  it('prints on a route given as a device address the plugin does not list', async () => {
    route({ kitchen: 'tcp://127.0.0.1:9100', bar: 'usb:///dev/usb/lp0' });
    await putOrder('o-10');
    expect(await t.tickets.printOrderNative('o-10')).toBe(true);
    expect(t.printers.jobs.map((j) => j.printer).sort()).toEqual(['tcp://127.0.0.1:9100', 'usb:///dev/usb/lp0']);
  });

  it('rejects naming the printer that failed, tells which took their job, and skips those on the next try', async () => {
    route(kitchenStations);
    await putOrder('o-11');
    t.printers.refuse.set('Kitchen', 'printer is offline');
    const report = { printed: [] as { ticket: string; printer: string }[] };
    const e = await t.tickets.printOrderNative('o-11', undefined, undefined, { report }).catch((x) => x);
    expect(e).toBeInstanceOf(t.tickets.TicketPrintError);
    expect(e.message).toBe('Printing failed on "Kitchen": printer is offline');
    expect([...new Set(report.printed.map((p) => p.printer))].sort()).toEqual(['Bar', 'Butchery']);
    expect([...e.printed].sort()).toEqual(report.printed.map((p) => p.ticket).sort());
    expect(e.failed).toEqual([{ printer: 'Kitchen', message: 'printer is offline' }]);

    t.printers.refuse.clear();
    t.printers.jobs.length = 0;
    expect(await t.tickets.printOrderNative('o-11', undefined, undefined, { skipTickets: e.printed })).toBe(true);
    expect(t.printers.jobs.map((j) => j.printer)).toEqual(['Kitchen']);
  });
  it('does not count a ticket routed to a saved printer that is not found as printed', async () => {
    await t.registry.savePrinterProfile({ version: 1, printers: [{ id: 'p-kit', label: 'Kitchen printer', transport: 'tcp', match: { ip: '10.9.9.9' } }] });
    route({ kitchen: 'profile:p-kit', bar: 'Bar' });
    await putOrder('o-12');
    const report = { printed: [] as { ticket: string; printer: string }[] };
    const e = await t.tickets.printOrderNative('o-12', undefined, undefined, { report }).catch((x) => x);
    expect(e).toBeInstanceOf(t.tickets.TicketPrintError);
    expect(report.printed.map((p) => p.printer)).toEqual(['Bar']);
    expect(e.printed).toEqual(report.printed.map((p) => p.ticket));
    expect(e.failed).toEqual([{ printer: 'profile:p-kit', message: expect.stringMatching(/^Printer "Kitchen printer" not found — .* check its IP\.$/) }]);
    // The retry sends nothing to the bar again and still fails while the kitchen printer is away.
    t.printers.jobs.length = 0;
    await expect(t.tickets.printOrderNative('o-12', undefined, undefined, { skipTickets: e.printed })).rejects.toBeInstanceOf(t.tickets.TicketPrintError);
    expect(t.printers.jobs).toEqual([]);
    // Items added for the kitchen alone: nothing printed, so not recorded as printed.
    expect(await t.tickets.printAddedItemsNative('o-12', [item('i-9', 'm-steak', 'Steak', 1, 250)])).toBe(false);
  });
});

describe('added items and cancellations', () => {
  it('answers false when no department has a printer and true with nothing to print', async () => {
    await putOrder('o-20');
    route({ bar: 'Nowhere' });
    t.registry.setMainPrinter('');
    expect(await t.tickets.printAddedItemsNative('o-20', [item('a-1', 'm-beer', 'Beer', 1, 50)])).toBe(false);
    expect(await t.tickets.printAddedItemsNative('o-20', 'not a list')).toBe(true);
    expect(await t.tickets.printCancelledItemNative('o-20', 'i-2')).toBe(false);
    await expect(t.tickets.printCancelledItemNative('o-20', 'i-404')).rejects.toThrow('Order item not found locally');
    expect(t.printers.jobs).toEqual([]);
  });

  it('strikes the items of a cancelled order through and shows no prices, even for stations with prices', async () => {
    route({ kitchen: { stations: [{ label: 'HOT', printer: 'Kitchen', showPrices: true, copies: 1 }] }, bar: 'Bar' });
    await putOrder('o-21', { status: 'cancelled', is_printed: 1, items: [item('i-1', 'm-steak', 'Steak', 2, 500, { note: 'rare' })] });
    expect(await t.tickets.printCancelledOrderNative('o-21')).toBe(true);
    const ticket = ticketOf((t.printers.jobs[0].sections[0] as ImageSection).Image.data);
    expect(t.printers.jobs[0].printer).toBe('Kitchen');
    expect(ticket[0]).toEqual({ kind: 'banner', text: 'ORDER CANCELLED', size: 32 });
    expect(ticket[1]).toMatchObject({ cells: ['#12', 'T4 · HOT'] });
    expect(ticket.slice(4)).toEqual([
      { kind: 'row', cells: ['2 ×', 'Steak'], widths: [6, 42], align: ['left', 'left'], bold: true, strike: true, wrap: true },
      { kind: 'text', text: '- rare', align: 'left', bold: false },
      { kind: 'text', text: 'DO NOT PREPARE', align: 'left', bold: true, large: true },
    ]);
  });

  it('prints an added-items ticket with its total where the station shows prices', async () => {
    route({ bar: { stations: [{ label: 'TAP', printer: 'Bar', showPrices: true, copies: 1 }] } });
    await putOrder('o-22');
    expect(await t.tickets.printAddedItemsNative('o-22', [item('a-1', 'm-beer', 'Beer', 2, 100), item('a-2', 'm-beer', 'Beer', 1, '50' as unknown as number)])).toBe(true);
    const ticket = ticketOf((t.printers.jobs[0].sections[0] as ImageSection).Image.data);
    expect(texts(ticket)).toEqual(['ITEMS ADDED', '#12 | T4 · TAP', expect.stringMatching(/^Sara Bekele · /), '2 × | Beer | 100.00', '1 × | Beer | 50.00', 'ADDED TOTAL: 150.00']);
  });
});
