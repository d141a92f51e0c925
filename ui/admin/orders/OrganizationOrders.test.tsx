// @vitest-environment-options {"url": "http://127.0.0.1:47814/"}
// The organization orders board over real SQLite and a devcloud: orders placed on account at
// this till (offline), the credit bars and figures, inactive organizations, search across dates,
// paging, Confirm only for administrators, the slip's failure toast, the reload after a new
// order and the cashier's page.
import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { manualTimers } from '../../data/testing/manualTimers';
import { captureHtmlPrints } from '../../printing/testing/htmlPrintCapture';
import { opsLayerPerTest } from '../../services/testing/opsLayer';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'admin');
let toasts: string[];
let pages: string[];

beforeEach(async () => {
  await t.registry.initServices();
  toasts = [];
  vi.spyOn(t.notify.notify, 'error').mockImplementation((m) => void toasts.push(`error: ${m}`));
  vi.spyOn(t.notify.notify, 'success').mockImplementation((m) => void toasts.push(`success: ${m}`));
  pages = await captureHtmlPrints();
  t.setOnline(false);
});
afterEach(() => {
  cleanup();
  sessionStorage.clear();
});

const DAY_MS = 86_400_000;
const MINISTRY = { id: 'org-ministry', name: 'Ministry of Culture', credit_balance: 1000, is_active: true };
const TECH = { id: 'org-ethio-tech', name: 'Ethio Tech PLC', credit_balance: 0, is_active: true };

async function place(orgId: string, total: number, opts: { daysAgo?: number; customer?: string; by?: string; createdBy?: string } = {}) {
  const res = await t.registry.services.orders.create({
    organization_id: orgId,
    created_by_id: opts.createdBy ?? 'user-admin',
    type: 'cafe',
    items: [{ menu_item_id: 'item-tibs', menu_item_name: 'Tibs', quantity: 1, unit_price: total, subtotal: total }],
    total_amount: total,
    org_customer_name: opts.customer ?? 'Almaz',
    placed_by_name: opts.by ?? 'Sara',
  });
  const id = String((res.data.data as Record<string, unknown>).id);
  if (opts.daysAgo) {
    const at = new Date(Date.now() - opts.daysAgo * DAY_MS).toISOString();
    t.bridge.connection().prepare("UPDATE orders SET created_at = ?, raw_json = json_set(raw_json, '$.created_at', ?) WHERE id = ?").run(at, at, id);
  }
  return id;
}

function Where() {
  const loc = useLocation();
  return <p data-testid="where">{loc.pathname}</p>;
}

async function showBoard(organizations: Record<string, unknown>[], props: { canAddItems?: boolean } = {}) {
  const { AuthProvider } = await import('../../data/AuthProvider');
  const { OrganizationOrders } = await import('./OrganizationOrders');
  const session = t.authSession.createAuthSession(() => ({}) as never);
  render(
    <MemoryRouter initialEntries={['/board']}>
      <AuthProvider session={session}>
        <Routes>
          <Route path="/board" element={<OrganizationOrders organizations={organizations} {...props} />} />
          <Route path="*" element={<Where />} />
        </Routes>
      </AuthProvider>
    </MemoryRouter>,
  );
}

const orgNav = () => screen.getByRole('navigation', { name: 'Organizations' });
const entry = (name: RegExp | string) => within(orgNav()).getByRole('button', { name });
const rows = () => within(screen.queryByRole('list', { name: 'Organization orders' }) ?? document.createElement('ul')).queryAllByRole('listitem', { name: /^Order / });
const figure = (label: string) => screen.getByText(label, { selector: 'p' }).nextElementSibling;

describe('the organization orders board', () => {
  it('shows the waiting business against each credit, and the figures of the chosen organization', async () => {
    await place('org-ministry', 250);
    await place('org-ethio-tech', 10);
    await showBoard([{ ...TECH }, { ...MINISTRY }, { id: 'org-x', name: 'Small', credit_balance: 1000 }]);
    await waitFor(() => expect(rows()).toHaveLength(1));

    // Waiting ones first, by name; the first is chosen on entry.
    const names = within(orgNav()).getAllByRole('button').map((b) => b.textContent);
    expect(names[0]).toMatch(/^All organizations2$/);
    expect(names.slice(1).map((n) => n?.split('Credit left')[0])).toEqual(['Ethio Tech PLC1', 'Ministry of Culture1', 'Small']);
    expect(entry(/^Ethio Tech PLC/).getAttribute('aria-pressed')).toBe('true');
    const bars = screen.getAllByTestId('credit-bar').map((b) => [b.style.width, b.dataset.tone]);
    expect(bars).toEqual([
      ['100%', 'bad'],
      ['25%', 'warn'],
      ['0%', 'ok'],
    ]);
    expect(entry(/^Ministry/).textContent).toContain('Credit left 1,000.00 Birr · 250.00 Birr waiting');

    await userEvent.click(entry(/^Ministry/));
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Ministry of Culture');
    expect(figure('Credit balance')?.textContent).toBe('1,000.00 Birr');
    expect(figure('After confirming')?.textContent).toBe('750.00 Birr');
    expect(figure('After confirming')?.className).toContain('text-success');
    const [row] = rows();
    expect(within(row).getByText('Awaiting owner')).toBeTruthy();
    expect(within(row).getByText('by Sara')).toBeTruthy();
    expect(within(row).getByText(/Total · 1 item/)).toBeTruthy();
    // An administrator confirms and adds.
    expect(within(row).getByRole('button', { name: 'Confirm' })).toBeTruthy();
    await userEvent.click(within(row).getByRole('button', { name: 'Add items' }));
    expect(screen.getByTestId('where').textContent).toMatch(/^\/dashboard\/organizations\/org-ministry\/orders\/.+\/add-items$/);
  });

  it('on entry chooses the first organization with waiting orders, also when the organizations come late', async () => {
    await place('org-ministry', 250);
    const aster = { id: 'org-aster', name: 'Aster Bakery', credit_balance: 500, is_active: true };
    const { AuthProvider } = await import('../../data/AuthProvider');
    const { OrganizationOrders } = await import('./OrganizationOrders');
    const session = t.authSession.createAuthSession(() => ({}) as never);
    const view = (organizations: Record<string, unknown>[]) => (
      <MemoryRouter>
        <AuthProvider session={session}>
          <OrganizationOrders organizations={organizations} />
        </AuthProvider>
      </MemoryRouter>
    );
    const { rerender } = render(view([]));
    await waitFor(() => expect(screen.getByText('No organizations yet.')).toBeTruthy());
    rerender(view([aster, MINISTRY]));
    await waitFor(() => expect(rows()).toHaveLength(1));
    expect(entry(/^Ministry of Culture/).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Ministry of Culture');
  });

  it('lists an inactive organization only with orders, and all organizations with their chips', async () => {
    await place('org-ministry', 1200);
    await showBoard([
      { ...MINISTRY, is_active: 0 },
      { id: 'org-gone', name: 'Gone', is_active: false },
    ]);
    await waitFor(() => expect(rows()).toHaveLength(1));
    expect(entry(/^Ministry of Culture \(inactive\)/)).toBeTruthy();
    expect(within(orgNav()).queryByRole('button', { name: /^Gone/ })).toBeNull();
    expect(screen.getAllByTestId('credit-bar')[0].style.width).toBe('100%');
    expect(figure('After confirming')?.className).toContain('text-destructive');
    await userEvent.click(entry(/^All organizations/));
    expect(screen.queryByText('Credit balance')).toBeNull();
    expect(screen.queryByText(/The bar next to each organization/)).toBeNull();
    expect(within(rows()[0]).getByText('Ministry of Culture')).toBeTruthy();
  });

  it('searching ignores the dates and says so; clearing returns to today; eleven orders page by ten', async () => {
    const user = userEvent.setup();
    await place('org-ministry', 50, { daysAgo: 10, customer: 'Kebede' });
    for (let i = 0; i < 11; i++) await place('org-ministry', 10 + i);
    await showBoard([MINISTRY]);
    await waitFor(() => expect(rows()).toHaveLength(10));
    expect(screen.getByText('Showing 1–10 of 11')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Next' }));
    expect(rows()).toHaveLength(1);
    expect(screen.getByText('Showing 11–11 of 11')).toBeTruthy();
    expect(screen.getByText('Page 2 of 2')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Next' }) as HTMLButtonElement).disabled).toBe(true);

    await user.type(screen.getByRole('textbox', { name: 'Search organization orders' }), 'kebede');
    expect(rows()).toHaveLength(1);
    expect(rows()[0].getAttribute('aria-label')).toBe('Order ORG-1');
    expect(screen.getByText('1 match across all dates for this organization.')).toBeTruthy();
    expect(screen.getByRole('group', { name: 'Order date' }).getAttribute('title')).toBe('Search looks through every date');
    await user.click(screen.getByRole('button', { name: 'Clear search' }));
    expect(rows()).toHaveLength(10);
    expect(screen.getByText('Showing 1–10 of 11')).toBeTruthy();
    await user.click(within(screen.getByRole('group', { name: 'Order date' })).getByRole('button', { name: 'All dates' }));
    expect(screen.getByText('Showing 1–10 of 12')).toBeTruthy();
  });

  it('a slip the receipt printer could not take is a failure, though the page prints', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await place('org-ministry', 250);
    await showBoard([MINISTRY]);
    await waitFor(() => expect(rows()).toHaveLength(1));
    await userEvent.click(within(rows()[0]).getByRole('button', { name: 'Print slip' }));
    await waitFor(() => expect(toasts).toEqual(['error: Could not print the slip. Check the printer and try again.']));
    expect(errors.mock.calls.map((c) => c[0])).toContain('[OrganizationOrders] slip print failed');
    expect(pages).toHaveLength(1);
    expect(within(rows()[0]).getByRole('button', { name: 'Print slip' })).toBeTruthy();
  });

  it('a cashier sees no Confirm, and adds only where the allow-list lets him', async () => {
    t.signIn('cashier');
    await place('org-ministry', 250);
    await showBoard([MINISTRY], { canAddItems: false });
    await waitFor(() => expect(rows()).toHaveLength(1));
    expect(within(rows()[0]).queryByRole('button', { name: 'Confirm' })).toBeNull();
    expect(within(rows()[0]).queryByRole('button', { name: 'Add items' })).toBeNull();
    expect(within(rows()[0]).getByText('Awaiting owner')).toBeTruthy();
  });

  it('reloads two seconds after a new order was placed', async () => {
    const board = await import('./useOrgOrdersBoard');
    const timers = manualTimers();
    board.setOrgBoardTimers(timers);
    try {
      await place('org-ministry', 250);
      sessionStorage.setItem('orgOrders:refreshSoon', '1');
      await showBoard([MINISTRY]);
      await waitFor(() => expect(rows()).toHaveLength(1));
      await place('org-ministry', 90);
      expect(rows()).toHaveLength(1);
      act(() => timers.advance(2_000));
      await waitFor(() => expect(rows()).toHaveLength(2));
      expect(sessionStorage.getItem('orgOrders:refreshSoon')).toBeNull();
    } finally {
      board.setOrgBoardTimers(null);
    }
  });
});

describe('the cashier page', () => {
  it('loads the organizations and offers New order to an allowed cashier', async () => {
    t.setOnline(true);
    t.signIn('cashier');
    const { AuthProvider } = await import('../../data/AuthProvider');
    const { CashierOrganizationOrders } = await import('./CashierOrganizationOrders');
    const session = t.authSession.createAuthSession(() => ({}) as never);
    await t.registry.services.settings.getOrganizationSettings();
    render(
      <MemoryRouter initialEntries={['/page']}>
        <AuthProvider session={session}>
          <Routes>
            <Route path="/page" element={<CashierOrganizationOrders />} />
            <Route path="*" element={<Where />} />
          </Routes>
        </AuthProvider>
      </MemoryRouter>,
    );
    expect(screen.getByRole('heading', { name: 'Organization Orders' })).toBeTruthy();
    expect(screen.getByText("Billed to the organization's account. Don't collect cash. The owner confirms each order.")).toBeTruthy();
    await waitFor(() => expect(entry(/^Ministry of Culture/)).toBeTruthy());
    const allowed = await t.registry.services.settings.getLocalOrganizationOrderAllowedUsers();
    const button = screen.queryByRole('button', { name: 'New order' });
    expect(!!button).toBe(allowed.user_ids.includes('user-cashier'));
    if (button) {
      await userEvent.click(button);
      expect(screen.getByTestId('where').textContent).toBe('/dashboard/organizations/place-order');
    }
  });
});
