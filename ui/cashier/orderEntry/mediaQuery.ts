import { useSyncExternalStore } from 'react';

// Whether the window matches a media query now; `fallback` where the platform has no matchMedia.
export function matchesMedia(query: string, fallback: boolean): boolean {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return fallback;
  try {
    return window.matchMedia(query).matches;
  } catch {
    return fallback;
  }
}

// The same, kept up to date while the window is resized.
export function useMediaQuery(query: string, fallback: boolean): boolean {
  return useSyncExternalStore(
    (onChange) => {
      if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return () => undefined;
      const list = window.matchMedia(query);
      list.addEventListener?.('change', onChange);
      return () => list.removeEventListener?.('change', onChange);
    },
    () => matchesMedia(query, fallback),
    () => fallback,
  );
}
