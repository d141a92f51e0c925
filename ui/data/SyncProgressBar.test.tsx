// The page-wide sync indicator driven by a scripted progress source: silent runs never show, the
// percent is clamped to 8..92 and never goes back within a run, the end jumps to 100 % and the bar
// is removed 450 ms later.
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SyncProgressBar, syncPercent } from './SyncProgressBar';
import type { SyncProgress } from './syncEngine';

function source() {
  const listeners = new Set<(p: SyncProgress) => void>();
  let current: SyncProgress = { active: false, completed: 0, total: 0 };
  return {
    subscribeProgress(l: (p: SyncProgress) => void) {
      listeners.add(l);
      l(current);
      return () => listeners.delete(l);
    },
    tell(p: SyncProgress) {
      current = p;
      act(() => listeners.forEach((l) => l(p)));
    },
  };
}

const pill = () => screen.queryByText(/^Syncing \d+%$/)?.textContent ?? null;
const width = () => (screen.queryByRole('progressbar') as HTMLElement | null)?.style.width ?? null;

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('syncPercent', () => {
  it.each([
    [0, 10, 8],
    [1, 10, 10],
    [1, 3, 33],
    [2, 3, 67],
    [10, 10, 92],
    [0, 0, 8],
  ])('%i of %i reads %i', (completed, total, percent) => {
    expect(syncPercent({ completed, total })).toBe(percent);
  });
});

describe('SyncProgressBar', () => {
  it('follows a run, clamped and never backwards, then jumps to 100 % and goes 450 ms later', () => {
    const s = source();
    render(<SyncProgressBar engine={s} />);
    expect(pill()).toBeNull();
    s.tell({ active: true, completed: 0, total: 4 });
    expect([pill(), width()]).toEqual(['Syncing 8%', '8%']);
    s.tell({ active: true, completed: 2, total: 4, task: 'payments' });
    expect(pill()).toBe('Syncing 50%');
    // A smaller share (the task list grew) does not move the bar back.
    s.tell({ active: true, completed: 2, total: 8 });
    expect(pill()).toBe('Syncing 50%');
    s.tell({ active: true, completed: 4, total: 4 });
    expect(pill()).toBe('Syncing 92%');
    s.tell({ active: false, completed: 4, total: 4 });
    expect([pill(), width()]).toEqual(['Syncing 100%', '100%']);
    expect(screen.getByTestId('sync-progress').className).toContain('opacity-0');
    act(() => void vi.advanceTimersByTime(449));
    expect(pill()).toBe('Syncing 100%');
    act(() => void vi.advanceTimersByTime(1));
    expect(screen.queryByTestId('sync-progress')).toBeNull();
  });

  it('ignores silent runs', () => {
    const s = source();
    render(<SyncProgressBar engine={s} />);
    s.tell({ active: true, completed: 1, total: 2, silent: true });
    expect(screen.queryByTestId('sync-progress')).toBeNull();
    s.tell({ active: false, completed: 2, total: 2, silent: true });
    expect(screen.queryByTestId('sync-progress')).toBeNull();
  });

  it('a new run during the fade starts over from its own share', () => {
    const s = source();
    render(<SyncProgressBar engine={s} />);
    s.tell({ active: true, completed: 3, total: 4 });
    s.tell({ active: false, completed: 4, total: 4 });
    s.tell({ active: true, completed: 0, total: 2 });
    expect(pill()).toBe('Syncing 8%');
    act(() => void vi.advanceTimersByTime(1000));
    expect(pill()).toBe('Syncing 8%');
  });

  it('is mounted by the application shell in its slot', async () => {
    vi.useRealTimers();
    const { wireApp } = await import('../shell/wiring');
    wireApp();
    const { GlobalWidgets } = await import('../shell/appSlots');
    const { syncEngine } = await import('./syncEngine');
    render(<GlobalWidgets />);
    act(() => {
      syncEngine.progress = { active: true, completed: 1, total: 2 };
      for (const l of syncEngine.progressListeners) l(syncEngine.progress);
    });
    expect(pill()).toBe('Syncing 50%');
    act(() => {
      syncEngine.progress = { active: false, completed: 0, total: 0 };
      for (const l of syncEngine.progressListeners) l(syncEngine.progress);
    });
  });
});
