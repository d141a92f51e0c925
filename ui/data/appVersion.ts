// The application's version as the shell reports it, asked once when this module loads.
// "dev" outside the desktop shell, "unknown" when the shell cannot tell; null until answered.
import { appVersion, isDesktopShell } from '../shell/native';

let cachedVersion: string | null = null;

export const appVersionLoaded: Promise<string> = (async () => {
  let v: string;
  if (!isDesktopShell()) v = 'dev';
  else {
    try {
      const answer = await appVersion();
      v = typeof answer === 'string' && answer !== '' ? answer : 'unknown';
    } catch {
      v = 'unknown';
    }
  }
  cachedVersion = v;
  return v;
})();

export function getCachedAppVersion(): string | null {
  return cachedVersion;
}
