// The organization order slip: its receipt elements, the HTML page with every text escaped, and
// which way it goes out, over the real renderer and the printing plugin's commands scripted.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { captureHtmlPrints } from '../../printing/testing/htmlPrintCapture';
import type { ReceiptElement } from '../../printing/types';
import { printingLayer, type PrintingLayer } from '../../printing/testing/printingLayer';
import type { OrgSlipInput } from './orgSlip';

let t: PrintingLayer;
let slip: typeof import('./orgSlip');
let pagesPrinted: string[];
let error: ReturnType<typeof vi.spyOn>;

const AT = new Date(2026, 2, 5, 12, 4);

function input(over: Partial<OrgSlipInput> & { order?: Record<string, unknown> } = {}): OrgSlipInput {
  return {
    order: { id: 'o-1', org_order_number: 12, created_at: AT.toISOString(), table_number: null, type: 'cafe', meta: {} },
    orgName: 'Ethio Tech PLC',
    lines: [{ name: 'Tibs', quantity: 2, unitPrice: 250, lineTotal: 500, cancelled: false }],
    total: 500,
    placedBy: null,
    ...over,
  };
}

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  t = await printingLayer(['counter']);
  pagesPrinted = await captureHtmlPrints();
  slip = await import('./orgSlip');
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  t?.dispose();
});

const texts = (els: ReceiptElement[]) => els.filter((e) => e.kind === 'text').map((e) => (e as { text: string }).text);
const rows = (els: ReceiptElement[]) => els.filter((e) => e.kind === 'row') as Extract<ReceiptElement, { kind: 'row' }>[];
const boxLines = (els: ReceiptElement[]) =>
  (els.find((e) => e.kind === 'box') as Extract<ReceiptElement, { kind: 'box' }>).lines.map((l) => ('divider' in l ? '---' : l.text));

describe('orgSlipElements', () => {
  it('lays out the whole slip in order', () => {
    const els = slip.orgSlipElements(input({ placedBy: 'Sara', order: { ...input().order, meta: { org_customer_name: ' Almaz ', org_customer_phone: '0911', org_customer_notes: ' Floor 3 ' } } }));
    expect(els.map((e) => e.kind)).toEqual(['banner', 'text', 'gap', 'banner', 'text', 'text', 'text', 'gap', 'row', 'divider', 'row', 'divider', 'row', 'gap', 'box', 'gap', 'stripes']);
    expect(els[0]).toEqual({ kind: 'banner', text: 'ON ACCOUNT', size: 48, inverted: true });
    expect(els[1]).toEqual({ kind: 'text', text: 'NOT PAID · SIGN BEFORE TAKING', align: 'center', bold: true });
    expect(els[3]).toEqual({ kind: 'banner', text: 'ETHIO TECH PLC', size: 34, inverted: false });
    expect(els[4]).toEqual({ kind: 'text', text: 'Order ORG-12 · 05 Mar 2026 12:04', align: 'center', bold: true });
    expect(texts(els).slice(2)).toEqual(['Takeaway · Served by Sara', 'Floor 3']);
    expect(rows(els).map((r) => [r.widths, r.cells, r.align, !!r.bold])).toEqual([
      [[5, 22, 8, 10], ['Qty', 'Item', 'Price', 'Total'], ['left', 'left', 'right', 'right'], true],
      [[5, 22, 8, 10], ['2', 'Tibs', '250.00', '500.00'], ['left', 'left', 'right', 'right'], false],
      [[1, 1], ['TOTAL', '500.00 Birr'], ['left', 'right'], true],
    ]);
    expect(els.at(-1)).toEqual({ kind: 'stripes', height: 20 });
    expect(boxLines(els)).toEqual([
      'RECEIVED BY',
      'Almaz · 0911',
      '---',
      ' ',
      `Name: ${'_'.repeat(20)}`,
      ' ',
      ' ',
      `Signature: ${'_'.repeat(15)}`,
      ' ',
      `Date: ${'_'.repeat(20)}`,
    ]);
  });

  it.each([
    ['x'.repeat(18), 34],
    ['x'.repeat(19), 28],
    ['x'.repeat(26), 28],
    ['x'.repeat(27), 22],
  ])('an organization name of %s prints at size %i', (name, size) => {
    expect(slip.orgSlipElements(input({ orgName: name }))[3]).toMatchObject({ kind: 'banner', size });
  });

  it.each([
    [{ table_number: null, type: 'cafe' }, 'Takeaway'],
    [{ table_number: 7, type: 'cafe' }, 'Table 7'],
    [{ table_number: '  ', type: 'Delivery' }, 'Delivery'],
  ])('the place of %o is %s', (fields, place) => {
    expect(texts(slip.orgSlipElements(input({ order: { ...input().order, ...fields } })))[2]).toBe(place);
  });

  it.each([
    [{}, null],
    [{ org_customer_phone: ' 0911 ' }, '0911'],
    [{ org_customer_name: 'Almaz', org_customer_phone: '' }, 'Almaz'],
  ])('the customer line of %o is %s', (meta, line) => {
    const box = boxLines(slip.orgSlipElements(input({ order: { ...input().order, meta } })));
    expect(box[1]).toBe(line ?? '---');
  });

  it('prints odd quantities and prices, strikes cancelled lines and says why', () => {
    const els = slip.orgSlipElements(
      input({
        lines: [
          { name: 'Tea', quantity: 1.5, unitPrice: 1234.567, lineTotal: 1851.85, cancelled: false },
          { name: 'Cake', quantity: 1, unitPrice: 50, lineTotal: 50, cancelled: true },
        ],
        total: 1234.5,
      }),
    );
    const [, tea, cake, total] = rows(els);
    expect(tea.cells).toEqual(['1.50', 'Tea', '1,234.57', '1,851.85']);
    expect(tea.strike).toBeUndefined();
    expect(cake.strike).toBe(true);
    expect(total.cells[1]).toBe('1,234.50 Birr');
    expect(texts(els)).toContain('Crossed-out lines were cancelled and are not charged.');
    expect(texts(slip.orgSlipElements(input()))).not.toContain('Crossed-out lines were cancelled and are not charged.');
  });

  it('copes with odd input: no lines, a bad date, a non-finite total', () => {
    const els = slip.orgSlipElements({ order: { created_at: 'soon' }, orgName: 'A', lines: 'x' as never, total: NaN } as OrgSlipInput);
    expect(els[4]).toMatchObject({ text: expect.stringMatching(/^Order #\d+ · $/) });
    expect(rows(els).map((r) => r.cells)).toEqual([['Qty', 'Item', 'Price', 'Total'], ['TOTAL', '0.00 Birr']]);
  });
});

describe('orgSlipHtml', () => {
  it('escapes every text it inserts', () => {
    const evil = '<b>&';
    const html = slip.orgSlipHtml(
      input({
        orgName: evil,
        placedBy: evil,
        lines: [{ name: evil, quantity: 1, unitPrice: 1, lineTotal: 1, cancelled: true }],
        order: { ...input().order, table_number: evil, meta: { org_customer_name: evil, org_customer_notes: evil } },
      }),
    );
    expect(html).not.toContain('<b>');
    expect(html).toContain('&lt;B&gt;&amp;');
    const doc = new DOMParser().parseFromString(html, 'text/html');
    expect(doc.title).toBe('On account');
    const body = doc.body.textContent ?? '';
    expect(body).toContain('<B>&');
    expect(body).toContain('Table <b>& · Served by <b>&');
    expect(body).toContain('Crossed-out lines were cancelled and are not charged.');
    expect(doc.querySelector('tr.x td')?.textContent).toBe('1');
    expect([...doc.querySelectorAll('.sign')].map((e) => e.textContent)).toEqual([`Name: ${'_'.repeat(20)}`, `Signature: ${'_'.repeat(15)}`, `Date: ${'_'.repeat(20)}`]);
  });
});

describe('printOrganizationSlip', () => {
  const jobs = () => t.printers.jobs;

  it('prints on the chosen printer as raster pages with a partial cut', async () => {
    t.printers.names.push('bar');
    await expect(slip.printOrganizationSlip(input(), { printerName: ' bar ' })).resolves.toBe('native');
    expect(jobs().map((j) => j.printer)).toEqual(['bar']);
    expect(jobs()[0].sections.at(-1)).toEqual({ Cut: { mode: 'partial', feed: 0 } });
    expect(pagesPrinted).toEqual([]);
  });

  it('takes the report printer when none was chosen', async () => {
    await expect(slip.printOrganizationSlip(input(), { printerName: '' })).resolves.toBe('native');
    expect(jobs().map((j) => j.printer)).toEqual(['counter']);
  });

  it('a refused job prints the page instead and says the receipt printer failed', async () => {
    t.printers.refuse.set('counter', 'paper out');
    await expect(slip.printOrganizationSlip(input(), {})).resolves.toBe('native-failed');
    expect(pagesPrinted).toHaveLength(1);
    expect(error).toHaveBeenCalledWith('Native org slip print failed, falling back to HTML:', expect.anything());
  });

  it('inside the shell without any printer the page prints, without a log line', async () => {
    t.printers.names = [];
    await expect(slip.printOrganizationSlip(input(), {})).resolves.toBe('native-failed');
    expect(pagesPrinted).toHaveLength(1);
    expect(error).not.toHaveBeenCalledWith('Native org slip print failed, falling back to HTML:', expect.anything());
  });

  it('outside the shell the page prints directly', async () => {
    const native = await import('../../platform/native');
    native.setTransportForTests(null);
    await expect(slip.printOrganizationSlip(input(), { printerName: 'counter' })).resolves.toBe('html');
    expect(pagesPrinted).toHaveLength(1);
    expect(jobs()).toEqual([]);
  });
});
