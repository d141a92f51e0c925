// Transaction references of transfer and mobile-money payments: per-provider formats, the status
// vocabulary of the cloud's receipt checks and the FT date rule.
// Pure functions only: the payment dialogs, the cashier home and the back-office lists share them.
import { formatDate, formatTime } from '../../data/dateTime';
import { numberOf, recordOf, recordsOf, textOf } from '../values';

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

// Settings rows are typed by hand in the back office: " Telebirr" names the same provider.
export function verificationProviderOf(method: PaymentMethodLike | null | undefined): ProviderKey | null {
  const raw = method !== null && typeof method === 'object' ? method.verification_provider : undefined;
  const p = typeof raw === 'string' ? raw.trim().toLowerCase() : '';
  return REFERENCE_FORMATS.find((f) => f.key === p)?.key ?? null;
}

export function referenceFormatError(method: PaymentMethodLike | null | undefined, reference: unknown): string | null {
  const format = referenceFormatOf(verificationProviderOf(method));
  if (!format) return null;
  const ref = normalizeReference(reference);
  if (ref === '' || format.test(ref)) return null;
  return `Doesn't look like a ${format.label} reference. ${format.hint}.`;
}

// ---- checks ------------------------------------------------------------------------------------

export type CheckStatus =
  | 'pending'
  | 'verified'
  | 'overpaid'
  | 'approved'
  | 'amount_mismatch'
  | 'not_found'
  | 'invalid'
  | 'wrong_receiver'
  | 'duplicate'
  | 'old_receipt'
  | 'rejected';

export type StatusColour = 'grey' | 'green' | 'amber' | 'red';

export interface VerificationStatusStyle {
  label: string;
  tooltip: string;
  colour: StatusColour;
}

export const VERIFICATION_STATUS_STYLES: Readonly<Record<CheckStatus, VerificationStatusStyle>> = {
  pending: { label: 'Waiting', tooltip: 'Reference saved; checked against the receipt once online', colour: 'grey' },
  verified: { label: 'Verified', tooltip: 'Receipt matches the bill', colour: 'green' },
  overpaid: { label: 'Verified +', tooltip: 'Receipt is for more than the bill; the extra is logged', colour: 'green' },
  approved: { label: 'Approved', tooltip: 'Approved by the owner', colour: 'green' },
  amount_mismatch: { label: 'Check', tooltip: 'Receipt is for less than the bill', colour: 'amber' },
  not_found: { label: 'Check', tooltip: 'No receipt found for this reference', colour: 'amber' },
  invalid: { label: 'Check', tooltip: "The reference couldn't be checked", colour: 'amber' },
  wrong_receiver: { label: 'Flagged', tooltip: 'Money went to a different account', colour: 'red' },
  duplicate: { label: 'Flagged', tooltip: 'Reference already used for another payment', colour: 'red' },
  old_receipt: { label: 'Flagged', tooltip: 'Receipt is older than the order', colour: 'red' },
  rejected: { label: 'Rejected', tooltip: 'Rejected by the owner', colour: 'red' },
};

// A status as the cloud may spell it: trimmed, lower case; '' for none.
export function checkStatusKey(status: unknown): string {
  return typeof status === 'string' ? status.trim().toLowerCase() : '';
}

// The chip's style of a status; null for an unknown one (also for inherited names like "constructor").
export function verificationStatusStyle(status: unknown): VerificationStatusStyle | null {
  const key = checkStatusKey(status);
  return Object.prototype.hasOwnProperty.call(VERIFICATION_STATUS_STYLES, key) ? VERIFICATION_STATUS_STYLES[key as CheckStatus] : null;
}

const SEVERITY: Readonly<Record<string, number>> = {
  wrong_receiver: 5,
  duplicate: 5,
  old_receipt: 5,
  amount_mismatch: 4,
  not_found: 4,
  invalid: 4,
  rejected: 3,
  pending: 2,
};

export function verificationSeverity(status: unknown): number {
  const key = checkStatusKey(status);
  if (key === '') return 0;
  return Object.prototype.hasOwnProperty.call(SEVERITY, key) ? SEVERITY[key] : 1;
}

export interface CheckPaymentRef {
  id: string | null;
  order_number: string | null;
  till_code: string | null;
  till_order_number: string | null;
  amount: number | null;
  paid_at: string | null;
  reference_history: { reference: string; changed_by_name: string | null }[];
}

// A receipt check as the screens use it; built from the cloud's record by `verificationCheckOf`.
// Missing members are null (texts, amounts), 0 (attempts), false (editable) or empty lists.
export interface VerificationCheck {
  id: string;
  reference: string;
  status: string;
  attempts: number;
  max_attempts: number | null;
  next_attempt_at: string | null;
  reason: string | null;
  editable: boolean;
  format_hint: string | null;
  provider_label: string | null;
  provider_amount: number | null;
  expected_amount: number | null;
  receiver_name: string | null;
  receiver_account: string | null;
  expected_receiver_name: string | null;
  expected_receiver_account: string | null;
  payer_name: string | null;
  payer_account: string | null;
  provider_date: string | null;
  duplicate_of_orders: string[];
  payment_method: string | null;
  created_at: string | null;
  payments: CheckPaymentRef[];
}

function countOf(v: unknown): number | null {
  const n = numberOf(v);
  return n === null || n < 0 ? null : Math.floor(n);
}

function listOf(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}

function historyOf(v: unknown): CheckPaymentRef['reference_history'] {
  return recordsOf(v).flatMap((r) => {
    const reference = textOf(r.reference);
    return reference ? [{ reference, changed_by_name: textOf(r.changed_by_name) }] : [];
  });
}

// The cloud's check record, normalised once where it enters; null when it is not a record.
export function verificationCheckOf(raw: unknown): VerificationCheck | null {
  const r = recordOf(raw);
  if (!r) return null;
  const t = (k: string) => textOf(r[k]);
  return {
    id: t('id') ?? '',
    reference: normalizeReference(t('reference') ?? ''),
    status: checkStatusKey(r.status),
    attempts: countOf(r.attempts) ?? 0,
    max_attempts: countOf(r.max_attempts),
    next_attempt_at: t('next_attempt_at'),
    reason: t('reason'),
    editable: r.editable === true,
    format_hint: t('format_hint'),
    provider_label: t('provider_label'),
    provider_amount: numberOf(r.provider_amount),
    expected_amount: numberOf(r.expected_amount),
    receiver_name: t('receiver_name'),
    receiver_account: t('receiver_account'),
    expected_receiver_name: t('expected_receiver_name'),
    expected_receiver_account: t('expected_receiver_account'),
    payer_name: t('payer_name'),
    payer_account: t('payer_account'),
    provider_date: t('provider_date'),
    duplicate_of_orders: listOf(r.duplicate_of_orders).flatMap((n) => {
      const v = textOf(n);
      return v ? [v] : [];
    }),
    payment_method: t('payment_method'),
    created_at: t('created_at'),
    payments: recordsOf(r.payments).map((x) => ({
      id: textOf(x.id),
      order_number: textOf(x.order_number),
      till_code: textOf(x.till_code),
      till_order_number: textOf(x.till_order_number),
      amount: numberOf(x.amount),
      paid_at: textOf(x.paid_at),
      reference_history: historyOf(x.reference_history),
    })),
  };
}

// What the rules below read of a check.
export type CheckLike = Partial<Pick<VerificationCheck, 'status' | 'attempts' | 'reason' | 'editable' | 'provider_label'>>;

// Not found yet, and the cloud tries again.
export function isRetryingCheck(check: CheckLike | null | undefined): boolean {
  if (!check) return false;
  const attempts = numberOf(check.attempts);
  return checkStatusKey(check.status) === 'pending' && attempts !== null && attempts > 0 && textOf(check.reason) !== null;
}

export type CheckTone = 'ok' | 'warn' | 'bad' | 'wait';

export function checkHeadline(check: CheckLike | null | undefined): { tone: CheckTone; title: string } {
  const status = checkStatusKey(check?.status);
  const provider = textOf(check?.provider_label) ?? 'The bank';
  switch (status) {
    case 'verified':
      return { tone: 'ok', title: 'Receipt matches the bill' };
    case 'overpaid':
      return { tone: 'ok', title: 'Receipt is for more than the bill' };
    case 'approved':
      return { tone: 'ok', title: 'Approved by the owner' };
    case 'rejected':
      return { tone: 'bad', title: 'Rejected by the owner' };
    case 'amount_mismatch':
      return { tone: 'warn', title: 'Receipt is for less than the bill' };
    case 'not_found':
      return { tone: 'warn', title: `${provider} has no receipt for this reference` };
    case 'invalid':
      return { tone: 'warn', title: "This reference couldn't be checked" };
    case 'wrong_receiver':
      return { tone: 'bad', title: 'The money went to a different account' };
    case 'duplicate':
      return { tone: 'bad', title: 'This reference was already used' };
    case 'old_receipt':
      return { tone: 'bad', title: 'The receipt is older than the order' };
    case 'pending':
      return isRetryingCheck(check)
        ? { tone: 'warn', title: `${provider} has no receipt for this reference yet` }
        : { tone: 'wait', title: 'Checking with the bank…' };
    default:
      return { tone: 'wait', title: status === '' ? '—' : status };
  }
}

const SHORT_LABELS: Readonly<Record<string, string>> = {
  not_found: 'Not found',
  wrong_receiver: 'Wrong account',
  duplicate: 'Duplicate',
  old_receipt: 'Old receipt',
  amount_mismatch: 'Short',
  invalid: 'Invalid',
};

export function checkShortLabel(check: CheckLike | null | undefined): string {
  if (isRetryingCheck(check)) return 'Not found · retrying';
  const status = checkStatusKey(check?.status);
  return Object.prototype.hasOwnProperty.call(SHORT_LABELS, status) ? SHORT_LABELS[status] : checkHeadline(check).title;
}

const FIXABLE = ['not_found', 'invalid', 'wrong_receiver', 'duplicate', 'old_receipt', 'amount_mismatch'];

export function checkNeedsFix(check: CheckLike | null | undefined): boolean {
  if (!check || check.editable !== true) return false;
  return FIXABLE.includes(checkStatusKey(check.status)) || isRetryingCheck(check);
}

export function maskAccount(account: unknown): string {
  const v = textOf(account);
  if (v === null) return '';
  return v.length > 4 ? `…${v.slice(-4)}` : v;
}

// ---- the date inside FT references -------------------------------------------------------------

const HOUR_MS = 3_600_000;
const DATE_SLACK_MS = 36 * HOUR_MS;

const pad = (n: number, width: number) => String(n).padStart(width, '0');

function timeOf(v: unknown): Date | null {
  if (v instanceof Date) return Number.isNaN(v.getTime()) ? null : v;
  if (typeof v === 'number') return Number.isFinite(v) ? new Date(v) : null;
  if (typeof v === 'string' && v.trim() !== '') {
    const d = new Date(v.trim());
    return Number.isNaN(d.getTime()) ? null : d;
  }
  return null;
}

// Day of the year of a local calendar date, 1 for 1 January.
function dayOfYear(d: Date): number {
  return Math.round((Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) - Date.UTC(d.getFullYear(), 0, 1)) / 86_400_000) + 1;
}

export function ftPrefixOf(d: Date): string {
  return `FT${pad(d.getFullYear() % 100, 2)}${pad(dayOfYear(d), 3)}`;
}

// Bank references FT + yy + day of year carry the transfer's date: a warning when it lies more
// than 36 hours from the payment (or now), else null.
export function referenceDateError(reference: unknown, paidAt?: unknown, now: () => Date = () => new Date()): string | null {
  const m = /^FT(\d{2})(\d{3})/.exec(normalizeReference(reference));
  if (!m) return null;
  const year = 2000 + Number(m[1]);
  const day = Number(m[2]);
  if (day < 1 || day > 366) return 'The date part of this reference is not a real day.';
  // Day 366 of a common year is 1 January of the next.
  const refDate = new Date(year, 0, day);
  const hasTime = paidAt !== undefined && paidAt !== null && paidAt !== '';
  const at = hasTime ? timeOf(paidAt) : now();
  if (!at || Number.isNaN(at.getTime())) return null;
  if (Math.abs(at.getTime() - refDate.getTime()) <= DATE_SLACK_MS) return null;
  const shown = formatDate(refDate);
  return `The date inside this reference is ${shown}. References from the payment day start ${ftPrefixOf(at)}.`;
}

// Two-digit hour and minute of a time text; null when it cannot be read.
export function clockTimeOf(v: unknown): string | null {
  const d = timeOf(v);
  return d ? formatTime(d) : null;
}
