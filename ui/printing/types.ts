// The receipt elements the renderer draws and the print-job document the printing plugin takes.
export type Align = 'left' | 'center' | 'right';
export type ReceiptElement =
  | { kind: 'title'; text: string }
  | { kind: 'text'; text: string; align?: Align; bold?: boolean; size?: number; large?: boolean }
  | { kind: 'divider' }
  | { kind: 'gap'; height?: number }
  // `wrap`: a cell too long for its share goes on in the same column of further rows instead of
  // ending in "…" (ticket heads and item names, which the kitchen must read whole).
  | { kind: 'row'; cells: string[]; widths: number[]; align?: Align[]; bold?: boolean; size?: number; inverted?: boolean; strike?: boolean; wrap?: boolean }
  | { kind: 'banner'; text: string; size?: number; inverted?: boolean }
  | { kind: 'stripes'; height?: number }
  | { kind: 'box'; lines: BoxLine[] }
  | { kind: 'qr'; modules: boolean[][]; size?: number };
export type BoxLine = { divider: true } | { text: string; bold?: boolean; size?: number };

export interface ImageSection { Image: { data: string; max_width: number; align: 'center'; dithering: boolean; size: 'normal' } }
export interface CutSection { Cut: { mode: 'partial' | 'full'; feed: number } }
export type PrintSection = ImageSection | CutSection | Record<string, unknown>;
export interface PrintJobRequest {
  printer: string;
  paper_size: 'Mm80' | string;
  options: { code_page: number; encode?: string; use_gbk?: boolean };
  sections: PrintSection[];
}
export interface PrinterInfo { name: string; label?: string; interface_type?: string; identifier?: string; status?: string; [k: string]: unknown }
