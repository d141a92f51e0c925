import { useEffect, useState, type ReactNode } from 'react';
import { Link, Navigate, useLocation, useNavigate } from 'react-router';
import { ChevronLeft, ChevronRight, Menu, X } from 'lucide-react';
import { useAuth } from '../data/AuthProvider';
import { mergeClassNames } from '../data/classNames';
import { Avatar, AvatarFallback } from '../components/ui/Avatar';
import { Button } from '../components/ui/Button';
import { Separator } from '../components/ui/Separator';
import { ThemeToggle } from '../components/ui/ThemeToggle';
import { isDesktopShell } from '../platform/native';
import { useCashierHideMode } from '../components/cashierPreferences';
import { CashierSidebar } from './CashierSidebar';
import { CuedScroll } from './CuedScroll';
import { CashierPrintingProvider, layoutPrinting } from './frameSeams';
import { AnnouncementsHost } from '../announcements/AnnouncementsHost';
import { Logo, BRAND_NAME } from '../components/ui/Logo';
import { buildNavItems, displayNameOf, groupNavItems, initialsOf, isHideModePath, isNavItemActive, type NavSection } from './navigation';
import { UserMenu } from './UserMenu';

// Where the announcements strip and the waiter-call popups mount above every dashboard screen.
export function AnnouncementsMount() {
  // The root shows the waiter-call popups on every screen; the strip belongs to the dashboard.
  return <AnnouncementsHost popups={false} />;
}

// The printing set-up and the receipt-preview flag of the signed-in role; answers that arrive after
// the role changed or the frame went away are dropped.
function useRoleStartup(role: string | undefined): boolean {
  const [showReceiptPreview, setShowReceiptPreview] = useState(false);
  useEffect(() => {
    let current = true;
    let stopRediscovery: (() => void) | null = null;
    const p = layoutPrinting();
    if (role) {
      Promise.resolve()
        .then(() => p.getPrinterRoutingSettings?.())
        .then((map) => {
          if (current && map && typeof map === 'object' && Object.keys(map).length > 0)
            p.setDepartmentPrinterMap?.(map as Record<string, unknown>);
        })
        .catch(() => undefined);
      if (isDesktopShell()) {
        Promise.resolve()
          .then(() => p.loadPrinterProfile?.())
          .catch(() => null)
          .then(() => {
            if (current && p.startPrinterRediscovery) stopRediscovery = p.startPrinterRediscovery();
          });
      }
    }
    if (role === 'cashier') {
      Promise.resolve()
        .then(() => p.getReceiptSettings?.())
        .then(
          (s) => current && setShowReceiptPreview(s?.enable_cashier_receipt === true),
          () => current && setShowReceiptPreview(false),
        );
    } else {
      setShowReceiptPreview(false);
    }
    return () => {
      current = false;
      stopRediscovery?.();
    };
  }, [role]);
  return showReceiptPreview;
}

function NavList({
  sections,
  isActive,
  collapsed,
  onNavigate,
}: {
  sections: NavSection[];
  isActive: (href: string) => boolean;
  collapsed: boolean;
  onNavigate?: () => void;
}) {
  return (
    <div className="space-y-3 px-2 py-2">
      {sections.map((s, i) => (
        <div key={s.title} className="space-y-1">
          {collapsed ? (
            i > 0 && <Separator className="my-2" />
          ) : (
            <p className="px-2 pt-1 text-xs font-semibold tracking-wider text-muted-foreground uppercase">{s.title}</p>
          )}
          {s.items.map((item) => {
            const active = isActive(item.href);
            const Icon = item.icon;
            return (
              <Link
                key={item.href}
                to={item.href}
                onClick={onNavigate}
                title={collapsed ? item.name : undefined}
                aria-current={active ? 'page' : undefined}
                data-active={active || undefined}
                className={mergeClassNames(
                  'flex items-center gap-3 rounded-md px-2 py-1.5 text-sm text-foreground/80 transition-colors hover:bg-accent hover:text-accent-foreground',
                  collapsed && 'justify-center px-0',
                  active && 'bg-primary/10 font-medium text-primary hover:bg-primary/15 hover:text-primary',
                )}
              >
                <Icon className="size-4 shrink-0" aria-hidden />
                {collapsed ? <span className="sr-only">{item.name}</span> : <span className="min-w-0 leading-5 break-words">{item.name}</span>}
              </Link>
            );
          })}
        </div>
      ))}
    </div>
  );
}

export function DashboardLayout({ children }: { children?: ReactNode }) {
  const { user, logout, getRoleDisplayName } = useAuth();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const { cashierHideMode } = useCashierHideMode();
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [collapsed, setCollapsed] = useState(false);
  const role = typeof user?.role === 'string' ? user.role : undefined;
  const isCashier = role === 'cashier';
  const hideMode = isCashier && cashierHideMode;
  const showReceiptPreview = useRoleStartup(role);

  const name = displayNameOf(user);
  const initials = initialsOf(name);
  const roleName = getRoleDisplayName(role);
  const sections = groupNavItems(buildNavItems({ role, hideMode, showReceiptPreview }));
  const isActive = (href: string) => isNavItemActive(href, pathname);

  const onLogout = async () => {
    await logout();
    navigate('/login');
  };

  const userButton = (compact: boolean) => (
    <UserMenu
      userDisplayName={name}
      roleName={roleName}
      onLogout={onLogout}
      trigger={
        <button
          type="button"
          aria-label={`${name} menu`}
          className={mergeClassNames('flex w-full items-center gap-2 rounded-md p-2 text-left hover:bg-accent', compact && 'justify-center p-1')}
        >
          <Avatar className="size-8">
            <AvatarFallback>{initials}</AvatarFallback>
          </Avatar>
          {!compact && (
            <span className="min-w-0">
              <span className="block truncate text-sm font-medium">{name}</span>
              <span className="block truncate text-xs text-muted-foreground">{roleName}</span>
            </span>
          )}
        </button>
      }
    />
  );

  return (
    <CashierPrintingProvider>
      <div className={mergeClassNames('flex h-screen w-full overflow-hidden bg-background', isCashier && 'bg-cashier/5')} data-role={role}>
        {isCashier ? (
          <CashierSidebar
            isActive={isActive}
            userDisplayName={name}
            initials={initials}
            roleName={roleName}
            showReceiptPreview={showReceiptPreview}
            onLogout={onLogout}
          />
        ) : (
          <aside
            aria-label="Main navigation"
            className={mergeClassNames('hidden shrink-0 flex-col border-r bg-card transition-[width] lg:flex', collapsed ? 'w-16' : 'w-56')}
          >
            <div className={mergeClassNames('flex h-14 items-center gap-2 border-b px-3', collapsed && 'justify-center px-0')}>
              <Logo />
              {!collapsed && <span className="font-semibold">{BRAND_NAME}</span>}
            </div>
            <div className="flex justify-end px-2 pt-2">
              <Button
                variant="ghost"
                size="icon"
                className="size-7"
                aria-label={collapsed ? 'Expand sidebar' : 'Collapse sidebar'}
                onClick={() => setCollapsed(!collapsed)}
              >
                {collapsed ? <ChevronRight /> : <ChevronLeft />}
              </Button>
            </div>
            <CuedScroll tone="card" activeKey={pathname} data-testid="main-nav-list">
              <NavList sections={sections} isActive={isActive} collapsed={collapsed} />
            </CuedScroll>
            <div className="border-t p-2">{userButton(collapsed)}</div>
          </aside>
        )}

        {drawerOpen && (
          <div className="fixed inset-0 z-40 lg:hidden">
            <div className="absolute inset-0 bg-black/50" data-testid="drawer-backdrop" onClick={() => setDrawerOpen(false)} />
            <aside aria-label="Navigation drawer" className="absolute inset-y-0 left-0 flex w-64 flex-col border-r bg-card shadow-xl">
              <div className="flex h-14 items-center justify-between border-b px-3">
                <span className="flex items-center gap-2 font-semibold">
                  <Logo /> {BRAND_NAME}
                </span>
                <Button variant="ghost" size="icon" aria-label="Close menu" onClick={() => setDrawerOpen(false)}>
                  <X />
                </Button>
              </div>
              <CuedScroll tone="card" activeKey={pathname}>
                <NavList sections={sections} isActive={isActive} collapsed={false} onNavigate={() => setDrawerOpen(false)} />
              </CuedScroll>
              <div className="border-t p-2">{userButton(false)}</div>
            </aside>
          </div>
        )}

        <div className="flex min-w-0 flex-1 flex-col">
          <header className="flex h-14 shrink-0 items-center gap-3 border-b bg-card/80 px-4">
            <Button variant="ghost" size="icon" className="lg:hidden" aria-label="Open menu" onClick={() => setDrawerOpen(true)}>
              <Menu />
            </Button>
            <div className="flex items-center gap-2">
              {isCashier ? (
                <span className="flex size-8 items-center justify-center rounded-md bg-cashier font-mono text-xs font-bold text-cashier-mint">
                  &gt;_
                </span>
              ) : (
                <Logo />
              )}
              <span className="hidden font-semibold sm:inline">{BRAND_NAME}</span>
            </div>
            <div className="ml-auto flex items-center gap-2">
              <ThemeToggle />
            </div>
          </header>
          <main className="flex-1 overflow-y-auto p-4 lg:p-6">
            <AnnouncementsMount />
            {hideMode && !isHideModePath(pathname) ? <Navigate to="/dashboard" replace /> : children}
          </main>
        </div>
      </div>
    </CashierPrintingProvider>
  );
}
