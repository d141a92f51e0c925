// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The printer registry over the SQLite test bridge and a real devcloud: discovery, the print
// plugin and its printer list are scripted native commands.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../data/testing/devcloudPerFile';
import { freshCloudLayer, type FreshCloudLayer } from '../data/testing/cloudLayer';
import { deferred, type Deferred } from '../data/testing/deferred';
import { manualTimers, type ManualTimers } from '../data/testing/manualTimers';
import type { PrintJobRequest } from './types';

const cloud = devcloudPerFile();
let layer: FreshCloudLayer;
let reg: typeof import('./registry');
let clock: ManualTimers;

type Args = Record<string, unknown>;
type Handler = (args: Args) => unknown;

// What the scripted native side does; each test sets what it needs.
const native: { discover: Handler; print: Handler; list: Handler; check: Handler } = {
  discover: () => emptyScan(),
  print: () => null,
  list: () => [],
  check: (a) => ({ address: a.address, kind: null, present: null }),
};

function emptyScan(extra: Partial<Record<string, unknown>> = {}) {
  return { network: [], usb: [], scanned_networks: ['192.168.1.0/24'], direct_cable: false, warnings: [], ...extra };
}

function net(ip: string, mac: string | null) {
  return { address: `tcp://${ip}:9100`, ip, port: 9100, mac };
}

function usb(path: string, vid: string, pid: string, serial: string | null, location: string | null) {
  return { address: `usb://${path}`, vid, pid, serial, location, manufacturer: null, product: null };
}

// Lets every pending promise and bridge round trip run.
async function settle() {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
}

function calls(cmd: string) {
  return layer.bridge.calls.filter((c) => c.cmd === cmd);
}

const DISCOVER = 'discover_printers';
const PRINT = 'plugin:thermal-printer|print_thermal_printer';
const LIST = 'plugin:thermal-printer|list_thermal_printers';
const CHECK = 'check_printer';

function printedTo(): string[] {
  return calls(PRINT).map((c) => (c.args.printJobRequest as { printer: string }).printer);
}

function job(printer: string, tag = 'a'): PrintJobRequest {
  return { printer, paper_size: 'Mm80', options: { code_page: 0 }, sections: [{ Cut: { mode: 'partial', feed: 3 } }, { tag }] };
}

function storeProfile(printers: unknown[]) {
  localStorage.setItem('app_printer_profile', JSON.stringify({ version: 1, printers }));
}

const kitchen = { id: 'pp_k', label: 'Kitchen', transport: 'tcp', match: { mac: 'aa:bb:cc:00:00:01', ip: '192.168.1.9', port: 9100 } };
const barUsb = { id: 'pp_b', label: 'Bar', transport: 'usb', match: { vid: '0416', pid: '5011', serial: 'SN-BAR-1' } };

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  native.discover = () => emptyScan();
  native.print = () => null;
  native.list = () => [];
  native.check = (a) => ({ address: a.address, kind: null, present: null });
  layer = await freshCloudLayer({
    apiBase: cloud.apiBase,
    commands: {
      [DISCOVER]: (a) => native.discover(a),
      [PRINT]: (a) => native.print(a),
      [LIST]: (a) => native.list(a),
      [CHECK]: (a) => native.check(a),
    },
  });
  await layer.enroll();
  layer.session.setSessionUser({ id: 'user-cashier', role: 'cashier' });
  reg = await import('./registry');
  reg.resetPrinterRegistryForTests();
  clock = manualTimers();
  reg.setRegistryClock(clock.now);
  reg.setRegistryTimers(clock);
  await cloud.clearLog();
});

afterEach(() => {
  reg?.resetPrinterRegistryForTests();
  vi.restoreAllMocks();
  layer?.dispose();
});

describe('finding saved printers again', () => {
  const cases = [
    {
      name: 'a network printer saved with its MAC is found by MAC at its new IP, not at its old IP',
      saved: [kitchen],
      found: { network: [net('192.168.1.9', 'aa:bb:cc:00:00:99'), net('192.168.1.50', 'aa:bb:cc:00:00:01')] },
      expected: { pp_k: { address: 'tcp://192.168.1.50:9100', ambiguous: false, verified: true } },
    },
    {
      name: 'a saved MAC and a device without one (no ARP entry) match by the saved IP',
      saved: [kitchen],
      found: { network: [net('192.168.1.9', null)] },
      expected: { pp_k: { address: 'tcp://192.168.1.9:9100', ambiguous: false, verified: true } },
    },
    {
      name: 'a printer saved without a readable MAC is found only at its saved IP',
      saved: [{ ...kitchen, match: { ip: '192.168.1.9', port: 9100 } }],
      found: { network: [net('192.168.1.50', 'aa:bb:cc:00:00:01'), net('192.168.1.9', 'aa:bb:cc:00:00:02')] },
      expected: { pp_k: { address: 'tcp://192.168.1.9:9100', ambiguous: false, verified: true } },
    },
    {
      name: 'a printer saved without a MAC is not found when its IP answers no more',
      saved: [{ ...kitchen, match: { ip: '192.168.1.9' } }],
      found: { network: [net('192.168.1.50', 'aa:bb:cc:00:00:01')] },
      expected: {},
    },
    {
      name: 'twin USB printers without serials or location: the first is ambiguous, the second takes the other',
      saved: [
        { id: 'pp_1', label: 'One', transport: 'usb', match: { vid: '0416', pid: '5011' } },
        { id: 'pp_2', label: 'Two', transport: 'usb', match: { vid: '0416', pid: '5011' } },
      ],
      found: { usb: [usb('a#1', '0416', '5011', null, '6&1&0&1'), usb('b#2', '0416', '5011', null, '6&1&0&2')] },
      expected: {
        pp_1: { address: 'usb://a#1', ambiguous: true, verified: true },
        pp_2: { address: 'usb://b#2', ambiguous: false, verified: true },
      },
    },
    {
      name: 'a USB printer saved with a serial never takes a device with another serial',
      saved: [barUsb],
      found: { usb: [usb('x', '0416', '5011', 'SN-OTHER', 'SN-OTHER'), usb('y', '0416', '5011', null, '6&2&0&1')] },
      expected: {},
    },
    {
      name: 'a USB printer saved with a serial takes the device with that serial wherever it is',
      saved: [barUsb],
      found: { usb: [usb('x', '0416', '5011', 'SN-OTHER', 'SN-OTHER'), usb('z', '0416', '5011', 'SN-BAR-1', 'SN-BAR-1')] },
      expected: { pp_b: { address: 'usb://z', ambiguous: false, verified: true } },
    },
    {
      name: 'a saved location picks its own twin, strongly, before the weak pass',
      saved: [
        { id: 'pp_1', label: 'One', transport: 'usb', match: { vid: '0416', pid: '5011' } },
        { id: 'pp_2', label: 'Two', transport: 'usb', match: { vid: '0416', pid: '5011', location: '6&1&0&1' } },
      ],
      found: { usb: [usb('a', '0416', '5011', null, '6&1&0&1'), usb('b', '0416', '5011', null, '6&1&0&2')] },
      expected: {
        pp_1: { address: 'usb://b', ambiguous: false, verified: true },
        pp_2: { address: 'usb://a', ambiguous: false, verified: true },
      },
    },
    {
      name: 'a printer added by its address and MAC is found by MAC at its new IP, so the scan does not list it twice',
      saved: [{ id: 'pp_a', label: 'Office', transport: 'tcp', address: 'tcp://10.0.0.5:9100', match: { mac: 'aa:bb:cc:00:00:05', ip: '10.0.0.5', port: 9100 } }],
      found: { network: [net('10.0.0.9', 'aa:bb:cc:00:00:05')] },
      expected: { pp_a: { address: 'tcp://10.0.0.9:9100', ambiguous: false, verified: true } },
    },
    {
      name: 'a printer added by its address that no scan finds prints at that address',
      saved: [{ id: 'pp_a', label: 'Office', transport: 'tcp', address: 'tcp://127.0.0.1:40123', match: { ip: '127.0.0.1', port: 40123 } }],
      found: {},
      expected: { pp_a: { address: 'tcp://127.0.0.1:40123', ambiguous: false, verified: false } },
    },
    {
      name: 'a printer added by its address is not sent there while another printer (another MAC) answers at it',
      saved: [{ id: 'pp_a', label: 'Office', transport: 'tcp', address: 'tcp://10.0.0.5:9100', match: { mac: 'aa:bb:cc:00:00:05', ip: '10.0.0.5', port: 9100 } }],
      found: { network: [net('10.0.0.5', 'aa:bb:cc:00:00:77')] },
      expected: {},
    },
    {
      name: "a print server's second port is never the device a scan finds on 9100 of the same box",
      saved: [{ id: 'pp_a', label: 'Bar', transport: 'tcp', address: 'tcp://10.0.0.5:9101', match: { mac: 'aa:bb:cc:00:00:05', ip: '10.0.0.5', port: 9101 } }],
      found: { network: [net('10.0.0.5', 'aa:bb:cc:00:00:05')] },
      expected: { pp_a: { address: 'tcp://10.0.0.5:9101', ambiguous: false, verified: false } },
    },
    {
      name: 'a print queue and a host name are found at their addresses',
      saved: [
        { id: 'pp_q', label: 'Office', transport: 'queue', address: 'office', match: {} },
        { id: 'pp_h', label: 'Hall', transport: 'tcp', address: 'tcp://hall-printer.local:9100', match: { port: 9100 } },
      ],
      found: { network: [net('10.0.0.6', null)] },
      expected: {
        pp_q: { address: 'office', ambiguous: false, verified: false },
        pp_h: { address: 'tcp://hall-printer.local:9100', ambiguous: false, verified: false },
      },
    },
    {
      name: 'a network printer never takes a USB device, nor the other way round',
      saved: [
        { id: 'pp_t', label: 'T', transport: 'tcp', match: { ip: '10.0.0.5' } },
        { id: 'pp_u', label: 'U', transport: 'usb', match: { vid: '0416', pid: '5011' } },
      ],
      found: { network: [net('10.0.0.6', null)], usb: [usb('a', '04b8', '0202', null, null)] },
      expected: {},
    },
  ];

  it.each(cases)('$name', async ({ saved, found, expected }) => {
    storeProfile(saved);
    native.discover = () => emptyScan(found);
    const snap = await reg.discoverPrinters();
    expect(snap.devices.map((d) => d.address)).toEqual([...(found.usb ?? []), ...(found.network ?? [])].map((d) => d.address));
    const got: Record<string, unknown> = {};
    for (const p of saved) {
      const r = reg.getPrinterResolution(p.id);
      if (r) got[p.id] = { address: r.address, ambiguous: r.ambiguous, verified: r.verified };
    }
    expect(got).toEqual(expected);
    const stored = JSON.parse(localStorage.getItem('app_printer_profile_resolved')!);
    expect(stored).toEqual(Object.fromEntries(Object.entries(expected).map(([id, r]) => [id, r.address])));
    expect(reg.countUnresolvedPrinters()).toBe(saved.length - Object.keys(expected).length);
  });

  it('probes the saved IPs as extra hosts, shares one scan between callers, and keeps the devices of a failed scan', async () => {
    storeProfile([kitchen, barUsb, { id: 'pp_x', label: 'X', transport: 'tcp', match: { ip: '10.9.9.9' } }]);
    const first = deferred();
    native.discover = () => first.promise;
    const a = reg.discoverPrinters();
    const b = reg.discoverPrinters();
    first.resolve(emptyScan({ network: [net('192.168.1.9', 'aa:bb:cc:00:00:01')], direct_cable: true }));
    expect(await a).toBe(await b);
    expect(calls(DISCOVER)).toEqual([{ cmd: DISCOVER, args: { extraHosts: ['192.168.1.9', '10.9.9.9'] } }]);
    expect((await a).directCable).toBe(true);

    let seen = 0;
    reg.subscribePrinterProfile(() => {
      seen += 1;
      throw new Error('a faulty listener');
    });
    clock.advance(5_000);
    native.discover = () => Promise.reject('USB enumeration crashed');
    const failed = await reg.discoverPrinters();
    expect(failed).toEqual({
      devices: (await a).devices,
      scannedNetworks: [],
      directCable: false,
      warnings: ['Discovery failed: USB enumeration crashed'],
      at: clock.now(),
    });
    expect(seen).toBe(1);
    expect(reg.getPrinterResolution('pp_k')?.address).toBe('tcp://192.168.1.9:9100');
    expect(console.warn).toHaveBeenCalledWith('[printer-profile] discovery failed:', 'USB enumeration crashed');

    // An answer that is no discovery result is a failed scan too, and odd entries are left out.
    native.discover = () => 'nonsense';
    expect((await reg.discoverPrinters()).warnings).toEqual(['Discovery failed: the scan answered no discovery result']);
    native.discover = () => ({ network: [null, { ip: '1.2.3.4' }, net('192.168.1.9', 'AA:BB:CC:00:00:01')], usb: 'x', warnings: [3, 'w'] });
    const odd = await reg.discoverPrinters();
    expect(odd.devices).toEqual([{ kind: 'tcp', address: 'tcp://192.168.1.9:9100', ip: '192.168.1.9', port: 9100, mac: 'aa:bb:cc:00:00:01' }]);
    expect(odd.warnings).toEqual(['w']);
    expect(reg.profilePrinterForDevice(odd.devices[0])?.id).toBe('pp_k');
  });

  it('a scan asked for while one is going follows it, once for all who ask meanwhile', async () => {
    const first = deferred();
    native.discover = () => first.promise;
    const going = reg.discoverPrinters();
    const asked = [reg.discoverPrinters({ fresh: true }), reg.discoverPrinters({ fresh: true })];
    native.discover = () => emptyScan({ network: [net('192.168.1.30', 'aa:bb:cc:00:00:30')] });
    first.resolve(emptyScan());
    expect((await going).devices).toEqual([]);
    const [x, y] = await Promise.all(asked);
    expect(x).toBe(y);
    expect(x.devices.map((d) => d.address)).toEqual(['tcp://192.168.1.30:9100']);
    expect(calls(DISCOVER)).toHaveLength(2);
  });

  it('makes a saved printer from an address and what answers there, and knows that address saved', async () => {
    const { parsePrinterAddress } = await import('./printerAddress');
    const at = (typed: string) => {
      const r = parsePrinterAddress(typed);
      if (!r.ok) throw new Error(r.error);
      return r.value;
    };
    const tcp = reg.newAddressPrinter(at('tcp://10.0.0.5'), ' Office ', { kind: 'tcp', present: true, mac: 'AA:BB:CC:00:00:05' });
    expect(tcp).toEqual({
      id: expect.stringMatching(/^pp_/),
      label: 'Office',
      transport: 'tcp',
      match: { ip: '10.0.0.5', port: 9100, mac: 'aa:bb:cc:00:00:05' },
      address: 'tcp://10.0.0.5:9100',
      created_at: new Date(clock.now()).toISOString(),
    });
    expect(reg.newAddressPrinter(at('tcp://hall.local:9101'), 'Hall', { kind: null, present: null }).match).toEqual({ port: 9101 });
    const found = { kind: 'usb', present: true, vid: '0416', pid: '5011', serial: 'SN1', location: '1-1.2' };
    expect(reg.newAddressPrinter(at('/dev/usb/lp0'), 'Bar', found)).toMatchObject({
      transport: 'usb',
      address: 'usb:///dev/usb/lp0',
      match: { vid: '0416', pid: '5011', serial: 'SN1', location: '1-1.2' },
    });
    expect(reg.newAddressPrinter(at('/dev/usb/lp0'), 'Bar', { ...found, present: false }).match).toEqual({});
    expect(reg.newAddressPrinter(at('office'), 'Office', null)).toMatchObject({ transport: 'queue', address: 'office', match: {} });

    storeProfile([kitchen, tcp]);
    expect(reg.savedPrinterAt(at('192.168.1.9'))?.id).toBe('pp_k');
    expect(reg.savedPrinterAt(at('tcp://10.0.0.5:9100'))?.id).toBe(tcp.id);
    expect(reg.savedPrinterAt(at('tcp://10.0.0.5:9101'))).toBeUndefined();
    expect(reg.savedPrinterAt(at('office'))).toBeUndefined();
  });

  it('keys devices by their hardware and makes saved printers from them', () => {
    const t = { kind: 'tcp', address: 'tcp://10.0.0.5:9100', ip: '10.0.0.5', port: 9100, mac: 'aa:bb:cc:00:00:01' } as const;
    const u = { kind: 'usb', address: 'usb://p', vid: '0416', pid: '5011', serial: null, location: 'L', manufacturer: null, product: null } as const;
    expect(reg.deviceIdentityKey(t)).toBe('tcp:mac:aa:bb:cc:00:00:01');
    expect(reg.deviceIdentityKey({ ...t, mac: null })).toBe('tcp:ip:10.0.0.5');
    expect(reg.deviceIdentityKey(u)).toBe('usb:0416:5011:loc:L');
    expect(reg.deviceIdentityKey({ ...u, serial: 'S1' })).toBe('usb:0416:5011:sn:S1');
    expect(reg.deviceIdentityKey({ ...u, location: null })).toBe('usb:0416:5011:loc:');
    const p = reg.newProfilePrinter({ ...t, mac: 'AA:BB:CC:00:00:01' }, '  ');
    expect(p).toEqual({
      id: expect.stringMatching(/^pp_[0-9a-z]+_[0-9a-z]{6}$/),
      label: 'Printer',
      transport: 'tcp',
      match: { mac: 'aa:bb:cc:00:00:01', ip: '10.0.0.5', port: 9100 },
      created_at: new Date(clock.now()).toISOString(),
    });
    expect(p.id.split('_')[1]).toBe(clock.now().toString(36));
    expect(reg.newProfilePrinter(u, ' Bar ')).toMatchObject({ label: 'Bar', transport: 'usb', match: { vid: '0416', pid: '5011', location: 'L' } });
  });
});

describe('the saved profile as stored', () => {
  it.each([
    ['missing', null, []],
    ['unreadable', '{not json', []],
    ['a list', '[1,2]', []],
    ['printers not a list', JSON.stringify({ printers: { a: 1 } }), []],
    [
      'entries rebuilt',
      JSON.stringify({
        version: 7,
        printers: [
          null,
          { id: '  ', transport: 'tcp' },
          { id: 'p1', transport: 'serial' },
          {
            id: ' p2 ',
            label: '  ',
            transport: 'tcp',
            extra: 1,
            match: { mac: ' AA:BB:CC:DD:EE:FF ', ip: ' 10.0.0.5 ', port: -1, serial: '', vid: 42 },
            created_at: '2026-01-01T00:00:00.000Z',
          },
          { id: 'p2', transport: 'usb' },
          { id: 'p3', label: ' Bar ', transport: 'usb', match: { vid: ' 04B8 ', pid: '0E15', serial: ' S ', location: ' L ', product: ' P ', manufacturer: ' M ', port: 9100 } },
          { id: 'q1', label: 'Office', transport: 'queue', address: ' office ' },
          { id: 'q2', transport: 'queue', address: 'tcp://10.0.0.5' },
          { id: 'q3', transport: 'queue' },
          { id: 'a1', label: 'Hall', transport: 'tcp', address: 'TCP://10.0.0.8', match: { ip: '10.0.0.8', port: 9100 } },
          { id: 'a2', label: 'Stray', transport: 'usb', address: 'usb:///etc/passwd', match: { vid: '0416', pid: '5011' } },
        ],
      }),
      [
        { id: 'p2', label: 'Printer', transport: 'tcp', match: { mac: 'aa:bb:cc:dd:ee:ff', ip: '10.0.0.5' }, created_at: '2026-01-01T00:00:00.000Z' },
        {
          id: 'p3',
          label: 'Bar',
          transport: 'usb',
          match: { vid: '04b8', pid: '0e15', serial: 'S', location: 'L', product: 'P', manufacturer: 'M', port: 9100 },
        },
        { id: 'q1', label: 'Office', transport: 'queue', match: {}, address: 'office' },
        { id: 'a1', label: 'Hall', transport: 'tcp', match: { ip: '10.0.0.8', port: 9100 }, address: 'tcp://10.0.0.8:9100' },
        { id: 'a2', label: 'Stray', transport: 'usb', match: { vid: '0416', pid: '5011' } },
      ],
    ],
  ])('%s', (_name, text, printers) => {
    if (text !== null) localStorage.setItem('app_printer_profile', text);
    expect(reg.readPrinterProfile()).toEqual({ version: 1, printers });
  });

  it('a save before the first scan still tells the listeners; after a scan they hear it once', async () => {
    let heard = 0;
    reg.subscribePrinterProfile(() => (heard += 1));
    layer.setOnline(false);
    await reg.savePrinterProfile({ version: 1, printers: [kitchen] });
    expect([heard, reg.getDiscoverySnapshot()]).toEqual([1, null]);
    await reg.discoverPrinters();
    await reg.savePrinterProfile({ version: 1, printers: [kitchen, barUsb] });
    expect(heard).toBe(3);
  });

  it('names references, finds saved printers, and forgets resolutions of removed ones', async () => {
    storeProfile([kitchen, barUsb]);
    native.discover = () => emptyScan({ network: [net('192.168.1.9', 'aa:bb:cc:00:00:01')], usb: [usb('z', '0416', '5011', 'SN-BAR-1', null)] });
    await reg.discoverPrinters();
    expect(reg.isProfilePrinterRef('profile:pp_k')).toBe(true);
    expect(reg.isProfilePrinterRef('Kitchen')).toBe(false);
    expect(reg.profileRef('pp_k')).toBe('profile:pp_k');
    expect(reg.findProfilePrinter('profile:pp_b')?.label).toBe('Bar');
    expect(reg.findProfilePrinter('pp_b')?.label).toBe('Bar');
    expect(reg.printerDisplayName('profile:pp_k')).toBe('Kitchen');
    expect(reg.printerDisplayName('profile:gone')).toBe('Removed printer');
    expect(reg.printerDisplayName('EPSON TM-T20')).toBe('EPSON TM-T20');
    expect(reg.listResolvedProfilePrinters()).toEqual([
      { ref: 'profile:pp_k', label: 'Kitchen', address: 'tcp://192.168.1.9:9100' },
      { ref: 'profile:pp_b', label: 'Bar', address: 'usb://z' },
    ]);
    native.discover = () => new Promise(() => undefined);
    layer.setOnline(false);
    await reg.savePrinterProfile({ version: 1, printers: [barUsb] });
    expect(reg.getPrinterResolution('pp_k')).toBeUndefined();
    expect(JSON.parse(localStorage.getItem('app_printer_profile_resolved')!)).toEqual({ pp_b: 'usb://z' });
  });
});

describe('freshness before a job', () => {
  it('right after start a job goes to the stored address while a scan runs in the background', async () => {
    storeProfile([kitchen]);
    localStorage.setItem('app_printer_profile_resolved', JSON.stringify({ pp_k: 'tcp://192.168.1.77:9100', gone: 'tcp://1.1.1.1:9100', pp_x: '' }));
    const scan = deferred();
    native.discover = () => scan.promise;
    await reg.print_thermal_printer(job('profile:pp_k'));
    expect(printedTo()).toEqual(['tcp://192.168.1.77:9100']);
    expect(calls(DISCOVER)).toHaveLength(1);
    expect(reg.getPrinterResolution('pp_k')).toEqual({ address: 'tcp://192.168.1.77:9100', ambiguous: false, verified: false });
    expect(reg.getPrinterResolution('gone')).toBeUndefined();
    scan.resolve(emptyScan({ network: [net('192.168.1.9', 'aa:bb:cc:00:00:01')] }));
    await settle();
    expect(reg.getPrinterResolution('pp_k')).toMatchObject({ address: 'tcp://192.168.1.9:9100', verified: true });
    await reg.print_thermal_printer(job('profile:pp_k'));
    expect(printedTo()).toEqual(['tcp://192.168.1.77:9100', 'tcp://192.168.1.9:9100']);
    expect(calls(DISCOVER)).toHaveLength(1);
  });

  it.each([
    { age: 25_000, foundAgain: true, scans: 2, outcome: 'printed' },
    { age: 25_000, foundAgain: false, scans: 2, outcome: 'not found' },
    { age: 10_000, foundAgain: true, scans: 1, outcome: 'not found' },
  ])('an unresolved printer and a snapshot $age ms old (found again: $foundAgain): $scans scans, $outcome', async ({ age, foundAgain, scans, outcome }) => {
    storeProfile([kitchen]);
    await reg.discoverPrinters();
    expect(reg.getPrinterResolution('pp_k')).toBeUndefined();
    clock.advance(age);
    native.discover = () => emptyScan(foundAgain ? { network: [net('192.168.1.9', 'aa:bb:cc:00:00:01')] } : {});
    const sent = reg.print_thermal_printer(job('profile:pp_k'));
    if (outcome === 'printed') {
      await sent;
      expect(printedTo()).toEqual(['tcp://192.168.1.9:9100']);
    } else {
      await expect(sent).rejects.toBeInstanceOf(reg.PrinterNotFoundError);
      expect(printedTo()).toEqual([]);
    }
    expect(calls(DISCOVER)).toHaveLength(scans);
  });

  it('right after start a printer known by its address alone prints at the address the profile holds now, not the stored one', async () => {
    storeProfile([{ id: 'pp_d', label: 'Demo', transport: 'tcp', address: 'tcp://127.0.0.1:40200', match: { ip: '127.0.0.1', port: 40200 } }]);
    localStorage.setItem('app_printer_profile_resolved', JSON.stringify({ pp_d: 'tcp://127.0.0.1:40100' }));
    native.discover = () => new Promise(() => undefined);
    await reg.print_thermal_printer(job('profile:pp_d'));
    expect(printedTo()).toEqual(['tcp://127.0.0.1:40200']);
  });

  it('scans before the first job when nothing is known yet, and never for an empty profile', async () => {
    await reg.ensurePrinterScanFresh();
    expect(calls(DISCOVER)).toHaveLength(0);
    storeProfile([kitchen]);
    native.discover = () => emptyScan({ network: [net('192.168.1.9', 'aa:bb:cc:00:00:01')] });
    await reg.print_thermal_printer(job('profile:pp_k'));
    expect(calls(DISCOVER)).toHaveLength(1);
    expect(printedTo()).toEqual(['tcp://192.168.1.9:9100']);
  });
});

describe('PrinterNotFoundError', () => {
  it.each([
    [
      'a network printer, with the reset hint',
      [kitchen],
      'profile:pp_k',
      'Kitchen',
      'tcp',
      'Printer "Kitchen" not found — check that it is switched on and its cable is connected. If it worked before, it may have reset to factory settings: switch it off, hold FEED while switching it on to print a self-test page, and check its IP.',
    ],
    ['a USB printer', [barUsb], 'profile:pp_b', 'Bar', 'usb', 'Printer "Bar" not found — check that it is switched on and its cable is connected.'],
    ['a removed printer', [kitchen], 'profile:pp_gone', 'Removed printer', undefined, 'Printer "Removed printer" not found — check that it is switched on and its cable is connected.'],
  ])('%s', async (_name, saved, ref, label, transport, message) => {
    storeProfile(saved);
    const e = await reg.resolveProfileAddress(ref).catch((err: unknown) => err);
    expect(e).toBeInstanceOf(reg.PrinterNotFoundError);
    expect(e).toBeInstanceOf(Error);
    expect(e).toMatchObject({ name: 'PrinterNotFoundError', label, transport, message });
    await expect(reg.print_thermal_printer(job(ref))).rejects.toThrow(message);
    expect(printedTo()).toEqual([]);
  });
});

describe('sending jobs', () => {
  const unreachable = 'PRINTER_UNREACHABLE: cannot connect to 192.168.1.9:9100: Connection refused';

  it.each([
    {
      name: 'unreachable, then found at a new IP: one forced scan, one second attempt',
      answers: [unreachable, null],
      printer: 'profile:pp_k',
      sentTo: ['tcp://192.168.1.9:9100', 'tcp://192.168.1.60:9100'],
      scans: 2,
      error: null,
    },
    {
      name: 'unreachable twice: never a third attempt',
      answers: [unreachable, 'PRINTER_UNREACHABLE: still gone', null],
      printer: 'profile:pp_k',
      sentTo: ['tcp://192.168.1.9:9100', 'tcp://192.168.1.60:9100'],
      scans: 2,
      error: 'PRINTER_UNREACHABLE: still gone',
    },
    {
      name: 'another failure is passed on at once',
      answers: ['USB printer did not accept the job (check paper / cover)', null],
      printer: 'profile:pp_k',
      sentTo: ['tcp://192.168.1.9:9100'],
      scans: 1,
      error: 'USB printer did not accept the job (check paper / cover)',
    },
    {
      name: 'a device address is sent as it stands and not retried',
      answers: [unreachable, null],
      printer: 'tcp://10.0.0.8:9100',
      sentTo: ['tcp://10.0.0.8:9100'],
      scans: 0,
      error: unreachable,
    },
  ])('$name', async ({ answers, printer, sentTo, scans, error }) => {
    storeProfile([kitchen]);
    const scansAnswers = [net('192.168.1.9', 'aa:bb:cc:00:00:01'), net('192.168.1.60', 'aa:bb:cc:00:00:01')];
    let scan = 0;
    native.discover = () => emptyScan({ network: [scansAnswers[Math.min(scan++, 1)]] });
    let n = 0;
    native.print = () => {
      const a = answers[n++];
      if (a !== null) throw a;
      return null;
    };
    if (printer.startsWith('profile:')) await reg.discoverPrinters();
    const sent = reg.print_thermal_printer(job(printer));
    if (error === null) await sent;
    else await expect(sent).rejects.toBe(error);
    expect(printedTo()).toEqual(sentTo);
    expect(calls(DISCOVER)).toHaveLength(scans);
    // The job itself goes unchanged but for the printer.
    expect(calls(PRINT)[0].args.printJobRequest).toEqual({ ...job(printer), printer: sentTo[0] });
  });

  it('serialises jobs per target and runs two targets side by side; a failed job does not block the next', async () => {
    const waiting: { printer: string; tag: string; done: Deferred }[] = [];
    native.print = (a) => {
      const r = a.printJobRequest as { printer: string; sections: { tag?: string }[] };
      const d = deferred();
      waiting.push({ printer: r.printer, tag: r.sections[1].tag!, done: d });
      return d.promise;
    };
    const k1 = reg.print_thermal_printer(job('Kitchen', 'k1'));
    const k2 = reg.print_thermal_printer(job('Kitchen', 'k2'));
    const k3 = reg.print_thermal_printer(job('Kitchen', 'k3'));
    const b1 = reg.print_thermal_printer(job('Bar', 'b1'));
    await settle();
    expect(waiting.map((w) => w.tag)).toEqual(['k1', 'b1']);
    waiting[0].done.reject('paper out');
    await expect(k1).rejects.toBe('paper out');
    await settle();
    expect(waiting.map((w) => w.tag)).toEqual(['k1', 'b1', 'k2']);
    waiting[2].done.resolve(null);
    await k2;
    await settle();
    expect(waiting.map((w) => w.tag)).toEqual(['k1', 'b1', 'k2', 'k3']);
    waiting[3].done.resolve(null);
    waiting[1].done.resolve(null);
    await Promise.all([k3, b1]);
  });

  it('queues a saved printer\'s job under its address, with jobs sent to that address directly', async () => {
    storeProfile([kitchen]);
    native.discover = () => emptyScan({ network: [net('192.168.1.9', 'aa:bb:cc:00:00:01')] });
    await reg.discoverPrinters();
    const started: string[] = [];
    const first = deferred();
    native.print = (a) => {
      started.push((a.printJobRequest as { sections: { tag: string }[] }).sections[1].tag);
      return started.length === 1 ? first.promise : null;
    };
    const one = reg.print_thermal_printer(job('profile:pp_k', 'one'));
    const two = reg.print_thermal_printer(job('profile:pp_k', 'two'));
    await settle();
    const three = reg.print_thermal_printer(job('tcp://192.168.1.9:9100', 'three'));
    await settle();
    expect(started).toEqual(['one']);
    first.resolve(null);
    await Promise.all([one, two, three]);
    expect(started).toEqual(['one', 'two', 'three']);
  });
});

describe('a saved printer checked at its address before each job', () => {
  const K = 'aa:bb:cc:00:00:01';
  const B = 'aa:bb:cc:00:00:02';
  const tcpAt = (mac: string | null) => (a: Args) => ({ address: a.address, kind: 'tcp', present: mac !== null, mac });
  const usbAt = (rec: Record<string, unknown> | null) => (a: Args) =>
    rec ? { address: a.address, kind: 'usb', present: true, ...rec } : { address: a.address, kind: 'usb', present: false };
  const twinA = { id: 'pp_a', label: 'Kitchen', transport: 'usb', match: { vid: '0416', pid: '5011', location: 'port-1' } };
  const cases = [
    {
      name: 'the same MAC at its address: sent there, no scan',
      saved: [kitchen],
      before: { network: [net('192.168.1.9', K)] },
      check: tcpAt(K),
      after: { network: [] },
      sentTo: ['tcp://192.168.1.9:9100'],
      scans: 0,
      error: null,
    },
    {
      name: 'another MAC at its address (two printers swapped addresses): found again by MAC, never sent to the other',
      saved: [kitchen],
      before: { network: [net('192.168.1.9', K), net('192.168.1.20', B)] },
      check: tcpAt(B),
      after: { network: [net('192.168.1.9', B), net('192.168.1.20', K)] },
      sentTo: ['tcp://192.168.1.20:9100'],
      scans: 1,
      error: null,
    },
    {
      name: 'another MAC at its address and the printer nowhere: the ticket fails, nothing is sent',
      saved: [kitchen],
      before: { network: [net('192.168.1.9', K)] },
      check: tcpAt(B),
      after: { network: [net('192.168.1.9', B)] },
      sentTo: [],
      scans: 1,
      error: 'Printer "Kitchen" not found',
    },
    {
      name: 'no neighbour entry to read: sent to the address as before',
      saved: [kitchen],
      before: { network: [net('192.168.1.9', K)] },
      check: tcpAt(null),
      after: { network: [] },
      sentTo: ['tcp://192.168.1.9:9100'],
      scans: 0,
      error: null,
    },
    {
      name: 'the check itself failing (an older shell): sent to the address as before',
      saved: [kitchen],
      before: { network: [net('192.168.1.9', K)] },
      check: () => {
        throw 'command check_printer not found';
      },
      after: { network: [] },
      sentTo: ['tcp://192.168.1.9:9100'],
      scans: 0,
      error: null,
    },
    {
      name: 'a USB printer with its serial at its node: sent there',
      saved: [barUsb],
      before: { usb: [usb('/dev/usb/lp0', '0416', '5011', 'SN-BAR-1', 'port-1')] },
      check: usbAt({ vid: '0416', pid: '5011', serial: 'SN-BAR-1', location: 'port-1' }),
      after: { usb: [] },
      sentTo: ['usb:///dev/usb/lp0'],
      scans: 0,
      error: null,
    },
    {
      name: 'two USB printers back in the other order: the node holds another serial, the printer is found at the other node',
      saved: [barUsb],
      before: { usb: [usb('/dev/usb/lp0', '0416', '5011', 'SN-BAR-1', 'port-1'), usb('/dev/usb/lp1', '0416', '5011', 'SN-K-2', 'port-2')] },
      check: usbAt({ vid: '0416', pid: '5011', serial: 'SN-K-2', location: 'port-2' }),
      after: { usb: [usb('/dev/usb/lp0', '0416', '5011', 'SN-K-2', 'port-2'), usb('/dev/usb/lp1', '0416', '5011', 'SN-BAR-1', 'port-1')] },
      sentTo: ['usb:///dev/usb/lp1'],
      scans: 1,
      error: null,
    },
    {
      name: 'a USB printer unplugged and plugged in again: its node is gone, it is found at its new one',
      saved: [barUsb],
      before: { usb: [usb('/dev/usb/lp0', '0416', '5011', 'SN-BAR-1', 'port-1')] },
      check: usbAt(null),
      after: { usb: [usb('/dev/usb/lp3', '0416', '5011', 'SN-BAR-1', 'port-1')] },
      sentTo: ['usb:///dev/usb/lp3'],
      scans: 1,
      error: null,
    },
    {
      name: 'identical USB printers without serials, moved to other ports: found again only ambiguously, the ticket fails',
      saved: [twinA],
      before: { usb: [usb('/dev/usb/lp0', '0416', '5011', null, 'port-1'), usb('/dev/usb/lp1', '0416', '5011', null, 'port-2')] },
      check: usbAt({ vid: '0416', pid: '5011', serial: null, location: 'port-3' }),
      after: { usb: [usb('/dev/usb/lp0', '0416', '5011', null, 'port-3'), usb('/dev/usb/lp1', '0416', '5011', null, 'port-4')] },
      sentTo: [],
      scans: 1,
      error: 'several identical printers are connected',
    },
  ];
  it.each(cases)('$name', async ({ saved, before, check, after, sentTo, scans, error }) => {
    storeProfile(saved);
    native.discover = () => emptyScan(before);
    await reg.discoverPrinters();
    const scansBefore = calls(DISCOVER).length;
    native.discover = () => emptyScan(after);
    native.check = check as Handler;
    const ref = `profile:${saved[0].id}`;
    const sent = reg.print_thermal_printer(job(ref));
    if (error === null) await sent;
    else await expect(sent).rejects.toThrow(error);
    expect(printedTo()).toEqual(sentTo);
    expect(calls(DISCOVER).length - scansBefore).toBe(scans);
    expect(calls(CHECK).map((c) => c.args)).toEqual([{ address: before.network?.[0]?.address ?? before.usb?.[0]?.address }]);
  });

  it('a printer added by its address, at a port no scan probes, where another MAC answers: the ticket fails, nothing is sent', async () => {
    const bar = { id: 'pp_a', label: 'Bar', transport: 'tcp', address: 'tcp://10.0.0.5:9101', match: { mac: K, ip: '10.0.0.5', port: 9101 } };
    storeProfile([bar]);
    await reg.discoverPrinters();
    native.check = tcpAt(K);
    await reg.print_thermal_printer(job('profile:pp_a'));
    expect(printedTo()).toEqual(['tcp://10.0.0.5:9101']);
    native.check = tcpAt(B);
    await expect(reg.print_thermal_printer(job('profile:pp_a'))).rejects.toThrow('Printer "Bar" not found');
    expect(printedTo()).toEqual(['tcp://10.0.0.5:9101']);
    expect(calls(CHECK).map((c) => c.args.address)).toEqual(['tcp://10.0.0.5:9101', 'tcp://10.0.0.5:9101']);
  });

  it('a printer saved without a MAC is not checked; device addresses and printer names are not either', async () => {
    storeProfile([{ ...kitchen, match: { ip: '192.168.1.9', port: 9100 } }]);
    native.discover = () => emptyScan({ network: [net('192.168.1.9', K)] });
    await reg.discoverPrinters();
    await reg.print_thermal_printer(job('profile:pp_k'));
    await reg.print_thermal_printer(job('tcp://192.168.1.9:9100'));
    await reg.print_thermal_printer(job('EPSON TM-T20'));
    expect(printedTo()).toEqual(['tcp://192.168.1.9:9100', 'tcp://192.168.1.9:9100', 'EPSON TM-T20']);
    expect(calls(CHECK)).toEqual([]);
  });

  it('a printer that answered its last job is checked without a scan, job after job', async () => {
    storeProfile([kitchen]);
    native.discover = () => emptyScan({ network: [net('192.168.1.9', K)] });
    native.check = tcpAt(K);
    await reg.discoverPrinters();
    for (const tag of ['a', 'b', 'c']) await reg.print_thermal_printer(job('profile:pp_k', tag));
    expect(printedTo()).toEqual(Array(3).fill('tcp://192.168.1.9:9100'));
    expect(calls(CHECK)).toHaveLength(3);
    expect(calls(DISCOVER)).toHaveLength(1);
  });

  it('remembers what each target\'s last job came to, across a restart of the registry', async () => {
    const { lastPrintOutcome } = await import('./printOutcomes');
    storeProfile([kitchen]);
    native.discover = () => emptyScan({ network: [net('192.168.1.9', K)] });
    await reg.discoverPrinters();
    await reg.print_thermal_printer(job('profile:pp_k'));
    native.print = () => {
      throw 'Printing failed on "Bar": Out of paper';
    };
    await expect(reg.print_thermal_printer(job('Bar'))).rejects.toBe('Printing failed on "Bar": Out of paper');
    await expect(reg.print_thermal_printer(job('profile:pp_gone'))).rejects.toThrow('Printer "Removed printer" not found');
    reg.resetPrinterRegistryForTests();
    expect(lastPrintOutcome('profile:pp_k')?.ok).toBe(true);
    expect(lastPrintOutcome('Bar')?.ok).toBe(false);
    expect(lastPrintOutcome('profile:pp_gone')?.ok).toBe(false);
    expect(lastPrintOutcome('Kitchen')).toBeUndefined();
  });
});

describe('listing printers', () => {
  it('lists the found saved printers first, then the plugin list; a failed plugin list leaves the saved ones', async () => {
    storeProfile([kitchen, barUsb]);
    native.discover = () => emptyScan({ network: [net('192.168.1.9', 'aa:bb:cc:00:00:01')] });
    native.list = () => [{ name: 'EPSON TM-T20', interface_type: 'windows' }, 'Plain', { address: 'tcp://10.0.0.3:9100' }, { name: ' ' }, 7];
    expect(await reg.list_thermal_printers()).toEqual([
      { name: 'profile:pp_k', label: 'Kitchen', interface_type: 'shipped', identifier: 'tcp://192.168.1.9:9100', status: 'idle' },
      { name: 'EPSON TM-T20', interface_type: 'windows' },
      { name: 'Plain' },
      { name: 'tcp://10.0.0.3:9100', address: 'tcp://10.0.0.3:9100' },
      { name: ' ' },
    ]);
    expect(calls(LIST)[0].args).toEqual({});
    expect(await reg.listPrinterNames()).toEqual(['profile:pp_k', 'EPSON TM-T20', 'Plain', 'tcp://10.0.0.3:9100']);
    native.list = () => {
      throw 'spooler down';
    };
    expect(await reg.listPrinterNames()).toEqual(['profile:pp_k']);
    expect(console.warn).toHaveBeenCalledWith('[printer-transport] OS printer list failed:', 'spooler down');
    // Said once per start, not on every ticket that lists the printers.
    await reg.listPrinterNames();
    await reg.listPrinterNames();
    expect(vi.mocked(console.warn).mock.calls.filter((c) => c[0] === '[printer-transport] OS printer list failed:')).toHaveLength(1);
  });

  it.each([
    ['a listed name', ' Kitchen ', ['Bar', 'Kitchen'], 'Kitchen', null],
    ['a missing name falls back to the first, with a warning', 'Gone', ['Bar', 'Kitchen'], 'Bar', '[print] Printer "Gone" not found in CUPS; falling back to "Bar". Available: Bar, Kitchen'],
    ['no choice takes the first silently', '', ['Bar'], 'Bar', null],
    ['an empty list keeps the wanted name', 'Gone', [], 'Gone', null],
    ['a device address is used as it stands', 'tcp://10.0.0.8:9100', ['Bar'], 'tcp://10.0.0.8:9100', null],
    ['an unfound saved printer falls back', 'profile:pp_x', ['Bar'], 'Bar', '[print] Printer "profile:pp_x" not found in CUPS; falling back to "Bar". Available: Bar'],
  ])('pickAvailablePrinter: %s', (_name, wanted, available, expected, warning) => {
    expect(reg.pickAvailablePrinter(wanted, available)).toBe(expected);
    if (warning) expect(console.warn).toHaveBeenCalledWith(warning);
    else expect(console.warn).not.toHaveBeenCalled();
  });

  it.each([
    ['listed', 'Kitchen', true],
    ['listed, with blanks', '  Kitchen ', true],
    ['a network address', 'tcp://10.0.0.8:9100', true],
    ['a USB path', 'usb://\\\\?\\usb#vid_0416&pid_5011#6&1&0&1', true],
    ['a saved printer not found', 'profile:pp_x', false],
    ['an unlisted name', 'Gone', false],
    ['empty', '  ', false],
    ['other scheme', 'http://10.0.0.8', false],
  ])('isUsablePrinterTarget: %s', (_name, ref, usable) => {
    expect(reg.isUsablePrinterTarget(ref, ['Kitchen', 'profile:pp_k'])).toBe(usable);
  });

  it('resolvePrinter picks over the live list', async () => {
    native.list = () => [{ name: 'Bar' }];
    expect(await reg.resolvePrinter('Kitchen')).toBe('Bar');
    expect(await reg.resolvePrinter('usb://dev')).toBe('usb://dev');
  });
});

describe('re-discovery', () => {
  it('scans at once and every 30 s while a saved printer is unresolved; starts once; stops', async () => {
    storeProfile([kitchen]);
    const scansAfter = async (ms: number) => {
      clock.advance(ms);
      await settle();
      return calls(DISCOVER).length;
    };
    const stop = reg.startPrinterRediscovery();
    expect(reg.startPrinterRediscovery()).not.toBe(stop);
    expect(await scansAfter(0)).toBe(1);
    expect(await scansAfter(29_999)).toBe(1);
    expect(await scansAfter(1)).toBe(2);
    native.discover = () => emptyScan({ network: [net('192.168.1.9', 'aa:bb:cc:00:00:01')] });
    expect(await scansAfter(30_000)).toBe(3);
    expect(await scansAfter(90_000)).toBe(3);
    stop();
    expect(clock.pending()).toEqual([]);
    const again = reg.startPrinterRediscovery();
    expect(clock.pending()).toHaveLength(1);
    again();
  });

  it('a reset forgets the snapshot, the scan in flight, the listeners and the timer', async () => {
    storeProfile([kitchen]);
    const late = deferred();
    native.discover = () => late.promise;
    let heard = 0;
    reg.subscribePrinterProfile(() => (heard += 1));
    reg.startPrinterRediscovery();
    await settle();
    reg.resetPrinterRegistryForTests();
    reg.setRegistryTimers(clock);
    expect(clock.pending()).toEqual([]);
    late.resolve(emptyScan({ network: [net('192.168.1.9', 'aa:bb:cc:00:00:01')] }));
    await settle();
    expect([reg.getDiscoverySnapshot(), reg.getPrinterResolution('pp_k'), heard]).toEqual([null, undefined, 0]);
    native.discover = () => emptyScan();
    await reg.discoverPrinters();
    expect(calls(DISCOVER)).toHaveLength(2);
    expect(heard).toBe(0);
  });

  it('does nothing for an empty profile', async () => {
    const stop = reg.startPrinterRediscovery();
    clock.advance(60_000);
    await settle();
    expect(calls(DISCOVER)).toHaveLength(0);
    stop();
  });
});

describe('department routing', () => {
  it.each([
    ['a plain-text value is a route without stations', { ' Kitchen ': ' profile:pp_k ' }, { kitchen: { printer: 'profile:pp_k', stations: [] } }],
    ['not an object', [{ kitchen: 'x' }], {}],
    ['empty keys and empty routes dropped', { ' ': 'x', bar: '', hot: { printer: ' ', stations: [{ copies: 2 }] }, cold: 7 }, {}],
    [
      'stations normalised',
      {
        Hot: {
          printer: 7,
          stations: [
            { id: 's0', label: 'Zero', printer: 'P', copies: 0 },
            { id: 's1', label: 'Text', printer: 'P', copies: 'x' },
            { id: 's2', label: 'None', printer: 'P' },
            { id: 's3', label: 'Frac', printer: 'P', copies: 2.7, showPrices: true },
            { id: 's4', label: 'Half', printer: 'P', copies: 0.5, showPrices: 'yes' },
            { id: 's5', label: '', printer: ' Q ', copies: '3' },
            { id: 's6', label: ' ', printer: '' },
            'st',
          ],
        },
      },
      {
        hot: {
          printer: '',
          stations: [
            { id: 's0', label: 'Zero', printer: 'P', copies: 1, showPrices: false },
            { id: 's1', label: 'Text', printer: 'P', copies: 1, showPrices: false },
            { id: 's2', label: 'None', printer: 'P', copies: 1, showPrices: false },
            { id: 's3', label: 'Frac', printer: 'P', copies: 2, showPrices: true },
            { id: 's4', label: 'Half', printer: 'P', copies: 0, showPrices: false },
            { id: 's5', label: '', printer: 'Q', copies: 3, showPrices: false },
          ],
        },
      },
    ],
  ])('%s', (_name, stored, expected) => {
    localStorage.setItem('app_printer_department_map', JSON.stringify(stored));
    expect(reg.getDepartmentPrinterMap()).toEqual(expected);
    reg.setDepartmentPrinterMap(stored);
    expect(JSON.parse(localStorage.getItem('app_printer_department_map')!)).toEqual(expected);
  });

  it('reads unreadable text as empty, makes missing station ids once, and sets or deletes one department', () => {
    localStorage.setItem('app_printer_department_map', '{oops');
    expect(reg.getDepartmentPrinterMap()).toEqual({});
    reg.setDepartmentPrinterMap({ bar: { stations: [{ label: 'Cocktails', printer: 'profile:pp_b' }] } });
    const [station] = reg.departmentStations(' BAR ');
    expect(station.id).toMatch(/^st_[0-9a-z]+_[0-9a-z]{6}$/);
    expect(reg.departmentStations('bar')[0].id).toBe(station.id);
    localStorage.setItem('app_printer_department_map', JSON.stringify({ hot: { stations: [{ label: 'Grill' }] } }));
    const made = reg.departmentStations('hot')[0].id;
    expect(reg.departmentStations('hot')[0].id).toBe(made);

    reg.setDepartmentRoute(' Kitchen ', 'profile:pp_k');
    reg.setDepartmentRoute('  ', 'x');
    expect(Object.keys(reg.getDepartmentPrinterMap())).toEqual(['hot', 'kitchen']);
    expect(reg.departmentRoute('KITCHEN')).toEqual({ printer: 'profile:pp_k', stations: [] });
    reg.setDepartmentRoute('kitchen', { printer: ' ', stations: [] });
    expect(reg.departmentRoute('kitchen')).toEqual({ printer: '', stations: [] });
    expect(Object.keys(reg.getDepartmentPrinterMap())).toEqual(['hot']);
  });

  it.each([
    ['the main printer', { app_main_printer: ' Main ', app_selected_printer: 'Sel' }, { bar: 'B' }, 'Main'],
    ['the first department printer in the stored order', {}, { bar: { stations: [{ label: 'x', printer: 'S' }] }, kitchen: 'K', hot: 'H' }, 'K'],
    ['the selected printer', { app_selected_printer: ' Sel ' }, { bar: { stations: [{ label: 'x', printer: 'S' }] } }, 'Sel'],
    ['nothing', {}, {}, ''],
  ])('the active printer: %s', (_name, stored, map, active) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    localStorage.setItem('app_printer_department_map', JSON.stringify(map));
    expect(reg.getActivePrinterName()).toBe(active);
    expect(reg.departmentPrinter('unrouted')).toBe(active);
  });

  it('a routed department prints on its own printer', () => {
    reg.setMainPrinter('Main');
    reg.setDepartmentPrinterMap({ kitchen: 'K' });
    expect(reg.departmentPrinter(' Kitchen ')).toBe('K');
    expect(reg.departmentPrinter('bar')).toBe('Main');
  });
});

describe("this till's choices", () => {
  it('keeps trimmed printer choices and removes empty ones', () => {
    reg.setMainPrinter('  tcp://10.0.0.8:9100 ');
    reg.setCustomerBillPrinter(' profile:pp_k ');
    expect([reg.getMainPrinter(), reg.getCustomerBillPrinter()]).toEqual(['tcp://10.0.0.8:9100', 'profile:pp_k']);
    reg.setMainPrinter('  ');
    reg.setCustomerBillPrinter('');
    expect(localStorage.getItem('app_main_printer')).toBeNull();
    expect(localStorage.getItem('app_customer_bill_printer')).toBeNull();
    expect([reg.getMainPrinter(), reg.getCustomerBillPrinter()]).toEqual(['', '']);
  });

  it.each([
    [null, 1],
    ['3', 3],
    [' 2 ', 2],
    ['0', 1],
    ['-2', 1],
    ['2.5', 1],
    ['x', 1],
  ])('print copies stored as %s read as %s', (stored, copies) => {
    if (stored !== null) localStorage.setItem('cashier_print_copies', stored);
    expect(reg.getPrintCopies()).toBe(copies);
  });

  it.each([
    ['isSimplePrintMode', 'setSimplePrintMode', 'app_simple_print_mode'],
    ['ticketShowsPrices', 'setTicketShowsPrices', 'app_ticket_show_prices'],
  ] as const)('%s: "1" is on, anything else off; off removes the key', (get, set, key) => {
    expect(reg[get]()).toBe(false);
    reg[set](true);
    expect([reg[get](), localStorage.getItem(key)]).toEqual([true, '1']);
    reg[set](false);
    expect([reg[get](), localStorage.getItem(key)]).toEqual([false, null]);
    localStorage.setItem(key, 'true');
    expect(reg[get]()).toBe(false);
  });

  it.each([
    [null, true],
    ['0', false],
    ['1', true],
    ['off', true],
  ])('this till prints the branch tickets when the key is %s: %s', (stored, on) => {
    if (stored !== null) localStorage.setItem('app_station_prints_branch_tickets', stored);
    expect(reg.stationPrintsBranchTickets()).toBe(on);
  });

  it('turns the branch tickets off and on again for this till only', () => {
    reg.setStationPrintsBranchTickets(false);
    expect([reg.stationPrintsBranchTickets(), localStorage.getItem('app_station_prints_branch_tickets')]).toEqual([false, '0']);
    reg.setStationPrintsBranchTickets(true);
    expect(reg.stationPrintsBranchTickets()).toBe(true);
  });

  it.each([
    ['nothing set', null, {}, false],
    ['a main printer', 'Main', {}, true],
    ['a department printer', null, { kitchen: 'K' }, true],
    ['a station with a printer', null, { hot: { stations: [{ label: 'Grill', printer: 'G' }] } }, true],
    ['stations with labels only', null, { hot: { stations: [{ label: 'Grill' }] } }, false],
  ])('a printer is chosen for this till: %s', (_name, main, map, chosen) => {
    if (main) reg.setMainPrinter(main);
    reg.setDepartmentPrinterMap(map);
    expect(reg.printerChosenForThisTill()).toBe(chosen);
  });
});

describe('the branch profile and this till', () => {
  const local = { version: 1, printers: [kitchen] };
  const branch = { version: 1, printers: [barUsb] };

  function token() {
    return layer.enrollment.getDeviceToken()!;
  }

  async function branchCopy() {
    const res = await cloud.api('GET', '/settings/system/printer-profile', { token: token() });
    return res.body.data.printer_profile;
  }

  async function setBranchCopy(profile: unknown) {
    const res = await cloud.api('PUT', '/settings/system/printer-profile', { token: token(), body: { user_id: 'user-admin', printer_profile: profile } });
    expect(res.status).toBe(200);
  }

  async function puts() {
    return (await cloud.log()).filter((e) => e.method === 'PUT' && e.path === '/api/settings/system/printer-profile');
  }

  beforeEach(() => {
    native.discover = () => new Promise(() => undefined);
  });

  it.each([
    { name: 'a non-empty branch copy replaces the local one', branchProfile: branch, expected: branch },
    { name: 'an empty branch copy empties the local one (the cloud answered)', branchProfile: {}, expected: { version: 1, printers: [] } },
    {
      name: 'a branch copy with odd entries is normalised',
      branchProfile: { printers: [{ ...barUsb, label: ' Bar ' }, { id: 'x' }, 'junk'] },
      expected: branch,
    },
  ])('no unsent change here: $name', async ({ branchProfile, expected }) => {
    storeProfile(local.printers);
    await setBranchCopy(branchProfile);
    await cloud.clearLog();
    expect(await reg.loadPrinterProfile()).toEqual(expected);
    expect(reg.readPrinterProfile()).toEqual(expected);
    expect(await puts()).toEqual([]);
  });

  it.each([
    { name: 'offline', arrange: async () => layer.setOnline(false) },
    { name: 'the cloud fails', arrange: () => cloud.fault({ path: '/api/settings/system/printer-profile', method: 'GET', status: 503 }) },
    {
      name: 'the cloud answers without a profile',
      arrange: () => cloud.fault({ path: '/api/settings/system/printer-profile', method: 'GET', status: 200, body: { status: 'success', data: {} } }),
    },
  ])('the cloud did not answer ($name): the local profile stays and nothing is sent', async ({ arrange }) => {
    storeProfile(local.printers);
    await setBranchCopy(branch);
    await cloud.clearLog();
    await arrange();
    expect(await reg.loadPrinterProfile()).toEqual(local);
    expect(reg.readPrinterProfile()).toEqual(local);
    await cloud.clearFaults();
    expect(await puts()).toEqual([]);
    expect(await branchCopy()).toEqual(branch);
  });

  it('a change saved offline wins at the next sign-in and is sent; then the branch wins again', async () => {
    await setBranchCopy(branch);
    layer.setOnline(false);
    await reg.savePrinterProfile(local);
    expect(localStorage.getItem('app_printer_profile_unsent')).toBe('1');
    expect(await reg.loadPrinterProfile()).toEqual(local);
    expect(await branchCopy()).toEqual(branch);

    layer.setOnline(true);
    expect(await reg.loadPrinterProfile()).toEqual(local);
    expect(await branchCopy()).toEqual(local);
    expect(localStorage.getItem('app_printer_profile_unsent')).toBeNull();

    await setBranchCopy({});
    expect(await reg.loadPrinterProfile()).toEqual({ version: 1, printers: [] });
  });

  it('a save made while the branch answer is on its way is not overwritten by it', async () => {
    await setBranchCopy(branch);
    await cloud.fault({ mode: 'hold', method: 'GET', path: '/api/settings/system/printer-profile' });
    const loading = reg.loadPrinterProfile();
    await vi.waitFor(async () => expect(await cloud.held()).toBe(1));
    layer.setOnline(false);
    await reg.savePrinterProfile(local);
    await cloud.release();
    expect(await loading).toEqual(local);
    expect(reg.readPrinterProfile()).toEqual(local);
    expect(localStorage.getItem('app_printer_profile_unsent')).toBe('1');
  });

  it('a refused push keeps the change marked until the cloud takes it', async () => {
    await cloud.fault({ path: '/api/settings/system/printer-profile', method: 'PUT', status: 500, times: 1 });
    await reg.savePrinterProfile({ printers: [kitchen, { id: '' }] });
    expect(reg.readPrinterProfile()).toEqual(local);
    expect(localStorage.getItem('app_printer_profile_unsent')).toBe('1');
    expect(console.warn).toHaveBeenCalledWith('[settingsApi] Failed to push printer profile to backend:', expect.anything());
    expect(await reg.loadPrinterProfile()).toEqual(local);
    expect(await branchCopy()).toEqual(local);
    expect(localStorage.getItem('app_printer_profile_unsent')).toBeNull();
  });

  it('two saves in quick succession reach the cloud in their order, so the branch keeps the newer', async () => {
    await cloud.fault({ mode: 'hold', method: 'PUT', path: '/api/settings/system/printer-profile', times: 1 });
    const first = reg.savePrinterProfile(local);
    await vi.waitFor(async () => expect(await cloud.held()).toBe(1));
    const both = { version: 1, printers: [kitchen, barUsb] };
    const second = reg.savePrinterProfile(both);
    // Time for a second push that did not wait to arrive ahead of the held one.
    await new Promise((r) => setTimeout(r, 300));
    await cloud.release();
    await Promise.all([first, second]);
    expect(await branchCopy()).toEqual(both);
    expect(localStorage.getItem('app_printer_profile_unsent')).toBeNull();
  });

  it('a save online is sent at once and clears its mark; the branch copy matches the local one', async () => {
    await reg.savePrinterProfile(local);
    expect(await branchCopy()).toEqual(local);
    expect(localStorage.getItem('app_printer_profile_unsent')).toBeNull();
    expect(JSON.parse(localStorage.getItem('app_printer_profile')!)).toEqual(local);
  });
});
