import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { Link } from 'react-router';
import { ChevronDown, ChevronUp } from 'lucide-react';
import { mergeClassNames } from '../data/classNames';
import { Avatar, AvatarFallback } from '../components/ui/Avatar';
import { Separator } from '../components/ui/Separator';
import { useCashierHideMode } from './cashierPreferences';
import {
  CASHIER_NAV_ITEMS,
  CASHIER_NAV_MONEY_ITEMS,
  CASHIER_NAV_SETUP_ITEMS,
  CASHIER_QUICK_ORDER_PATH,
  CASHIER_SELECT_WAITER_PATH,
  type CashierNavItem,
} from './navigation';
import { UserMenu } from './UserMenu';

export interface CashierSidebarProps {
  isActive: (href: string) => boolean;
  userDisplayName: string;
  initials: string;
  roleName: string;
  showReceiptPreview: boolean;
  onLogout: () => void;
}

const HIDE_MODE_RAIL = [CASHIER_SELECT_WAITER_PATH, CASHIER_QUICK_ORDER_PATH];

export const RAIL_MORE_ABOVE = 'More entries above';
export const RAIL_MORE_BELOW = 'More entries below';

function RailButton({ item, active }: { item: CashierNavItem; active: boolean }) {
  const Icon = item.icon;
  return (
    <Link
      to={item.href}
      title={item.title}
      aria-current={active ? 'page' : undefined}
      data-active={active || undefined}
      className={mergeClassNames(
        'group flex min-h-11 w-16 shrink-0 flex-col items-center justify-center gap-1 rounded-xl py-1.5 text-xs leading-4 font-medium text-cashier-foreground/80 transition-colors outline-none hover:text-cashier-foreground focus-visible:ring-2 focus-visible:ring-cashier-mint short:gap-0.5 short:py-1',
        active && 'text-cashier-foreground',
      )}
    >
      <span
        className={mergeClassNames(
          'flex h-8 w-12 items-center justify-center rounded-full transition-colors group-hover:bg-cashier-foreground/10 short:h-7',
          active && 'bg-cashier-mint text-cashier-mint-foreground group-hover:bg-cashier-mint',
        )}
      >
        <Icon className="size-4" aria-hidden />
      </span>
      {item.label}
    </Link>
  );
}

// Which edges of a scrolled list have more of it beyond them; follows scrolling and any change
// of the list's box or of its content's size.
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

// The fade and chevron at an edge with more entries beyond it; a tap scrolls about a screenful.
function ScrollCue({ edge, onScroll }: { edge: 'top' | 'bottom'; onScroll: () => void }) {
  const label = edge === 'top' ? RAIL_MORE_ABOVE : RAIL_MORE_BELOW;
  const Chevron = edge === 'top' ? ChevronUp : ChevronDown;
  return (
    <div
      className={mergeClassNames(
        'pointer-events-none absolute inset-x-0 flex h-12 justify-center from-cashier to-transparent',
        edge === 'top' ? 'top-0 items-start bg-linear-to-b' : 'bottom-0 items-end bg-linear-to-t',
      )}
    >
      <button
        type="button"
        aria-label={label}
        title={label}
        onClick={onScroll}
        className="pointer-events-auto flex h-11 w-full items-center justify-center outline-none focus-visible:ring-2 focus-visible:ring-cashier-mint"
      >
        <span className="flex h-6 w-10 items-center justify-center rounded-full bg-cashier-mint text-cashier-mint-foreground shadow-md">
          <Chevron className="size-4" aria-hidden />
        </span>
      </button>
    </div>
  );
}

export function CashierSidebar({ isActive, userDisplayName, initials, roleName, showReceiptPreview, onLogout }: CashierSidebarProps) {
  const { cashierHideMode } = useCashierHideMode();
  const groups = cashierHideMode
    ? [CASHIER_NAV_ITEMS.filter((i) => HIDE_MODE_RAIL.includes(i.href))]
    : [CASHIER_NAV_ITEMS, CASHIER_NAV_MONEY_ITEMS, CASHIER_NAV_SETUP_ITEMS];
  const list = useRef<HTMLDivElement>(null);
  const edges = useScrollEdges(list);
  const activeHref = groups.flat().find((i) => isActive(i.href))?.href;

  // The open screen's entry is kept in sight, also when the page opens on one far down the rail.
  useEffect(() => {
    const el = list.current?.querySelector('[aria-current="page"]');
    el?.scrollIntoView?.({ block: 'nearest' });
  }, [activeHref]);

  const scrollByPage = (direction: 1 | -1) => {
    const el = list.current;
    if (!el) return;
    el.scrollBy({ top: direction * Math.max(el.clientHeight - 96, 64), behavior: 'smooth' });
  };

  return (
    <nav
      aria-label="Cashier navigation"
      className="m-2 hidden w-20 shrink-0 flex-col items-center rounded-2xl bg-cashier py-3 text-cashier-foreground short:py-2 lg:flex"
    >
      <div className="relative flex min-h-0 w-full flex-1 flex-col">
        <div
          ref={list}
          data-testid="cashier-rail-list"
          className="min-h-0 flex-1 scroll-py-12 overflow-y-auto overscroll-contain scrollbar-none"
        >
          <div className="flex flex-col items-center gap-1 short:gap-0.5">
            {groups.map((items, i) => (
              <div key={i} className="flex flex-col items-center gap-1 short:gap-0.5">
                {i > 0 && <Separator className="my-1 w-10 bg-cashier-foreground/20" />}
                {items.map((item) => (
                  <RailButton key={item.href} item={item} active={isActive(item.href)} />
                ))}
              </div>
            ))}
          </div>
        </div>
        {edges.above && <ScrollCue edge="top" onScroll={() => scrollByPage(-1)} />}
        {edges.below && <ScrollCue edge="bottom" onScroll={() => scrollByPage(1)} />}
      </div>
      <UserMenu
        side="right"
        userDisplayName={userDisplayName}
        roleName={roleName}
        onLogout={onLogout}
        showReceiptPreview={showReceiptPreview && !cashierHideMode}
        showAppUpdates
        trigger={
          <button type="button" title={userDisplayName} aria-label={`${userDisplayName} menu`} className="mt-2 shrink-0 rounded-full">
            <Avatar className="size-10 border-2 border-cashier-mint">
              <AvatarFallback className="bg-cashier-mint text-cashier-mint-foreground">{initials}</AvatarFallback>
            </Avatar>
          </button>
        }
      />
    </nav>
  );
}
