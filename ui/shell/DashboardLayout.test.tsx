import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import type { AuthFacade } from '../data/auth';
import { AuthProvider } from '../data/AuthProvider';
import { createAuthSession } from '../data/authSession';
import { clearSessionUser, setSessionUser } from '../data/session';
import { DashboardLayout } from './DashboardLayout';
import { provideLayoutPrinting } from './frameSeams';

function renderLayout(role: string, user: Record<string, unknown> = {}) {
  setSessionUser({ id: 'u1', username: 'x', role, ...user } as never);
  const session = createAuthSession(() => ({ logout: async () => ({}) }) as unknown as AuthFacade);
  return render(
    <MemoryRouter initialEntries={['/dashboard']}>
      <AuthProvider session={session}>
        <DashboardLayout>
          <p>screen</p>
        </DashboardLayout>
      </AuthProvider>
    </MemoryRouter>,
  );
}

beforeEach(() => clearSessionUser());
afterEach(() => {
  cleanup();
  provideLayoutPrinting({
    getPrinterRoutingSettings: undefined,
    setDepartmentPrinterMap: undefined,
    getReceiptSettings: undefined,
    loadPrinterProfile: undefined,
    startPrinterRediscovery: undefined,
  });
});

describe('the dashboard frame', () => {
  it.each([
    [{ kitchen: 'tcp://10.0.0.5' }, 1],
    [{}, 0],
    [null, 0],
    ['not a map', 0],
  ])('hands the department routing %j to printing %i time(s)', async (map, calls) => {
    const setMap = vi.fn();
    const asked = vi.fn(async () => map);
    provideLayoutPrinting({ getPrinterRoutingSettings: asked, setDepartmentPrinterMap: setMap });
    renderLayout('admin');
    await waitFor(() => expect(asked).toHaveBeenCalled());
    await new Promise((r) => setTimeout(r, 0));
    expect(setMap).toHaveBeenCalledTimes(calls);
  });

  it('starts no printer re-discovery outside the desktop shell', async () => {
    const start = vi.fn(() => () => {});
    const load = vi.fn(async () => null);
    provideLayoutPrinting({ loadPrinterProfile: load, startPrinterRediscovery: start });
    renderLayout('cashier');
    await new Promise((r) => setTimeout(r, 10));
    expect(load).not.toHaveBeenCalled();
    expect(start).not.toHaveBeenCalled();
  });

  it.each([
    [{ enable_cashier_receipt: true }, true],
    [{ enable_cashier_receipt: false }, false],
    [new Error('settings unreadable'), false],
  ])('offers Preview receipt to a cashier for receipt settings %j: %s', async (answer, offered) => {
    let answered = false;
    provideLayoutPrinting({
      getReceiptSettings: async () => {
        answered = true;
        if (answer instanceof Error) throw answer;
        return answer;
      },
    });
    renderLayout('cashier', { full_name: 'Hana Bekele Alemu' });
    fireEvent.click(screen.getByRole('button', { name: 'Open menu' }));
    const drawer = screen.getByRole('complementary', { name: 'Navigation drawer' });
    // The read is asynchronous: wait for its answer, then for the drawer to show what it decided.
    await waitFor(() => expect(answered).toBe(true));
    await waitFor(() => expect(drawer.textContent!.includes('Preview receipt')).toBe(offered));
    expect(drawer.textContent).toContain('HB');
  });

  it('shows a user without a name as "User" and closes the drawer from its backdrop and on choosing an entry', () => {
    renderLayout('admin');
    fireEvent.click(screen.getByRole('button', { name: 'Open menu' }));
    expect(screen.getAllByRole('button', { name: 'User menu' }).length).toBeGreaterThan(0);
    fireEvent.click(screen.getByTestId('drawer-backdrop'));
    expect(screen.queryByRole('complementary', { name: 'Navigation drawer' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Open menu' }));
    const drawer = screen.getByRole('complementary', { name: 'Navigation drawer' });
    fireEvent.click(drawer.querySelector('a[href="/dashboard/reports"]')!);
    expect(screen.queryByRole('complementary', { name: 'Navigation drawer' })).toBeNull();
  });

  it('collapses the administrator sidebar to icons with the names as tooltips', () => {
    renderLayout('admin');
    const sidebar = screen.getByRole('complementary', { name: 'Main navigation' });
    expect(sidebar.textContent).toContain('Inventory Management');
    fireEvent.click(screen.getByRole('button', { name: 'Collapse sidebar' }));
    expect(sidebar.querySelector('a[href="/dashboard/reports"]')!.getAttribute('title')).toBe('Reports');
    expect(screen.getByRole('button', { name: 'Expand sidebar' })).toBeTruthy();
  });
});
