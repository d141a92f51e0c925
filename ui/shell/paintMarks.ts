import { useEffect } from 'react';

// Marks the moment a main screen has been painted (the frame after it mounted), for the paint
// benchmarks: a performance mark, and a debug console line the till's window writes to its log in
// debug mode. Nothing else reads them.
export function usePaintMark(name: string): void {
  useEffect(() => {
    let cancelled = false;
    const frame = requestAnimationFrame(() => {
      setTimeout(() => {
        if (cancelled) return;
        try {
          performance.mark(`till:${name}-painted`);
        } catch {
          /* marks unsupported */
        }
        console.debug(`[paint] ${name} ${Math.round(performance.timeOrigin + performance.now())}`);
      }, 0);
    });
    return () => {
      cancelled = true;
      cancelAnimationFrame(frame);
    };
  }, [name]);
}
