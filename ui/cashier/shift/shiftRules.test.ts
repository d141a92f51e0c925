// The shift formatters, the elapsed time of the banner and the readings of a hand-over row.
import { formatTime } from '../../data/dateTime';
import { describe, expect, it } from 'vitest';
import { collectorLabel, handoverRowDetail, handoverStateOf } from './HandoverOrdersList';
import { shiftElapsed } from './ShiftStatusBanner';
import { shiftReportPath } from './ShiftStartScreen';
import { cashierDisplayName, formatShiftNumber, formatShiftTime } from './shiftFormat';

const time = (iso: string) => formatTime(iso);

describe('formatters', () => {
  it.each([
    [{ shift_number: 7 }, '#0007'],
    [{ shift_number: 3 }, '#0003'],
    [{ shift_number: 12345 }, '#12345'],
    [{ shift_number: '42' }, '#0042'],
    [{ shift_number: 0 }, '#—'],
    [{ shift_number: null }, '#—'],
    [{}, '#—'],
    [{ shift_number: 'x' }, '#—'],
    [null, '#—'],
  ])('formatShiftNumber(%j) = %s', (shift, want) => expect(formatShiftNumber(shift as never)).toBe(want));

  it.each([
    ['2026-01-05T09:05:00', '09:05'],
    ['', '—'],
    [null, '—'],
    ['not a time', '—'],
  ])('formatShiftTime(%j) = %s', (value, want) => expect(formatShiftTime(value)).toBe(want));

  it.each([
    [{ full_name: ' Hana Girma ', first_name: 'X' }, 'Hana Girma'],
    [{ first_name: 'Hana' }, 'Hana'],
    [{ first_name: 'Hana', last_name: 'Girma' }, 'Hana Girma'],
    [{ last_name: 'Girma', name: 'hg' }, 'Girma'],
    [{ name: 'hg', username: 'hana' }, 'hg'],
    [{ username: 'hana' }, 'hana'],
    [{}, 'Cashier'],
    [null, 'Cashier'],
  ])('cashierDisplayName(%j) = %s', (user, want) => expect(cashierDisplayName(user as never)).toBe(want));
});

describe('elapsed time', () => {
  const opened = '2026-01-05T08:00:00.000Z';
  const after = (minutes: number) => Date.parse(opened) + minutes * 60_000;
  it.each([
    [125, '2h 5m'],
    [59, '59m'],
    [60, '1h 0m'],
    [0.9, '0m'],
    [-30, '0m'],
    [24 * 60 + 1, '24h 1m'],
  ])('%s minutes -> %s', (minutes, want) => expect(shiftElapsed(opened, after(minutes))).toBe(want));

  it('an unreadable opening reads as a dash', () => {
    expect(shiftElapsed('soon', after(5))).toBe('—');
    expect(shiftElapsed(undefined, after(5))).toBe('—');
  });
});

describe('hand-over rows', () => {
  it.each([
    [{ shift_id: 's-1', shift_number: 3, cashier_name: '  Sara ' }, '#0003 Sara'],
    [{ shift_id: 's-1', shift_number: null, cashier_name: null }, '#—'],
    [{ shift_id: null, shift_number: 3, cashier_name: 'Sara' }, 'no shift'],
    [{}, 'no shift'],
  ])('collector %j -> %s', (entry, want) => expect(collectorLabel(entry)).toBe(want));

  it('joins two collectors and drops entries that are not records', () => {
    const row = {
      waiter_name: 'Abebe',
      created_at: '2026-01-05T07:30:00',
      collected_by: [{ shift_id: 's-2', shift_number: 2, cashier_name: 'Dawit' }, 'junk', { shift_id: null }],
    };
    expect(handoverRowDetail(row)).toBe(`Abebe · ordered ${time('2026-01-05T07:30:00')} · paid on #0002 Dawit, no shift`);
    expect(handoverRowDetail({ collected_by: 'x' })).toBe('— · ordered —');
  });

  it.each([
    ['pending', 'pending'],
    ['paid', 'paid'],
    ['cancelled', 'cancelled'],
    ['refunded', 'pending'],
    [undefined, 'pending'],
  ])('state %s shows as %s', (state, want) => expect(handoverStateOf({ state })).toBe(want));

  it('puts the shift id into the report path encoded', () => {
    expect(shiftReportPath('a b/c?d')).toBe('/dashboard/cashier/shift?id=a%20b%2Fc%3Fd');
  });
});
