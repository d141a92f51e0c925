// The till counts its days from a configurable hour, not midnight: with the default start hour
// 6, a sale at 02:00 belongs to the previous business day. All times here are local.

export const DAY_START_HOUR_KEY = 'pos_day_start_hour';
export const BUSINESS_DAY_START_SETTING = 'business_day_start_hour';
export const DEFAULT_DAY_START_HOUR = 6;
export const HOUR_MS = 3_600_000;

let cachedHour: number | undefined;

export function parseDayStartHour(value: unknown): number | undefined {
  let n: number;
  if (typeof value === 'number') n = value;
  else if (typeof value === 'string') {
    const text = value.trim();
    if (!text) return undefined;
    n = Number(text);
  } else return undefined;
  return Number.isInteger(n) && n >= 0 && n <= 23 ? n : undefined;
}

function readStored(): string | null {
  try {
    return typeof localStorage !== 'undefined' ? localStorage.getItem(DAY_START_HOUR_KEY) : null;
  } catch {
    return null;
  }
}

export function getDayStartHour(): number {
  if (cachedHour !== undefined) return cachedHour;
  const stored = parseDayStartHour(readStored());
  if (stored !== undefined) {
    cachedHour = stored;
    return stored;
  }
  return DEFAULT_DAY_START_HOUR;
}

export function setDayStartHour(value: unknown): void {
  const hour = parseDayStartHour(value);
  if (hour === undefined) return;
  cachedHour = hour;
  try {
    localStorage.setItem(DAY_START_HOUR_KEY, String(hour));
  } catch {
    /* the cached hour still holds for this run */
  }
}

export type DateInput = Date | number | string;

function toDate(value: DateInput | undefined): Date {
  if (value === undefined) return new Date();
  return value instanceof Date ? new Date(value.getTime()) : new Date(value);
}

export function businessDateOf(date?: DateInput): Date {
  const d = toDate(date);
  d.setHours(d.getHours() - getDayStartHour());
  return new Date(d.getFullYear(), d.getMonth(), d.getDate());
}

export function currentBusinessDate(): Date {
  return businessDateOf();
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

export function formatDateKey(date: Date): string {
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// Never fails: an unreadable date counts as now.
export function businessDayKeyOf(date?: DateInput): string {
  let d = toDate(date);
  if (Number.isNaN(d.getTime())) d = new Date();
  return formatDateKey(businessDateOf(d));
}

export function currentBusinessDayKey(): string {
  return formatDateKey(currentBusinessDate());
}

export const todayKey = currentBusinessDayKey;

const DATE_KEY = /^(\d{4})-(\d{2})-(\d{2})$/;

export function parseDateKey(value: unknown): Date {
  if (typeof value === 'string') {
    const m = DATE_KEY.exec(value);
    if (m) return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  }
  if (value instanceof Date) return new Date(value.getTime());
  return new Date(value as string | number);
}

export function businessDayStart(value: DateInput): Date {
  const d = parseDateKey(value);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate(), getDayStartHour(), 0, 0, 0);
}

export function businessDayEnd(value: DateInput): Date {
  const d = parseDateKey(value);
  const next = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1, getDayStartHour(), 0, 0, 0);
  return new Date(next.getTime() - 1);
}

export type RangePreset = 'today' | 'yesterday' | 'week' | 'month';

export function businessDateRange(preset: string, now: Date = new Date()): { from: Date; to: Date } | null {
  const base = businessDateOf(now);
  const back = (n: number) => new Date(base.getFullYear(), base.getMonth(), base.getDate() - n);
  switch (preset) {
    case 'today':
      return { from: businessDayStart(base), to: businessDayEnd(base) };
    case 'yesterday':
      return { from: businessDayStart(back(1)), to: businessDayEnd(back(1)) };
    case 'week':
      return { from: businessDayStart(back(6)), to: new Date(now.getTime()) };
    case 'month':
      return { from: businessDayStart(back(29)), to: new Date(now.getTime()) };
    default:
      return null;
  }
}

export function rangeBoundMs(value: unknown, isEnd: boolean): number {
  if (typeof value === 'string') {
    const text = value.trim();
    if (DATE_KEY.test(text)) return (isEnd ? businessDayEnd(text) : businessDayStart(text)).getTime();
    return text ? Date.parse(text) : NaN;
  }
  if (value instanceof Date) return value.getTime();
  if (typeof value === 'number') return value;
  return NaN;
}

export function nowMs(): number {
  return Date.now();
}

export function nowDate(): Date {
  return new Date();
}

export function nowIso(): string {
  return new Date().toISOString();
}
