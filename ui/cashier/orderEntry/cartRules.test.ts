// The pure rules of order entry: delivery pricing (with the cases where rounding must never raise
// a price), the terms' normalisation, the menu as the grid reads it, cart operations and the total.
import { describe, expect, it } from 'vitest';
import {
  addLine,
  calculateTotal,
  categoryMatches,
  changeQuantity,
  deliveryDiscountedPrice,
  destinationProblem,
  hasDeliveryDiscount,
  keepUnchangedMenu,
  listPriceDiscountTotal,
  mainCategoriesOf,
  mainFilteredCount,
  normalizeItemDiscounts,
  normalizeMenu,
  pricedLines,
  removeLine,
  resolveWaiter,
  setLineNote,
  slugOf,
  subCategoriesOf,
  filterMenu,
  type MenuItem,
} from './cartRules';

const pct = (p: unknown, items: unknown = {}) => ({ id: 'm', display_name: 'M', default_discount_percent: p, item_discounts: items });

describe('deliveryDiscountedPrice', () => {
  it.each([
    ['10 % of 45 rounds 40.50 up', pct(10), 'x', 45, 41],
    ['fixed 50 on 45 gives 0', pct(0, { x: { type: 'fixed', value: 50 } }), 'x', 45, 0],
    ['fixed keeps the decimals', pct(0, { x: { type: 'fixed', value: 5 } }), 'x', 45.5, 40.5],
    ['"none" keeps the price with its decimals', pct(10, { x: { type: 'none' } }), 'x', 45.5, 45.5],
    ["another item's terms leave 45.50 as it is", pct(0, { other: { type: 'percent', value: 20 } }), 'x', 45.5, 45.5],
    ['a 0 % method keeps decimals', pct(0), 'x', 12.75, 12.75],
    ['a 0 % item entry keeps decimals', pct(10, { x: { type: 'percent', value: 0 } }), 'x', 12.75, 12.75],
    ['the item percent wins over the default', pct(10, { x: { type: 'percent', value: 50 } }), 'x', 45, 23],
    ['rounded once: 4.495 is 4, not 4.50 and then 5', pct(55.05), 'x', 10, 4],
    ['a half under float noise still rounds up', pct(6.25), 'x', 36.8, 35],
    ['over 100 % gives 0', pct(150), 'x', 45, 0],
    ['a negative fixed value gives the price', pct(0, { x: { type: 'fixed', value: -20 } }), 'x', 45.5, 45.5],
    ['rounding never lifts a price above the menu price', pct(1), 'x', 0.6, 0.6],
    ['a price as decimal text', pct(10), 'x', '45', 41],
    ['a junk price reads 0', pct(10), 'x', 'abc', 0],
    ['a negative price reads 0', pct(10), 'x', -5, 0],
    ['no method', null, 'x', 45.5, 45.5],
    ['no item id takes the default', pct(10, { x: { type: 'fixed', value: 40 } }), undefined, 45, 41],
    ['terms that are not a map read none', pct(0, ['junk']), 'x', 45.5, 45.5],
    ['a non-finite default counts as 0', pct(Number.NaN), 'x', 45.5, 45.5],
  ])('%s', (_name, method, id, price, expected) => {
    expect(deliveryDiscountedPrice(method, id, price)).toBe(expected);
  });

  it.each([
    ['no method', null, false],
    ['a default percent', pct(5), true],
    ['only "none" and 0 entries', pct(0, { a: { type: 'none' }, b: { type: 'percent', value: 0 }, c: { type: 'fixed', value: 0 } }), false],
    ['an item discount', pct(0, { a: { type: 'fixed', value: 3 } }), true],
    ['a negative default', pct(-10), false],
    ['junk terms', pct('x', 'not a map'), false],
  ])('hasDeliveryDiscount: %s', (_name, method, expected) => {
    expect(hasDeliveryDiscount(method)).toBe(expected);
  });
});

describe('normalizeItemDiscounts', () => {
  it('reads a plain map only and skips what it cannot read', () => {
    expect(
      normalizeItemDiscounts({
        a: { type: 'none', value: 9 },
        b: { type: 'percent', value: 12.345 },
        c: { type: 'percent', value: 250 },
        d: { type: 'fixed', value: 12.6 },
        e: { type: 'fixed', value: -3 },
        f: { type: 'fixed', value: 'lots' },
        g: { type: 'bogus', value: 3 },
        h: 'not a record',
        '': { type: 'fixed', value: 1 },
        ' ': { type: 'fixed', value: 1 },
        i: { type: 'percent', value: Number.POSITIVE_INFINITY },
      }),
    ).toEqual({
      a: { type: 'none', value: 0 },
      b: { type: 'percent', value: 12.35 },
      c: { type: 'percent', value: 100 },
      d: { type: 'fixed', value: 13 },
      e: { type: 'fixed', value: 0 },
      f: { type: 'fixed', value: 0 },
      i: { type: 'percent', value: 0 },
    });
    for (const junk of [null, undefined, 5, 'text', ['a'], new Date()]) expect(normalizeItemDiscounts(junk)).toEqual({});
  });
});

describe('listPriceDiscountTotal', () => {
  it('sums the positive differences of live lines', () => {
    expect(
      listPriceDiscountTotal([
        { list_unit_price: 45, unit_price: 41, quantity: 2 },
        { list_unit_price: 45.5, unit_price: 46, quantity: 1 },
        { list_unit_price: 30, unit_price: 20, quantity: 1, status: 'cancelled' },
        { unit_price: 10, quantity: 3 },
        { list_unit_price: 12.5 },
        { list_unit_price: 10, quantity: 2 },
        'junk',
      ]),
    ).toBe(28);
    expect(listPriceDiscountTotal('not a list')).toBe(0);
  });
});

const item = (over: Record<string, unknown>) => ({ id: 'i', name: 'Item', price: 10, ...over });

describe('menu normalisation', () => {
  it('normalises fields, drops unavailable rows and rows without an id', () => {
    const menu = normalizeMenu([
      item({ id: 'a', meta: { main_category: 'Drinks', sub_category: 'Hot', predefined_notes: ['no sugar', 3] }, main_category: 'x', category: 'Coffee' }),
      item({ id: 'b', category: 'Tea', main_category: 'drinks', predefined_notes: ['hot'], price: '12.50' }),
      item({ id: 'c', is_available: false }),
      item({ id: 'd', is_available: 'yes', available: false }),
      item({ id: 'e', is_available: 'yes', available: 0 }),
      item({ id: 'f', meta: '{"sub_category":"From text"}', price: 'junk' }),
      item({ id: '' }),
      item({ id: undefined }),
      'junk',
    ]);
    expect(menu.map((m) => m.id)).toEqual(['a', 'b', 'f']);
    expect(menu[0]).toMatchObject({ main_category: 'Drinks', sub_category: 'Hot', category: 'Coffee', predefined_notes: ['no sugar', '3'], is_available: true });
    expect(menu[1]).toMatchObject({ main_category: 'drinks', sub_category: 'Tea', price: 12.5, predefined_notes: ['hot'] });
    expect(menu[2]).toMatchObject({ sub_category: 'From text', price: 0, main_category: '' });
    expect(normalizeMenu({ menuItems: [] })).toEqual([]);
  });

  it.each([
    ['  Hot Drinks  ', 'hot-drinks'],
    ['Café & Bar!!', 'café-bar'],
    ['--Tea--', 'tea'],
    ['የጾም ምግብ', 'የጾም-ምግብ'],
    ['ቡና፡ ሻይ', 'ቡና-ሻይ'],
    ['Burger 2', 'burger-2'],
    ['', ''],
    [null, ''],
  ])('slug of %j', (text, slug) => {
    expect(slugOf(text)).toBe(slug);
  });
});

describe('categories', () => {
  const menu = normalizeMenu([
    item({ id: '1', main_category: 'Drinks', category: 'Hot Coffee' }),
    item({ id: '2', main_category: 'Drinks', category: 'Tea' }),
    item({ id: '3', categories: [{ name: 'የጾም ምግብ', slug: '', type: 'main' }], category: 'Shiro' }),
    item({ id: '4', category: 'Tea', main_category: '' }),
    item({ id: '5', name: 'Special', sku: 'SP-1', barcode: '999' }),
  ]) as MenuItem[];

  it.each([
    ['1', 'all', true],
    ['1', 'drinks', true],
    ['1', 'hot coffee', true],
    ['1', 'Hot-Coffee', true],
    ['3', 'የጾም ምግብ', true],
    ['3', 'shiro', true],
    ['4', 'cafe', false],
    ['5', 'cafe', true],
    ['2', 'coffee', false],
    ['2', '', false],
  ])('item %s against %j: %s', (id, key, expected) => {
    expect(categoryMatches(menu.find((m) => m.id === id)!, key)).toBe(expected);
  });

  it('counts main and sub categories in order of first appearance', () => {
    expect(mainCategoriesOf(menu)).toEqual([
      { id: 'Drinks', label: 'Drinks', count: 2 },
      { id: 'የጾም-ምግብ', label: 'የጾም-ምግብ', count: 1 },
      { id: 'tea', label: 'Tea', count: 2 },
      { id: 'cafe', label: 'Cafe', count: 1 },
    ]);
    expect(subCategoriesOf(menu, 'Drinks')).toEqual([
      { id: 'Hot Coffee', label: 'Hot Coffee', count: 1 },
      { id: 'Tea', label: 'Tea', count: 1 },
    ]);
    expect(subCategoriesOf(menu, 'all').map((s) => [s.id, s.count])).toEqual([
      ['Hot Coffee', 1],
      ['Tea', 2],
      ['Shiro', 1],
    ]);
    expect(mainFilteredCount(menu, 'Drinks')).toBe(2);
    expect(mainFilteredCount(menu, 'all')).toBe(5);
  });

  it.each([
    [{ search: '', main: 'all', sub: 'all' }, ['1', '2', '3', '4', '5']],
    [{ search: '  SP-1 ', main: 'all', sub: 'all' }, ['5']],
    [{ search: '999', main: 'all', sub: 'all' }, ['5']],
    [{ search: 'ጾም', main: 'all', sub: 'all' }, ['3']],
    [{ search: '', main: 'Drinks', sub: 'Tea' }, ['2']],
    [{ search: '', main: 'all', sub: 'Tea' }, ['2', '4']],
    [{ search: 'nothing', main: 'all', sub: 'all' }, []],
  ])('filters %j', (filter, ids) => {
    expect(filterMenu(menu, filter).map((m) => m.id)).toEqual(ids);
  });

  it('keeps the list object while the signature holds', () => {
    const rows = [item({ id: '1', price: 10 }), item({ id: '2', price: '12.50' })];
    const first = normalizeMenu(rows);
    const again = normalizeMenu(rows.map((r) => ({ ...r, sku: 'changed', category: 'Other' })));
    expect(keepUnchangedMenu(first, again)).toBe(first);
    for (const change of [{ price: 11 }, { name: 'New' }, { is_available: false }, { id: '3' }]) {
      const next = normalizeMenu([{ ...rows[0], ...change }, rows[1]]);
      expect(keepUnchangedMenu(first, next)).toBe(next);
    }
  });
});

describe('cart', () => {
  const [tea, coffee] = normalizeMenu([item({ id: 't', name: 'Tea', price: 20, main_category: 'Drinks', predefined_notes: ['hot'] }), item({ id: 'c', name: 'Coffee', price: 35.5 })]);

  it('keeps one line per item, a floor of 1, notes cut to 200, and the same list for no-ops', () => {
    let cart = addLine([], tea);
    cart = addLine(cart, coffee);
    cart = addLine(cart, tea);
    expect(cart.map((l) => [l.menu_item_id, l.quantity])).toEqual([
      ['t', 2],
      ['c', 1],
    ]);
    expect(cart[0]).toMatchObject({ menu_item_name: 'Tea', price: 20, main_category: 'Drinks', predefined_notes: ['hot'] });
    expect(changeQuantity(cart, 'c', -1)).toBe(cart);
    expect(changeQuantity(cart, 'c', 0)).toBe(cart);
    expect(changeQuantity(cart, 'c', 'x')).toBe(cart);
    expect(changeQuantity(cart, 't', -1)[0].quantity).toBe(1);
    expect(removeLine(cart, 'nope')).toBe(cart);
    expect(removeLine(cart, 't').map((l) => l.menu_item_id)).toEqual(['c']);
    const noted = setLineNote(cart, 't', 'x'.repeat(250));
    expect(noted[0].note).toHaveLength(200);
    expect(setLineNote(noted, 't', 'x'.repeat(300))).toBe(noted);
  });

  it('prices lines only under a discounting method, and totals with two decimals', () => {
    const cart = addLine(addLine(addLine([], tea), coffee), coffee);
    expect(pricedLines(cart, pct(0, { t: { type: 'none' } }))).toBe(cart);
    const priced = pricedLines(cart, pct(10));
    expect(priced.map((l) => [l.price, l.list_price])).toEqual([
      [18, 20],
      [32, 35.5],
    ]);
    expect(calculateTotal(cart)).toBe('91.00');
    expect(calculateTotal(priced)).toBe('82.00');
    expect(calculateTotal([{ price: 0.1, quantity: 1 }, { price: 0.2, quantity: 1 }])).toBe('0.30');
    expect(calculateTotal([{ price: 'junk', quantity: 3 }, { price: 2.5, quantity: 'x' }])).toBe('0.00');
    expect(calculateTotal([])).toBe('0.00');
  });
});

describe('submit rules', () => {
  const method = { id: 'dm', display_name: 'Own courier' };
  it.each([
    ['rule off, nothing chosen', false, false, null, '', null],
    ['rule on, nothing chosen', false, true, null, '', 'Table selection is mandatory.'],
    ['rule on, a table', false, true, null, '4', null],
    ['rule on, take-away', false, true, null, 'takeaway', null],
    ['rule on, a delivery method', false, true, method, '', null],
    ['delivery mode without a method', true, false, null, '4', 'Select a delivery method'],
    ['delivery mode with a method, rule on', true, true, method, '', null],
  ])('%s', (_name, deliveryMode, forceTable, m, selectedTable, expected) => {
    expect(destinationProblem({ deliveryMode, forceTable, method: m, selectedTable })).toBe(expected);
  });

  it.each([
    ['no phone', '', null],
    ['a phone as people write it', '+251 (0)911-22 33 44', null],
    ['letters in the phone', '0911abc', 'Customer phone may only hold digits, spaces and + - ( )'],
    ['an emoji in the phone', '0911 🙂', 'Customer phone may only hold digits, spaces and + - ( )'],
    ['signs without digits', '++', 'Customer phone must contain digits'],
  ])('a delivery with %s', (_name, recipientPhone, expected) => {
    expect(destinationProblem({ deliveryMode: true, forceTable: false, method, selectedTable: '', recipientPhone })).toBe(expected);
  });

  it.each([
    ['a waiter in the state', { id: 7, full_name: 'A' }, null, '7'],
    ['a state waiter without id, stored one', { full_name: 'A' }, '{"id":"w2"}', 'w2'],
    ['unreadable storage', null, '{not json', null],
    ['stored record without id', null, '{"name":"x"}', null],
    ['stored list', null, '[{"id":"w"}]', null],
  ])('waiter from %s', (_name, state, stored, id) => {
    expect(resolveWaiter(state, stored)?.id ?? null).toBe(id);
  });
});
