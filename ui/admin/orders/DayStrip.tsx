// Picks the business day the lists show: today, the previous days the role may see, or all.
import type { ReactNode } from 'react';
import { currentBusinessDate, currentBusinessDayKey } from '../../data/businessDay';
import { ChoiceButton, FilterGroup, type DayFilterProps } from './filterParts';
import { shiftDateKey, shortDayLabel } from './orderListRules';

export interface DayStripProps extends DayFilterProps {
  id: string;
}

const MAX_PREVIOUS_DAYS = 6;

export interface DayEntry {
  key: string;
  label: string;
  count: number;
}

export function dayEntries(lookbackDays: number | null, countsByDate: Record<string, number>, totalVisible: number): DayEntry[] {
  const count = (key: string) => countsByDate[key] ?? 0;
  const entries: DayEntry[] = [{ key: 'today', label: 'Today', count: count(currentBusinessDayKey()) }];
  const previous = lookbackDays === null ? MAX_PREVIOUS_DAYS : Math.min(Math.max(0, Math.floor(lookbackDays)), MAX_PREVIOUS_DAYS);
  const base = currentBusinessDate();
  for (let n = 1; n <= previous; n++) {
    const key = shiftDateKey(base, n);
    entries.push({ key, label: n === 1 ? 'Yesterday' : shortDayLabel(key), count: count(key) });
  }
  entries.push({ key: 'all', label: lookbackDays === null ? 'All' : 'All visible', count: totalVisible });
  return entries;
}

export function lookbackNote(lookbackDays: number | null): string | null {
  if (lookbackDays === null) return null;
  if (lookbackDays <= 0) return 'Your role can see today only';
  return `Your role can see the last ${Math.floor(lookbackDays) + 1} days`;
}

export function DayStrip({ id, selectedDate, onDateChange, lookbackDays, countsByDate, totalVisible }: DayStripProps) {
  const note = lookbackNote(lookbackDays);
  return (
    <FilterGroup id={id} title="Day">
      <div className="flex flex-col gap-1">
        {dayEntries(lookbackDays, countsByDate, totalVisible).map((e) => (
          <ChoiceButton key={e.key} label={e.label} count={e.count} pressed={selectedDate === e.key} onPress={() => onDateChange(e.key)} />
        ))}
      </div>
      {note && <p className="text-xs text-muted-foreground">{note}</p>}
    </FilterGroup>
  );
}

// The side panel of a list page: the day strip first, then the page's own filters.
export function DayFilterPanel({ label, dayId, day, children }: { label: string; dayId: string; day: DayFilterProps; children: ReactNode }) {
  return (
    <aside aria-label={label} className="flex w-full shrink-0 flex-col gap-4 lg:w-60">
      <DayStrip id={dayId} {...day} />
      {children}
    </aside>
  );
}
