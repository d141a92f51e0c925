// A payment's receipt-check status as a small coloured chip; a button when the row can open the check.
import type { KeyboardEvent, MouseEvent } from 'react';
import { mergeClassNames } from '../../data/classNames';
import { verificationStatusStyle, type StatusColour } from './referenceRules';

export const STATUS_COLOUR_CLASSES: Readonly<Record<StatusColour, string>> = {
  grey: 'bg-muted text-muted-foreground',
  green: 'bg-success/15 text-success',
  amber: 'bg-warning/15 text-warning',
  red: 'bg-destructive/15 text-destructive',
};

export interface VerificationStatusChipProps {
  status: unknown;
  reference?: string | null;
  className?: string;
  onClick?: () => void;
}

export function VerificationStatusChip({ status, reference, className, onClick }: VerificationStatusChipProps) {
  const style = verificationStatusStyle(status);
  if (!style) return null;
  const ref = typeof reference === 'string' ? reference.trim() : '';
  const tooltip = `${style.tooltip}${ref ? ` · ${ref}` : ''}${onClick ? ' — view check' : ''}`;
  const classes = mergeClassNames(
    'inline-flex items-center gap-1.5 rounded-full px-2 py-0.5 text-xs font-medium whitespace-nowrap',
    STATUS_COLOUR_CLASSES[style.colour],
    className,
  );
  const content = (
    <>
      <span aria-hidden className="size-1.5 shrink-0 rounded-full bg-current" />
      {style.label}
    </>
  );
  if (!onClick) {
    return (
      <span className={classes} title={tooltip}>
        {content}
      </span>
    );
  }
  // The chip usually sits in a clickable row: its own click and keys stay with the chip.
  const click = (e: MouseEvent<HTMLButtonElement>) => {
    e.stopPropagation();
    onClick();
  };
  const keyDown = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (e.key === 'Enter' || e.key === ' ') e.stopPropagation();
  };
  return (
    <button
      type="button"
      title={tooltip}
      onClick={click}
      onKeyDown={keyDown}
      className={mergeClassNames(
        classes,
        // A wider hit area than the chip shows, for fingers on the counter screen.
        "relative cursor-pointer outline-none after:absolute after:-inset-x-1 after:-inset-y-3 after:content-[''] hover:brightness-95 focus-visible:ring-2 focus-visible:ring-ring/60",
      )}
    >
      {content}
    </button>
  );
}
