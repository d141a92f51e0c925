// The day strip, the method tiles and the two filter panels as a person sees them.
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { currentBusinessDate, currentBusinessDayKey } from '../../data/businessDay';
import { DayStrip } from './DayStrip';
import { OrdersFilterBar } from './OrdersFilterBar';
import { PaymentsFilterBar } from './PaymentsFilterBar';
import { SummaryTiles } from './SummaryTiles';
import { shiftDateKey, shortDayLabel, type SummaryTile } from './orderListRules';

afterEach(cleanup);

const day = (n: number) => shiftDateKey(currentBusinessDate(), n);

function strip(lookbackDays: number | null, onDateChange = vi.fn()) {
  render(
    <DayStrip
      id="orders-day-label"
      selectedDate="today"
      onDateChange={onDateChange}
      lookbackDays={lookbackDays}
      countsByDate={{ [currentBusinessDayKey()]: 4, [day(1)]: 2, [day(2)]: 1 }}
      totalVisible={7}
    />,
  );
  const group = screen.getByRole('group', { name: 'Day' });
  return within(group)
    .getAllByRole('button')
    .map((b) => b.textContent);
}

describe('DayStrip', () => {
  it.each<[number | null, string[], string | null]>([
    [0, ['Today4', 'All visible7'], 'Your role can see today only'],
    [2, ['Today4', 'Yesterday2', `${shortDayLabel(day(2))}1`, 'All visible7'], 'Your role can see the last 3 days'],
    [
      null,
      ['Today4', 'Yesterday2', `${shortDayLabel(day(2))}1`, ...[3, 4, 5, 6].map((n) => `${shortDayLabel(day(n))}0`), 'All7'],
      null,
    ],
    [30, ['Today4', 'Yesterday2', `${shortDayLabel(day(2))}1`, ...[3, 4, 5, 6].map((n) => `${shortDayLabel(day(n))}0`), 'All visible7'], 'Your role can see the last 31 days'],
  ])('look-back %s', (lookback, entries, note) => {
    expect(strip(lookback)).toEqual(entries);
    if (note) expect(screen.getByText(note)).toBeTruthy();
    else expect(screen.queryByText(/Your role can see/)).toBeNull();
  });

  it('marks the chosen day and hands back its key', () => {
    const onDateChange = vi.fn();
    strip(2, onDateChange);
    expect(screen.getByRole('button', { name: /Today/ }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: /Yesterday/ }));
    fireEvent.click(screen.getByRole('button', { name: /All visible/ }));
    expect(onDateChange.mock.calls).toEqual([[day(1)], ['all']]);
    expect(shortDayLabel('2026-01-05')).toBe('Mon 05 Jan');
  });
});

const TILES: SummaryTile[] = [
  { key: 'all', label: 'All orders', color: '#18181b', amount: 1000, count: 3, unit: 'order' },
  { key: 'cash', label: 'Cash', color: '#15803d', amount: 333.3, count: 1, unit: 'order', mine: { amount: 100, count: 1 } },
  { key: 'telebirr', label: 'Telebirr', color: '#2563eb', amount: 2500, count: 2 },
  { key: '__not_paid__', label: 'Not paid', color: '#b91c1c', amount: 0, count: 0, unit: 'order' },
];

function tiles(selected: string, allTotal = 1000) {
  const onSelect = vi.fn();
  render(<SummaryTiles tiles={TILES} allTotal={allTotal} selected={selected} onSelect={onSelect} />);
  const buttons = screen.getAllByRole('button');
  const bars = screen.getAllByTestId('tile-bar').map((b) => (b as HTMLElement).style.width);
  return { onSelect, buttons, bars };
}

describe('SummaryTiles', () => {
  it('toggles: the selected tile goes back to "all", another tile selects itself', () => {
    const { onSelect, buttons } = tiles('cash');
    expect(buttons.map((b) => b.getAttribute('aria-pressed'))).toEqual(['false', 'true', 'false', 'false']);
    fireEvent.click(buttons[1]);
    fireEvent.click(buttons[2]);
    fireEvent.click(buttons[0]);
    expect(onSelect.mock.calls).toEqual([['all'], ['telebirr'], ['all']]);
  });

  it.each<[number, string[]]>([
    [1000, ['100%', '33%', '100%', '0%']],
    [0, ['100%', '0%', '0%', '0%']],
  ])('bar widths against a total of %d', (allTotal, widths) => {
    expect(tiles('all', allTotal).bars).toEqual(widths);
  });

  it('shows count with unit, amount in Birr and the own share', () => {
    const { buttons } = tiles('all');
    expect(buttons[0].textContent).toContain('3 orders');
    expect(buttons[1].textContent).toContain('1 order');
    expect(buttons[1].textContent).toContain('333.30 Birr');
    expect(buttons[1].textContent).toContain('You: 100.00 Birr · 1');
    expect(buttons[2].textContent).toContain('2 orders');
    expect(buttons[3].textContent).toContain('0 orders');
  });
});

describe('filter panels', () => {
  const dayProps = { selectedDate: 'today', onDateChange: vi.fn(), countsByDate: {}, totalVisible: 0 };

  it('offers the order statuses and the type and placed-by selects', () => {
    const onStatusChange = vi.fn();
    render(
      <OrdersFilterBar
        {...dayProps}
        lookbackDays={2}
        filterStatus="all"
        onStatusChange={onStatusChange}
        filterType="all"
        onTypeChange={vi.fn()}
        filterPlacedBy="all"
        onPlacedByChange={vi.fn()}
      />,
    );
    const status = within(screen.getByRole('group', { name: 'Status' })).getAllByRole('button');
    expect(status.map((b) => b.textContent)).toEqual(['All', 'Pending', 'Paid', 'Voided']);
    fireEvent.click(status[3]);
    expect(onStatusChange).toHaveBeenCalledWith('voided');
    expect(screen.getByRole('combobox', { name: 'Type' }).textContent).toBe('All types');
    expect(screen.getByRole('combobox', { name: 'Placed by' }).textContent).toBe('Anyone');
  });

  function payments(lookbackDays: number | null, extra: Partial<Parameters<typeof PaymentsFilterBar>[0]> = {}) {
    const props = {
      ...dayProps,
      onDateChange: vi.fn(),
      lookbackDays,
      filterStatus: 'all',
      onStatusChange: vi.fn(),
      statusCounts: { all: 5, paid: 3, pending: 2 },
      customFrom: day(0),
      onCustomFromChange: vi.fn(),
      customTo: day(0),
      onCustomToChange: vi.fn(),
      floorDate: lookbackDays === null ? null : day(lookbackDays),
      ...extra,
    };
    render(<PaymentsFilterBar {...props} />);
    return props;
  }

  it('counts each payment status and has no custom range for a look-back of 0', () => {
    payments(0);
    const status = within(screen.getByRole('group', { name: 'Status' })).getAllByRole('button');
    expect(status.map((b) => b.textContent)).toEqual(['All5', 'Paid3', 'Pending2', 'Deleted0']);
    expect(screen.queryByLabelText('From')).toBeNull();
  });

  it('bounds the custom range by the floor and today, and a change selects the custom day', () => {
    const props = payments(2);
    const from = screen.getByLabelText('From') as HTMLInputElement;
    const to = screen.getByLabelText('To') as HTMLInputElement;
    expect([from.min, from.max, to.min, to.max]).toEqual([day(2), day(0), day(0), currentBusinessDayKey()]);
    fireEvent.change(from, { target: { value: day(1) } });
    expect(props.onCustomFromChange).toHaveBeenCalledWith(day(1));
    expect(props.onDateChange).toHaveBeenCalledWith('custom');
    cleanup();
    payments(null, { customFrom: '' });
    expect((screen.getByLabelText('From') as HTMLInputElement).min).toBe('');
    expect((screen.getByLabelText('To') as HTMLInputElement).min).toBe('');
  });
});
