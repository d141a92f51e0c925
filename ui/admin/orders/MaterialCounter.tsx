// A count with large minus and plus buttons, kept within min and max.
import { Minus, Plus } from 'lucide-react';
import { mergeClassNames } from '../../data/classNames';
import { Button } from '../../components/ui/Button';

export interface MaterialCounterProps {
  value: number;
  min: number;
  max?: number;
  onChange: (value: number) => void;
  disabled?: boolean;
  label: string;
  danger?: boolean;
}

export function MaterialCounter({ value, min, max, onChange, disabled = false, label, danger = false }: MaterialCounterProps) {
  const atMin = value <= min;
  const atMax = max !== undefined && value >= max;
  const step = (to: number) => onChange(Math.min(max ?? Infinity, Math.max(min, to)));
  const buttonLook = mergeClassNames(
    'size-11 rounded-lg',
    danger && 'border-red-300 text-red-700 hover:bg-red-50 hover:text-red-800 dark:border-red-800 dark:text-red-400 dark:hover:bg-red-950',
  );
  return (
    <div className="inline-flex items-center gap-2" role="group" aria-label={label}>
      <Button type="button" variant="outline" size="icon" className={buttonLook} aria-label={`Fewer ${label}`} disabled={disabled || atMin} onClick={() => step(value - 1)}>
        <Minus />
      </Button>
      <span
        aria-live="polite"
        data-testid="counter-value"
        className={mergeClassNames('min-w-8 text-center text-lg font-bold tabular-nums', danger && value > 0 && 'text-red-600 dark:text-red-400')}
      >
        {value}
      </span>
      <Button type="button" variant="outline" size="icon" className={buttonLook} aria-label={`More ${label}`} disabled={disabled || atMax} onClick={() => step(value + 1)}>
        <Plus />
      </Button>
    </div>
  );
}
