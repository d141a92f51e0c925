// A row of pressed/unpressed buttons choosing one value (days, ranges, sort orders).
import { Button } from '../components/ui/Button';
import { mergeClassNames } from '../data/classNames';

export interface SegmentedChoiceProps<T extends string> {
  label: string;
  options: readonly { value: T; label: string }[];
  value: T;
  onChange: (value: T) => void;
  className?: string;
  buttonClassName?: string;
}

export function SegmentedChoice<T extends string>({ label, options, value, onChange, className, buttonClassName = 'h-10 px-4' }: SegmentedChoiceProps<T>) {
  return (
    <div role="group" aria-label={label} className={mergeClassNames('inline-flex rounded-lg border bg-muted p-1', className)}>
      {options.map((o) => {
        const pressed = value === o.value;
        return (
          <Button
            key={o.value}
            variant="ghost"
            aria-pressed={pressed}
            className={mergeClassNames(buttonClassName, pressed && 'bg-background text-foreground shadow-sm hover:bg-background')}
            onClick={() => onChange(o.value)}
          >
            {o.label}
          </Button>
        );
      })}
    </div>
  );
}
