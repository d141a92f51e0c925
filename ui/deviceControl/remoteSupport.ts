// Remote support from the till's side: whether RustDesk is there and under which ID, and the
// set-up that support starts with a remote command.
import { api } from '../data/apiClient';
import { invoke } from '../platform/native';
import { deviceControlEnvironment } from './environment';
import { addSupportMessage } from './supportMessages';
import { generateSupportPassword } from './supportPassword';

export const REMOTE_SUPPORT_PATH = '/device-control/me/remote-support';
export const NOT_IN_DESKTOP_APP = 'Not running in the desktop app';
export const SETUP_MESSAGE_TITLE = 'Setting up remote support';
// The Linux set-up asks for an administrator password through the system's elevation prompt.
export const SETUP_MESSAGE_TEXT =
  'Kavrel support is turning on remote help for this till. A system prompt will ask for an administrator password to allow this app to make changes — please enter it.';

export interface RemoteSupportStatus {
  supported: boolean;
  bundled: boolean;
  installed: boolean;
  id: string | null;
  version: string | null;
}

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  try {
    return String(e);
  } catch {
    return 'unknown error';
  }
}

function textOrNull(v: unknown): string | null {
  return typeof v === 'string' && v !== '' ? v : null;
}

function statusFrom(raw: unknown): RemoteSupportStatus | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  return {
    supported: r.supported === true,
    bundled: r.bundled === true,
    installed: r.installed === true,
    id: textOrNull(r.id),
    version: textOrNull(r.version),
  };
}

export async function getRemoteSupportStatus(): Promise<RemoteSupportStatus | null> {
  if (!deviceControlEnvironment().inDesktopShell()) return null;
  try {
    return statusFrom(await invoke('remote_support_status'));
  } catch {
    return null;
  }
}

// Every status report goes through here, so an installed RustDesk's ID reaches the cloud with it.
export async function reportRemoteSupportId(): Promise<RemoteSupportStatus | null> {
  const status = await getRemoteSupportStatus();
  if (status?.installed && status.id) {
    try {
      await api.post(REMOTE_SUPPORT_PATH, { rustdesk_id: status.id, version: status.version });
    } catch {
      // the next report tries again
    }
  }
  return status;
}

function payloadText(payload: Record<string, unknown>, name: string): string {
  const v = payload[name];
  return v === undefined || v === null ? '' : String(v);
}

function optionalPayloadText(payload: Record<string, unknown>, name: string): string | null {
  const t = payloadText(payload, name);
  return t === '' ? null : t;
}

// Answers the result message, or throws with the failure's text (which has then been uploaded).
export async function setUpRemoteSupport(payload: Record<string, unknown>): Promise<string> {
  const env = deviceControlEnvironment();
  if (!env.inDesktopShell()) throw new Error(NOT_IN_DESKTOP_APP);
  addSupportMessage({ id: `remote-setup-${env.now()}`, title: SETUP_MESSAGE_TITLE, message: SETUP_MESSAGE_TEXT });
  const password = generateSupportPassword();
  let status: RemoteSupportStatus;
  try {
    const answer = await invoke('remote_support_setup', {
      host: payloadText(payload, 'host'),
      key: payloadText(payload, 'key'),
      relay: optionalPayloadText(payload, 'relay'),
      api: optionalPayloadText(payload, 'api'),
      password,
    });
    status = statusFrom(answer) ?? { supported: true, bundled: false, installed: false, id: null, version: null };
    await api.post(REMOTE_SUPPORT_PATH, { ok: true, rustdesk_id: status.id, version: status.version, password });
  } catch (e) {
    const text = errorText(e);
    try {
      await api.post(REMOTE_SUPPORT_PATH, { ok: false, error: text });
    } catch {
      // the command result carries the same text
    }
    throw new Error(text);
  }
  return status.id ? `Remote support ready (RustDesk ID ${status.id})` : 'RustDesk configured, but its ID is not available yet';
}
