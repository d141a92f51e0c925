// Checks for an update on its own (shortly after start, on the support's remote install command,
// when the running version is no longer supported), installs what it finds at once and shows the
// progress in a dialog that cannot be closed while the install runs.
import { useEffect, useRef, useState } from 'react';
import { RefreshCw, Sparkles } from 'lucide-react';
import { Button } from '../components/ui/Button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/Dialog';
import { getUpdateRequirement, subscribeUpdateRequirement } from './updateRequirement';
import { inDesktopShell, REMOTE_INSTALL_UPDATE_EVENT } from './updateService';
import { ReleaseNotes, UpdateProgressBar, progressFill } from './UpdateProgressBar';
import { useUpdateTimers } from './updateTimers';
import { useUpdater, type UpdateStatus } from './useUpdater';

export const FIRST_CHECK_DELAY_MS = 4_000;
export const UPDATE_RETRY_DELAY_MS = 600_000;

const INSTALLING: UpdateStatus[] = ['available', 'downloading', 'ready'];

export function UpdateBanner() {
  const timers = useUpdateTimers();
  const { status, update, percent, error, check, install, dismiss } = useUpdater();
  const [required, setRequired] = useState(() => getUpdateRequirement().required);
  const autoInstallArmed = useRef(true);
  const retryTimers = useRef(new Set<unknown>());

  useEffect(() => {
    if (!inDesktopShell()) return;
    const handle = timers.setTimeout(() => void check(true), FIRST_CHECK_DELAY_MS);
    return () => timers.clearTimeout(handle);
  }, [timers, check]);

  useEffect(() => {
    if (!inDesktopShell()) return;
    const onRemoteInstall = () => void check(true);
    window.addEventListener(REMOTE_INSTALL_UPDATE_EVENT, onRemoteInstall);
    return () => window.removeEventListener(REMOTE_INSTALL_UPDATE_EVENT, onRemoteInstall);
  }, [check]);

  useEffect(() => {
    let wasRequired = getUpdateRequirement().required;
    setRequired(wasRequired);
    if (wasRequired && inDesktopShell()) void check(true);
    return subscribeUpdateRequirement((value) => {
      const now = value.required === true;
      setRequired(now);
      if (now && !wasRequired && inDesktopShell()) void check(true);
      wasRequired = now;
    });
  }, [check]);

  useEffect(() => {
    const pending = retryTimers.current;
    return () => {
      for (const handle of pending) timers.clearTimeout(handle);
      pending.clear();
    };
  }, [timers]);

  // Each check that finds an update installs it once. Re-arming on `checking` as well as on
  // `idle` matters after a failed install: a check started from the error dialog (the support's
  // command, the requirement turning true) would otherwise leave the dialog stuck on `available`
  // with nothing running and no button.
  useEffect(() => {
    if (status === 'idle' || status === 'checking') {
      autoInstallArmed.current = true;
    } else if (status === 'available' && autoInstallArmed.current) {
      autoInstallArmed.current = false;
      void install();
    }
  }, [status, install]);

  const open = INSTALLING.includes(status) || (status === 'error' && update !== null);
  if (!open) return null;

  const retryLater = () => {
    dismiss();
    const handle = timers.setTimeout(() => {
      retryTimers.current.delete(handle);
      void check(true);
    }, UPDATE_RETRY_DELAY_MS);
    retryTimers.current.add(handle);
  };

  const keepOpen = (e: Event) => e.preventDefault();

  return (
    <Dialog open onOpenChange={() => undefined}>
      <DialogContent
        showCloseButton={false}
        onEscapeKeyDown={keepOpen}
        onPointerDownOutside={keepOpen}
        onInteractOutside={keepOpen}
        data-testid="update-dialog"
      >
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            <Sparkles className="size-5 text-primary" aria-hidden />
            Updating Kavrel Services
          </DialogTitle>
          <DialogDescription>
            {update
              ? `Installing version ${update.version} (currently on ${update.currentVersion}). The app will restart automatically when it's done.`
              : "An update is being installed. The app will restart automatically when it's done."}
          </DialogDescription>
        </DialogHeader>
        <ReleaseNotes notes={update?.notes} />
        {INSTALLING.includes(status) && (
          <div className="space-y-2">
            <UpdateProgressBar fill={progressFill(status === 'ready', percent)} />
            <p className="text-sm text-muted-foreground">
              {status === 'ready' ? 'Installed — restarting…' : percent === null ? 'Preparing update…' : `Downloading… ${percent}%`}
            </p>
          </div>
        )}
        {status === 'error' && (
          <>
            {error && <p className="text-sm text-destructive">{`Update failed: ${error}`}</p>}
            {required && (
              <p className="text-sm text-muted-foreground">
                This version is no longer supported, so the update is required. Check the internet connection and retry — it will ask again in 10 minutes otherwise.
              </p>
            )}
            <DialogFooter>
              {required ? (
                <Button variant="outline" onClick={retryLater}>
                  Try again in 10 min
                </Button>
              ) : (
                <Button variant="outline" onClick={dismiss}>
                  Continue offline
                </Button>
              )}
              <Button onClick={() => void install()}>
                <RefreshCw aria-hidden /> Retry
              </Button>
            </DialogFooter>
          </>
        )}
      </DialogContent>
    </Dialog>
  );
}
