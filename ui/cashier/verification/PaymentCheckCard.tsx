// One receipt check explained: what the provider answered, what is wrong, and the form that sends
// a corrected reference. Free of screen state: the cashier home and the payments page both use it.
import { formatDateTime } from '../../data/dateTime';
import { useState } from 'react';
import { AlertTriangle, CheckCircle2, Clock, Lock, XCircle } from 'lucide-react';
import { Button } from '../../components/ui/Button';
import { Card } from '../../components/ui/Card';
import { mergeClassNames } from '../../data/classNames';
import {
  checkHeadline,
  clockTimeOf,
  maskAccount,
  referenceDateError,
  type CheckTone,
  type VerificationCheck,
} from './referenceRules';
import { ReferenceEntry, useReferenceDraft, type FixHandler } from './ReferenceEntry';

export const TONE_CLASSES: Readonly<Record<CheckTone, string>> = {
  ok: 'text-success',
  warn: 'text-warning',
  bad: 'text-destructive',
  wait: 'text-muted-foreground',
};

const TONE_ICONS = { ok: CheckCircle2, warn: AlertTriangle, bad: XCircle, wait: Clock } as const;

export interface PaymentCheckCardProps {
  check: VerificationCheck;
  paidAt?: string | null;
  formatCurrency: (amount: number) => string;
  onFix: FixHandler;
  compact?: boolean;
  // The clock for "Today" and the date rule; tests set it.
  now?: () => Date;
}

const joinBlank = (...parts: (string | null | undefined)[]) => parts.filter((p) => p && p.trim() !== '').join(' ');

function detailSentence(check: VerificationCheck, formatCurrency: (n: number) => string): string | null {
  switch (check.status) {
    case 'duplicate':
      if (check.duplicate_of_orders.length === 0) return null;
      return `Same reference as order ${check.duplicate_of_orders.map((n) => `#${n}`).join(', ')}. If one transfer paid both, settle them together next time.`;
    case 'amount_mismatch':
      if (check.provider_amount === null || check.expected_amount === null) return null;
      return `Receipt is ${formatCurrency(check.provider_amount)}, the bill is ${formatCurrency(check.expected_amount)}.`;
    case 'wrong_receiver':
      if (check.receiver_name === null && check.receiver_account === null) return null;
      return `Paid to ${joinBlank(check.receiver_name ?? '?', maskAccount(check.receiver_account))}, not ${joinBlank(
        check.expected_receiver_name ?? 'your account',
        maskAccount(check.expected_receiver_account),
      )}.`;
    default:
      return null;
  }
}

function receiptTime(v: string | null, now: Date): string {
  if (v === null) return '—';
  const d = new Date(v);
  if (Number.isNaN(d.getTime())) return '—';
  if (d.toDateString() === now.toDateString()) return `Today ${clockTimeOf(d)}`;
  return formatDateTime(d);
}

export function PaymentCheckCard({ check, paidAt, formatCurrency, onFix, compact = false, now = () => new Date() }: PaymentCheckCardProps) {
  const draft = useReferenceDraft(check.reference, onFix);
  const [showDetails, setShowDetails] = useState(!compact);

  const headline = checkHeadline(check);
  const HeadIcon = TONE_ICONS[headline.tone];
  const provider = check.provider_label ?? '—';
  const detail = detailSentence(check, formatCurrency);
  const dateWarning =
    check.status === 'verified' ? null : referenceDateError(check.reference, paidAt || check.payments[0]?.paid_at || check.created_at, now);
  const nextTry = check.next_attempt_at ? clockTimeOf(check.next_attempt_at) : null;
  const tries =
    check.status === 'pending' && check.attempts > 0
      ? `Tried ${check.attempts} of ${check.max_attempts ?? '—'} times${nextTry ? ` · next try ${nextTry}` : ''}`
      : null;
  const hasDetails = check.provider_amount !== null || check.receiver_name !== null;
  // Payments settled with one transfer share the check and each carry its history: show it once.
  const histories = new Set<string>();
  const earlier = check.payments.flatMap((p) => {
    const key = JSON.stringify(p.reference_history);
    if (histories.has(key)) return [];
    histories.add(key);
    return p.reference_history;
  });

  const inputId = `ref-fix-${check.id}`;

  return (
    <Card className="flex flex-col gap-3 p-4 text-sm">
      <div className="text-xs font-medium text-muted-foreground">Payment check · {provider}</div>
      <div className={mergeClassNames('flex items-start gap-2 text-base font-semibold', TONE_CLASSES[headline.tone])}>
        <HeadIcon aria-hidden className="mt-0.5 size-5 shrink-0" />
        <span>{headline.title}</span>
      </div>
      {detail && <p>{detail}</p>}
      {dateWarning && (
        <p className="rounded-md bg-warning/10 px-3 py-2 text-warning">
          {dateWarning} Check the customer's SMS.
        </p>
      )}
      {tries && <p className="text-muted-foreground">{tries}</p>}

      {hasDetails && compact && (
        <Button type="button" variant="link" className="h-11 self-start px-0" aria-expanded={showDetails} onClick={() => setShowDetails((v) => !v)}>
          {showDetails ? 'Hide' : 'See'} what {check.provider_label ?? 'the bank'} returned
        </Button>
      )}
      {hasDetails && showDetails && (
        <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1">
          <dt className="text-muted-foreground">Receipt amount</dt>
          <dd>
            {check.provider_amount !== null ? formatCurrency(check.provider_amount) : '—'}
            {check.expected_amount !== null && ` (bill ${formatCurrency(check.expected_amount)})`}
          </dd>
          <dt className="text-muted-foreground">Paid to</dt>
          <dd>{joinBlank(check.receiver_name ?? '—', maskAccount(check.receiver_account))}</dd>
          <dt className="text-muted-foreground">From</dt>
          <dd>{joinBlank(check.payer_name ?? '—', maskAccount(check.payer_account))}</dd>
          <dt className="text-muted-foreground">Receipt time</dt>
          <dd>{receiptTime(check.provider_date, now())}</dd>
        </dl>
      )}

      {check.editable ? (
        <form className="flex flex-col gap-2" onSubmit={draft.submit}>
          <ReferenceEntry id={inputId} draft={draft} savingLabel="Checking…" />
          {check.format_hint && <p className="text-xs text-muted-foreground">{check.format_hint}. The old reference stays in the owner's history.</p>}
        </form>
      ) : (
        <p className="flex items-center gap-2 font-mono">
          <Lock aria-hidden className="size-4 shrink-0 text-muted-foreground" />
          <span>
            {check.reference || '—'}
            <span className="font-sans text-muted-foreground"> · locked once accepted</span>
          </span>
        </p>
      )}

      {earlier.length > 0 && (
        <p className="text-xs text-muted-foreground">
          Earlier:{' '}
          {earlier.map((h, i) => (
            <span key={`${h.reference}-${i}`}>
              {i > 0 && ', '}
              <s className="font-mono">{h.reference}</s>
              {h.changed_by_name && ` (${h.changed_by_name})`}
            </span>
          ))}
        </p>
      )}
    </Card>
  );
}
