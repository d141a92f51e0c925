// "The latest-started load wins": each start returns a check that stays true only until a newer
// load starts (or the owner cancels on unmount), so a late answer cannot overwrite a newer one.
import { useEffect, useRef } from 'react';

export interface LoadGate {
  start(): () => boolean;
  cancel(): void;
}

export function loadGate(): LoadGate {
  let current = 0;
  return {
    start() {
      const mine = ++current;
      return () => mine === current;
    },
    cancel() {
      current += 1;
    },
  };
}

// One gate per hook instance, cancelled when the component goes.
export function useLoadGate(): LoadGate {
  const gate = useRef<LoadGate | null>(null);
  gate.current ??= loadGate();
  useEffect(() => {
    const g = gate.current!;
    return () => g.cancel();
  }, []);
  return gate.current;
}

export interface LatestLoad<T> {
  load: () => Promise<T>;
  apply: (value: T) => void;
  fail?: (error: unknown) => void;
  // After the answer or the failure, for the latest load only.
  settle?: () => void;
}

// Runs one load through the gate: only the latest-started one applies, fails or settles.
export function runLatest<T>(gate: LoadGate, job: LatestLoad<T>): void {
  const isLatest = gate.start();
  void job
    .load()
    .then((value) => isLatest() && job.apply(value))
    .catch((error) => isLatest() && job.fail?.(error))
    .finally(() => isLatest() && job.settle?.());
}
