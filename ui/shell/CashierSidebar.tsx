import { Link } from 'react-router';
import { mergeClassNames } from '../data/classNames';
import { Avatar, AvatarFallback } from '../components/ui/Avatar';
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

function RailButton({ item, active }: { item: CashierNavItem; active: boolean }) {
  const Icon = item.icon;
  return (
    <Link
      to={item.href}
      title={item.title}
      aria-current={active ? 'page' : undefined}
      data-active={active || undefined}
      className={mergeClassNames(
        'group flex w-16 flex-col items-center gap-1 rounded-xl py-1.5 text-[0.68rem] font-medium text-cashier-foreground/80 transition-colors hover:text-cashier-foreground',
        active && 'text-cashier-foreground',
      )}
    >
      <span
        className={mergeClassNames(
          'flex h-8 w-11 items-center justify-center rounded-full transition-colors group-hover:bg-white/10',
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
  return (
    <nav
      aria-label="Cashier navigation"
      className="m-2 hidden w-20 shrink-0 flex-col items-center rounded-2xl bg-cashier py-3 text-cashier-foreground lg:flex"
    >
      <div className="flex flex-1 flex-col items-center gap-1 overflow-y-auto">
        {groups.map((items, i) => (
          <div key={i} className="flex flex-col items-center gap-1">
            {i > 0 && <div className="my-1 h-px w-10 bg-cashier-foreground/20" role="separator" />}
            {items.map((item) => (
              <RailButton key={item.href} item={item} active={isActive(item.href)} />
            ))}
          </div>
        ))}
      </div>
      <UserMenu
        side="right"
        userDisplayName={userDisplayName}
        roleName={roleName}
        onLogout={onLogout}
        showReceiptPreview={showReceiptPreview && !cashierHideMode}
        showAppUpdates
        trigger={
          <button type="button" title={userDisplayName} aria-label={`${userDisplayName} menu`} className="mt-2 rounded-full">
            <Avatar className="size-10 border-2 border-cashier-mint">
              <AvatarFallback className="bg-cashier-mint text-cashier-mint-foreground">{initials}</AvatarFallback>
            </Avatar>
          </button>
        }
      />
    </nav>
  );
}
