// The expense item editor and the filter bar as a cashier uses them: rows typed into, removed and
// added, the owner's fixed costs, and the date filter's custom modes.
import { cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ExpenseFilterBar, type CustomDateMode, type SavedExpenseFilter } from './ExpenseFilterBar';
import { ExpenseItemsEditor, type ExpenseRow } from './ExpenseItemsEditor';

afterEach(() => cleanup());

const free = (item: string, cost = ''): ExpenseRow => ({ item, cost });
const fixed = (item: string, cost: string, locked: boolean): ExpenseRow => ({ item, cost, fixed_cost_id: `fc-${item}`, locked });

// The screen's side: it owns the rows and hands each change back.
function Host({ initial, seen, ...rest }: { initial: ExpenseRow[]; seen: ExpenseRow[][]; showTotal?: boolean; disabled?: boolean }) {
  const [rows, setRows] = useState(initial);
  return (
    <ExpenseItemsEditor
      rows={rows}
      total={1234.5}
      onChange={(next) => {
        seen.push(next);
        setRows(next);
      }}
      {...rest}
    />
  );
}

function edit(initial: ExpenseRow[], extra: { showTotal?: boolean; disabled?: boolean } = {}) {
  const seen: ExpenseRow[][] = [];
  render(<Host initial={initial} seen={seen} {...extra} />);
  return { seen, user: userEvent.setup() };
}

const removeButtons = () => screen.getAllByRole('button', { name: 'Remove' });
const lines = () => within(screen.getByRole('list', { name: 'Expense items' })).getAllByRole('listitem');

describe('ExpenseItemsEditor', () => {
  it.each([
    { name: 'the only free row cannot go', rows: [free('Sugar', '40')], remove: 0, after: null },
    { name: 'the only row, a fixed cost, leaves one empty free row', rows: [fixed('Rent', '5000', true)], remove: 0, after: [free('', '')] },
    { name: 'one of several free rows goes', rows: [free('Sugar', '40'), free('Milk', '25')], remove: 0, after: [free('Milk', '25')] },
    { name: 'a fixed cost beside a free row goes', rows: [free('Sugar', '40'), fixed('Rent', '5000', false)], remove: 1, after: [free('Sugar', '40')] },
  ])('remove: $name', async ({ rows, remove, after }) => {
    const { seen, user } = edit(rows);
    const button = removeButtons()[remove];
    expect(button.getAttribute('title')).toBe('Remove');
    expect((button as HTMLButtonElement).disabled).toBe(after === null);
    await user.click(button);
    expect(seen).toEqual(after === null ? [] : [after]);
    expect(lines()).toHaveLength(after === null ? rows.length : after.length);
  });

  it('hands back a copy with only the typed field changed, names the cost field after its item, adds empty rows', async () => {
    const initial = [free('Sugar', '40'), free('', '')];
    const { seen, user } = edit(initial);
    await user.type(screen.getByRole('textbox', { name: 'Cost for item' }), '7');
    expect(seen.at(-1)).toEqual([free('Sugar', '40'), free('', '7')]);
    expect(seen.at(-1)![0]).toBe(initial[0]);
    await user.type(screen.getAllByPlaceholderText('Item purchased')[1], 'Tea');
    expect(seen.at(-1)).toEqual([free('Sugar', '40'), free('Tea', '7')]);
    expect(screen.getByRole('textbox', { name: 'Cost for Tea' })).toBeTruthy();
    expect(screen.getByRole('textbox', { name: 'Cost for Sugar' })).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Add Row' }));
    expect(seen.at(-1)).toEqual([free('Sugar', '40'), free('Tea', '7'), free('', '')]);
    expect(screen.getByText('Total: 1,234.50 Birr')).toBeTruthy();
  });

  it('a locked fixed cost keeps its amount when typed into; an unlocked one takes a new amount but keeps its name', async () => {
    const { seen, user } = edit([fixed('Rent', '5000', true), fixed('Water', '300', false)]);
    expect(screen.queryAllByPlaceholderText('Item purchased')).toHaveLength(0);
    expect(screen.getAllByText('Fixed cost')).toHaveLength(2);
    expect(screen.getByText('Rent')).toBeTruthy();

    const rent = screen.getByRole('textbox', { name: 'Cost for Rent' }) as HTMLInputElement;
    expect(rent.readOnly).toBe(true);
    expect(rent.getAttribute('title')).toBe('Amount set by the owner');
    await user.type(rent, '9');
    expect(rent.value).toBe('5000');
    expect(seen).toEqual([]);

    const water = screen.getByRole('textbox', { name: 'Cost for Water' }) as HTMLInputElement;
    expect(water.readOnly).toBe(false);
    expect(water.getAttribute('title')).toBeNull();
    await user.clear(water);
    await user.type(water, '450');
    expect(seen.at(-1)).toEqual([fixed('Rent', '5000', true), fixed('Water', '450', false)]);
    // Fixed costs have no item name to type: the only text boxes are their costs.
    expect(screen.getAllByRole('textbox').map((t) => t.getAttribute('aria-label'))).toEqual(['Cost for Rent', 'Cost for Water']);
  });

  it.each([
    { extra: { showTotal: false }, total: false, enabled: true },
    { extra: { disabled: true }, total: true, enabled: false },
  ])('with $extra: total shown $total, controls enabled $enabled', async ({ extra, total, enabled }) => {
    const { seen, user } = edit([free('Sugar', '40'), fixed('Rent', '5000', false)], extra);
    expect(screen.queryByText(/Total:/)).toBe(total ? screen.getByText('Total: 1,234.50 Birr') : null);
    const controls = [...screen.getAllByRole('button'), ...screen.getAllByRole('textbox')];
    expect(controls.length).toBe(6);
    expect(controls.map((c) => (c as HTMLInputElement).disabled)).toEqual(controls.map(() => !enabled));
    if (!enabled) {
      await user.click(screen.getByRole('button', { name: 'Add Row' }));
      await user.type(screen.getByRole('textbox', { name: 'Cost for Rent' }), '1');
      expect(seen).toEqual([]);
    }
  });

  it.each([
    { name: 'no list', rows: null, after: [free('', '5')] },
    { name: 'an empty list', rows: [], after: [free('', '5')] },
    { name: 'junk beside a row', rows: [null, 'x', free('Sugar', '40')], after: [free('', ''), free('', ''), free('Sugar', '405')] },
  ])('rows that are $name still give lines to type into', async ({ rows, after }) => {
    const { seen, user } = edit(rows as never);
    expect(lines()).toHaveLength(after.length);
    expect((removeButtons()[0] as HTMLButtonElement).disabled).toBe(after.length === 1);
    await user.type(screen.getAllByRole('textbox', { name: /^Cost for/ }).at(-1)!, '5');
    expect(seen).toEqual([after]);
  });
});

function FilterHost({ calls }: { calls: string[] }) {
  const [savedFilter, setSaved] = useState<SavedExpenseFilter>('today');
  const [customMode, setMode] = useState<CustomDateMode>('specific');
  const [customDate, setDate] = useState('');
  const [customFrom, setFrom] = useState('');
  const [customTo, setTo] = useState('');
  const [search, setSearch] = useState('');
  const log =
    <T,>(name: string, set: (v: T) => void) =>
    (v: T) => {
      calls.push(`${name}=${String(v)}`);
      set(v);
    };
  return (
    <ExpenseFilterBar
      savedFilter={savedFilter}
      onSavedFilterChange={log('saved', setSaved)}
      customMode={customMode}
      onCustomModeChange={log('mode', setMode)}
      customDate={customDate}
      onCustomDateChange={log('date', setDate)}
      customFrom={customFrom}
      onCustomFromChange={log('from', setFrom)}
      customTo={customTo}
      onCustomToChange={log('to', setTo)}
      search={search}
      onSearchChange={log('search', setSearch)}
      onRefresh={() => calls.push('refresh')}
    />
  );
}

async function choose(user: ReturnType<typeof userEvent.setup>, select: string, option: string) {
  await user.click(screen.getByRole('combobox', { name: select }));
  await user.click(within(await screen.findByRole('listbox')).getByRole('option', { name: option }));
}

describe('ExpenseFilterBar', () => {
  it('offers the saved filters, and with Custom a specific date or a range', async () => {
    const calls: string[] = [];
    render(<FilterHost calls={calls} />);
    const user = userEvent.setup();
    const dates = () => document.querySelectorAll('input[type="date"]').length;

    expect(screen.getByRole('combobox', { name: 'Show expenses of' }).textContent).toBe('Today');
    expect(screen.queryByRole('combobox', { name: 'Custom dates' })).toBeNull();
    expect(dates()).toBe(0);
    await user.click(screen.getByRole('combobox', { name: 'Show expenses of' }));
    expect(within(await screen.findByRole('listbox')).getAllByRole('option').map((o) => o.textContent)).toEqual(['Today', 'Yesterday', 'All time', 'Custom']);
    await user.keyboard('{Escape}');

    await choose(user, 'Show expenses of', 'Custom');
    expect(screen.getByRole('combobox', { name: 'Custom dates' }).textContent).toBe('Specific date');
    expect(dates()).toBe(1);
    await user.type(screen.getByLabelText('Date'), '2026-03-05');
    expect(calls.at(-1)).toBe('date=2026-03-05');

    await choose(user, 'Custom dates', 'Date range');
    expect(dates()).toBe(2);
    expect(screen.getByText('to')).toBeTruthy();
    await user.type(screen.getByLabelText('From date'), '2026-03-01');
    await user.type(screen.getByLabelText('To date'), '2026-03-07');
    expect(calls.slice(-2)).toEqual(['from=2026-03-01', 'to=2026-03-07']);

    await choose(user, 'Show expenses of', 'All time');
    expect(dates()).toBe(0);
    expect(screen.queryByRole('combobox', { name: 'Custom dates' })).toBeNull();
    expect(calls.filter((c) => c.startsWith('saved') || c.startsWith('mode'))).toEqual(['saved=custom', 'mode=range', 'saved=all']);
  });

  it('searches as typed and refreshes on the square button', async () => {
    const calls: string[] = [];
    render(<FilterHost calls={calls} />);
    const user = userEvent.setup();
    await user.type(screen.getByPlaceholderText('Search item...'), 'tea');
    expect(calls).toEqual(['search=t', 'search=te', 'search=tea']);
    const refresh = screen.getByRole('button', { name: 'Refresh' });
    expect(refresh.getAttribute('title')).toBe('Refresh');
    await user.click(refresh);
    expect(calls.at(-1)).toBe('refresh');
  });

  it('an unknown filter value shows Today and no custom fields', () => {
    const noop = vi.fn();
    render(
      <ExpenseFilterBar
        savedFilter={'week' as never}
        onSavedFilterChange={noop}
        customMode={'month' as never}
        onCustomModeChange={noop}
        customDate=""
        onCustomDateChange={noop}
        customFrom=""
        onCustomFromChange={noop}
        customTo=""
        onCustomToChange={noop}
        search=""
        onSearchChange={noop}
        onRefresh={noop}
      />,
    );
    expect(screen.getByRole('combobox', { name: 'Show expenses of' }).textContent).toBe('Today');
    expect(document.querySelectorAll('input[type="date"]').length).toBe(0);
  });
});
