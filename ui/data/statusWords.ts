// The words a stored order, line or payment may carry when it has ended without counting: both
// spellings of cancelled from the cloud and older tills, and the words that mean the same to a
// day's counts (a refunded order took no money in the end). Every test of those states reads
// these, so two screens never disagree on what was cancelled or voided.
export const CANCELLED_SPELLINGS = ['cancelled', 'canceled'] as const;
export const VOIDED_STATUSES = ['cancelled', 'canceled', 'voided', 'void', 'deleted', 'refunded'] as const;

// The same lists for a query's IN (...), the column or member already trimmed and lower-cased.
export const CANCELLED_SPELLINGS_SQL = `(${CANCELLED_SPELLINGS.map((s) => `'${s}'`).join(', ')})`;
export const VOIDED_STATUSES_SQL = `(${VOIDED_STATUSES.map((s) => `'${s}'`).join(', ')})`;

function statusWord(v: unknown): string {
  return typeof v === 'string' ? v.trim().toLowerCase() : '';
}

export function isCancelledStatus(v: unknown): boolean {
  return (CANCELLED_SPELLINGS as readonly string[]).includes(statusWord(v));
}

// Cancelled, voided, deleted or refunded: left out of the day's orders and counted as voided.
export function isVoidedStatus(v: unknown): boolean {
  return (VOIDED_STATUSES as readonly string[]).includes(statusWord(v));
}
