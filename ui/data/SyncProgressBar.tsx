// The page-wide sync indicator: a thin bar across the top of the window and a pill at the top
// right while a sync someone asked for runs. Runs in the background (silent) are not shown.
import { useEffect, useRef, useState } from 'react';
import { progressAria } from './classNames';
import { syncEngine, type SyncProgress } from './syncEngine';

export const SYNC_BAR_FADE_MS = 450;
export const SYNC_BAR_MIN_PERCENT = 8;
export const SYNC_BAR_MAX_PERCENT = 92;

export interface ProgressSource {
  subscribeProgress(listener: (p: SyncProgress) => void): () => void;
}

export function useSyncProgress(engine: ProgressSource = syncEngine): SyncProgress {
  const [progress, setProgress] = useState<SyncProgress>({ active: false, completed: 0, total: 0 });
  useEffect(() => engine.subscribeProgress(setProgress), [engine]);
  return progress;
}

export function syncPercent(p: Pick<SyncProgress, 'completed' | 'total'>): number {
  const raw = p.total > 0 ? Math.round((p.completed / p.total) * 100) : 0;
  return Math.min(SYNC_BAR_MAX_PERCENT, Math.max(SYNC_BAR_MIN_PERCENT, raw));
}

type BarState = { phase: 'hidden' } | { phase: 'running'; percent: number } | { phase: 'done' };

export function SyncProgressBar({ engine = syncEngine }: { engine?: ProgressSource }) {
  const progress = useSyncProgress(engine);
  const [bar, setBar] = useState<BarState>({ phase: 'hidden' });
  const removeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const shown = useRef<BarState>({ phase: 'hidden' });
  const show = (next: BarState) => {
    shown.current = next;
    setBar(next);
  };

  useEffect(() => {
    if (progress.silent) return;
    const now = shown.current;
    if (progress.active) {
      if (removeTimer.current !== null) {
        clearTimeout(removeTimer.current);
        removeTimer.current = null;
      }
      const next = syncPercent(progress);
      // Within one run the bar only moves forward.
      show({ phase: 'running', percent: now.phase === 'running' ? Math.max(now.percent, next) : next });
      return;
    }
    if (now.phase !== 'running') return;
    show({ phase: 'done' });
    removeTimer.current = setTimeout(() => {
      removeTimer.current = null;
      show({ phase: 'hidden' });
    }, SYNC_BAR_FADE_MS);
  }, [progress]);

  useEffect(
    () => () => {
      if (removeTimer.current !== null) clearTimeout(removeTimer.current);
    },
    [],
  );

  if (bar.phase === 'hidden') return null;
  const percent = bar.phase === 'done' ? 100 : bar.percent;
  const fading = bar.phase === 'done';
  return (
    <div
      data-testid="sync-progress"
      data-state={bar.phase}
      className={`pointer-events-none fixed inset-x-0 top-0 z-[100] transition-opacity duration-[450ms] ${fading ? 'opacity-0' : 'opacity-100'}`}
    >
      <div {...progressAria('Sync progress', percent)} className="h-[2px] bg-primary transition-[width] duration-300 ease-out" style={{ width: `${percent}%` }} />
      {/* Under the header's row, so it never lies over the buttons at its right end. */}
      <div className="absolute right-3 top-16 rounded-full border bg-popover px-3 py-1 text-xs font-medium text-popover-foreground shadow-sm">
        Syncing {percent}%
      </div>
    </div>
  );
}
