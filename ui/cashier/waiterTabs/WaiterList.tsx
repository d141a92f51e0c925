// The waiters to pick from: searchable, sorted by what they owe or by name.
import { useMemo, useState } from 'react';
import { Card, CardContent } from '../../components/ui/Card';
import { SearchInput } from '../../components/ui/SearchInput';
import { mergeClassNames } from '../../data/classNames';
import { SegmentedChoice } from '../SegmentedChoice';
import { filterWaiters, initialsOf, roleLabel, sortWaiters, type OwedByEmployee, type Waiter, type WaiterSort } from './waiterTabsRules';

export interface WaiterListProps {
  employees: readonly Waiter[];
  selectedId: string;
  onSelect: (id: string) => void;
  owedByEmployee: OwedByEmployee;
  formatCurrency: (value: unknown) => string;
}

const SORTS: { value: WaiterSort; label: string }[] = [
  { value: 'owed', label: 'Owes most' },
  { value: 'name', label: 'A–Z' },
];

export function WaiterList({ employees, selectedId, onSelect, owedByEmployee, formatCurrency }: WaiterListProps) {
  const [search, setSearch] = useState('');
  const [sort, setSort] = useState<WaiterSort>('owed');
  const shown = useMemo(() => sortWaiters(filterWaiters(employees, search), sort, owedByEmployee), [employees, search, sort, owedByEmployee]);

  return (
    <Card className="flex min-h-0 flex-col">
      <CardContent className="flex min-h-0 flex-1 flex-col gap-3 p-3">
        <SearchInput placeholder="Search waiters" aria-label="Search waiters" value={search} onChange={(e) => setSearch(e.target.value)} />
        <SegmentedChoice label="Sort waiters" options={SORTS} value={sort} onChange={setSort} className="grid grid-cols-2 gap-1" buttonClassName="h-10" />
        {shown.length === 0 ? (
          <p className="py-8 text-center text-sm text-muted-foreground">No waiters match your search.</p>
        ) : (
          <ul aria-label="Waiters" className="-mx-1 flex min-h-0 flex-1 flex-col gap-1 overflow-y-auto px-1">
            {shown.map((w) => {
              const owed = owedByEmployee[w.id];
              const owes = !!owed && owed.count > 0;
              const selected = w.id === selectedId;
              return (
                <li key={w.id}>
                  <button
                    type="button"
                    aria-pressed={selected}
                    onClick={() => onSelect(w.id)}
                    className={mergeClassNames(
                      'flex min-h-16 w-full items-center gap-3 rounded-lg border border-transparent px-3 py-2 text-left transition-colors hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring/60 focus-visible:outline-none',
                      selected && 'border-primary/40 bg-primary/10 hover:bg-primary/10',
                    )}
                  >
                    <span aria-hidden className="flex size-10 shrink-0 items-center justify-center rounded-full bg-muted text-sm font-semibold">
                      {initialsOf(w.full_name)}
                    </span>
                    <span className="min-w-0 flex-1">
                      <span className="line-clamp-2 font-medium break-words">{w.full_name || w.id}</span>
                      <span className="flex items-center gap-1.5 text-xs text-muted-foreground">
                        <span aria-hidden className={mergeClassNames('size-2 rounded-full', w.is_active ? 'bg-success' : 'bg-muted-foreground/40')} />
                        {roleLabel(w.role)}
                      </span>
                    </span>
                    <span className="shrink-0 text-right">
                      {owes ? (
                        <>
                          <span className="block font-semibold tabular-nums">{formatCurrency(owed.total)}</span>
                          <span className="block text-xs font-medium text-amber-600">{owed.count} open</span>
                        </>
                      ) : (
                        <span className="text-muted-foreground">—</span>
                      )}
                    </span>
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </CardContent>
    </Card>
  );
}
