// The UI's knowledge of printers: the branch's saved printers (found again by their hardware after
// every scan), the department routing, this till's own choices, and the one road to the printing
// plugin. Every print job and printer listing goes through `print_thermal_printer` and
// `list_thermal_printers` below.
import { logWarn } from '../data/safeLog';
import { services } from '../data/serviceRegistry';
import { invoke } from '../platform/native';
import { serialized } from '../services/orderCommon';
import { DEFAULT_PAPER, normalizePaper, type PrinterPaper } from './paperSizes';
import { DEFAULT_PRINTER_PORT, parsePrinterAddress, type PrinterAddress } from './printerAddress';
import { recordPrintOutcome, resetPrintOutcomesForTests } from './printOutcomes';
import type { PrintJobRequest, PrinterInfo } from './types';

// ---- types ------------------------------------------------------------------------------------

export interface PrinterMatch {
  mac?: string;
  ip?: string;
  port?: number;
  vid?: string;
  pid?: string;
  serial?: string;
  location?: string;
  product?: string;
  manufacturer?: string;
}

// 'queue': a print queue of the PC, named by its address alone.
export type PrinterTransport = 'tcp' | 'usb' | 'queue';

export interface ProfilePrinter {
  id: string;
  label: string;
  transport: PrinterTransport;
  match: PrinterMatch;
  // The address it was added by (tcp://host:port, usb://path or a queue's name); printers saved
  // from a scan have none. It prints there while no scan finds it elsewhere by its hardware.
  address?: string;
  // Left out for 80 mm at 576 dots, as in records saved before paper widths.
  paper?: PrinterPaper;
  created_at?: string;
}

export interface PrinterProfile {
  version: 1;
  printers: ProfilePrinter[];
}

export interface DiscoveredUsbDevice {
  kind: 'usb';
  address: string;
  vid: string | null;
  pid: string | null;
  serial: string | null;
  location: string | null;
  manufacturer: string | null;
  product: string | null;
}

export interface DiscoveredTcpDevice {
  kind: 'tcp';
  address: string;
  ip: string | null;
  port: number | null;
  mac: string | null;
}

export type DiscoveredDevice = DiscoveredUsbDevice | DiscoveredTcpDevice;

export interface DiscoverySnapshot {
  devices: DiscoveredDevice[];
  scannedNetworks: string[];
  directCable: boolean;
  warnings: string[];
  at: number;
}

export interface PrinterResolution {
  address: string;
  device?: DiscoveredDevice;
  ambiguous: boolean;
  verified: boolean;
  // at the address it was added by, not seen by the scan
  byAddress?: boolean;
}

export interface RoutingStation {
  id: string;
  label: string;
  printer: string;
  copies: number;
  showPrices: boolean;
}

export interface DepartmentRoute {
  printer: string;
  stations: RoutingStation[];
}

export type DepartmentPrinterMap = Record<string, DepartmentRoute>;

// What callers may hand in for one department: a printer reference alone, or a route whose
// stations may still lack ids.
export type DepartmentRouteInput = string | { printer?: string; stations?: Partial<RoutingStation>[] } | null;

export interface ResolvedProfilePrinter {
  ref: string;
  label: string;
  address: string;
}

export const PrinterStorageKeys = {
  profile: 'app_printer_profile',
  profileUnsent: 'app_printer_profile_unsent',
  resolved: 'app_printer_profile_resolved',
  departmentMap: 'app_printer_department_map',
  mainPrinter: 'app_main_printer',
  customerBillPrinter: 'app_customer_bill_printer',
  selectedPrinter: 'app_selected_printer',
  printCopies: 'cashier_print_copies',
  simplePrintMode: 'app_simple_print_mode',
  ticketShowPrices: 'app_ticket_show_prices',
  stationPrintsBranchTickets: 'app_station_prints_branch_tickets',
} as const;

export const PRINT_COMMAND = 'plugin:thermal-printer|print_thermal_printer';
export const LIST_COMMAND = 'plugin:thermal-printer|list_thermal_printers';
export const DISCOVER_COMMAND = 'discover_printers';
export const CHECK_COMMAND = 'check_printer';

export const PROFILE_REF_PREFIX = 'profile:';
export const REMOVED_PRINTER_LABEL = 'Removed printer';
export const UNREACHABLE_MARKER = 'PRINTER_UNREACHABLE';
export const SNAPSHOT_STALE_MS = 20_000;
export const REDISCOVERY_INTERVAL_MS = 30_000;
const RESET_HINT =
  'If it worked before, it may have reset to factory settings: switch it off, hold FEED while switching it on to print a self-test page, and check its IP.';

// A saved printer whose address another printer took, found again only among identical units:
// the ticket is not sent to a printer that may be the wrong one.
export class PrinterAmbiguousError extends Error {
  readonly label: string;
  constructor(label: string) {
    super(`Printer "${label}" was not where it was: several identical printers are connected — press Test to make sure this is the right one.`);
    this.name = 'PrinterAmbiguousError';
    this.label = label;
  }
}

export class PrinterNotFoundError extends Error {
  readonly label: string;
  readonly transport: PrinterTransport | undefined;
  constructor(label: string, transport?: PrinterTransport) {
    const base = `Printer "${label}" not found — check that it is switched on and its cable is connected.`;
    super(transport === 'tcp' ? `${base} ${RESET_HINT}` : base);
    this.name = 'PrinterNotFoundError';
    this.label = label;
    this.transport = transport;
  }
}

// ---- clock, timers, storage -----------------------------------------------------------------

export interface RegistryTimers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const realTimers: RegistryTimers = {
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

let now: () => number = () => Date.now();
let timers: RegistryTimers = realTimers;

export function setRegistryClock(clock: (() => number) | null): void {
  now = clock ?? (() => Date.now());
}

export function setRegistryTimers(t: RegistryTimers | null): void {
  timers = t ?? realTimers;
}

function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStored(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    /* storage full or off: the value lives until the page goes */
  }
}

function removeStored(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    /* as above */
  }
}

function readStoredJson(key: string): unknown {
  const text = readStored(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function isObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function trimmed(v: unknown): string {
  return typeof v === 'string' ? v.trim() : '';
}

function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (isObject(e) && typeof e.message === 'string') return e.message;
  return String(e);
}

function randomBase36(n: number): string {
  let out = '';
  while (out.length < n) out += Math.random().toString(36).slice(2);
  return out.slice(0, n);
}

function newId(prefix: string): string {
  return `${prefix}${now().toString(36)}_${randomBase36(6)}`;
}

// ---- module state -----------------------------------------------------------------------------

let resolutions = new Map<string, PrinterResolution>();
let snapshot: DiscoverySnapshot | null = null;
let scanInFlight: Promise<DiscoverySnapshot> | null = null;
const listeners = new Set<() => void>();
let rediscoveryTimer: unknown = null;
const chains = new Map<string, Promise<void>>();
// A scan that settles after a reset belongs to the state before it.
let generation = 0;
const saidThisStart = new Set<string>();

// True the first time per start: a failure that repeats on every visit and every ticket (the
// printer list, the spooler) is said once; the next start says it again if it still holds.
export function firstTimeThisStart(what: string): boolean {
  if (saidThisStart.has(what)) return false;
  saidThisStart.add(what);
  return true;
}

export function resetPrinterRegistryForTests(): void {
  generation += 1;
  resolutions = new Map();
  snapshot = null;
  scanInFlight = null;
  listeners.clear();
  if (rediscoveryTimer !== null) timers.clearInterval(rediscoveryTimer);
  rediscoveryTimer = null;
  chains.clear();
  saidThisStart.clear();
  resetPrintOutcomesForTests();
  now = () => Date.now();
  timers = realTimers;
}

// ---- the profile ------------------------------------------------------------------------------

function normalizeMatch(raw: unknown): PrinterMatch {
  const m = isObject(raw) ? raw : {};
  const out: PrinterMatch = {};
  const lower = (v: unknown) => trimmed(v).toLowerCase();
  const mac = lower(m.mac);
  if (mac) out.mac = mac;
  const ip = trimmed(m.ip);
  if (ip) out.ip = ip;
  if (typeof m.port === 'number' && Number.isFinite(m.port) && m.port > 0) out.port = m.port;
  const vid = lower(m.vid);
  if (vid) out.vid = vid;
  const pid = lower(m.pid);
  if (pid) out.pid = pid;
  for (const k of ['serial', 'location', 'product', 'manufacturer'] as const) {
    const v = trimmed(m[k]);
    if (v) out[k] = v;
  }
  return out;
}

// A stored address that reads back as one of the printer's own transport, in its written form.
function addressOf(raw: unknown, transport: PrinterTransport | null): string | null {
  if (typeof raw !== 'string' || !transport) return null;
  const read = parsePrinterAddress(raw);
  return read.ok && read.value.kind === transport ? read.value.address : null;
}

export function normalizePrinterProfile(raw: unknown): PrinterProfile {
  const list = isObject(raw) && Array.isArray(raw.printers) ? raw.printers : [];
  const printers: ProfilePrinter[] = [];
  const seen = new Set<string>();
  for (const entry of list) {
    if (!isObject(entry)) continue;
    const id = trimmed(entry.id);
    const transport = entry.transport === 'tcp' || entry.transport === 'usb' || entry.transport === 'queue' ? entry.transport : null;
    const address = addressOf(entry.address, transport);
    // A second entry under one id would share the first one's resolution; a queue is its address.
    if (!id || !transport || seen.has(id) || (transport === 'queue' && !address)) continue;
    seen.add(id);
    const p: ProfilePrinter = { id, label: trimmed(entry.label) || 'Printer', transport, match: normalizeMatch(entry.match) };
    if (address) p.address = address;
    const paper = normalizePaper(entry.paper);
    if (paper !== DEFAULT_PAPER) p.paper = paper;
    if (typeof entry.created_at === 'string') p.created_at = entry.created_at;
    else if (typeof entry.created_at === 'number' && Number.isFinite(entry.created_at)) p.created_at = String(entry.created_at);
    printers.push(p);
  }
  return { version: 1, printers };
}

export function readPrinterProfile(): PrinterProfile {
  return normalizePrinterProfile(readStoredJson(PrinterStorageKeys.profile));
}

function storeProfileLocally(profile: PrinterProfile): void {
  writeStored(PrinterStorageKeys.profile, JSON.stringify(profile));
  const ids = new Set(profile.printers.map((p) => p.id));
  for (const id of [...resolutions.keys()]) if (!ids.has(id)) resolutions.delete(id);
  runResolutionPass(profile);
  // Before the first scan there is no pass to tell the listeners, yet the profile they show changed.
  if (!snapshot) notifyListeners();
}

function unsentProfile(): string | null {
  return readStored(PrinterStorageKeys.profileUnsent);
}

// The marker stays when a newer save came while this push was on its way: that one is not sent yet.
async function pushProfileNow(profile: PrinterProfile): Promise<boolean> {
  const text = JSON.stringify(profile);
  const taken = await services.settings.pushBranchPrinterProfile(profile);
  if (taken && JSON.stringify(readPrinterProfile()) === text) removeStored(PrinterStorageKeys.profileUnsent);
  return taken;
}

// One push at a time, in the order of the saves: two in flight at once could reach the cloud the
// other way round and leave it holding the older profile.
function pushProfile(profile: PrinterProfile): Promise<boolean> {
  return serialized('printer-profile:push', () => pushProfileNow(profile));
}

export async function savePrinterProfile(p: PrinterProfile | Record<string, unknown>): Promise<void> {
  const profile = normalizePrinterProfile(p);
  writeStored(PrinterStorageKeys.profileUnsent, '1');
  storeProfileLocally(profile);
  try {
    await pushProfile(profile);
  } catch (e) {
    logWarn('[printer-profile] push to backend failed (kept locally):', e);
  }
}

// A change made here and not yet taken by the cloud wins and is sent again; otherwise the branch
// copy wins whenever the cloud answered, even when it is empty (another till emptied it).
export async function loadPrinterProfile(): Promise<PrinterProfile> {
  try {
    if (unsentProfile() !== null) {
      const local = readPrinterProfile();
      await pushProfile(local).catch((e) => logWarn('[printer-profile] push to backend failed (kept locally):', e));
      return local;
    }
    const { answered, profile } = await services.settings.fetchBranchPrinterProfile();
    // A save made while the answer was on its way is newer than the answer.
    if (!answered || unsentProfile() !== null) return readPrinterProfile();
    const branch = normalizePrinterProfile(profile);
    storeProfileLocally(branch);
    return branch;
  } catch (e) {
    logWarn('[printer-profile] load failed, using the local profile:', e);
    return readPrinterProfile();
  }
}

export function newProfilePrinter(device: DiscoveredDevice, label: string): ProfilePrinter {
  const match: PrinterMatch = {};
  let transport: PrinterTransport;
  if (device.kind === 'tcp') {
    transport = 'tcp';
    if (device.mac) match.mac = device.mac.trim().toLowerCase();
    if (device.ip) match.ip = device.ip.trim();
    if (typeof device.port === 'number' && device.port > 0) match.port = device.port;
  } else {
    transport = 'usb';
    if (device.vid) match.vid = device.vid.trim().toLowerCase();
    if (device.pid) match.pid = device.pid.trim().toLowerCase();
    for (const k of ['serial', 'location', 'product', 'manufacturer'] as const) {
      const v = device[k]?.trim();
      if (v) match[k] = v;
    }
  }
  return {
    id: newId('pp_'),
    label: trimmed(label) || 'Printer',
    transport,
    match,
    created_at: new Date(now()).toISOString(),
  };
}

// A printer added by its address; `found` is what check_printer saw there (the MAC the
// neighbour table holds, the USB printer's ids), so a later scan knows it by its hardware.
export function newAddressPrinter(address: PrinterAddress, label: string, found?: unknown): ProfilePrinter {
  const match: PrinterMatch = {};
  const seen = isObject(found) ? found : {};
  if (address.kind === 'tcp') {
    if (address.ip) match.ip = address.ip;
    match.port = address.port;
    const mac = seen.kind === 'tcp' ? textOrNull(seen.mac, true) : null;
    if (mac) match.mac = mac;
  } else if (address.kind === 'usb' && seen.kind === 'usb' && seen.present === true) {
    const vid = textOrNull(seen.vid, true);
    const pid = textOrNull(seen.pid, true);
    if (vid) match.vid = vid;
    if (pid) match.pid = pid;
    for (const k of ['serial', 'location'] as const) {
      const v = textOrNull(seen[k]);
      if (v) match[k] = v;
    }
  }
  return {
    id: newId('pp_'),
    label: trimmed(label) || 'Printer',
    transport: address.kind,
    match,
    address: address.address,
    created_at: new Date(now()).toISOString(),
  };
}

// The saved printer at this address already, by the address it was added by or the IP and port
// it was saved with.
export function savedPrinterAt(address: PrinterAddress): ProfilePrinter | undefined {
  return readPrinterProfile().printers.find((p) => {
    if (p.address === address.address) return true;
    if (address.kind !== 'tcp' || p.transport !== 'tcp' || !address.ip) return false;
    return p.match.ip === address.ip && (p.match.port ?? DEFAULT_PRINTER_PORT) === address.port;
  });
}

export function isProfilePrinterRef(ref: unknown): ref is string {
  return typeof ref === 'string' && ref.startsWith(PROFILE_REF_PREFIX);
}

export function profileRef(id: string): string {
  return PROFILE_REF_PREFIX + id;
}

function profileIdOf(refOrId: string): string {
  return (isProfilePrinterRef(refOrId) ? refOrId.slice(PROFILE_REF_PREFIX.length) : refOrId).trim();
}

export function findProfilePrinter(refOrId: string): ProfilePrinter | undefined {
  if (typeof refOrId !== 'string') return undefined;
  const id = profileIdOf(refOrId);
  return readPrinterProfile().printers.find((p) => p.id === id);
}

export function printerDisplayName(ref: string): string {
  if (!isProfilePrinterRef(ref)) return typeof ref === 'string' ? ref : '';
  return findProfilePrinter(ref)?.label ?? REMOVED_PRINTER_LABEL;
}

// ---- discovery and resolution -----------------------------------------------------------------

function textOrNull(v: unknown, lower = false): string | null {
  if (typeof v !== 'string') return null;
  const t = v.trim();
  if (!t) return null;
  return lower ? t.toLowerCase() : t;
}

function devicesOf(result: Record<string, unknown>): DiscoveredDevice[] {
  const out: DiscoveredDevice[] = [];
  for (const u of Array.isArray(result.usb) ? result.usb : []) {
    if (!isObject(u) || !textOrNull(u.address)) continue;
    out.push({
      kind: 'usb',
      address: (u.address as string).trim(),
      vid: textOrNull(u.vid, true),
      pid: textOrNull(u.pid, true),
      serial: textOrNull(u.serial),
      location: textOrNull(u.location),
      manufacturer: textOrNull(u.manufacturer),
      product: textOrNull(u.product),
    });
  }
  for (const n of Array.isArray(result.network) ? result.network : []) {
    if (!isObject(n) || !textOrNull(n.address)) continue;
    out.push({
      kind: 'tcp',
      address: (n.address as string).trim(),
      ip: textOrNull(n.ip),
      port: typeof n.port === 'number' && Number.isFinite(n.port) ? n.port : null,
      mac: textOrNull(n.mac, true),
    });
  }
  return out;
}

function texts(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
}

function sameText(saved: string | undefined, found: string | null): boolean {
  return (saved ?? null) === found;
}

// A scan probes port 9100 only: a printer saved at another port of a host (a print server's
// second printer, say) is never the device the scan found there.
function samePort(p: ProfilePrinter, d: DiscoveredTcpDevice): boolean {
  return (p.match.port ?? DEFAULT_PRINTER_PORT) === (d.port ?? DEFAULT_PRINTER_PORT);
}

function strongMatch(p: ProfilePrinter, d: DiscoveredDevice): boolean {
  if (d.kind === 'tcp') return p.transport === 'tcp' && samePort(p, d) && !!p.match.mac && !!d.mac && p.match.mac === d.mac;
  if (p.transport !== 'usb' || !sameText(p.match.vid, d.vid) || !sameText(p.match.pid, d.pid)) return false;
  if (p.match.serial) return d.serial === p.match.serial;
  return !d.serial && !!p.match.location && p.match.location === d.location;
}

function weakMatch(p: ProfilePrinter, d: DiscoveredDevice): boolean {
  if (d.kind === 'tcp') return p.transport === 'tcp' && samePort(p, d) && !(p.match.mac && d.mac) && !!p.match.ip && p.match.ip === d.ip;
  return p.transport === 'usb' && sameText(p.match.vid, d.vid) && sameText(p.match.pid, d.pid) && !p.match.serial && !d.serial;
}

function notifyListeners(): void {
  for (const fn of [...listeners]) {
    try {
      fn();
    } catch {
      /* one listener's fault is its own */
    }
  }
}

function storeResolutions(): void {
  const stored: Record<string, string> = {};
  for (const [id, r] of resolutions) stored[id] = r.address;
  writeStored(PrinterStorageKeys.resolved, JSON.stringify(stored));
}

function runResolutionPass(profile: PrinterProfile = readPrinterProfile()): void {
  if (!snapshot) return;
  const devices = snapshot.devices;
  const taken = new Set<number>();
  const next = new Map<string, PrinterResolution>();
  for (const p of profile.printers) {
    const i = devices.findIndex((d, k) => !taken.has(k) && strongMatch(p, d));
    if (i < 0) continue;
    taken.add(i);
    next.set(p.id, { address: devices[i].address, device: devices[i], ambiguous: false, verified: true });
  }
  for (const p of profile.printers) {
    if (next.has(p.id)) continue;
    const candidates = devices.map((_, k) => k).filter((k) => !taken.has(k) && weakMatch(p, devices[k]));
    if (candidates.length === 0) continue;
    const i = candidates[0];
    taken.add(i);
    next.set(p.id, { address: devices[i].address, device: devices[i], ambiguous: candidates.length > 1, verified: true });
  }
  // A printer added by its address and not found elsewhere prints there, unless the scan saw
  // another printer at that address (it would have matched, were it this one).
  for (const p of profile.printers) {
    if (next.has(p.id) || !p.address || devices.some((d) => d.address === p.address)) continue;
    next.set(p.id, { address: p.address, ambiguous: false, verified: false, byAddress: true });
  }
  resolutions = next;
  storeResolutions();
  notifyListeners();
}

function restoreResolutions(profile: PrinterProfile): void {
  if (resolutions.size > 0) return;
  const stored = readStoredJson(PrinterStorageKeys.resolved);
  if (!isObject(stored)) return;
  const ids = new Set(profile.printers.map((p) => p.id));
  for (const [id, address] of Object.entries(stored)) {
    if (!ids.has(id) || typeof address !== 'string' || !address.trim()) continue;
    resolutions.set(id, { address: address.trim(), ambiguous: false, verified: false });
  }
  // Without hardware to be found elsewhere by, a printer added by its address is only ever there:
  // a changed address (another till moved it) holds from the first job on.
  for (const p of profile.printers) {
    if (p.address && (p.transport === 'queue' || (p.transport === 'tcp' && !p.match.mac)))
      resolutions.set(p.id, { address: p.address, ambiguous: false, verified: false, byAddress: true });
  }
}

async function scan(): Promise<DiscoverySnapshot> {
  const started = generation;
  const extraHosts = readPrinterProfile()
    .printers.map((p) => p.match.ip)
    .filter((ip): ip is string => !!ip);
  let next: DiscoverySnapshot;
  try {
    const result = await invoke<unknown>(DISCOVER_COMMAND, { extraHosts });
    if (!isObject(result)) throw new Error('the scan answered no discovery result');
    next = {
      devices: devicesOf(result),
      scannedNetworks: texts(result.scanned_networks),
      directCable: result.direct_cable === true,
      warnings: texts(result.warnings),
      at: now(),
    };
  } catch (e) {
    logWarn('[printer-profile] discovery failed:', e);
    next = {
      devices: snapshot?.devices ?? [],
      scannedNetworks: [],
      directCable: false,
      warnings: [`Discovery failed: ${errorText(e)}`],
      at: now(),
    };
  }
  if (started !== generation) return next;
  snapshot = next;
  runResolutionPass();
  return next;
}

// A scan asked for by the user (`fresh`) begins after the ask: one that is going already probed
// the network as it was before, so another follows it.
let freshScan: Promise<DiscoverySnapshot> | null = null;

export function discoverPrinters(options: { fresh?: boolean } = {}): Promise<DiscoverySnapshot> {
  if (scanInFlight && options.fresh) {
    if (!freshScan) {
      const next = scanInFlight.catch(() => undefined).then(() => discoverPrinters());
      freshScan = next;
      void next.finally(() => {
        if (freshScan === next) freshScan = null;
      }).catch(() => undefined);
    }
    return freshScan;
  }
  if (scanInFlight) return scanInFlight;
  const running = scan().finally(() => {
    if (scanInFlight === running) scanInFlight = null;
  });
  scanInFlight = running;
  return running;
}

export async function ensurePrinterScanFresh(): Promise<void> {
  const profile = readPrinterProfile();
  if (profile.printers.length === 0) return;
  restoreResolutions(profile);
  if (!snapshot) {
    // Right after start the last known addresses serve while the first scan runs.
    if (resolutions.size > 0) {
      void discoverPrinters();
      return;
    }
    await discoverPrinters();
    return;
  }
  const unresolved = profile.printers.some((p) => !resolutions.has(p.id));
  if (unresolved && now() - snapshot.at > SNAPSHOT_STALE_MS) await discoverPrinters();
}

export async function resolveProfileAddress(ref: string, force = false): Promise<string> {
  const printer = findProfilePrinter(ref);
  if (!printer) throw new PrinterNotFoundError(REMOVED_PRINTER_LABEL);
  if (force) await discoverPrinters();
  else await ensurePrinterScanFresh();
  const r = resolutions.get(printer.id);
  if (!r) throw new PrinterNotFoundError(printer.label, printer.transport);
  return r.address;
}

export function listResolvedProfilePrinters(): ResolvedProfilePrinter[] {
  const out: ResolvedProfilePrinter[] = [];
  for (const p of readPrinterProfile().printers) {
    const r = resolutions.get(p.id);
    if (r) out.push({ ref: profileRef(p.id), label: p.label, address: r.address });
  }
  return out;
}

export function countUnresolvedPrinters(): number {
  return readPrinterProfile().printers.filter((p) => !resolutions.has(p.id)).length;
}

export function getPrinterResolution(id: string): PrinterResolution | undefined {
  return resolutions.get(id);
}

export function getDiscoverySnapshot(): DiscoverySnapshot | null {
  return snapshot;
}

export function subscribePrinterProfile(fn: () => void): () => void {
  listeners.add(fn);
  return () => {
    listeners.delete(fn);
  };
}

export function deviceIdentityKey(device: DiscoveredDevice): string {
  if (device.kind === 'tcp') return device.mac ? `tcp:mac:${device.mac}` : `tcp:ip:${device.ip ?? ''}`;
  const base = `usb:${device.vid ?? ''}:${device.pid ?? ''}`;
  return device.serial ? `${base}:sn:${device.serial}` : `${base}:loc:${device.location ?? ''}`;
}

export function profilePrinterForDevice(device: DiscoveredDevice): ProfilePrinter | undefined {
  const printers = readPrinterProfile().printers;
  return printers.find((p) => resolutions.get(p.id)?.address === device.address);
}

export function startPrinterRediscovery(): () => void {
  if (rediscoveryTimer !== null) return () => undefined;
  const tick = () => {
    const profile = readPrinterProfile();
    if (profile.printers.length === 0) return;
    if (!snapshot || profile.printers.some((p) => !resolutions.has(p.id))) void discoverPrinters();
  };
  const handle = timers.setInterval(tick, REDISCOVERY_INTERVAL_MS);
  rediscoveryTimer = handle;
  tick();
  return () => {
    if (rediscoveryTimer !== handle) return;
    timers.clearInterval(handle);
    rediscoveryTimer = null;
  };
}

// ---- transport --------------------------------------------------------------------------------

// Jobs for one target run one after the other (a failure does not hold up the next); jobs for
// different targets run side by side.
function queueJob(target: string, run: () => Promise<void>): Promise<void> {
  const previous = chains.get(target) ?? Promise.resolve();
  const result = previous.then(run);
  const tail = result.then(
    () => undefined,
    () => undefined,
  );
  chains.set(target, tail);
  void tail.then(() => {
    if (chains.get(target) === tail) chains.delete(target);
  });
  return result;
}

function sendJob(job: PrintJobRequest, printer: string): Promise<void> {
  return queueJob(printer, async () => {
    await invoke(PRINT_COMMAND, { printJobRequest: { ...job, printer } });
  });
}

// What holds a saved printer's address now, as the till sees it without a scan (a neighbour-table
// read, sysfs): 'same' printer, an 'other' one (or, for USB, none), or 'unknown'.
type Identity = 'same' | 'other' | 'unknown';

async function identityAt(p: ProfilePrinter, address: string): Promise<Identity> {
  // Matched by IP alone: there is nothing to tell two printers apart by; a queue is its name.
  if (p.transport === 'queue' || (p.transport === 'tcp' && !p.match.mac)) return 'unknown';
  let found: unknown;
  try {
    found = await invoke<unknown>(CHECK_COMMAND, { address });
  } catch {
    return 'unknown';
  }
  if (!isObject(found)) return 'unknown';
  if (p.transport === 'tcp') {
    if (found.kind !== 'tcp') return 'unknown';
    const mac = textOrNull(found.mac, true);
    if (!mac) return 'unknown';
    return mac === p.match.mac ? 'same' : 'other';
  }
  if (found.kind !== 'usb' || typeof found.present !== 'boolean') return 'unknown';
  if (!found.present) return 'other';
  if (!sameText(p.match.vid, textOrNull(found.vid, true)) || !sameText(p.match.pid, textOrNull(found.pid, true))) return 'other';
  const serial = textOrNull(found.serial);
  if (p.match.serial) return serial === p.match.serial ? 'same' : 'other';
  if (serial) return 'other';
  // Without serials the port tells identical units apart, when it was saved.
  if (p.match.location) return textOrNull(found.location) === p.match.location ? 'same' : 'other';
  return 'same';
}

// A saved printer is checked at its address before every job; when another printer (or none)
// answers there, a scan finds it again, and the ticket fails rather than go to a printer that
// may be the wrong one.
async function checkedAddress(ref: string, address: string): Promise<string> {
  const p = findProfilePrinter(ref);
  if (!p || (await identityAt(p, address)) !== 'other') return address;
  logWarn(`[printer-profile] "${p.label}" is not at ${address} any more; looking for it again`);
  await discoverPrinters();
  const r = resolutions.get(p.id);
  // Back at its own address (a port the scan does not probe), where another printer answers.
  if (!r || (r.byAddress && r.address === address)) throw new PrinterNotFoundError(p.label, p.transport);
  if (r.ambiguous) throw new PrinterAmbiguousError(p.label);
  return r.address;
}

async function sendToSaved(job: PrintJobRequest, printer: string): Promise<void> {
  const address = await checkedAddress(printer, await resolveProfileAddress(printer));
  try {
    await sendJob(job, address);
  } catch (e) {
    if (!errorText(e).includes(UNREACHABLE_MARKER)) throw e;
    // The printer may have a new IP address or USB path: look again, try once more.
    const again = await resolveProfileAddress(printer, true);
    await sendJob(job, again);
  }
}

export async function print_thermal_printer(job: PrintJobRequest): Promise<void> {
  const printer = typeof job?.printer === 'string' ? job.printer : '';
  try {
    if (isProfilePrinterRef(printer)) await sendToSaved(job, printer);
    else await sendJob(job, printer);
  } catch (e) {
    recordPrintOutcome(printer, false, now());
    throw e;
  }
  recordPrintOutcome(printer, true, now());
}

function pluginPrinters(raw: unknown): PrinterInfo[] {
  if (!Array.isArray(raw)) return [];
  const out: PrinterInfo[] = [];
  for (const entry of raw) {
    if (typeof entry === 'string') out.push({ name: entry });
    else if (isObject(entry)) {
      const name = typeof entry.name === 'string' ? entry.name : typeof entry.address === 'string' ? entry.address : '';
      out.push({ ...entry, name });
    }
  }
  return out;
}

export async function list_thermal_printers(): Promise<PrinterInfo[]> {
  let os: PrinterInfo[] = [];
  try {
    os = pluginPrinters(await invoke<unknown>(LIST_COMMAND, {}));
  } catch (e) {
    if (firstTimeThisStart('os-printer-list')) logWarn('[printer-transport] OS printer list failed:', e);
  }
  try {
    await ensurePrinterScanFresh();
  } catch {
    /* the saved printers known so far are listed */
  }
  const saved: PrinterInfo[] = listResolvedProfilePrinters().map((p) => ({
    name: p.ref,
    label: p.label,
    interface_type: 'shipped',
    identifier: p.address,
    status: 'idle',
  }));
  return [...saved, ...os];
}

export async function listPrinterNames(): Promise<string[]> {
  return (await list_thermal_printers()).map((p) => p.name.trim()).filter((n) => n !== '');
}

// A device address goes to the transport as it stands: it reports an unreachable one itself.
export function isUsablePrinterTarget(ref: string, available: string[]): boolean {
  const t = trimmed(ref);
  if (!t) return false;
  return available.includes(t) || t.startsWith('tcp://') || t.startsWith('usb://');
}

export function pickAvailablePrinter(wanted: string, available: string[]): string {
  const w = trimmed(wanted);
  if (isUsablePrinterTarget(w, available)) return w;
  if (available.length === 0) return w;
  const first = available[0];
  if (w) logWarn(`[print] Printer "${w}" not found in CUPS; falling back to "${first}". Available: ${available.join(', ')}`);
  return first;
}

export async function resolvePrinter(wanted: string): Promise<string> {
  return pickAvailablePrinter(wanted, await listPrinterNames());
}

// ---- department routing -------------------------------------------------------------------------

function stationCopies(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  if (!Number.isFinite(n) || n <= 0) return 1;
  return Math.trunc(n);
}

function flag(v: unknown): boolean {
  return v === true || v === 1 || v === '1' || v === 'true';
}

function normalizeStation(raw: unknown, made: { id: boolean }): RoutingStation | null {
  if (!isObject(raw)) return null;
  const label = trimmed(raw.label);
  const printer = trimmed(raw.printer);
  if (!label && !printer) return null;
  let id = trimmed(raw.id);
  if (!id) {
    id = newId('st_');
    made.id = true;
  }
  return { id, label, printer, copies: stationCopies(raw.copies), showPrices: flag(raw.showPrices) };
}

function normalizeRoute(raw: unknown, made = { id: false }): DepartmentRoute | null {
  let route: DepartmentRoute;
  if (typeof raw === 'string') route = { printer: raw.trim(), stations: [] };
  else if (isObject(raw)) {
    const stations = (Array.isArray(raw.stations) ? raw.stations : [])
      .map((s) => normalizeStation(s, made))
      .filter((s): s is RoutingStation => s !== null);
    route = { printer: trimmed(raw.printer), stations };
  } else return null;
  return route.printer || route.stations.length > 0 ? route : null;
}

export function departmentKey(department: unknown): string {
  return trimmed(department).toLowerCase();
}

function normalizeMap(raw: unknown, made = { id: false }): DepartmentPrinterMap {
  const out: DepartmentPrinterMap = {};
  if (!isObject(raw)) return out;
  for (const [k, v] of Object.entries(raw)) {
    const key = departmentKey(k);
    if (!key || key in out) continue;
    const route = normalizeRoute(v, made);
    if (route) out[key] = route;
  }
  return out;
}

export function normalizeDepartmentPrinterMap(raw: unknown): DepartmentPrinterMap {
  return normalizeMap(raw);
}

export function getDepartmentPrinterMap(): DepartmentPrinterMap {
  const made = { id: false };
  const map = normalizeMap(readStoredJson(PrinterStorageKeys.departmentMap), made);
  // Station ids made on reading are kept, so the next read names the same stations.
  if (made.id) writeStored(PrinterStorageKeys.departmentMap, JSON.stringify(map));
  return map;
}

export function setDepartmentPrinterMap(map: unknown): void {
  writeStored(PrinterStorageKeys.departmentMap, JSON.stringify(normalizeMap(map)));
}

export function setDepartmentRoute(department: string, route: DepartmentRouteInput): void {
  const key = departmentKey(department);
  if (!key) return;
  const map = getDepartmentPrinterMap();
  const normalized = normalizeRoute(route);
  if (normalized) map[key] = normalized;
  else delete map[key];
  writeStored(PrinterStorageKeys.departmentMap, JSON.stringify(map));
}

export function departmentRoute(department: string): DepartmentRoute {
  return getDepartmentPrinterMap()[departmentKey(department)] ?? { printer: '', stations: [] };
}

export function departmentStations(department: string): RoutingStation[] {
  return departmentRoute(department).stations;
}

export function departmentPrinter(department: string): string {
  return departmentRoute(department).printer || getActivePrinterName();
}

// ---- this till's choices ----------------------------------------------------------------------

function readText(key: string): string {
  return (readStored(key) ?? '').trim();
}

function writeText(key: string, ref: unknown): void {
  const t = trimmed(ref);
  if (t) writeStored(key, t);
  else removeStored(key);
}

export function getActivePrinterName(): string {
  const main = getMainPrinter();
  if (main) return main;
  for (const route of Object.values(getDepartmentPrinterMap())) if (route.printer) return route.printer;
  return readText(PrinterStorageKeys.selectedPrinter);
}

export function getMainPrinter(): string {
  return readText(PrinterStorageKeys.mainPrinter);
}

export function setMainPrinter(ref: string): void {
  writeText(PrinterStorageKeys.mainPrinter, ref);
}

export function getCustomerBillPrinter(): string {
  return readText(PrinterStorageKeys.customerBillPrinter);
}

export function setCustomerBillPrinter(ref: string): void {
  writeText(PrinterStorageKeys.customerBillPrinter, ref);
}

export function getPrintCopies(): number {
  const t = readText(PrinterStorageKeys.printCopies);
  if (!/^\d+$/.test(t)) return 1;
  const n = Number(t);
  return n > 0 && Number.isSafeInteger(n) ? n : 1;
}

function writeFlag(key: string, on: boolean): void {
  if (on) writeStored(key, '1');
  else removeStored(key);
}

export function isSimplePrintMode(): boolean {
  return readStored(PrinterStorageKeys.simplePrintMode) === '1';
}

export function setSimplePrintMode(on: boolean): void {
  writeFlag(PrinterStorageKeys.simplePrintMode, on);
}

export function ticketShowsPrices(): boolean {
  return readStored(PrinterStorageKeys.ticketShowPrices) === '1';
}

export function setTicketShowsPrices(on: boolean): void {
  writeFlag(PrinterStorageKeys.ticketShowPrices, on);
}

// With two cashier tills in a branch only one prints the kitchen and department tickets.
export function stationPrintsBranchTickets(): boolean {
  return readStored(PrinterStorageKeys.stationPrintsBranchTickets) !== '0';
}

export function setStationPrintsBranchTickets(on: boolean): void {
  writeStored(PrinterStorageKeys.stationPrintsBranchTickets, on ? '1' : '0');
}

export function printerChosenForThisTill(): boolean {
  if (getMainPrinter()) return true;
  return Object.values(getDepartmentPrinterMap()).some((r) => !!r.printer || r.stations.some((s) => !!s.printer));
}
