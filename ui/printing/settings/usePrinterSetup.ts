// The printer set-up the settings screen works on: the branch profile, what the last scan found
// and the printers installed on this PC, kept current while the screen is open.
import { useCallback, useEffect, useRef, useState } from 'react';
import { notify } from '../../data/notify';
import { logError } from '../../data/safeLog';
import { invoke } from '../../platform/native';
import {
  deviceIdentityKey,
  discoverPrinters,
  firstTimeThisStart,
  getDiscoverySnapshot,
  getPrinterResolution,
  LIST_COMMAND,
  loadPrinterProfile,
  profilePrinterForDevice,
  readPrinterProfile,
  subscribePrinterProfile,
  type DiscoveredDevice,
  type DiscoverySnapshot,
  type PrinterProfile,
  type PrinterResolution,
} from '../registry';
import type { PrinterInfo } from '../types';

export interface PrinterSetupState {
  profile: PrinterProfile;
  // by saved printer id; absent when not resolved
  resolutions: Record<string, PrinterResolution | undefined>;
  snapshot: DiscoverySnapshot | null;
  // discovered devices no saved printer is resolved to, USB first, in scan order
  unsavedDevices: DiscoveredDevice[];
  // the plugin's own list (not the profile-aware one)
  installed: PrinterInfo[];
  scanning: boolean;
  listing: boolean;
  // scans again and reloads the installed printers
  rescan(): Promise<void>;
}

export function errorMessage(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') return (e as { message: string }).message;
  return String(e);
}

// The plugin prefixes its own context; a spooler that does not answer reads as a plain sentence.
export function listingFailure(e: unknown): string {
  const text = errorMessage(e).replace(/^Error getting printers info:\s*/, '');
  if (/cannot reach the print spooler/i.test(text)) return "this PC's print service isn't running.";
  return text;
}

export function toInstalledPrinters(raw: unknown): PrinterInfo[] {
  if (!Array.isArray(raw)) return [];
  const out: PrinterInfo[] = [];
  for (const entry of raw) {
    if (typeof entry === 'string') {
      if (entry.trim()) out.push({ name: entry.trim() });
      continue;
    }
    if (!entry || typeof entry !== 'object') continue;
    const row = entry as Record<string, unknown>;
    const name = typeof row.name === 'string' ? row.name.trim() : '';
    if (!name) continue;
    const text = (v: unknown) => (typeof v === 'string' ? v : undefined);
    out.push({ name, interface_type: text(row.interface_type), identifier: text(row.identifier), status: text(row.status) });
  }
  return out;
}

export function unsavedDevicesOf(snapshot: DiscoverySnapshot | null): DiscoveredDevice[] {
  if (!snapshot) return [];
  const seen = new Set<string>();
  const out: DiscoveredDevice[] = [];
  const ordered = [...snapshot.devices.filter((d) => d.kind === 'usb'), ...snapshot.devices.filter((d) => d.kind !== 'usb')];
  for (const d of ordered) {
    const key = deviceIdentityKey(d);
    if (seen.has(key) || profilePrinterForDevice(d)) continue;
    seen.add(key);
    out.push(d);
  }
  return out;
}

interface Known {
  profile: PrinterProfile;
  resolutions: Record<string, PrinterResolution | undefined>;
  snapshot: DiscoverySnapshot | null;
  unsavedDevices: DiscoveredDevice[];
}

function readKnown(): Known {
  const profile = readPrinterProfile();
  const resolutions: Record<string, PrinterResolution | undefined> = {};
  for (const p of profile.printers) resolutions[p.id] = getPrinterResolution(p.id);
  const snapshot = getDiscoverySnapshot();
  return { profile, resolutions, snapshot, unsavedDevices: unsavedDevicesOf(snapshot) };
}

export function usePrinterSetup(): PrinterSetupState {
  const [known, setKnown] = useState<Known>(readKnown);
  const [installed, setInstalled] = useState<PrinterInfo[]>([]);
  const [scanning, setScanning] = useState(true);
  const [listing, setListing] = useState(true);
  const alive = useRef(true);

  const refresh = useCallback(() => {
    if (alive.current) setKnown(readKnown());
  }, []);

  const listInstalled = useCallback(async () => {
    if (alive.current) setListing(true);
    try {
      const list = toInstalledPrinters(await invoke<unknown>(LIST_COMMAND, {}));
      if (alive.current) setInstalled(list);
    } catch (e) {
      // Said once per start, not on every visit; the log keeps the plugin's whole text.
      if (firstTimeThisStart('settings-printer-list')) {
        logError('[PrinterSettings] Failed to list printers:', e);
        notify.error(`Failed to list printers: ${listingFailure(e)}`, { id: 'printer-settings-list' });
      }
    } finally {
      if (alive.current) setListing(false);
    }
  }, []);

  const scan = useCallback(async (fresh = false) => {
    if (alive.current) setScanning(true);
    try {
      await discoverPrinters({ fresh });
    } finally {
      if (alive.current) setScanning(false);
      refresh();
    }
  }, [refresh]);

  useEffect(() => {
    alive.current = true;
    const off = subscribePrinterProfile(refresh);
    void listInstalled();
    void (async () => {
      await loadPrinterProfile();
      refresh();
      await scan();
    })();
    return () => {
      alive.current = false;
      off();
    };
  }, [refresh, listInstalled, scan]);

  const rescan = useCallback(async () => {
    await Promise.all([scan(true), listInstalled()]);
  }, [scan, listInstalled]);

  return { ...known, installed, scanning, listing, rescan };
}
