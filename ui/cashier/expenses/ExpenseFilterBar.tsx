import { RefreshCw } from 'lucide-react';
import { Button } from '../../components/ui/Button';
import { Input } from '../../components/ui/Input';
import { OptionSelect, type SelectOption } from '../../components/ui/Select';
import { SearchInput } from '../../components/ui/SearchInput';

export type SavedExpenseFilter = 'today' | 'yesterday' | 'all' | 'custom';
export type CustomDateMode = 'specific' | 'range';

const SAVED_FILTERS: SelectOption<SavedExpenseFilter>[] = [
  { value: 'today', label: 'Today' },
  { value: 'yesterday', label: 'Yesterday' },
  { value: 'all', label: 'All time' },
  { value: 'custom', label: 'Custom' },
];

const CUSTOM_MODES: SelectOption<CustomDateMode>[] = [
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
      <SearchInput
        type="search"
        containerClassName="sm:min-w-[14rem] sm:flex-1"
        placeholder="Search item..."
        value={props.search ?? ''}
        onChange={(e) => props.onSearchChange(e.target.value)}
      />
      <OptionSelect label="Show expenses of" value={saved} options={SAVED_FILTERS} onChange={props.onSavedFilterChange} className="sm:w-40" />
      {saved === 'custom' && (
        <>
          <OptionSelect label="Custom dates" value={mode} options={CUSTOM_MODES} onChange={props.onCustomModeChange} className="sm:w-40" />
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
