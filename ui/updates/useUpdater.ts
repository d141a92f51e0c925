// One updater per component: the banner and the page each hold their own state, busy flag and
// found update, so a manual check on the page never starts the banner's automatic install. An
// install is one at a time for the whole page, whichever component started it.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  checkForUpdate,
  downloadAndInstallUpdate,
  getAppVersion,
  inDesktopShell,
  relaunchApp,
  updatesOffReason,
  type UpdateInfo,
  type UpdateProgress,
} from './updateService';

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'uptodate' | 'error';

export interface Updater {
  status: UpdateStatus;
  currentVersion: string;
  update: UpdateInfo | null;
  progress: UpdateProgress | null;
  percent: number | null;
  error: string | null;
  isDesktop: boolean;
  // Set when this build cannot update at all: nothing is checked or installed.
  offReason: string | null;
  check(silent?: boolean): Promise<UpdateInfo | null>;
  install(): Promise<void>;
  dismiss(): void;
}

export function failureText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') {
    return (e as { message: string }).message;
  }
  return String(e);
}

export function progressPercent(progress: UpdateProgress | null): number | null {
  if (!progress || !progress.total) return null;
  return Math.min(100, Math.round((progress.downloaded / progress.total) * 100));
}

// The banner and the updates page share one page: a second install while one runs would race it.
let installRunning = false;

export function useUpdater(): Updater {
  const [status, setStatus] = useState<UpdateStatus>('idle');
  const [currentVersion, setCurrentVersion] = useState('');
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [offReason, setOffReason] = useState<string | null>(null);
  // Outside the rendered state: two triggers in the same tick must see each other's mark.
  const busy = useRef(false);
  const stored = useRef<UpdateInfo | null>(null);

  useEffect(() => {
    let live = true;
    void getAppVersion().then((v) => {
      if (live) setCurrentVersion(v);
    });
    void updatesOffReason().then((r) => {
      if (live) setOffReason(r);
    });
    return () => {
      live = false;
    };
  }, []);

  const check = useCallback(async (silent = false): Promise<UpdateInfo | null> => {
    if (!inDesktopShell() || busy.current) return null;
    busy.current = true;
    setError(null);
    setStatus('checking');
    try {
      const off = await updatesOffReason();
      if (off) {
        setOffReason(off);
        setStatus('idle');
        return null;
      }
      const found = await checkForUpdate();
      stored.current = found;
      setUpdate(found);
      setStatus(found ? 'available' : silent ? 'idle' : 'uptodate');
      return found;
    } catch (e) {
      setError(failureText(e));
      setStatus(silent ? 'idle' : 'error');
      return null;
    } finally {
      busy.current = false;
    }
  }, []);

  const install = useCallback(async (): Promise<void> => {
    const target = stored.current;
    if (!target || busy.current || installRunning) return;
    busy.current = true;
    installRunning = true;
    setError(null);
    setStatus('downloading');
    setProgress({ total: null, downloaded: 0 });
    try {
      await downloadAndInstallUpdate(target, (p) => setProgress(p));
      setStatus('ready');
      await relaunchApp();
    } catch (e) {
      setError(failureText(e));
      setStatus('error');
    } finally {
      busy.current = false;
      installRunning = false;
    }
  }, []);

  const dismiss = useCallback(() => {
    setStatus('idle');
    setError(null);
  }, []);

  return {
    status,
    currentVersion,
    update,
    progress,
    percent: progressPercent(progress),
    error,
    isDesktop: inDesktopShell(),
    offReason,
    check,
    install,
    dismiss,
  };
}
