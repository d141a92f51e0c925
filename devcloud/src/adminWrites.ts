// Checked members of the back office's write bodies. Texts go to printers and phones, so they are
// trimmed, capped and free of control characters; every refusal names its field. Replays of
// these writes are kept in changeIds.ts.
import { HttpError } from './http.ts';
import { MAX_ID } from './ops.ts';

// Line breaks (the Unicode ones too), tabs, escapes.
export const CONTROL = /[\u0000-\u001f\u007f-\u009f\u2028\u2029]/;

// A text member: null when absent or blank (refused when `required`).
export function textField(v: unknown, field: string, label: string, max: number, required = false): string | null {
  const refuse = (message: string): never => {
    throw new HttpError(400, message, { field });
  };
  if (v === undefined || v === null || (typeof v === 'string' && v.trim() === '')) {
    if (required) refuse(`${label} is required`);
    return null;
  }
  if (typeof v !== 'string') refuse(`${label} must be text`);
  const t = (v as string).trim();
  if (CONTROL.test(t)) refuse(`${label} must not contain control characters`);
  if (t.length > max) refuse(`${label} is too long (at most ${max} characters)`);
  return t;
}

// Names compare trimmed, without case, with runs of blanks as one.
export function foldName(name: string): string {
  return name.normalize('NFC').trim().toLowerCase().replace(/\s+/g, ' ');
}
export function numberOf(v: unknown, label: string, min: number, max: number, opts: { whole?: boolean; aboveMin?: boolean } = {}): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  if (!Number.isFinite(n)) throw new HttpError(400, `${label} must be a number`);
  if (opts.whole && !Number.isInteger(n)) throw new HttpError(400, `${label} must be a whole number`);
  if (opts.aboveMin ? n <= min : n < min) throw new HttpError(400, opts.aboveMin ? `${label} must be more than ${min}` : `${label} must be ${min} or more`);
  if (n > max) throw new HttpError(400, `${label} must be at most ${max}`);
  return n;
}

export function tillIdOf(v: unknown, label: string): string {
  if (typeof v !== 'string' || v.trim() === '') throw new HttpError(400, `${label} is required`);
  const t = v.trim();
  if (t.length > MAX_ID || CONTROL.test(t)) throw new HttpError(400, `${label} is not a valid id`);
  return t;
}
