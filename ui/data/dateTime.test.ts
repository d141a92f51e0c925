import { describe, expect, it } from 'vitest';
import { formatDate, formatDateTime, formatDayMonth, formatRecentDateTime, formatTime } from './dateTime';

const AFTERNOON = new Date(2026, 11, 24, 16, 48, 30);
const MORNING = new Date(2026, 0, 5, 9, 5);

describe('one way to write times and dates', () => {
  it.each([
    ['afternoon time, 24-hour', formatTime(AFTERNOON), '16:48'],
    ['morning time, two-digit hour', formatTime(MORNING), '09:05'],
    ['midnight', formatTime(new Date(2026, 0, 5, 0, 7)), '00:07'],
    ['date', formatDate(AFTERNOON), '24 Dec 2026'],
    ['date, two-digit day', formatDate(MORNING), '05 Jan 2026'],
    ['day and month', formatDayMonth(MORNING), '05 Jan'],
    ['date and time', formatDateTime(AFTERNOON), '24 Dec 2026 16:48'],
    ['from epoch milliseconds', formatDateTime(MORNING.getTime()), '05 Jan 2026 09:05'],
    ['from ISO text', formatDateTime(MORNING.toISOString()), '05 Jan 2026 09:05'],
    ['today: the time alone', formatRecentDateTime(AFTERNOON, new Date(2026, 11, 24, 23, 0)), '16:48'],
    ['an earlier day: day, month and time', formatRecentDateTime(AFTERNOON, new Date(2026, 11, 26, 8, 0)), '24 Dec 16:48'],
    ['no value', formatDateTime(null), ''],
    ['empty text', formatTime(''), ''],
    ['text that is no date', formatDate('soon'), ''],
    ['an object', formatDateTime({}), ''],
  ])('%s', (_, got, want) => expect(got).toBe(want));

  it('never writes AM or PM, whatever the locale', () => {
    for (let h = 0; h < 24; h++) expect(formatTime(new Date(2026, 5, 1, h, 0))).toMatch(/^\d{2}:00$/);
  });
});
