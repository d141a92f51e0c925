// The current business day's key as a screen's state, so that lists and date fields left open
// overnight move on at the roll-over.
import { useCallback, useEffect, useState } from 'react';
import { businessDayKeyOf } from '../../data/businessDay';

const DAY_CHECK_MS = 60_000;

// The clock and the repeating timer the day check runs on; tests hand in manual ones.
export interface DayClock {
  now(): number;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const realDayClock: DayClock = {
  now: () => Date.now(),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

// The current business day's key, checked every minute so that what the screen shows follows
// the day's roll-over.
export function useBusinessDayKey(clock: DayClock = realDayClock, checkMs = DAY_CHECK_MS): string {
  const keyNow = useCallback(() => businessDayKeyOf(clock.now()), [clock]);
  const [key, setKey] = useState(keyNow);
  useEffect(() => {
    setKey(keyNow());
    const timer = clock.setInterval(() => setKey(keyNow()), checkMs);
    return () => clock.clearInterval(timer);
  }, [clock, keyNow, checkMs]);
  return key;
}
