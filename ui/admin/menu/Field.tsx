// A labelled form control with its hint and its error, tied together for screen readers.
import type { ReactNode } from 'react';
import { Button } from '../../components/ui/Button';
import { DialogFooter } from '../../components/ui/Dialog';
import { Label } from '../../components/ui/Label';
import { mergeClassNames } from '../../data/classNames';

export interface FieldProps {
  id: string;
  label: string;
  error?: string;
  hint?: string;
  className?: string;
  children: ReactNode;
}

export function fieldAria(id: string, error?: string) {
  return { id, 'aria-invalid': error ? true : undefined, 'aria-describedby': error ? `${id}-error` : undefined } as const;
}

export function Field({ id, label, error, hint, className, children }: FieldProps) {
  return (
    <div className={mergeClassNames('space-y-1.5', className)}>
      <Label htmlFor={id}>{label}</Label>
      {children}
      {hint && !error && <p className="text-xs text-muted-foreground">{hint}</p>}
      {error && (
        <p id={`${id}-error`} className="text-sm text-destructive">
          {error}
        </p>
      )}
    </div>
  );
}

// A failure of the whole form (the cloud's refusal, no answer).
export function FormError({ message }: { message: string | null }) {
  if (!message) return null;
  return (
    <p role="alert" className="rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm text-destructive">
      {message}
    </p>
  );
}

// A dialog's form: Enter submits, the page checks the fields itself.
export function DialogForm({ className, onSubmit, children }: { className?: string; onSubmit: () => void; children: ReactNode }) {
  return (
    <form
      className={className}
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit();
      }}
    >
      {children}
    </form>
  );
}

export function DialogActions({ busy, submitLabel, onCancel, className }: { busy: boolean; submitLabel: string; onCancel: () => void; className?: string }) {
  return (
    <DialogFooter className={className}>
      <Button type="button" variant="outline" size="lg" onClick={onCancel} disabled={busy}>
        Cancel
      </Button>
      <Button type="submit" size="lg" disabled={busy}>
        {busy ? 'Saving…' : submitLabel}
      </Button>
    </DialogFooter>
  );
}
