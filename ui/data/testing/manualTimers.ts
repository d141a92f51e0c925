// Timers that move only when a test says so: setTimeout/setInterval and a clock (`now`), all
// driven by `advance(ms)`. Handed to the modules that take injectable timers.
export interface ManualTimers {
  now(): number;
  setTimeout(fn: () => void, ms: number): number;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): number;
  clearInterval(handle: unknown): void;
  // Runs every timer due within the next `ms`, in time order, moving the clock as it goes.
  advance(ms: number): void;
  // Timers still waiting.
  pending(): { id: number; at: number; every: number | null }[];
}

export function manualTimers(start = Date.parse('2026-01-05T09:00:00.000Z')): ManualTimers {
  let clock = start;
  let nextId = 1;
  const waiting = new Map<number, { at: number; every: number | null; fn: () => void }>();

  const add = (fn: () => void, ms: number, every: number | null) => {
    const id = nextId++;
    waiting.set(id, { at: clock + Math.max(0, ms), every, fn });
    return id;
  };
  const clear = (handle: unknown) => {
    waiting.delete(Number(handle));
  };

  return {
    now: () => clock,
    setTimeout: (fn, ms) => add(fn, ms, null),
    clearTimeout: clear,
    setInterval: (fn, ms) => add(fn, ms, Math.max(1, ms)),
    clearInterval: clear,
    advance(ms) {
      const end = clock + ms;
      for (;;) {
        let due: [number, { at: number; every: number | null; fn: () => void }] | null = null;
        for (const entry of waiting) {
          if (entry[1].at <= end && (!due || entry[1].at < due[1].at)) due = entry;
        }
        if (!due) break;
        const [id, t] = due;
        clock = Math.max(clock, t.at);
        if (t.every === null) waiting.delete(id);
        else t.at += t.every;
        t.fn();
      }
      clock = end;
    },
    pending: () => [...waiting].map(([id, t]) => ({ id, at: t.at, every: t.every })),
  };
}
