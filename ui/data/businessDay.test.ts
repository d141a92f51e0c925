import { beforeEach, describe, expect, it, vi } from 'vitest';

type Day = typeof import('./businessDay');
let d: Day;

beforeEach(async () => {
  localStorage.clear();
  vi.resetModules();
  d = await import('./businessDay');
});

const at = (y: number, m: number, day: number, h = 0, min = 0, s = 0, ms = 0) => new Date(y, m - 1, day, h, min, s, ms);

describe('business day', () => {
  it('starts at the start hour, not at midnight', () => {
    expect(d.getDayStartHour()).toBe(6);
    expect(d.businessDateOf(at(2026, 3, 5, 5, 59, 59, 999))).toEqual(at(2026, 3, 4));
    expect(d.businessDateOf(at(2026, 3, 5, 6))).toEqual(at(2026, 3, 5));
    expect(d.businessDayKeyOf(at(2026, 3, 5, 5, 59))).toBe('2026-03-04');
    expect(d.businessDayKeyOf(at(2026, 1, 1, 2))).toBe('2025-12-31');
    expect(d.businessDayKeyOf('not a date')).toBe(d.currentBusinessDayKey());
    expect(d.businessDayStart('2026-03-04')).toEqual(at(2026, 3, 4, 6));
    expect(d.businessDayEnd('2026-03-04')).toEqual(at(2026, 3, 5, 5, 59, 59, 999));
    expect(d.businessDayEnd('2026-02-28')).toEqual(at(2026, 3, 1, 5, 59, 59, 999));
    // A plain date at 02:00 gives 06:00 of that calendar day: callers pass business dates.
    expect(d.businessDayStart(at(2026, 3, 5, 2))).toEqual(at(2026, 3, 5, 6));
  });

  it('counts calendar days with start hour 0 and follows a changed hour', () => {
    d.setDayStartHour('0');
    expect(d.businessDateOf(at(2026, 3, 5, 0, 0))).toEqual(at(2026, 3, 5));
    expect(d.businessDayEnd('2026-03-05')).toEqual(at(2026, 3, 5, 23, 59, 59, 999));
    d.setDayStartHour(23);
    expect(d.businessDayKeyOf(at(2026, 3, 5, 22, 59))).toBe('2026-03-04');
    expect(d.businessDayKeyOf(at(2026, 3, 5, 23, 0))).toBe('2026-03-05');
  });

  it('takes only whole hours 0 to 23', () => {
    for (const bad of [24, -1, 6.5, 'abc', '', null, undefined, true, '6.5']) {
      d.setDayStartHour(bad);
      expect(localStorage.getItem('pos_day_start_hour'), String(bad)).toBeNull();
    }
    expect(d.getDayStartHour()).toBe(6);
    d.setDayStartHour('7');
    expect(localStorage.getItem('pos_day_start_hour')).toBe('7');
    expect(d.getDayStartHour()).toBe(7);
    expect([d.parseDayStartHour(' 5 '), d.parseDayStartHour(0), d.parseDayStartHour(23)]).toEqual([5, 0, 23]);
  });

  it('reads the stored hour once it is valid, and again while it is not', async () => {
    localStorage.setItem('pos_day_start_hour', 'junk');
    expect(d.getDayStartHour()).toBe(6);
    localStorage.setItem('pos_day_start_hour', '4');
    expect(d.getDayStartHour()).toBe(4);
    localStorage.setItem('pos_day_start_hour', '9');
    expect(d.getDayStartHour()).toBe(4); // cached for the run
  });

  it('gives report ranges for the presets', () => {
    const now = at(2026, 3, 10, 3, 15); // still the business day of 9 March
    expect(d.businessDateRange('today', now)).toEqual({ from: at(2026, 3, 9, 6), to: at(2026, 3, 10, 5, 59, 59, 999) });
    expect(d.businessDateRange('yesterday', now)).toEqual({ from: at(2026, 3, 8, 6), to: at(2026, 3, 9, 5, 59, 59, 999) });
    expect(d.businessDateRange('week', now)).toEqual({ from: at(2026, 3, 3, 6), to: now });
    expect(d.businessDateRange('month', now)).toEqual({ from: at(2026, 2, 8, 6), to: now });
    expect(d.businessDateRange('year', now)).toBeNull();
  });

  it('reads range bounds from date keys or other texts', () => {
    expect(d.rangeBoundMs(' 2026-03-04 ', false)).toBe(at(2026, 3, 4, 6).getTime());
    expect(d.rangeBoundMs('2026-03-04', true)).toBe(at(2026, 3, 5, 5, 59, 59, 999).getTime());
    expect(d.rangeBoundMs('2026-03-04T10:00:00.000Z', false)).toBe(Date.UTC(2026, 2, 4, 10));
    expect(d.rangeBoundMs('', false)).toBeNaN();
    expect(d.rangeBoundMs('soon', true)).toBeNaN();
    expect(d.formatDateKey(at(2026, 1, 2))).toBe('2026-01-02');
    expect(d.parseDateKey('2026-01-02')).toEqual(at(2026, 1, 2));
    expect(d.nowIso()).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
  });
});

describe('session user', () => {
  beforeEach(() => sessionStorage.clear());

  it('is kept for the window session and cached', async () => {
    vi.resetModules();
    let s = await import('./session');
    expect(s.getSessionUser()).toBeNull();
    s.setSessionUser({ id: 'u1', role: 'cashier' });
    expect(JSON.parse(sessionStorage.getItem('session_user_v1')!)).toEqual({ id: 'u1', role: 'cashier' });
    vi.resetModules();
    s = await import('./session');
    expect(s.getSessionUser()).toEqual({ id: 'u1', role: 'cashier' });
    sessionStorage.removeItem('session_user_v1');
    expect(s.getSessionUser()).toEqual({ id: 'u1', role: 'cashier' });
    s.clearSessionUser();
    expect(s.getSessionUser()).toBeNull();
  });

  it('drops an unreadable stored user', async () => {
    sessionStorage.setItem('session_user_v1', '{oops');
    vi.resetModules();
    const s = await import('./session');
    expect(s.getSessionUser()).toBeNull();
    expect(sessionStorage.getItem('session_user_v1')).toBeNull();
  });
});
