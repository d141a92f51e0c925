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

// A phone number as people write it: digits with blanks, dashes, brackets and a leading plus.
// Letters, emoji and other signs are refused rather than dropped, so the number sent is the one typed.
export const PHONE_MAX = 40;
export const PHONE_REFUSED = 'may only hold digits, spaces and + - ( )';
const PHONE_CHARS = /^[0-9+()\-\s]*$/;

export function checkPhone(v: unknown, label = 'Phone', max = PHONE_MAX): TextCheck {
  const checked = checkText(v, label, max);
  if (checked.error || checked.value === null) return checked;
  if (!PHONE_CHARS.test(checked.value)) return { value: checked.value, error: `${label} ${PHONE_REFUSED}` };
  if (!/\d/.test(checked.value)) return { value: checked.value, error: `${label} must contain digits` };
  return checked;
}

// A username is typed at sign-in, so it is one word: letters (any script), digits, dots, dashes, underscores.
export const USERNAME_REFUSED = 'Username may only hold letters, digits, dots, dashes and underscores, with no spaces';
const USERNAME_CHARS = /^[\p{L}\p{M}\p{N}._-]+$/u;

export function usernameError(username: string): string | undefined {
  return USERNAME_CHARS.test(username) ? undefined : USERNAME_REFUSED;
}
