// The demo branch's printer for `make run`: the build's capture printer on loopback, named by
// DEVCLOUD_DEMO_PRINTER (tcp://127.0.0.1:PORT). Each start points the branch's saved printer
// "Demo printer" at that address (its port is new on every run) and, while the branch routes
// no department anywhere, sends every department there, so the first order prints at once.
import type { Store } from './db.ts';
import { DEMO } from './seed.ts';
import { getSetting, putSetting } from './records.ts';

export const DEMO_PRINTER_ID = 'pp_demo_printer';
const ADDRESS = /^tcp:\/\/127\.0\.0\.1:(\d{1,5})$/;

function isObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// Refuses anything but a loopback address: the demo never prints off this machine.
export function demoPrinterAddress(raw: string | undefined): string | null | Error {
  const text = (raw ?? '').trim();
  if (!text) return null;
  const m = text.match(ADDRESS);
  const port = m ? Number(m[1]) : 0;
  if (!m || port < 1 || port > 65535) return new Error(`DEVCLOUD_DEMO_PRINTER must be tcp://127.0.0.1:PORT, not "${text}"`);
  return text;
}

export function pointDemoPrinter(store: Store, address: string, now: Date): void {
  const businessId = DEMO.business.id;
  const at = now.toISOString();
  const port = Number(address.slice(address.lastIndexOf(':') + 1));
  const stored = getSetting(store, businessId, 'printer_profile');
  const profile = isObject(stored) && Array.isArray(stored.printers) ? stored : { version: 1, printers: [] };
  const printers = (profile.printers as unknown[]).filter((p) => !(isObject(p) && p.id === DEMO_PRINTER_ID));
  const before = (profile.printers as unknown[]).find((p) => isObject(p) && p.id === DEMO_PRINTER_ID) as Record<string, unknown> | undefined;
  const demo = {
    id: DEMO_PRINTER_ID,
    label: typeof before?.label === 'string' && before.label.trim() ? before.label : 'Demo printer',
    transport: 'tcp',
    match: { ip: '127.0.0.1', port },
    address,
    created_at: typeof before?.created_at === 'string' ? before.created_at : at,
  };
  putSetting(store, businessId, 'printer_profile', { version: 1, printers: [demo, ...printers] }, at);

  const routing = getSetting(store, businessId, 'printer_department_routing');
  if (isObject(routing) && Object.keys(routing).length > 0) return;
  const route = { printer: `profile:${DEMO_PRINTER_ID}`, stations: [] };
  putSetting(store, businessId, 'printer_department_routing', { drinks: route, food: route }, at);
}
