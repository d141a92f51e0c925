// Buttons fixed to the bottom of the window keep the toasts above them: each such button
// registers itself while it is on screen and the toast host rises by the tallest of those that
// reach into the centred band the toasts are drawn in.
import { useEffect, type RefObject } from 'react';

export const TOAST_CLEARANCE_VAR = '--toast-clearance';

const holders = new Set<HTMLElement>();
// A toast is at most 350 px wide (the toast library's own limit), centred; a little margin beside.
const TOAST_BAND_PX = 380;

function update(): void {
  if (typeof document === 'undefined') return;
  let clearance = 0;
  const bandLeft = (window.innerWidth - TOAST_BAND_PX) / 2;
  const bandRight = bandLeft + TOAST_BAND_PX;
  for (const el of holders) {
    const r = el.getBoundingClientRect();
    const beside = r.width > 0 && (r.right <= bandLeft || r.left >= bandRight);
    if (r.height > 0 && !beside) clearance = Math.max(clearance, window.innerHeight - r.top);
  }
  const root = document.documentElement.style;
  if (clearance > 0) root.setProperty(TOAST_CLEARANCE_VAR, `${Math.ceil(clearance)}px`);
  else root.removeProperty(TOAST_CLEARANCE_VAR);
}

// `active` false: the element is not rendered now (the effect runs again once it is).
export function useToastClearance(ref: RefObject<HTMLElement | null>, active = true): void {
  useEffect(() => {
    const el = ref.current;
    if (!active || !el) return;
    holders.add(el);
    update();
    window.addEventListener('resize', update);
    // A bar that grows (a discount line, a warning) moves its top.
    const watch = typeof ResizeObserver === 'function' ? new ResizeObserver(update) : null;
    watch?.observe(el);
    return () => {
      holders.delete(el);
      window.removeEventListener('resize', update);
      watch?.disconnect();
      update();
    };
  }, [ref, active]);
}
