import { useEffect, useState } from 'react';
import { appVersion, emit, isDesktopShell, listen } from './native';

// The root page of the shell: shows that the native side answers commands and events.
export function App() {
  const [version, setVersion] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [eventSeen, setEventSeen] = useState(false);

  useEffect(() => {
    if (!isDesktopShell()) {
      setError('Not running inside the till');
      return;
    }
    let stop: (() => Promise<void>) | undefined;
    let cancelled = false;
    appVersion()
      .then((v) => !cancelled && setVersion(v))
      .catch((e) => !cancelled && setError(String(e)));
    listen('till://ready', () => !cancelled && setEventSeen(true))
      .then((un) => {
        stop = un;
        if (cancelled) return un();
        return emit('till://ready', { at: Date.now() });
      })
      .catch((e) => !cancelled && setError(String(e)));
    return () => {
      cancelled = true;
      void stop?.();
    };
  }, []);

  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-3 bg-stone-50 text-stone-900">
      <h1 className="text-3xl font-semibold">Kavrel Services</h1>
      {version && <p data-testid="app-version">Version {version}</p>}
      {eventSeen && <p data-testid="event-status">Connected to the till</p>}
      {error && (
        <p role="alert" className="text-red-700">
          {error}
        </p>
      )}
    </main>
  );
}
