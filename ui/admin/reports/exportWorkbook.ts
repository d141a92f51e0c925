// Report export: one workbook per report, one sheet per table. Every cell is written with its
// type: numbers stay numbers, and a text never becomes a formula, whatever it starts with.
import { utils, write, type CellObject, type WorkBook, type WorkSheet } from 'xlsx';

export interface SheetTable { name: string; columns: string[]; rows: (string | number | null)[][] }

export const XLSX_MIME = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';

const MAX_SHEET_NAME = 31;

function cellOf(value: unknown): CellObject | null {
  if (value === null || value === undefined) return null;
  if (typeof value === 'number') return Number.isFinite(value) ? { t: 'n', v: value } : null;
  return { t: 's', v: String(value) };
}

// Sheet names: at most 31 characters, none of : \ / ? * [ ], unique in the workbook.
function sheetName(wanted: string, taken: Set<string>): string {
  const base = (wanted.replace(/[:\\/?*[\]]/g, ' ').trim() || 'Sheet').slice(0, MAX_SHEET_NAME);
  let name = base;
  for (let n = 2; taken.has(name.toLowerCase()); n++) {
    const suffix = ` (${n})`;
    name = base.slice(0, MAX_SHEET_NAME - suffix.length) + suffix;
  }
  taken.add(name.toLowerCase());
  return name;
}

function sheetOf(source: SheetTable): WorkSheet {
  const sheet: WorkSheet = {};
  const table = [Array.isArray(source.columns) ? source.columns : [], ...(Array.isArray(source.rows) ? source.rows : [])];
  let width = 0;
  table.forEach((line, r) => {
    const cells = Array.isArray(line) ? line : [];
    width = Math.max(width, cells.length);
    cells.forEach((value, c) => {
      const cell = cellOf(value);
      if (cell) sheet[utils.encode_cell({ r, c })] = cell;
    });
  });
  sheet['!ref'] = utils.encode_range({ s: { r: 0, c: 0 }, e: { r: Math.max(table.length - 1, 0), c: Math.max(width - 1, 0) } });
  return sheet;
}

export function buildWorkbook(sheets: SheetTable[]): Uint8Array {
  const book: WorkBook = utils.book_new();
  const taken = new Set<string>();
  const list = Array.isArray(sheets) && sheets.length > 0 ? sheets : [{ name: 'Report', columns: [], rows: [] }];
  for (const source of list) utils.book_append_sheet(book, sheetOf(source), sheetName(String(source?.name ?? ''), taken));
  return new Uint8Array(write(book, { type: 'array', bookType: 'xlsx', compression: true }) as ArrayBuffer);
}

// "Sales 2026-12-01 to 2026-12-07.xlsx"; one day names it once. No characters a file system refuses.
export function workbookFileName(fileBase: string, fromDay: string, toDay: string): string {
  const range = fromDay === toDay ? fromDay : `${fromDay} to ${toDay}`;
  const name = `${fileBase} ${range}`.replace(/[<>:"/\\|?*\u0000-\u001f]/g, ' ').replace(/\s+/g, ' ').trim();
  return `${name || 'Report'}.xlsx`;
}

// In a browser the anchor starts the browser's download; in the window the shell saves it and
// its answer is the app-wide download toast.
export async function downloadWorkbook(fileBase: string, fromDay: string, toDay: string, sheets: SheetTable[]): Promise<void> {
  const bytes = buildWorkbook(sheets);
  const blob = new Blob([bytes as Uint8Array<ArrayBuffer>], { type: XLSX_MIME });
  const url = URL.createObjectURL(blob);
  const anchor = document.createElement('a');
  anchor.href = url;
  anchor.download = workbookFileName(fileBase, fromDay, toDay);
  anchor.rel = 'noopener';
  anchor.style.display = 'none';
  document.body.appendChild(anchor);
  try {
    anchor.click();
  } finally {
    anchor.remove();
    // The download reads the blob after the click returns.
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
  }
}
