// The quick order's waiter choice in its header: a trigger with the current choice and a pop-up
// of the waiters (and a waiter-less delivery).
import { Bike, ChevronDown, UserRound } from 'lucide-react';
import { useMemo, useState } from 'react';
import { Popover, PopoverContent, PopoverTrigger } from '../../components/ui/Popover';
import { SearchInput } from '../../components/ui/SearchInput';
import { mergeClassNames } from '../../data/classNames';
import type { WaiterRecord } from './cartRules';
import { DELIVERY_TEXT, DELIVERY_TINT } from './deliveryTone';
import { useWaiterChoices } from './useWaiterChoices';
import { pickableWaiters, waiterDisplayName, type WaiterUser } from './waiterPicking';

export interface InlineWaiterPickerProps {
  waiter: WaiterRecord | null;
  deliveryMode: boolean;
  onSelectWaiter: (user: WaiterUser) => void;
  onSelectDelivery: () => void;
}

const ENTRY =
  'flex min-h-14 w-full items-center gap-2 rounded-lg border px-3 py-2 text-left text-sm transition-colors focus-visible:ring-2 focus-visible:ring-ring/60 focus-visible:outline-none';
const ENTRY_ON = 'border-primary bg-primary/10 font-semibold text-primary';
const ENTRY_OFF = 'bg-background hover:bg-accent';
const TAG = 'shrink-0 rounded-full bg-muted px-2 py-0.5 text-[11px] font-medium text-muted-foreground';

export function InlineWaiterPicker({ waiter, deliveryMode, onSelectWaiter, onSelectDelivery }: InlineWaiterPickerProps) {
  const { waiters, loadingWaiters, canDeliver } = useWaiterChoices();
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const shown = useMemo(() => pickableWaiters(waiters, search), [waiters, search]);
  const chosen = deliveryMode ? 'Delivery' : waiterDisplayName(waiter) || 'Select waiter';

  const close = () => {
    setOpen(false);
    setSearch('');
  };

  return (
    <Popover
      open={open}
      onOpenChange={(next) => {
        setOpen(next);
        if (!next) setSearch('');
      }}
    >
      <PopoverTrigger
        className={mergeClassNames(
          'inline-flex h-11 max-w-[16rem] min-w-0 items-center gap-2 rounded-full border px-3 text-sm shadow-sm transition-colors focus-visible:ring-2 focus-visible:ring-ring/60 focus-visible:outline-none',
          deliveryMode ? DELIVERY_TINT : waiter ? 'border-primary/50 bg-primary/10' : 'border-warning/50 bg-warning/10',
        )}
      >
        <span className={TAG}>{deliveryMode ? 'Order' : 'Waiter'}</span>
        <span className="truncate font-semibold">{chosen}</span>
        <ChevronDown className="size-4 shrink-0 text-muted-foreground" aria-hidden />
      </PopoverTrigger>
      <PopoverContent align="end" className="w-[min(30rem,calc(100vw-1.5rem))] p-3">
        <div className="mb-2">
          <h2 className="text-base font-semibold">Waiter</h2>
          <p className="text-sm text-muted-foreground">Pick who this order is for.</p>
        </div>
        <SearchInput aria-label="Search waiter" placeholder="Search waiter..." value={search} onChange={(e) => setSearch(e.target.value)} />
        <div className="mt-3 grid max-h-[min(22rem,55dvh)] grid-cols-2 gap-2 overflow-y-auto sm:grid-cols-3">
          {canDeliver && (
            <button
              type="button"
              aria-pressed={deliveryMode}
              className={mergeClassNames(ENTRY, 'col-span-full', deliveryMode ? ENTRY_ON : ENTRY_OFF)}
              onClick={() => {
                onSelectDelivery();
                close();
              }}
            >
              <Bike className={mergeClassNames('size-5 shrink-0', DELIVERY_TEXT)} aria-hidden />
              <span className="min-w-0 flex-1 truncate font-semibold">Delivery order</span>
              <span className={TAG}>No waiter</span>
            </button>
          )}
          {loadingWaiters ? (
            <p className="col-span-full py-4 text-center text-sm text-muted-foreground">Loading waiters…</p>
          ) : shown.length === 0 ? (
            <p className="col-span-full py-4 text-center text-sm text-muted-foreground">No waiters found</p>
          ) : (
            shown.map((u) => {
              const on = !deliveryMode && waiter?.id === u.id;
              return (
                <button
                  key={u.id}
                  type="button"
                  aria-pressed={on}
                  className={mergeClassNames(ENTRY, 'flex-col items-start', on ? ENTRY_ON : ENTRY_OFF)}
                  onClick={() => {
                    onSelectWaiter(u);
                    close();
                  }}
                >
                  <span className="flex w-full min-w-0 items-start gap-1.5">
                    <UserRound className="mt-0.5 size-4 shrink-0" aria-hidden />
                    <span className="line-clamp-2 min-w-0 break-words">{waiterDisplayName(u) || 'Waiter'}</span>
                  </span>
                  <span className={TAG}>Waiter</span>
                </button>
              );
            })
          )}
        </div>
      </PopoverContent>
    </Popover>
  );
}
