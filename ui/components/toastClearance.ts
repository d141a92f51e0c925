// Buttons fixed to the bottom of the window keep the toasts above them: each such button
// registers itself while it is on screen and the toast host rises by the tallest.
import { useEffect, type RefObject } from 'react';

export const TOAST_CLEARANCE_VAR = '--toast-clearance';

const holders = new Set<HTMLElement>();

function update(): void {
  if (typeof document === 'undefined') return;
  let clearance = 0;
  for (const el of holders) {
    const r = el.getBoundingClientRect();
    if (r.height > 0) clearance = Math.max(clearance, window.innerHeight - r.top);
  }
  const root = document.documentElement.style;
  if (clearance > 0) root.setProperty(TOAST_CLEARANCE_VAR, `${Math.ceil(clearance)}px`);
  else root.removeProperty(TOAST_CLEARANCE_VAR);
}

export function useToastClearance(ref: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    holders.add(el);
    update();
    window.addEventListener('resize', update);
    return () => {
      holders.delete(el);
      window.removeEventListener('resize', update);
      update();
    };
  }, [ref]);
}
