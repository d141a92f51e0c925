// The till's status report to the cloud: sync state, who is signed in, the browser and the
// machine, and RustDesk's status. A source that fails is reported as null; the report still goes.
import { api } from '../data/apiClient';
import { getCachedAppVersion } from '../data/appVersion';
import { getSessionUser } from '../data/session';
import { invoke } from '../platform/native';
import { deviceControlEnvironment } from './environment';
import { reportRemoteSupportId } from './remoteSupport';

export const STATUS_REPORT_PATH = '/device-control/me/status';

export interface DeviceInfoSection {
  computer_name: string | null;
  os: string | null;
  arch: string | null;
  platform: string | null;
  platform_version: string | null;
  model: string | null;
  cpu_cores: number | null;
  memory_gb: number | null;
}

export interface DeviceStatusReport {
  app_version: string | null;
  rustdesk: { supported: boolean; bundled: boolean; installed: boolean; id: string | null } | null;
  unsynced_count: number | null;
  online: boolean;
  syncing: boolean;
  signed_in_user: { username: string | null; role: string | null } | null;
  user_agent: string;
  screen: string;
  storage: { usage: number | null; quota: number | null } | null;
  device: DeviceInfoSection;
}

interface HighEntropyHints {
  platform?: unknown;
  platformVersion?: unknown;
  model?: unknown;
}

interface NavigatorExtras {
  userAgentData?: { getHighEntropyValues?: (hints: string[]) => Promise<HighEntropyHints> };
  deviceMemory?: unknown;
  hardwareConcurrency?: unknown;
}

const HINTS = ['platform', 'platformVersion', 'architecture', 'bitness', 'model'];

function text(v: unknown): string | null {
  return typeof v === 'string' ? v : null;
}

function nonEmptyText(v: unknown): string | null {
  return typeof v === 'string' && v !== '' ? v : null;
}

function finiteNumber(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

function nav(): (Navigator & NavigatorExtras) | null {
  return typeof navigator === 'undefined' ? null : (navigator as Navigator & NavigatorExtras);
}

async function nativeDeviceInfo(): Promise<Record<string, unknown>> {
  if (!deviceControlEnvironment().inDesktopShell()) return {};
  try {
    const info = await invoke('device_info');
    return info && typeof info === 'object' ? (info as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

async function browserHints(): Promise<HighEntropyHints> {
  try {
    const get = nav()?.userAgentData?.getHighEntropyValues;
    if (typeof get !== 'function') return {};
    const hints = await get.call(nav()!.userAgentData, HINTS);
    return hints && typeof hints === 'object' ? hints : {};
  } catch {
    return {};
  }
}

export async function collectDeviceInfo(): Promise<DeviceInfoSection> {
  const info = await nativeDeviceInfo();
  const hints = await browserHints();
  const n = nav();
  return {
    computer_name: text(info.computer_name),
    os: text(info.os),
    arch: text(info.arch),
    platform: text(hints.platform),
    platform_version: text(hints.platformVersion),
    model: nonEmptyText(hints.model),
    cpu_cores: finiteNumber(n?.hardwareConcurrency),
    memory_gb: finiteNumber(n?.deviceMemory),
  };
}

async function storageEstimate(): Promise<DeviceStatusReport['storage']> {
  try {
    const estimate = nav()?.storage?.estimate;
    if (typeof estimate !== 'function') return null;
    const e = await estimate.call(nav()!.storage);
    if (!e) return null;
    return { usage: finiteNumber(e.usage), quota: finiteNumber(e.quota) };
  } catch {
    return null;
  }
}

function screenText(): string {
  const s = typeof screen === 'undefined' ? null : screen;
  const part = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? String(v) : '?');
  return `${part(s?.width)}x${part(s?.height)}`;
}

export async function buildStatusReport(): Promise<DeviceStatusReport> {
  const env = deviceControlEnvironment();
  let unsynced: number | null;
  try {
    unsynced = finiteNumber(await env.sync.getUnsyncedCount());
  } catch {
    unsynced = null;
  }
  let user: ReturnType<typeof getSessionUser>;
  try {
    user = getSessionUser();
  } catch {
    user = null;
  }
  const storage = await storageEstimate();
  const rustdesk = await reportRemoteSupportId();
  const report: Omit<DeviceStatusReport, 'device'> = {
    app_version: getCachedAppVersion(),
    rustdesk: rustdesk ? { supported: rustdesk.supported, bundled: rustdesk.bundled, installed: rustdesk.installed, id: rustdesk.id } : null,
    unsynced_count: unsynced,
    online: env.sync.isAppOnline(),
    syncing: env.sync.isSyncingInProgress(),
    signed_in_user: user ? { username: nonEmptyText(user.username), role: nonEmptyText(user.role) } : null,
    user_agent: nav()?.userAgent ?? '',
    screen: screenText(),
    storage,
  };
  return { ...report, device: await collectDeviceInfo() };
}

// Posts a report and lets a failure through (the refresh_status command reports it).
export async function postStatusReport(): Promise<void> {
  await api.post(STATUS_REPORT_PATH, await buildStatusReport());
}

export async function sendStatusReport(): Promise<void> {
  try {
    await postStatusReport();
  } catch {
    // the next report tries again
  }
}
