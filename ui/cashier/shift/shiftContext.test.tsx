// The shift context and gate over an injected shift source and hand-driven timers: what the gate
// shows for each role, setting, shift and path; the background reload; the id handed on for
// stamping; a failed load.
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AuthFacade } from '../../data/auth';
import { AuthProvider } from '../../data/AuthProvider';
import { createAuthSession } from '../../data/authSession';
import { clearSessionUser, setSessionUser } from '../../data/session';
import { deferred } from '../../data/testing/deferred';
import { manualTimers, type ManualTimers } from '../../data/testing/manualTimers';
import { CASHIER_SHIFT_REFRESH_MS, CashierShiftGate, CashierShiftProvider, useCashierShift, type ShiftSource } from './shiftContext';

type Answer = { enabled?: unknown; shift?: unknown; previous?: unknown };

const OPEN = { id: 's-open', shift_number: 4, status: 'open', opened_at: '2026-01-05T08:00:00.000Z', synced: 1 };
const CLOSED = { ...OPEN, id: 's-closed', status: 'closed' };

function source(answers: (Answer | Error | Promise<Answer>)[]) {
  const active: (string | null)[] = [];
  const calls: string[] = [];
  let i = 0;
  const s: ShiftSource = {
    current: async (cashierId) => {
      calls.push(cashierId);
      const a = answers[Math.min(i++, answers.length - 1)];
      if (a instanceof Error) throw a;
      return a;
    },
    setActiveShiftId: (id) => void active.push(id),
  };
  return { s, active, calls };
}

function Probe() {
  const { enabled, shift, loading, refresh } = useCashierShift();
  return (
    <>
      <p data-testid="probe">{JSON.stringify({ enabled, shift: shift?.id ?? null, loading })}</p>
      <button onClick={() => void refresh()}>refresh</button>
    </>
  );
}

function mount(role: string, path: string, src: ShiftSource, timers: ManualTimers = manualTimers()) {
  setSessionUser({ id: role === 'cashier' ? 7 : 1, role, username: role, full_name: `The ${role}` } as never);
  const session = createAuthSession(() => ({ logout: async () => ({}) }) as unknown as AuthFacade);
  return render(
    <MemoryRouter initialEntries={[path]}>
      <AuthProvider session={session}>
        <CashierShiftProvider source={src} timers={timers}>
          <CashierShiftGate>
            <p>the screen</p>
          </CashierShiftGate>
          <Probe />
        </CashierShiftProvider>
      </AuthProvider>
    </MemoryRouter>,
  );
}

const probe = () => JSON.parse(screen.getByTestId('probe').textContent!);
const shown = () =>
  screen.queryByText('the screen') ? 'screen' : screen.queryByRole('heading', { name: 'Accept your shift' }) ? 'start' : screen.queryByTestId('loading-screen') ? 'loading' : 'nothing';

beforeEach(() => {
  clearSessionUser();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('the gate', () => {
  const paths = ['/dashboard', '/dashboard/cashier/quick-order', '/dashboard/profile', '/dashboard/cashier/printer-settings', '/dashboard/cashier/shift?id=s%2F9'];
  const exempt = (p: string) => !p.startsWith('/dashboard/cashier/quick-order') && p !== '/dashboard';
  const shifts = { none: null, open: OPEN, closed: CLOSED };
  const cases = ['admin', 'cashier'].flatMap((role) =>
    [true, false].flatMap((enabled) =>
      (Object.keys(shifts) as (keyof typeof shifts)[]).flatMap((status) =>
        paths.map((path) => {
          const start = role === 'cashier' && enabled && status !== 'open' && !exempt(path);
          return { role, enabled, status, path, want: start ? 'start' : 'screen' };
        }),
      ),
    ),
  );

  it.each(cases)('$role, shifts on: $enabled, shift $status, at $path -> $want', async ({ role, enabled, status, path, want }) => {
    const { s } = source([{ enabled, shift: shifts[status], previous: null }]);
    mount(role, path, s);
    await waitFor(() => expect(probe().loading).toBe(false));
    expect(shown()).toBe(want);
  });

  it('shows the loading view, not the start screen, while the first load runs', async () => {
    const first = deferred<Answer>();
    const { s } = source([first.promise]);
    mount('cashier', '/dashboard', s);
    expect(shown()).toBe('loading');
    await act(async () => first.resolve({ enabled: true, shift: null, previous: null }));
    expect(shown()).toBe('start');
  });

  it('reads odd answers as none: no enabled flag, a shift that is not a record', async () => {
    const { s } = source([{ shift: 'open', previous: [1] }]);
    mount('cashier', '/dashboard', s);
    await waitFor(() => expect(probe().loading).toBe(false));
    expect(probe()).toEqual({ enabled: false, shift: null, loading: false });
    expect(shown()).toBe('screen');
  });
});

describe('the background reload', () => {
  it('loads again every 20 s without the loading view, and follows a shift closed elsewhere', async () => {
    const timers = manualTimers();
    const second = deferred<Answer>();
    const { s, calls } = source([{ enabled: true, shift: OPEN, previous: null }, second.promise]);
    mount('cashier', '/dashboard', s, timers);
    await waitFor(() => expect(shown()).toBe('screen'));
    expect(calls).toEqual(['7']);
    act(() => timers.advance(CASHIER_SHIFT_REFRESH_MS - 1));
    expect(calls).toHaveLength(1);
    act(() => timers.advance(1));
    expect(calls).toEqual(['7', '7']);
    // While it runs the screen stays.
    expect(shown()).toBe('screen');
    expect(probe().loading).toBe(false);
    await act(async () => second.resolve({ enabled: true, shift: CLOSED, previous: null }));
    expect(shown()).toBe('start');
  });

  it('an older load that ends after a newer one does not undo it (reload under way while a shift is accepted)', async () => {
    const timers = manualTimers();
    const older = deferred<Answer>();
    const { s, active } = source([{ enabled: true, shift: null }, older.promise, { enabled: true, shift: OPEN }]);
    mount('cashier', '/dashboard', s, timers);
    await waitFor(() => expect(shown()).toBe('start'));
    act(() => timers.advance(CASHIER_SHIFT_REFRESH_MS));
    await act(async () => screen.getByRole('button', { name: 'refresh' }).click());
    await waitFor(() => expect(shown()).toBe('screen'));
    await act(async () => older.resolve({ enabled: true, shift: null }));
    expect(shown()).toBe('screen');
    expect(probe()).toEqual({ enabled: true, shift: 's-open', loading: false });
    expect(active.at(-1)).toBe('s-open');
  });

  it('stops its timer on unmount', async () => {
    const timers = manualTimers();
    const { s } = source([{ enabled: true, shift: OPEN }]);
    const view = mount('cashier', '/dashboard', s, timers);
    await waitFor(() => expect(probe().loading).toBe(false));
    expect(timers.pending()).toHaveLength(1);
    view.unmount();
    expect(timers.pending()).toHaveLength(0);
  });

  it('a failed load keeps the state and logs it', async () => {
    const timers = manualTimers();
    const { s, active } = source([{ enabled: true, shift: OPEN }, new Error('cloud down')]);
    mount('cashier', '/dashboard', s, timers);
    await waitFor(() => expect(shown()).toBe('screen'));
    await act(async () => timers.advance(CASHIER_SHIFT_REFRESH_MS));
    await waitFor(() => expect(console.warn).toHaveBeenCalled());
    expect(String(vi.mocked(console.warn).mock.calls[0][0])).toContain('[shift] Failed to load current shift');
    expect(probe()).toEqual({ enabled: true, shift: 's-open', loading: false });
    expect(active.at(-1)).toBe('s-open');
  });

  it('a first load that fails ends the loading with the initial state', async () => {
    const { s } = source([new Error('offline')]);
    mount('cashier', '/dashboard', s);
    await waitFor(() => expect(probe().loading).toBe(false));
    expect(probe()).toEqual({ enabled: false, shift: null, loading: false });
    expect(shown()).toBe('screen');
  });
});

describe('the shift id for stamping', () => {
  it.each([
    ['shifts on, open shift', { enabled: true, shift: OPEN }, 's-open'],
    ['shifts on, closed shift', { enabled: true, shift: CLOSED }, null],
    ['shifts on, no shift', { enabled: true, shift: null }, null],
    ['shifts off, open shift', { enabled: false, shift: OPEN }, null],
  ])('%s -> %s', async (_name, answer, want) => {
    const { s, active } = source([answer]);
    mount('cashier', '/dashboard', s);
    await waitFor(() => expect(probe().loading).toBe(false));
    expect(active.at(-1)).toBe(want);
  });

  it('an administrator hands on none and is never asked about', async () => {
    const { s, active, calls } = source([{ enabled: true, shift: OPEN }]);
    mount('admin', '/dashboard', s);
    await waitFor(() => expect(probe().loading).toBe(false));
    expect(calls).toEqual([]);
    expect(active).toEqual([null]);
  });
});
