import { useEffect, useState } from 'react';
import { TriangleAlert, X } from 'lucide-react';
import { invoke, isDesktopShell } from '../platform/native';

export const STARTUP_NOTICES_TITLE = 'Part of the till could not start';

// What the native side could not set up at start (a configuration folder it could not use, and
// so no waiter phones and no log file), in a strip above every screen until dismissed. It covers
// nothing: the screens move down beneath it and work as usual.
export function StartupNotices() {
  const [notices, setNotices] = useState<string[]>([]);
  useEffect(() => {
    if (!isDesktopShell()) return;
    let live = true;
    invoke<unknown>('startup_notices').then(
      (answer) => {
        if (live && Array.isArray(answer)) setNotices(answer.filter((n): n is string => typeof n === 'string'));
      },
      () => undefined, // an older till without the command: nothing to say
    );
    return () => {
      live = false;
    };
  }, []);
  if (notices.length === 0) return null;
  return (
    <div
      role="status"
      data-testid="startup-notices"
      className="flex w-full items-start gap-3 border-b border-amber-300 bg-amber-50 px-4 py-2 text-sm text-amber-950 dark:border-amber-700 dark:bg-amber-950 dark:text-amber-50"
    >
      <TriangleAlert className="mt-0.5 size-4 shrink-0" aria-hidden />
      <div className="min-w-0 flex-1">
        <p className="font-semibold">{STARTUP_NOTICES_TITLE}</p>
        {notices.map((n) => (
          <p key={n}>{n}</p>
        ))}
      </div>
      <button
        type="button"
        className="rounded p-1 hover:bg-amber-100 dark:hover:bg-amber-900"
        aria-label="Dismiss"
        onClick={() => setNotices([])}
      >
        <X className="size-4" aria-hidden />
      </button>
    </div>
  );
}
