// The expense pages' pure rules: the filter bar's ranges, the form's draft both ways, and the
// category the cloud books.
import { describe, expect, it } from 'vitest';
import { bookedCategory, draftOf, expenseDayKey, expenseRetentionNote, inputOfDraft, rangeOfChoice, rowsTotal } from './expenseRules';

const choice = (over: Record<string, string>) => ({ savedFilter: 'today', customMode: 'specific', customDate: '', customFrom: '', customTo: '', ...over }) as never;

describe('expense rules', () => {
  it.each([
    [{}, { from: '2026-03-01', to: '2026-03-01' }],
    [{ savedFilter: 'yesterday' }, { from: '2026-02-28', to: '2026-02-28' }],
    [{ savedFilter: 'all' }, { from: null, to: null }],
    [{ savedFilter: 'custom', customDate: '2026-01-05' }, { from: '2026-01-05', to: '2026-01-05' }],
    [{ savedFilter: 'custom', customDate: 'junk' }, { from: null, to: null }],
    [{ savedFilter: 'custom', customMode: 'range', customFrom: '2026-02-10', customTo: '2026-02-01' }, { from: '2026-02-01', to: '2026-02-10' }],
    [{ savedFilter: 'custom', customMode: 'range', customFrom: '2026-02-10' }, { from: '2026-02-10', to: null }],
  ])('range of %j', (over, expected) => {
    expect(rangeOfChoice(choice(over), '2026-03-01')).toEqual(expected);
  });

  it.each([
    [{ category: 'Rent - March' }, 'rent'],
    [{ items: [{ item: 'Milk', cost: 4 }] }, 'supplies'],
    [{ title: 'Misc', total: 4 }, 'other'],
    [{ fixed_cost_id: 'fc-1', category: 'Internet' }, 'Internet'],
    [{ fixed_cost_id: 'fc-1' }, ''],
  ])('booked category of %j', (e, expected) => {
    expect(bookedCategory(e)).toBe(expected);
  });

  it.each([
    ['2026-03-01', false],
    ['2026-02-22', false],
    ['2026-02-21', true],
    [null, true],
  ])('a range from %s says the list may be incomplete: %s', (from, noted) => {
    expect(expenseRetentionNote(from, '2026-03-01', 7) !== null).toBe(noted);
  });

  it.each([
    ['2026-03-10T10:00:00', '2026-03-10'],
    ['2026-03-11T05:00:00', '2026-03-10'],
    ['not a time', ''],
    ['', ''],
    [null, ''],
    [{}, ''],
  ])('a stored time of %j lies on the business day %j', (created_at, expected) => {
    expect(expenseDayKey({ created_at })).toBe(expected);
  });

  it.each([
    [{ category: 'Rent - March', total: 5 }, 'rent'],
    [{ category: 'maintenance', total: 5 }, 'maintenance'],
    [{ items: [{ item: 'Milk', cost: 4 }] }, 'supplies'],
    [{ total: 5 }, 'other'],
    [{ fixed_cost_id: 'fc-1', category: 'Internet', total: 5 }, ''],
  ])('the form of %j opens on the category it is booked under', (e, expected) => {
    expect(draftOf(e).category).toBe(expected);
  });

  it('a stored expense reads back into the form and out as the same input', () => {
    const items = { category: 'supplies', payment_method: 'cash', notes: 'Morning', items: [{ name: 'Old row', cost: 3 }, { item: 'Milk', cost: 4.5 }] };
    const d = draftOf(items);
    expect(d.rows).toEqual([{ item: 'Old row', cost: '3' }, { item: 'Milk', cost: '4.5' }]);
    expect(inputOfDraft(d, false)).toEqual({ payment_method: 'cash', notes: 'Morning', items: d.rows });
    const single = draftOf({ category: 'Landlord', title: 'Rent', total: 5000, paid_to: 'Abel' });
    expect(single).toMatchObject({ byItems: false, category: 'other', amount: '5000', title: 'Rent', paid_to: 'Abel' });
    expect(inputOfDraft({ ...single, category: 'rent' }, true)).toEqual({ payment_method: null, notes: null, category: 'rent', paid_to: 'Abel', items: null, title: 'Rent', total: '5000' });
    expect(rowsTotal([{ item: 'a', cost: '0.1' }, { item: 'b', cost: '0.2' }, { item: 'c', cost: 'x' }, { item: 'd', cost: '-1' }])).toBe(0.3);
  });
});

describe('expense workbook', () => {
  it('one sheet of expenses and one of category totals, amounts as numbers', async () => {
    const { expenseSheets } = await import('./ExpensesPage');
    const sheets = expenseSheets(
      [
        { id: 'a', created_at: '2026-03-01T10:00:00', user_id: 'u1', items: [{ item: 'Milk', cost: 4.5 }, { item: 'Tea', cost: 3 }], total: 7.5, payment_method: 'cash' },
        { id: 'b', created_at: '2026-03-01T11:00:00', user_id: 'u2', category: 'Rent', title: '=SUM(A1)', total: 5000, paid_to: 'Abel' },
      ],
      (e) => (e.user_id === 'u1' ? 'Dawit' : 'Hana'),
      (key) => (key === 'cash' ? 'Cash' : String(key)),
    );
    expect(sheets.map((s) => s.name)).toEqual(['Expenses', 'By category']);
    expect(sheets[0].rows).toEqual([
      ['2026-03-01', 'Dawit', 'Supplies', 'Cash', 'Milk (4.5), Tea (3)', '', '', 7.5],
      ['2026-03-01', 'Hana', 'Rent', '', '=SUM(A1)', 'Abel', '', 5000],
    ]);
    expect(sheets[1].rows).toEqual([
      ['Rent', 5000],
      ['Supplies', 7.5],
    ]);
  });
});
