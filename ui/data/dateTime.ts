// The till's one way to write a time or a date, on screen and on paper: 24-hour "16:48" and
// "24 Dec 2026", in the till's local time. Fixed rather than the browser's locale, so that a
// ticket, a report and the screen beside them never disagree on how 4 pm reads.

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

const two = (n: number) => String(n).padStart(2, '0');

// A stored time (ISO text, epoch milliseconds or a Date) as a Date; anything else is null.
export function dateOf(v: unknown): Date | null {
  if (v === null || v === undefined || v === '') return null;
  const d = v instanceof Date ? v : typeof v === 'number' || typeof v === 'string' ? new Date(v) : null;
  return d && !Number.isNaN(d.getTime()) ? d : null;
}

// "16:48"; '' for a value that is not a time.
export function formatTime(v: unknown): string {
  const d = dateOf(v);
  return d ? `${two(d.getHours())}:${two(d.getMinutes())}` : '';
}

// "24 Dec 2026"
export function formatDate(v: unknown): string {
  const d = dateOf(v);
  return d ? `${two(d.getDate())} ${MONTHS[d.getMonth()]} ${d.getFullYear()}` : '';
}

// "24 Dec", for lists whose rows are all from the last days.
export function formatDayMonth(v: unknown): string {
  const d = dateOf(v);
  return d ? `${two(d.getDate())} ${MONTHS[d.getMonth()]}` : '';
}

// "24 Dec 2026 16:48"
export function formatDateTime(v: unknown): string {
  const d = dateOf(v);
  return d ? `${formatDate(d)} ${formatTime(d)}` : '';
}

// "16:48" for a time of today, "24 Dec 16:48" for an earlier one.
export function formatRecentDateTime(v: unknown, now: Date = new Date()): string {
  const d = dateOf(v);
  if (!d) return '';
  return d.toDateString() === now.toDateString() ? formatTime(d) : `${formatDayMonth(d)} ${formatTime(d)}`;
}
