// The LAN bridge's module state: whether it started, the cashier station, and the price list and
// menu restrictions the last catalog build left for checking phone orders. One instance per page.
import type { PrintStation } from '../services/printStation';

// An item as the phones see it in the published catalog; the price list phone lines are checked against.
export interface CatalogMenuItem {
  id: string;
  name: string;
  price: number;
  department: string;
  category: string;
  sub_category: string;
  sku: unknown;
  barcode: unknown;
  predefined_notes: string[];
  is_available: boolean;
}

export type MenuMap = ReadonlyMap<string, CatalogMenuItem>;
// Waiter id -> the item ids the waiter may order; only waiters whose menu access is restricted.
export type AllowedMap = ReadonlyMap<string, ReadonlySet<string>>;

let started = false;
let station: PrintStation | null = null;
let menuMap: MenuMap = new Map();
let allowedMap: AllowedMap = new Map();
// False until a build read the menu once: an empty map then means "unknown", not "nothing on sale".
let mapsSet = false;

export function isBridgeStarted(): boolean {
  return started;
}

export function markBridgeStarted(): void {
  started = true;
}

export function getStation(): PrintStation | null {
  return station;
}

export function rememberStation(next: PrintStation | null): void {
  station = next;
}

export function getMenuMap(): MenuMap {
  return menuMap;
}

export function getAllowedMap(): AllowedMap {
  return allowedMap;
}

export function hasCatalogMaps(): boolean {
  return mapsSet;
}

export function setCatalogMaps(nextMenu: MenuMap, nextAllowed: AllowedMap): void {
  menuMap = nextMenu;
  allowedMap = nextAllowed;
  mapsSet = true;
}

// For tests: back to a page whose catalog build never read the menu.
export function clearCatalogMapsForTests(): void {
  menuMap = new Map();
  allowedMap = new Map();
  mapsSet = false;
}

// ---- clock and timers (tests put their own in place) ----

export interface BridgeTimers {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
}

const realTimers: BridgeTimers = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
};
let timers: BridgeTimers = realTimers;

export function bridgeTimers(): BridgeTimers {
  return timers;
}

export function setBridgeTimersForTests(next: BridgeTimers | null): void {
  timers = next ?? realTimers;
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => {
    timers.setTimeout(resolve, ms);
  });
}
