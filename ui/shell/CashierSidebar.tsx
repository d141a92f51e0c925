import { Link } from 'react-router';
import { mergeClassNames } from '../data/classNames';
import { Avatar, AvatarFallback } from '../components/ui/Avatar';
import { Separator } from '../components/ui/Separator';
import { useCashierHideMode } from '../components/cashierPreferences';
import { CuedScroll } from './CuedScroll';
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

export function CashierSidebar({ isActive, userDisplayName, initials, roleName, showReceiptPreview, onLogout }: CashierSidebarProps) {
  const { cashierHideMode } = useCashierHideMode();
  const groups = cashierHideMode
    ? [CASHIER_NAV_ITEMS.filter((i) => HIDE_MODE_RAIL.includes(i.href))]
    : [CASHIER_NAV_ITEMS, CASHIER_NAV_MONEY_ITEMS, CASHIER_NAV_SETUP_ITEMS];
  const activeHref = groups.flat().find((i) => isActive(i.href))?.href;

  return (
    <nav
      aria-label="Cashier navigation"
      className="m-2 hidden w-20 shrink-0 flex-col items-center overflow-hidden rounded-2xl bg-cashier py-3 text-cashier-foreground short:py-2 lg:flex"
    >
      <CuedScroll tone="cashier" activeKey={activeHref} data-testid="cashier-rail-list">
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
      </CuedScroll>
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
