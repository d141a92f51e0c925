// Pieces both filter panels share: a titled group, radio-like choices and a date field.
import type { ReactNode } from 'react';
import { Input } from '../../components/ui/Input';
import { Label } from '../../components/ui/Label';
import { Button } from '../../components/ui/Button';
import { mergeClassNames } from '../../data/classNames';

export function FilterGroup({ id, title, highlighted, children }: { id: string; title: string; highlighted?: boolean; children: ReactNode }) {
  return (
    <section role="group" aria-labelledby={id} className="flex flex-col gap-2">
      <h3 id={id} className={mergeClassNames('text-sm font-semibold text-muted-foreground', highlighted && 'text-primary')}>
        {title}
      </h3>
      {children}
    </section>
  );
}

// A full-width toggle, at least 44 px tall, with an optional count on the right.
export function ChoiceButton({
  label,
  pressed,
  count,
  onPress,
}: {
  label: string;
  pressed: boolean;
  count?: number;
  onPress: () => void;
}) {
  return (
    <Button
      type="button"
      variant={pressed ? 'secondary' : 'ghost'}
      aria-pressed={pressed}
      className={mergeClassNames('h-11 w-full justify-between px-3', pressed && 'font-semibold ring-1 ring-primary/40')}
      onClick={onPress}
    >
      <span className="truncate">{label}</span>
      {count !== undefined && <span className="tabular-nums text-muted-foreground">{count}</span>}
    </Button>
  );
}

export interface DayFilterProps {
  selectedDate: string;
  onDateChange: (key: string) => void;
  lookbackDays: number | null;
  countsByDate: Record<string, number>;
  totalVisible: number;
}

export interface Choice {
  value: string;
  label: string;
}

export function StatusChoices({
  id,
  choices,
  value,
  onChange,
  counts,
}: {
  id: string;
  choices: readonly Choice[];
  value: string;
  onChange: (value: string) => void;
  counts?: Record<string, number>;
}) {
  return (
    <FilterGroup id={id} title="Status">
      <div className="flex flex-col gap-1">
        {choices.map((c) => (
          <ChoiceButton key={c.value} label={c.label} count={counts ? (counts[c.value] ?? 0) : undefined} pressed={value === c.value} onPress={() => onChange(c.value)} />
        ))}
      </div>
    </FilterGroup>
  );
}

export function DateField(props: { id: string; label: string; value: string; min?: string; max?: string; highlighted: boolean; onChange: (value: string) => void }) {
  return (
    <div className="flex flex-col gap-2">
      <Label htmlFor={props.id}>{props.label}</Label>
      <Input
        id={props.id}
        type="date"
        className={mergeClassNames('h-11', props.highlighted && 'border-primary ring-1 ring-primary/40')}
        value={props.value}
        min={props.min}
        max={props.max}
        onChange={(e) => props.onChange(e.target.value)}
      />
    </div>
  );
}
