// The menu's bulk import: rows read from a sheet are checked here, all of them, before anything
// is sent; a clean sheet goes to the cloud in one request under an import id (a retry with the
// same id gets the first outcome), then the local menu and categories are stored again.
import { api, failureMessage, isRetryableError } from '../data/apiClient';
import { invalidateCache } from '../data/cache';
import { logWarn } from '../data/safeLog';
import { AdminRoutes } from './adminRoutes';
import { requireOnline } from './cloudPayload';
import { menuService, MENU_CACHE_PREFIX } from './menu';
import { CONTROL_CHARACTERS, foldName } from './textRules';

export const MAX_IMPORT_FILE_BYTES = 10 * 1024 * 1024;
export const MAX_IMPORT_ROWS = 5000;
export const MAX_NAME_LENGTH = 100;
export const MAX_CODE_LENGTH = 64;
export const MAX_NOTE_LENGTH = 100;
export const MAX_NOTES = 20;
export const IMPORT_TIMEOUT_MS = 120_000;
export const IMPORT_OFFLINE_MESSAGE = 'The menu can only be imported while online.';

// The columns the import reads, by their header (compared ignoring case and blanks).
export const IMPORT_COLUMNS = {
  name: 'Name',
  price: 'Price',
  category: 'Category',
  main_category: 'Main Category',
  sku: 'SKU',
  barcode: 'Barcode',
  available: 'Available',
  notes: 'Notes',
} as const;
export type ImportField = keyof typeof IMPORT_COLUMNS;
export const REQUIRED_COLUMNS: ImportField[] = ['name', 'price', 'category'];

// A cell as the sheet reader hands it over: plain values only.
export type CellValue = string | number | boolean | null | { error: string };
export interface SheetRow {
  // The row's number in the sheet, as a spreadsheet program shows it.
  row: number;
  cells: Partial<Record<ImportField, CellValue>>;
}
export type SheetRead =
  | { ok: true; rows: SheetRow[]; ignoredColumns: string[] }
  | { ok: false; error: string };

function plainCell(v: unknown): CellValue {
  if (v === null || typeof v === 'string' || typeof v === 'boolean') return v;
  if (typeof v === 'number') return Number.isFinite(v) ? v : String(v);
  if (typeof v === 'object' && typeof (v as { error?: unknown }).error === 'string') return { error: (v as { error: string }).error };
  return null;
}

// What a sheet reader answered, taken apart member by member: only known fields and plain
// values go on, whatever else the answer carried.
export function normalizeSheetRead(v: unknown, failed: string): SheetRead {
  if (typeof v !== 'object' || v === null) return { ok: false, error: failed };
  const answer = v as { ok?: unknown; rows?: unknown; ignoredColumns?: unknown; error?: unknown };
  if (answer.ok === false) return { ok: false, error: typeof answer.error === 'string' && answer.error !== '' ? answer.error : failed };
  if (answer.ok !== true || !Array.isArray(answer.rows) || answer.rows.length > MAX_IMPORT_ROWS) return { ok: false, error: failed };
  const rows: SheetRow[] = [];
  for (const r of answer.rows as unknown[]) {
    const row = (r as { row?: unknown })?.row;
    const cells = (r as { cells?: unknown })?.cells;
    if (typeof row !== 'number' || !Number.isInteger(row) || typeof cells !== 'object' || cells === null) return { ok: false, error: failed };
    const out: SheetRow['cells'] = {};
    for (const field of Object.keys(IMPORT_COLUMNS) as ImportField[]) {
      if (Object.prototype.hasOwnProperty.call(cells, field)) out[field] = plainCell((cells as Record<string, unknown>)[field]);
    }
    rows.push({ row, cells: out });
  }
  const ignored = Array.isArray(answer.ignoredColumns) ? answer.ignoredColumns.filter((c): c is string => typeof c === 'string').slice(0, 100) : [];
  return { ok: true, rows, ignoredColumns: ignored };
}

export interface ImportItem {
  row: number;
  id: string;
  name: string;
  price: number;
  category: string;
  main_category: string | null;
  sku: string | null;
  barcode: string | null;
  is_available: boolean;
  predefined_notes: string[];
}

export interface RowProblem {
  row: number | null;
  message: string;
}

export interface ImportPlan {
  items: ImportItem[];
  problems: RowProblem[];
  // Categories the import creates, with the main category each goes under.
  newCategories: { name: string; main_category: string }[];
}

export interface MenuKnown {
  menuNames: string[];
  categories: { name: string }[];
  mainCategories: { name: string }[];
}

export function headerField(header: string): ImportField | null {
  const key = foldName(header);
  for (const [field, label] of Object.entries(IMPORT_COLUMNS)) if (foldName(label) === key) return field as ImportField;
  return null;
}

const PLAIN_PRICE = /^\d+(\.\d{1,2})?$/;

function isErrorCell(v: CellValue | undefined): v is { error: string } {
  return typeof v === 'object' && v !== null;
}

function cellText(v: CellValue | undefined): string {
  if (v === undefined || v === null || isErrorCell(v)) return '';
  return String(v).trim();
}

function shown(text: string): string {
  const t = text.replace(CONTROL_CHARACTERS, ' ');
  return t.length > 30 ? `${t.slice(0, 30)}…` : t;
}

class RowCheck {
  readonly problems: string[] = [];
  constructor(readonly row: SheetRow) {}

  text(field: ImportField, max: number, required: boolean): string | null {
    const v = this.row.cells[field];
    const label = IMPORT_COLUMNS[field];
    if (isErrorCell(v)) {
      this.problems.push(`${label} holds an error (${shown(v.error)})`);
      return null;
    }
    const t = cellText(v);
    if (t === '') {
      if (required) this.problems.push(`${label} is missing`);
      return null;
    }
    if (t.length > max) this.problems.push(`${label} is longer than ${max} characters`);
    else if (CONTROL_CHARACTERS.test(t)) this.problems.push(`${label} holds control characters`);
    return t;
  }

  price(): number | null {
    const v = this.row.cells.price;
    if (isErrorCell(v)) {
      this.problems.push(`Price holds an error (${shown(v.error)})`);
      return null;
    }
    const refuse = (found: string) => {
      this.problems.push(`Price must be a plain number of 0 or more with at most two decimals (found "${shown(found)}")`);
      return null;
    };
    if (typeof v === 'number') {
      if (!Number.isFinite(v) || v < 0 || Math.abs(v * 100 - Math.round(v * 100)) > 1e-6) return refuse(String(v));
      return Math.round(v * 100) / 100;
    }
    if (typeof v === 'boolean') return refuse(String(v));
    const t = cellText(v);
    if (t === '') {
      this.problems.push('Price is missing');
      return null;
    }
    if (!PLAIN_PRICE.test(t)) return refuse(t);
    return Number(t);
  }

  available(): boolean {
    const v = this.row.cells.available;
    if (typeof v === 'boolean') return v;
    if (v === 1 || v === 0) return v === 1;
    if (isErrorCell(v)) {
      this.problems.push(`Available holds an error (${shown(v.error)})`);
      return true;
    }
    const t = cellText(v).toLowerCase();
    if (t === '' || t === 'yes' || t === 'true' || t === '1') return true;
    if (t === 'no' || t === 'false' || t === '0') return false;
    this.problems.push(`Available must be yes or no, true or false, 1 or 0 (found "${shown(t)}")`);
    return true;
  }

  notes(): string[] {
    const t = this.text('notes', MAX_NOTE_LENGTH * MAX_NOTES, false);
    if (t === null) return [];
    const notes = t.split(';').map((n) => n.trim()).filter((n) => n !== '');
    if (notes.length > MAX_NOTES) this.problems.push(`Notes holds more than ${MAX_NOTES} notes`);
    if (notes.some((n) => n.length > MAX_NOTE_LENGTH)) this.problems.push(`A note is longer than ${MAX_NOTE_LENGTH} characters`);
    return notes;
  }
}

// Checks every row against the sheet itself and the menu as it stands. Problems name the sheet
// row; with any problem the plan holds no items.
export function checkImportRows(rows: SheetRow[], known: MenuKnown, newId: () => string = () => crypto.randomUUID()): ImportPlan {
  if (rows.length === 0) return { items: [], problems: [{ row: null, message: 'The sheet has no rows to import' }], newCategories: [] };
  const onMenu = new Set(known.menuNames.map(foldName));
  const categories = new Set(known.categories.map((c) => foldName(c.name)));
  const mains = new Map(known.mainCategories.map((m) => [foldName(m.name), m.name]));
  const firstRow = new Map<string, number>();
  const created = new Map<string, { name: string; main_category: string; row: number }>();
  const problems: RowProblem[] = [];
  const items: ImportItem[] = [];

  // A new category takes the main category of the first row that names one.
  for (const { row, cells } of rows) {
    const category = cellText(cells.category);
    const main = mains.get(foldName(cellText(cells.main_category)));
    const key = foldName(category);
    if (category !== '' && main && !categories.has(key) && !created.has(key)) created.set(key, { name: category, main_category: main, row });
  }

  for (const sheetRow of rows) {
    const c = new RowCheck(sheetRow);
    const name = c.text('name', MAX_NAME_LENGTH, true);
    const price = c.price();
    const category = c.text('category', MAX_NAME_LENGTH, true);
    const main = c.text('main_category', MAX_NAME_LENGTH, false);
    const sku = c.text('sku', MAX_CODE_LENGTH, false);
    const barcode = c.text('barcode', MAX_CODE_LENGTH, false);
    const isAvailable = c.available();
    const notes = c.notes();
    if (name !== null) {
      const key = foldName(name);
      if (onMenu.has(key)) c.problems.push(`${name} is already on the menu`);
      else if (firstRow.has(key)) c.problems.push(`${name} is also in row ${firstRow.get(key)}`);
      else firstRow.set(key, sheetRow.row);
    }
    if (main !== null && !mains.has(foldName(main))) c.problems.push(`unknown main category ${main}`);
    const fresh = category === null ? undefined : created.get(foldName(category));
    if (category !== null && !categories.has(foldName(category))) {
      if (!fresh) {
        if (main === null) c.problems.push(`the new category ${category} needs a Main Category`);
      } else if (main !== null && mains.has(foldName(main)) && foldName(main) !== foldName(fresh.main_category)) {
        c.problems.push(`the new category ${category} is under ${fresh.main_category} in row ${fresh.row}`);
      }
    }
    for (const message of c.problems) problems.push({ row: sheetRow.row, message: `Row ${sheetRow.row}: ${message}` });
    if (c.problems.length === 0) {
      items.push({
        row: sheetRow.row,
        id: newId(),
        name: name!,
        price: price!,
        category: category!,
        main_category: fresh?.main_category ?? (main === null ? null : mains.get(foldName(main))!),
        sku,
        barcode,
        is_available: isAvailable,
        predefined_notes: notes,
      });
    }
  }
  if (problems.length > 0) return { items: [], problems, newCategories: [] };
  return { items, problems: [], newCategories: [...created.values()].map(({ name, main_category }) => ({ name, main_category })) };
}

// What the import needs to know of the menu as it stands: the cloud's copy (stored here first).
export async function loadMenuKnown(): Promise<MenuKnown> {
  const [menu, categories, mains] = await Promise.all([
    menuService.getCafeMenu(true),
    menuService.getCategories({}),
    menuService.getMainCategories({}),
  ]);
  const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
  return {
    menuNames: list<{ name: string }>(menu.data?.data?.menuItems).map((m) => m.name),
    categories: list<{ name: string }>((categories.data?.data as { categories?: unknown })?.categories),
    mainCategories: list<{ name: string }>((mains.data?.data as { mainCategories?: unknown })?.mainCategories),
  };
}

export class MenuImportError extends Error {
  constructor(
    message: string,
    // No answer came back: the same import id may be sent again.
    readonly retryable: boolean,
    readonly problems: string[] = [],
  ) {
    super(message);
  }
}

export interface ImportOutcome {
  imported: number;
  categoriesCreated: string[];
}

// Sends the checked items under `importId`. A lost answer is asked again once with the same id;
// the cloud answers it with the first outcome.
export async function sendMenuImport(importId: string, items: ImportItem[]): Promise<ImportOutcome> {
  requireOnline(IMPORT_OFFLINE_MESSAGE);
  const body = { import_id: importId, items };
  let lastError: unknown = null;
  for (let attempt = 0; attempt < 2; attempt++) {
    try {
      const res = await api.post(AdminRoutes.menuImport, body, { timeout: IMPORT_TIMEOUT_MS });
      const data = (res.data?.data ?? res.data ?? {}) as { imported?: unknown; categories_created?: unknown };
      const imported = typeof data.imported === 'number' ? data.imported : items.length;
      const created = Array.isArray(data.categories_created) ? data.categories_created.map(String) : [];
      return { imported, categoriesCreated: created };
    } catch (e) {
      lastError = e;
      if (!isRetryableError(e)) {
        const problems = (e as { response?: { data?: { problems?: unknown } } }).response?.data?.problems;
        throw new MenuImportError(failureMessage(e) ?? 'The cloud refused the import.', false, Array.isArray(problems) ? problems.map(String) : []);
      }
      logWarn('[menu import] No answer to the import, asking again:', e);
    }
  }
  throw new MenuImportError(failureMessage(lastError) ?? 'The cloud did not answer, so this import may not have been stored. Try again: an import is never stored twice.', true);
}

// After an import: the menu and the categories as the cloud now has them, stored here.
export async function storeImportedMenu(): Promise<number> {
  invalidateCache(MENU_CACHE_PREFIX);
  const [menu] = await Promise.all([menuService.getCafeMenu(true), menuService.getCategories({}), menuService.getMainCategories({})]);
  return menu.data?.data?.menuItems?.length ?? 0;
}
