import { useRef, type ReactNode } from 'react';
import { AlertTriangle, Check, Loader2, Minus, Plus, ShoppingCart, Trash2 } from 'lucide-react';
import { Button } from '../../components/ui/Button';
import { Input } from '../../components/ui/Input';
import { Label } from '../../components/ui/Label';
import { useToastClearance } from '../../components/toastClearance';
import { Textarea } from '../../components/ui/Textarea';
import { mergeClassNames } from '../../data/classNames';
import { ITEM_NOTE_MAX, ORDER_NOTE_MAX, priceOf, type PricedLine } from './cartRules';
import { chipOn, noteChips, summaryFigures, toggleChip } from './entryRules';

export interface OrderSummaryPanelProps {
  orderItems: PricedLine[];
  selectedTable: string;
  selectedDeliveryMethodName: string | null;
  creatingOrder: boolean;
  onUpdateQuantity: (menuItemId: string, step: number) => void;
  onRemoveFromOrder: (menuItemId: string) => void;
  onUpdateItemNote: (menuItemId: string, note: string) => void;
  onSubmitOrder: () => void;
  calculateTotal: () => string;
  formatCurrency: (value: unknown) => string;
  forceTableSelection?: boolean;
  notes?: string;
  // Without it there is no order note to write (adding items keeps the order's own note).
  onNotesChange?: (notes: string) => void;
  // Shown above the lines (the delivery form).
  topSlot?: ReactNode;
  submitLabel?: string;
  // Stands for the table choice where none is made (items added to an existing order).
  destinationLabel?: string;
  // The warning pill while nothing is chosen; a delivery waits for its method, not a table.
  missingDestinationLabel?: string;
  className?: string;
}

function LineCard({
  line,
  formatCurrency,
  onUpdateQuantity,
  onRemoveFromOrder,
  onUpdateItemNote,
}: {
  line: PricedLine;
  formatCurrency: (value: unknown) => string;
  onUpdateQuantity: (menuItemId: string, step: number) => void;
  onRemoveFromOrder: (menuItemId: string) => void;
  onUpdateItemNote: (menuItemId: string, note: string) => void;
}) {
  const id = line.menu_item_id;
  const price = priceOf(line.price);
  const struck = line.list_price !== undefined && priceOf(line.list_price) > price;
  const chips = noteChips(line.predefined_notes);
  return (
    <li className="flex flex-col gap-2 rounded-lg border bg-background p-2.5" aria-label={line.menu_item_name}>
      <div className="flex items-start gap-2">
        <p className="line-clamp-2 min-w-0 flex-1 pt-1 font-medium break-words">{line.menu_item_name}</p>
        <Button variant="ghost" size="icon" aria-label="Remove item" className="size-9 shrink-0 text-muted-foreground hover:text-destructive" onClick={() => onRemoveFromOrder(id)}>
          <Trash2 aria-hidden />
        </Button>
      </div>
      <div className="flex items-center gap-2">
        <p className="min-w-0 flex-1 text-xs text-muted-foreground tabular-nums" data-testid="line-price">
          {formatCurrency(price)}
          {struck && <s className="ml-1">{formatCurrency(line.list_price)}</s>}
          {` × ${line.quantity}`}
        </p>
        <div className="flex shrink-0 items-center gap-1">
          <Button variant="outline" size="icon" aria-label="Decrease quantity" className="size-10" onClick={() => onUpdateQuantity(id, -1)}>
            <Minus aria-hidden />
          </Button>
          <span className="min-w-7 text-center font-semibold tabular-nums" aria-label="Quantity">
            {line.quantity}
          </span>
          <Button variant="outline" size="icon" aria-label="Increase quantity" className="size-10" onClick={() => onUpdateQuantity(id, 1)}>
            <Plus aria-hidden />
          </Button>
        </div>
        <span className="min-w-16 shrink-0 text-right text-sm font-semibold whitespace-nowrap tabular-nums" data-testid="line-total">
          {formatCurrency(price * line.quantity)}
        </span>
      </div>
      {chips.length > 0 && (
        <div className="flex flex-wrap gap-1.5" role="group" aria-label="Quick notes">
          {chips.map((chip) => {
            const on = chipOn(line.note, chip);
            return (
              <Button
                key={chip}
                variant={on ? 'default' : 'outline'}
                size="sm"
                aria-pressed={on}
                className="h-9 rounded-full"
                onClick={() => onUpdateItemNote(id, toggleChip(line.note, chip))}
              >
                {on ? `✓ ${chip}` : chip}
              </Button>
            );
          })}
        </div>
      )}
      <Input
        value={line.note ?? ''}
        maxLength={ITEM_NOTE_MAX}
        placeholder="Item note (e.g. no ice, well done)…"
        aria-label={`Note for ${line.menu_item_name}`}
        className="h-10"
        onChange={(e) => onUpdateItemNote(id, e.target.value.slice(0, ITEM_NOTE_MAX))}
      />
    </li>
  );
}

export function OrderSummaryPanel({
  orderItems,
  selectedTable,
  selectedDeliveryMethodName,
  creatingOrder,
  onUpdateQuantity,
  onRemoveFromOrder,
  onUpdateItemNote,
  onSubmitOrder,
  calculateTotal,
  formatCurrency,
  forceTableSelection = false,
  notes = '',
  onNotesChange,
  topSlot,
  submitLabel,
  destinationLabel,
  missingDestinationLabel = 'No table',
  className,
}: OrderSummaryPanelProps) {
  const figures = summaryFigures(orderItems, {
    forceTableSelection,
    selectedTable,
    methodName: selectedDeliveryMethodName,
  });
  const { itemCount, discount, blocked } = figures;
  const destination = destinationLabel ?? figures.destination;
  const total = calculateTotal();
  const empty = orderItems.length === 0;
  // The total and its button end the window on short screens: toasts stay above them.
  const footer = useRef<HTMLDivElement>(null);
  useToastClearance(footer, !empty);

  return (
    <section aria-label="Order Summary" className={mergeClassNames('flex min-h-0 flex-col overflow-hidden rounded-xl border bg-card shadow-sm', className)}>
      <div className="flex shrink-0 items-center gap-2 border-b px-4 py-3">
        <div className="min-w-0 flex-1">
          <h2 className="font-semibold">Order Summary</h2>
          <p className="text-xs text-muted-foreground tabular-nums">
            {itemCount} {itemCount === 1 ? 'item' : 'items'} in cart
          </p>
        </div>
        {destination ? (
          <span className="max-w-[50%] truncate rounded-full bg-success/15 px-3 py-1 text-xs font-semibold text-success" data-testid="destination">
            {destination}
          </span>
        ) : (
          <span className="rounded-full bg-warning/15 px-3 py-1 text-xs font-semibold whitespace-nowrap text-warning" data-testid="destination">
            {missingDestinationLabel}
          </span>
        )}
      </div>

      <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto p-3">
        {topSlot}
        {empty ? (
          <div className="flex flex-col items-center gap-2 px-4 py-8 text-center">
            <span className="flex size-12 items-center justify-center rounded-full bg-muted text-muted-foreground">
              <ShoppingCart className="size-6" aria-hidden />
            </span>
            <p className="font-medium">Your cart is empty</p>
            <p className="max-w-xs text-sm text-muted-foreground">Add items from the menu to build the order, then place it when ready.</p>
          </div>
        ) : (
          <ul className="flex flex-col gap-2" aria-label="Cart">
            {orderItems.map((line) => (
              <LineCard
                key={line.menu_item_id}
                line={line}
                formatCurrency={formatCurrency}
                onUpdateQuantity={onUpdateQuantity}
                onRemoveFromOrder={onRemoveFromOrder}
                onUpdateItemNote={onUpdateItemNote}
              />
            ))}
          </ul>
        )}
        {!empty && onNotesChange && (
            <div className="flex flex-col gap-1">
              <Label htmlFor="order-entry-note">
                Order note <span className="font-normal text-muted-foreground">(optional)</span>
              </Label>
              <Textarea
                id="order-entry-note"
                rows={2}
                maxLength={ORDER_NOTE_MAX}
                value={notes}
                placeholder="e.g. no sugar, extra hot, allergy info…"
                className="min-h-0 resize-none"
                onChange={(e) => onNotesChange(e.target.value.slice(0, ORDER_NOTE_MAX))}
              />
            </div>
        )}
      </div>

      {!empty && (
        <div ref={footer} className="flex shrink-0 flex-col gap-2 border-t bg-muted/30 p-3">
          {discount > 0 && (
            <>
              <div className="flex justify-between text-sm text-muted-foreground tabular-nums">
                <span>Menu price</span>
                <span>{formatCurrency(Number(total) + discount)}</span>
              </div>
              <div className="flex justify-between text-sm font-medium text-success tabular-nums">
                <span>{(selectedDeliveryMethodName?.trim() || 'Delivery') + ' discount'}</span>
                <span>- {formatCurrency(discount)}</span>
              </div>
            </>
          )}
          <div className="flex items-baseline justify-between text-lg font-bold tabular-nums" data-testid="order-total">
            <span>Total</span>
            <span>{formatCurrency(total)}</span>
          </div>
          {blocked && (
            <p role="alert" className="flex items-center gap-2 rounded-md bg-warning/15 px-3 py-2 text-sm font-medium text-warning">
              <AlertTriangle className="size-4 shrink-0" aria-hidden />
              Select a table or choose Take Away to place this order.
            </p>
          )}
          <Button className="h-12 w-full text-base" disabled={creatingOrder || blocked} onClick={onSubmitOrder}>
            {creatingOrder ? (
              <>
                <Loader2 className="animate-spin" aria-hidden />
                Placing order…
              </>
            ) : (
              <>
                <Check aria-hidden />
                {submitLabel ?? 'Place Order'}
              </>
            )}
          </Button>
        </div>
      )}
    </section>
  );
}
