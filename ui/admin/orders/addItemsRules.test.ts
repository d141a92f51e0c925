// The add-items rules: quantities, the menu as offered (availability, categories, search), the
// totals and the payload, and the failure texts.
import { describe, expect, it } from 'vitest';
import {
  addFailureText,
  addedTotals,
  additionPayload,
  answeredFailure,
  categoryCounts,
  clampQuantity,
  existingLines,
  menuEntries,
  menuListOf,
  quantityFromField,
  setQuantity,
  visibleGroups,
} from './addItemsRules';

describe('quantities', () => {
  it.each([
    ['3', 3],
    ['', 0],
    ['0', 0],
    ['12000', 9999],
    ['9999', 9999],
    ['007', 7],
    ['1.5', null],
    ['-2', null],
    ['2a', null],
    [' 4', null],
  ])('typed %j gives %j', (typed, expected) => {
    expect(quantityFromField(typed)).toBe(expected);
  });

  it.each([
    [2.7, 2],
    [-1, 0],
    [NaN, 0],
    ['abc', 0],
    [null, 0],
    [10_000, 9999],
  ])('%j is kept as %j', (value, expected) => {
    expect(clampQuantity(value)).toBe(expected);
  });
});

const MENU = menuEntries([
  { id: 'm1', name: 'Macchiato', price: '45', category: 'Hot drinks', meta: { main_category: 'Barista' } },
  { id: 'm2', name: 'Tea', price: 35, sub_category: 'Hot drinks', description: 'Ethiopian black' },
  { id: 'm3', name: 'Croissant', price: 'n/a', meta: { sub_category: { name: ' Pastry ' } }, main_category: 'Bakery' },
  { id: 'm4', name: 'Juice', price: 60, category: '  ' },
  { id: 'm5', name: 'Gone', price: 10, is_available: '0' },
  { id: 'm6', name: 'Also gone', price: 10, available: false },
  { id: 'm7', name: 'Still on', price: 10, is_available: null, available: false, category: 'Hot drinks' },
  { name: 'No id' },
  'junk',
]);

describe('the menu as offered', () => {
  it('keeps available items with their category, price and main category', () => {
    expect(MENU.map((m) => [m.id, m.category, m.price, m.mainCategory])).toEqual([
      ['m1', 'Hot drinks', 45, 'Barista'],
      ['m2', 'Hot drinks', 35, undefined],
      ['m3', 'Pastry', 0, 'Bakery'],
      ['m4', 'Other', 60, undefined],
    ]);
    // `is_available` decides before `available`: null there is no answer, so `available` decides.
    expect(MENU.find((m) => m.id === 'm7')).toBeUndefined();
  });

  it.each([
    ['data.menuItems', { data: { status: 'success', data: { menuItems: [1] } } }, [1]],
    ['menuItems at the top', { data: { menuItems: [2] } }, [2]],
    ['data itself', { data: { data: [3] } }, [3]],
    ['a bare list', [4], [4]],
    ['nothing usable', { data: 'oops' }, []],
  ])('reads the list from %s', (_name, answer, expected) => {
    expect(menuListOf(answer)).toEqual(expected);
  });

  it('lists categories in menu order with the distinct items picked in each', () => {
    let lines = setQuantity([], MENU[0], 3);
    lines = setQuantity(lines, MENU[1], 1);
    lines = setQuantity(lines, MENU[3], 2);
    expect(categoryCounts(MENU, lines)).toEqual([
      { name: 'Hot drinks', picked: 2 },
      { name: 'Pastry', picked: 0 },
      { name: 'Other', picked: 1 },
    ]);
  });

  it.each([
    ['all, no search', '', 'all', [['Hot drinks', ['m1', 'm2']], ['Pastry', ['m3']], ['Other', ['m4']]]],
    ['one category', '', 'Pastry', [['Pastry', ['m3']]]],
    ['a search ignores the category', '  BLACK ', 'Pastry', [['Hot drinks', ['m2']]]],
    ['a search on the category name', 'pastr', 'all', [['Pastry', ['m3']]]],
    ['nothing found', 'pizza', 'all', []],
  ])('%s', (_name, search, category, expected) => {
    expect(visibleGroups(MENU, search, category).map((g) => [g.category, g.items.map((i) => i.id)])).toEqual(expected);
  });
});

describe('lines, totals and payload', () => {
  it('sets, replaces and removes lines; totals and payload follow', () => {
    let lines = setQuantity([], MENU[0], '12000');
    expect(lines).toEqual([{ menu_item_id: 'm1', menu_item_name: 'Macchiato', price: 45, main_category: 'Barista', quantity: 9999 }]);
    lines = setQuantity(lines, MENU[0], 2);
    lines = setQuantity(lines, MENU[1], 3);
    lines = setQuantity(lines, MENU[3], 0);
    expect(lines.map((l) => [l.menu_item_id, l.quantity])).toEqual([['m1', 2], ['m2', 3]]);
    expect(addedTotals(lines)).toEqual({ amount: 195, units: 5, lines: 2 });
    expect(additionPayload(lines, 'u-1', 'add-1')).toEqual({
      items: [
        { menu_item_id: 'm1', menu_item_name: 'Macchiato', quantity: 2, unit_price: 45, subtotal: 90, main_category: 'Barista' },
        { menu_item_id: 'm2', menu_item_name: 'Tea', quantity: 3, unit_price: 35, subtotal: 105 },
      ],
      updated_by: 'u-1',
      addition_id: 'add-1',
    });
    expect(setQuantity(lines, MENU[0], '')).toHaveLength(1);
  });

  it("lists the order's standing lines", () => {
    expect(
      existingLines({
        items: [
          { id: 'a', menu_item_name: 'Tea', quantity: 2, subtotal: '70' },
          { id: 'b', name: 'Cake', quantity: 1, unit_price: 80, status: 'cancelled' },
          { name: 'Bun', quantity: '3', unit_price: '10' },
          null,
        ],
      }),
    ).toEqual([
      { key: 'a', quantity: 2, name: 'Tea', amount: 70 },
      { key: 'line-2', quantity: 3, name: 'Bun', amount: 30 },
    ]);
    expect(existingLines({ items: 'nope' })).toEqual([]);
  });
});

describe('failures', () => {
  it.each([
    [403, { message: 'Not yours' }, 'Not yours'],
    [403, { message: '' }, 'Only the staff member who created this order can add items to it.'],
    [403, undefined, 'Only the staff member who created this order can add items to it.'],
    [404, { message: 'Order not found locally' }, 'Order not found locally'],
    [500, 'boom', 'Failed to add items'],
    [undefined, null, 'Failed to add items'],
  ])('status %j with %j reads %j', (status, body, expected) => {
    expect(addFailureText(status, body)).toBe(expected);
  });

  it('counts an answered status of 400 or more as a failure', () => {
    expect(answeredFailure({ status: 404, data: { message: 'x' } })).toEqual({ status: 404, body: { message: 'x' } });
    expect(answeredFailure({ status: 200, data: {} })).toBeNull();
    expect(answeredFailure(undefined)).toBeNull();
  });
});
