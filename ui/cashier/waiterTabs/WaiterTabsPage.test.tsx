// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The waiter tabs page over its real hook, real SQLite and a devcloud: the header, picking a
// waiter, the table chips and the order search, and paying one order through the dialog.
import { cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { manualTimers } from '../../data/testing/manualTimers';
import { DAY_START_HOUR_KEY } from '../../data/businessDay';
import { captureToasts } from '../../data/testing/toastLog';
import { opsLayerPerTest } from '../../services/testing/opsLayer';
import type { Rec } from '../values';

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'cashier');
let toasts: string[];
let paymentsModule: typeof import('../../services/payments');

beforeEach(async () => {
  paymentsModule = await import('../../services/payments');
  toasts = await captureToasts();
  startBusinessDayTwelveHoursAgo();
});
afterEach(async () => {
  cleanup();
  await paymentsModule?.settlePaymentPushes();
});

// The tabs count by this clock. Today's business day is made to begin twelve hours before it (in
// each test's fresh storage), so orders placed minutes earlier are today's whatever the hour.
const NOW = Date.now();
const startBusinessDayTwelveHoursAgo = () => localStorage.setItem(DAY_START_HOUR_KEY, String((new Date(NOW).getHours() + 12) % 24));
const minutesAgo = (n: number) => new Date(NOW - n * 60_000).toISOString();

async function seedOrder(id: string, extra: Rec) {
  await t.rows.upsertRow('orders', {
    id,
    status: 'pending',
    payment_status: 'pending',
    type: 'cafe',
    employee_id: 'user-abebe',
    waiter_id: 'user-abebe',
    created_at: minutesAgo(30),
    synced: 1,
    ...extra,
  });
}

async function openPage() {
  const { AuthProvider } = await import('../../data/AuthProvider');
  const { createAuthSession } = await import('../../data/authSession');
  const { CashierShiftProvider } = await import('../shift/shiftContext');
  const { WaiterTabsPage } = await import('./WaiterTabsPage');
  const timers = manualTimers(NOW);
  const auth = createAuthSession(() => ({ logout: async () => ({}) }) as never);
  const shifts = { current: async () => ({ enabled: false, shift: null, previous: null }), setActiveShiftId: () => undefined };
  render(
    <MemoryRouter initialEntries={['/dashboard/cashier/employees']}>
      <AuthProvider session={auth}>
        <CashierShiftProvider source={shifts} timers={timers}>
          <WaiterTabsPage hookArgs={{ timers, now: () => NOW, engine: { subscribe: () => () => undefined } }} />
        </CashierShiftProvider>
      </AuthProvider>
    </MemoryRouter>,
  );
}

describe('the waiter tabs page', () => {
  it('shows what is owed, narrows by table and number, and settles one order through the dialog', async () => {
    await seedOrder('o-t4', { order_number: 41, table_number: '4', total_amount: 100, items: [{ quantity: 2, menu_item_name: 'Macchiato', subtotal: 100 }] });
    // Taken by Sara for Abebe: both owe it, the header counts it once.
    await seedOrder('o-t2', { order_number: 57, employee_id: 'user-sara', table_number: '2', total_amount: 50, created_at: minutesAgo(75), items: [{ quantity: 1, name: 'Tea', total_price: 50 }] });
    const user = userEvent.setup();
    await openPage();

    expect(await screen.findByText('150.00 Birr open across 2 waiters.')).toBeTruthy();
    expect(screen.getByText('Pick a waiter')).toBeTruthy();
    const waiters = screen.getByRole('list', { name: 'Waiters' });
    // Owes most first.
    expect(within(waiters).getAllByRole('button').map((b) => b.textContent)).toEqual([
      expect.stringContaining('Abebe Kebede'),
      expect.stringContaining('Sara Tadesse'),
    ]);
    expect(within(waiters).getByRole('button', { name: /Abebe Kebede/ }).textContent).toContain('2 open');

    await user.click(within(waiters).getByRole('button', { name: /Abebe Kebede/ }));
    const orders = await screen.findByRole('region', { name: 'Open orders' });
    await waitFor(() => expect(within(orders).getAllByRole('article')).toHaveLength(2));
    // Oldest first, with the elapsed time and the lines.
    const cards = within(orders).getAllByRole('article');
    expect(cards.map((c) => c.getAttribute('aria-label'))).toEqual(['Table 2 #57', 'Table 4 #41']);
    expect(cards[0].textContent).toContain('1 h 15 min');
    expect(cards[0].textContent).toContain('1× Tea');
    expect(within(orders).getByRole('button', { name: 'Settle all 2 · 150.00 Birr' })).toBeTruthy();

    await user.type(within(orders).getByRole('textbox', { name: 'Order #' }), '99');
    expect(within(orders).getByText('No order matching "99"')).toBeTruthy();
    await user.click(within(orders).getByRole('button', { name: 'Clear order number search' }));
    await user.type(within(orders).getByRole('textbox', { name: 'Order #' }), '#4');
    expect(within(orders).getAllByRole('article').map((c) => c.getAttribute('aria-label'))).toEqual(['Table 4 #41']);
    await user.click(within(orders).getByRole('button', { name: 'Clear order number search' }));

    await user.click(within(orders).getByRole('button', { name: 'T2' }));
    expect(within(orders).getAllByRole('article').map((c) => c.getAttribute('aria-label'))).toEqual(['Table 2 #57']);
    expect(within(orders).queryByRole('button', { name: /Settle all/ })).toBeNull();

    await user.click(within(orders).getByRole('button', { name: 'Settle 50.00 Birr' }));
    const dialog = await screen.findByRole('dialog');
    const confirm = within(dialog).getByRole('button', { name: 'Confirm 50.00 Birr' });
    await waitFor(() => expect((confirm as HTMLButtonElement).disabled).toBe(false));
    await user.click(confirm);
    await waitFor(() => expect(toasts).toEqual(['ok: Payment confirmed']));
    // The table's last order is paid: the choice returns to all tables.
    await waitFor(() => expect(within(orders).queryByRole('button', { name: 'T2' })).toBeNull());
    expect(within(orders).getAllByRole('article').map((c) => c.getAttribute('aria-label'))).toEqual(['Table 4 #41']);
    await waitFor(() => expect(screen.getByText('100.00 Birr open across 1 waiter.')).toBeTruthy());
    expect(within(waiters).getByRole('button', { name: /Sara Tadesse/ }).textContent).toContain('—');
    expect(t.local('payments', 'order_id = ?', 'o-t2')).toMatchObject([{ status: 'paid', amount: 50 }]);

    await user.click(within(waiters).getByRole('button', { name: /Sara Tadesse/ }));
    expect(await screen.findByText('Nothing open — every order from this waiter is settled.')).toBeTruthy();
    expect(screen.getByRole('region', { name: 'Activity' }).textContent).toContain('Table 2');
  });
});
