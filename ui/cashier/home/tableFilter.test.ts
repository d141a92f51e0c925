// The table filter and cancelled-today rules over loose orders.
import { describe, expect, it } from 'vitest';
import {
  addItemsState,
  canAddItems,
  cancelledTodayEntries,
  cancelledTodaySummary,
  clockTime,
  tableFilterFromBox,
  tableSummariesOf,
  visibleOrdersOf,
} from './tableFilter';

const subtotal = (item: unknown) => Number((item as { subtotal?: unknown })?.subtotal) || 0;

describe('table summaries', () => {
  it('groups trimmed tables in reading order; unreadable totals count 0; orders without tables are left out', () => {
    const orders = [
      { id: 1, table_number: '10', total_amount: 50 },
      { id: 2, table_number: ' 2 ', total_amount: '30.5' },
      { id: 3, table_number: '2', total_amount: 'lots' },
      { id: 4, table_number: null, total_amount: 99 },
      { id: 5, table_number: '  ', total_amount: 99 },
      { id: 6, table_number: 'B3', total_amount: null },
      { id: 7, total_amount: 5 },
      null,
      'junk',
      { id: 8, table_number: { no: 1 }, total_amount: 7 },
      { id: 9, table_number: 7 },
    ];
    expect(tableSummariesOf(orders)).toEqual([
      { table_number: '2', count: 2, total: 30.5 },
      { table_number: '7', count: 1, total: 0 },
      { table_number: '10', count: 1, total: 50 },
      { table_number: 'B3', count: 1, total: 0 },
    ]);
  });

  it('keeps the orders of the filtered table, case and blanks aside; all without a filter', () => {
    const orders = [{ table_number: 'b3 ' }, { table_number: 'B3' }, { table_number: 'B30' }, {}];
    expect(visibleOrdersOf(orders, ' B3')).toHaveLength(2);
    expect(visibleOrdersOf(orders, '  ')).toHaveLength(4);
  });

  const summaries = tableSummariesOf([{ table_number: 'B3' }, { table_number: '12' }]);
  it.each([
    ['b3', '12', 'B3'],
    [' B3 ', '', 'B3'],
    ['9', '12', '12'],
    ['1', 'B3', 'B3'],
    ['   ', 'B3', ''],
    ['', '12', ''],
  ])('typing %j with the filter %j sets %j', (typed, current, next) => {
    expect(tableFilterFromBox(typed, summaries, current)).toBe(next);
  });
});

describe('adding items', () => {
  const order = (over: Record<string, unknown>) => ({ status: 'pending', payment_status: 'pending', waiter_id: 'w1', ...over });
  it.each([
    ['the waiter who created it', order({ created_by_id: 'w1' }), 'w1', 'cafe_waiter', true],
    ['another waiter', order({ created_by_id: 'w2' }), 'w1', 'cafe_waiter', false],
    ['a waiter, the order taken by them without a creator', order({}), 'w1', 'waiter', true],
    ['a waiter, employee id only', { status: 'done', employee_id: 7 }, '7', 'waiter', true],
    ['an owner on another waiter\'s order', order({ created_by_id: 'w2' }), 'o1', 'Owner', true],
    ['a cashier', order({ created_by_id: 'w2' }), 'c1', 'cashier', true],
    ['an admin on someone else\'s order', order({ created_by_id: 'w2' }), 'a1', 'admin', false],
    ['a cashier, order done', order({ status: 'DONE' }), 'c1', 'cashier', true],
    ['a cashier, order cancelled', order({ status: 'cancelled' }), 'c1', 'cashier', false],
    ['a cashier, order paid', order({ payment_status: 'Paid' }), 'c1', 'cashier', false],
    ['a cashier, no status', { payment_status: 'pending' }, 'c1', 'cashier', false],
    ['nobody signed in', order({ created_by_id: '' , waiter_id: null }), null, null, false],
  ])('%s: %s', (_what, o, userId, role, allowed) => {
    expect(canAddItems(o, userId, role)).toBe(allowed);
  });

  it('hands the order entry the waiter and the order', () => {
    const o = { id: 'o1', employee_id: 'e1', employee_name: 'Sara' };
    expect(addItemsState(o)).toEqual({ waiter: { id: 'e1', full_name: 'Sara', name: 'Sara' }, existingOrder: o });
    expect(addItemsState({ id: 'o2', waiter_id: 'w1', waiter_name: 'Abebe', employee_name: 'x' }).waiter).toEqual({ id: 'w1', full_name: 'Abebe', name: 'Abebe' });
  });
});

describe('cancelled today', () => {
  const whole = {
    id: 'o1',
    status: 'Cancelled',
    updated_at: '2026-01-05T09:30:00.000Z',
    items: [
      { id: 'a', quantity: 2, menu_item_name: 'Shiro', subtotal: 180 },
      { id: 'b', name: 'Tea', subtotal: 25 },
    ],
  };
  const twoLines = {
    id: 'o2',
    status: 'pending',
    updated_at: '2026-01-05T09:00:00.000Z',
    items: JSON.stringify([
      { id: 'c', quantity: 1, menu_item_name: 'Tibs', status: 'cancelled', cancelled_at: '2026-01-05T09:40:00.000Z', subtotal: 300 },
      { quantity: 3.7, menu_item_name: 'Juice', status: 'cancelled', subtotal: 'n/a' },
      { id: 'e', menu_item_name: 'Water', subtotal: 20 },
    ]),
  };
  const empty = { id: 'o3', status: 'cancelled', created_at: '2026-01-05T08:00:00.000Z' };

  it('a whole order is one entry with all its lines; an order with two cancelled lines gives two', () => {
    const entries = cancelledTodayEntries([whole, twoLines, empty, null, { id: 'o4', items: 'not json' }], subtotal);
    expect(entries.map(({ key, at, kind, what, amount }) => ({ key, at, kind, what, amount }))).toEqual([
      { key: 'i:o2:c', at: '2026-01-05T09:40:00.000Z', kind: 'item', what: '1× Tibs', amount: 300 },
      { key: 'o:o1', at: '2026-01-05T09:30:00.000Z', kind: 'order', what: '2× Shiro, 1× Tea', amount: 205 },
      { key: 'i:o2:3× Juice', at: '2026-01-05T09:00:00.000Z', kind: 'item', what: '3× Juice', amount: 0 },
      { key: 'o:o3', at: '2026-01-05T08:00:00.000Z', kind: 'order', what: 'Whole order', amount: 0 },
    ]);
    expect(cancelledTodaySummary(entries)).toBe('2 orders, 2 items');
    expect(cancelledTodaySummary(entries.slice(0, 1))).toBe('1 item');
    expect(cancelledTodaySummary(entries.slice(1, 2))).toBe('1 order');
  });

  // Both spellings, however written, of the whole order and of a line.
  it.each([
    ['cancelled', 'cancelled'],
    ['canceled', 'canceled'],
    [' Canceled ', 'CANCELED'],
    ['CANCELLED', ' canceled'],
  ])('an order %j and a line %j are both listed', (orderStatus, lineStatus) => {
    const orders = [
      { id: 'w', status: orderStatus, updated_at: '2026-01-05T10:00:00.000Z', items: [{ id: 'a', quantity: 1, menu_item_name: 'Shiro', subtotal: 90 }] },
      { id: 'l', status: 'pending', items: [{ id: 'b', quantity: 2, menu_item_name: 'Tea', status: lineStatus, cancelled_at: '2026-01-05T09:00:00.000Z', subtotal: 50 }] },
      { id: 'n', status: 'pending', items: [{ id: 'c', quantity: 1, menu_item_name: 'Water', status: 'cancel', subtotal: 20 }] },
    ];
    expect(cancelledTodayEntries(orders, subtotal).map((e) => [e.key, e.what, e.amount])).toEqual([
      ['o:w', '1× Shiro', 90],
      ['i:l:b', '2× Tea', 50],
    ]);
  });

  it.each([
    ['2026-01-05T09:05:00', '09:05'],
    ['yesterday', ''],
    [null, ''],
    [{}, ''],
  ])('reads the time of %j as %j', (v, shown) => {
    expect(clockTime(v)).toBe(shown);
  });
});
