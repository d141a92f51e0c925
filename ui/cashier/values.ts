// Readers for the loose values of cloud records, stored rows and meta, shared by the cashier's
// pages: they never throw and give null for nothing.
import { isRecord, toNumber } from '../services/serviceKit';

export type Rec = Record<string, unknown>;

export function recordOf(v: unknown): Rec | null {
  return isRecord(v) ? v : null;
}

// The records of a list; anything else in it, or a list that is none, is left out.
export function recordsOf(v: unknown): Rec[] {
  return Array.isArray(v) ? v.filter(isRecord) : [];
}

// A trimmed text (numbers read as their text); null for blanks and everything else. Unlike
// serviceKit's textOrNull, an object or a flag is no text here: it would show as "[object Object]".
export function textOf(v: unknown): string | null {
  if (typeof v === 'string') return v.trim() === '' ? null : v.trim();
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return null;
}

// A number or a numeric text; null for junk.
export function numberOf(v: unknown): number | null {
  const n = toNumber(v, Number.NaN);
  return Number.isFinite(n) ? n : null;
}

// A member kept either as itself or as its JSON text (meta, items, config columns); undefined
// when the text is not JSON.
export function parsedJson(v: unknown): unknown {
  if (typeof v !== 'string') return v;
  try {
    return JSON.parse(v);
  } catch {
    return undefined;
  }
}
