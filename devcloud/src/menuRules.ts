// Checks of the menu's back-office changes. Texts go to printers and phones, so they are trimmed,
// capped and free of control characters; every refusal names its field.
import { HttpError } from './http.ts';
import { foldName, textField } from './adminWrites.ts';

export const LIMITS = { itemName: 100, categoryName: 60, slug: 60, sku: 64, barcode: 64, note: 60, notes: 20, ingredientNotes: 200 };
export const MAX_PRICE = 1_000_000;
export const MAX_DISPLAY_ORDER = 10_000;
export const MAX_YIELD = 10_000;
export const MAX_INGREDIENTS = 100;
export const MAX_QUANTITY = 1_000_000;

export function refuse(field: string, message: string, status = 400): never {
  throw new HttpError(status, message, { field });
}

export function priceField(v: unknown): number {
  if (typeof v !== 'number' || !Number.isFinite(v) || v < 0) refuse('price', 'Price must be a number of 0 or more');
  if (Math.abs(Math.round(v * 100) - v * 100) > 1e-6) refuse('price', 'Price has at most two decimals');
  if (v > MAX_PRICE) refuse('price', `Price must be at most ${MAX_PRICE}`);
  return Math.round(v * 100) / 100;
}

export function wholeField(v: unknown, field: string, label: string, min: number, max: number): number {
  if (typeof v !== 'number' || !Number.isInteger(v) || v < min || v > max) refuse(field, `${label} must be a whole number from ${min} to ${max}`);
  return v;
}

export function flagField(v: unknown, field: string, label: string): boolean {
  if (typeof v !== 'boolean') refuse(field, `${label} must be true or false`);
  return v;
}

export function slugFrom(text: string): string {
  return text
    .normalize('NFKD')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, LIMITS.slug);
}

export function slugField(v: unknown, fallbackFrom: string | null): string | null {
  const given = textField(v, 'slug', 'Slug', LIMITS.slug);
  if (given === null) return fallbackFrom === null ? null : slugFrom(fallbackFrom) || null;
  if (!/^[a-z0-9]+(?:-[a-z0-9]+)*$/.test(given)) refuse('slug', 'Slug may hold only lower-case letters, digits and single dashes');
  return given;
}

// Predefined notes: texts, blanks dropped, each once (case folded), capped in number and length.
export function notesField(v: unknown): string[] {
  if (v === undefined || v === null) return [];
  if (!Array.isArray(v)) refuse('predefined_notes', 'Predefined notes must be a list of texts');
  const out: string[] = [];
  const seen = new Set<string>();
  v.forEach((n, i) => {
    const t = textField(n, 'predefined_notes', `Predefined note ${i + 1}`, LIMITS.note);
    if (t === null || seen.has(foldName(t))) return;
    seen.add(foldName(t));
    out.push(t);
  });
  if (out.length > LIMITS.notes) refuse('predefined_notes', `Predefined notes: at most ${LIMITS.notes}`);
  return out;
}
