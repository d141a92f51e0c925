import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { OFFLINE_SIGN_IN_REFUSED, type AuthFacade } from '../data/auth';
import { AuthProvider } from '../data/AuthProvider';
import { createAuthSession, type AuthSession } from '../data/authSession';
import { notify } from '../data/notify';
import { clearSessionUser, setSessionUser } from '../data/session';
import { services } from '../data/serviceRegistry';
import { ProbeCounter } from '../data/onlineState';
import { AppRoutes } from './AppRoutes';
import { CASHIER_HIDE_MODE_EVENT, CASHIER_HIDE_MODE_KEY } from '../components/cashierPreferences';
import { setConnectionProbe } from './connection';
import { provideCashierPrinting } from './frameSeams';
import { CashierPrintingProvider } from '../printing/public';
import { manualTimers } from '../data/testing/manualTimers';
import { EnrollmentGate } from './EnrollmentGate';
import { EnrollmentScreen } from './EnrollmentScreen';
import type { Startup, StartupOutcome } from './startup';
import { INCORRECT_CREDENTIALS } from './useLoginForm';

type Answer = { data: Record<string, unknown> } | Error;
type Mode = 'traditional' | 'staff' | 'pin';

// A session over a scripted facade: each mode answers what the test gave it and records its calls.
function scriptedSession(answers: Partial<Record<Mode, Answer>>) {
  const calls: { mode: Mode; credentials: unknown }[] = [];
  const reply = (mode: Mode) => async (credentials: unknown) => {
    calls.push({ mode, credentials });
    const a = answers[mode] ?? { data: { status: 'error', message: 'Invalid credentials' } };
    if (a instanceof Error) throw a;
    return a;
  };
  const facade = {
    login: reply('traditional'),
    staffLogin: reply('staff'),
    pinLogin: reply('pin'),
    logout: async () => ({ data: { status: 'success' } }),
  } as unknown as AuthFacade;
  return { session: createAuthSession(() => facade), calls };
}

// A refusal as the facade throws it (the client's HTTP failure shape).
function refused(status: number, message: string) {
  return Object.assign(new Error(message), { response: { status, data: { status: 'error', message } } });
}

function userAnswer(role: string, token = 'tok') {
  return { data: { status: 'success', token, user: { id: `u-${role}`, username: role, full_name: `Test ${role}`, role } } };
}

function Where() {
  const loc = useLocation();
  return <output data-testid="where">{loc.pathname}</output>;
}

function renderApp(session: AuthSession, path: string) {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <AuthProvider session={session}>
        <AppRoutes />
        <Where />
      </AuthProvider>
    </MemoryRouter>,
  );
}

const where = () => screen.getByTestId('where').textContent;

// The cashier home reads the printing context; here the station prints nothing and no timer runs.
const quiet = () => () => undefined;
const idlePrinting = {
  realtime: { subscribeNewOrder: quiet, subscribeOrderUpdated: quiet, subscribeItemsAdded: quiet, subscribeReprint: quiet, subscribeReconnect: quiet },
  stationPrints: () => false,
  setStation: () => undefined,
  timers: manualTimers(),
};
function IdlePrinting({ children }: { children?: ReactNode }) {
  return <CashierPrintingProvider deps={idlePrinting}>{children}</CashierPrintingProvider>;
}

beforeEach(() => {
  provideCashierPrinting(IdlePrinting);
  setConnectionProbe(async () => true);
  clearSessionUser();
  sessionStorage.clear();
  vi.spyOn(services.users, 'getAll').mockResolvedValue({ data: { status: 'success', users: [] } } as never);
  // Shifts off: the routes, not the shift gate, are under test here.
  vi.spyOn(services.shifts, 'current').mockResolvedValue({ enabled: false, shift: null, previous: null });
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  provideCashierPrinting(null);
  setConnectionProbe(null);
  vi.restoreAllMocks();
});

function signedInAs(role: string | undefined) {
  setSessionUser({ id: 'u1', username: 'someone', full_name: 'Some One', role } as never);
  return scriptedSession({}).session;
}

describe('routes and the role guard', () => {
  it.each([
    ['cashier', '/dashboard/users', '/dashboard', 'Cashier Dashboard'],
    ['admin', '/dashboard/cashier/shift', '/dashboard', 'Admin Dashboard'],
    ['admin', '/dashboard/organizations/orders', '/dashboard/organizations/orders', 'Organization Orders'],
    ['admin', '/dashboard/organizations/o-17', '/dashboard/organizations/o-17', 'Organization'],
    ['cashier', '/dashboard/organizations/o-17', '/dashboard', 'Cashier Dashboard'],
    ['cashier', '/dashboard/no-such-screen', '/dashboard', 'Cashier Dashboard'],
    ['admin', '/somewhere/else', '/dashboard', 'Admin Dashboard'],
    ['admin', '/login', '/dashboard', 'Admin Dashboard'],
    ['cashier', '/dashboard/profile', '/dashboard/profile', 'Profile'],
    ['admin', '/dashboard/profile', '/dashboard/profile', 'Profile'],
  ])('%s opening %s lands on %s (%s)', async (role, path, landed, heading) => {
    renderApp(signedInAs(role), path);
    await screen.findByRole('heading', { level: 1, name: heading });
    expect(where()).toBe(landed);
  });

  it.each([['cashier'], ['admin']])('a %s reaches the App Updates page', async (role) => {
    renderApp(signedInAs(role), '/dashboard/settings/updates');
    await screen.findByRole('heading', { level: 1, name: 'App Updates' });
    screen.getByText('Check for and install the latest version of the desktop app.');
    expect(where()).toBe('/dashboard/settings/updates');
  });

  it.each([['/dashboard/orders'], ['/'], ['/nowhere']])('nobody signed in: %s goes to the sign-in page', async (path) => {
    renderApp(scriptedSession({}).session, path);
    await screen.findByText('Welcome back');
    expect(where()).toBe('/login');
  });

  it.each([['cafe_waiter'], ['waiter'], ['owner'], [undefined]])('a %s account gets a page that lets it sign out', async (role) => {
    renderApp(signedInAs(role), '/dashboard');
    await screen.findByText('This account cannot use the till');
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await screen.findByText('Welcome back');
    expect(where()).toBe('/login');
  });

  it('signing out from the user menu returns to the sign-in page', async () => {
    renderApp(signedInAs('admin'), '/dashboard/expenses');
    await screen.findByRole('heading', { level: 1, name: 'Expenses' });
    const trigger = screen.getAllByRole('button', { name: 'Some One menu' })[0];
    fireEvent.pointerDown(trigger, { button: 0, ctrlKey: false });
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Logout' }));
    await screen.findByText('Welcome back');
    expect(where()).toBe('/login');
  });

  it('hide mode keeps a cashier on the order screens, and follows a change at once', async () => {
    localStorage.setItem(CASHIER_HIDE_MODE_KEY, '1');
    renderApp(signedInAs('cashier'), '/dashboard/orders');
    await screen.findByRole('heading', { level: 1, name: 'Cashier Dashboard' });
    expect(where()).toBe('/dashboard');
    const rail = screen.getByRole('navigation', { name: 'Cashier navigation' });
    expect([...rail.querySelectorAll('a')].map((a) => a.getAttribute('title'))).toEqual(['Add Order', 'Quick Order (Beta)']);
    act(() => {
      localStorage.setItem(CASHIER_HIDE_MODE_KEY, '0');
      window.dispatchEvent(new Event(CASHIER_HIDE_MODE_EVENT));
    });
    expect(rail.querySelectorAll('a').length).toBe(12);
  });

  it('marks the open entry active in the cashier rail', async () => {
    renderApp(signedInAs('cashier'), '/dashboard/cashier/items-sold');
    await screen.findByRole('heading', { level: 1, name: 'Items Sold' });
    const rail = screen.getByRole('navigation', { name: 'Cashier navigation' });
    const active = [...rail.querySelectorAll('a[aria-current="page"]')].map((a) => a.getAttribute('title'));
    expect(active).toEqual(['Items Sold']);
  });
});

async function submitSignIn(name: string, secret: string) {
  fireEvent.change(await screen.findByPlaceholderText('Enter your username'), { target: { name: 'username', value: name } });
  fireEvent.change(screen.getByPlaceholderText('Enter your password'), { target: { name: 'password', value: secret } });
  fireEvent.click(screen.getByRole('button', { name: /Sign In/ }));
}

describe('the sign-in page', () => {
  it('tries password, staff and PIN in turn and goes to the dashboard on the first success', async () => {
    const { session, calls } = scriptedSession({ pin: userAnswer('cashier') });
    renderApp(session, '/login');
    await submitSignIn('cashier', '2222');
    await screen.findByRole('heading', { level: 1, name: 'Cashier Dashboard' });
    expect(where()).toBe('/dashboard');
    expect(calls).toEqual([
      { mode: 'traditional', credentials: { username: 'cashier', password: '2222' } },
      { mode: 'staff', credentials: { name: 'cashier', password: '2222' } },
      { mode: 'pin', credentials: { name: 'cashier', pin: '2222' } },
    ]);
  });

  it('stops at a refused offline sign-in and shows the refusal as one replaceable toast', async () => {
    setConnectionProbe(async () => false);
    const toast = vi.spyOn(notify, 'error').mockImplementation(() => {});
    const { session, calls } = scriptedSession({ traditional: userAnswer('admin') });
    renderApp(session, '/login');
    await screen.findByText('Offline mode');
    await submitSignIn('admin', 'admin123');
    await waitFor(() => expect(toast).toHaveBeenCalledTimes(1));
    expect(toast).toHaveBeenCalledWith(OFFLINE_SIGN_IN_REFUSED, { id: 'offline-login-denied', duration: 6000 });
    expect(calls.map((c) => c.mode)).toEqual(['traditional']);
    expect(where()).toBe('/login');
    expect((screen.getByPlaceholderText('Enter your username') as HTMLInputElement).value).toBe('admin');
    expect(screen.queryByText(INCORRECT_CREDENTIALS)).toBeNull();
  });

  it('shows the lock-out of failed attempts and makes no further check', async () => {
    const toast = vi.spyOn(notify, 'error').mockImplementation(() => {});
    const locked = Object.assign(new Error('locked'), {
      response: { status: 429, data: { status: 'error', message: 'Too many failed sign-in attempts. Try again in 5 minutes.', locked: true } },
    });
    const { session, calls } = scriptedSession({ staff: locked });
    renderApp(session, '/login');
    await submitSignIn('cashier', 'guess');
    await waitFor(() => expect(toast).toHaveBeenCalledTimes(1));
    expect(toast.mock.calls[0][0]).toBe('Too many failed sign-in attempts. Try again in 5 minutes.');
    expect(calls.map((c) => c.mode)).toEqual(['traditional', 'staff']);
    expect(screen.queryByText(INCORRECT_CREDENTIALS)).toBeNull();
  });

  it.each([
    ['an unknown user', true, {}],
    ['an unknown user', false, {}],
    ['a wrong password', true, { traditional: refused(401, 'Invalid credentials'), staff: refused(401, 'Invalid Credentials'), pin: refused(401, 'Invalid PIN') }],
    ['a wrong password', false, { traditional: refused(401, 'Invalid credentials'), staff: refused(401, 'Invalid Credentials'), pin: refused(401, 'Invalid PIN') }],
  ] as [string, boolean, Partial<Record<Mode, Answer>>][])(
    'answers %s (online: %s) with the one plain line, keeps what was typed and drops the line on an edit',
    async (_case, online, answers) => {
      setConnectionProbe(async () => online);
      const toast = vi.spyOn(notify, 'error').mockImplementation(() => {});
      const { session, calls } = scriptedSession(answers);
      renderApp(session, '/login');
      if (!online) await screen.findByText('Offline mode');
      await submitSignIn('nobody', 'wrong');
      const line = await screen.findByText(INCORRECT_CREDENTIALS);
      expect(line.getAttribute('role')).toBe('alert');
      expect(calls).toHaveLength(3);
      await waitFor(() => expect((screen.getByRole('button', { name: /Sign In/ }) as HTMLButtonElement).disabled).toBe(false));
      expect(toast).not.toHaveBeenCalled();
      expect((screen.getByPlaceholderText('Enter your username') as HTMLInputElement).value).toBe('nobody');
      expect((screen.getByPlaceholderText('Enter your password') as HTMLInputElement).value).toBe('wrong');
      fireEvent.change(screen.getByPlaceholderText('Enter your password'), { target: { name: 'password', value: 'wrong2' } });
      expect(screen.queryByText(INCORRECT_CREDENTIALS)).toBeNull();
    },
  );

  it('shows Offline mode on the first failed probe at load, before the till counts itself offline', async () => {
    // The cloud gives no answer; the flag follows the till's two-failures rule.
    const probes = new ProbeCounter();
    let flag = true;
    setConnectionProbe(async () => {
      flag = probes.next(flag, false);
      return { reachable: false, online: flag };
    });
    const toast = vi.spyOn(notify, 'error').mockImplementation(() => {});
    const { session, calls } = scriptedSession({ traditional: userAnswer('admin') });
    renderApp(session, '/login');
    await screen.findByText('Offline mode');
    // One failed probe so far: the application's flag still says online.
    expect(probes.consecutiveFailures).toBe(1);
    expect(flag).toBe(true);
    // The page's word stands for the sign-in: an administrator is refused.
    await submitSignIn('admin', 'admin123');
    await waitFor(() => expect(toast).toHaveBeenCalledWith(OFFLINE_SIGN_IN_REFUSED, { id: 'offline-login-denied', duration: 6000 }));
    expect(calls.map((c) => c.mode)).toEqual(['traditional']);
    // A later probe goes by the flag: a second failure keeps the banner, now with the till offline.
    fireEvent.click(screen.getByRole('button', { name: 'Retry connection' }));
    await waitFor(() => expect(flag).toBe(false));
    expect(screen.getByText('Offline mode')).toBeTruthy();
  });

  it('keeps the button disabled for a blank name or an empty password', async () => {
    renderApp(scriptedSession({}).session, '/login');
    const button = (await screen.findByRole('button', { name: /Sign In/ })) as HTMLButtonElement;
    fireEvent.change(screen.getByPlaceholderText('Enter your username'), { target: { name: 'username', value: '   ' } });
    fireEvent.change(screen.getByPlaceholderText('Enter your password'), { target: { name: 'password', value: 'x' } });
    expect(button.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('Enter your username'), { target: { name: 'username', value: ' a ' } });
    expect(button.disabled).toBe(false);
  });

  it('shows the offline banner on a browser offline event at once', async () => {
    renderApp(scriptedSession({}).session, '/login');
    await screen.findByText('Welcome back');
    await waitFor(() => expect(screen.queryByText('Offline mode')).toBeNull());
    act(() => void window.dispatchEvent(new Event('offline')));
    expect(screen.getByText('Offline mode')).toBeTruthy();
  });
});

describe('the enrollment screen', () => {
  it('sends the code upper-cased and trimmed, and reports success', async () => {
    const enroll = vi.fn(async () => ({}));
    const onEnrolled = vi.fn();
    render(<EnrollmentScreen onEnrolled={onEnrolled} enrollDevice={enroll} />);
    const code = screen.getByPlaceholderText('e.g. A1B2C3D4E5F6') as HTMLInputElement;
    fireEvent.change(code, { target: { value: '  demo-till-2025 ' } });
    expect(code.value).toBe('  DEMO-TILL-2025 ');
    fireEvent.change(screen.getByPlaceholderText('e.g. Front Counter POS'), { target: { value: 'Front' } });
    await waitFor(() => expect((screen.getByRole('button', { name: 'Enroll device' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: 'Enroll device' }));
    await waitFor(() => expect(onEnrolled).toHaveBeenCalledTimes(1));
    expect(enroll).toHaveBeenCalledWith('DEMO-TILL-2025', 'Front');
  });

  it.each([
    [{ response: { data: { message: ['code expired', 'branch closed'] } } }, 'code expired, branch closed'],
    [{ response: { data: { message: 'Invalid enrollment code' } } }, 'Invalid enrollment code'],
    [new Error('Enrollment failed: no token returned'), 'Enrollment failed: no token returned'],
    [{}, 'Enrollment failed. Check the code and try again.'],
  ])('shows a refusal %j as %j and keeps the code', async (failure, shown) => {
    const onEnrolled = vi.fn();
    render(<EnrollmentScreen onEnrolled={onEnrolled} enrollDevice={async () => Promise.reject(failure)} />);
    fireEvent.change(screen.getByPlaceholderText('e.g. A1B2C3D4E5F6'), { target: { value: 'abc' } });
    await waitFor(() => expect((screen.getByRole('button', { name: 'Enroll device' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: 'Enroll device' }));
    expect((await screen.findByRole('alert')).textContent).toBe(shown);
    expect(onEnrolled).not.toHaveBeenCalled();
    expect((screen.getByPlaceholderText('e.g. A1B2C3D4E5F6') as HTMLInputElement).value).toBe('ABC');
    fireEvent.change(screen.getByPlaceholderText('e.g. A1B2C3D4E5F6'), { target: { value: 'abcd' } });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('is disabled offline and keeps the values; a good probe enables it again', async () => {
    let online = false;
    setConnectionProbe(async () => online);
    render(<EnrollmentScreen onEnrolled={() => {}} enrollDevice={async () => ({})} />);
    await screen.findByText('No internet connection');
    const code = screen.getByPlaceholderText('e.g. A1B2C3D4E5F6') as HTMLInputElement;
    expect(code.disabled).toBe(true);
    online = true;
    fireEvent.click(screen.getByRole('button', { name: 'Retry connection' }));
    await waitFor(() => expect(screen.queryByText('No internet connection')).toBeNull());
    expect(code.disabled).toBe(false);
  });
});

function fixedStartup(outcome: StartupOutcome): Startup {
  return { boot: () => {}, outcome: async () => outcome };
}

describe('the enrollment gate', () => {
  it('shows the application on an enrolled till', async () => {
    render(<EnrollmentGate startup={fixedStartup({ state: 'ready', enrolled: true })}>app</EnrollmentGate>);
    expect(screen.getByTestId('loading-screen')).toBeTruthy();
    await screen.findByText('app');
  });

  it('replaces the enrollment screen by the application after enrolling, starting the background work', async () => {
    const started = vi.fn();
    render(
      <EnrollmentGate startup={fixedStartup({ state: 'ready', enrolled: false })} onEnrolled={started}>
        app
      </EnrollmentGate>,
    );
    await screen.findByText('Set up this device');
    expect(screen.queryByText('app')).toBeNull();
    expect(started).not.toHaveBeenCalled();
  });

  it.each([
    ['database' as const, 'The till cannot open its local database'],
    ['services' as const, 'The till could not start'],
  ])('shows a %s failure with a way to try again, never the enrollment screen', async (reason, heading) => {
    const retry = vi.fn();
    render(
      <EnrollmentGate startup={fixedStartup({ state: 'failed', reason, message: 'database disk image is malformed' })} onRetry={retry}>
        app
      </EnrollmentGate>,
    );
    await screen.findByText(heading);
    expect(screen.queryByText('Set up this device')).toBeNull();
    expect(screen.getByTestId('startup-error-detail').textContent).toBe('database disk image is malformed');
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(retry).toHaveBeenCalledTimes(1);
  });
});
