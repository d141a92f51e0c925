import { RefreshCw, Search } from 'lucide-react';
import { Button } from '../../components/ui/Button';
import { Input } from '../../components/ui/Input';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../../components/ui/Select';

export type SavedExpenseFilter = 'today' | 'yesterday' | 'all' | 'custom';
export type CustomDateMode = 'specific' | 'range';

const SAVED_FILTERS: { value: SavedExpenseFilter; label: string }[] = [
  { value: 'today', label: 'Today' },
  { value: 'yesterday', label: 'Yesterday' },
  { value: 'all', label: 'All time' },
  { value: 'custom', label: 'Custom' },
];

const CUSTOM_MODES: { value: CustomDateMode; label: string }[] = [
  { value: 'specific', label: 'Specific date' },
  { value: 'range', label: 'Date range' },
];

export interface ExpenseFilterBarProps {
  savedFilter: SavedExpenseFilter;
  onSavedFilterChange: (value: SavedExpenseFilter) => void;
  customMode: CustomDateMode;
  onCustomModeChange: (value: CustomDateMode) => void;
  customDate: string;
  onCustomDateChange: (value: string) => void;
  customFrom: string;
  onCustomFromChange: (value: string) => void;
  customTo: string;
  onCustomToChange: (value: string) => void;
  search: string;
  onSearchChange: (value: string) => void;
  onRefresh: () => void;
}

const DATE_FIELD = 'h-11 w-auto min-w-[10rem]';

export function ExpenseFilterBar(props: ExpenseFilterBarProps) {
  const saved = SAVED_FILTERS.some((f) => f.value === props.savedFilter) ? props.savedFilter : 'today';
  const mode: CustomDateMode = props.customMode === 'range' ? 'range' : 'specific';
  return (
    <div className="flex flex-col gap-2 sm:flex-row sm:flex-wrap sm:items-center">
      <div className="relative sm:min-w-[14rem] sm:flex-1">
        <Search className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-muted-foreground" aria-hidden />
        <Input
          type="search"
          className="h-11 pl-9"
          placeholder="Search item..."
          value={props.search ?? ''}
          onChange={(e) => props.onSearchChange(e.target.value)}
        />
      </div>
      <OptionSelect label="Show expenses of" value={saved} options={SAVED_FILTERS} onChange={props.onSavedFilterChange} />
      {saved === 'custom' && (
        <>
          <OptionSelect label="Custom dates" value={mode} options={CUSTOM_MODES} onChange={props.onCustomModeChange} />
          {mode === 'specific' ? (
            <Input type="date" aria-label="Date" className={DATE_FIELD} value={props.customDate ?? ''} onChange={(e) => props.onCustomDateChange(e.target.value)} />
          ) : (
            <div className="flex items-center gap-2">
              <Input type="date" aria-label="From date" className={DATE_FIELD} value={props.customFrom ?? ''} onChange={(e) => props.onCustomFromChange(e.target.value)} />
              <span className="text-sm text-muted-foreground">to</span>
              <Input type="date" aria-label="To date" className={DATE_FIELD} value={props.customTo ?? ''} onChange={(e) => props.onCustomToChange(e.target.value)} />
            </div>
          )}
        </>
      )}
      <Button type="button" variant="outline" size="icon" className="size-11 shrink-0" title="Refresh" aria-label="Refresh" onClick={props.onRefresh}>
        <RefreshCw />
      </Button>
    </div>
  );
}

function OptionSelect<T extends string>({ label, value, options, onChange }: { label: string; value: T; options: { value: T; label: string }[]; onChange: (v: T) => void }) {
  return (
    <Select value={value} onValueChange={(v) => onChange(v as T)}>
      <SelectTrigger aria-label={label} className="h-11 sm:w-40">
        <SelectValue />
      </SelectTrigger>
      <SelectContent>
        {options.map((o) => (
          <SelectItem key={o.value} value={o.value}>
            {o.label}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}
