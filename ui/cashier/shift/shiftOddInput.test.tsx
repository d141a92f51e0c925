// Odd records from the cloud or a stored row never fail a shift screen: a hand-over that is no
// record, orders that are none, amounts and times that do not read.
import { cleanup, render, screen, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { AuthFacade } from '../../data/auth';
import { CASHIER_HIDE_AMOUNTS_KEY } from '../../components/cashierPreferences';
import { AuthProvider } from '../../data/AuthProvider';
import { createAuthSession } from '../../data/authSession';
import { clearSessionUser, setSessionUser } from '../../data/session';
import { HandoverOrdersList } from './HandoverOrdersList';
import { ShiftStartScreen } from './ShiftStartScreen';
import { ShiftStatusBanner } from './ShiftStatusBanner';
import { ShiftContext, type CashierShiftValue } from './shiftState';

function mount(value: Partial<CashierShiftValue>, children: ReactNode) {
  setSessionUser({ id: 7, role: 'cashier', username: 'dawit', first_name: 'Dawit' } as never);
  const session = createAuthSession(() => ({ logout: async () => ({}) }) as unknown as AuthFacade);
  const full: CashierShiftValue = { enabled: true, shift: null, previous: null, loading: false, refresh: async () => undefined, ...value };
  render(
    <MemoryRouter>
      <AuthProvider session={session}>
        <ShiftContext.Provider value={full}>{children}</ShiftContext.Provider>
      </AuthProvider>
    </MemoryRouter>,
  );
}

beforeEach(() => clearSessionUser());
afterEach(() => cleanup());

describe('odd input', () => {
  it.each([
    ['a text', 'lots'],
    ['a list', [1, 2]],
    ['a record with junk counts', { pending_count: 'many', pending_outstanding: {}, orders: 'none' }],
  ])('a hand-over that is %s reads as no unpaid orders', (_name, handover) => {
    mount({ previous: { cashier_name: 42, closed_at: 'yesterday', shift_number: 'x', handover } }, <ShiftStartScreen />);
    expect(screen.getByText(/^Taking over from/).textContent).toBe('Taking over from 42 (shift #—, closed —). No unpaid orders were left.');
    expect(screen.getByRole('button', { name: 'Accept shift' })).toBeTruthy();
    expect(screen.getByText('Cashier').parentElement!.textContent).toBe('CashierDawit');
    expect(screen.getByText('Device').parentElement!.textContent).toBe('DeviceThis device');
  });

  it('rows that are no records are left out; junk amounts read 0, junk times "—", odd states as pending', () => {
    const handover = {
      orders: [null, 5, 'o-1', { id: 'a', state: 'refunded', outstanding_now: 'lots', created_at: 'soon', waiter_name: '  ', collected_by: [7, null] }, { id: 'b', state: 'paid', outstanding: null, till_code: 'AB', till_order_number: 4 }],
    };
    render(<HandoverOrdersList handover={handover} />);
    expect(within(screen.getByRole('list')).getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      '#—Pending— · ordered —0.00',
      'AB-4Paid— · ordered —0.00',
    ]);
    cleanup();
    render(<HandoverOrdersList handover={handover} onlyPending />);
    expect(screen.getAllByRole('listitem')).toHaveLength(1);
    cleanup();
    render(<HandoverOrdersList handover="nothing" empty="Nothing here." />);
    expect(screen.getByText('Nothing here.')).toBeTruthy();
  });

  it('the banner reads odd figures as 0 and hides without an open shift', () => {
    mount(
      { shift: { id: 's', status: 'open', opened_at: 'later', synced: 1, summary: { sales_total: 'abc' }, previous: 'none' }, previous: { handover: { order_count: '2', pending_count: null } } },
      <ShiftStatusBanner />,
    );
    expect(screen.getByRole('region', { name: 'Shift' }).textContent).toBe('Shift #— openStarted — · —Sales 0.00 ETBTaken over 2 · all settledEnd shift');
    cleanup();
    mount({ enabled: false, shift: { id: 's', status: 'open' } }, <ShiftStatusBanner />);
    expect(screen.queryByRole('region', { name: 'Shift' })).toBeNull();
    cleanup();
    mount({ shift: { id: 's', status: 'closed' } }, <ShiftStatusBanner />);
    expect(screen.queryByRole('region', { name: 'Shift' })).toBeNull();
  });
});

describe('the banner with amounts hidden', () => {
  afterEach(() => localStorage.clear());

  it('masks the sales and keeps the other facts; without a summary there is no sales fact', () => {
    localStorage.setItem(CASHIER_HIDE_AMOUNTS_KEY, '1');
    const shift = { id: 's', shift_number: 12, status: 'open', opened_at: '', synced: 0, summary: { sales_total: 1234.5 } };
    const handover = { order_count: 3, pending_count: 1 };
    mount({ shift: { ...shift, previous: { handover } } }, <ShiftStatusBanner />);
    expect(screen.getByRole('region', { name: 'Shift' }).textContent).toBe('Shift #0012 open(not synced yet)Started — · —Sales ••••• ETBTaken over 1 of 3 still pendingEnd shift');
    cleanup();
    localStorage.setItem(CASHIER_HIDE_AMOUNTS_KEY, '0');
    mount({ shift: { ...shift, synced: 1 } }, <ShiftStatusBanner />);
    expect(screen.getByRole('region', { name: 'Shift' }).textContent).toBe(`Shift #0012 openStarted — · —Sales 1,234.50 ETBEnd shift`);
    cleanup();
    mount({ shift: { ...shift, summary: undefined } }, <ShiftStatusBanner />);
    expect(screen.getByRole('region', { name: 'Shift' }).textContent).not.toContain('Sales');
  });
});
