// A labelled text field of the staff forms, with its error under it.
import type { InputHTMLAttributes } from 'react';
import { Input } from '../../components/ui/Input';
import { Label } from '../../components/ui/Label';

export interface FieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'onChange' | 'value'> {
  id: string;
  label: string;
  value: string;
  onChange: (value: string) => void;
  error?: string;
  hint?: string;
}

export function Field({ id, label, value, onChange, error, hint, ...rest }: FieldProps) {
  const note = error ? `${id}-error` : hint ? `${id}-hint` : undefined;
  return (
    <div className="space-y-2">
      <Label htmlFor={id}>{label}</Label>
      <Input
        id={id}
        className="h-11"
        value={value}
        onChange={(e) => onChange(e.target.value)}
        aria-invalid={error ? true : undefined}
        aria-describedby={note}
        {...rest}
      />
      {error ? (
        <p id={note} className="text-sm text-destructive">
          {error}
        </p>
      ) : hint ? (
        <p id={note} className="text-xs text-muted-foreground">
          {hint}
        </p>
      ) : null}
    </div>
  );
}
