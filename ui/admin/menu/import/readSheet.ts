// Reads the first sheet of an .xlsx, .xls or .csv file into plain rows. The spreadsheet reader
// is given only files that look like what their name says, and runs in a worker of its own
// (sheetWorker.ts) that is thrown away afterwards; tests call this module directly.
import { read, utils, type CellObject, type WorkSheet } from 'xlsx';
import {
  headerField,
  MAX_IMPORT_FILE_BYTES,
  MAX_IMPORT_ROWS,
  REQUIRED_COLUMNS,
  IMPORT_COLUMNS,
  type CellValue,
  type ImportField,
  type SheetRead,
  type SheetRow,
} from '../../../services/menuImport';

export const NOT_A_SHEET = 'This file is not a spreadsheet: choose an .xlsx, .xls or .csv file.';
export const EMPTY_SHEET = 'The sheet is empty.';
export const TOO_BIG = 'The file is larger than 10 MB.';
export const TOO_MANY_ROWS = `The sheet has more than ${MAX_IMPORT_ROWS.toLocaleString('en-US')} rows.`;

type Kind = 'xlsx' | 'xls' | 'csv';

function kindOf(fileName: string, bytes: Uint8Array): Kind | null {
  const ext = fileName.toLowerCase().match(/\.([a-z]+)$/)?.[1];
  const starts = (...b: number[]) => b.every((x, i) => bytes[i] === x);
  if (ext === 'xlsx') return starts(0x50, 0x4b, 0x03, 0x04) ? 'xlsx' : null;
  if (ext === 'xls') return starts(0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1) ? 'xls' : null;
  if (ext === 'csv') return bytes.includes(0) ? null : 'csv';
  return null;
}

function plain(cell: CellObject | undefined): CellValue {
  if (!cell) return null;
  switch (cell.t) {
    case 'e':
      return { error: String(cell.w ?? 'error') };
    case 'n':
      return typeof cell.v === 'number' ? cell.v : null;
    case 'b':
      return cell.v === true;
    case 's':
      return typeof cell.v === 'string' ? cell.v : String(cell.v ?? '');
    case 'd':
      return cell.w ?? String(cell.v);
    default:
      return null;
  }
}

function isBlank(v: CellValue): boolean {
  return v === null || (typeof v === 'string' && v.trim() === '');
}

function rowsOf(ws: WorkSheet): SheetRead {
  const ref = ws['!ref'];
  if (!ref) return { ok: false, error: EMPTY_SHEET };
  const range = utils.decode_range(ref);
  const fields = new Map<number, ImportField>();
  const ignoredColumns: string[] = [];
  const seen = new Set<ImportField>();
  for (let c = range.s.c; c <= range.e.c; c++) {
    const head = plain(ws[utils.encode_cell({ r: range.s.r, c })]);
    if (isBlank(head) || typeof head === 'object') continue;
    const text = String(head).trim();
    const field = headerField(text);
    if (!field) ignoredColumns.push(text);
    else if (seen.has(field)) return { ok: false, error: `The column ${IMPORT_COLUMNS[field]} appears twice.` };
    else {
      seen.add(field);
      fields.set(c, field);
    }
  }
  if (fields.size === 0 && ignoredColumns.length === 0) return { ok: false, error: EMPTY_SHEET };
  const missing = REQUIRED_COLUMNS.filter((f) => !seen.has(f)).map((f) => IMPORT_COLUMNS[f]);
  if (missing.length > 0) return { ok: false, error: `The sheet lacks the column${missing.length > 1 ? 's' : ''} ${missing.join(', ')}.` };

  const rows: SheetRow[] = [];
  for (let r = range.s.r + 1; r <= range.e.r; r++) {
    const cells: SheetRow['cells'] = {};
    let any = false;
    for (const [c, field] of fields) {
      const v = plain(ws[utils.encode_cell({ r, c })]);
      if (!isBlank(v)) any = true;
      cells[field] = v;
    }
    if (!any) continue;
    if (rows.length === MAX_IMPORT_ROWS) return { ok: false, error: TOO_MANY_ROWS };
    rows.push({ row: r + 1, cells });
  }
  // The reader stopped early (sheetRows): rows beyond what it read count too.
  const full = ws['!fullref'];
  if (full && utils.decode_range(full).e.r > range.e.r) return { ok: false, error: TOO_MANY_ROWS };
  return { ok: true, rows, ignoredColumns };
}

export function readSheet(fileName: string, data: ArrayBuffer | Uint8Array): SheetRead {
  const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
  if (bytes.length > MAX_IMPORT_FILE_BYTES) return { ok: false, error: TOO_BIG };
  if (bytes.length === 0) return { ok: false, error: EMPTY_SHEET };
  const kind = kindOf(fileName, bytes);
  if (!kind) return { ok: false, error: NOT_A_SHEET };
  // Header plus the most rows allowed, plus one to tell a sheet that has more.
  const opts = { sheets: 0, sheetRows: MAX_IMPORT_ROWS + 2, cellFormula: false, cellHTML: false, cellStyles: false, dense: false } as const;
  let book;
  try {
    if (kind === 'csv') {
      const text = new TextDecoder('utf-8').decode(bytes).replace(/^\uFEFF/, '');
      // As text: "1,250" stays what was typed instead of becoming 1250.
      book = read(text, { ...opts, type: 'string', raw: true });
    } else {
      book = read(bytes, { ...opts, type: 'array' });
    }
  } catch {
    return { ok: false, error: NOT_A_SHEET };
  }
  const first = book.SheetNames[0];
  const ws = first === undefined ? undefined : book.Sheets[first];
  if (!ws) return { ok: false, error: EMPTY_SHEET };
  return rowsOf(ws);
}
