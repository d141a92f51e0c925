// The rows change events name, and the coalescing of their bursts.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { changedRowsOf, coalescer } from './changeEvents';

describe('changedRowsOf', () => {
  const ev = (detail?: unknown) => new CustomEvent('x', { detail });
  it('reads the ids an event names, and none as "anything"', () => {
    expect(changedRowsOf(ev({ orderIds: ['a', 7, '', null], paymentIds: ['p'] }))).toEqual({ orderIds: ['a', '7'], paymentIds: ['p'] });
    expect(changedRowsOf(ev({ type: 'order', order: { id: 'o1' } }))).toEqual({ orderIds: ['o1'], paymentIds: [] });
    expect(changedRowsOf(ev({ type: 'payment' }))).toBeNull();
    expect(changedRowsOf(ev({ orderIds: [] }))).toBeNull();
    expect(changedRowsOf(new Event('x'))).toBeNull();
    expect(changedRowsOf(null)).toBeNull();
  });
});

describe('coalescer', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs at once when idle, then one run for a burst, no sooner than the gap, never two at a time', async () => {
    const runs: { changes: number[]; everything: boolean }[] = [];
    let release: () => void = () => undefined;
    let inFlight = 0;
    let most = 0;
    const c = coalescer<number>(async (changes, everything) => {
      inFlight++;
      most = Math.max(most, inFlight);
      runs.push({ changes, everything });
      await new Promise<void>((r) => (release = r));
      inFlight--;
    }, 200);
    c.add(1);
    expect(runs).toEqual([{ changes: [1], everything: false }]);
    for (let i = 2; i <= 50; i++) c.add(i);
    c.add(null);
    await vi.advanceTimersByTimeAsync(500);
    expect(runs).toHaveLength(1);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(runs).toHaveLength(2);
    expect(runs[1].changes).toHaveLength(49);
    expect(runs[1].everything).toBe(true);
    release();
    await vi.advanceTimersByTimeAsync(0);
    // The next change waits out the gap since the last run began.
    c.add(51);
    expect(runs).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(200);
    expect(runs.map((r) => r.changes)).toEqual([[1], runs[1].changes, [51]]);
    expect(most).toBe(1);
    release();
    c.dispose();
  });

  it('runs a change at once after a run that no change overlapped, even within the gap', async () => {
    const runs: number[][] = [];
    let release: () => void = () => undefined;
    const c = coalescer<number>(async (changes) => {
      runs.push(changes);
      await new Promise<void>((r) => (release = r));
    }, 200);
    c.add(1);
    release();
    await vi.advanceTimersByTimeAsync(10);
    c.add(2);
    expect(runs).toEqual([[1], [2]]);
    // A change while that run is under way starts a burst: the next run keeps the gap.
    c.add(3);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(runs).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(200);
    expect(runs).toEqual([[1], [2], [3]]);
    release();
    // After a quiet spell, at once again.
    await vi.advanceTimersByTimeAsync(1_000);
    c.add(4);
    expect(runs.at(-1)).toEqual([4]);
    release();
    await vi.advanceTimersByTimeAsync(10);
    c.add(5);
    expect(runs.at(-1)).toEqual([5]);
    c.dispose();
  });
});
