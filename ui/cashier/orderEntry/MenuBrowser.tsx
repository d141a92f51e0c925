import { useState, type ReactNode } from 'react';
import { ChevronDown, SlidersHorizontal, X } from 'lucide-react';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Popover, PopoverContent, PopoverTrigger } from '../../components/ui/Popover';
import { SearchInput } from '../../components/ui/SearchInput';
import { mergeClassNames } from '../../data/classNames';
import type { DiningTable } from '../../services/tables';
import { ALL, TAKEAWAY, type CategoryEntry } from './cartRules';
import { activeFilterCount, tableLabel } from './entryRules';
import { matchesMedia } from './mediaQuery';

// Room for the filter panel: open from the start on screens that have it.
export const FILTERS_OPEN_QUERY = '(min-height: 620px) and (min-width: 768px)';

export interface MenuBrowserProps {
  searchQuery: string;
  onSearchChange: (q: string) => void;
  searchPlaceholder?: string;
  allTables: DiningTable[];
  selectedTable: string;
  onSelectTable: (t: string) => void;
  selectedMainCategory: string;
  onSelectMainCategory: (c: string) => void;
  mainCategories: CategoryEntry[];
  totalItemsCount: number;
  selectedSubCategory: string;
  onSelectSubCategory: (c: string) => void;
  subCategories: CategoryEntry[];
  totalSubItemsCount: number;
  showSubCategories: boolean;
  hideTableControls?: boolean;
}

const CHIP = 'h-10 rounded-full px-4';

interface PickerOption {
  id: string;
  on: boolean;
  content: ReactNode;
}

// A chip that opens a pop-up of choices; picking one closes it.
function PickerPopover({
  trigger,
  heading,
  text,
  width,
  gridClassName,
  optionClassName,
  options,
  onPick,
}: {
  trigger: ReactNode;
  heading: string;
  text: string;
  width: string;
  gridClassName: string;
  optionClassName: string;
  options: PickerOption[];
  onPick: (id: string) => void;
}) {
  const [open, setOpen] = useState(false);
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <Button variant="outline" className={mergeClassNames(CHIP, 'max-w-full justify-start')}>
          {trigger}
          <ChevronDown className="text-muted-foreground" aria-hidden />
        </Button>
      </PopoverTrigger>
      <PopoverContent align="start" className={mergeClassNames('p-3', width)}>
        <p className="font-semibold">{heading}</p>
        <p className="mb-3 text-sm text-muted-foreground">{text}</p>
        <div className={mergeClassNames('grid max-h-72 gap-2 overflow-y-auto', gridClassName)}>
          {options.map((o) => (
            <Button
              key={o.id}
              variant={o.on ? 'default' : 'outline'}
              aria-pressed={o.on}
              className={optionClassName}
              onClick={() => {
                onPick(o.id);
                setOpen(false);
              }}
            >
              {o.content}
            </Button>
          ))}
        </div>
      </PopoverContent>
    </Popover>
  );
}

interface CategoryPickerProps {
  tag: string;
  heading: string;
  text: string;
  entries: { id: string; label: string; count?: number }[];
  selected: string;
  onPick: (id: string) => void;
}

function CategoryPicker({ tag, heading, text, entries, selected, onPick }: CategoryPickerProps) {
  const current = entries.find((e) => e.id === selected) ?? entries[0];
  return (
    <PickerPopover
      trigger={
        <>
          <Badge variant="secondary">{tag}</Badge>
          <span className="truncate">{current.count === undefined ? current.label : `${current.label} · ${current.count}`}</span>
        </>
      }
      heading={heading}
      text={text}
      width="w-[min(28rem,calc(100vw-2rem))]"
      gridClassName="grid-cols-2 sm:grid-cols-3"
      optionClassName="h-auto min-h-11 flex-col items-start gap-0.5 py-2 text-left whitespace-normal"
      options={entries.map((e) => ({
        id: e.id,
        on: e.id === current.id,
        content: (
          <>
            <span className="line-clamp-2 break-words">{e.label}</span>
            {e.count !== undefined && <span className="text-xs opacity-75 tabular-nums">{e.count}</span>}
          </>
        ),
      }))}
      onPick={onPick}
    />
  );
}

function TablePicker({ tables, selectedTable, onSelectTable }: { tables: DiningTable[]; selectedTable: string; onSelectTable: (t: string) => void }) {
  return (
    <PickerPopover
      trigger={
        <>
          <span>{tableLabel(selectedTable) ?? 'Select table'}</span>
          <Badge variant="secondary" className="tabular-nums">
            {tables.length}
          </Badge>
        </>
      }
      heading="Dining tables"
      text="Tap a table number to assign it to this order."
      width="w-[min(22rem,calc(100vw-2rem))]"
      gridClassName="grid-cols-4"
      optionClassName="h-12 text-base tabular-nums"
      options={tables.map((t) => ({ id: t.number, on: t.number === selectedTable, content: t.number }))}
      onPick={onSelectTable}
    />
  );
}

function PulseDot() {
  return <span aria-hidden className="size-2 animate-pulse rounded-full bg-current" />;
}

export function MenuBrowser(props: MenuBrowserProps) {
  const {
    searchQuery,
    onSearchChange,
    searchPlaceholder = 'Search menu items, categories, or sub-items...',
    allTables,
    selectedTable,
    onSelectTable,
    selectedMainCategory,
    onSelectMainCategory,
    mainCategories,
    totalItemsCount,
    selectedSubCategory,
    onSelectSubCategory,
    subCategories,
    totalSubItemsCount,
    showSubCategories,
    hideTableControls = false,
  } = props;
  const [filtersOpen, setFiltersOpen] = useState(() => matchesMedia(FILTERS_OPEN_QUERY, false));
  const active = activeFilterCount({ selectedTable, hideTableControls, main: selectedMainCategory, sub: selectedSubCategory, showSubCategories });
  const takeaway = selectedTable === TAKEAWAY;
  const chosen = tableLabel(selectedTable);

  return (
    <section aria-label="Menu filters" className="flex shrink-0 flex-col gap-2">
      <div className="flex items-center gap-2">
        <div className="relative min-w-0 flex-1">
          <SearchInput
            value={searchQuery}
            onChange={(e) => onSearchChange(e.target.value)}
            placeholder={searchPlaceholder}
            aria-label="Search menu"
            className={searchQuery ? 'pr-11' : undefined}
          />
          {searchQuery && (
            <Button
              variant="ghost"
              size="icon"
              aria-label="Clear search"
              className="absolute top-1/2 right-1 -translate-y-1/2"
              onClick={() => onSearchChange('')}
            >
              <X aria-hidden />
            </Button>
          )}
        </div>
        <Button
          variant={filtersOpen ? 'secondary' : 'outline'}
          className="h-11"
          aria-expanded={filtersOpen}
          aria-label="Filters"
          onClick={() => setFiltersOpen((o) => !o)}
        >
          <SlidersHorizontal aria-hidden />
          <span className="hidden sm:inline">Filters</span>
          {active > 0 && (
            <Badge className="rounded-full px-1.5 tabular-nums" data-testid="filters-badge">
              {active}
            </Badge>
          )}
        </Button>
      </div>
      {/* Outside the filter panel: a short window starts with the panel closed, and the table
          is chosen for nearly every order. */}
      {!hideTableControls && (
        <div className="flex flex-wrap items-center gap-2" role="group" aria-label="Table">
          <Button variant={takeaway ? 'default' : 'outline'} aria-pressed={takeaway} className={CHIP} onClick={() => onSelectTable(takeaway ? '' : TAKEAWAY)}>
            {takeaway && <PulseDot />}
            Take Away
          </Button>
          {allTables.length > 0 && <TablePicker tables={allTables} selectedTable={selectedTable} onSelectTable={onSelectTable} />}
          {chosen && (
            <>
              <span className="hidden h-10 items-center gap-2 rounded-full bg-success/15 px-4 text-sm font-semibold whitespace-nowrap text-success xl:inline-flex" data-testid="chosen-table">
                <PulseDot />
                {chosen}
              </span>
              <Button variant="ghost" className={CHIP} onClick={() => onSelectTable('')}>
                Clear
              </Button>
            </>
          )}
        </div>
      )}
      {filtersOpen && (
        <div className="flex flex-wrap items-center gap-2 rounded-xl border bg-card p-2 shadow-sm">
          <CategoryPicker
            tag="Main"
            heading="Main categories"
            text="Choose what to show in the menu list."
            entries={[{ id: ALL, label: 'All categories', count: totalItemsCount }, ...mainCategories]}
            selected={selectedMainCategory}
            onPick={onSelectMainCategory}
          />
          {showSubCategories && (
            <CategoryPicker
              tag="Sub"
              heading="Sub categories"
              text="Further narrow the selection for fasting menus."
              entries={[{ id: ALL, label: 'All sub-items', count: totalSubItemsCount }, ...subCategories]}
              selected={selectedSubCategory}
              onPick={onSelectSubCategory}
            />
          )}
          <Button
            variant="ghost"
            className={CHIP}
            onClick={() => {
              onSelectMainCategory(ALL);
              if (showSubCategories) onSelectSubCategory(ALL);
            }}
          >
            Reset
          </Button>
        </div>
      )}
    </section>
  );
}
