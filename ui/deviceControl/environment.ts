// What the device-control client takes from its surroundings: timers and the clock, the page
// reload, where window events go, the random source, the realtime client, the sync engine and
// whether the page runs inside the desktop shell. Tests put controlled ones in place.
import { realtimeClient, type RealtimeClient } from '../data/realtimeClient';
import { syncEngine, type SyncEngine } from '../data/syncEngine';
import { inDesktopShell } from '../updates/updateService';

export interface DeviceControlEnvironment {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  setInterval(fn: () => void, ms: number): unknown;
  reload(): void;
  events: Pick<EventTarget, 'dispatchEvent'>;
  getRandomValues(bytes: Uint8Array): Uint8Array;
  realtime: Pick<RealtimeClient, 'subscribeDeviceControl' | 'subscribeReconnect'>;
  sync: Pick<SyncEngine, 'sync' | 'syncReport' | 'getUnsyncedCount' | 'isAppOnline' | 'isSyncingInProgress'>;
  inDesktopShell(): boolean;
}

export const defaultDeviceControlEnvironment: DeviceControlEnvironment = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  reload: () => window.location.reload(),
  get events() {
    return window;
  },
  getRandomValues: (bytes) => globalThis.crypto.getRandomValues(bytes),
  realtime: realtimeClient,
  sync: syncEngine,
  inDesktopShell: () => inDesktopShell(),
};

let current: DeviceControlEnvironment = defaultDeviceControlEnvironment;

export function deviceControlEnvironment(): DeviceControlEnvironment {
  return current;
}

// For tests: the given members replace the defaults until the next call.
export function setDeviceControlEnvironment(overrides: Partial<DeviceControlEnvironment>): void {
  current = { ...defaultDeviceControlEnvironment, ...overrides };
  // The getter above would be copied as a value; keep it live when not overridden.
  if (!('events' in overrides)) Object.defineProperty(current, 'events', { get: () => window });
}
