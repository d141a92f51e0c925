// Stand-in until the printer registry lands: only what the ticket and queue modules call.
import { invoke } from '../platform/native';
import type { PrintJobRequest, PrinterInfo } from './types';

export interface RoutingStation { id?: string; label: string; printer: string; copies: number; showPrices: boolean }
export interface DepartmentRoute { printer: string; stations: RoutingStation[] }
export interface PrinterProfile { printers: { id: string; label: string }[] }

function get(key: string): string {
  try {
    return localStorage.getItem(key) ?? '';
  } catch {
    return '';
  }
}
function put(key: string, v: string): void {
  try {
    if (v === '') localStorage.removeItem(key);
    else localStorage.setItem(key, v);
  } catch {
    /* ignored */
  }
}

export function getDepartmentPrinterMap(): Record<string, DepartmentRoute> {
  try {
    const v = JSON.parse(get('app_printer_department_map') || '{}');
    return v && typeof v === 'object' ? v : {};
  } catch {
    return {};
  }
}
export function setDepartmentPrinterMap(map: Record<string, unknown>): void {
  const out: Record<string, DepartmentRoute> = {};
  for (const [k, v] of Object.entries(map ?? {})) {
    const r = (v ?? {}) as Record<string, unknown>;
    const stations = Array.isArray(r.stations)
      ? (r.stations as Record<string, unknown>[]).map((s) => ({
          label: String(s.label ?? ''),
          printer: String(s.printer ?? ''),
          copies: Number(s.copies) > 0 ? Math.trunc(Number(s.copies)) : 1,
          showPrices: s.showPrices === true,
        }))
      : [];
    const printer = typeof v === 'string' ? v : String(r.printer ?? '');
    if (printer || stations.length) out[k.trim().toLowerCase()] = { printer, stations };
  }
  put('app_printer_department_map', JSON.stringify(out));
}
export function departmentRoute(dept: string): DepartmentRoute {
  return getDepartmentPrinterMap()[String(dept ?? '').trim().toLowerCase()] ?? { printer: '', stations: [] };
}
export function departmentStations(dept: string): RoutingStation[] {
  return departmentRoute(dept).stations;
}
export function getMainPrinter(): string {
  return get('app_main_printer').trim();
}
export function setMainPrinter(ref: string): void {
  put('app_main_printer', ref.trim());
}
export function getCustomerBillPrinter(): string {
  return get('app_customer_bill_printer').trim();
}
export function setCustomerBillPrinter(ref: string): void {
  put('app_customer_bill_printer', ref.trim());
}
export function getActivePrinterName(): string {
  const main = getMainPrinter();
  if (main) return main;
  for (const r of Object.values(getDepartmentPrinterMap())) if (r.printer) return r.printer;
  return get('app_selected_printer');
}
export function departmentPrinter(dept: string): string {
  return departmentRoute(dept).printer || getActivePrinterName();
}
export function getPrintCopies(): number {
  const n = Number(get('cashier_print_copies'));
  return Number.isInteger(n) && n > 0 ? n : 1;
}
export function isSimplePrintMode(): boolean {
  return get('app_simple_print_mode') === '1';
}
export function setSimplePrintMode(on: boolean): void {
  put('app_simple_print_mode', on ? '1' : '0');
}
export function ticketShowsPrices(): boolean {
  return get('app_ticket_shows_prices') === '1';
}
export function setTicketShowsPrices(on: boolean): void {
  put('app_ticket_shows_prices', on ? '1' : '0');
}
export function stationPrintsBranchTickets(): boolean {
  return get('app_station_prints_branch_tickets') !== '0';
}
export function setStationPrintsBranchTickets(on: boolean): void {
  put('app_station_prints_branch_tickets', on ? '1' : '0');
}
export function isProfilePrinterRef(ref: string): boolean {
  return String(ref ?? '').startsWith('profile:');
}
export function printerDisplayName(ref: string): string {
  return String(ref ?? '');
}
export function isUsablePrinterTarget(ref: string, available: string[]): boolean {
  const r = String(ref ?? '').trim();
  return r !== '' && (available.includes(r) || r.startsWith('tcp://') || r.startsWith('usb://'));
}
export function printerChosenForThisTill(): boolean {
  return getMainPrinter() !== '' || Object.values(getDepartmentPrinterMap()).some((r) => r.printer || r.stations.some((s) => s.printer));
}
export async function list_thermal_printers(): Promise<PrinterInfo[]> {
  const v = await invoke<unknown>('plugin:thermal-printer|list_thermal_printers');
  return Array.isArray(v) ? (v as PrinterInfo[]) : [];
}
export async function listPrinterNames(): Promise<string[]> {
  return (await list_thermal_printers()).map((p) => (typeof p === 'string' ? p : String(p?.name ?? ''))).filter(Boolean);
}
export function pickAvailablePrinter(wanted: string, available: string[]): string {
  const w = String(wanted ?? '').trim();
  if (available.includes(w)) return w;
  return available[0] ?? w;
}
export async function print_thermal_printer(job: PrintJobRequest): Promise<void> {
  await invoke('plugin:thermal-printer|print_thermal_printer', { printJobRequest: job });
}
export async function loadPrinterProfile(): Promise<PrinterProfile> {
  return { printers: [] };
}
export function startPrinterRediscovery(): () => void {
  return () => undefined;
}
export function resetPrinterRegistryForTests(): void {}
