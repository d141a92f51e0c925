import { describe, expect, it } from 'vitest';
import { deliveryPaymentsOf, shiftDay } from './reportData';
import { rangeFromSearch, rangeProblem } from './reportParts';

describe('report ranges', () => {
  it.each([
    ['both days', { from: '2026-12-01', to: '2026-12-07' }, null],
    ['one day', { from: '2026-12-07', to: '2026-12-07' }, null],
    ['a day missing', { from: '', to: '2026-12-07' }, 'Choose both days of the range.'],
    ['reversed', { from: '2026-12-08', to: '2026-12-07' }, 'The first day comes after the last day.'],
    ['no such day', { from: '2026-02-30', to: '2026-03-02' }, 'Choose valid days.'],
    ['too long', { from: '2024-01-01', to: '2026-03-02' }, 'Choose a range of at most 399 days.'],
  ])('%s', (_name, range, problem) => {
    expect(rangeProblem(range)).toBe(problem);
  });

  it('takes a range from the link when it is a good one', () => {
    expect(rangeFromSearch('?from=2026-11-20&to=2026-12-20', 7)).toEqual({ from: '2026-11-20', to: '2026-12-20' });
    const fallback = rangeFromSearch('?from=2026-12-20&to=2026-11-20', 7);
    expect(fallback.from).toBe(shiftDay(fallback.to, -6));
  });

  it.each([
    ['2026-12-31', 1, '2027-01-01'],
    ['2026-03-01', -1, '2026-02-28'],
    ['2024-03-01', -1, '2024-02-29'],
  ])('shiftDay(%s, %i) is %s', (day, n, out) => {
    expect(shiftDay(day, n)).toBe(out);
  });
});

describe('delivery payments of delivery orders', () => {
  it('tags each with its order and skips odd entries', () => {
    expect(
      deliveryPaymentsOf([
        { id: 'o1', delivery_payments: [{ id: 'd1', amount_cents: 100, status: 'paid' }, null, 'x'] },
        { id: 'o2', delivery_payments: 'none' },
        { id: 'o3' },
      ]),
    ).toEqual([{ id: 'd1', amount_cents: 100, status: 'paid', order_id: 'o1', delivery: true }]);
  });
});
