// Staff meal amounts and the rules as the screen reads them, whatever shape they arrived in.
import { describe, expect, it } from 'vitest';
import { basketLines, formatStaffMealCents, listMealNumber, mealValueCents, normalizeStaffMealConfig, recordLines, ticketMealNumber, todaySummary } from './staffMealRules';

describe('formatStaffMealCents', () => {
  it.each([
    [1250, '12.50 Br'],
    [5000, '50.00 Br'],
    [123456, '1,234.56 Br'],
    [1, '0.01 Br'],
    ['1250', '12.50 Br'],
    ['junk', '0.00 Br'],
    [null, '0.00 Br'],
    [Number.NaN, '0.00 Br'],
  ])('%j reads %s', (cents, text) => {
    expect(formatStaffMealCents(cents)).toBe(text);
  });
});

describe('meal numbers', () => {
  it.each([
    [7, '#0007', '#0007'],
    [12345, '#12345', '#12345'],
    [null, '(offline)', 'offline'],
    ['x', '(offline)', 'offline'],
    [0, '(offline)', 'offline'],
  ])('%j: ticket %s, list %s', (n, ticket, list) => {
    expect(ticketMealNumber({ meal_number: n })).toBe(ticket);
    expect(listMealNumber({ meal_number: n })).toBe(list);
  });
});

describe('normalizeStaffMealConfig', () => {
  it('fills what is missing, reads numeric texts, drops what has no id and never throws', () => {
    const rules = normalizeStaffMealConfig({
      settings: 'x',
      staff: [{ employee_id: 5, daily_allowance: 'lots', used_today: 'x', allowed_item_ids: ['a', 7, null] }, { name: 'nobody' }, { employee_id: 5 }],
      menu: [{ id: 'a', price: '-3' }, { id: 'a', name: 'twice' }],
    })!;
    expect(rules.settings).toEqual({ enabled: false, over_allowance: '' });
    expect(rules.staff).toHaveLength(1);
    expect(rules.staff[0]).toMatchObject({ employee_id: '5', name: '5', enabled: false, daily_allowance: 0, allowed_item_ids: ['a', '7'], used_today: { meals: 0, covered_cents: 0 } });
    expect(rules.menu).toEqual([{ id: 'a', name: 'a', price: 0, category: 'Other', main_category: null }]);
    for (const odd of [null, undefined, 'x', 42, []]) expect(normalizeStaffMealConfig(odd)).toBeNull();
  });
});

describe('a dish in cents', () => {
  it.each([
    [12.5, 1, 1250, '12.50 Br'],
    ['12.5', 2, 2500, '25.00 Br'],
    [19.99, 3, 5997, '59.97 Br'],
    ['1,250', 1, 125000, '1,250.00 Br'],
    ['junk', 4, 0, '0.00 Br'],
  ])('price %j × %i is %i cents (%s)', (price, quantity, cents, text) => {
    const { menu } = normalizeStaffMealConfig({ menu: [{ id: 'd', name: 'Dish', price, main_category: 'Food' }] })!;
    const lines = basketLines({ d: quantity }, menu);
    expect(mealValueCents(lines)).toBe(cents);
    expect(formatStaffMealCents(mealValueCents(lines))).toBe(text);
    expect(recordLines(lines)).toEqual([
      { menu_item_id: 'd', name: 'Dish', main_category: 'Food', quantity, unit_price_cents: cents / quantity, line_total_cents: cents },
    ]);
  });
});

describe("today's summary", () => {
  it.each([
    [[], '0 meals · 0.00 Br menu value'],
    [[{ value_cents: 6500 }], '1 meal · 65.00 Br menu value'],
    [[{ value_cents: 6500 }, { value_cents: 1000, status: 'cancelled' }], '1 meal · 65.00 Br menu value'],
    [[{ value_cents: 6500 }, { value_cents: 6500 }], '2 meals · 130.00 Br menu value'],
  ])('%j reads %s', (meals, want) => expect(todaySummary(meals)).toBe(want));
});
