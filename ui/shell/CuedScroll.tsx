// A scrolled list with a cue at each edge that has more of it beyond: a fade and a chevron that
// scrolls about a screenful. Nothing shows while everything fits.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { ChevronDown, ChevronUp } from 'lucide-react';
import { mergeClassNames } from '../data/classNames';

export const MORE_ABOVE = 'More entries above';
export const MORE_BELOW = 'More entries below';

// The frame's two palettes: the cashier's rail and the standard card.
const TONES = {
  cashier: {
    fade: 'from-cashier',
    pill: 'bg-cashier-mint text-cashier-mint-foreground',
    ring: 'focus-visible:ring-cashier-mint',
  },
  card: {
    fade: 'from-card',
    pill: 'bg-primary text-primary-foreground',
    ring: 'focus-visible:ring-ring',
  },
} as const;

export type CueTone = keyof typeof TONES;

// Which edges of a scrolled box have more beyond them; follows scrolling and any change of the
// box's or its content's size.
function useScrollEdges(ref: RefObject<HTMLElement | null>) {
  const [edges, setEdges] = useState({ above: false, below: false });
  const measure = useCallback(() => {
    const el = ref.current;
    if (!el) return;
    const above = el.scrollTop > 1;
    const below = el.scrollTop + el.clientHeight < el.scrollHeight - 1;
    setEdges((e) => (e.above === above && e.below === below ? e : { above, below }));
  }, [ref]);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    measure();
    el.addEventListener('scroll', measure, { passive: true });
    window.addEventListener('resize', measure);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(el);
    if (el.firstElementChild) observer?.observe(el.firstElementChild);
    return () => {
      el.removeEventListener('scroll', measure);
      window.removeEventListener('resize', measure);
      observer?.disconnect();
    };
  }, [ref, measure]);
  return edges;
}

function Cue({ edge, tone, onClick }: { edge: 'top' | 'bottom'; tone: CueTone; onClick: () => void }) {
  const label = edge === 'top' ? MORE_ABOVE : MORE_BELOW;
  const Chevron = edge === 'top' ? ChevronUp : ChevronDown;
  const t = TONES[tone];
  return (
    <div
      className={mergeClassNames(
        'pointer-events-none absolute inset-x-0 flex h-20 justify-center from-45% to-transparent',
        t.fade,
        edge === 'top' ? 'top-0 items-start bg-linear-to-b' : 'bottom-0 items-end bg-linear-to-t',
      )}
    >
      <button
        type="button"
        aria-label={label}
        title={label}
        onClick={onClick}
        className={mergeClassNames('pointer-events-auto flex h-11 w-full items-center justify-center outline-none focus-visible:ring-2', t.ring)}
      >
        <span className={mergeClassNames('flex h-6 w-10 items-center justify-center rounded-full shadow-md', t.pill)}>
          <Chevron className="size-4" aria-hidden />
        </span>
      </button>
    </div>
  );
}

export interface CuedScrollProps {
  tone: CueTone;
  children: ReactNode;
  className?: string;
  // Changes when another entry opens; that entry (aria-current) is then scrolled into sight.
  activeKey?: string;
  'data-testid'?: string;
}

export function CuedScroll({ tone, children, className, activeKey, 'data-testid': testId }: CuedScrollProps) {
  const box = useRef<HTMLDivElement>(null);
  const edges = useScrollEdges(box);

  useEffect(() => {
    box.current?.querySelector('[aria-current="page"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [activeKey]);

  const scrollByPage = (direction: 1 | -1) => {
    const el = box.current;
    if (!el) return;
    el.scrollBy({ top: direction * Math.max(el.clientHeight - 96, 64), behavior: 'smooth' });
  };

  return (
    <div className={mergeClassNames('relative flex min-h-0 w-full flex-1 flex-col', className)}>
      {/* The scroll padding keeps an entry scrolled into sight clear of the cues. */}
      <div ref={box} data-testid={testId} className="min-h-0 flex-1 scroll-py-20 overflow-y-auto overscroll-contain scrollbar-none">
        <div>{children}</div>
      </div>
      {edges.above && <Cue edge="top" tone={tone} onClick={() => scrollByPage(-1)} />}
      {edges.below && <Cue edge="bottom" tone={tone} onClick={() => scrollByPage(1)} />}
    </div>
  );
}
