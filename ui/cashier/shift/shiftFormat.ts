// How shifts and cashiers are written on the shift screens and the shift report.

import { formatTime } from '../../data/dateTime';
import { numberOf, textOf } from '../values';

type Loose = Record<string, unknown> | null | undefined;

function text(value: unknown): string {
  return textOf(value) ?? '';
}

export function formatShiftNumber(shift: Loose): string {
  const n = numberOf(shift?.shift_number);
  if (n === null || n === 0) return '#—';
  return `#${String(Math.trunc(n)).padStart(4, '0')}`;
}

export function formatShiftTime(value: unknown): string {
  if (value === null || value === undefined || value === '') return '—';
  const d = value instanceof Date ? value : new Date(String(value));
  if (Number.isNaN(d.getTime())) return '—';
  return formatTime(d);
}

export function cashierDisplayName(user: Loose): string {
  const full = text(user?.full_name);
  if (full) return full;
  const joined = [text(user?.first_name), text(user?.last_name)].filter(Boolean).join(' ');
  if (joined) return joined;
  return text(user?.name) || text(user?.username) || 'Cashier';
}
