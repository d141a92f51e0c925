// The Printers tab over the set-up hook, the real registry and local storage: the scan, the plugin's
// printer list and its print command are scripted native commands.
import { cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../data/testing/deferred';
import { freshDataLayer, type FreshDataLayer } from '../../data/testing/dataLayer';
import type { PrintJobRequest } from '../types';

type Args = Record<string, unknown>;
const DISCOVER = 'discover_printers';
const PRINT = 'plugin:thermal-printer|print_thermal_printer';
const LIST = 'plugin:thermal-printer|list_thermal_printers';
const CHECK = 'check_printer';

const native: { discover: (a: Args) => unknown; print: (a: Args) => unknown; list: () => unknown; check: (a: Args) => unknown } = {
  discover: () => scan(),
  print: () => null,
  list: () => [],
  check: (a) => ({ address: a.address, kind: null, present: null }),
};

function scan(network: unknown[] = [], usb: unknown[] = [], extra: Record<string, unknown> = {}) {
  return { network, usb, scanned_networks: ['192.168.1.0/24'], direct_cable: false, warnings: [], ...extra };
}
const net = (ip: string, mac: string | null) => ({ address: `tcp://${ip}:9100`, ip, port: 9100, mac });
const usbDev = (path: string, serial: string | null, location: string | null = null) => ({
  address: `usb://${path}`,
  vid: '0416',
  pid: '5011',
  serial,
  location,
  manufacturer: null,
  product: null,
});

const KITCHEN = { id: 'pp_k', label: 'Kitchen', transport: 'tcp', match: { mac: 'aa:bb:cc:00:00:01', ip: '192.168.1.9', port: 9100 } };
const BAR = { id: 'pp_b', label: 'Bar', transport: 'usb', match: { vid: '0416', pid: '5011', serial: 'SN-BAR' } };
const TWIN = { id: 'pp_t', label: 'Twin', transport: 'usb', match: { vid: '0416', pid: '5011' } };

let layer: FreshDataLayer;
let toasts: { kind: string; message: string }[];

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  localStorage.clear();
  native.discover = () => scan();
  native.print = () => null;
  native.list = () => [];
  native.check = (a) => ({ address: a.address, kind: null, present: null });
  layer = await freshDataLayer({
    commands: {
      [DISCOVER]: (a) => native.discover(a),
      [PRINT]: (a) => native.print(a),
      [LIST]: () => native.list(),
      [CHECK]: (a) => native.check(a),
    },
  });
  await layer.db.getDb();
  (await import('../registry')).resetPrinterRegistryForTests();
  toasts = [];
  const { printersTabToasts } = await import('./printerNaming');
  vi.spyOn(printersTabToasts, 'success').mockImplementation((message) => void toasts.push({ kind: 'success', message }));
  vi.spyOn(printersTabToasts, 'error').mockImplementation((message) => void toasts.push({ kind: 'error', message }));
  vi.spyOn(printersTabToasts, 'warning').mockImplementation((message) => void toasts.push({ kind: 'warning', message }));
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  layer?.dispose();
});

function storeProfile(printers: unknown[]) {
  localStorage.setItem('app_printer_profile', JSON.stringify({ version: 1, printers }));
}

function storedProfile(): { printers: { id: string; label: string; transport: string; match: Record<string, unknown> }[] } {
  return JSON.parse(localStorage.getItem('app_printer_profile') ?? '{"printers":[]}');
}

const departments = [
  { name: 'Food', slug: 'food' },
  { name: 'Hot Drinks', slug: 'hot_drinks' },
];

async function renderTab() {
  const { usePrinterSetup } = await import('./usePrinterSetup');
  const { PrintersTab } = await import('./PrintersTab');
  function Screen() {
    const setup = usePrinterSetup();
    return (
      <>
        <p>{setup.scanning ? 'scanning' : 'scanned'}</p>
        <PrintersTab setup={setup} departments={departments} />
      </>
    );
  }
  render(<Screen />);
  await screen.findByText('scanned');
}

const card = (label: string) => screen.getByRole('group', { name: label });
const newCards = () => screen.queryAllByTestId('new-device');
function printJobs(): PrintJobRequest[] {
  return layer.bridge.calls.filter((c) => c.cmd === PRINT).map((c) => c.args.printJobRequest as unknown as PrintJobRequest);
}

describe('saved printer cards', () => {
  const cases = [
    {
      name: 'found by MAC in this scan: Ready, at the IP it was found at',
      saved: [KITCHEN],
      found: scan([net('192.168.1.44', 'aa:bb:cc:00:00:01')]),
      expect: { Kitchen: { badges: ['Ready'], shows: ['Network · 192.168.1.44'], hides: ['Replaced it?', 'If it worked before'] } },
    },
    {
      name: 'a network printer not found: red, with the reset hint and a replacement among the new devices',
      saved: [KITCHEN],
      found: scan([net('192.168.1.77', 'aa:bb:cc:00:00:77')]),
      expect: {
        Kitchen: {
          badges: ['Not found'],
          shows: ['Turn it off and on, then Scan', 'If it worked before, it may have reset to factory settings', 'Replaced it? Use 192.168.1.77'],
          hides: ['Test print'],
        },
      },
    },
    {
      name: 'a USB printer not found: the cable hint, no reset hint; a network device is no replacement for it',
      saved: [BAR],
      found: scan([net('192.168.1.77', null)], [usbDev('b2', 'SN-OTHER')]),
      expect: { Bar: { badges: ['Not found'], shows: ['Check the USB cable, then Scan', 'Replaced it? Use USB 0416:5011'], hides: ['If it worked before', 'Replaced it? Use 192'] } },
    },
    {
      name: 'identical units: the first saved printer is marked and warned about',
      saved: [TWIN],
      found: scan([], [usbDev('t1', null, 'port1'), usbDev('t2', null, 'port2')]),
      expect: { Twin: { badges: ['Ready', 'Identical units'], shows: ['USB · 0416:5011', 'Several identical printers are connected'], hides: [] } },
    },
  ];

  it.each(cases)('$name', async (c) => {
    storeProfile(c.saved);
    native.discover = () => c.found;
    await renderTab();
    for (const [label, want] of Object.entries(c.expect)) {
      const el = card(label);
      for (const b of want.badges) expect(within(el).getByText(b)).toBeTruthy();
      for (const s of want.shows) expect(el.textContent).toContain(s);
      for (const h of want.hides) expect(el.textContent).not.toContain(h);
      expect(el.className.includes('border-destructive')).toBe(want.badges[0] === 'Not found');
    }
  });

  it('resolved from storage only, while the first scan runs: Last seen', async () => {
    storeProfile([KITCHEN]);
    localStorage.setItem('app_printer_profile_resolved', JSON.stringify({ pp_k: 'tcp://192.168.1.9:9100' }));
    const pending = deferred<unknown>();
    native.discover = () => pending.promise;
    const reg = await import('../registry');
    await reg.ensurePrinterScanFresh();
    const { usePrinterSetup } = await import('./usePrinterSetup');
    const { PrintersTab } = await import('./PrintersTab');
    function Screen() {
      return <PrintersTab setup={usePrinterSetup()} departments={departments} />;
    }
    render(<Screen />);
    expect(within(await screen.findByRole('group', { name: 'Kitchen' })).getByText('Last seen')).toBeTruthy();
    expect(card('Kitchen').textContent).toContain('Network · 192.168.1.9');
    pending.resolve(scan([net('192.168.1.9', 'aa:bb:cc:00:00:01')]));
    await waitFor(() => expect(within(card('Kitchen')).getByText('Ready')).toBeTruthy());
  });

  it('lists the departments that print to it, split tickets by their station', async () => {
    storeProfile([KITCHEN, BAR]);
    localStorage.setItem(
      'app_printer_department_map',
      JSON.stringify({
        food: { printer: 'profile:pp_k', stations: [] },
        hot_drinks: {
          printer: '',
          stations: [
            { id: 'st_1', label: 'Barista', printer: 'profile:pp_k', copies: 1, showPrices: false },
            { id: 'st_2', label: 'A', printer: 'profile:pp_b', copies: 1, showPrices: false },
            { id: 'st_3', label: 'B', printer: 'profile:pp_b', copies: 1, showPrices: false },
          ],
        },
        pastry_corner: { printer: 'profile:pp_b', stations: [] },
      }),
    );
    native.discover = () => scan([net('192.168.1.9', 'aa:bb:cc:00:00:01')], [usbDev('b1', 'SN-BAR')]);
    await renderTab();
    const chips = (label: string) => within(card(label)).getAllByRole('listitem').map((li) => li.textContent);
    expect(chips('Kitchen')).toEqual(['Food', 'Hot Drinks · barista']);
    expect(chips('Bar')).toEqual(['Hot Drinks ×2', 'pastry corner']);
  });
});

describe('saving a new device', () => {
  it.each([
    { name: 'an empty name is refused', typed: '   ', refusal: 'Give the printer a name first (e.g. Kitchen, Bar, Cashier)' },
    { name: 'a name a saved printer has, letter case ignored, is refused', typed: ' kitchen ', refusal: 'A printer named "kitchen" already exists' },
  ])('$name', async ({ typed, refusal }) => {
    storeProfile([KITCHEN]);
    native.discover = () => scan([net('192.168.1.9', 'aa:bb:cc:00:00:01'), net('192.168.1.20', 'aa:bb:cc:00:00:20')]);
    await renderTab();
    const user = userEvent.setup();
    const [device] = newCards();
    await user.type(within(device).getByRole('textbox', { name: 'Printer name' }), typed);
    await user.click(within(device).getByRole('button', { name: 'Save' }));
    expect(toasts).toEqual([{ kind: 'error', message: refusal }]);
    expect(storedProfile().printers.map((p) => p.label)).toEqual(['Kitchen']);
    expect(newCards()).toHaveLength(1);
  });

  it.each([
    { name: 'with its MAC', mac: 'aa:bb:cc:00:00:20', warned: false, match: { mac: 'aa:bb:cc:00:00:20', ip: '192.168.1.20', port: 9100 } },
    { name: 'without a readable MAC, after the warning', mac: null, warned: true, match: { ip: '192.168.1.20', port: 9100 } },
  ])('a network device $name becomes a saved printer (Enter saves)', async ({ mac, warned, match }) => {
    native.discover = () => scan([net('192.168.1.20', mac)]);
    await renderTab();
    const user = userEvent.setup();
    await user.type(within(newCards()[0]).getByRole('textbox', { name: 'Printer name' }), ' Bar {Enter}');
    await waitFor(() => expect(storedProfile().printers).toHaveLength(1));
    expect(storedProfile().printers[0]).toMatchObject({ label: 'Bar', transport: 'tcp', match });
    expect(toasts).toEqual([
      ...(warned
        ? [{ kind: 'warning', message: 'MAC address not readable — this printer will be matched by IP only. Give it a fixed IP or DHCP reservation.' }]
        : []),
      { kind: 'success', message: '"Bar" saved — choose it for departments in the Departments tab' },
    ]);
    await waitFor(() => expect(within(card('Bar')).getByText('Ready')).toBeTruthy());
    expect(newCards()).toHaveLength(0);
  });

  it('Print ID goes straight to the device address, named or not', async () => {
    native.discover = () => scan([net('192.168.1.20', null)]);
    await renderTab();
    const user = userEvent.setup();
    const device = newCards()[0];
    await user.click(within(device).getByRole('button', { name: 'Print ID' }));
    await waitFor(() => expect(printJobs()).toHaveLength(1));
    await user.type(within(device).getByRole('textbox', { name: 'Printer name' }), 'Cashier');
    native.print = () => {
      throw new Error('PRINTER_UNREACHABLE: cannot connect to 192.168.1.20:9100: refused');
    };
    await user.click(within(device).getByRole('button', { name: 'Print ID' }));
    await waitFor(() => expect(toasts).toHaveLength(2));
    expect(printJobs().map((j) => [j.printer, (j.sections[1] as { Text: { text: string } }).Text.text])).toEqual([
      ['tcp://192.168.1.20:9100', 'Name: Not assigned yet'],
      ['tcp://192.168.1.20:9100', 'Name: Cashier'],
    ]);
    expect(toasts).toEqual([
      { kind: 'success', message: 'ID slip printed — check which printer it came out of' },
      { kind: 'error', message: 'Print failed: PRINTER_UNREACHABLE: cannot connect to 192.168.1.20:9100: refused' },
    ]);
  });
});

async function openMenu(label: string, item: string) {
  const user = userEvent.setup();
  await user.click(screen.getByRole('button', { name: `More for ${label}` }));
  await user.click(await screen.findByRole('menuitem', { name: item }));
  return user;
}

describe('a saved printer', () => {
  it.each([
    { name: 'an empty name does nothing', typed: '{Enter}', labels: ['Kitchen', 'Bar'], toasts: [] },
    { name: 'the same name does nothing', typed: 'Kitchen{Enter}', labels: ['Kitchen', 'Bar'], toasts: [] },
    { name: 'Escape cancels', typed: 'Grill{Escape}', labels: ['Kitchen', 'Bar'], toasts: [] },
    {
      name: "another printer's name, letter case ignored, is refused",
      typed: 'BAR{Enter}',
      labels: ['Kitchen', 'Bar'],
      toasts: [{ kind: 'error', message: 'A printer named "BAR" already exists' }],
    },
    { name: 'a new name is saved', typed: ' Grill {Enter}', labels: ['Grill', 'Bar'], toasts: [] },
    { name: 'leaving the field saves', typed: 'Grill{Tab}', labels: ['Grill', 'Bar'], toasts: [] },
  ])('rename: $name', async (c) => {
    storeProfile([KITCHEN, BAR]);
    await renderTab();
    const user = await openMenu('Kitchen', 'Rename');
    const field = within(card('Kitchen')).getByRole('textbox', { name: 'Printer name' });
    await user.clear(field);
    await user.type(field, c.typed);
    await waitFor(() => expect(screen.queryByRole('textbox', { name: 'Printer name' })).toBeNull());
    expect(storedProfile().printers.map((p) => p.label)).toEqual(c.labels);
    expect(toasts).toEqual(c.toasts);
    expect(screen.getByRole('heading', { name: c.labels[0] })).toBeTruthy();
  });

  it('Replaced it? re-points a printer that is not found at a new device, keeping its id, name and departments', async () => {
    storeProfile([KITCHEN]);
    localStorage.setItem('app_printer_department_map', JSON.stringify({ food: 'profile:pp_k' }));
    native.discover = () => scan([net('192.168.1.77', 'aa:bb:cc:00:00:77')]);
    await renderTab();
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'Replaced it? Use 192.168.1.77' }));
    await waitFor(() => expect(within(card('Kitchen')).getByText('Ready')).toBeTruthy());
    expect(storedProfile().printers).toMatchObject([{ id: 'pp_k', label: 'Kitchen', match: { mac: 'aa:bb:cc:00:00:77', ip: '192.168.1.77', port: 9100 } }]);
    expect(JSON.parse(localStorage.getItem('app_printer_department_map') ?? '{}')).toEqual({ food: 'profile:pp_k' });
    expect(within(card('Kitchen')).getByRole('listitem').textContent).toBe('Food');
    expect(toasts).toEqual([{ kind: 'success', message: '"Kitchen" now points at this printer' }]);
    expect(newCards()).toHaveLength(0);
  });

  it('Test print sends the identity slip to its reference', async () => {
    storeProfile([KITCHEN]);
    native.discover = () => scan([net('192.168.1.9', 'aa:bb:cc:00:00:01')]);
    await renderTab();
    await userEvent.setup().click(within(card('Kitchen')).getByRole('button', { name: 'Test print' }));
    await waitFor(() => expect(toasts).toEqual([{ kind: 'success', message: 'Test slip sent to "Kitchen"' }]));
    // The registry resolved the reference to the address the scan found.
    expect(printJobs().map((j) => j.printer)).toEqual(['tcp://192.168.1.9:9100']);
    expect((printJobs()[0].sections[1] as { Text: { text: string } }).Text.text).toBe('Name: Kitchen');
  });

  it('Remove asks first; the routes that named it stay', async () => {
    storeProfile([KITCHEN, BAR]);
    localStorage.setItem('app_printer_department_map', JSON.stringify({ food: 'profile:pp_k' }));
    await renderTab();
    const user = await openMenu('Kitchen', 'Remove');
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('Remove "Kitchen" from this branch? Departments routed to it will stop printing to it.');
    await user.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(storedProfile().printers).toHaveLength(2);
    await openMenu('Kitchen', 'Remove');
    await user.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Remove' }));
    await waitFor(() => expect(screen.queryByRole('group', { name: 'Kitchen' })).toBeNull());
    expect(storedProfile().printers.map((p) => p.id)).toEqual(['pp_b']);
    expect(JSON.parse(localStorage.getItem('app_printer_department_map') ?? '{}')).toEqual({ food: 'profile:pp_k' });
  });
});

describe('the rest of the tab', () => {
  it('with nothing saved and nothing found: the empty state and the scan warnings', async () => {
    native.discover = () => scan([], [], { warnings: ['USB scan failed: access denied'] });
    await renderTab();
    expect(screen.getByText('No printers found yet')).toBeTruthy();
    expect(screen.getByRole('list', { name: 'Scan warnings' }).textContent).toBe('USB scan failed: access denied');
  });

  it('installed printers: status in words and colours, the departments using them, and a test page', async () => {
    native.list = () => [
      { name: 'kitchen', interface_type: 'Network', identifier: 'socket://x', status: 'Idle' },
      { name: 'bar', interface_type: 'Network', identifier: 'socket://y', status: 'Paused' },
      { name: 'office', interface_type: 'USB', identifier: 'usb://z', status: 'Warming Up' },
    ];
    localStorage.setItem('app_printer_department_map', JSON.stringify({ food: 'kitchen' }));
    await renderTab();
    await screen.findByText('Installed on this PC (3)');
    const row = (name: string) => screen.getByRole('listitem', { name });
    expect(row('kitchen').textContent).toContain('Network · Idle · Used by Food');
    expect(row('bar').textContent).toContain('Network · Paused');
    expect(within(row('bar')).getByText('Paused').className).toContain('text-destructive');
    expect(row('office').textContent).toContain('USB');
    expect(row('office').textContent).not.toContain('Warming');
    expect(['kitchen', 'bar', 'office'].map((n) => row(n).querySelector('[data-tone]')?.getAttribute('data-tone'))).toEqual(['idle', 'not-ready', 'unknown']);

    await userEvent.setup().click(within(row('kitchen')).getByRole('button', { name: 'Test' }));
    await waitFor(() => expect(toasts).toEqual([{ kind: 'success', message: 'Test print sent to "kitchen" ✓' }]));
    expect(printJobs().map((j) => j.printer)).toEqual(['kitchen']);
  });

  it.each([
    ['Error getting printers info: cannot reach the print spooler at localhost: Host is down', "this PC's print service isn't running."],
    ['Error getting printers info: permission denied', 'permission denied'],
    ['cups is down', 'cups is down'],
  ])('the listing failure %j reads %j', async (raw, plain) => {
    const { listingFailure } = await import('./usePrinterSetup');
    expect(listingFailure(new Error(raw))).toBe(plain);
  });

  it('a failed listing is logged and shown', async () => {
    native.list = () => {
      throw new Error('cups is down');
    };
    const notify = (await import('../../data/notify')).notify;
    const shown = vi.spyOn(notify, 'error').mockImplementation(() => undefined);
    await renderTab();
    await waitFor(() => expect(shown).toHaveBeenCalledWith('Failed to list printers: cups is down', { id: 'printer-settings-list' }));
    expect(vi.mocked(console.error).mock.calls.some((c) => String(c[0]).startsWith('[PrinterSettings] Failed to list printers:'))).toBe(true);
    expect(screen.getByText('Installed on this PC (0)')).toBeTruthy();
  });

  it('a listing that keeps failing is said once per start, not on every visit', async () => {
    native.list = () => {
      throw new Error('cannot reach the print spooler at localhost: Host is down');
    };
    const notify = (await import('../../data/notify')).notify;
    const shown = vi.spyOn(notify, 'error').mockImplementation(() => undefined);
    const listed = () => layer.bridge.calls.filter((c) => c.cmd === LIST).length;
    for (let visit = 1; visit <= 3; visit++) {
      const before = listed();
      await renderTab();
      await waitFor(() => expect(listed()).toBeGreaterThan(before));
      await waitFor(() => expect(screen.getByText('Installed on this PC (0)')).toBeTruthy());
      cleanup();
    }
    expect(shown.mock.calls.filter((c) => String(c[0]).startsWith('Failed to list printers'))).toEqual([
      ["Failed to list printers: this PC's print service isn't running.", { id: 'printer-settings-list' }],
    ]);
    expect(vi.mocked(console.error).mock.calls.filter((c) => String(c[0]).startsWith('[PrinterSettings] Failed to list printers:'))).toHaveLength(1);
  });
});

describe('installed printer status', () => {
  it.each([
    ['Idle', 'Idle', 'idle'],
    ['printing', 'Printing', 'printing'],
    ['disabled', 'Disabled', 'not-ready'],
    ['Paused', 'Paused', 'not-ready'],
    ['Offline', 'Offline', 'not-ready'],
    ['Error', 'Error', 'not-ready'],
    ['Paper Out', 'Paper Out', 'not-ready'],
    ['Paper Jam', 'Paper Jam', 'not-ready'],
    ['Not Available', 'Not Available', 'not-ready'],
    ['Warming Up', null, 'unknown'],
    [undefined, null, 'unknown'],
  ])('%s', async (status, text, tone) => {
    const { installedStatusView } = await import('./installedStatus');
    expect(installedStatusView(status)).toEqual({ text, tone });
  });
});

describe('paper per printer', () => {
  const texts = (job: PrintJobRequest) => job.sections.flatMap((s) => ('Text' in s ? [(s as { Text: { text: string } }).Text.text] : []));
  async function choosePaper(within_: HTMLElement, name: string, option: RegExp) {
    const user = userEvent.setup();
    await user.click(within(within_).getByRole('combobox', { name }));
    await user.click(within(await screen.findByRole('listbox')).getByRole('option', { name: option }));
    return user;
  }

  it('a saved printer from before paper widths shows 80 mm at 576 dots; 512 dots is saved with it and its slip prints for it', async () => {
    storeProfile([KITCHEN, BAR]);
    native.discover = () => scan([net('192.168.1.9', 'aa:bb:cc:00:00:01')]);
    await renderTab();
    const picker = within(card('Kitchen')).getByRole('combobox', { name: 'Paper for Kitchen' });
    expect(picker.textContent).toContain('80 mm · 576 dots');
    const user = await choosePaper(card('Kitchen'), 'Paper for Kitchen', /80 mm · 512 dots/);
    await waitFor(() => expect(storedProfile().printers.map((p) => [p.id, (p as { paper?: string }).paper])).toEqual([['pp_k', 'mm80_512'], ['pp_b', undefined]]));
    expect(toasts).toEqual([{ kind: 'success', message: '"Kitchen" now prints on 80 mm · 512 dots paper' }]);
    expect(within(card('Kitchen')).getByRole('combobox', { name: 'Paper for Kitchen' }).textContent).toContain('80 mm · 512 dots');

    await user.click(within(card('Kitchen')).getByRole('button', { name: 'Test print' }));
    await waitFor(() => expect(printJobs()).toHaveLength(1));
    expect(printJobs()[0].paper_size).toBe('Mm72');
    expect(texts(printJobs()[0])).toContain('Paper: 80 mm, 512 dots');
  });

  it('choosing the paper a printer already has saves nothing', async () => {
    storeProfile([{ ...KITCHEN, paper: 'mm58_384' }]);
    await renderTab();
    expect(within(card('Kitchen')).getByRole('combobox', { name: 'Paper for Kitchen' }).textContent).toContain('58 mm · 384 dots');
    const before = localStorage.getItem('app_printer_profile');
    await choosePaper(card('Kitchen'), 'Paper for Kitchen', /58 mm · 384 dots/);
    expect(localStorage.getItem('app_printer_profile')).toBe(before);
    expect(toasts).toEqual([]);
  });

  it('a printer installed on this PC keeps its paper on this till; its test page fills that paper and names it', async () => {
    native.list = () => [{ name: 'office', interface_type: 'USB', identifier: 'usb://z', status: 'Idle' }];
    await renderTab();
    await userEvent.setup().click(await screen.findByText('Installed on this PC (1)'));
    const row = screen.getByRole('listitem', { name: 'office' });
    const user = await choosePaper(row, 'Paper for office', /58 mm · 384 dots/);
    expect(JSON.parse(localStorage.getItem('app_printer_papers') ?? '{}')).toEqual({ office: 'mm58_384' });
    await user.click(within(row).getByRole('button', { name: 'Test' }));
    await waitFor(() => expect(printJobs()).toHaveLength(1));
    const job = printJobs()[0];
    expect(job.paper_size).toBe('Mm58');
    expect(texts(job)).toContain('Paper: 58 mm, 384 dots');
    expect(job.sections.find((s) => 'Table' in s)).toMatchObject({ Table: { column_widths: [20, 12] } });
  });
});

describe('adding a printer by its address', () => {
  const form = () => screen.getByRole('group', { name: 'Add a printer by its address' });
  const field = (name: string) => within(form()).getByRole('textbox', { name });
  const button = (name: string) => within(form()).getByRole('button', { name });

  async function tryAddress(typed: string, name = '') {
    const user = userEvent.setup();
    await user.clear(field('Address'));
    if (typed) await user.type(field('Address'), typed);
    if (name) await user.type(field('Name'), name);
    await user.click(button('Test print'));
    return user;
  }

  it.each([
    ['nothing typed', '', "Type the printer's address first"],
    ['no host', 'tcp://', 'The address has no host'],
    ['a port out of range', 'tcp://192.168.1.50:70000', '"70000" is not a port number'],
    ['a bad IPv4 address', 'tcp://192.168.1.256', '192.168.1.256 is not an IPv4 address'],
    ['another kind of printer', 'ipp://printer/ipp', 'ipp:// printers cannot be added here'],
    ['a file, not a device', '/home/cashier/tickets.txt', 'A USB printer is named by its device under /dev'],
    ['a queue this PC does not have', 'kitchen.local', 'This PC has no print queue named "kitchen.local"; a network printer is written tcp://kitchen.local'],
    ['an address saved already', 'tcp://192.168.1.9:9100', 'This printer is saved already, as "Kitchen"'],
    ['a printer that does not answer', 'tcp://192.168.1.60', 'Test print failed: PRINTER_UNREACHABLE: cannot connect to 192.168.1.60:9100: Connection refused'],
  ])('%s: %j is refused with its reason, and Save stays off', async (_name, typed, reason) => {
    storeProfile([KITCHEN]);
    native.list = () => [{ name: 'office', status: 'Idle' }];
    native.print = (a) => {
      if ((a.printJobRequest as { printer: string }).printer === 'tcp://192.168.1.60:9100')
        throw 'PRINTER_UNREACHABLE: cannot connect to 192.168.1.60:9100: Connection refused';
      return null;
    };
    await renderTab();
    await tryAddress(typed);
    await waitFor(() => expect(within(form()).getByRole('alert').textContent).toContain(reason));
    expect((button('Save') as HTMLButtonElement).disabled).toBe(true);
    const sent = printJobs().map((j) => j.printer);
    expect(sent).toEqual(typed === 'tcp://192.168.1.60' ? ['tcp://192.168.1.60:9100'] : []);
    expect(storedProfile().printers.map((p) => p.id)).toEqual(['pp_k']);
  });

  it.each([
    {
      name: 'a network printer at another port: tested there, saved with the MAC the till saw',
      typed: 'tcp://192.168.5.40:9101',
      sentTo: 'tcp://192.168.5.40:9101',
      check: { kind: 'tcp', present: true, mac: '02:00:00:00:05:40' },
      saved: { transport: 'tcp', address: 'tcp://192.168.5.40:9101', match: { ip: '192.168.5.40', port: 9101, mac: '02:00:00:00:05:40' } },
      line: 'Network · 192.168.5.40:9101',
      warned: false,
    },
    {
      name: 'a network printer whose MAC the till cannot read: saved after the MAC warning',
      typed: '127.0.0.1:40123',
      sentTo: 'tcp://127.0.0.1:40123',
      check: { kind: 'tcp', present: null, mac: null },
      saved: { transport: 'tcp', address: 'tcp://127.0.0.1:40123', match: { ip: '127.0.0.1', port: 40123 } },
      line: 'Network · 127.0.0.1:40123',
      warned: true,
    },
    {
      name: 'a USB printer by its device: saved with its ids',
      typed: '/dev/usb/lp0',
      sentTo: 'usb:///dev/usb/lp0',
      check: { kind: 'usb', present: true, vid: '0416', pid: '5011', serial: 'SN-9', location: '1-1.4' },
      saved: { transport: 'usb', address: 'usb:///dev/usb/lp0', match: { vid: '0416', pid: '5011', serial: 'SN-9', location: '1-1.4' } },
      line: 'USB · 0416:5011',
      warned: false,
    },
    {
      name: 'a print queue of this PC',
      typed: 'office',
      sentTo: 'office',
      check: null,
      saved: { transport: 'queue', address: 'office', match: {} },
      line: 'Print queue · office',
      warned: false,
    },
  ])('$name', async (c) => {
    native.list = () => [{ name: 'office', status: 'Idle' }];
    native.check = (a) => ({ address: a.address, ...c.check });
    await renderTab();
    const user = await tryAddress(c.typed);
    await waitFor(() => expect(printJobs()).toHaveLength(1));
    const job = printJobs()[0];
    expect(job.printer).toBe(c.sentTo);
    expect(JSON.stringify(job.sections)).toContain('PRINTER TEST');
    await waitFor(() => expect((button('Save') as HTMLButtonElement).disabled).toBe(false));
    await user.click(button('Save'));
    await waitFor(() => expect(within(form()).getByRole('alert').textContent).toBe('Give the printer a name first (e.g. Kitchen, Bar, Cashier)'));
    await user.type(field('Name'), 'Office');
    await user.click(button('Save'));
    await waitFor(() => expect(storedProfile().printers).toHaveLength(1));
    expect(storedProfile().printers[0]).toMatchObject({ label: 'Office', ...c.saved });
    expect(layer.bridge.calls.filter((x) => x.cmd === CHECK).map((x) => x.args.address)).toEqual(c.check ? [c.sentTo] : []);
    expect(toasts.some((t) => t.kind === 'warning')).toBe(c.warned);
    expect(toasts.at(-1)).toEqual({ kind: 'success', message: '"Office" saved — choose it for departments in the Departments tab' });
    const saved = await screen.findByRole('group', { name: 'Office' });
    expect(saved.textContent).toContain(c.line);
    expect((field('Address') as HTMLInputElement).value).toBe('');
  });

  it('an address changed after its test page is not saved until the new one printed', async () => {
    await renderTab();
    const user = await tryAddress('tcp://192.168.5.40');
    await waitFor(() => expect((button('Save') as HTMLButtonElement).disabled).toBe(false));
    await user.type(field('Address'), '1');
    expect((button('Save') as HTMLButtonElement).disabled).toBe(true);
    expect(form().textContent).toContain('Print a test page first: the printer is saved once its test page came out.');
    expect(storedProfile().printers).toEqual([]);
  });
});
