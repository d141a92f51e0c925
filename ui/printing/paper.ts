// Which paper each printer has: a saved printer's is in the branch profile, a named one's is this
// till's choice. Everything the UI draws for a printer is drawn at its width, and its job names the
// matching paper so the plugin neither widens nor cuts it.
import { logWarn } from '../data/safeLog';
import { DEFAULT_PAPER, isPrinterPaper, normalizePaper, paperSpec, PAPERS, type PaperSpec, type PrinterPaper } from './paperSizes';
import { findProfilePrinter, getActivePrinterName, isProfilePrinterRef } from './registry';

export { DEFAULT_PAPER, isPrinterPaper, normalizePaper, PAPER_CHOICES, paperSpec, PAPERS, type PaperSpec, type PrinterPaper } from './paperSizes';

// Printers installed on this PC (and raw addresses) are named, not saved for the branch: their paper
// is this till's choice.
export const NAMED_PAPERS_KEY = 'app_printer_papers';

function readNamedPapers(): Record<string, PrinterPaper> {
  let raw: unknown;
  try {
    raw = JSON.parse(localStorage.getItem(NAMED_PAPERS_KEY) ?? '{}');
  } catch {
    return {};
  }
  const out: Record<string, PrinterPaper> = {};
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return out;
  for (const [name, paper] of Object.entries(raw)) if (name.trim() && isPrinterPaper(paper)) out[name.trim()] = paper;
  return out;
}

export function namedPrinterPaper(name: string): PrinterPaper {
  return normalizePaper(readNamedPapers()[String(name ?? '').trim()]);
}

export function setNamedPrinterPaper(name: string, paper: PrinterPaper): void {
  const key = String(name ?? '').trim();
  if (!key || isProfilePrinterRef(key)) return;
  const all = readNamedPapers();
  if (paper === DEFAULT_PAPER) delete all[key];
  else all[key] = paper;
  try {
    localStorage.setItem(NAMED_PAPERS_KEY, JSON.stringify(all));
  } catch (e) {
    logWarn('[printer-paper] could not store the paper choice:', e);
  }
}

// The paper of a printer reference; the empty reference is the active printer.
export function printerPaper(ref: unknown): PaperSpec {
  const r = (typeof ref === 'string' ? ref : '').trim() || getActivePrinterName();
  if (!r) return PAPERS[DEFAULT_PAPER];
  if (isProfilePrinterRef(r)) return paperSpec(findProfilePrinter(r)?.paper);
  return paperSpec(namedPrinterPaper(r));
}
