// Reading what a person types as a printer's address: every kind the print transport takes, and
// a sentence of its own for each address it refuses.
import { describe, expect, it } from 'vitest';
import { parsePrinterAddress, printerAddressLabel } from './printerAddress';

describe('addresses a printer can be added by', () => {
  it.each([
    ['an IPv4 address alone', 'tcp://192.168.1.50', 'tcp://192.168.1.50:9100', '192.168.1.50'],
    ['a port', 'tcp://192.168.1.50:9101', 'tcp://192.168.1.50:9101', '192.168.1.50:9101'],
    ['blanks, a capital scheme and a trailing slash', '  TCP://10.0.0.7:9100/ ', 'tcp://10.0.0.7:9100', '10.0.0.7'],
    ['CUPS’s socket:// form', 'socket://10.0.0.7:9100', 'tcp://10.0.0.7:9100', '10.0.0.7'],
    ['a bare IPv4 address', '10.0.0.7', 'tcp://10.0.0.7:9100', '10.0.0.7'],
    ['a bare IPv4 address and port', '127.0.0.1:40123', 'tcp://127.0.0.1:40123', '127.0.0.1:40123'],
    ['a host name, lower-cased', 'tcp://Kitchen-Printer.local', 'tcp://kitchen-printer.local:9100', 'kitchen-printer.local'],
    ['a USB device', 'usb:///dev/usb/lp0', 'usb:///dev/usb/lp0', '/dev/usb/lp0'],
    ['a USB device path alone', '/dev/usb/lp1', 'usb:///dev/usb/lp1', '/dev/usb/lp1'],
    ['a print queue', 'Kitchen_TM-T20', 'Kitchen_TM-T20', 'Kitchen_TM-T20'],
    ['a print queue with a dot and letters beyond ASCII', 'bar.ኩሽና', 'bar.ኩሽና', 'bar.ኩሽና'],
  ])('%s: %j', (_name, typed, address, label) => {
    const read = parsePrinterAddress(typed);
    if (!read.ok) throw new Error(read.error);
    expect(read.value.address).toBe(address);
    expect(printerAddressLabel(read.value)).toBe(label);
  });

  it('keeps the IP of a network address, and none for a host name', () => {
    expect(parsePrinterAddress('tcp://192.168.1.50:9101')).toEqual({
      ok: true,
      value: { kind: 'tcp', address: 'tcp://192.168.1.50:9101', host: '192.168.1.50', port: 9101, ip: '192.168.1.50' },
    });
    expect(parsePrinterAddress('tcp://printer.local')).toMatchObject({ ok: true, value: { kind: 'tcp', ip: null, port: 9100 } });
    expect(parsePrinterAddress('/dev/usb/lp0')).toEqual({ ok: true, value: { kind: 'usb', address: 'usb:///dev/usb/lp0', path: '/dev/usb/lp0' } });
    expect(parsePrinterAddress('office')).toEqual({ ok: true, value: { kind: 'queue', address: 'office', name: 'office' } });
  });
});

describe('addresses refused, each with its reason', () => {
  it.each([
    ['nothing typed', '   ', "Type the printer's address first, e.g. tcp://192.168.1.50, tcp://192.168.1.50:9100, /dev/usb/lp0 or the name of a print queue"],
    ['no host', 'tcp://', 'The address has no host: write it as tcp://192.168.1.50 or tcp://192.168.1.50:9100'],
    ['a port alone', 'tcp://:9100', 'The address has no host: write it as tcp://192.168.1.50 or tcp://192.168.1.50:9100'],
    ['a port out of range', 'tcp://192.168.1.50:99999', '"99999" is not a port number: use 1 to 65535 (printers listen on 9100)'],
    ['port 0', 'tcp://192.168.1.50:0', '"0" is not a port number: use 1 to 65535 (printers listen on 9100)'],
    ['a port that is no number', 'tcp://192.168.1.50:ab', '"ab" is not a port number: use 1 to 65535 (printers listen on 9100)'],
    ['an empty port', '192.168.1.50:', '"" is not a port number: use 1 to 65535 (printers listen on 9100)'],
    ['an octet over 255', 'tcp://192.168.1.300', '192.168.1.300 is not an IPv4 address: four numbers from 0 to 255, e.g. 192.168.1.50'],
    ['three octets', '192.168.1', '192.168.1 is not an IPv4 address: four numbers from 0 to 255, e.g. 192.168.1.50'],
    ['a leading zero', 'tcp://192.168.01.5', '192.168.01.5 is not an IPv4 address: four numbers from 0 to 255, e.g. 192.168.1.50'],
    ['a blank in the host', 'tcp://my printer', '"my printer" is not a host name or an IPv4 address'],
    ['an underscore in a host name', 'tcp://my_printer.local', '"my_printer.local" is not a host name or an IPv4 address'],
    ['a path after the port', 'tcp://192.168.1.50:9100/queue', '"tcp://192.168.1.50:9100/queue" has more than a host and a port: write it as tcp://192.168.1.50:9100'],
    ['IPv6', 'tcp://[fe80::1]:9100', 'IPv6 addresses cannot be used: give the printer’s IPv4 address, e.g. tcp://192.168.1.50'],
    ['another scheme', 'ipp://192.168.1.50/ipp/print', 'ipp:// printers cannot be added here: use tcp://, a USB device such as /dev/usb/lp0, or a print queue of this PC'],
    ['http', 'HTTP://printer', 'http:// printers cannot be added here: use tcp://, a USB device such as /dev/usb/lp0, or a print queue of this PC'],
    ['usb:// with nothing after it', 'usb://', 'The address has no device path: write it as usb:///dev/usb/lp0'],
    ['a USB path outside /dev', 'usb:///home/cashier/notes.txt', 'A USB printer is named by its device under /dev, e.g. /dev/usb/lp0'],
    ['a path climbing out of /dev', '/dev/../etc/passwd', 'A USB printer is named by its device under /dev, e.g. /dev/usb/lp0'],
    ['a relative USB path', 'usb://lp0', 'A USB printer is named by its device under /dev, e.g. /dev/usb/lp0'],
    ['a file path', '/etc/passwd', 'A USB printer is named by its device under /dev, e.g. /dev/usb/lp0'],
    ['a queue name with a blank', 'Kitchen printer', '"Kitchen printer" is not a print queue\'s name (no blanks, "/", "\\", "#" or quotes); a network printer is written tcp://192.168.1.50'],
    ['a queue name with a slash', 'kitchen/2', '"kitchen/2" is not a print queue\'s name (no blanks, "/", "\\", "#" or quotes); a network printer is written tcp://192.168.1.50'],
    ['a queue name too long', 'q'.repeat(128), "A print queue's name has at most 127 characters"],
  ])('%s: %j', (_name, typed, error) => {
    expect(parsePrinterAddress(typed)).toEqual({ ok: false, error });
  });
});
