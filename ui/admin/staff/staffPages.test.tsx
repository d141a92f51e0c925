// The staff pages over scripted services: offline the saved list with changes closed, the
// refusals made on the page before anything is sent, and the Profile page's offline texts.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ReactElement } from 'react';
import { MemoryRouter } from 'react-router';
import { AuthProvider } from '../../data/AuthProvider';
import { PASSWORD_OFFLINE, PROFILE_OFFLINE, type AuthFacade } from '../../data/auth';
import { createAuthSession } from '../../data/authSession';
import { notify } from '../../data/notify';
import { clearSessionUser, setSessionUser } from '../../data/session';
import { services } from '../../data/serviceRegistry';
import { EmployeesPage } from './EmployeesPage';
import { ProfilePage } from './ProfilePage';
import { UsersPage } from './UsersPage';
import { LAST_ADMIN_REFUSED } from './accountRules';
import { USERS_CHANGED_EVENT } from './staffData';

const ADMIN = { id: 'u-admin', username: 'admin', full_name: 'Selam Bekele', role: 'admin', is_active: true };
const ACCOUNTS = [
  ADMIN,
  { id: 'u-cashier', username: 'dawit', full_name: 'Dawit Haile', role: 'cashier', is_active: true, phone: '0911' },
  { id: 'u-sara', username: 'sara', full_name: 'Sara Tadesse', role: 'waiter', is_active: 0 },
];

function setOnline(online: boolean) {
  window.isSyncOnline = online;
}

function renderAs(user: Record<string, unknown>, page: ReactElement) {
  setSessionUser(user as never);
  const session = createAuthSession(() => ({}) as AuthFacade);
  return render(
    <MemoryRouter>
      <AuthProvider session={session}>{page}</AuthProvider>
    </MemoryRouter>,
  );
}

let writes: string[];

beforeEach(() => {
  clearSessionUser();
  sessionStorage.clear();
  writes = [];
  vi.spyOn(services.users, 'getAll').mockResolvedValue({ data: { status: 'success', data: { users: ACCOUNTS } } } as never);
  vi.spyOn(services.users, 'getEmployees').mockResolvedValue({ data: { status: 'success', data: { users: ACCOUNTS } } } as never);
  vi.spyOn(services.settings, 'getRoles').mockResolvedValue({ data: { status: 'success', data: { roles: [] } } } as never);
  for (const op of ['create', 'update', 'delete', 'toggleStatus'] as const) {
    vi.spyOn(services.users, op).mockImplementation(async () => {
      writes.push(op);
      return { data: { status: 'success' } } as never;
    });
  }
  vi.spyOn(services.staffMeals, 'getConfig').mockResolvedValue({
    config: {
      settings: { enabled: true },
      menu: [],
      staff: [{ employee_id: 'u-sara', daily_allowance: 150.5, max_meals_per_day: 0, used_today: { meals: 1, covered_cents: 4550 } }],
    },
    offline: true,
  });
});

afterEach(() => {
  cleanup();
  delete window.isSyncOnline;
  vi.restoreAllMocks();
});

describe('User Management', () => {
  it('offline lists the saved accounts, inactive ones too, under the notice, with every change closed', async () => {
    setOnline(false);
    renderAs(ADMIN, <UsersPage />);
    const table = await screen.findByRole('table', { name: 'Users' });
    expect(within(table).getAllByRole('row')).toHaveLength(4);
    expect(within(table).getByText('Inactive')).toBeTruthy();
    expect(screen.getByText("You're offline")).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Add user' }) as HTMLButtonElement).disabled).toBe(true);
    for (const b of within(table).getAllByRole('button')) expect((b as HTMLButtonElement).disabled).toBe(true);
  });

  it('refuses demoting the last active administrator on the page, sending nothing', async () => {
    setOnline(true);
    const error = vi.spyOn(notify, 'error').mockImplementation(() => {});
    // Signed in under an owner role, so the administrator is not the acting account.
    renderAs({ id: 'u-owner', role: 'owner' }, <UsersPage />);
    await screen.findByRole('table', { name: 'Users' });
    fireEvent.click(screen.getByRole('button', { name: 'Deactivate Selam Bekele' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete Selam Bekele' }));
    expect(error.mock.calls).toEqual([[LAST_ADMIN_REFUSED], [LAST_ADMIN_REFUSED]]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(writes).toEqual([]);
  });

  it('on one’s own account keeps the role closed, and sends an edit without the empty secrets', async () => {
    setOnline(true);
    renderAs(ADMIN, <UsersPage />);
    await screen.findByRole('table', { name: 'Users' });
    fireEvent.click(screen.getByRole('button', { name: 'Edit Selam Bekele' }));
    const form = await screen.findByRole('form', { name: 'Edit user' });
    expect(within(form).getByText('You cannot change your own role')).toBeTruthy();
    expect((within(form).getByRole('combobox') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(within(form).getByLabelText('Full name'), { target: { value: '  Selam B  ' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Save changes' }));
    await waitFor(() => expect(services.users.update).toHaveBeenCalledTimes(1));
    expect(services.users.update).toHaveBeenCalledWith('u-admin', { username: 'admin', full_name: 'Selam B', phone: '', role: 'admin' });
  });

  it('keeps what is typed in the form when the change feed has the list read again', async () => {
    setOnline(true);
    renderAs(ADMIN, <UsersPage />);
    await screen.findByRole('table', { name: 'Users' });
    fireEvent.click(screen.getByRole('button', { name: 'Add user' }));
    const form = await screen.findByRole('form', { name: 'Add user' });
    fireEvent.change(within(form).getByLabelText('Username'), { target: { value: 'meron' } });
    const added = { id: 'u-new', username: 'hana', full_name: 'Hana Girma', role: 'cashier', is_active: true };
    vi.mocked(services.users.getAll).mockResolvedValue({ data: { status: 'success', data: { users: [...ACCOUNTS, added] } } } as never);
    window.dispatchEvent(new Event(USERS_CHANGED_EVENT));
    await screen.findByText('Hana Girma');
    // The effects of that render have run.
    await act(async () => {});
    expect((within(form).getByLabelText('Username') as HTMLInputElement).value).toBe('meron');
    expect(within(form).getByRole('combobox').textContent).toBe('Cashier');
  });
});

describe('Employees', () => {
  it('lists everyone offline with the saved staff-meal figures', async () => {
    setOnline(false);
    renderAs(ADMIN, <EmployeesPage />);
    const table = await screen.findByRole('table', { name: 'Employees' });
    await waitFor(() => expect(within(table).getByText('150.50 Br a day')).toBeTruthy());
    expect(within(table).getByText('45.50 Br covered')).toBeTruthy();
    expect(within(table).getAllByText('No staff meals')).toHaveLength(2);
    expect(screen.getByRole('link', { name: 'User Management' }).getAttribute('href')).toBe('/dashboard/users');
  });
});

describe('Profile', () => {
  it('offline says why both changes wait, and keeps the fields closed', async () => {
    setOnline(false);
    renderAs({ ...ADMIN, role: 'cashier' }, <ProfilePage />);
    expect(await screen.findByText(PROFILE_OFFLINE)).toBeTruthy();
    expect(screen.getByText(PASSWORD_OFFLINE)).toBeTruthy();
    expect((screen.getByLabelText('Full name') as HTMLInputElement).value).toBe('Selam Bekele');
    for (const name of ['Save profile', 'Change password']) {
      expect((screen.getByRole('button', { name }) as HTMLButtonElement).disabled).toBe(true);
    }
  });
});
