// The printed receipt: the text job the plugin takes, the same lines drawn when a text cannot go
// out in windows-1252, and how each reaches the printer.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { printingLayer, type PrintingLayer } from '../testing/printingLayer';
import { DEFAULT_RECEIPT_FORMAT, type ReceiptFormat } from './receiptFormat';
import { buildReceiptJob, fitsWindows1252, RULE } from './receiptJob';

const NOW = new Date(2026, 2, 5, 14, 30);
const fmt = (over: Partial<ReceiptFormat> = {}): ReceiptFormat => ({ ...DEFAULT_RECEIPT_FORMAT, businessName: 'Lomi Café', businessAddress: 'Piassa', businessPhone: '0911', ...over });
const ORDER = {
  id: 'o-1',
  total_amount: 120.75,
  items: [
    { menu_item_name: 'Tibs', quantity: 1, unit_price: 70, subtotal: 70 },
    { menu_item_name: 'Macchiato', quantity: 2, unit_price: 15, subtotal: 30 },
  ],
};

// What a text job prints, one entry per section.
function printed(sections: Record<string, any>[]): string[] {
  return sections.map((s) => {
    if (s.Text) return `${s.Text.styles.bold ? '*' : ''}${s.Text.text}${s.Text.styles.align === 'center' ? '' : ' (not centred)'}`;
    if (s.Table) return `table ${s.Table.column_widths.join('/')}: ${[s.Table.header, ...s.Table.body].map((r: { text: string }[]) => r.map((c) => c.text).join('|')).join('; ')}`;
    if (s.Feed) return `feed ${s.Feed.value} ${s.Feed.feed_type}`;
    return `cut ${s.Cut.mode} ${s.Cut.feed}`;
  });
}

const HEAD = ['Lomi Café', 'Piassa', '0911', RULE, 'Date: 05/03/2026', 'Time: 14:30', RULE, RULE];
const TAIL = ['Thank you for your business!', 'No refunds after 24 hours', '*This is only for internal managment purposes.', "*Don't use this for commercial purposes.", 'feed 3 lines', 'cut partial 0'];

describe('the text job', () => {
  it('prints the order in windows-1252 on 80 mm paper, every line centred', () => {
    const job = buildReceiptJob('bar', ORDER, fmt({ showDiscount: true, discountAmount: 5 }), NOW);
    expect(job.kind).toBe('text');
    if (job.kind !== 'text') return;
    expect([job.job.printer, job.job.paper_size, job.job.options]).toEqual(['bar', 'Mm80', { code_page: 6, encode: 'WINDOWS_1252' }]);
    expect(printed(job.job.sections)).toEqual([
      ...HEAD,
      'table 24/8/16: Item|Qty|Total; Tibs|1|70.00; Macchiato|2|30.00',
      RULE,
      'Subtotal: 100.00 Birr',
      'Service Charge (10%): 10.00 Birr',
      'Discount: -5.00 Birr',
      'Tax: 15.75 Birr',
      RULE,
      '*TOTAL: 120.75 Birr',
      RULE,
      ...TAIL,
    ]);
    expect((job.job.sections.find((s) => 'Table' in s) as any).Table.truncate).toBe(true);
  });

  it.each([
    ['mm80_512', 'Mm72', '21/7/14'],
    ['mm58_384', 'Mm58', '16/5/11'],
  ] as const)('on %s paper the job names that paper and its table fills the paper\'s line', (paper, size, widths) => {
    localStorage.setItem('app_printer_papers', JSON.stringify({ bar: paper }));
    const job = buildReceiptJob('bar', ORDER, fmt(), NOW);
    localStorage.removeItem('app_printer_papers');
    if (job.kind !== 'text') throw new Error('a text job');
    expect(job.job.paper_size).toBe(size);
    expect(printed(job.job.sections)).toContain(`table ${widths}: Item|Qty|Total; Tibs|1|70.00; Macchiato|2|30.00`);
  });

  it('an order listed without its items prints "Amount:" and its total, not an empty table and 0.00', () => {
    const job = buildReceiptJob('bar', { id: 'o-2', total_amount: '86.25' }, fmt({ showRefundPolicy: '' }), NOW);
    if (job.kind !== 'text') throw new Error('expected a text job');
    expect(printed(job.job.sections)).toEqual([...HEAD, 'Amount: 86.25 Birr', RULE, '*TOTAL: 86.25 Birr', RULE, ...TAIL.filter((l) => !l.startsWith('No refunds'))]);
  });
});

describe('the raster job', () => {
  it.each([
    ['an Amharic item', { items: [{ menu_item_name: 'ሽሮ', quantity: 1, subtotal: 90 }] }, {}],
    ['an Amharic business name', ORDER, { businessName: 'ሎሚ ካፌ' }],
    ['a check mark in the footer', ORDER, { receiptFooter: 'OK ✓' }],
  ])('%s draws the same lines as receipt elements', (_name, order, over) => {
    const job = buildReceiptJob('bar', order, fmt(over), NOW);
    expect(job.kind).toBe('raster');
    if (job.kind !== 'raster') return;
    const kinds = job.elements.map((e) => e.kind);
    expect(kinds.slice(0, 8)).toEqual(['text', 'text', 'text', 'divider', 'text', 'text', 'divider', 'divider']);
    expect(kinds.at(-1)).toBe('gap');
    expect(job.elements.filter((e) => e.kind === 'row').length).toBe(1 + ((order as any).items?.length ?? 0));
    expect(job.elements).toContainEqual(expect.objectContaining({ kind: 'text', bold: true, align: 'center', text: expect.stringMatching(/^TOTAL: \d+\.\d\d Birr$/) }));
  });

  it.each([
    ['ASCII', 'Tibs 2x', true],
    ['Latin-1 and the windows-1252 extras', 'Café € – “ok” Œ', true],
    ['Ethiopic', 'ማኪያቶ', false],
    ['a C1 control the code page gives to another character', '\u0080', false],
    ['an emoji', 'Tea ☕', false],
    ['U+2713', '✓', false],
  ])('%s fits windows-1252: %s', (_name, text, fits) => {
    expect(fitsWindows1252(text)).toBe(fits);
  });
});

describe('sending', () => {
  let t: PrintingLayer;
  // The layer loads the modules afresh over its bridge.
  const send = async (job: Parameters<typeof import('./receiptPrinting').sendReceiptJob>[0]) => (await import('./receiptPrinting')).sendReceiptJob(job);
  afterEach(() => {
    vi.restoreAllMocks();
    t?.dispose();
  });

  it('a text job goes to the plugin as built; a raster job as image pages ending in a cut', async () => {
    (window as { isSyncOnline?: boolean }).isSyncOnline = false;
    t = await printingLayer(['bar']);
    const text = buildReceiptJob('bar', ORDER, fmt(), NOW);
    await send(text);
    const raster = buildReceiptJob('bar', { ...ORDER, items: [{ menu_item_name: 'ሽሮ ተጋቢኖ', quantity: 1, subtotal: 90 }] }, fmt(), NOW);
    await send(raster);
    const [first, second] = t.printers.jobsFor('bar');
    expect(first).toEqual((text as { job: unknown }).job);
    expect(second.sections.map((s) => Object.keys(s)[0])).toEqual(['Image', 'Cut']);
    expect((second.sections[0] as any).Image.data.length).toBeGreaterThan(1000);
    delete (window as { isSyncOnline?: boolean }).isSyncOnline;
  });

  it('a refused job rejects with the plugin error', async () => {
    t = await printingLayer(['bar']);
    t.printers.refuse.set('bar', 'paper out');
    await expect(send(buildReceiptJob('bar', ORDER, fmt(), NOW))).rejects.toThrow('paper out');
  });
});
