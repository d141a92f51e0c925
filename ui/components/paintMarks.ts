import { useEffect, useRef } from 'react';

// Marks the moment a main screen has been painted (the frame after it mounted), for the paint
// benchmarks: a performance mark, and a debug console line the till's window writes to its log in
// debug mode. Nothing else reads them. A page whose rows come later passes `ready` once they are
// on screen; the mark is set once per page life.
export function usePaintMark(name: string, ready = true): void {
  const marked = useRef(false);
  useEffect(() => {
    if (!ready || marked.current) return;
    let cancelled = false;
    const frame = requestAnimationFrame(() => {
      setTimeout(() => {
        if (cancelled) return;
        marked.current = true;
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
  }, [name, ready]);
}
