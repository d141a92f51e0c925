import { describe, expect, it } from 'vitest';
import { buildNavItems, displayNameOf, groupNavItems, initialsOf, isHideModePath, isNavItemActive } from './navigation';
import { isExternalWebLink, openExternal, setExternalOpenerForTests } from '../platform/openExternal';

describe('isNavItemActive', () => {
  it.each([
    ['/dashboard/inventory/locations', '/dashboard/inventory/locations', true],
    ['/dashboard/inventory', '/dashboard/inventory/locations', false],
    ['/dashboard/inventory', '/dashboard/inventory', true],
    ['/dashboard/orders', '/dashboard/orders/abc/detail', true],
    ['/dashboard/orders', '/dashboard/ordersx', false],
    ['/dashboard', '/dashboard/profile', false],
    ['/dashboard', '/dashboard', true],
    ['/dashboard', '/dashboard/', true],
    ['/dashboard/profile', '/dashboard/profile', true],
  ])('%s on %s: %s', (href, path, active) => {
    expect(isNavItemActive(href, path)).toBe(active);
  });
});

describe('isHideModePath', () => {
  it.each([
    ['/dashboard', true],
    ['/dashboard/cashier/create-order/', true],
    ['/dashboard/cashier/quick-order', true],
    ['/dashboard/settings/updates', true],
    ['/dashboard/orders', false],
    ['/dashboard/cashier/create-order/x', false],
    ['/', false],
  ])('%s: %s', (path, open) => {
    expect(isHideModePath(path)).toBe(open);
  });
});

describe('names', () => {
  it.each([
    ['Abebe Kebede Tesfaye', 'AK'],
    ['sara', 'S'],
    ['  two   blanks ', 'TB'],
    ['User', 'U'],
  ])('initials of %j are %j', (name, initials) => {
    expect(initialsOf(name)).toBe(initials);
  });

  it.each([
    [{ full_name: 'Hana Bekele', name: 'hana' }, 'Hana Bekele'],
    [{ name: 'hana' }, 'hana'],
    [{}, 'User'],
    [null, 'User'],
  ])('display name of %j is %j', (user, shown) => {
    expect(displayNameOf(user)).toBe(shown);
  });
});

const sectionTitles = (role: string, hideMode = false, showReceiptPreview = false) =>
  groupNavItems(buildNavItems({ role, hideMode, showReceiptPreview })).map((s) => [s.title, s.items.map((i) => i.name)]);

describe('the navigation list', () => {
  it("gives an administrator the back office's sections in order", () => {
    expect(sectionTitles('admin')).toEqual([
      ['Main', ['Dashboard', 'Profile']],
      ['Operations', ['Orders', 'Delivery Orders', 'Menu', 'Tables', 'Organizations']],
      ['Inventory Management', ['Inventory Management', 'Stock Locations', 'Stock Transfer']],
      ['Finance', ['Payments', 'Expenses', 'Foods and drinks sold']],
      ['HR & People', ['Employees', 'User Management']],
      ['Reports', ['Reports']],
      ['Settings', ['Payment Methods', 'Roles', 'Settings', 'Printer Settings', 'App Updates']],
    ]);
  });

  it.each([
    [false, []],
    [true, ['Preview receipt']],
  ])('gives a cashier the cashier sections (receipt preview %s)', (preview, extra) => {
    expect(sectionTitles('cashier', false, preview)).toEqual([
      ['Main', ['Dashboard', 'Profile']],
      [
        'Operations',
        ['Orders', 'Delivery Orders', 'Waiter Tabs', 'Add Order', 'Quick Order (Beta)', 'Staff Meal', 'Items Sold', 'Organization Orders', ...extra],
      ],
      ['Finance', ['Payments', 'Cashier Expenses']],
      ['Settings', ['Printer Settings', 'App Updates']],
    ]);
  });

  it('keeps only the order entries in hide mode, even with receipt preview on', () => {
    expect(buildNavItems({ role: 'cashier', hideMode: true, showReceiptPreview: true }).map((i) => i.href)).toEqual([
      '/dashboard',
      '/dashboard/cashier/select-waiter',
      '/dashboard/cashier/quick-order',
    ]);
  });

  it('ignores hide mode for an administrator', () => {
    expect(buildNavItems({ role: 'admin', hideMode: true, showReceiptPreview: false }).length).toBeGreaterThan(3);
  });
});

describe('openExternal', () => {
  it.each([
    ['https://kavrel.com/help', true],
    ['http://127.0.0.1:8787/x', true],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['till://app/dashboard', false],
    ['data:text/html,hi', false],
    ['not a url', false],
  ])('%s is handed to the system browser: %s', (href, ok) => {
    const opened: string[] = [];
    setExternalOpenerForTests((h) => opened.push(h));
    try {
      expect(isExternalWebLink(href)).toBe(ok);
      expect(openExternal(href)).toBe(ok);
      expect(opened).toEqual(ok ? [href] : []);
    } finally {
      setExternalOpenerForTests(null);
    }
  });
});
