// The two text slips of the printer settings: the identity slip (which physical printer is this?)
// and the test page of a printer installed on this PC. Both are text jobs in windows-1252, so
// every text is first brought into that code page.
import { formatDateTime } from '../../data/dateTime';
import { paperSpec, printerPaper, type PaperSpec } from '../paper';
import { tcpAddressOf } from '../printerAddress';
import { print_thermal_printer, profileRef, type DiscoveredDevice, type ProfilePrinter } from '../registry';
import type { PrintJobRequest, PrintSection } from '../types';

export type IdentityTarget = ProfilePrinter | DiscoveredDevice;

const RULE = '-'.repeat(32);
const DEFAULT_PORT = 9100;

function isSaved(target: IdentityTarget): target is ProfilePrinter {
  return 'transport' in target;
}

function usbId(v: string | null | undefined): string {
  const t = (v ?? '').trim();
  return t ? t.toUpperCase() : '????';
}

export function printerIdentityLines(printerOrDevice: IdentityTarget): string[] {
  const saved = isSaved(printerOrDevice);
  if (saved && printerOrDevice.transport === 'queue') return [`Print queue ${printerOrDevice.address ?? ''}`];
  const network = saved ? printerOrDevice.transport === 'tcp' : printerOrDevice.kind === 'tcp';
  const m = saved ? printerOrDevice.match : null;
  const d = saved ? null : printerOrDevice;
  const field = (k: 'mac' | 'ip' | 'vid' | 'pid' | 'serial' | 'manufacturer' | 'product'): string => {
    const v = m ? m[k] : (d as Record<string, unknown> | null)?.[k];
    return typeof v === 'string' ? v.trim() : '';
  };
  if (network) {
    const ip = field('ip');
    const host = ip || (saved ? (tcpAddressOf(printerOrDevice.address)?.host ?? '') : '');
    const lines = [field('mac') ? `MAC ${field('mac').toUpperCase()}` : `MAC unknown (matched by ${ip ? 'IP' : 'address'})`];
    const port = m ? m.port : d?.kind === 'tcp' ? d.port : undefined;
    if (host) lines.push(`${ip ? 'IP' : 'Host'} ${host}${typeof port === 'number' && port > 0 && port !== DEFAULT_PORT ? `:${port}` : ''}`);
    return lines;
  }
  const lines = [`USB ${usbId(field('vid'))}:${usbId(field('pid'))}`];
  const model = [field('manufacturer'), field('product')].filter(Boolean).join(' ');
  if (model) lines.push(model);
  lines.push(field('serial') ? `Serial ${field('serial')}` : 'No serial (matched by model)');
  return lines;
}

// windows-1252 is Latin-1 with these in place of the C1 controls.
const CP1252_EXTRA = new Set('€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ');

// A character the code page cannot carry prints as "?" instead of the bytes of its UTF-8 form.
export function toCodePageText(text: string): string {
  let out = '';
  for (const ch of text) {
    const c = ch.codePointAt(0) ?? 0;
    out += c === 0x0a || (c >= 0x20 && c < 0x7f) || (c >= 0xa0 && c <= 0xff) || CP1252_EXTRA.has(ch) ? ch : '?';
  }
  return out;
}

// Plain ASCII: a locale's own format may hold characters the code page lacks (U+202F, say).
export function slipDateTime(at: Date): string {
  return formatDateTime(at);
}

function text(value: string, align: 'center' | 'left'): PrintSection {
  return { Text: { text: toCodePageText(value), styles: { align } } };
}

function cell(value: string): { text: string } {
  return { text: toCodePageText(value) };
}

function textJob(printer: string, paper: PaperSpec, sections: PrintSection[]): PrintJobRequest {
  return { printer, paper_size: paper.paperSize, options: { code_page: 6, encode: 'WINDOWS_1252' }, sections };
}

// Says on paper which width the printer is set up for, so a wrong choice shows on the slip.
export function paperLine(paper: PaperSpec): string {
  return paper.printed;
}

const ENDING: PrintSection[] = [{ Feed: { feed_type: 'lines', value: 3 } }, { Cut: { mode: 'partial', feed: 0 } }];

// A device not saved yet has no paper choice: it prints at the default width.
export function identitySlipJob(target: IdentityTarget, nameLine: string, at: Date): PrintJobRequest {
  const printer = isSaved(target) ? profileRef(target.id) : target.address;
  const paper = paperSpec(isSaved(target) ? target.paper : undefined);
  return textJob(printer, paper, [
    { Title: { text: 'PRINTER IDENTITY' } },
    text(nameLine, 'center'),
    text(RULE, 'center'),
    ...printerIdentityLines(target).map((line) => text(line, 'left')),
    text(paperLine(paper), 'left'),
    text(RULE, 'center'),
    text(slipDateTime(at), 'center'),
    ...ENDING,
  ]);
}

// A saved printer prints through its reference (found again by its hardware); a device not saved
// yet straight at the address the scan found it at.
export function printIdentitySlip(target: IdentityTarget, nameLine: string): Promise<void> {
  return print_thermal_printer(identitySlipJob(target, nameLine, new Date()));
}

export function testPageJob(printerName: string, displayName: string, at: Date, paper: PaperSpec = printerPaper(printerName)): PrintJobRequest {
  const row = (item: string, status: string) => [cell(item), cell(status)];
  return textJob(printerName, paper, [
    { Title: { text: 'PRINTER TEST' } },
    text(`Printer: ${displayName}`, 'center'),
    text(paperLine(paper), 'center'),
    text(RULE, 'center'),
    {
      Table: {
        columns: 2,
        // The plugin wants the widths to fill the paper's line exactly.
        column_widths: [paper.chars - 12, 12],
        truncate: true,
        header: [cell('Item'), cell('Status')],
        // "OK" alone: a check mark is not in the code page.
        body: [row('Connection', 'OK'), row('Paper Feed', 'OK'), row('Cut Mode', 'Partial')],
      },
    },
    text(RULE, 'center'),
    text(`\n${slipDateTime(at)}\n`, 'center'),
    ...ENDING,
  ]);
}

export function printTestPage(printerName: string, displayName: string): Promise<void> {
  return print_thermal_printer(testPageJob(printerName, displayName, new Date()));
}
