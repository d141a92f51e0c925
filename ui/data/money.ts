// The till's one money module: what a person types is parsed here, amounts are added in whole
// cents, and every screen and paper formats them with `formatMoney`. Nothing else parses,
// rounds or formats an amount.

// Whole cents (1 Birr = 100).
export type Cents = number;

export const MONEY_FORM_HINT = 'Enter an amount like 1250.50 or 1,250.50 (a dot or a comma before the last two digits for cents).';

// A stored or received amount (a number, or numeric text, in Birr) as cents; anything else is 0.
export function centsOf(v: unknown): Cents {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v.trim()) : NaN;
  if (!Number.isFinite(n)) return 0;
  // The epsilon keeps 1.005 from rounding down through its binary form.
  const c = Math.round(n * 100 + (n >= 0 ? 1e-7 : -1e-7));
  return Object.is(c, -0) ? 0 : c;
}

// A stored amount in Birr, rounded to the cent (junk is 0).
export function birrOf(v: unknown): number {
  return centsOf(v) / 100;
}

export function centsToBirr(cents: Cents): number {
  const c = Math.round(cents);
  return (Object.is(c, -0) ? 0 : c) / 100;
}

// The sum of stored amounts, added in cents.
export function sumCents(values: Iterable<unknown>): Cents {
  let total = 0;
  for (const v of values) total += centsOf(v);
  return total;
}

// The sum of stored amounts in Birr, exact to the cent.
export function sumBirr(values: Iterable<unknown>): number {
  return centsToBirr(sumCents(values));
}

export type MoneyParse = { ok: true; cents: Cents; birr: number } | { ok: false; error: string };

export interface ParseMoneyOptions {
  // Zero is refused unless allowed (a payment or a top-up of nothing is a slip).
  allowZero?: boolean;
}

const PLAIN = /^(\d+)(?:\.(\d{1,2}))?$/;
const GROUPED = /^(\d{1,3}(?:,\d{3})+)(?:\.(\d{1,2}))?$/;
const COMMA_DECIMAL = /^(\d+),(\d{1,2})$/;

// What a person typed as an amount. A dot is the decimal mark; a comma before one or two final
// digits is read as one ("12,50" is 12.50); commas in groups of three are thousands ("1,250").
// Anything else (signs, exponents, other digits, a dot and a comma mixed the other way round) is
// refused with a sentence that shows the expected form.
export function parseMoney(text: unknown, options: ParseMoneyOptions = {}): MoneyParse {
  const t = typeof text === 'number' && Number.isFinite(text) ? String(text) : typeof text === 'string' ? text.trim() : '';
  if (t === '') return { ok: false, error: MONEY_FORM_HINT };
  let whole: string;
  let frac = '';
  let m: RegExpMatchArray | null;
  if ((m = t.match(PLAIN))) {
    whole = m[1];
    frac = m[2] ?? '';
  } else if ((m = t.match(COMMA_DECIMAL))) {
    whole = m[1];
    frac = m[2];
  } else if ((m = t.match(GROUPED))) {
    whole = m[1].replace(/,/g, '');
    frac = m[2] ?? '';
  } else {
    return { ok: false, error: `"${t}" is not an amount. ${MONEY_FORM_HINT}` };
  }
  if (whole.length > 13) return { ok: false, error: `"${t}" is too large an amount.` };
  const cents = Number(whole) * 100 + Number((frac + '00').slice(0, 2));
  if (cents === 0 && !options.allowZero) return { ok: false, error: 'Enter an amount above 0.' };
  return { ok: true, cents, birr: cents / 100 };
}

export interface FormatMoneyOptions {
  // The currency word after the figure: "Birr" unless a screen's own text says "ETB" (or, on
  // the staff meal screens, "Br").
  unit?: 'Birr' | 'ETB' | 'Br' | '';
}

const TWO_DECIMALS = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

// "1,234.50 Birr": two decimals always, thousands grouped, the currency word after.
export function formatCents(cents: Cents, options: FormatMoneyOptions = {}): string {
  const unit = options.unit ?? 'Birr';
  const c = Number.isFinite(cents) ? Math.round(cents) : 0;
  const text = TWO_DECIMALS.format((Object.is(c, -0) ? 0 : c) / 100);
  return unit === '' ? text : `${text} ${unit}`;
}

// A stored amount in Birr, formatted as `formatCents` does.
export function formatMoney(birr: unknown, options: FormatMoneyOptions = {}): string {
  return formatCents(centsOf(birr), options);
}
