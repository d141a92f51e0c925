// The application's version as the shell reports it, asked once when this module loads.
// "dev" outside the desktop shell, "unknown" when the shell cannot tell; null until answered.
import { appVersion, isDesktopShell } from '../platform/native';

export async function getAppVersion(): Promise<string> {
  if (!isDesktopShell()) return 'dev';
  try {
    const answer = await appVersion();
    return typeof answer === 'string' && answer !== '' ? answer : 'unknown';
  } catch {
    return 'unknown';
  }
}

let cachedVersion: string | null = null;

export const appVersionLoaded: Promise<string> = getAppVersion().then((v) => {
  cachedVersion = v;
  return v;
});

export function getCachedAppVersion(): string | null {
  return cachedVersion;
}
