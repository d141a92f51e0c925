// What a person may type to name a printer by its address: a network printer (tcp://host[:port],
// or a bare IPv4 address), a USB printer's device node (usb:///dev/usb/lp0, or the path alone) or
// a print queue of this PC. Read once here into the form the print transport takes, with a
// sentence for every address it refuses.
export const DEFAULT_PRINTER_PORT = 9100;

export type PrinterAddress =
  | { kind: 'tcp'; address: string; host: string; port: number; ip: string | null }
  | { kind: 'usb'; address: string; path: string }
  | { kind: 'queue'; address: string; name: string };

export type PrinterAddressReading = { ok: true; value: PrinterAddress } | { ok: false; error: string };

export const ADDRESS_EXAMPLES = 'tcp://192.168.1.50, tcp://192.168.1.50:9100, /dev/usb/lp0 or the name of a print queue';
const EMPTY = `Type the printer's address first, e.g. ${ADDRESS_EXAMPLES}`;
const NO_HOST = 'The address has no host: write it as tcp://192.168.1.50 or tcp://192.168.1.50:9100';
const NO_PATH = 'The address has no device path: write it as usb:///dev/usb/lp0';
const NOT_A_DEVICE = 'A USB printer is named by its device under /dev, e.g. /dev/usb/lp0';
const IPV6 = 'IPv6 addresses cannot be used: give the printer’s IPv4 address, e.g. tcp://192.168.1.50';
const MAX_QUEUE_NAME = 127;

const fail = (error: string): PrinterAddressReading => ({ ok: false, error });

// Four dotted parts of 0-255 without leading zeros; null for anything else.
export function readIpv4(text: string): string | null {
  const parts = text.split('.');
  if (parts.length !== 4) return null;
  for (const p of parts) if (!/^(0|[1-9]\d{0,2})$/.test(p) || Number(p) > 255) return null;
  return text;
}

function looksDotted(text: string): boolean {
  return /^[\d.]+$/.test(text);
}

// RFC 1123 host names: labels of letters, digits and inner hyphens, at most 253 characters.
function isHostName(text: string): boolean {
  if (text.length > 253) return false;
  return text.split('.').every((label) => /^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$/.test(label));
}

function hasControl(text: string): boolean {
  return [...text].some((ch) => {
    const c = ch.codePointAt(0) ?? 0;
    return c < 0x20 || (c >= 0x7f && c < 0xa0);
  });
}

function readTcp(rest: string, typed: string): PrinterAddressReading {
  const hostPort = rest.replace(/\/+$/, '');
  if (hostPort.includes('/') || hostPort.includes('?') || hostPort.includes('#'))
    return fail(`"${typed}" has more than a host and a port: write it as tcp://192.168.1.50:9100`);
  if (hostPort.startsWith('[') || (hostPort.match(/:/g) ?? []).length > 1) return fail(IPV6);
  const colon = hostPort.indexOf(':');
  const host = colon < 0 ? hostPort : hostPort.slice(0, colon);
  const portText = colon < 0 ? '' : hostPort.slice(colon + 1);
  if (!host) return fail(NO_HOST);
  let port = DEFAULT_PRINTER_PORT;
  if (colon >= 0) {
    if (!/^\d{1,5}$/.test(portText) || Number(portText) < 1 || Number(portText) > 65535)
      return fail(`"${portText}" is not a port number: use 1 to 65535 (printers listen on 9100)`);
    port = Number(portText);
  }
  let ip: string | null = null;
  if (looksDotted(host)) {
    ip = readIpv4(host);
    if (!ip) return fail(`${host} is not an IPv4 address: four numbers from 0 to 255, e.g. 192.168.1.50`);
  } else if (!isHostName(host)) {
    return fail(`"${host}" is not a host name or an IPv4 address`);
  }
  const name = ip ?? host.toLowerCase();
  return { ok: true, value: { kind: 'tcp', address: `tcp://${name}:${port}`, host: name, port, ip } };
}

function readUsb(path: string): PrinterAddressReading {
  if (!path) return fail(NO_PATH);
  // Only a device node: the transport refuses anything else too, and says less.
  if (!path.startsWith('/dev/') || path.split('/').some((p) => p === '..' || p === '.') || /\s/.test(path) || hasControl(path) || path.endsWith('/'))
    return fail(NOT_A_DEVICE);
  return { ok: true, value: { kind: 'usb', address: `usb://${path}`, path } };
}

// CUPS takes any printable name without blanks, "/", "\", "#" or quotes, up to 127 characters.
function readQueue(name: string): PrinterAddressReading {
  if (name.length > MAX_QUEUE_NAME) return fail(`A print queue's name has at most ${MAX_QUEUE_NAME} characters`);
  if (/[\s/\\#'"]/.test(name) || hasControl(name))
    return fail(`"${name}" is not a print queue's name (no blanks, "/", "\\", "#" or quotes); a network printer is written tcp://192.168.1.50`);
  return { ok: true, value: { kind: 'queue', address: name, name } };
}

export function parsePrinterAddress(input: string): PrinterAddressReading {
  const typed = (typeof input === 'string' ? input : '').trim();
  if (!typed) return fail(EMPTY);
  const scheme = typed.match(/^([A-Za-z][A-Za-z0-9+.-]*):\/\//);
  if (scheme) {
    const kind = scheme[1].toLowerCase();
    const rest = typed.slice(scheme[0].length);
    if (kind === 'tcp' || kind === 'socket') return readTcp(rest, typed);
    if (kind === 'usb') return readUsb(rest);
    return fail(`${kind}:// printers cannot be added here: use tcp://, a USB device such as /dev/usb/lp0, or a print queue of this PC`);
  }
  if (typed.startsWith('/')) return readUsb(typed);
  if (/^[\d.]+(:.*)?$/.test(typed)) return readTcp(typed, typed);
  return readQueue(typed);
}

// How the address reads back on screen: the host and a port other than 9100, the path, the queue.
export function printerAddressLabel(a: PrinterAddress): string {
  if (a.kind === 'tcp') return a.port === DEFAULT_PRINTER_PORT ? a.host : `${a.host}:${a.port}`;
  if (a.kind === 'usb') return a.path;
  return a.name;
}

// A network address as a saved printer keeps it, read back; null for any other.
export function tcpAddressOf(address: string | undefined): Extract<PrinterAddress, { kind: 'tcp' }> | null {
  const read = address ? parsePrinterAddress(address) : null;
  return read?.ok && read.value.kind === 'tcp' ? read.value : null;
}
