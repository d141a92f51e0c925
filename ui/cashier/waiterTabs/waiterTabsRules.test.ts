// What each waiter owes and how the tabs list orders, over clean and junk rows.
import { describe, expect, it } from 'vitest';
import {
  activityRows,
  activityStatus,
  cardLines,
  elapsedSince,
  employeeStatsOf,
  filterWaiters,
  formatOrderItemsPreview,
  initialsOf,
  itemsForRow,
  normalizeStatus,
  openTabsSummary,
  ordersForPaymentSorted,
  ordersOfAnswer,
  orderPlaceLabel,
  owedByEmployee,
  roleLabel,
  sortWaiters,
  tableSummariesOf,
  waitersOfAnswer,
  type Waiter,
} from './waiterTabsRules';

const NOW = Date.parse('2026-03-10T12:00:00.000Z');
const ago = (min: number) => new Date(NOW - min * 60_000).toISOString();

describe('owed map and header total', () => {
  const orders = [
    { id: 'o1', employee_id: 'w1', waiter_id: 'w1', total_amount: 100 },
    // Taken by one waiter for another: both owe it, the header counts it once.
    { id: 'o2', employee_id: 'w1', waiter_id: 'w2', total_amount: '50.5' },
    { id: 'o3', waiter_id: 7, total_amount: 'junk' },
    { id: 'o4', total_amount: 999 },
    { id: 'o2', employee_id: 'w1', waiter_id: 'w2', total_amount: 50.5 },
    'junk',
    null,
  ];

  it('counts every waiter an order names, and the header over distinct orders', () => {
    expect(owedByEmployee(orders)).toEqual({
      w1: { count: 3, total: 201 },
      w2: { count: 2, total: 101 },
      '7': { count: 1, total: 0 },
    });
    expect(openTabsSummary(orders)).toEqual({ total: 150.5, waiters: 3 });
  });

  it.each([
    ['no list', undefined, { total: 0, waiters: 0 }],
    ['an empty list', [], { total: 0, waiters: 0 }],
    ['orders without waiters', [{ id: 'x', total_amount: 5 }], { total: 0, waiters: 0 }],
    ['orders without ids each count', [{ employee_id: 'w', total_amount: 2 }, { employee_id: 'w', total_amount: 3 }], { total: 5, waiters: 1 }],
  ])('%s', (_name, list, expected) => {
    expect(openTabsSummary(list)).toEqual(expected);
  });
});

describe('waiters', () => {
  it('reads the waiters from the payload or the body, skipping rows without an id', () => {
    const users = [{ id: 'a', name: 'Abebe K', username: 'abebe', role: 'cafe_waiter', is_active: 0 }, { username: 'no-id' }, 'junk', { id: 'a' }];
    const expected = [{ id: 'a', username: 'abebe', full_name: 'Abebe K', role: 'cafe_waiter', is_active: true }];
    expect(waitersOfAnswer({ data: { data: { users } } })).toEqual(expected);
    expect(waitersOfAnswer({ data: { waiters: users } })).toEqual(expected);
    expect(waitersOfAnswer({ data: { users: [{ id: 'b', username: 'b1', is_active: false }] } })).toEqual([
      { id: 'b', username: 'b1', full_name: 'b1', role: '', is_active: false },
    ]);
    expect(waitersOfAnswer(null)).toEqual([]);
  });

  const w = (id: string, full_name: string, username = id): Waiter => ({ id, full_name, username, role: 'waiter', is_active: true });
  const list = [w('1', 'Selam'), w('2', 'abel', 'ab'), w('3', 'Dawit', 'dawit_x'), w('4', 'Bekele')];
  const owed = { '1': { count: 1, total: 10 }, '3': { count: 2, total: 40 }, '4': { count: 1, total: 10 } };

  it.each([
    ['', 'owed', ['3', '4', '1', '2']],
    ['', 'name', ['2', '4', '3', '1']],
    ['  AB ', 'name', ['2']],
    ['dawit_', 'owed', ['3']],
    ['zzz', 'owed', []],
  ] as const)('search %j sorted by %s', (search, sort, ids) => {
    expect(sortWaiters(filterWaiters(list, search), sort, owed).map((x) => x.id)).toEqual(ids);
  });
});

describe('open orders of a waiter', () => {
  const orders = [
    { id: 'late', table_number: '2', created_at: ago(5), total_amount: 30 },
    { id: 'undated', table_number: ' 10 ', total_amount: 'x' },
    { id: 'early', table_number: '2', created_at: ago(50), total_amount: 20 },
    { id: 'by-update', updated_at: ago(20), total_amount: 5 },
    { id: 'bad-time', table_number: '10', created_at: 'soon', total_amount: 7 },
  ];

  it.each([
    ['', ['early', 'by-update', 'late', 'undated', 'bad-time']],
    ['2', ['early', 'late']],
    [' 10', ['undated', 'bad-time']],
    ['9', []],
  ])('table %j: oldest first, undated last', (table, ids) => {
    expect(ordersForPaymentSorted(orders, table).map((o) => o.id)).toEqual(ids);
  });

  it('sums each table, tables in natural order', () => {
    expect(tableSummariesOf([...orders, { id: 'x', table_number: 'T3', total_amount: 1 }, 'junk'])).toEqual([
      { table_number: '2', count: 2, total: 50 },
      { table_number: '10', count: 2, total: 7 },
      { table_number: 'T3', count: 1, total: 1 },
    ]);
  });

  it.each([
    ['payload list', { data: { data: { orders: [{ id: 'a' }] } } }, ['a']],
    ['body list', { data: { orders: [{ id: 'b' }, 3] } }, ['b']],
    ['payload itself a list', { data: { data: [{ id: 'c' }] } }, ['c']],
    ['nothing', { data: { status: 'error' } }, []],
    ['not an answer', 'junk', []],
  ])('orders of an answer: %s', (_n, answer, ids) => {
    expect(ordersOfAnswer(answer).map((o) => o.id)).toEqual(ids);
  });
});

describe('statistics and activity', () => {
  const bounds = { from: new Date(NOW - 86_400_000), to: new Date(NOW) };
  const orders = [
    { id: 'a', created_at: ago(10), status: 'done', total_amount: 100 },
    { id: 'b', created_at: ago(30), status: 'pending', payment_status: 'PAID', total_amount: '40' },
    { id: 'c', created_at: ago(20), status: 'Pending', total_amount: 15 },
    { id: 'd', created_at: ago(60 * 30), status: 'paid', total_amount: 500 },
    { id: 'e', created_at: 'junk', status: 'paid', total_amount: 9 },
    { id: 'f', created_at: ago(5), status: 'cancelled', total_amount: 12 },
  ];

  it('counts orders of the range and those settled', () => {
    expect(employeeStatsOf(orders, bounds)).toEqual({ ordersCreated: 4, settled: 2, grossSettled: 140 });
    expect(employeeStatsOf('junk', bounds)).toEqual({ ordersCreated: 0, settled: 0, grossSettled: 0 });
    expect(activityRows(orders, bounds).map((o) => o.id)).toEqual(['f', 'a', 'c', 'b']);
    expect(activityRows(orders, null).map((o) => o.id)).toEqual(['f', 'a', 'c', 'b', 'd']);
  });

  it.each([
    [{ status: 'Cancelled', payment_status: 'paid' }, 'cancelled'],
    [{ status: 'de-leted' }, 'cancelled'],
    [{ status: 'canceled' }, 'cancelled'],
    [{ status: 'Refunded', payment_status: 'paid' }, 'cancelled'],
    [{ status: 'voided' }, 'cancelled'],
    [{ status: 'pending', payment_status: ' Paid ' }, 'paid'],
    [{ status: 'COMPLETED' }, 'paid'],
    [{ status: 'pending' }, 'pending'],
    [{}, 'pending'],
    ['junk', 'pending'],
  ])('status badge of %j is %s', (order, expected) => {
    expect(activityStatus(order)).toBe(expected);
  });

  it('normalises status texts to letters only', () => {
    expect(normalizeStatus(' In_Progress 2 ')).toBe('inprogress');
    expect(normalizeStatus(42)).toBe('');
  });
});

describe('formatting', () => {
  it.each([
    [[], ''],
    ['junk', ''],
    [[{ quantity: 2, menu_item_name: 'Macchiato' }], '2x Macchiato'],
    [[{ quantity: '3.7', name: 'Tea' }, { quantity: 'x', menu_item_name: 'Cake' }, { quantity: 1 }], '3x Tea, 1x Cake'],
    [
      [{ quantity: 1, name: 'A' }, { quantity: 1, name: 'B' }, { quantity: 1, name: 'C' }, { quantity: 1, name: 'D' }, { quantity: 1, name: 'E' }],
      '1x A, 1x B, 1x C +2 more',
    ],
  ])('items preview of %j', (items, expected) => {
    expect(formatOrderItemsPreview(items)).toBe(expected);
  });

  it.each([
    [ago(0), '0 min'],
    [ago(59), '59 min'],
    [ago(60), '1 h'],
    [ago(61), '1 h 1 min'],
    [ago(60 * 26 + 5), '26 h 5 min'],
    [new Date(NOW + 120_000).toISOString(), '0 min'],
    ['junk', ''],
    [null, ''],
  ])('elapsed since %j', (createdAt, expected) => {
    expect(elapsedSince(createdAt, NOW)).toBe(expected);
  });

  it.each([
    ['Abebe Kebede Tola', 'AK'],
    ['selam', 'S'],
    ['  ', '?'],
    [null, '?'],
    ['Ñandu éla', 'ÑÉ'],
  ])('initials of %j', (name, expected) => {
    expect(initialsOf(name)).toBe(expected);
  });

  it('labels roles, places and card lines', () => {
    expect(roleLabel('cafe_head_waiter')).toBe('Cafe head waiter');
    expect(roleLabel('cafe_waiter')).toBe('Cafe waiter');
    expect(roleLabel(undefined)).toBe('Waiter');
    expect(orderPlaceLabel({ order_type_label: 'Delivery', table_number: '3' })).toBe('Delivery');
    expect(orderPlaceLabel({ table_number: 3 })).toBe('Table 3');
    expect(orderPlaceLabel({})).toBe('Take Away');
    expect(cardLines([{ quantity: 2, menu_item_name: 'Tea', subtotal: '20' }, { name: 'Cake', total_price: 35 }, {}, 'junk'])).toEqual([
      { key: '0', quantity: 2, name: 'Tea', amount: 20 },
      { key: '1', quantity: 1, name: 'Cake', amount: 35 },
      { key: '2', quantity: 1, name: 'Item', amount: 0 },
    ]);
  });

  it('takes the fetched lines over the order own', () => {
    const order = { id: 'o1', items: JSON.stringify([{ name: 'own' }]) };
    expect(itemsForRow(order, {})).toEqual([{ name: 'own' }]);
    expect(itemsForRow(order, { o1: { items: [{ name: 'fetched' }] } })).toEqual([{ name: 'fetched' }]);
    expect(itemsForRow(order, { o1: { items: [] } })).toEqual([{ name: 'own' }]);
    expect(itemsForRow('junk', {})).toEqual([]);
  });
});
