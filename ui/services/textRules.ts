// The rule for the texts the back office sends: they go to printers, screens and phones, so they
// are trimmed, capped and free of control characters (line breaks, tabs, escapes). The cloud
// checks the same again.
export const CONTROL_CHARACTERS = /[\u0000-\u001f\u007f-\u009f\u2028\u2029]/;

export interface TextCheck {
  // Trimmed; null when absent or blank.
  value: string | null;
  error?: string;
}

// A number counts as its text; anything else that is not text is refused.
export function checkText(v: unknown, label: string, max: number, required = false): TextCheck {
  if (v === undefined || v === null || (typeof v === 'string' && v.trim() === '')) {
    return required ? { value: null, error: `${label} is required` } : { value: null };
  }
  if (typeof v !== 'string' && typeof v !== 'number') return { value: null, error: `${label} must be text` };
  const t = String(v).trim();
  if (CONTROL_CHARACTERS.test(t)) return { value: t, error: `${label} must not contain control characters` };
  if (t.length > max) return { value: t, error: `${label} is too long (at most ${max} characters)` };
  return { value: t };
}

// Names compare trimmed, without case, with runs of blanks as one.
export function foldName(name: unknown): string {
  return String(name ?? '')
    .normalize('NFC')
    .trim()
    .toLowerCase()
    .replace(/\s+/g, ' ');
}
