// The list of refused rows: each with the cloud's reason, "Send again" for every kind and
// "Keep here only" only for rows that are not money; amounts through the caller's formatter;
// nothing at all while no row is refused.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { RefusedRowsPanel, type RefusedRowsActions } from './RefusedRowsPanel';
import type { RefusedRow } from '../../data/syncRefusals';

afterEach(cleanup);

const ROWS: RefusedRow[] = [
  { kind: 'payment', id: 'p1', reason: 'A payment for this order already exists', status: 400, refusedAt: '2026-03-01T08:00:00.000Z', label: 'Payment (cash) for order #12', amount: 120 },
  { kind: 'shift', id: 's1', reason: 'Unknown cashier', status: 400, refusedAt: '2026-03-01T08:00:00.000Z', label: 'Shift of Ghost', amount: null },
  { kind: 'expense', id: 'e1', reason: 'Invalid expense amount', status: 400, refusedAt: '2026-03-01T08:00:00.000Z', label: 'Expense (Milk)', amount: 12.5 },
  { kind: 'order', id: 'o1', reason: 'total_amount must not be negative', status: 400, refusedAt: '2026-03-01T08:00:00.000Z', label: 'Order #7', amount: 30 },
  { kind: 'staff_meal', id: 'm1', reason: 'This person is not allowed staff meals', status: 400, refusedAt: '2026-03-01T08:00:00.000Z', label: 'Staff meal for Abebe', amount: null },
  { kind: 'item_addition', id: 'a1', reason: 'Item 1 has an invalid quantity', status: 400, refusedAt: '2026-03-01T08:00:00.000Z', label: '1 added item on order o1', amount: null },
];

function actionsOver(rows: RefusedRow[]) {
  let list = [...rows];
  let reload: (() => void) | null = null;
  const done: string[] = [];
  const actions: RefusedRowsActions = {
    load: async () => list,
    sendAgain: vi.fn(async (row: RefusedRow) => {
      done.push(`send ${row.id}`);
      return row.kind === 'payment' ? 'The cloud could not be reached. 1 change not sent: 1 payment.' : null;
    }),
    keepHere: vi.fn(async (row: RefusedRow) => {
      done.push(`keep ${row.id}`);
      list = list.filter((r) => r.id !== row.id);
    }),
    follow: (r) => {
      reload = r;
      return () => (reload = null);
    },
  };
  return { actions, done, remove: (id: string) => ((list = list.filter((r) => r.id !== id)), act(() => reload?.())) };
}

const lines = () =>
  screen.getAllByTestId('refused-row').map((li) => [
    within(li).getByText(/./, { selector: 'p.font-medium' }).textContent,
    within(li).queryAllByRole('button').map((b) => b.textContent?.trim()),
  ]);

describe('RefusedRowsPanel', () => {
  it('renders nothing while no row is refused', async () => {
    const { actions } = actionsOver([]);
    const { container } = render(<RefusedRowsPanel actions={actions} />);
    await act(async () => undefined);
    expect(container.innerHTML).toBe('');
  });

  it('lists each row with the reason and only the choices safe for its kind', async () => {
    const { actions } = actionsOver(ROWS);
    render(<RefusedRowsPanel actions={actions} />);
    await waitFor(() => expect(screen.getAllByTestId('refused-row')).toHaveLength(6));
    expect(screen.getByRole('region', { name: 'Refused by the cloud' })).toBeTruthy();
    expect(screen.getByText('These 6 changes were refused by the cloud and will not reach it as they are.')).toBeTruthy();
    expect(lines()).toEqual([
      ['Payment (cash) for order #12120.00 Birr', ['Send again']],
      ['Shift of Ghost', ['Send again']],
      ['Expense (Milk)12.50 Birr', ['Send again', 'Keep here only']],
      ['Order #730.00 Birr', ['Send again', 'Keep here only']],
      ['Staff meal for Abebe', ['Send again', 'Keep here only']],
      ['1 added item on order o1', ['Send again', 'Keep here only']],
    ]);
    expect(screen.getByText('The cloud said: “A payment for this order already exists” (400)')).toBeTruthy();
    // Touch-sized buttons.
    for (const b of screen.getAllByRole('button')) expect(b.className).toContain('min-h-11');
  });

  it('masks amounts through the caller and runs the choices', async () => {
    const { actions, done, remove } = actionsOver(ROWS.slice(0, 3));
    render(<RefusedRowsPanel actions={actions} formatAmount={() => '••••• Birr'} />);
    await waitFor(() => expect(screen.getAllByTestId('refused-row')).toHaveLength(3));
    expect(lines()[0][0]).toBe('Payment (cash) for order #12••••• Birr');
    fireEvent.click(within(screen.getAllByTestId('refused-row')[2]).getByRole('button', { name: 'Keep here only' }));
    await waitFor(() => expect(screen.getAllByTestId('refused-row')).toHaveLength(2));
    fireEvent.click(within(screen.getAllByTestId('refused-row')[0]).getByRole('button', { name: /Send again/ }));
    await waitFor(() => expect(done).toEqual(['keep e1', 'send p1']));
    remove('p1');
    remove('s1');
    await waitFor(() => expect(screen.queryByTestId('refused-rows')).toBeNull());
  });
});
