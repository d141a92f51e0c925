// Today or yesterday for the figures and the recent payments.
import { Button } from '../../components/ui/Button';
import { mergeClassNames } from '../../data/classNames';
import type { StatsRange } from './dashboardTypes';

export interface StatsDaySelectorProps {
  statsRange: StatsRange;
  setStatsRange: (range: StatsRange) => void;
}

const DAYS: { value: StatsRange; label: string }[] = [
  { value: 'today', label: 'Today' },
  { value: 'yesterday', label: 'Yesterday' },
];

export function StatsDaySelector({ statsRange, setStatsRange }: StatsDaySelectorProps) {
  return (
    <div role="group" aria-label="Stats day" className="inline-flex rounded-lg border bg-muted p-1">
      {DAYS.map((d) => {
        const pressed = statsRange === d.value;
        return (
          <Button
            key={d.value}
            variant="ghost"
            aria-pressed={pressed}
            className={mergeClassNames('h-10 px-4', pressed && 'bg-background text-foreground shadow-sm hover:bg-background')}
            onClick={() => setStatsRange(d.value)}
          >
            {d.label}
          </Button>
        );
      })}
    </div>
  );
}
