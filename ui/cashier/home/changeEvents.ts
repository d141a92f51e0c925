// The rows a change event names, and the coalescing of bursts of them: fifty phones ordering at
// once send far more events than the home can usefully draw.
import { useEffect, useRef } from 'react';
import { LOCAL_DATA_CHANGED_EVENT } from '../../data/cashierOrderScope';
import { syncEngine } from '../../data/syncEngine';
import { recordOf, textOf } from '../values';

interface SyncStatusSource {
  subscribe: (listener: (status: { syncing?: boolean }) => void) => () => void;
}

export interface ChangedRows {
  orderIds: string[];
  paymentIds: string[];
}

function idsOf(v: unknown): string[] {
  return Array.isArray(v) ? v.map(textOf).filter((id): id is string => id !== null) : [];
}

// The order and payment ids an event's detail names (`orderIds`, `paymentIds`, or the pushed
// `order` itself); null when it names none: then anything may have changed.
export function changedRowsOf(event: Event | null | undefined): ChangedRows | null {
  const detail = recordOf((event as CustomEvent | null | undefined)?.detail);
  if (!detail) return null;
  const orderIds = idsOf(detail.orderIds);
  const pushed = textOf(recordOf(detail.order)?.id);
  if (pushed) orderIds.push(pushed);
  const paymentIds = idsOf(detail.paymentIds);
  return orderIds.length > 0 || paymentIds.length > 0 ? { orderIds, paymentIds } : null;
}

// The least time between two runs while changes keep coming (some arrived while a run was under
// way); a change after a quiet spell, or after a run that no change overlapped, runs at once.
export const CHANGE_GAP_MS = 200;

export interface Coalescer<T> {
  // Adds a change; `null` stands for "anything may have changed".
  add(change: T | null): void;
  dispose(): void;
}

// Runs `run` with what was added since its last run: at once when idle, never two at a time, and
// during a burst no sooner than `gapMs` after the last run started.
export function coalescer<T>(run: (changes: T[], everything: boolean) => Promise<void>, gapMs = CHANGE_GAP_MS, clock: () => number = () => Date.now()): Coalescer<T> {
  let pending: T[] = [];
  let everything = false;
  let waiting = false;
  let running = false;
  // Changes came while the current run was under way.
  let overlapped = false;
  // A burst: the last run was fed by changes that came during the one before, or waited out the
  // gap. It ends with a run that starts at once on changes that came while nothing ran.
  let spacing = false;
  let lastStart = Number.NEGATIVE_INFINITY;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let disposed = false;

  const start = async (spaced: boolean) => {
    timer = null;
    if (disposed || running) return;
    if (!waiting) return;
    spacing = spaced || overlapped;
    overlapped = false;
    const changes = pending;
    const all = everything;
    pending = [];
    everything = false;
    waiting = false;
    running = true;
    lastStart = clock();
    try {
      await run(changes, all);
    } catch {
      // the next change or refresh reads again
    } finally {
      running = false;
      if (waiting) schedule();
    }
  };
  const schedule = () => {
    if (disposed || running || timer) return;
    const wait = spacing || overlapped ? Math.max(0, lastStart + gapMs - clock()) : 0;
    if (wait === 0) void start(false);
    else timer = setTimeout(() => void start(true), wait);
  };
  return {
    add(change) {
      if (running) overlapped = true;
      if (change === null) everything = true;
      else pending.push(change);
      waiting = true;
      schedule();
    },
    dispose() {
      disposed = true;
      if (timer) clearTimeout(timer);
    },
  };
}

// Calls `load` when a sync cycle ends and on change events, bursts coalesced; an event that names
// its orders calls it only when `concerns` says one of them matters to the caller.
export function useCoalescedReload(
  load: () => Promise<void>,
  concerns: (orderIds: string[]) => Promise<boolean>,
  { events = [LOCAL_DATA_CHANGED_EVENT], engine = syncEngine }: { events?: readonly string[]; engine?: SyncStatusSource | null } = {},
): void {
  const latest = useRef({ load, concerns });
  latest.current = { load, concerns };
  useEffect(() => {
    const changes = coalescer<ChangedRows>(async (named, everything) => {
      // A payment at the till changes none of these lists; its order is named with it.
      const orderIds = named.flatMap((c) => c.orderIds);
      if (everything || (orderIds.length > 0 && (await latest.current.concerns(orderIds)))) await latest.current.load();
    });
    const onChange = (event: Event) => changes.add(changedRowsOf(event));
    let wasSyncing = false;
    const unsubscribe =
      engine?.subscribe((status) => {
        const syncing = status?.syncing === true;
        if (wasSyncing && !syncing) changes.add(null);
        wasSyncing = syncing;
      }) ?? (() => undefined);
    for (const name of events) window.addEventListener(name, onChange);
    return () => {
      changes.dispose();
      unsubscribe();
      for (const name of events) window.removeEventListener(name, onChange);
    };
    // The event names are fixed per caller.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [engine]);
}
