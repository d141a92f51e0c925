import QRCode from 'qrcode';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  buildReceiptElements,
  formatBillAmount,
  formatBillDate,
  mergeTicketLines,
  normalizeReceiptFormat,
  qrModules,
  type CustomerBillConfig,
} from './customerBill';
import { receiptLineChars, wrapReceiptText } from './receiptRenderer';
import type { Align, ReceiptElement } from './types';

const AT = new Date(2026, 0, 5, 9, 5);
const line = (text: string, size: number, align: Align = 'left', bold = false): ReceiptElement => ({ kind: 'text', text, align, bold, size });

describe('customer bill settings', () => {
  it.each<[unknown, number]>([
    [9, 5],
    ['2', 2],
    [0, 1],
    [2.9, 2],
    [-3, 1],
    ['abc', 1],
    ['', 1],
    [null, 1],
    [undefined, 1],
    [true, 1],
    [Number.POSITIVE_INFINITY, 5],
  ])('copies %j print %i', (copies, n) => {
    expect(normalizeReceiptFormat({ copies }).copies).toBe(n);
  });

  it.each<[unknown, string]>([
    ['classic', 'classic'],
    ['compact', 'compact'],
    ['bold', 'bold'],
    ['fancy', 'classic'],
    ['Bold', 'classic'],
    [3, 'classic'],
  ])('template %j is %s', (template, name) => {
    expect(normalizeReceiptFormat({ template }).template).toBe(name);
  });

  it('gives the defaults for a stored value that is not an object', () => {
    const defaults = normalizeReceiptFormat({});
    expect(defaults).toMatchObject({
      enabled: false,
      copies: 1,
      template: 'classic',
      business_name: '',
      tagline: '',
      address: '',
      phone: '',
      tin: '',
      footer: 'Thank you! Please come again.',
      pay_to: '',
      qr_link: '',
      qr_caption: 'Scan for our menu',
      show: { order_number: true, date: true, table: true, waiter: true, cashier: false, unit_prices: true },
    });
    expect(defaults.show).toMatchObject({ pay_to: true, tin: false, qr: false, amharic: true, note: false });
    expect([Object.keys(defaults).length, Object.keys(defaults.show).length]).toEqual([13, 11]);
    for (const stored of [null, undefined, 'nope', '{broken', [1, 2], 42, true]) expect(normalizeReceiptFormat(stored)).toEqual(defaults);
    expect(normalizeReceiptFormat('{"enabled":true,"copies":3}')).toMatchObject({ enabled: true, copies: 3 });
  });

  it('keeps texts to their limits, takes the default for a stored non-text, counts only boolean flags', () => {
    const c = normalizeReceiptFormat({
      enabled: 'true',
      business_name: 'ቡ'.repeat(100),
      footer: 12,
      qr_caption: null,
      qr_link: `  https://example.com/${'x'.repeat(300)}`,
      tin: '  ',
      show: { cashier: true, waiter: 'no', qr: 1, note: true, amharic: false },
    });
    expect(c.enabled).toBe(false);
    expect(Array.from(c.business_name)).toHaveLength(80);
    expect([c.footer, c.qr_caption, c.tin]).toEqual(['Thank you! Please come again.', 'Scan for our menu', '  ']);
    expect(c.qr_link).toBe(`https://example.com/${'x'.repeat(278)}`);
    expect(c.show).toMatchObject({ cashier: true, waiter: true, qr: false, note: true, amharic: false });
    expect(normalizeReceiptFormat({ show: 'all' }).show).toEqual(normalizeReceiptFormat({}).show);
  });
});

describe('bill data', () => {
  it('merges the same menu item at the same price, in order of first occurrence', () => {
    const bill = mergeTicketLines(
      { order_number: 4, created_at: AT.toISOString() },
      [
        { menu_item_id: 1, menu_item_name: 'Macchiato', unit_price: 45, quantity: 1 },
        { menu_item_id: 2, name: 'Cake', unit_price: '120.5', quantity: '1', subtotal: '120.5' },
        { menu_item_id: 1, menu_item_name: 'Macchiato', unit_price: 45, quantity: 2 },
        { menu_item_id: 1, menu_item_name: 'Macchiato', unit_price: 50, quantity: 1 },
        { name: 'Water', unit_price: 20, quantity: 1 },
        { name: 'Water', unit_price: 20, quantity: 3, subtotal: 55 },
        { unit_price: 'free', quantity: null },
        'not an item',
      ],
      ' Abebe ',
      42,
    );
    expect(bill.items).toEqual([
      { name: 'Macchiato', quantity: 3, unitPrice: 45, subtotal: 135 },
      { name: 'Cake', quantity: 1, unitPrice: 120.5, subtotal: 120.5 },
      { name: 'Macchiato', quantity: 1, unitPrice: 50, subtotal: 50 },
      { name: 'Water', quantity: 4, unitPrice: 20, subtotal: 75 },
      { name: 'Item', quantity: 0, unitPrice: 0, subtotal: 0 },
    ]);
    expect(bill.total).toBe(380.5);
    expect([bill.orderNumber, bill.waiter, bill.cashier, bill.at.getTime()]).toEqual(['#4', 'Abebe', '42', AT.getTime()]);
  });

  it.each<[Record<string, unknown>, string]>([
    [{ table_number: 7 }, 'Table 7'],
    [{ table_number: 7, is_takeaway: true }, 'Table 7'],
    [{ delivery_method_id: 'dm1' }, 'Delivery'],
    [{ is_takeaway: true }, 'Take Away'],
    [{ is_takeaway: 1 }, 'Take Away'],
    [{ meta: { is_takeaway: true } }, 'Take Away'],
    [{ meta: '{"is_takeaway":true}' }, 'Take Away'],
    [{ table_number: null, is_takeaway: false }, ''],
    [{ table_number: 0 }, ''],
    [{}, ''],
  ])('the place of %j is %j', (order, place) => {
    expect(mergeTicketLines(order, [], '', '').place).toBe(place);
  });

  it('takes now for a missing time, the notes as text, and survives an order that is not an object', () => {
    const now = new Date(2026, 11, 19, 18, 30);
    expect(mergeTicketLines({ notes: 'No sugar' }, null, null, undefined, () => now)).toMatchObject({
      at: now,
      note: 'No sugar',
      waiter: '',
      cashier: '',
      items: [],
      total: 0,
    });
    expect(mergeTicketLines('junk', 'junk', {}, [], () => now)).toMatchObject({ orderNumber: '', place: '', note: '', at: now });
  });
});

describe('formatting and wrapping', () => {
  it.each<[unknown, string]>([
    [1234.5, '1,234.50'],
    [0, '0.00'],
    [1_000_000, '1,000,000.00'],
    ['12', '12.00'],
    [0.005, '0.01'],
    ['abc', '0.00'],
    [null, '0.00'],
    [Number.NaN, '0.00'],
  ])('amount %j prints %s', (n, text) => {
    expect(formatBillAmount(n)).toBe(text);
  });

  it.each<[unknown, string]>([
    [AT, '05 Jan 2026 09:05'],
    [new Date(2026, 11, 19, 18, 30), '19 Dec 2026 18:30'],
    [new Date(Number.NaN), ''],
    ['garbage', ''],
  ])('date %j prints %j', (d, text) => {
    expect(formatBillDate(d)).toBe(text);
  });

  it.each([
    [28, 37],
    [24, 43],
    [22, 47],
    [32, 32],
    [40, 26],
    [200, 8],
  ])('a line of size %i holds %i characters', (size, chars) => {
    expect(receiptLineChars(size)).toBe(chars);
  });

  it('joins words while the line stays within the count, never cuts a word, drops empty lines', () => {
    const words = 'Macchiato with oat milk and extra foam please';
    expect(wrapReceiptText(words, 40)).toEqual(['Macchiato with oat milk', 'and extra foam please']);
    expect(wrapReceiptText(`  a\n\n${'x'.repeat(30)}   b  \r\n`, 40)).toEqual(['a', 'x'.repeat(30), 'b']);
    expect(wrapReceiptText('one two', 28)).toEqual(['one two']);
    expect(wrapReceiptText(undefined, 28)).toEqual([]);
  });
});

describe('bill layouts', () => {
  const order = { id: 'o1', order_number: 12, table_number: 7, created_at: AT.toISOString(), notes: ' No sugar ' };
  const items = [
    { menu_item_id: 1, menu_item_name: 'Macchiato', unit_price: 45, quantity: 2 },
    { menu_item_id: 2, name: 'Cake', unit_price: '120.5', quantity: 1, subtotal: 120.5 },
  ];
  const bill = mergeTicketLines(order, items, 'Abebe', 'Sara');
  const config = (template: string, more: Record<string, unknown> = {}): CustomerBillConfig =>
    normalizeReceiptFormat({
      template,
      business_name: 'Kavrel Café',
      tagline: 'Fresh every day',
      address: 'Bole Road',
      phone: '0911 000 000',
      tin: '0012345678',
      pay_to: 'telebirr 0911000000\n\n  CBE 1000123456 ',
      qr_link: 'https://example.com/menu',
      show: { tin: true, qr: true, note: true, cashier: true },
      ...more,
    });
  const qr = (size: number): ReceiptElement => ({ kind: 'qr', modules: qrModules('https://example.com/menu'), size });
  const caption = line('Scan for our menu', 24, 'center');
  const thanks: ReceiptElement = { kind: 'text', text: 'እናመሰግናለን!', align: 'center', size: 32 };
  const note = line('Note: No sugar', 24);

  it('lays out the classic bill', () => {
    const detail = (a: string, b: string): ReceiptElement => ({ kind: 'row', cells: [a, b], widths: [18, 30], align: ['left', 'right'] });
    const item = (cells: string[]): ReceiptElement => ({ kind: 'row', cells, widths: [28, 6, 14], align: ['left', 'center', 'right'] });
    expect(buildReceiptElements(config('classic'), bill)).toEqual([
      line('Kavrel Café', 40, 'center', true),
      line('Fresh every day', 24, 'center'),
      line('Bole Road', 24, 'center'),
      line('Tel 0911 000 000', 24, 'center'),
      line('TIN 0012345678', 24, 'center'),
      { kind: 'divider' },
      { kind: 'text', text: 'BILL', align: 'center', bold: true, size: 32 },
      detail('Order', '#12'),
      detail('Date', '05 Jan 2026 09:05'),
      detail('Table', '7'),
      detail('Served by', 'Abebe'),
      detail('Cashier', 'Sara'),
      { kind: 'divider' },
      { ...item(['Item', 'Qty', 'Amount']), bold: true },
      item(['Macchiato', '2', '90.00']),
      { kind: 'text', text: '  @ 45.00', size: 22 },
      item(['Cake', '1', '120.50']),
      { kind: 'divider' },
      { kind: 'row', cells: ['TO PAY', '210.50 Br'], widths: [20, 28], align: ['left', 'right'], bold: true, size: 36 },
      { kind: 'box', lines: [{ text: 'HOW TO PAY', bold: true, size: 22 }, { text: 'telebirr 0911000000' }, { text: 'CBE 1000123456' }] },
      note,
      { kind: 'divider' },
      qr(200),
      caption,
      line('Thank you! Please come again.', 28, 'center', true),
      thanks,
    ]);
  });

  it('lays out the compact bill', () => {
    const item = (a: string, b: string): ReceiptElement => ({ kind: 'row', cells: [a, b], widths: [34, 14], align: ['left', 'right'] });
    expect(buildReceiptElements(config('compact'), bill)).toEqual([
      { ...item('Kavrel Café', '#12'), bold: true, size: 32 },
      line('Bole Road · 0911 000 000', 22),
      line('TIN 0012345678', 22),
      // 49 characters against 47 at size 22
      line('05 Jan 2026 09:05 · Table 7 · Abebe · Cashier', 22),
      line('Sara', 22),
      { kind: 'divider' },
      item('2× Macchiato', '90.00'),
      item('1× Cake', '120.50'),
      { kind: 'divider' },
      { kind: 'row', cells: ['BILL TOTAL', '210.50 Br'], widths: [24, 24], align: ['left', 'right'], bold: true, size: 32 },
      line('Pay to: telebirr 0911000000', 22),
      line('CBE 1000123456', 22),
      note,
      line('Thank you! Please come again.', 24, 'center', true),
      thanks,
      qr(140),
      caption,
    ]);
    const bare = buildReceiptElements(normalizeReceiptFormat({ template: 'compact', show: { order_number: false, amharic: false } }), bill);
    expect(bare[0]).toMatchObject({ cells: ['BILL', ''] });
  });

  it('lays out the bold bill', () => {
    const item = (cells: string[]): ReceiptElement => ({ kind: 'row', cells, widths: [6, 28, 14], align: ['left', 'left', 'right'] });
    expect(buildReceiptElements(config('bold'), bill)).toEqual([
      { kind: 'banner', text: 'Kavrel Café', size: 36, inverted: true },
      line('Fresh every day', 24, 'center'),
      line('Bole Road · 0911 000 000', 24, 'center'),
      line('TIN 0012345678', 24, 'center'),
      { kind: 'gap', height: 6 },
      { kind: 'text', text: 'YOUR ORDER', align: 'center', bold: true, size: 22 },
      { kind: 'banner', text: '#12', size: 64, inverted: false },
      { kind: 'text', text: 'Table 7', align: 'center', size: 26 },
      line('05 Jan 2026 09:05 · Served by Abebe · Cashier', 22, 'center'),
      line('Sara', 22, 'center'),
      { kind: 'divider' },
      item(['2×', 'Macchiato', '90.00']),
      item(['1×', 'Cake', '120.50']),
      { kind: 'divider' },
      { kind: 'row', cells: ['TO PAY', '210.50 Br'], widths: [20, 28], align: ['left', 'right'], bold: true, size: 36, inverted: true },
      {
        kind: 'box',
        lines: [
          { text: 'PAY WITH', bold: true },
          { text: 'telebirr 0911000000' },
          { text: 'CBE 1000123456' },
          { text: 'Show the payment SMS to the cashier.', size: 22 },
        ],
      },
      note,
      qr(180),
      caption,
      line('Thank you! Please come again.', 28, 'center', true),
      thanks,
    ]);
    const takeAway = mergeTicketLines({ is_takeaway: true }, items, '', '');
    const noNumber = buildReceiptElements(normalizeReceiptFormat({ template: 'bold', show: { order_number: false } }), takeAway);
    expect(noNumber).toContainEqual({ kind: 'text', text: 'Take Away', align: 'center', bold: true, size: 32 });
    const counter = buildReceiptElements(normalizeReceiptFormat({ template: 'bold' }), { ...bill, place: '' });
    expect(counter).toContainEqual({ kind: 'text', text: 'Pick up at the counter', align: 'center', size: 26 });
  });

  it('uses the classic layout for a template it does not know', () => {
    expect(buildReceiptElements(config('fancy'), bill)).toEqual(buildReceiptElements(config('classic'), bill));
  });

  it.each<[Record<string, unknown>, string[]]>([
    [{ table_number: 7 }, ['Table', '7']],
    [{ table_number: 'T7' }, ['Table', 'T7']],
    [{ delivery_method_id: 3 }, ['Type', 'Delivery']],
    [{ is_takeaway: true }, ['Type', 'Take Away']],
    [{}, ['Table', '______']],
  ])('the classic bill of %j prints the place row %j', (o, cells) => {
    const rows = buildReceiptElements(normalizeReceiptFormat({}), mergeTicketLines(o, [], '', '')).filter(
      (el): el is Extract<ReceiptElement, { kind: 'row' }> => el.kind === 'row' && ['Table', 'Type'].includes(el.cells[0]),
    );
    expect(rows.map((r) => r.cells)).toEqual([cells]);
  });

  it('prints no QR block for an empty link, and none when the encoder fails', () => {
    const kinds = (c: CustomerBillConfig) => buildReceiptElements(c, bill).filter((el) => el.kind === 'qr' || ('text' in el && el.text === 'Scan for our menu'));
    expect(kinds(config('classic', { qr_link: '   ' }))).toEqual([]);
    expect(kinds(config('classic', { show: { qr: false } }))).toEqual([]);
    vi.spyOn(QRCode, 'create').mockImplementation(() => {
      throw new Error('The amount of data is too big');
    });
    const elements = buildReceiptElements(config('classic'), bill);
    expect(elements.filter((el) => el.kind === 'qr')).toEqual([]);
    expect(elements.at(-1)).toEqual(thanks);
  });

  it('encodes the QR link as the standard symbol at level M', () => {
    const modules = qrModules('https://example.com/menu');
    // 24 bytes at level M need version 2: 25 modules a side, finder squares in three corners
    expect(modules).toHaveLength(25);
    expect(modules.every((row) => row.length === 25)).toBe(true);
    for (const [r, c] of [
      [0, 0],
      [0, 18],
      [18, 0],
    ]) {
      expect(modules[r].slice(c, c + 7)).toEqual([true, true, true, true, true, true, true]);
      expect(modules[r + 1].slice(c, c + 7)).toEqual([true, false, false, false, false, false, true]);
      expect(modules[r + 3].slice(c, c + 7)).toEqual([true, false, true, true, true, false, true]);
    }
    // the light separator under the top-left finder, the alignment square's dark centre of version 2
    expect(modules[7].slice(0, 8)).toEqual(Array(8).fill(false));
    expect(modules[18][18]).toBe(true);
  });

  afterEach(() => vi.restoreAllMocks());
});
