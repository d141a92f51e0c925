// Table calls from the guests' QR menu, as popups over every screen with a chime, until
// somebody at the till answers "On my way". Fails silently: a failed fetch keeps the list.
import { useCallback, useEffect, useRef, useState } from 'react';
import { BellRing } from 'lucide-react';
import { Button } from '../components/ui/Button';
import { isOnline } from '../data/apiClient';
import { WAITER_CALL_POLL_MS, waiterCallByline, waiterCallHeadline, type WaiterCall } from './announcementRules';
import { acknowledgeWaiterCall, fetchWaiterCalls } from './announcementsApi';
import { useAnnouncementsEnvironment } from './environment';

function idOf(call: unknown): string | null {
  const id = (call as { id?: unknown } | null)?.id;
  return id === undefined || id === null || id === '' ? null : String(id);
}

export function WaiterCallPopups() {
  const env = useAnnouncementsEnvironment();
  const [calls, setCalls] = useState<WaiterCall[]>([]);
  const [, setTick] = useState(0);
  const seen = useRef(new Set<string>());
  const mounted = useRef(true);

  const load = useCallback(async () => {
    if (!isOnline()) return;
    try {
      const list = await fetchWaiterCalls();
      if (!mounted.current) return;
      const hadSeen = seen.current.size > 0;
      const ids = list.map(idOf).filter((id): id is string => id !== null);
      if (hadSeen && ids.some((id) => !seen.current.has(id))) env.playChime();
      for (const id of ids) seen.current.add(id);
      setCalls(list);
    } catch {
      /* keep the list */
    }
  }, [env]);

  useEffect(() => {
    mounted.current = true;
    void load();
    const unsubscribe = env.realtime.subscribeWaiterCalls(
      (call) => {
        const id = idOf(call);
        if (id === null || !mounted.current) return;
        seen.current.add(id);
        env.playChime();
        setCalls((list) => (list.some((c) => idOf(c) === id) ? list : [...list, call as WaiterCall]));
      },
      (call) => {
        const id = idOf(call);
        if (id === null || !mounted.current) return;
        setCalls((list) => list.filter((c) => idOf(c) !== id));
      },
    );
    const timer = env.setInterval(() => {
      void load();
      setTick((n) => n + 1);
    }, WAITER_CALL_POLL_MS);
    return () => {
      mounted.current = false;
      unsubscribe();
      env.clearInterval(timer);
    };
  }, [env, load]);

  const answer = (call: WaiterCall) => {
    const id = idOf(call);
    setCalls((list) => list.filter((c) => c !== call && (id === null || idOf(c) !== id)));
    if (id === null) return;
    // Still open after a failed acknowledgement: the next fetch brings it back.
    acknowledgeWaiterCall(id).catch(() => void load());
  };

  if (calls.length === 0) return null;
  const now = env.now();

  return (
    <div
      role="alert"
      aria-label="Waiter calls"
      className="pointer-events-none fixed top-3 left-1/2 z-[100] flex w-[calc(100%-24px)] max-w-[520px] -translate-x-1/2 flex-col gap-2"
    >
      {calls.map((call, i) => (
        <div
          key={idOf(call) ?? `call-${i}`}
          className="pointer-events-auto flex items-center gap-3 rounded-xl border border-amber-300 bg-amber-50 px-4 py-3 text-amber-950 shadow-lg dark:border-amber-700 dark:bg-amber-950 dark:text-amber-50"
        >
          <BellRing className="size-6 shrink-0 animate-pulse text-amber-600 dark:text-amber-300" aria-hidden="true" />
          <div className="min-w-0 flex-1">
            <p className="font-semibold">{waiterCallHeadline(call)}</p>
            <p className="text-sm opacity-80">{waiterCallByline(call, now)}</p>
          </div>
          <Button size="sm" className="shrink-0 bg-amber-600 text-white hover:bg-amber-700" onClick={() => answer(call)}>
            On my way
          </Button>
        </div>
      ))}
    </div>
  );
}
