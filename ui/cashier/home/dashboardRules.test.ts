// The cashier home's list rules and figures: business days across the start hour, the order of
// the payment list, money texts, the recent payments, and rows that cannot be read.
import { formatMoney } from '../../data/money';
import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { setDayStartHour } from '../../data/businessDay';
import {
  buildOrderIndex,
  filteredRecentPayments,
  orderKeyOf,
  orderSubtotal,
  orderUnitBreakdown,
  ownPayments,
  paymentOrderKeyOf,
  pendingOrdersTotalBirr,
  sortOrdersForPayment,
  statsRangeBounds,
  todayStats,
} from './dashboardRules';
import { useCashierStats } from './useCashierStats';

// Local times: the rules count business days on the till's own clock.
const at = (y: number, m: number, d: number, h: number, min = 0) => new Date(y, m - 1, d, h, min).toISOString();

beforeEach(() => setDayStartHour(6));

describe('business days across the start hour', () => {
  const early = { id: 'p-early', status: 'paid', amount: 40, processed_by: 'me', created_at: at(2026, 3, 2, 5, 30) };
  const later = { id: 'p-later', status: 'paid', amount: 60, processed_by: 'me', created_at: at(2026, 3, 2, 6, 0) };
  const others = { id: 'p-other', status: 'paid', amount: 100, processed_by: 'you', created_at: at(2026, 3, 2, 7, 0) };
  const payments = [early, later, others];

  it('a range is one business day, start hour to a millisecond before the next', () => {
    const today = statsRangeBounds('today', new Date(2026, 2, 2, 6, 15));
    expect(today.from.getTime()).toBe(new Date(2026, 2, 2, 6).getTime());
    expect(today.to.getTime()).toBe(new Date(2026, 2, 3, 6).getTime() - 1);
    const beforeStart = statsRangeBounds('today', new Date(2026, 2, 2, 5, 59));
    expect(beforeStart.from.getTime()).toBe(new Date(2026, 2, 1, 6).getTime());
    const yesterday = statsRangeBounds('yesterday', new Date(2026, 2, 1, 2, 0));
    expect(yesterday.from.getTime()).toBe(new Date(2026, 1, 27, 6).getTime());
  });

  it('05:30 on the 2nd counts for the 1st: under "Yesterday\'s" after 06:00, under "Today\'s" before', () => {
    let now = new Date(2026, 2, 2, 5, 45);
    const { result, rerender } = renderHook(() =>
      useCashierStats({ paymentsAll: payments, ordersForPayment: [], user: { id: 'me' }, orderDetailsById: {}, now: () => now }),
    );
    expect(result.current.statsRangeLabel).toBe("Today's");
    expect(result.current.todayStats).toEqual({ paymentsProcessed: 1, totalRevenue: 40, allCashiersRevenue: 40 });
    expect(result.current.filteredRecentPayments.map((p) => p.id)).toEqual(['p-early']);

    now = new Date(2026, 2, 2, 8, 0);
    rerender();
    expect(result.current.todayStats).toEqual({ paymentsProcessed: 1, totalRevenue: 60, allCashiersRevenue: 160 });
    act(() => result.current.setStatsRange('yesterday'));
    expect(result.current.statsRangeLabel).toBe("Yesterday's");
    expect(result.current.todayStats).toEqual({ paymentsProcessed: 1, totalRevenue: 40, allCashiersRevenue: 40 });
    expect(result.current.getDateBoundsForStatsRange().from.getTime()).toBe(new Date(2026, 2, 1, 6).getTime());
  });

  it('counts only paid payments with an amount above 0 and a readable date; all zero without payments', () => {
    const bounds = statsRangeBounds('today', new Date(2026, 2, 2, 9));
    const list = [
      later,
      { ...later, id: 'pending', status: 'pending' },
      { ...later, id: 'zero', amount: 0 },
      { ...later, id: 'junk-amount', amount: 'abc' },
      { ...later, id: 'text-amount', amount: '15.5', status: ' PAID ' },
      { ...later, id: 'no-date', created_at: 'yesterday-ish' },
      null,
      'junk',
    ];
    expect(todayStats(list, 'me', bounds)).toEqual({ paymentsProcessed: 2, totalRevenue: 75.5, allCashiersRevenue: 75.5 });
    expect(todayStats([], 'me', bounds)).toEqual({ paymentsProcessed: 0, totalRevenue: 0, allCashiersRevenue: 0 });
    expect(todayStats('not a list', 'me', bounds)).toEqual({ paymentsProcessed: 0, totalRevenue: 0, allCashiersRevenue: 0 });
  });
});

describe('own payments', () => {
  it.each([
    ['some rows name who processed them', [{ id: 1, processed_by: 'me' }, { id: 2, processed_by: 'you' }, { id: 3 }], 'me', [1]],
    ['no row names anyone: all are own', [{ id: 1 }, { id: 2, processed_by: '' }], 'me', [1, 2]],
    ['numeric ids compare as text', [{ id: 1, processed_by: 5 }, { id: 2, processed_by: '6' }], 5, [1]],
    ['no user: none of the named ones', [{ id: 1, processed_by: 'me' }], undefined, []],
  ])('%s', (_name, list, user, expected) => {
    expect(ownPayments(list, user).map((p) => p.id)).toEqual(expected);
  });
});

describe('the day\'s figures count the cashier\'s own by the whole list', () => {
  const bounds = statsRangeBounds('today', new Date(2026, 3, 2, 12));
  const today = { status: 'paid', amount: 30, created_at: at(2026, 4, 2, 9) };
  it.each([
    ['only an earlier day names its cashier', [{ ...today, id: 't1' }, { ...today, id: 'old', processed_by: 'you', created_at: at(2026, 4, 1, 9) }], 0, 0, 30],
    ['only a pending payment names its cashier', [{ ...today, id: 't1' }, { ...today, id: 'pend', status: 'pending', processed_by: 'me' }], 0, 0, 30],
    ['no payment names anyone', [{ ...today, id: 't1' }, { ...today, id: 't2' }], 2, 60, 60],
    ['today\'s own among named ones', [{ ...today, id: 't1', processed_by: 'me' }, { ...today, id: 't2', processed_by: 'you' }], 1, 30, 60],
  ])('%s', (_name, list, count, own, all) => {
    expect(todayStats(list, 'me', bounds)).toEqual({ paymentsProcessed: count, totalRevenue: own, allCashiersRevenue: all });
  });
});

describe('ordersForPaymentSorted', () => {
  it('newest first by created_at, else updated_at; undated last with the larger id first', () => {
    const orders = [
      { id: 3 },
      { id: 'o-old', created_at: '2026-03-01T08:00:00.000Z' },
      { id: 12 },
      { id: 'o-upd', updated_at: '2026-03-01T09:00:00.000Z' },
      { id: '9' },
      { id: 'o-bad', created_at: 'not a date' },
      { id: 'o-new', created_at: '2026-03-01T10:00:00.000Z', updated_at: '2026-02-01T00:00:00.000Z' },
      null,
    ];
    expect(sortOrdersForPayment(orders).map((o) => o.id)).toEqual(['o-new', 'o-upd', 'o-old', 12, '9', 3, 'o-bad']);
    expect(sortOrdersForPayment('nothing')).toEqual([]);
  });
});

describe('the home money text', () => {
  it.each([
    [1234.5, '1,234.50 Birr'],
    [0, '0.00 Birr'],
    ['2500', '2,500.00 Birr'],
    ['abc', '0.00 Birr'],
    [null, '0.00 Birr'],
    [undefined, '0.00 Birr'],
    [Number.NaN, '0.00 Birr'],
    [Number.POSITIVE_INFINITY, '0.00 Birr'],
    [{ amount: 5 }, '0.00 Birr'],
    [true, '0.00 Birr'],
  ])('%s → %s', (value, text) => {
    expect(formatMoney(value)).toBe(text);
  });
});

describe('order keys', () => {
  it.each([
    [{ order_id: 'a', id: 'x' }, 'a', 'a'],
    [{ order: { id: 'b' }, id: 'x' }, 'b', 'b'],
    [{ meta: { orderId: 'c' }, id: 'x' }, 'c', 'c'],
    [{ meta: JSON.stringify({ order_id: 'd' }), id: 'x' }, 'd', 'd'],
    [{ order_id: '  ', meta: '{broken', id: 42 }, '42', null],
    [{}, null, null],
    ['junk', null, null],
  ])('%j', (row, orderKey, paymentKey) => {
    expect(orderKeyOf(row)).toBe(orderKey);
    expect(paymentOrderKeyOf(row)).toBe(paymentKey);
  });
});

describe('recent payments', () => {
  const bounds = statsRangeBounds('today', new Date(2026, 2, 2, 12));
  const when = (h: number) => at(2026, 3, 2, h);

  it('a 0-amount payment shows while its order details are unknown, and not once they are cached', () => {
    const list = [
      { id: 'zero', amount: 0, order_id: 'o1', created_at: when(9), processed_by: 'me' },
      { id: 'no-amount-no-key', created_at: when(10), processed_by: 'me' },
      { id: 'real', amount: 50, order_id: 'o2', created_at: when(11), status: 'pending', processed_by: 'me' },
      { id: 'someone-else', amount: 70, created_at: when(11), processed_by: 'you' },
      { id: 'out-of-range', amount: 70, created_at: at(2026, 3, 1, 12), processed_by: 'me' },
    ];
    expect(filteredRecentPayments(list, 'me', bounds, {}).map((p) => p.id)).toEqual(['real', 'no-amount-no-key', 'zero']);
    const cache = { o1: { id: 'o1', items: [] } };
    expect(filteredRecentPayments(list, 'me', bounds, cache).map((p) => p.id)).toEqual(['real', 'no-amount-no-key']);
    // Cached under its remote id only: still known through the index.
    const byRemote = { local1: { id: 'local1', remote_id: 'o1' } };
    expect(filteredRecentPayments(list, 'me', bounds, byRemote, buildOrderIndex(byRemote)).map((p) => p.id)).toEqual(['real', 'no-amount-no-key']);
  });

  // Stored in the order given; minute per payment -> the ten listed.
  it.each([
    ['each its own minute', (i: number) => i, ['p13', 'p12', 'p11', 'p10', 'p9', 'p8', 'p7', 'p6', 'p5', 'p4']],
    ['all in the same moment', () => 0, ['p13', 'p12', 'p11', 'p10', 'p9', 'p8', 'p7', 'p6', 'p5', 'p4']],
    ['pairs in the same moment', (i: number) => Math.floor(i / 2), ['p13', 'p12', 'p11', 'p10', 'p9', 'p8', 'p7', 'p6', 'p5', 'p4']],
    ['an older one stored last', (i: number) => (i === 13 ? -1 : i), ['p12', 'p11', 'p10', 'p9', 'p8', 'p7', 'p6', 'p5', 'p4', 'p3']],
  ])('keeps the newest ten: %s', (_name, minute, ids) => {
    const list = Array.from({ length: 14 }, (_, i) => ({ id: `p${i}`, amount: 10, created_at: at(2026, 3, 2, 7, 10 + minute(i)), processed_by: 'me' }));
    expect(filteredRecentPayments(list, 'me', bounds, {}).map((p) => p.id)).toEqual(ids);
  });
});

describe('order subtotals', () => {
  const items = [
    { id: 'i1', subtotal: 30 },
    { id: 'i2', unit_price: '12.5', quantity: 2 },
    { id: 'i3', price: 8, quantity: '3' },
    { id: 'i4', subtotal: 99, status: 'cancelled' },
    { id: 'i5', subtotal: -5 },
    { id: 'i6', unit_price: 'x', quantity: 2 },
    'junk',
  ];

  it('uses the cached details when they have items, else the order\'s own; cancelled and negative lines add nothing', () => {
    expect(orderUnitBreakdown({ id: 'o1', items }, {}).subtotal).toBe(79);
    const cache = { o1: { id: 'o1', items: [{ subtotal: 5 }] } };
    expect(orderUnitBreakdown({ id: 'o1', items }, cache)).toEqual({ items: [{ subtotal: 5 }], subtotal: 5 });
    expect(orderUnitBreakdown({ id: 'o1', items: JSON.stringify(items) }, { o1: { id: 'o1', items: [] } }).subtotal).toBe(79);
    expect(orderUnitBreakdown(null, {})).toEqual({ items: [], subtotal: 0 });
  });

  it('an order counts its total_amount when readable, else its lines; the pending total sums them', () => {
    expect(orderSubtotal({ id: 'o1', total_amount: 200, items }, {})).toBe(200);
    expect(orderSubtotal({ id: 'o1', total_amount: 'n/a', items }, {})).toBe(79);
    expect(orderSubtotal(undefined, {})).toBe(0);
    expect(pendingOrdersTotalBirr([{ id: 'a', total_amount: '100' }, { id: 'b', items }, 'junk', null], {})).toBe(179);
  });
});
