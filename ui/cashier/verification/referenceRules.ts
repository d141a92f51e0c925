// Transaction references of transfer and mobile-money payments: per-provider formats, the status
// vocabulary of the cloud's receipt checks, and the waiter's receipt scan kept on an order.
// Pure functions only: the payment dialogs, the cashier home and the back-office lists share them.

export type ProviderKey = 'telebirr' | 'cbe' | 'abyssinia' | 'dashen' | 'mpesa';

export interface ReferenceFormat {
  key: ProviderKey;
  label: string;
  test: (normalized: string) => boolean;
  hint: string;
  placeholder: string;
}

const alnum = (min: number, max = min) => new RegExp(`^[A-Z0-9]{${min},${max}}$`);
const matches = (...patterns: RegExp[]) => (s: string) => patterns.some((p) => p.test(s));

export const REFERENCE_FORMATS: readonly ReferenceFormat[] = [
  { key: 'telebirr', label: 'Telebirr', test: matches(alnum(10)), hint: "10 characters, on the customer's Telebirr SMS", placeholder: 'e.g. CE12ABC3D4' },
  {
    key: 'cbe',
    label: 'CBE',
    test: matches(/^FT[A-Z0-9]{10}$/, alnum(15, 25)),
    hint: 'FT + 10 characters, or the 15–25 character code on the receipt',
    placeholder: 'e.g. FT25295ZQ8K1',
  },
  { key: 'abyssinia', label: 'Abyssinia', test: matches(alnum(8, 20)), hint: 'The FT reference on the Abyssinia receipt', placeholder: 'e.g. FT25296ABC12' },
  { key: 'dashen', label: 'Dashen', test: matches(alnum(16)), hint: '16 characters, on the Dashen receipt', placeholder: 'e.g. 0123ABCD4567EFGH' },
  { key: 'mpesa', label: 'M-Pesa', test: matches(alnum(8, 14)), hint: 'The M-Pesa transaction ID', placeholder: 'e.g. SFC1A2B3C4' },
];

// A payment method as the settings service hands it over; only the fields read here.
export interface PaymentMethodLike {
  id?: unknown;
  name?: unknown;
  display_name?: unknown;
  verification_provider?: unknown;
  verification_config?: unknown;
  [key: string]: unknown;
}

export function normalizeReference(text: unknown): string {
  return (typeof text === 'string' ? text : text === null || text === undefined ? '' : String(text)).toUpperCase().replace(/[\s-]+/g, '');
}

export function referenceFormatOf(key: ProviderKey | null): ReferenceFormat | null {
  return key === null ? null : (REFERENCE_FORMATS.find((f) => f.key === key) ?? null);
}

export function verificationProviderOf(method: PaymentMethodLike | null | undefined): ProviderKey | null {
  const p = method?.verification_provider;
  return typeof p === 'string' && REFERENCE_FORMATS.some((f) => f.key === p) ? (p as ProviderKey) : null;
}

export function referenceFormatError(method: PaymentMethodLike | null | undefined, reference: unknown): string | null {
  const format = referenceFormatOf(verificationProviderOf(method));
  if (!format) return null;
  const ref = normalizeReference(reference);
  if (ref === '' || format.test(ref)) return null;
  return `Doesn't look like a ${format.label} reference. ${format.hint}.`;
}
