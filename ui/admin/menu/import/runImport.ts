// The import's steps as the page runs them, each reporting its phase and counts: read the file
// (in a worker), check every row, then send and store.
import {
  checkImportRows,
  loadMenuKnown,
  MAX_IMPORT_FILE_BYTES,
  sendMenuImport,
  storeImportedMenu,
  type ImportItem,
  type ImportOutcome,
  type RowProblem,
} from '../../../services/menuImport';
import { parseInWorker, ReadCancelled, type ParseOptions } from './parseInWorker';
import { TOO_BIG } from './readSheet';

export type ImportPhase = 'reading' | 'checking' | 'sending' | 'saving';

export interface ImportProgress {
  phase: ImportPhase;
  done: number;
  total: number;
  message: string;
}

export interface CheckedSheet {
  problems: RowProblem[];
  items: ImportItem[];
  newCategories: { name: string; main_category: string }[];
  ignoredColumns: string[];
}

const count = (n: number) => n.toLocaleString('en-US');
const sizeText = (bytes: number) => (bytes < 1024 * 1024 ? `${Math.max(1, Math.round(bytes / 1024))} KB` : `${(bytes / 1024 / 1024).toFixed(1)} MB`);

export interface CheckOptions extends Pick<ParseOptions, 'timeLimitMs' | 'makeWorker'> {
  signal?: AbortSignal;
  onProgress?: (p: ImportProgress) => void;
}

function refused(message: string): CheckedSheet {
  return { problems: [{ row: null, message }], items: [], newCategories: [], ignoredColumns: [] };
}

export async function checkSheetFile(file: File, options: CheckOptions = {}): Promise<CheckedSheet> {
  const { signal, onProgress = () => undefined } = options;
  if (file.size > MAX_IMPORT_FILE_BYTES) return refused(TOO_BIG);
  onProgress({ phase: 'reading', done: 0, total: file.size, message: `Reading ${file.name} (${sizeText(file.size)})…` });
  const bytes = await file.arrayBuffer();
  if (signal?.aborted) throw new ReadCancelled();
  const read = await parseInWorker(file.name, bytes, { signal, timeLimitMs: options.timeLimitMs, makeWorker: options.makeWorker });
  if (!read.ok) return refused(read.error);
  const total = read.rows.length;
  onProgress({ phase: 'checking', done: 0, total, message: `Checking ${count(total)} rows…` });
  const known = await loadMenuKnown();
  if (signal?.aborted) throw new ReadCancelled();
  const plan = checkImportRows(read.rows, known);
  onProgress({ phase: 'checking', done: total, total, message: `Checked ${count(total)} rows` });
  return { ...plan, ignoredColumns: read.ignoredColumns };
}

export async function importCheckedItems(
  importId: string,
  items: ImportItem[],
  { onProgress = () => undefined }: { onProgress?: (p: ImportProgress) => void } = {},
): Promise<ImportOutcome> {
  const total = items.length;
  onProgress({ phase: 'sending', done: 0, total, message: `Sending ${count(total)} items…` });
  const outcome = await sendMenuImport(importId, items);
  onProgress({ phase: 'saving', done: 0, total: outcome.imported, message: `Saving ${count(outcome.imported)} items on this till…` });
  const stored = await storeImportedMenu();
  onProgress({ phase: 'saving', done: outcome.imported, total: outcome.imported, message: `Stored the menu of ${count(stored)} items here` });
  return outcome;
}
