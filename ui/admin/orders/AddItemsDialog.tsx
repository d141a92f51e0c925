// Adding items to an open order from the back office: the menu by category with a quantity
// stepper per item, the order as it stands and what is being added, and one submission per
// addition id. The picked lines belong to one order: another order starts afresh, while a retry
// on the same order sends the same addition id, which the orders service applies once.
import { formatCents, formatMoney, sumBirr, sumCents } from '../../data/money';
import { ChevronLeft, Minus, Plus, ShoppingBag, X } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '../../components/ui/Dialog';
import { Input } from '../../components/ui/Input';
import { SearchInput } from '../../components/ui/SearchInput';
import { failureStatus } from '../../data/apiClient';
import { mergeClassNames } from '../../data/classNames';
import { notify } from '../../data/notify';
import { orderDisplayNumber } from '../../data/orderLabels';
import { newLocalId } from '../../data/rows';
import { logError } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import { closedOrderText, storedOrderClosedText } from '../../services/closedOrders';
import {
  ADDED_TEXT,
  ALL_CATEGORIES,
  NOTHING_PICKED_TEXT,
  addFailureText,
  addedTotals,
  additionPayload,
  answeredFailure,
  categoryCounts,
  existingLines,
  menuEntries,
  menuListOf,
  orderTotal,
  plural,
  quantityFromField,
  quantityOf,
  setQuantity,
  textOf,
  visibleGroups,
  type MenuEntry,
  type PickedLine,
  type Rec,
} from './addItemsRules';

export interface AddItemsDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  userId: string | null | undefined;
  existingOrder: Rec | null;
  onSuccess?: () => void;
}

// What is being added, and for which order: lines and id never cross to another order.
interface Draft {
  orderId: string;
  lines: PickedLine[];
  additionId: string | null;
}

const EMPTY_DRAFT: Draft = { orderId: '', lines: [], additionId: null };

export interface QuantityStepperProps {
  name: string;
  quantity: number;
  onChange: (q: number) => void;
  // What a typed text sets; null keeps the field as it was.
  fromField?: (typed: string) => number | null;
}

export function QuantityStepper({ name, quantity, onChange, fromField = quantityFromField }: QuantityStepperProps) {
  return (
    <div className="flex items-center gap-1.5">
      <Button type="button" variant="outline" size="icon" className="size-10" aria-label={`Fewer ${name}`} disabled={quantity <= 0} onClick={() => onChange(quantity - 1)}>
        <Minus />
      </Button>
      <Input
        aria-label={`${name} quantity`}
        inputMode="numeric"
        autoComplete="off"
        placeholder="0"
        value={quantity > 0 ? String(quantity) : ''}
        onFocus={(e) => e.currentTarget.select()}
        onChange={(e) => {
          const q = fromField(e.target.value);
          if (q !== null) onChange(q);
        }}
        className="h-10 w-16 text-center tabular-nums"
      />
      <Button type="button" variant="outline" size="icon" className="size-10" aria-label={`More ${name}`} onClick={() => onChange(quantity + 1)}>
        <Plus />
      </Button>
    </div>
  );
}

function ItemCard({ item, quantity, onChange }: { item: MenuEntry; quantity: number; onChange: (q: number) => void }) {
  const picked = quantity > 0;
  return (
    <div
      data-item-id={item.id}
      className={mergeClassNames(
        'flex flex-col justify-between gap-2 rounded-xl border bg-card p-2.5 shadow-sm transition-colors',
        picked && 'border-primary bg-primary/5 ring-1 ring-primary/40',
      )}
    >
      <button
        type="button"
        onClick={() => onChange(quantity + 1)}
        className="flex min-h-12 flex-col items-start gap-1 rounded-md text-left outline-none focus-visible:ring-2 focus-visible:ring-ring/60"
      >
        <span className="line-clamp-2 text-sm leading-5 font-medium break-words">{item.name}</span>
        <span className="text-sm font-semibold tabular-nums">{formatMoney(item.price)}</span>
      </button>
      <QuantityStepper name={item.name} quantity={quantity} onChange={onChange} />
    </div>
  );
}

interface PanelProps {
  order: Rec;
  label: string;
  lines: PickedLine[];
  saving: boolean;
  onQuantity: (line: PickedLine, q: number) => void;
  onClear: () => void;
  onSubmit: () => void;
  className?: string;
}

function OrderPanel({ order, label, lines, saving, onQuantity, onClear, onSubmit, className }: PanelProps) {
  const standing = existingLines(order);
  const totals = addedTotals(lines);
  const before = orderTotal(order);
  const submitText = saving ? 'Adding...' : totals.units === 0 ? 'Add items' : `Add ${totals.units} ${plural(totals.units, 'item', 'items')}`;
  return (
    <section aria-label="Order" className={mergeClassNames('flex min-h-0 flex-col bg-card', className)}>
      <div className="min-h-0 flex-1 space-y-4 overflow-y-auto p-4">
        <div>
          <div className="flex items-baseline justify-between gap-2">
            <h3 className="text-sm font-semibold">Already on {label}</h3>
            <span className="text-sm font-semibold tabular-nums">{formatMoney(before)}</span>
          </div>
          {standing.length === 0 ? (
            <p className="mt-1 text-sm text-muted-foreground">No items yet.</p>
          ) : (
            <ul className="mt-2 space-y-1 text-sm text-muted-foreground">
              {standing.map((l) => (
                <li key={l.key} className="flex justify-between gap-2">
                  <span className="min-w-0 truncate">
                    {l.quantity}× {l.name}
                  </span>
                  <span className="shrink-0 tabular-nums">{formatMoney(l.amount)}</span>
                </li>
              ))}
            </ul>
          )}
        </div>
        <div className="border-t pt-3">
          <div className="flex items-center justify-between gap-2">
            <h3 className="text-sm font-semibold">
              Adding
              {lines.length > 0 &&
                ` · ${totals.lines} ${plural(totals.lines, 'item', 'items')}, ${totals.units} ${plural(totals.units, 'unit', 'units')}`}
            </h3>
            {lines.length > 0 && (
              <Button type="button" variant="ghost" size="sm" onClick={onClear}>
                Clear
              </Button>
            )}
          </div>
          {lines.length === 0 ? (
            <p className="mt-1 text-sm text-muted-foreground">No items yet — set quantities on the menu cards.</p>
          ) : (
            <ul className="mt-2 space-y-3" aria-label="Items being added">
              {lines.map((l) => (
                <li key={l.menu_item_id} className="space-y-1.5">
                  <div className="flex justify-between gap-2 text-sm">
                    <span className="min-w-0 truncate font-medium">{l.menu_item_name}</span>
                    <span className="shrink-0 tabular-nums">{formatMoney(l.price * l.quantity)}</span>
                  </div>
                  <QuantityStepper name={l.menu_item_name} quantity={l.quantity} onChange={(q) => onQuantity(l, q)} />
                </li>
              ))}
            </ul>
          )}
        </div>
      </div>
      <div className="space-y-2 border-t p-4">
        <div className="flex justify-between text-sm text-muted-foreground">
          <span>Already on order</span>
          <span className="tabular-nums">{formatMoney(before)}</span>
        </div>
        <div className="flex justify-between text-base font-semibold">
          <span>New order total</span>
          <span className="tabular-nums">{formatCents(sumCents([before, totals.amount]))}</span>
        </div>
        <Button type="button" size="lg" className="h-12 w-full text-base" disabled={saving || lines.length === 0} onClick={onSubmit}>
          {submitText}
        </Button>
      </div>
    </section>
  );
}

export function AddItemsDialog({ open, onOpenChange, userId, existingOrder, onSuccess }: AddItemsDialogProps) {
  const [search, setSearch] = useState('');
  const [category, setCategory] = useState(ALL_CATEGORIES);
  const [sheetOpen, setSheetOpen] = useState(false);
  const [menu, setMenu] = useState<MenuEntry[] | null>(null);
  const [menuFailed, setMenuFailed] = useState(false);
  const [saving, setSaving] = useState(false);
  const [draft, setDraft] = useState<Draft>(EMPTY_DRAFT);
  const inFlight = useRef(false);
  const searchRef = useRef<HTMLInputElement>(null);
  const orderId = textOf(existingOrder?.id);

  // Another order: what was picked for the last one is not carried over. No order (the dialog
  // closed) keeps the draft, so a retry on the same order sends the same addition.
  const current: Draft = draft.orderId === orderId || orderId === '' ? draft : { ...EMPTY_DRAFT, orderId };
  if (current !== draft) setDraft(current);
  const lines = current.lines;

  useEffect(() => {
    if (!open) return;
    setSearch('');
    setCategory(ALL_CATEGORIES);
    setSheetOpen(false);
    if (menu !== null) return;
    let live = true;
    setMenuFailed(false);
    services.menu.getCafeMenu().then(
      (answer) => {
        if (live) setMenu(menuEntries(menuListOf(answer)));
      },
      (e) => {
        logError('Error loading the menu for adding items:', e);
        if (live) setMenuFailed(true);
      },
    );
    return () => {
      live = false;
    };
    // The menu is loaded once; only an opening asks again after a failure.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const categories = useMemo(() => categoryCounts(menu ?? [], lines), [menu, lines]);
  const groups = useMemo(() => visibleGroups(menu ?? [], search, category), [menu, search, category]);
  const totals = addedTotals(lines);
  const term = search.trim();
  const matchCount = groups.reduce((n, g) => n + g.items.length, 0);

  const setItemQuantity = (item: MenuEntry, q: number) =>
    setDraft((d) => (d.orderId === orderId ? { ...d, lines: setQuantity(d.lines, item, q) } : d));
  const setLineQuantity = (line: PickedLine, q: number) =>
    setItemQuantity({ id: line.menu_item_id, name: line.menu_item_name, price: line.price, description: '', category: '', mainCategory: line.main_category }, q);
  const clearLines = () => setDraft((d) => (d.orderId === orderId ? { ...d, lines: [] } : d));

  const submit = async () => {
    if (!existingOrder) return;
    // Set before any wait: a second press while this one runs sends nothing.
    if (inFlight.current) return;
    if (current.lines.length === 0) {
      notify.error(NOTHING_PICKED_TEXT);
      return;
    }
    inFlight.current = true;
    setSaving(true);
    const forOrder = current.orderId;
    const additionId = current.additionId ?? newLocalId();
    setDraft((d) => (d.orderId === forOrder ? { ...d, additionId } : d));
    try {
      // Paid, cancelled or confirmed since the dialog opened: nothing is sent, the picks stay.
      const closed = (await storedOrderClosedText(existingOrder.id)) ?? closedOrderText(existingOrder);
      if (closed) {
        notify.error(closed);
        return;
      }
      const answer = await services.orders.addItems(existingOrder.id, additionPayload(current.lines, userId, additionId));
      const refused = answeredFailure(answer);
      if (refused) {
        logError('Error adding items:', refused);
        notify.error(addFailureText(refused.status, refused.body));
        return;
      }
      setDraft((d) => (d.orderId === forOrder ? { orderId: forOrder, lines: [], additionId: null } : d));
      notify.success(ADDED_TEXT);
      onSuccess?.();
    } catch (e) {
      logError('Error adding items:', e);
      notify.error(addFailureText(failureStatus(e), (e as { response?: { data?: unknown } } | null)?.response?.data));
    } finally {
      inFlight.current = false;
      setSaving(false);
    }
  };

  if (!existingOrder) return null;
  const label = orderDisplayNumber(existingOrder);
  const subtitle = [textOf(existingOrder.table_number) && `Table ${textOf(existingOrder.table_number)}`, textOf(existingOrder.waiter_name)]
    .filter(Boolean)
    .join(' · ');
  const picked = categories.reduce((n, c) => n + c.picked, 0);
  const newTotal = sumBirr([orderTotal(existingOrder), totals.amount]);
  const panel = {
    order: existingOrder,
    label,
    lines,
    saving,
    onQuantity: setLineQuantity,
    onClear: clearLines,
    onSubmit: () => void submit(),
  };

  const chooseCategory = (c: string) => {
    setCategory(c);
    setSearch('');
  };
  const categoryButton = (key: string, name: string, count: number, all: boolean) => (
    <button
      key={key}
      type="button"
      aria-pressed={!term && category === key}
      onClick={() => chooseCategory(key)}
      className={mergeClassNames(
        'flex min-h-11 shrink-0 items-center justify-between gap-2 rounded-lg border px-3 text-left text-sm font-medium transition-colors outline-none focus-visible:ring-2 focus-visible:ring-ring/60 lg:w-full',
        !term && category === key ? 'border-primary bg-primary text-primary-foreground' : 'bg-background hover:bg-accent',
      )}
    >
      <span className="truncate">{name}</span>
      {count > 0 &&
        (all ? (
          <span className="text-xs opacity-80">{count} picked</span>
        ) : (
          <Badge variant="secondary" className="tabular-nums">
            {count}
          </Badge>
        ))}
    </button>
  );

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        className="flex h-[calc(100vh-1rem)] w-[calc(100vw-1rem)] max-w-none flex-col gap-0 overflow-hidden p-0 sm:max-w-none"
        onOpenAutoFocus={(e) => {
          e.preventDefault();
          searchRef.current?.focus();
        }}
      >
        <div className="border-b px-4 py-3 pr-12">
          <DialogTitle>Add items to {label}</DialogTitle>
          <DialogDescription className={subtitle ? 'mt-1' : 'sr-only'}>{subtitle || `Pick items to add to ${label}`}</DialogDescription>
        </div>
        <div className="flex min-h-0 flex-1 flex-col lg:grid lg:grid-cols-[12rem_minmax(0,1fr)_21rem]">
          <nav aria-label="Categories" className="flex gap-2 overflow-x-auto border-b p-2 lg:flex-col lg:overflow-y-auto lg:border-r lg:border-b-0">
            {categoryButton(ALL_CATEGORIES, 'All', picked, true)}
            {categories.map((c) => categoryButton(c.name, c.name, c.picked, false))}
          </nav>
          <div className="flex min-h-0 flex-1 flex-col">
            <div className="flex items-center gap-2 p-3">
              <SearchInput
                ref={searchRef}
                aria-label="Search menu"
                placeholder={`Jump to item… (${menu?.length ?? 0})`}
                value={search}
                onChange={(e) => setSearch(e.target.value)}
                containerClassName="flex-1"
              />
              {search !== '' && (
                <Button type="button" variant="ghost" size="icon" className="size-11" aria-label="Clear search" onClick={() => setSearch('')}>
                  <X />
                </Button>
              )}
            </div>
            {term && menu !== null && (
              <p className="px-3 pb-2 text-sm text-muted-foreground">
                {matchCount} {plural(matchCount, 'match', 'matches')} for “{term}”
              </p>
            )}
            <div className="min-h-0 flex-1 space-y-5 overflow-y-auto px-3 pb-24 lg:pb-4">
              {menu === null ? (
                <p className="py-8 text-center text-sm text-muted-foreground">
                  {menuFailed ? 'The menu could not be loaded. Close this window and open it again to retry.' : 'Loading menu…'}
                </p>
              ) : groups.length === 0 ? (
                <p className="py-8 text-center text-sm text-muted-foreground">{term ? `No items match “${term}”.` : 'No items on the menu.'}</p>
              ) : (
                groups.map((g) => (
                  <section key={g.category} aria-label={g.category}>
                    <h3 className="mb-2 text-xs font-semibold tracking-wide text-muted-foreground">
                      {g.category.toUpperCase()} · {g.items.length}
                    </h3>
                    <div className="grid grid-cols-[repeat(auto-fill,minmax(10.5rem,1fr))] gap-2">
                      {g.items.map((item) => (
                        <ItemCard key={item.id} item={item} quantity={quantityOf(lines, item.id)} onChange={(q) => setItemQuantity(item, q)} />
                      ))}
                    </div>
                  </section>
                ))
              )}
            </div>
          </div>
          <OrderPanel {...panel} className="hidden border-l lg:flex" />
        </div>
        <div className="absolute inset-x-0 bottom-0 border-t bg-background p-3 lg:hidden">
          <button
            type="button"
            onClick={() => setSheetOpen(true)}
            className="flex h-12 w-full items-center justify-between gap-3 rounded-lg bg-primary px-4 text-primary-foreground outline-none focus-visible:ring-2 focus-visible:ring-ring/60"
          >
            <span className="flex items-center gap-2">
              <ShoppingBag className="size-5" aria-hidden />
              <Badge variant="secondary" className="tabular-nums">
                {totals.units}
              </Badge>
              <span className="font-semibold">View order</span>
            </span>
            <span className="font-semibold tabular-nums">{formatMoney(newTotal)}</span>
          </button>
        </div>
        {sheetOpen && (
          <div className="absolute inset-0 z-10 flex flex-col lg:hidden">
            <div aria-hidden className="min-h-16 flex-1 bg-black/40" onClick={() => setSheetOpen(false)} />
            <div className="flex max-h-[85%] flex-col rounded-t-2xl border-t bg-card shadow-2xl">
              <div className="flex items-center border-b p-2">
                <Button type="button" variant="ghost" className="h-11" onClick={() => setSheetOpen(false)}>
                  <ChevronLeft />
                  Back to menu
                </Button>
              </div>
              <OrderPanel {...panel} className="min-h-0 flex-1" />
            </div>
          </div>
        )}
      </DialogContent>
    </Dialog>
  );
}
