// The dispatch step that says which plates and bowls go out with the courier. The quantities are
// totals for the order; what already came back or was lost cannot be unsent from here.
import { useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Minus, Package, Plus } from 'lucide-react';
import { mergeClassNames } from '../../data/classNames';
import { Button } from '../../components/ui/Button';
import { Input } from '../../components/ui/Input';
import {
  addableItems,
  availableFor,
  chosenItemIds,
  itemName,
  locationName,
  pieces,
  setChosenQuantity,
  tallyLines,
  type ChoiceConfig,
  type MaterialLineRow,
} from './materialsChoice';

export interface MaterialsPickerProps {
  config: ChoiceConfig;
  materials: MaterialLineRow[];
  draft: Record<string, number>;
  onChange: (draft: Record<string, number>) => void;
  disabled?: boolean;
}

export function MaterialsPicker({ config, materials, draft, onChange, disabled = false }: MaterialsPickerProps) {
  const tally = useMemo(() => tallyLines(materials), [materials]);
  const [open, setOpen] = useState(false);
  const [term, setTerm] = useState('');
  const searchRef = useRef<HTMLInputElement>(null);
  const where = locationName(config);
  const chips = chosenItemIds(draft, tally);
  const addable = addableItems(config, draft, tally);
  const matches = addableItems(config, draft, tally, term);

  const setQuantity = (id: string, q: number) => onChange(setChosenQuantity(draft, id, q, tally));
  const take = (id: string) => {
    setQuantity(id, 1);
    setTerm('');
    setOpen(false);
  };
  const onSearchKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      if (matches[0]) take(matches[0].inventory_item_id);
    } else if (e.key === 'Escape') {
      setOpen(false);
    }
  };

  return (
    <section className="flex flex-col gap-3" aria-label="Plates & bowls">
      <div className="flex flex-wrap items-baseline justify-between gap-2">
        <h3 className="text-sm font-semibold">
          2 · Plates & bowls going with it <span className="font-normal text-muted-foreground">(optional)</span>
        </h3>
        <span className="text-xs text-muted-foreground">From {where}</span>
      </div>

      {chips.length > 0 && (
        <ul className="flex flex-wrap gap-2">
          {chips.map((id) => {
            const name = itemName(id, config, tally, 'Item');
            const q = pieces(draft[id]);
            const available = availableFor(id, config, tally);
            const short = q > available;
            const settled = tally.get(id)?.settled ?? 0;
            return (
              <li
                key={id}
                data-testid="material-chip"
                title={short ? `Only ${available} in ${where}` : `${available - q} left in ${where}`}
                className={mergeClassNames(
                  'flex items-center gap-1 rounded-full border bg-card py-1 pl-1 pr-3 text-sm',
                  short && 'border-amber-500 ring-1 ring-amber-500/40',
                )}
              >
                <Button type="button" variant="ghost" size="icon" className="size-11 rounded-full" aria-label={`One less ${name}`} disabled={disabled || q <= settled} onClick={() => setQuantity(id, q - 1)}>
                  <Minus />
                </Button>
                <span className="font-medium tabular-nums">{`${q} ${name}`}</span>
                <Button type="button" variant="ghost" size="icon" className="size-11 rounded-full" aria-label={`One more ${name}`} disabled={disabled} onClick={() => setQuantity(id, q + 1)}>
                  <Plus />
                </Button>
              </li>
            );
          })}
        </ul>
      )}

      {addable.length > 0 && !open && (
        <Button
          type="button"
          variant="outline"
          className="h-auto min-h-11 max-w-full self-start whitespace-normal text-left"
          aria-label="Add plates or bowls"
          disabled={disabled}
          onClick={() => {
            setOpen(true);
            queueMicrotask(() => searchRef.current?.focus());
          }}
        >
          <Package />
          {`+ Add from ${where}…`}
        </Button>
      )}

      {addable.length > 0 && open && (
        <div className="flex flex-col gap-2 rounded-lg border bg-card p-3">
          <Input
            ref={searchRef}
            autoFocus
            aria-label="Search delivery ware"
            placeholder={`Search ${addable.length} kinds…`}
            value={term}
            disabled={disabled}
            onChange={(e) => setTerm(e.target.value)}
            onKeyDown={onSearchKey}
            className="h-11"
          />
          {matches.length === 0 ? (
            <p className="px-1 py-2 text-sm text-muted-foreground">{`Nothing in ${where} matches “${term}”.`}</p>
          ) : (
            <ul className="flex max-h-64 flex-col overflow-y-auto" aria-label={`Ware in ${where}`}>
              {matches.map((item) => {
                const left = pieces(item.on_shelf);
                return (
                  <li key={item.inventory_item_id}>
                    <button
                      type="button"
                      disabled={disabled}
                      onClick={() => take(item.inventory_item_id)}
                      className="flex min-h-11 w-full items-center justify-between gap-3 rounded-md px-3 text-left text-sm hover:bg-accent focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring/60 disabled:opacity-50"
                    >
                      <span className="font-medium">{item.name}</span>
                      <span className={mergeClassNames('tabular-nums text-muted-foreground', left <= 3 && 'font-medium text-amber-600 dark:text-amber-400')}>
                        {`${left} left`}
                      </span>
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      )}
    </section>
  );
}
