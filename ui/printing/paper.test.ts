// Paper per printer: what saved and named printers read as, also records saved before the field.
import { beforeEach, describe, expect, it } from 'vitest';
import { DEFAULT_PAPER, NAMED_PAPERS_KEY, namedPrinterPaper, normalizePaper, printerPaper, setNamedPrinterPaper } from './paper';
import { normalizePrinterProfile, PrinterStorageKeys, readPrinterProfile, setMainPrinter } from './registry';

const record = (extra: Record<string, unknown> = {}) => ({ id: 'pp_1', label: 'Counter', transport: 'tcp', match: { ip: '10.0.0.9' }, ...extra });
const storeProfile = (...printers: unknown[]) => localStorage.setItem(PrinterStorageKeys.profile, JSON.stringify({ version: 1, printers }));

beforeEach(() => localStorage.clear());

describe('saved printers', () => {
  it.each([
    ['a record saved before paper widths', {}, undefined, 576, 'Mm80'],
    ['80 mm at 512 dots', { paper: 'mm80_512' }, 'mm80_512', 512, 'Mm72'],
    ['58 mm', { paper: 'mm58_384' }, 'mm58_384', 384, 'Mm58'],
    ['80 mm at 576 dots, written out', { paper: 'mm80_576' }, undefined, 576, 'Mm80'],
    ['a paper this till does not know', { paper: 'mm112' }, undefined, 576, 'Mm80'],
    ['a paper that is not a text', { paper: 512 }, undefined, 576, 'Mm80'],
  ])('%s', (_name, extra, kept, dots, paperSize) => {
    const [normalized] = normalizePrinterProfile({ version: 1, printers: [record(extra)] }).printers;
    expect(normalized.paper).toBe(kept);
    expect(normalized).toMatchObject({ id: 'pp_1', label: 'Counter', transport: 'tcp', match: { ip: '10.0.0.9' } });
    storeProfile(record(extra));
    expect(printerPaper('profile:pp_1')).toMatchObject({ dots, paperSize });
  });

  it('keeps the paper through the stored profile, beside printers without one', () => {
    storeProfile(record({ paper: 'mm80_512' }), record({ id: 'pp_2', label: 'Bar' }));
    expect(readPrinterProfile().printers.map((p) => [p.id, p.paper])).toEqual([
      ['pp_1', 'mm80_512'],
      ['pp_2', undefined],
    ]);
    expect([printerPaper('profile:pp_1').dots, printerPaper('profile:pp_2').dots]).toEqual([512, 576]);
    // A removed printer prints at the default width.
    expect(printerPaper('profile:pp_gone').dots).toBe(576);
  });
});

describe('named printers', () => {
  it('stores a named printer\'s paper on this till; the default removes it', () => {
    setNamedPrinterPaper('office', 'mm58_384');
    setNamedPrinterPaper(' tcp://10.0.0.7:9100 ', 'mm80_512');
    expect([namedPrinterPaper('office'), namedPrinterPaper('tcp://10.0.0.7:9100'), namedPrinterPaper('other')]).toEqual(['mm58_384', 'mm80_512', DEFAULT_PAPER]);
    expect([printerPaper('office').paperSize, printerPaper('tcp://10.0.0.7:9100').paperSize, printerPaper('other').paperSize]).toEqual(['Mm58', 'Mm72', 'Mm80']);
    setNamedPrinterPaper('office', 'mm80_576');
    expect(JSON.parse(localStorage.getItem(NAMED_PAPERS_KEY) ?? '{}')).toEqual({ 'tcp://10.0.0.7:9100': 'mm80_512' });
  });

  it('a saved printer\'s reference is not a name: its paper lives in the branch profile', () => {
    setNamedPrinterPaper('profile:pp_1', 'mm58_384');
    expect(localStorage.getItem(NAMED_PAPERS_KEY)).toBeNull();
  });

  it.each([['not JSON', '{'], ['a list', '["mm58_384"]'], ['odd entries', '{"a":"mm99","b":7,"":"mm58_384"}']])('ignores stored choices that are %s', (_name, stored) => {
    localStorage.setItem(NAMED_PAPERS_KEY, stored);
    expect(['a', 'b', ''].map(namedPrinterPaper)).toEqual([DEFAULT_PAPER, DEFAULT_PAPER, DEFAULT_PAPER]);
  });

  it('the empty reference is the active printer', () => {
    setNamedPrinterPaper('office', 'mm58_384');
    expect(printerPaper('').dots).toBe(576);
    setMainPrinter('office');
    expect(printerPaper('').dots).toBe(384);
    expect(normalizePaper(undefined)).toBe('mm80_576');
  });
});
