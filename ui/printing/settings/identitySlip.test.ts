// The identity slip and the test page as the plugin receives them, and the identity lines that
// tell two printers apart.
import { describe, expect, it } from 'vitest';
import type { DiscoveredDevice, ProfilePrinter } from '../registry';
import { setNamedPrinterPaper } from '../paper';
import { identitySlipJob, printerIdentityLines, slipDateTime, testPageJob, toCodePageText } from './identitySlip';

const saved = (transport: 'tcp' | 'usb', match: ProfilePrinter['match']): ProfilePrinter => ({ id: 'pp_1', label: 'Kitchen', transport, match });
const tcp = (ip: string | null, mac: string | null, port: number | null = 9100): DiscoveredDevice => ({
  kind: 'tcp',
  address: `tcp://${ip}:${port}`,
  ip,
  port,
  mac,
});
const usb = (over: Partial<Extract<DiscoveredDevice, { kind: 'usb' }>> = {}): DiscoveredDevice => ({
  kind: 'usb',
  address: 'usb://\\\\?\\usb#vid_0416&pid_5011#SN1#{28d78fad}',
  vid: '0416',
  pid: '5011',
  serial: null,
  location: null,
  manufacturer: null,
  product: null,
  ...over,
});

describe('identity lines', () => {
  it.each([
    ['a network device with its MAC', tcp('10.0.0.5', '02:ab:00:00:01:0a'), ['MAC 02:AB:00:00:01:0A', 'IP 10.0.0.5']],
    ['a network device without a readable MAC', tcp('10.0.0.5', null), ['MAC unknown (matched by IP)', 'IP 10.0.0.5']],
    ['a network device on another port', tcp('10.0.0.5', null, 9101), ['MAC unknown (matched by IP)', 'IP 10.0.0.5:9101']],
    ['a network device without an IP', tcp(null, '02:ab:00:00:01:0a', null), ['MAC 02:AB:00:00:01:0A']],
    ['a saved network printer', saved('tcp', { mac: 'aa:bb:cc:dd:ee:ff', ip: '192.168.1.9', port: 9100 }), ['MAC AA:BB:CC:DD:EE:FF', 'IP 192.168.1.9']],
    ['a saved network printer on another port', saved('tcp', { ip: '192.168.1.9', port: 6001 }), ['MAC unknown (matched by IP)', 'IP 192.168.1.9:6001']],
    ['a USB device with a serial', usb({ serial: 'SN-77' }), ['USB 0416:5011', 'Serial SN-77']],
    ['a USB device without ids or serial', usb({ vid: null, pid: null }), ['USB ????:????', 'No serial (matched by model)']],
    ['a USB device with its maker and model', usb({ manufacturer: 'Epson', product: 'TM-T20' }), ['USB 0416:5011', 'Epson TM-T20', 'No serial (matched by model)']],
    ['a saved USB printer with a model only', saved('usb', { vid: '0fe6', product: 'POS-80', serial: 'X1' }), ['USB 0FE6:????', 'POS-80', 'Serial X1']],
  ])('%s', (_name, target, lines) => {
    expect(printerIdentityLines(target)).toEqual(lines);
  });
});

const at = new Date(2026, 2, 7, 9, 5);
const center = (text: string) => ({ Text: { text, styles: { align: 'center' } } });
const left = (text: string) => ({ Text: { text, styles: { align: 'left' } } });
const rule = center('-'.repeat(32));
const ending = [{ Feed: { feed_type: 'lines', value: 3 } }, { Cut: { mode: 'partial', feed: 0 } }];
const options = { code_page: 6, encode: 'WINDOWS_1252' };

describe('the slips', () => {
  it('the identity slip of a saved printer goes to its reference; of a device, to its address', () => {
    expect(identitySlipJob(saved('tcp', { mac: 'aa:bb:cc:dd:ee:ff', ip: '192.168.1.9' }), 'Name: Kitchen', at)).toEqual({
      printer: 'profile:pp_1',
      paper_size: 'Mm80',
      options,
      sections: [
        { Title: { text: 'PRINTER IDENTITY' } },
        center('Name: Kitchen'),
        rule,
        left('MAC AA:BB:CC:DD:EE:FF'),
        left('IP 192.168.1.9'),
        left('Paper: 80 mm, 576 dots'),
        rule,
        center('07 Mar 2026 09:05'),
        ...ending,
      ],
    });
    const device = usb({ serial: 'SN-77' });
    const job = identitySlipJob(device, 'Name: Not assigned yet', at);
    expect(job.printer).toBe(device.address);
    expect(job.sections.slice(1, 7)).toEqual([center('Name: Not assigned yet'), rule, left('USB 0416:5011'), left('Serial SN-77'), left('Paper: 80 mm, 576 dots'), rule]);
  });

  it.each([
    ['mm80_576', 'Mm80', 'Paper: 80 mm, 576 dots'],
    ['mm80_512', 'Mm72', 'Paper: 80 mm, 512 dots'],
    ['mm58_384', 'Mm58', 'Paper: 58 mm, 384 dots'],
  ] as const)('the identity slip of a saved printer on %s paper prints for that paper and names it', (paper, size, line) => {
    const job = identitySlipJob({ ...saved('tcp', { ip: '192.168.1.9' }), paper }, 'Name: Kitchen', at);
    expect(job.paper_size).toBe(size);
    expect(job.sections).toContainEqual(left(line));
  });

  it('the test page prints "OK" (the code page has no check mark) in a table as wide as the paper', () => {
    expect(testPageJob('kitchen', 'kitchen', at)).toEqual({
      printer: 'kitchen',
      paper_size: 'Mm80',
      options,
      sections: [
        { Title: { text: 'PRINTER TEST' } },
        center('Printer: kitchen'),
        center('Paper: 80 mm, 576 dots'),
        rule,
        {
          Table: {
            columns: 2,
            column_widths: [36, 12],
            truncate: true,
            header: [{ text: 'Item' }, { text: 'Status' }],
            body: [
              [{ text: 'Connection' }, { text: 'OK' }],
              [{ text: 'Paper Feed' }, { text: 'OK' }],
              [{ text: 'Cut Mode' }, { text: 'Partial' }],
            ],
          },
        },
        rule,
        center('\n07 Mar 2026 09:05\n'),
        ...ending,
      ],
    });
  });

  it.each([
    ['mm80_576', 'Mm80', [36, 12], 'Paper: 80 mm, 576 dots'],
    ['mm80_512', 'Mm72', [30, 12], 'Paper: 80 mm, 512 dots'],
    ['mm58_384', 'Mm58', [20, 12], 'Paper: 58 mm, 384 dots'],
  ] as const)('the test page of a printer on %s paper fills that paper\'s line and names the width', (paper, size, widths, line) => {
    setNamedPrinterPaper('bar', paper);
    const job = testPageJob('bar', 'bar', at);
    expect(job.paper_size).toBe(size);
    expect(job.sections[2]).toEqual(center(line));
    expect((job.sections[4] as { Table: { column_widths: number[] } }).Table.column_widths).toEqual(widths);
  });

  it.each([
    ['Café Bar €5 — “front”', 'Café Bar €5 — “front”'],
    ['ወጥ ቤት Kitchen', '?? ?? Kitchen'],
    ['OK ✓', 'OK ?'],
    ['9:05\u202fPM', '9:05?PM'],
  ])('a name the code page cannot carry prints with "?" in place: %s', (name, printed) => {
    expect(toCodePageText(name)).toBe(printed);
    expect(identitySlipJob(tcp('10.0.0.5', null), `Name: ${name}`, at).sections[1]).toEqual(center(`Name: ${printed}`));
  });

  it('the date and time are plain ASCII', () => {
    expect(slipDateTime(new Date(2026, 11, 31, 23, 59))).toBe('31 Dec 2026 23:59');
  });
});
