// The navigation tables of the dashboard frame and the rules that pick and highlight entries.
import {
  ArrowLeftRight,
  Bike,
  Building2,
  ChartColumn,
  ClipboardList,
  Coffee,
  CreditCard,
  DollarSign,
  LayoutDashboard,
  MapPin,
  Package,
  Plus,
  Printer,
  Receipt,
  RefreshCw,
  ShoppingBag,
  Soup,
  User,
  UserCog,
  Users,
  Utensils,
  Wallet,
  Wrench,
  Zap,
  type LucideIcon,
} from 'lucide-react';
import { CASHIER_QUICK_ORDER_PATH, CASHIER_SELECT_WAITER_PATH } from '../components/cashierPreferences';

export { CASHIER_QUICK_ORDER_PATH, CASHIER_SELECT_WAITER_PATH };

export interface NavItem {
  name: string;
  href: string;
  icon: LucideIcon;
  roles: string[];
  group: string;
}

export interface CashierNavItem {
  label: string;
  title: string;
  href: string;
  icon: LucideIcon;
}

export const DASHBOARD_PATH = '/dashboard';
export const PROFILE_PATH = '/dashboard/profile';
export const APP_UPDATES_PATH = '/dashboard/settings/updates';
export const CASHIER_RECEIPT_PATH = '/dashboard/cashier/receipt';
export const ORGANIZATION_ORDERS_PATH = '/dashboard/organizations/orders';

export const CASHIER_NAV_ITEMS: CashierNavItem[] = [
  { label: 'Home', title: 'Dashboard', href: '/dashboard', icon: LayoutDashboard },
  { label: 'New', title: 'Add Order', href: CASHIER_SELECT_WAITER_PATH, icon: Plus },
  { label: 'Quick', title: 'Quick Order (Beta)', href: CASHIER_QUICK_ORDER_PATH, icon: Zap },
  { label: 'Tabs', title: 'Waiter Tabs', href: '/dashboard/cashier/employees', icon: Users },
  { label: 'Orders', title: 'Orders', href: '/dashboard/orders', icon: ClipboardList },
  { label: 'Delivery', title: 'Delivery Orders', href: '/dashboard/deliveries', icon: Bike },
  { label: 'Orgs', title: 'Organization Orders', href: ORGANIZATION_ORDERS_PATH, icon: Building2 },
  { label: 'Meal', title: 'Staff Meal', href: '/dashboard/cashier/staff-meal', icon: Soup },
];

export const CASHIER_NAV_MONEY_ITEMS: CashierNavItem[] = [
  { label: 'Payments', title: 'Payments', href: '/dashboard/payments', icon: CreditCard },
  { label: 'Sold', title: 'Items Sold', href: '/dashboard/cashier/items-sold', icon: Receipt },
  { label: 'Expenses', title: 'Cashier Expenses', href: '/dashboard/cashier/expenses', icon: Wallet },
];

export const CASHIER_NAV_SETUP_ITEMS: CashierNavItem[] = [
  { label: 'Printers', title: 'Printer Settings', href: '/dashboard/cashier/printer-settings', icon: Printer },
];

const A = ['admin'];
const C = ['cashier'];
const AC = ['admin', 'cashier'];

export const ADMIN_NAV_ITEMS: NavItem[] = [
  { name: 'Dashboard', href: '/dashboard', icon: LayoutDashboard, roles: AC, group: 'Main' },
  { name: 'Profile', href: PROFILE_PATH, icon: User, roles: AC, group: 'Main' },
  { name: 'Orders', href: '/dashboard/orders', icon: ClipboardList, roles: AC, group: 'Operations' },
  { name: 'Delivery Orders', href: '/dashboard/deliveries', icon: Bike, roles: AC, group: 'Operations' },
  { name: 'Menu', href: '/dashboard/menu', icon: Utensils, roles: A, group: 'Operations' },
  { name: 'Tables', href: '/dashboard/tables', icon: Coffee, roles: A, group: 'Operations' },
  { name: 'Organizations', href: '/dashboard/organizations', icon: Building2, roles: A, group: 'Operations' },
  { name: 'Inventory Management', href: '/dashboard/inventory', icon: Package, roles: A, group: 'Inventory Management' },
  { name: 'Stock Locations', href: '/dashboard/inventory/locations', icon: MapPin, roles: A, group: 'Inventory Management' },
  { name: 'Stock Transfer', href: '/dashboard/inventory/transfers', icon: ArrowLeftRight, roles: A, group: 'Inventory Management' },
  { name: 'Payments', href: '/dashboard/payments', icon: CreditCard, roles: AC, group: 'Finance' },
  { name: 'Expenses', href: '/dashboard/expenses', icon: DollarSign, roles: A, group: 'Finance' },
  { name: 'Foods and drinks sold', href: '/dashboard/payments-items', icon: Receipt, roles: A, group: 'Finance' },
  { name: 'Employees', href: '/dashboard/employees', icon: Users, roles: A, group: 'HR & People' },
  { name: 'User Management', href: '/dashboard/users', icon: UserCog, roles: A, group: 'HR & People' },
  { name: 'Reports', href: '/dashboard/reports', icon: ChartColumn, roles: A, group: 'Reports' },
  { name: 'Payment Methods', href: '/dashboard/settings/payment-methods', icon: CreditCard, roles: A, group: 'Settings' },
  { name: 'Roles', href: '/dashboard/settings/roles', icon: UserCog, roles: A, group: 'Settings' },
  { name: 'Waiter Tabs', href: '/dashboard/cashier/employees', icon: Users, roles: C, group: 'Operations' },
  { name: 'Add Order', href: CASHIER_SELECT_WAITER_PATH, icon: ShoppingBag, roles: C, group: 'Operations' },
  { name: 'Quick Order (Beta)', href: CASHIER_QUICK_ORDER_PATH, icon: ShoppingBag, roles: C, group: 'Operations' },
  { name: 'Staff Meal', href: '/dashboard/cashier/staff-meal', icon: Utensils, roles: C, group: 'Operations' },
  { name: 'Items Sold', href: '/dashboard/cashier/items-sold', icon: Receipt, roles: C, group: 'Operations' },
  { name: 'Cashier Expenses', href: '/dashboard/cashier/expenses', icon: DollarSign, roles: C, group: 'Finance' },
  { name: 'Settings', href: '/dashboard/settings/data-management', icon: Wrench, roles: A, group: 'Settings' },
  { name: 'Printer Settings', href: '/dashboard/settings/printer-settings', icon: Printer, roles: A, group: 'Settings' },
  { name: 'Printer Settings', href: '/dashboard/cashier/printer-settings', icon: Printer, roles: C, group: 'Settings' },
  { name: 'App Updates', href: APP_UPDATES_PATH, icon: RefreshCw, roles: AC, group: 'Settings' },
];

const ORGANIZATION_ORDERS_ITEM: NavItem = {
  name: 'Organization Orders',
  href: ORGANIZATION_ORDERS_PATH,
  icon: ClipboardList,
  roles: ['cashier', 'cafe_waiter'],
  group: 'Operations',
};

const PREVIEW_RECEIPT_ITEM: NavItem = {
  name: 'Preview receipt',
  href: CASHIER_RECEIPT_PATH,
  icon: Receipt,
  roles: ['cashier'],
  group: 'Operations',
};

const HIDE_MODE_NAV_PATHS = [DASHBOARD_PATH, CASHIER_SELECT_WAITER_PATH, CASHIER_QUICK_ORDER_PATH];

export const HIDE_MODE_PATHS = [
  DASHBOARD_PATH,
  CASHIER_SELECT_WAITER_PATH,
  '/dashboard/cashier/create-order',
  CASHIER_QUICK_ORDER_PATH,
  PROFILE_PATH,
  APP_UPDATES_PATH,
];

function withoutTrailingSlashes(path: string): string {
  const p = path.replace(/\/+$/, '');
  return p === '' ? '/' : p;
}

export function isHideModePath(path: string): boolean {
  return HIDE_MODE_PATHS.includes(withoutTrailingSlashes(path));
}

// `/dashboard` and `/dashboard/inventory` light up only on themselves; other entries also below.
export function isNavItemActive(href: string, currentPath: string): boolean {
  const path = withoutTrailingSlashes(currentPath);
  if (href === DASHBOARD_PATH || href === '/dashboard/inventory') return path === href;
  return path === href || path.startsWith(href + '/');
}

export function initialsOf(name: string): string {
  return name
    .split(/\s+/)
    .filter(Boolean)
    .map((w) => w[0])
    .join('')
    .toUpperCase()
    .slice(0, 2);
}

export interface NavSection {
  title: string;
  items: NavItem[];
}

export interface NavOptions {
  role: string | null | undefined;
  hideMode: boolean;
  showReceiptPreview: boolean;
}

export function buildNavItems({ role, hideMode, showReceiptPreview }: NavOptions): NavItem[] {
  const r = role ?? '';
  const items = ADMIN_NAV_ITEMS.filter((i) => i.roles.includes(r));
  if (ORGANIZATION_ORDERS_ITEM.roles.includes(r)) items.push(ORGANIZATION_ORDERS_ITEM);
  if (r === 'cashier' && showReceiptPreview) items.push(PREVIEW_RECEIPT_ITEM);
  if (r === 'cashier' && hideMode) return items.filter((i) => HIDE_MODE_NAV_PATHS.includes(i.href));
  return items;
}

export function groupNavItems(items: NavItem[]): NavSection[] {
  const sections: NavSection[] = [];
  for (const item of items) {
    let s = sections.find((x) => x.title === item.group);
    if (!s) sections.push((s = { title: item.group, items: [] }));
    s.items.push(item);
  }
  return sections;
}

export function displayNameOf(user: object | null | undefined): string {
  const u = (user ?? {}) as { full_name?: unknown; name?: unknown };
  const pick = (v: unknown) => (typeof v === 'string' && v.trim() ? v : null);
  return pick(u.full_name) ?? pick(u.name) ?? 'User';
}
