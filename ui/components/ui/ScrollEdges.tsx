import { forwardRef, useCallback, useEffect, useImperativeHandle, useRef, useState, type HTMLAttributes, type ReactNode } from 'react';
import { ChevronLeft, ChevronRight } from 'lucide-react';
import { mergeClassNames } from '../../data/classNames';

export interface ScrollEdgesState {
  start: boolean;
  end: boolean;
}

// Whether a sideways-scrolling box hides something before or after what it shows. The one pixel
// of slack absorbs the fractional widths of zoomed screens.
export function hiddenEdges(box: { scrollLeft: number; scrollWidth: number; clientWidth: number }): ScrollEdgesState {
  const rest = box.scrollWidth - box.clientWidth - box.scrollLeft;
  return { start: box.scrollLeft > 1, end: rest > 1 };
}

export function useScrollEdges<T extends HTMLElement>(): [React.RefObject<T | null>, ScrollEdgesState] {
  const ref = useRef<T | null>(null);
  const [edges, setEdges] = useState<ScrollEdgesState>({ start: false, end: false });
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const update = () =>
      setEdges((was) => {
        const now = hiddenEdges(el);
        return was.start === now.start && was.end === now.end ? was : now;
      });
    update();
    el.addEventListener('scroll', update, { passive: true });
    window.addEventListener('resize', update);
    // The content grows as rows load, so the box's own size is not enough to watch.
    const watch = typeof ResizeObserver === 'function' ? new ResizeObserver(update) : null;
    watch?.observe(el);
    if (el.firstElementChild) watch?.observe(el.firstElementChild);
    return () => {
      el.removeEventListener('scroll', update);
      window.removeEventListener('resize', update);
      watch?.disconnect();
    };
  }, []);
  return [ref, edges];
}

export interface ScrollEdgesProps extends HTMLAttributes<HTMLDivElement> {
  // Round buttons at the hidden edges that scroll by most of a view; for short strips such as tabs.
  arrows?: boolean;
  // No shade at the end: the content keeps its last columns pinned there and shades them itself.
  pinnedEnd?: boolean;
  outerClassName?: string;
  children: ReactNode;
}

// A box that scrolls sideways and shows it: a shade on each edge that hides content, which the
// pinned cells and arrows read from the data-more-start / data-more-end marks.
export const ScrollEdges = forwardRef<HTMLDivElement, ScrollEdgesProps>(
  ({ arrows = false, pinnedEnd = false, className, outerClassName, children, ...props }, forwarded) => {
    const [ref, edges] = useScrollEdges<HTMLDivElement>();
    useImperativeHandle(forwarded, () => ref.current as HTMLDivElement);
    const step = useCallback(
      (dir: 1 | -1) => {
        const el = ref.current;
        if (el) el.scrollBy({ left: dir * Math.max(120, el.clientWidth * 0.7), behavior: 'smooth' });
      },
      [ref],
    );
    const marks = { 'data-more-start': edges.start ? '' : undefined, 'data-more-end': edges.end ? '' : undefined };
    return (
      <div className={mergeClassNames('group/edges relative', outerClassName)} {...marks}>
        <div ref={ref} className={mergeClassNames('overflow-x-auto', className)} {...props}>
          {children}
        </div>
        <span
          aria-hidden
          className={mergeClassNames(
            'pointer-events-none absolute inset-y-0 left-0 w-4 shadow-[inset_14px_0_10px_-10px_rgb(0_0_0/0.28)] transition-opacity dark:shadow-[inset_14px_0_10px_-10px_rgb(0_0_0/0.7)]',
            edges.start ? 'opacity-100' : 'opacity-0',
          )}
        />
        {!pinnedEnd && (
          <span
            aria-hidden
            className={mergeClassNames(
              'pointer-events-none absolute inset-y-0 right-0 w-4 shadow-[inset_-14px_0_10px_-10px_rgb(0_0_0/0.28)] transition-opacity dark:shadow-[inset_-14px_0_10px_-10px_rgb(0_0_0/0.7)]',
              edges.end ? 'opacity-100' : 'opacity-0',
            )}
          />
        )}
        {arrows && edges.start && (
          <EdgeButton side="start" onClick={() => step(-1)}>
            <ChevronLeft aria-hidden />
          </EdgeButton>
        )}
        {arrows && edges.end && (
          <EdgeButton side="end" onClick={() => step(1)}>
            <ChevronRight aria-hidden />
          </EdgeButton>
        )}
      </div>
    );
  },
);
ScrollEdges.displayName = 'ScrollEdges';

// Reached by touch or mouse; the strip's own items stay the keyboard's way through it.
function EdgeButton({ side, onClick, children }: { side: 'start' | 'end'; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      tabIndex={-1}
      aria-label={side === 'start' ? 'Scroll left' : 'Scroll right'}
      onClick={onClick}
      className={mergeClassNames(
        'absolute top-1/2 z-[2] flex size-9 -translate-y-1/2 items-center justify-center rounded-full border bg-background/95 text-foreground shadow-md outline-none hover:bg-accent [&_svg]:size-5',
        side === 'start' ? 'left-0.5' : 'right-0.5',
      )}
    >
      {children}
    </button>
  );
}
