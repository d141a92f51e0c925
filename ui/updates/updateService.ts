// The UI's side of the shell's updater: one check against the update service, the download with
// its progress, and the restart into the installed version. Outside the desktop shell nothing is
// checked.
import { loadEnrollment, getDeviceToken } from '../data/deviceEnrollment';
import { DEVICE_TOKEN_HEADER } from '../data/apiClient';
import { isDesktopShell, process as nativeProcess, updater, type UpdaterCheckAnswer } from '../platform/native';

export { getAppVersion } from '../data/appVersion';

export const REMOTE_INSTALL_UPDATE_EVENT = 'kavrel:remote-install-update';
export const UPDATE_CHECK_TIMEOUT_MS = 30_000;

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  notes?: string;
  date?: string;
  handle: UpdaterCheckAnswer;
}

export interface UpdateProgress {
  total: number | null;
  downloaded: number;
}

export function inDesktopShell(): boolean {
  return isDesktopShell();
}

// Why this build cannot update ("Updates are off in this build: no update key"), or null. A shell
// that cannot say is taken as able to: its check then answers for itself.
export async function updatesOffReason(): Promise<string | null> {
  if (!inDesktopShell()) return null;
  try {
    const s = await updater.status();
    return s && s.enabled === false ? (typeof s.reason === 'string' && s.reason ? s.reason : 'Updates are off in this build') : null;
  } catch {
    return null;
  }
}

export async function checkForUpdate(): Promise<UpdateInfo | null> {
  if (!inDesktopShell()) return null;
  console.info('Checking for update…');
  try {
    await loadEnrollment();
  } catch {
    /* the check goes out without the token */
  }
  const token = getDeviceToken();
  const answer = await updater.check({
    ...(token ? { headers: [[DEVICE_TOKEN_HEADER, token]] as [string, string][] } : {}),
    allowDowngrades: true,
    timeout: UPDATE_CHECK_TIMEOUT_MS,
  });
  // The answer holds no secret; the token went only in the request.
  console.info('checkForUpdate', answer);
  if (!answer) return null;
  const info: UpdateInfo = { version: answer.version, currentVersion: answer.currentVersion, handle: answer };
  if (typeof answer.body === 'string') info.notes = answer.body;
  if (typeof answer.date === 'string') info.date = answer.date;
  return info;
}

export async function downloadAndInstallUpdate(
  update: UpdateInfo,
  onProgress: (progress: UpdateProgress) => void,
): Promise<void> {
  let progress: UpdateProgress = { total: null, downloaded: 0 };
  await updater.downloadAndInstall(update.handle.rid, (event) => {
    switch (event.event) {
      case 'Started': {
        const length = event.data?.contentLength;
        progress = { total: typeof length === 'number' ? length : null, downloaded: 0 };
        break;
      }
      case 'Progress':
        progress = { ...progress, downloaded: progress.downloaded + (Number(event.data?.chunkLength) || 0) };
        break;
      case 'Finished':
        if (progress.total !== null) progress = { ...progress, downloaded: progress.total };
        break;
      default:
        return;
    }
    onProgress(progress);
  });
}

export async function relaunchApp(): Promise<void> {
  if (!inDesktopShell()) return;
  await nativeProcess.restart();
}
