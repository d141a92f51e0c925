// The failed-print lines: each order named by its stored display number, else by its id, with
// its table, attempts and error; Retry now hands back the id as the printing context gave it.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { StuckPrintsAlert, type StuckOrder } from './StuckPrintsAlert';

const UUID = '3f0c9a52-1b7e-4c1d-9a0e-5d2f8b6c4e10';
const stored: Record<string, Record<string, unknown>> = { [UUID]: { id: UUID, order_number: 41 } };
const lookup = async (id: string) => {
  if (id === 'broken') throw new Error('read failed');
  return stored[id] ?? null;
};

afterEach(cleanup);

describe('StuckPrintsAlert', () => {
  it.each([
    [[], null],
    [null, null],
    [[{ id: null, attempts: 3 }], null],
    [[{ id: UUID, table_number: '7', attempts: 3, error: 'Out of paper' }], ['Order #41 · Table 7|3 attempts|— Out of paper']],
    [[{ id: 12, attempts: 4 }], ['Order #12|4 attempts']],
    [[{ id: 'not-stored', table_number: ' ', attempts: '5', error: '' }], ['Order #not-stored|5 attempts']],
    [[{ id: 'broken', attempts: 3 }, { id: 9007199254740993n, attempts: 3 }], ['Order #broken|3 attempts', 'Order #9007199254740993|3 attempts']],
    [
      [
        { id: UUID, attempts: 3 },
        { id: UUID, attempts: 4, kind: 'addition', key: 'addition:a-1', error: 'no routed printer' },
        { id: UUID, attempts: 3, kind: 'cancel', key: `cancel:${UUID}` },
      ],
      ['Order #41|3 attempts', 'Added items · Order #41|4 attempts|— no routed printer', 'Cancellation · Order #41|3 attempts'],
    ],
  ])('case %#: the lines read as listed', async (stuckOrders, lines) => {
    render(<StuckPrintsAlert stuckOrders={stuckOrders as StuckOrder[] | null} onRetry={() => undefined} lookupOrder={lookup} />);
    if (lines === null) {
      expect(screen.queryByRole('alert')).toBeNull();
      return;
    }
    const alert = screen.getByRole('alert', { name: 'Failed prints' });
    expect(alert.textContent).toContain(`${lines.length} order${lines.length === 1 ? '' : 's'} failed to print`);
    expect(alert.textContent).toContain('Auto-retrying in the background — check the printer (paper, power, connection).');
    const read = () =>
      within(alert)
        .getAllByRole('listitem')
        .map((li) => [...li.children].filter((c) => c.tagName === 'SPAN').map((c) => c.textContent).join('|'));
    await waitFor(() => expect(read()).toEqual(lines));
  });

  it('Retry now passes the order id through unchanged', () => {
    const onRetry = vi.fn();
    render(<StuckPrintsAlert stuckOrders={[{ id: UUID, attempts: 3 }, { id: 12, attempts: 3 }]} onRetry={onRetry} lookupOrder={lookup} />);
    const buttons = screen.getAllByRole('button', { name: 'Retry now' });
    fireEvent.click(buttons[1]);
    fireEvent.click(buttons[0]);
    expect(onRetry.mock.calls).toEqual([[12], [UUID]]);
  });

  it("Retry now of an addition's or a cancellation's tickets passes its key", () => {
    const onRetry = vi.fn();
    render(<StuckPrintsAlert stuckOrders={[{ id: UUID, attempts: 3, kind: 'addition', key: 'addition:a-1' }]} onRetry={onRetry} lookupOrder={lookup} />);
    fireEvent.click(screen.getByRole('button', { name: 'Retry now' }));
    expect(onRetry.mock.calls).toEqual([['addition:a-1']]);
  });
});
