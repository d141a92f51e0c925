import { useCallback, useEffect, useRef, useState } from 'react';
import { verifyConnection } from './connection';

export const CONNECTION_RECHECK_MS = 20_000;

// `connected` and `checking` of a screen that needs the cloud: a probe on mount, every 20 s and on
// every browser `online` event; an `offline` event turns `connected` off at once.
export function useConnectionWatch(options: { onOnline?: () => void; periodMs?: number } = {}) {
  const [connected, setConnected] = useState(() => (typeof navigator === 'undefined' ? true : navigator.onLine));
  const [checking, setChecking] = useState(true);
  const alive = useRef(true);
  const onOnline = useRef(options.onOnline);
  onOnline.current = options.onOnline;
  const periodMs = options.periodMs ?? CONNECTION_RECHECK_MS;

  const probe = useCallback(async () => {
    setChecking(true);
    const ok = await verifyConnection();
    if (!alive.current) return;
    setConnected(ok);
    setChecking(false);
  }, []);

  useEffect(() => {
    alive.current = true;
    void probe();
    const timer = setInterval(() => void probe(), periodMs);
    const online = () => {
      void probe();
      onOnline.current?.();
    };
    const offline = () => setConnected(false);
    window.addEventListener('online', online);
    window.addEventListener('offline', offline);
    return () => {
      alive.current = false;
      clearInterval(timer);
      window.removeEventListener('online', online);
      window.removeEventListener('offline', offline);
    };
  }, [probe, periodMs]);

  return { connected, checking, probe };
}
