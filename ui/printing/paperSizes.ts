// The papers a receipt printer can have: 58 mm rolls print 384 dots, 80 mm ones 576, and some 80 mm
// printers (Epson TM-T88 and its kind) only 512. What a saved record holds, and what it means.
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
