// Support's remote commands: each runs once per till, posts its own result, and leaves its outcome
// in the ran-ledger so that a repeat is answered with what really happened.
import { describeSyncResult } from '../data/syncOutcome';
import { api } from '../data/apiClient';
import { REMOTE_SIGN_OUT_EVENT } from '../data/AuthProvider';
import { clearCache } from '../data/cache';
import { getSessionUser } from '../data/session';
import { checkForUpdate, relaunchApp, REMOTE_INSTALL_UPDATE_EVENT } from '../updates/updateService';
import { deviceControlEnvironment } from './environment';
import { ranEntry, recordRemoteCommandOutcome, rememberRemoteCommand, type CommandResult } from './ranLedger';
import { errorText, NOT_IN_DESKTOP_APP, setUpRemoteSupport } from './remoteSupport';
import { postStatusReport, sendStatusReport } from './statusReport';
import { addSupportMessage } from './supportMessages';

export interface RemoteCommand {
  id: string;
  type: string;
  payload?: Record<string, unknown>;
}

export const DEFAULT_SUPPORT_MESSAGE_TITLE = 'Message from Kavrel support';
export const ALREADY_RAN_PREFIX = 'Already ran on this device: ';
export const OUTCOME_UNKNOWN =
  'Already started on this device, but the app stopped before it finished — its outcome is unknown';
export const SETUP_INTERRUPTED = 'Setup was interrupted before it finished — run Set up again';

type Report = (ok: boolean, result: CommandResult) => Promise<void>;

export async function postCommandResult(id: string, ok: boolean, result: CommandResult): Promise<void> {
  try {
    await api.post(`/device-control/me/commands/${encodeURIComponent(id)}/result`, { ok, result });
  } catch {
    // not repeated: a command listed again gets its recorded outcome
  }
}

function payloadOf(command: RemoteCommand): Record<string, unknown> {
  const p = command.payload as unknown;
  return p !== null && typeof p === 'object' && !Array.isArray(p) ? (p as Record<string, unknown>) : {};
}

function dispatch(name: string): void {
  deviceControlEnvironment().events.dispatchEvent(new Event(name));
}

async function unsyncedOr(fallback: number | null): Promise<number | null> {
  try {
    const n = await deviceControlEnvironment().sync.getUnsyncedCount();
    return typeof n === 'number' && Number.isFinite(n) ? n : fallback;
  } catch {
    return fallback;
  }
}

async function runByType(command: RemoteCommand, report: Report): Promise<void> {
  const env = deviceControlEnvironment();
  const payload = payloadOf(command);
  switch (command.type) {
    case 'refresh_status':
      // Told as it went: a report the cloud did not take is a failed command.
      await postStatusReport();
      return report(true, { message: 'Status reported' });

    case 'sync_now': {
      const result = await env.sync.syncReport(undefined, { silent: true });
      const unsynced = await unsyncedOr(null);
      // A run that left changes behind is not a finished sync.
      const told = describeSyncResult(result, 'Sync finished');
      await report(told.ok || result.state === 'busy', { message: told.text, unsynced_count: unsynced });
      void sendStatusReport();
      return;
    }

    case 'clear_cache':
      clearCache();
      return report(true, { message: 'Cache cleared' });

    case 'show_message': {
      const title = payload.title === undefined || payload.title === null ? DEFAULT_SUPPORT_MESSAGE_TITLE : String(payload.title);
      const message = payload.message === undefined || payload.message === null ? '' : String(payload.message);
      addSupportMessage({ id: command.id, title, message });
      return report(true, { message: 'Shown on screen' });
    }

    case 'install_update': {
      if (!env.inDesktopShell()) return report(false, { message: NOT_IN_DESKTOP_APP });
      const update = await checkForUpdate();
      if (!update) return report(true, { message: 'No update offered for this device' });
      await report(true, { message: 'Installing v' + update.version });
      dispatch(REMOTE_INSTALL_UPDATE_EVENT);
      return;
    }

    case 'sign_out': {
      const user = getSessionUser();
      dispatch(REMOTE_SIGN_OUT_EVENT);
      if (!user) return report(true, { message: 'Nobody was signed in' });
      const name = typeof user.username === 'string' && user.username !== '' ? user.username : 'user';
      return report(true, { message: 'Signed out ' + name });
    }

    case 'remote_support_setup': {
      const message = await setUpRemoteSupport(payload);
      await report(true, { message });
      void sendStatusReport();
      return;
    }

    case 'restart_app': {
      if (((await unsyncedOr(0)) ?? 0) > 0) {
        try {
          await env.sync.sync(undefined, { silent: true });
        } catch {
          // restarting anyway: the rows stay unsynced and go with the next sync
        }
      }
      await report(true, { message: 'Restarting' });
      if (env.inDesktopShell()) await relaunchApp();
      else env.reload();
      return;
    }

    default:
      return report(false, { message: `Unknown command "${command.type}" — update the app` });
  }
}

// A repeat gets what the first run recorded, or, when that run never finished, that its outcome
// is unknown; it is never run again.
async function answerRepeat(command: RemoteCommand): Promise<boolean> {
  const prior = ranEntry(command.id);
  if (!prior) return false;
  if (prior.outcome) {
    const { ok, result } = prior.outcome;
    await postCommandResult(command.id, ok, { ...result, message: ALREADY_RAN_PREFIX + result.message });
  } else {
    const message = command.type === 'remote_support_setup' ? SETUP_INTERRUPTED : OUTCOME_UNKNOWN;
    await postCommandResult(command.id, false, { message });
  }
  return true;
}

export async function runRemoteCommand(command: RemoteCommand): Promise<void> {
  if (await answerRepeat(command)) return;
  // Written before the command runs, so a crash half-way never runs it a second time.
  rememberRemoteCommand(command.id);
  const report: Report = async (ok, result) => {
    recordRemoteCommandOutcome(command.id, ok, result);
    await postCommandResult(command.id, ok, result);
  };
  try {
    await runByType(command, report);
  } catch (e) {
    await report(false, { message: errorText(e) });
  }
}
