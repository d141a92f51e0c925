import { forwardRef, useEffect, useState, type InputHTMLAttributes } from 'react';
import { Minus, Plus } from 'lucide-react';
import { mergeClassNames } from '../../data/classNames';
import { INPUT_CLASSES } from './Input';

type NativeInputProps = Omit<InputHTMLAttributes<HTMLInputElement>, 'value' | 'defaultValue' | 'onChange' | 'type' | 'min' | 'max' | 'step'>;

export interface NumberInputProps extends NativeInputProps {
  value: number | null;
  onValueChange: (value: number | null) => void;
  min?: number;
  max?: number;
  step?: number;
  // Digits allowed after the decimal point; 0 for whole numbers.
  decimals?: number;
  // Show the minus and plus buttons.
  steppers?: boolean;
  // Off: what is typed stays as typed (a minus too), so the form can refuse it with a sentence
  // instead of the field quietly bringing it into range.
  clamp?: boolean;
  decrementLabel?: string;
  incrementLabel?: string;
}

function formatNumber(value: number | null): string {
  return value === null || !Number.isFinite(value) ? '' : String(value);
}

function roundTo(value: number, decimals: number): number {
  const f = 10 ** decimals;
  return Math.round(value * f) / f;
}

export function clampNumber(value: number, min?: number, max?: number): number {
  let v = value;
  if (min !== undefined && v < min) v = min;
  if (max !== undefined && v > max) v = max;
  return v;
}

// Whether `text` may stand in the field while typing: digits, one point, a leading minus when negatives are allowed.
export function isPartialNumber(text: string, decimals: number, allowNegative: boolean): boolean {
  const sign = allowNegative ? '-?' : '';
  const fraction = decimals > 0 ? `(\\.\\d{0,${decimals}})?` : '';
  return new RegExp(`^${sign}\\d*${fraction}$`).test(text);
}

// Parses what was typed; null for an empty or unfinished entry such as "-" or ".".
export function parseNumber(text: string): number | null {
  if (!/\d/.test(text)) return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

// A numeric field that keeps what is typed while editing and settles the value (range, precision) on leaving it.
export const NumberInput = forwardRef<HTMLInputElement, NumberInputProps>(
  (
    {
      value,
      onValueChange,
      min,
      max,
      step = 1,
      decimals = 0,
      steppers = true,
      clamp = true,
      decrementLabel = 'Decrease',
      incrementLabel = 'Increase',
      className,
      disabled,
      onBlur,
      ...props
    },
    ref,
  ) => {
    const [text, setText] = useState(formatNumber(value));
    const allowNegative = !clamp || min === undefined || min < 0;

    // Follow changes made from outside without disturbing an entry that means the same number.
    useEffect(() => {
      setText((current) => (parseNumber(current) === value ? current : formatNumber(value)));
    }, [value]);

    const settle = (n: number | null): number | null => (n === null ? null : roundTo(clampNumber(n, min, max), decimals));

    const stepBy = (direction: 1 | -1) => {
      const base = parseNumber(text) ?? value ?? min ?? 0;
      const next = settle(base + direction * step);
      setText(formatNumber(next));
      onValueChange(next);
    };

    const atMin = value !== null && min !== undefined && value <= min;
    const atMax = value !== null && max !== undefined && value >= max;

    return (
      <div className={mergeClassNames('flex w-full items-center gap-1', className)}>
        {steppers && (
          <button
            type="button"
            tabIndex={-1}
            aria-label={decrementLabel}
            disabled={disabled || atMin}
            onClick={() => stepBy(-1)}
            className="inline-flex size-9 shrink-0 items-center justify-center rounded-md border border-input hover:bg-accent disabled:pointer-events-none disabled:opacity-50"
          >
            <Minus className="size-4" />
          </button>
        )}
        <input
          ref={ref}
          type="text"
          inputMode={decimals > 0 ? 'decimal' : 'numeric'}
          autoComplete="off"
          disabled={disabled}
          value={text}
          onChange={(e) => {
            const typed = e.target.value.replace(',', '.');
            if (!isPartialNumber(typed, decimals, allowNegative)) return;
            setText(typed);
            onValueChange(parseNumber(typed));
          }}
          onBlur={(e) => {
            if (!clamp) return onBlur?.(e);
            const settled = settle(parseNumber(text));
            setText(formatNumber(settled));
            if (settled !== value) onValueChange(settled);
            onBlur?.(e);
          }}
          className={mergeClassNames(INPUT_CLASSES, 'text-center tabular-nums')}
          {...props}
        />
        {steppers && (
          <button
            type="button"
            tabIndex={-1}
            aria-label={incrementLabel}
            disabled={disabled || atMax}
            onClick={() => stepBy(1)}
            className="inline-flex size-9 shrink-0 items-center justify-center rounded-md border border-input hover:bg-accent disabled:pointer-events-none disabled:opacity-50"
          >
            <Plus className="size-4" />
          </button>
        )}
      </div>
    );
  },
);
NumberInput.displayName = 'NumberInput';
