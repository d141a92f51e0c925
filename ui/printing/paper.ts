// Paper width per printer: 58 mm rolls print 384 dots, 80 mm ones 576, and some 80 mm printers
// (Epson TM-T88 and its kind) only 512. Everything the UI draws for a printer is drawn at its width,
// and its job names the matching paper so the plugin neither widens nor cuts it.
import { logWarn } from '../data/safeLog';
import { findProfilePrinter, getActivePrinterName, isProfilePrinterRef } from './registry';

export type PrinterPaper = 'mm80_576' | 'mm80_512' | 'mm58_384';

export interface PaperSpec {
  id: PrinterPaper;
  dots: number;
  // The plugin's paper name whose printable width is `dots`.
  paperSize: 'Mm80' | 'Mm72' | 'Mm58';
  // Characters per line of the plugin's text jobs on that paper.
  chars: number;
  // Ticket note and address lines: 40 characters on 576 dots; narrower, as many as fit in bold.
  ticketWrap: number;
  label: string;
  // What a slip prints: plain ASCII, which every code page and printer font has.
  printed: string;
}

export const PAPERS: Record<PrinterPaper, PaperSpec> = {
  mm80_576: { id: 'mm80_576', dots: 576, paperSize: 'Mm80', chars: 48, ticketWrap: 40, label: '80 mm · 576 dots', printed: 'Paper: 80 mm, 576 dots' },
  mm80_512: { id: 'mm80_512', dots: 512, paperSize: 'Mm72', chars: 42, ticketWrap: 34, label: '80 mm · 512 dots', printed: 'Paper: 80 mm, 512 dots' },
  mm58_384: { id: 'mm58_384', dots: 384, paperSize: 'Mm58', chars: 32, ticketWrap: 24, label: '58 mm · 384 dots', printed: 'Paper: 58 mm, 384 dots' },
};

export const PAPER_CHOICES: readonly PaperSpec[] = [PAPERS.mm80_576, PAPERS.mm80_512, PAPERS.mm58_384];
export const DEFAULT_PAPER: PrinterPaper = 'mm80_576';

// Records saved before the field existed, and anything unknown, print as they always did.
export function normalizePaper(v: unknown): PrinterPaper {
  return typeof v === 'string' && Object.prototype.hasOwnProperty.call(PAPERS, v) ? (v as PrinterPaper) : DEFAULT_PAPER;
}

export function isPrinterPaper(v: unknown): v is PrinterPaper {
  return typeof v === 'string' && Object.prototype.hasOwnProperty.call(PAPERS, v);
}

export function paperSpec(paper: unknown): PaperSpec {
  return PAPERS[normalizePaper(paper)];
}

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
