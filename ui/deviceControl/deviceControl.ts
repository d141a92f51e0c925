// The device-control client: fetches this till's record from the cloud every minute and on every
// realtime notice, applies the update requirement, till code and peer key, runs the queued remote
// commands one after another, and reports the till's status every 5 minutes.
import { api } from '../data/apiClient';
import { setTillCode } from '../services/crossTill';
import { resendPeerKey, setPeerKey } from '../services/peerKey';
import { updateRequirementStore } from '../updates/updateRequirement';
import { deviceControlEnvironment } from './environment';
import { runRemoteCommand, type RemoteCommand } from './remoteCommands';
import { sendStatusReport } from './statusReport';

export const DEVICE_CONTROL_POLL_MS = 60_000;
export const STATUS_REPORT_INTERVAL_MS = 300_000;
export const FIRST_STATUS_REPORT_MS = 15_000;
export const DEVICE_CONTROL_PATH = '/device-control/me';

function isRecord(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function answerBody(data: unknown): Record<string, unknown> {
  if (!isRecord(data)) return {};
  const known = ['update', 'till_code', 'peer_key', 'commands'];
  if (!known.some((k) => k in data) && isRecord(data.data)) return data.data;
  return data;
}

function commandFrom(raw: unknown): RemoteCommand | null {
  if (!isRecord(raw)) return null;
  const id = typeof raw.id === 'string' ? raw.id : typeof raw.id === 'number' && Number.isFinite(raw.id) ? String(raw.id) : '';
  // Without an id there is nowhere to post a result and nothing to keep it from running twice.
  if (id === '') return null;
  const type = typeof raw.type === 'string' ? raw.type : String(raw.type);
  return isRecord(raw.payload) ? { id, type, payload: raw.payload } : { id, type };
}

let running = false;
let wanted = false;

async function pass(): Promise<void> {
  const response = await api.get(DEVICE_CONTROL_PATH);
  const answer = answerBody(response.data);
  const update = isRecord(answer.update) ? answer.update : {};
  updateRequirementStore.set({
    required: !!update.update_required,
    min_version: typeof update.min_version === 'string' ? update.min_version : null,
  });
  setTillCode(answer.till_code);
  await setPeerKey(answer.peer_key);
  const commands = Array.isArray(answer.commands) ? answer.commands : [];
  for (const raw of commands) {
    const command = commandFrom(raw);
    if (command) await runRemoteCommand(command);
  }
}

// Single-flight: a call during a pass asks for one more pass after it and returns at once.
export async function refreshDeviceControl(): Promise<void> {
  if (running) {
    wanted = true;
    return;
  }
  running = true;
  try {
    await pass();
  } catch {
    // silent: the next poll tries again
  } finally {
    running = false;
    if (wanted) {
      wanted = false;
      void refreshDeviceControl();
    }
  }
}

// For tests: whether a pass runs or is about to.
export function deviceControlBusy(): boolean {
  return running || wanted;
}

let started = false;

export function startDeviceControl(): void {
  if (started) return;
  started = true;
  const env = deviceControlEnvironment();
  // The hub keeps the branch key in memory only: hand it the stored one after every start.
  void resendPeerKey();
  void refreshDeviceControl();
  env.setInterval(() => void refreshDeviceControl(), DEVICE_CONTROL_POLL_MS);
  env.realtime.subscribeDeviceControl(() => void refreshDeviceControl());
  env.realtime.subscribeReconnect(() => void refreshDeviceControl());
  env.setTimeout(() => void sendStatusReport(), FIRST_STATUS_REPORT_MS);
  env.setInterval(() => void sendStatusReport(), STATUS_REPORT_INTERVAL_MS);
}
