// Which rows of a long list of cards are drawn: those within (or near) the part of the list the
// scroll container shows, with space kept above and below for the rest so that the scroll bar,
// touch and keyboard scrolling behave as with every card drawn. Cards differ in height (their
// lines), so each drawn card's height is measured and kept by key; a card never drawn counts as
// the average of those measured.
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';

// A card as tall as one with a couple of lines, before any has been measured.
export const ESTIMATED_ROW_PX = 150;
// Drawn beyond the visible part on either side: a fast fling or a Tab does not reach blank space.
export const OVERSCAN_PX = 900;
// A list this short is drawn whole: windowing pays off only for a long one, and a whole list is
// what the browser's own find and a reader of the page expect.
export const WHOLE_LIST_ROWS = 40;

export interface RowWindow {
  start: number;
  end: number;
  padTop: number;
  padBottom: number;
}

// The rows [start, end) that cover [top, bottom] (pixels from the list's own top), given each
// row's height, and the space the rows before and after take.
export function windowOf(heights: readonly number[], top: number, bottom: number): RowWindow {
  let y = 0;
  let start = heights.length;
  for (let i = 0; i < heights.length; i++) {
    if (y + heights[i] > top) {
      start = i;
      break;
    }
    y += heights[i];
  }
  const padTop = y;
  let end = start;
  while (end < heights.length && y < bottom) y += heights[end++];
  let rest = 0;
  for (let i = end; i < heights.length; i++) rest += heights[i];
  return { start, end, padTop, padBottom: rest };
}

function scrollParentOf(el: HTMLElement | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return p;
  }
  return null;
}

export interface WindowedRows {
  listRef: RefObject<HTMLUListElement | null>;
  window: RowWindow;
  // Ref callback for a drawn row: measures it.
  measure: (key: string) => (el: HTMLElement | null) => void;
  // A row that holds the focus stays drawn, with its neighbours, so Tab moves on through the list.
  focusRow: (index: number | null) => void;
}

export function useWindowedRows(keys: readonly string[], gapPx: number): WindowedRows {
  const listRef = useRef<HTMLUListElement | null>(null);
  const heights = useRef(new Map<string, number>());
  const observed = useRef(new Map<string, HTMLElement>());
  const [view, setView] = useState({ top: 0, bottom: OVERSCAN_PX * 2 });
  const [measured, setMeasured] = useState(0);
  const [focused, setFocused] = useState<number | null>(null);

  const rowHeights = useMemo(() => {
    let sum = 0;
    let n = 0;
    for (const h of heights.current.values()) {
      sum += h;
      n++;
    }
    const fallback = n > 0 ? sum / n : ESTIMATED_ROW_PX + gapPx;
    return keys.map((k) => heights.current.get(k) ?? fallback);
    // `measured` counts the measurements: a new one changes the heights.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [keys, measured, gapPx]);

  const readView = useCallback(() => {
    const list = listRef.current;
    if (!list) return;
    const rect = list.getBoundingClientRect();
    const scroller = scrollParentOf(list);
    const box = scroller?.getBoundingClientRect();
    const viewTop = Math.max(box ? box.top : 0, 0);
    const viewBottom = Math.min(box && box.height > 0 ? box.bottom : window.innerHeight, window.innerHeight || Number.POSITIVE_INFINITY);
    const top = Math.max(viewTop - rect.top - OVERSCAN_PX, 0);
    const bottom = Math.max(viewBottom - rect.top, 0) + OVERSCAN_PX;
    setView((v) => (Math.abs(v.top - top) < 1 && Math.abs(v.bottom - bottom) < 1 ? v : { top, bottom }));
  }, []);

  // The list may have been drawn, moved or resized with its rows.
  useLayoutEffect(() => readView(), [readView, keys]);

  useLayoutEffect(() => {
    readView();
    let frame = 0;
    const onScroll = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        readView();
      });
    };
    // Captured: the scroll container is an ancestor, whose scroll events do not bubble.
    document.addEventListener('scroll', onScroll, { capture: true, passive: true });
    window.addEventListener('resize', onScroll);
    return () => {
      if (frame) cancelAnimationFrame(frame);
      document.removeEventListener('scroll', onScroll, { capture: true });
      window.removeEventListener('resize', onScroll);
    };
  }, [readView]);

  const resizeObserver = useMemo(
    () =>
      typeof ResizeObserver === 'undefined'
        ? null
        : new ResizeObserver((entries) => {
            let changed = false;
            for (const entry of entries) {
              const el = entry.target as HTMLElement;
              const key = el.dataset.rowKey;
              if (!key) continue;
              const h = el.offsetHeight;
              if (h > 0 && heights.current.get(key) !== h + gapPx) {
                heights.current.set(key, h + gapPx);
                changed = true;
              }
            }
            if (changed) setMeasured((n) => n + 1);
          }),
    [gapPx],
  );
  useLayoutEffect(() => () => resizeObserver?.disconnect(), [resizeObserver]);

  // One ref callback per key, so a drawn row is not measured again on every render.
  const refs = useRef(new Map<string, (el: HTMLElement | null) => void>());
  useLayoutEffect(() => refs.current.clear(), [resizeObserver]);
  const measureRow = useCallback(
    (key: string, el: HTMLElement | null) => {
      const before = observed.current.get(key);
      if (before && before !== el) {
        resizeObserver?.unobserve(before);
        observed.current.delete(key);
      }
      if (!el) return;
      el.dataset.rowKey = key;
      observed.current.set(key, el);
      resizeObserver?.observe(el);
      const h = el.offsetHeight;
      if (h > 0 && heights.current.get(key) !== h + gapPx) {
        heights.current.set(key, h + gapPx);
        // Read once the drawing settles, not in the middle of this commit.
        queueMicrotask(() => setMeasured((n) => n + 1));
      }
    },
    [resizeObserver, gapPx],
  );
  const measure = useCallback(
    (key: string) => {
      let ref = refs.current.get(key);
      if (!ref) {
        ref = (el: HTMLElement | null) => measureRow(key, el);
        refs.current.set(key, ref);
      }
      return ref;
    },
    [measureRow],
  );

  const base = keys.length <= WHOLE_LIST_ROWS ? { start: 0, end: keys.length } : windowOf(rowHeights, view.top, view.bottom);
  let { start, end } = base;
  if (focused !== null && focused < keys.length) {
    start = Math.min(start, Math.max(focused - 1, 0));
    end = Math.max(end, Math.min(focused + 3, keys.length));
  }
  let padTop = 0;
  for (let i = 0; i < start; i++) padTop += rowHeights[i];
  let padBottom = 0;
  for (let i = end; i < rowHeights.length; i++) padBottom += rowHeights[i];
  return { listRef, window: { start, end, padTop, padBottom }, measure, focusRow: setFocused };
}
