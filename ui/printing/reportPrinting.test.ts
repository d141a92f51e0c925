// The four reports as receipt elements and as HTML, the formats they share, and the road each
// takes: natively on the report printer inside the shell, else (or when that fails) as HTML.
import { methodName } from '../components/paymentMethodNames';
import { formatDateTime } from '../data/dateTime';
import { formatMoney } from '../data/money';
import { describe, expect, it } from 'vitest';
import {
  formatQuantity,
  formatStockQuantity,
  itemsSoldElements,
  itemsSoldHtml,
  itemsSoldView,
  locationInventoryElements,
  locationInventoryHtml,
  locationInventoryReport,
  stockTransferElements,
  stockTransferHtml,
  stockTransferSlip,
  zReportElements,
  zReportHtml,
  zReportView,
} from './reportPrinting';
import type { ReceiptElement } from './types';

const EVIL = '<img src=x onerror=alert(1)>';
const NOW = new Date('2026-01-05T09:00:00Z');
const when = (iso: string) => formatDateTime(iso);

const BOXED = { id: 'inv-cups', name: 'Paper cups', base_unit: 'pcs', unit: 'box', pieces_per_unit: 12 };
const MILK = { id: 'inv-milk', name: 'ወተት', base_unit: 'l', unit: 'l', pieces_per_unit: 1 };

const texts = (els: ReceiptElement[]) =>
  els.map((e) => (e.kind === 'text' || e.kind === 'title' ? e.text : e.kind === 'row' ? e.cells.join(' | ') : `<${e.kind}>`));

// The HTML as a browser reads it: no element made of data, the texts where they belong.
function parsed(html: string): Document {
  return new DOMParser().parseFromString(html, 'text/html');
}

describe('formats', () => {
  it.each([
    [3, '3'],
    [2.5, '2.50'],
    [-1.333, '-1.33'],
    ['12', '12'],
    [Number.NaN, '0'],
    [Number.POSITIVE_INFINITY, '0'],
    ['abc', '0'],
    [null, '0'],
    [{}, '0'],
  ])('formatQuantity(%s) is %s', (v, want) => expect(formatQuantity(v)).toBe(want));

  it.each([
    [24, BOXED, '24 pcs (2 box)'],
    [30, BOXED, '30 pcs (2.50 box)'],
    [24, { ...BOXED, pieces_per_unit: 1 }, '24 pcs'],
    [24, { base_unit: 'kg', unit: 'kg', pieces_per_unit: 5 }, '24 kg'],
    [7, { pieces_per_unit: 4 }, '7 pcs (1.75 box)'],
    [7, { pieces_per_unit: -3 }, '7 pcs'],
    ['x', null, '0 pcs'],
  ])('formatStockQuantity(%s, %j) is %s', (q, item, want) => expect(formatStockQuantity(q, item)).toBe(want));

  it.each([
    [1234.5, '1,234.50 Birr'],
    [1.005, '1.01 Birr'],
    [0, '0.00 Birr'],
    [-3.2, '-3.20 Birr'],
    [1_000_000, '1,000,000.00 Birr'],
    ['99.9', '99.90 Birr'],
    ['abc', '0.00 Birr'],
    [undefined, '0.00 Birr'],
  ])('the report money text of %s is %s', (v, want) => expect(formatMoney(v)).toBe(want));
});

describe('stock-transfer slip', () => {
  const transfer = {
    id: 'tr-9',
    from_location_id: 'loc-main',
    to_location_id: 'loc-bar',
    created_at: '2026-01-04T15:30:00Z',
    status: 'received',
    notes: 'For the bar',
    items: [
      { inventory_item_id: 'inv-cups', quantity: 24 },
      { inventory_item_id: 'inv-milk', quantity: 3 },
    ],
  };
  const items = [
    { ...BOXED, stock_by_location: [{ location_id: 'loc-main', quantity: 120 }, { location_id: 'loc-bar', quantity: 36 }] },
    { ...MILK, store_quantity: 9, barista_quantity: 4 },
  ];
  const locations = [{ id: 'loc-main', name: 'Main store' }, { id: 'loc-bar' }];

  it('prints a store copy and a barista copy, each with the stock its side holds after the transfer', () => {
    const slip = stockTransferSlip(transfer, items, locations, NOW);
    const jobs = stockTransferElements(slip);
    expect(jobs).toHaveLength(2);
    expect(texts(jobs[0])).toEqual([
      'Kavrel services',
      'STORE COPY',
      '<divider>',
      'Transfer #: tr-9',
      `Date: ${when('2026-01-04T15:30:00Z')}`,
      'From: Main store',
      'To: Location #loc-bar',
      'Status: received',
      '<divider>',
      'Item / Stock | Qty',
      'Paper cups | 24 pcs (2 box)',
      '  (Remaining: 120 pcs (10 box))',
      'ወተት | 3 l',
      '  (Remaining: 9 l)',
      'Note: For the bar',
      '<divider>',
      '<gap>',
      'Signature: __________________',
    ]);
    expect(texts(jobs[1]).slice(1, 2)).toEqual(['BARISTA COPY']);
    expect(texts(jobs[1]).filter((t) => t.includes('New total'))).toEqual(['  (New total: 36 pcs (3 box))', '  (New total: 4 l)']);
    expect(jobs[0][9]).toMatchObject({ kind: 'row', widths: [34, 14], align: ['left', 'right'], bold: true });
  });

  it.each([
    ['no locations or ids', { items: [] }, { number: 'N/A', from: 'store', to: 'barista', status: 'sent', date: formatDateTime(NOW) }],
    ['names given on the transfer', { from_location: 'Kitchen', to_location: 'Bar', id: 7 }, { number: '7', from: 'Kitchen', to: 'Bar' }],
    ['an unreadable date', { created_at: 'soon' }, { date: formatDateTime(NOW) }],
  ])('falls back for %s', (_, t, want) => {
    expect(stockTransferSlip(t, null, 'nope', NOW)).toMatchObject(want);
  });

  it('escapes every value in its HTML and breaks the page between the copies', () => {
    const html = stockTransferHtml(
      stockTransferSlip({ ...transfer, notes: EVIL, items: [{ inventory_item_id: 'x', name: EVIL, quantity: 1 }] }, [], [{ id: 'loc-main', name: EVIL }], NOW),
    );
    const doc = parsed(html);
    expect(doc.querySelector('img')).toBeNull();
    expect(doc.title).toBe('Stock Transfer #tr-9');
    expect(html).toContain('&lt;img src=x onerror=alert(1)&gt;');
    expect(doc.querySelectorAll('.break')).toHaveLength(1);
    expect(doc.body.textContent).toContain('Authorized Signature');
    expect(doc.body.textContent).toContain('Only for internal use');
  });
});

describe('location stock report', () => {
  const items = [
    { ...BOXED, stock_by_location: [{ location_id: 'loc-bar', quantity: 24 }] },
    { ...MILK, stock_by_location: { 'loc-bar': 5 } },
    { id: 'inv-sugar', name: 'Sugar', stock_by_location: [{ location_id: 'loc-main', quantity: 3 }] },
    { id: 'inv-tea', name: 'Tea' },
  ];

  it('lists only the items held at the location, with base and purchase units', () => {
    const r = locationInventoryReport({ id: 'loc-bar', name: 'Bar' }, items, NOW);
    const els = locationInventoryElements(r);
    expect(texts(els)).toEqual([
      'Kavrel services',
      'INVENTORY REPORT',
      '<divider>',
      'Location: Bar',
      `Date: ${formatDateTime(NOW)}`,
      'Total Items: 2',
      '<divider>',
      'Item | Base | Purchase',
      'Paper cups | 24 pcs | 2 box',
      'ወተት | 5 l | —',
      '<divider>',
      '<gap>',
      'End of Report',
    ]);
    expect(els[8]).toMatchObject({ widths: [30, 10, 8], align: ['left', 'right', 'right'] });
  });

  it('cuts long names to 28 characters and escapes its HTML', () => {
    const long = { id: 'i', name: `${EVIL} and a very long name`, stock_by_location: [{ location_id: 'l', quantity: 1 }] };
    const r = locationInventoryReport({ id: 'l', name: EVIL }, [long], NOW);
    expect((locationInventoryElements(r)[8] as { cells: string[] }).cells[0]).toBe(Array.from(long.name).slice(0, 28).join(''));
    const doc = parsed(locationInventoryHtml(r));
    expect(doc.querySelector('img')).toBeNull();
    expect(doc.title).toBe(`Inventory - ${EVIL}`);
    expect([...doc.querySelectorAll('th')].map((th) => th.textContent)).toEqual(['ITEM', 'BASE', 'PURCHASE']);
  });
});

describe('Z-report', () => {
  const report = {
    report_date: '2026-01-05T08:00:00Z',
    period_start: '2026-01-04T06:00:00Z',
    period_end: '2026-01-05T06:00:00Z',
    summary: { total_orders: 42, gross_sales: 12345.5, refunds: 120, net_sales: 12225.5 },
    payment_breakdown: [
      { method: 'cash', count: 30, amount: 8000, percentage: 65.44 },
      { method: EVIL, count: 12, amount: 4225.5, percentage: 250 },
    ],
    employee_activity: [{ employee_name: 'Selamawit Tesfaye Gebremariam', orders_count: 42, total_sales: 12345.5 }],
  };

  it('prints its amounts in Birr and leaves out the voided section when nothing was voided', () => {
    const els = zReportElements(zReportView(report, NOW));
    const t = texts(els);
    expect(t).toContain('Gross Sales: | 12,345.50 Birr');
    expect(t).toContain('Refunds: | 120.00 Birr');
    expect(t).toContain('Net Sales: | 12,225.50 Birr');
    expect(t).toContain('Cash | 30 | 8,000.00 Birr');
    expect(t).toContain('Selamawit Tesfaye | 42 | 12,345.50 Birr');
    expect(t.join('\n')).not.toContain('$');
    expect(t).not.toContain('VOIDED TRANSACTIONS');
    expect(t.slice(-3)).toEqual(['<divider>', '<gap>', 'End of Z-Report']);
  });

  it.each([
    ['the name the branch gave the method', 'cbe', 'CBE Birr'],
    ['a key in other letter case', 'CBE', 'CBE Birr'],
    ['a key without a method, as words', 'bank_transfer', 'Bank transfer'],
  ])('names each method on paper and in HTML: %s', (_, method, shown) => {
    const nameOf = (key: unknown) => methodName(key, new Map([['cbe', 'CBE Birr']]));
    const z = zReportView({ ...report, payment_breakdown: [{ method, count: 2, amount: 300, percentage: 10 }] }, NOW, nameOf);
    expect(texts(zReportElements(z))).toContain(`${shown} | 2 | 300.00 Birr`);
    expect(parsed(zReportHtml(z)).querySelector('tbody td')?.textContent).toBe(shown);
  });

  it.each([
    [120, true],
    [0.01, true],
    [0, false],
    [null, false],
  ])('refunds of %s drawn red: %s', (refunds, red) => {
    const doc = parsed(zReportHtml(zReportView({ ...report, summary: { ...report.summary, refunds } }, NOW)));
    const line = [...doc.querySelectorAll('.pair')].find((p) => p.textContent?.startsWith('Refunds:'))!;
    expect(line.classList.contains('red')).toBe(red);
  });

  it('lists voided transactions when there are some', () => {
    const z = zReportView({ ...report, voided_transactions: [{ order_id: 17, employee_name: 'Abebe Kebede Alemu', amount: 55, created_at: '2026-01-04T10:00:00Z' }] }, NOW);
    const els = zReportElements(z);
    const at = texts(els).indexOf('VOIDED TRANSACTIONS');
    expect(at).toBeGreaterThan(0);
    expect(els[at + 2]).toMatchObject({ cells: ['#17', 'Abebe Kebede', '55.00 Birr'], widths: [8, 15, 12], align: ['left', 'left', 'right'] });
    const doc = parsed(zReportHtml(z));
    expect(doc.body.textContent).toContain('VOIDED TRANSACTIONS');
    expect(doc.querySelector('td.red')?.textContent).toBe('55.00 Birr');
  });

  it('escapes, clamps the percentages and survives a report of the wrong shape', () => {
    const html = zReportHtml(zReportView(report, NOW));
    const doc = parsed(html);
    expect(doc.querySelector('img')).toBeNull();
    expect(doc.body.textContent).not.toContain('VOIDED');
    const cells = [...doc.querySelectorAll('tbody tr')].slice(0, 2).map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));
    expect(cells).toEqual([
      ['Cash', '30', '8,000.00 Birr', '65.4%'],
      [EVIL, '12', '4,225.50 Birr', '100.0%'],
    ]);
    for (const odd of [{ summary: 'x', payment_breakdown: {}, employee_activity: [null, 3] }, { summary: { gross_sales: 'NaN' } }]) {
      const z = zReportView(odd, NOW);
      expect(texts(zReportElements(z))).toContain('Gross Sales: | 0.00 Birr');
      expect(() => zReportHtml(z)).not.toThrow();
    }
  });
});

describe('items-sold report', () => {
  const rows = [
    { item: 'Macchiato', unit: 'cup', paidQty: 10, unpaidQty: 2, orgQty: 0, totalQty: 12, paidRevenue: 500, unpaidRevenue: 100, orgRevenue: 0, revenue: 600 },
    { item: EVIL, unit: EVIL, paidQty: 1.5, unpaidQty: 0, totalQty: 1.5, paidRevenue: 1234.5, revenue: 1234.5 },
  ];
  const orgRow = { item: 'Shiro', paidQty: 0, unpaidQty: 0, orgQty: 4, totalQty: 4, orgRevenue: 400, revenue: 400 };
  const options = { showTotalAmount: true, periodLabel: 'Today', ordersCount: 9, orgOrdersCount: 2 };

  it.each([
    ['without organization sales', rows, [24, 7, 7, 7], 'Orders: 9', ['PAID AMOUNT | 1,734.50 Birr', 'UNPAID AMOUNT | 100.00 Birr', 'TOTAL AMOUNT | 1,834.50 Birr'], false],
    ['with organization sales', [...rows, orgRow], [19, 6, 6, 6, 8], 'Orders: 9 (Org: 2)', ['PAID AMOUNT | 1,734.50 Birr', 'UNPAID AMOUNT | 100.00 Birr', 'ORG AMOUNT | 400.00 Birr', 'TOTAL AMOUNT | 2,234.50 Birr'], true],
  ])('%s', (_, list, widths, orders, amounts, note) => {
    const v = itemsSoldView(list, options, NOW);
    const els = itemsSoldElements(v);
    const t = texts(els);
    expect(t).toContain(orders);
    const header = els.find((e) => e.kind === 'row' && e.bold) as { widths: number[]; cells: string[] };
    expect(header.widths).toEqual(widths);
    expect(header.cells).toEqual(widths.length === 5 ? ['Item', 'Paid', 'Unpd', 'Org', 'Total'] : ['Item', 'Paid', 'Unpd', 'Total']);
    expect(t.filter((x) => x.includes(' AMOUNT'))).toEqual(amounts);
    expect(t.includes("Org = billed to an organization's account, not cash.")).toBe(note);
    expect(t).toContain(widths.length === 5 ? 'TOTAL | 11.50 | 2 | 4 | 17.50' : 'TOTAL | 11.50 | 2 | 13.50');
    expect(t).toContain(`${Array.from(EVIL).slice(0, widths[0]).join('')} | 1.50 | 0 | ${widths.length === 5 ? '0 | ' : ''}1.50`);

    const doc = parsed(itemsSoldHtml(v));
    expect(doc.querySelector('img')).toBeNull();
    expect(doc.querySelectorAll('thead th')).toHaveLength(widths.length);
    expect(doc.body.textContent?.includes('ORG AMOUNT')).toBe(note);
    expect(doc.body.textContent).toContain('Printed via Lomira · End of Report');
  });

  it('says so when nothing was sold, and shows the amounts only when asked', () => {
    const v = itemsSoldView(undefined, { ordersCount: 'x' }, NOW);
    const t = texts(itemsSoldElements(v));
    expect(t).toContain('No items sold in this period.');
    expect(t).toContain('Orders: 0');
    expect(t.some((x) => x.includes('AMOUNT'))).toBe(false);
    const doc = parsed(itemsSoldHtml(v));
    expect(doc.querySelector('td[colspan="4"]')?.textContent).toBe('No items sold in this period.');
  });
});
