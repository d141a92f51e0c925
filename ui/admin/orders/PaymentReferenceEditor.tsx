// A payment's transaction reference inside a list row: shown, added or corrected in place and sent
// for a new receipt check. Its clicks and keys stay out of the row around it.
import { useState, type KeyboardEvent, type MouseEvent, type SyntheticEvent } from 'react';
import { Check, Loader2, Lock, Pencil, X } from 'lucide-react';
import { Button } from '../../components/ui/Button';
import { Input } from '../../components/ui/Input';
import { useAuth } from '../../data/AuthProvider';
import { mergeClassNames } from '../../data/classNames';
import { notify } from '../../data/notify';
import { paymentsAdapter } from '../../services/payments';
import { referenceFormatError } from '../../cashier/public';
import { fixFailureText, fixPatchOf, fixReferenceToSend, fixToastOf, fixUserOf, isFinalVerification, statusKey, type ReferencePatch } from './referenceFix';

export interface ReferencePayment {
  id?: unknown;
  status?: unknown;
  reference?: unknown;
  verification_status?: unknown;
  [member: string]: unknown;
}

export interface PaymentReferenceEditorProps {
  payment: ReferencePayment;
  provider: string | null | undefined;
  label?: string;
  onSaved: (paymentId: string, patch: ReferencePatch) => void;
}

const refText = (v: unknown) => (typeof v === 'string' ? v.trim() : typeof v === 'number' ? String(v) : '');
const idText = (v: unknown) => (typeof v === 'string' ? v.trim() : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');

export function referenceEditable(payment: ReferencePayment, provider: string | null | undefined): boolean {
  return !!provider && statusKey(payment.status) === 'paid' && !isFinalVerification(payment.verification_status);
}

const stop = (e: SyntheticEvent) => e.stopPropagation();

export function PaymentReferenceEditor({ payment, provider, label, onSaved }: PaymentReferenceEditorProps) {
  const { user } = useAuth();
  const [editing, setEditing] = useState(false);
  const [typed, setTyped] = useState('');
  const [saving, setSaving] = useState(false);

  const current = refText(payment.reference);
  const editable = referenceEditable(payment, provider);
  const normalized = fixReferenceToSend(typed);
  const formatError = editing ? referenceFormatError({ verification_provider: provider }, typed) : null;
  // Against the reference as stored: one kept in another form is sent again, normalised.
  const unchanged = normalized === current;

  const save = async () => {
    if (saving || normalized === '' || formatError) return;
    if (unchanged && statusKey(payment.verification_status) === '') {
      setEditing(false);
      return;
    }
    setSaving(true);
    try {
      const id = idText(payment.id);
      const answer = await paymentsAdapter.fixReference(id, normalized, fixUserOf(user));
      notify.success(fixToastOf(answer, unchanged));
      onSaved(id, fixPatchOf(answer, normalized));
      setEditing(false);
    } catch (error) {
      notify.error(fixFailureText(error));
    } finally {
      setSaving(false);
    }
  };

  if (!editable && current === '') return null;

  const labelPart = label ? <span className="text-muted-foreground">{label}</span> : null;

  if (!editable) {
    return (
      <span className="inline-flex max-w-full items-center gap-1 text-xs" title="Check accepted; ask the owner to change it">
        {labelPart}
        <span className="truncate font-mono">{current}</span>
        {isFinalVerification(payment.verification_status) && <Lock aria-label="Locked" className="size-3 shrink-0 text-muted-foreground" />}
      </span>
    );
  }

  if (!editing) {
    const start = (e: MouseEvent) => {
      e.stopPropagation();
      setTyped(current);
      setEditing(true);
    };
    return (
      <button
        type="button"
        title={current ? 'Edit the transaction reference' : 'Add the transaction reference'}
        onClick={start}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') e.stopPropagation();
        }}
        className="-mx-1 inline-flex min-h-8 max-w-full items-center gap-1 rounded-md px-1 text-xs outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring/60"
      >
        {labelPart}
        {current ? <span className="truncate font-mono">{current}</span> : <em className="text-muted-foreground">Add reference</em>}
        <Pencil aria-hidden className="size-3 shrink-0 text-muted-foreground" />
      </button>
    );
  }

  const keyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      e.stopPropagation();
      void save();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      setEditing(false);
    }
  };
  const saveTitle = unchanged ? 'Check again' : 'Save & check';

  return (
    <span className="flex flex-col gap-1" onClick={stop} onKeyDown={stop}>
      <span className="flex items-center gap-1">
        <Input
          autoFocus
          aria-label="Transaction reference"
          placeholder="Reference"
          spellCheck={false}
          autoComplete="off"
          autoCorrect="off"
          value={typed}
          aria-invalid={formatError ? true : undefined}
          onChange={(e) => setTyped(e.target.value.toUpperCase())}
          onKeyDown={keyDown}
          className={mergeClassNames('h-9 w-40 font-mono text-sm uppercase', formatError && 'border-destructive')}
        />
        <Button
          type="button"
          size="icon"
          title={saveTitle}
          aria-label={saveTitle}
          disabled={saving || normalized === '' || formatError !== null}
          onClick={() => void save()}
        >
          {saving ? <Loader2 aria-hidden className="animate-spin" /> : <Check aria-hidden />}
        </Button>
        <Button type="button" size="icon" variant="ghost" title="Cancel" aria-label="Cancel" onClick={() => setEditing(false)}>
          <X aria-hidden />
        </Button>
      </span>
      {formatError && <span className="max-w-64 text-xs text-destructive">{formatError}</span>}
    </span>
  );
}
