// The sheet reader and the row checker over small workbooks made here, written out the way a
// spreadsheet program would (xlsx, xls, csv) and read back from their bytes.
import { describe, expect, it } from 'vitest';
import { utils, write, type CellObject, type WorkSheet } from 'xlsx';
import { checkImportRows, type MenuKnown } from '../../../services/menuImport';
import { EMPTY_SHEET, NOT_A_SHEET, TOO_BIG, TOO_MANY_ROWS, readSheet } from './readSheet';

const KNOWN: MenuKnown = {
  menuNames: ['Macchiato', 'Beef  Tibs'],
  categories: [{ name: 'Hot Drinks' }, { name: 'Main Dishes' }],
  mainCategories: [{ name: 'Drinks' }, { name: 'Food' }],
};

type Cell = string | number | boolean | null | CellObject;
const HEAD = ['Name', 'Price', 'Category'];

function sheetOf(rows: Cell[][]): WorkSheet {
  const ws = utils.aoa_to_sheet(rows.map((r) => r.map((c) => (c !== null && typeof c === 'object' ? null : c))));
  rows.forEach((r, ri) =>
    r.forEach((c, ci) => {
      if (c !== null && typeof c === 'object') ws[utils.encode_cell({ r: ri, c: ci })] = c;
    }),
  );
  return ws;
}

function book(rows: Cell[][], type: 'xlsx' | 'xls' | 'csv' = 'xlsx'): Uint8Array {
  const wb = utils.book_new();
  utils.book_append_sheet(wb, sheetOf(rows), 'Menu');
  utils.book_append_sheet(wb, sheetOf([HEAD, ['From the second sheet', 1, 'Hot Drinks']]), 'Other');
  if (type === 'csv') return new TextEncoder().encode(utils.sheet_to_csv(sheetOf(rows)));
  return new Uint8Array(write(wb, { type: 'array', bookType: type === 'xls' ? 'biff8' : 'xlsx' }) as ArrayBuffer);
}

let n = 0;
const ids = () => `id-${++n}`;

function check(rows: Cell[][], type: 'xlsx' | 'xls' | 'csv' = 'xlsx') {
  const read = readSheet(`menu.${type}`, book(rows, type));
  if (!read.ok) return { error: read.error };
  const plan = checkImportRows(read.rows, KNOWN, ids);
  return { problems: plan.problems.map((p) => p.message), items: plan.items, newCategories: plan.newCategories, ignored: read.ignoredColumns };
}

describe('reading a sheet', () => {
  it.each([
    ['xlsx' as const],
    ['xls' as const],
    ['csv' as const],
  ])('reads the first sheet of a .%s file with every column', (type) => {
    const out = check([
      [' name ', 'PRICE', 'category', 'Main  Category', 'sku', 'Barcode', 'Available', 'Notes', 'Cost', 'Colour'],
      ['Latte', 55, 'Hot Drinks', '', 'L-1', '0001', 'no', 'less sugar; extra hot ;', 20, 'brown'],
      ['Croissant', '30.5', 'Pastries', 'Food', '', '', '', '', '', ''],
      ['Muffin', 25, 'pastries', '', '', '', 'TRUE', 'warm', '', ''],
      ['', '', '', '', '', '', '', '', '', ''],
      ['Juice', 40, 'Hot Drinks', '', '', '', 1, '', '', ''],
    ], type);
    expect(out.problems).toEqual([]);
    expect(out.ignored).toEqual(['Cost', 'Colour']);
    expect(out.items!.map((i) => [i.row, i.name, i.price, i.category, i.main_category, i.sku, i.barcode, i.is_available, i.predefined_notes])).toEqual([
      [2, 'Latte', 55, 'Hot Drinks', null, 'L-1', '0001', false, ['less sugar', 'extra hot']],
      [3, 'Croissant', 30.5, 'Pastries', 'Food', null, null, true, []],
      [4, 'Muffin', 25, 'pastries', 'Food', null, null, true, ['warm']],
      [6, 'Juice', 40, 'Hot Drinks', null, null, null, true, []],
    ]);
    expect(out.newCategories).toEqual([{ name: 'Pastries', main_category: 'Food' }]);
  });

  it('takes the stored value of a formula and names an error cell', () => {
    const out = check([
      HEAD,
      ['Double shot', { t: 'n', v: 70, f: 'B3*2' }, 'Hot Drinks'],
      ['Single shot', 35, 'Hot Drinks'],
      ['Broken', { t: 'e', v: 0x07, w: '#DIV/0!' }, 'Hot Drinks'],
    ]);
    expect(out.problems).toEqual(['Row 4: Price holds an error (#DIV/0!)']);
    const ok = check([HEAD, ['Double shot', { t: 'n', v: 70, f: 'B3*2' }, 'Hot Drinks']]);
    expect(ok.items!.map((i) => i.price)).toEqual([70]);
  });

  it.each([
    ['a picture named .xlsx', 'menu.xlsx', new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]), NOT_A_SHEET],
    ['a zip that is no workbook', 'menu.xlsx', new Uint8Array([0x50, 0x4b, 0x03, 0x04, 0, 0, 0, 0, 9, 9]), NOT_A_SHEET],
    ['a binary file named .csv', 'menu.csv', new Uint8Array([0x41, 0, 0x42]), NOT_A_SHEET],
    ['a text file', 'menu.txt', new TextEncoder().encode('Name,Price,Category\nTea,1,Hot Drinks'), NOT_A_SHEET],
    ['an empty file', 'menu.csv', new Uint8Array(0), EMPTY_SHEET],
    ['a sheet without cells', 'menu.xlsx', book([]), EMPTY_SHEET],
    ['a file over 10 MB', 'menu.csv', new Uint8Array(10 * 1024 * 1024 + 1).fill(0x41), TOO_BIG],
    ['missing columns', 'menu.csv', new TextEncoder().encode('Name,Cost\nTea,1'), 'The sheet lacks the columns Price, Category.'],
    ['a column twice', 'menu.csv', new TextEncoder().encode('Name,Price,Category,price\nTea,1,Hot Drinks,2'), 'The column Price appears twice.'],
  ])('refuses %s', (_what, fileName, bytes, error) => {
    expect(readSheet(fileName, bytes)).toEqual({ ok: false, error });
  });

  it('refuses more than 5,000 rows and takes exactly 5,000', () => {
    const rows = (count: number) => [HEAD, ...Array.from({ length: count }, (_, i) => [`Item ${i}`, 1, 'Hot Drinks'])];
    expect(readSheet('menu.xlsx', book(rows(5001)))).toEqual({ ok: false, error: TOO_MANY_ROWS });
    expect(readSheet('menu.csv', book(rows(5001), 'csv'))).toEqual({ ok: false, error: TOO_MANY_ROWS });
    const read = readSheet('menu.xlsx', book(rows(5000)));
    expect(read.ok && read.rows.length).toBe(5000);
  });
});

describe('checking the rows', () => {
  const long = 'x'.repeat(101);
  it.each<[string, Cell[][], string[]]>([
    ['no rows', [HEAD, ['', '', '']], ['The sheet has no rows to import']],
    ['a missing name, price and category', [HEAD, ['', 5, 'Hot Drinks'], ['Tea', '', 'Hot Drinks'], ['Tea 2', 5, '  ']], [
      'Row 2: Name is missing',
      'Row 3: Price is missing',
      'Row 4: Category is missing',
    ]],
    ['prices that are no plain number', [HEAD, ['A', -1, 'Hot Drinks'], ['B', 1.255, 'Hot Drinks'], ['C', '1,250', 'Hot Drinks'], ['D', '12 Birr', 'Hot Drinks'], ['E', true, 'Hot Drinks'], ['F', '1e3', 'Hot Drinks']], [
      'Row 2: Price must be a plain number of 0 or more with at most two decimals (found "-1")',
      'Row 3: Price must be a plain number of 0 or more with at most two decimals (found "1.255")',
      'Row 4: Price must be a plain number of 0 or more with at most two decimals (found "1,250")',
      'Row 5: Price must be a plain number of 0 or more with at most two decimals (found "12 Birr")',
      'Row 6: Price must be a plain number of 0 or more with at most two decimals (found "true")',
      'Row 7: Price must be a plain number of 0 or more with at most two decimals (found "1e3")',
    ]],
    ['a name twice or already on the menu, folded', [HEAD, ['Iced  Tea', 5, 'Hot Drinks'], [' iced tea ', 6, 'Hot Drinks'], ['MACCHIATO', 5, 'Hot Drinks'], ['beef tibs', 5, 'Main Dishes']], [
      'Row 3: iced tea is also in row 2',
      'Row 4: MACCHIATO is already on the menu',
      'Row 5: beef tibs is already on the menu',
    ]],
    ['an unknown main category, a new category without one, and one under two', [
      ['Name', 'Price', 'Category', 'Main Category'],
      ['A', 5, 'Hot Drinks', 'Snacks'],
      ['B', 5, 'Cakes', ''],
      ['C', 5, 'Pastries', 'Food'],
      ['D', 5, 'Pastries', 'Drinks'],
    ], [
      'Row 2: unknown main category Snacks',
      'Row 3: the new category Cakes needs a Main Category',
      'Row 5: the new category Pastries is under Food in row 4',
    ]],
    ['text too long or with control characters', [
      ['Name', 'Price', 'Category', 'SKU', 'Notes'],
      [long, 5, 'Hot Drinks', '', ''],
      ['Tea\u0007', 5, 'Hot Drinks', '', ''],
      ['Tea 3', 5, 'Hot Drinks', 'S'.repeat(65), ''],
      ['Tea 4', 5, 'Hot Drinks', '', `${'n'.repeat(101)};ok`],
      ['Tea 5', 5, 'Hot Drinks', '', 'line\nbreak'],
      ['Tea\u2028 6', 5, 'Hot Drinks', '', ''],
    ], [
      'Row 2: Name is longer than 100 characters',
      'Row 3: Name holds control characters',
      'Row 4: SKU is longer than 64 characters',
      'Row 5: A note is longer than 100 characters',
      'Row 6: Notes holds control characters',
      'Row 7: Name holds control characters',
    ]],
    ['an odd availability', [['Name', 'Price', 'Category', 'Available'], ['Tea', 5, 'Hot Drinks', 'maybe']], [
      'Row 2: Available must be yes or no, true or false, 1 or 0 (found "maybe")',
    ]],
  ])('names %s by sheet row, and nothing is left to send', (_what, rows, problems) => {
    const out = check(rows);
    expect(out.problems).toEqual(problems);
    expect(out.items).toEqual([]);
  });

  it('finds the same problems in a .csv', () => {
    const out = check([HEAD, ['Tea', '1,250', 'Hot Drinks'], ['tea', 5, 'Hot Drinks']], 'csv');
    expect(out.problems).toEqual([
      'Row 2: Price must be a plain number of 0 or more with at most two decimals (found "1,250")',
      'Row 3: tea is also in row 2',
    ]);
  });
});
