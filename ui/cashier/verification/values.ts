// Readers for the loose values of cloud records and stored meta: never throw, null for nothing.
import { isRecord, toNumber } from '../../services/serviceKit';

export type Rec = Record<string, unknown>;

export function recordOf(v: unknown): Rec | null {
  return isRecord(v) ? v : null;
}

// A trimmed text (numbers read as their text); null for blanks and everything else.
export function textOf(v: unknown): string | null {
  if (typeof v === 'string') return v.trim() === '' ? null : v.trim();
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return null;
}

export function numberOf(v: unknown): number | null {
  const n = toNumber(v, Number.NaN);
  return Number.isFinite(n) ? n : null;
}
