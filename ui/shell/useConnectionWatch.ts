import { useCallback, useEffect, useRef, useState } from 'react';
import { getApiBaseUrl } from '../data/apiClient';
import { readConnection, type ConnectionReading } from './connection';

export const CONNECTION_RECHECK_MS = 20_000;

// What a "Retry connection" found, in the shop's words.
export function retryFindingText(reading: ConnectionReading): string {
  const base = getApiBaseUrl();
  const where = base ? ` at ${base}` : '';
  return reading.reachable
    ? `The cloud${where} answered.`
    : `The cloud${where} did not answer. Check this till's network and try again.`;
}

// `connected` and `checking` of a screen that needs the cloud: a probe on mount, every 20 s and on
// every browser `online` event; an `offline` event turns `connected` off at once. The probe on
// mount is taken as it comes: the application's flag waits for a second failure (20 s later)
// before it turns offline, but a screen that has just opened has no earlier answer to go on.
// The browser's own online flag decides nothing: the probe asks the cloud either way. `retry`
// probes at once and keeps what it found in `finding`.
export function useConnectionWatch(options: { onOnline?: () => void; periodMs?: number } = {}) {
  const [connected, setConnected] = useState(() => (typeof navigator === 'undefined' ? true : navigator.onLine));
  const [checking, setChecking] = useState(true);
  const [finding, setFinding] = useState<string | null>(null);
  const alive = useRef(true);
  const onOnline = useRef(options.onOnline);
  onOnline.current = options.onOnline;
  const periodMs = options.periodMs ?? CONNECTION_RECHECK_MS;

  const run = useCallback(async (first: boolean, retried = false) => {
    setChecking(true);
    const reading = await readConnection();
    if (!alive.current) return;
    // A retry, like the first probe, shows what this very probe found.
    setConnected(first || retried ? reading.reachable : reading.online);
    if (retried) setFinding(retryFindingText(reading));
    setChecking(false);
  }, []);
  const probe = useCallback(() => run(false), [run]);
  const retry = useCallback(() => run(false, true), [run]);

  useEffect(() => {
    alive.current = true;
    void run(true);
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
  }, [run, probe, periodMs]);

  return { connected, checking, probe, retry, finding };
}
