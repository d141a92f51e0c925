// A date field that starts on the current business day and moves on with it at the roll-over,
// unless someone picked another date: a form left open overnight then books on the right day.
import { useEffect, useRef, useState } from 'react';
import { useBusinessDayKey, type DayClock } from './useBusinessDayKey';

export function useDateOfToday(clock?: DayClock): [string, (value: string) => void] {
  const day = useBusinessDayKey(clock);
  const [value, setValue] = useState(day);
  const seenDay = useRef(day);
  useEffect(() => {
    const before = seenDay.current;
    if (before === day) return;
    seenDay.current = day;
    setValue((v) => (v === before ? day : v));
  }, [day]);
  return [value, setValue];
}
