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
});
