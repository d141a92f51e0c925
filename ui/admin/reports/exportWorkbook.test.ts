import { describe, expect, it } from 'vitest';
import { read, utils } from 'xlsx';
import { buildWorkbook, workbookFileName, type SheetTable } from './exportWorkbook';

const sheets: SheetTable[] = [
  {
    name: 'Sales by day',
    columns: ['Day', 'Orders', 'Sales (Birr)'],
    rows: [
      ['2026-12-10', 3, 1234.5],
      ['=1+1', 0, null],
      ['@SUM(A1)', Number.NaN, -0.05],
    ],
  },
  // a name too long, with characters a sheet name may not hold, twice
  { name: 'By method: cash/transfer [all] and much more text', columns: ['Method'], rows: [['cash']] },
  { name: 'By method: cash/transfer [all] and much more text', columns: ['Method'], rows: [] },
];

describe('report workbook', () => {
  it('keeps numbers numeric and every text a text cell, never a formula', () => {
    const book = read(buildWorkbook(sheets), { type: 'array', cellFormula: true });
    const first = book.Sheets[book.SheetNames[0]];
    expect(first.A1).toMatchObject({ t: 's', v: 'Day' });
    expect(first.B2).toMatchObject({ t: 'n', v: 3 });
    expect(first.C2).toMatchObject({ t: 'n', v: 1234.5 });
    expect(first.A3).toMatchObject({ t: 's', v: '=1+1' });
    expect(first.A3.f).toBeUndefined();
    expect(first.A4).toMatchObject({ t: 's', v: '@SUM(A1)' });
    expect(first.A4.f).toBeUndefined();
    // a missing or non-finite number stays an empty cell
    expect(first.C3).toBeUndefined();
    expect(first.B4).toBeUndefined();
    expect(first.C4).toMatchObject({ t: 'n', v: -0.05 });
    expect(utils.sheet_to_json(first, { header: 1 })).toHaveLength(4);
  });

  it('names one sheet per table, legal and unique', () => {
    const book = read(buildWorkbook(sheets), { type: 'array' });
    expect(book.SheetNames).toHaveLength(3);
    expect(book.SheetNames[0]).toBe('Sales by day');
    for (const name of book.SheetNames) {
      expect(name.length).toBeLessThanOrEqual(31);
      expect(name).not.toMatch(/[:\\/?*[\]]/);
    }
    expect(new Set(book.SheetNames).size).toBe(3);
  });

  it('writes a readable workbook even with no tables', () => {
    expect(read(buildWorkbook([]), { type: 'array' }).SheetNames).toEqual(['Report']);
  });

  it.each([
    ['Sales', '2026-12-01', '2026-12-07', 'Sales 2026-12-01 to 2026-12-07.xlsx'],
    ['Foods and drinks sold', '2026-12-07', '2026-12-07', 'Foods and drinks sold 2026-12-07.xlsx'],
    ['a/b:c', '2026-12-07', '2026-12-07', 'a b c 2026-12-07.xlsx'],
  ])('file name of %s %s..%s', (base, from, to, name) => {
    expect(workbookFileName(base, from, to)).toBe(name);
  });
});
