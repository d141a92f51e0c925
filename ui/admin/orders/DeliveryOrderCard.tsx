// One delivery order on the board: who it goes to, where it stands, what went with it.
import { formatMoney } from '../../data/money';
import { MapPin, Package } from 'lucide-react';
import { memo, type ReactNode } from 'react';
import { mergeClassNames } from '../../data/classNames';
import { orderDisplayNumber } from '../../data/orderLabels';
import {
  STATE_DOT,
  deliveryState,
  displayName,
  itemsLine,
  materialsLabel,
  placeLine,
  statusLine,
  type Row,
} from './deliveryRules';

export interface DeliveryOrderCardProps {
  order: Row;
  selected: boolean;
  // Called with the order's id, so one stable function serves every card.
  onSelect: (orderId: string) => void;
  overdueHours: number;
  now?: number;
}

const TONE_CHIP = {
  bad: 'border-destructive/30 bg-destructive/10 text-destructive',
  warn: 'border-warning/30 bg-warning/15 text-warning',
  muted: 'border-border bg-muted text-muted-foreground',
} as const;

function text(v: unknown): string {
  return typeof v === 'string' ? v.trim() : typeof v === 'number' ? String(v) : '';
}

export function totalText(order: Row): string {
  return formatMoney(order?.total_amount, { unit: '' });
}

// A card or row of the board that selects its order, large enough to touch.
export function SelectableButton({ selected, onSelect, className, label, children }: { selected: boolean; onSelect: () => void; className: string; label?: string; children: ReactNode }) {
  return (
    <button
      type="button"
      onClick={onSelect}
      aria-current={selected ? 'true' : undefined}
      aria-label={label}
      className={mergeClassNames(
        'flex min-h-11 w-full gap-3 text-left transition-colors hover:bg-muted/50 focus-visible:ring-2 focus-visible:ring-ring/60 focus-visible:outline-none',
        className,
        selected && 'bg-primary/5 ring-1 ring-primary/40',
      )}
    >
      {children}
    </button>
  );
}

export function StatusDot({ order }: { order: Row }) {
  return <span aria-hidden className={mergeClassNames('mt-1.5 size-2.5 shrink-0 rounded-full', STATE_DOT[deliveryState(order)])} />;
}

export function orderIdOf(order: Row | null | undefined): string {
  const id = order?.id;
  return id === null || id === undefined ? '' : String(id);
}

// A keystroke or a choice redraws only the cards whose props changed.
export const DeliveryOrderCard = memo(function DeliveryOrderCard({ order, selected, onSelect, overdueHours, now }: DeliveryOrderCardProps) {
  const d = order?.delivery && typeof order.delivery === 'object' ? (order.delivery as Row) : {};
  const name = displayName(order);
  const phone = text(d.recipient_name) && text(d.recipient_phone) ? text(d.recipient_phone) : '';
  const chip = materialsLabel(order, overdueHours, now);
  const place = placeLine(order);
  const items = itemsLine(order);
  const courierNote = text(d.notes);
  const orderNote = text(order?.notes);
  const label = orderDisplayNumber(order);
  return (
    <SelectableButton
      selected={selected}
      onSelect={() => onSelect(orderIdOf(order))}
      label={`${label} · ${name}`}
      className={mergeClassNames('items-start rounded-lg border bg-card p-3', selected && 'border-primary')}
    >
      <StatusDot order={order} />
      <div className="min-w-0 flex-1 space-y-1">
        <div className="flex items-start justify-between gap-2">
          <p className="truncate text-sm font-semibold">
            {label} · {name}
            {phone && <span className="font-normal text-muted-foreground"> · {phone}</span>}
          </p>
          <span className="shrink-0 text-sm font-semibold tabular-nums">{totalText(order)}</span>
        </div>
        <p className="text-sm text-muted-foreground">{statusLine(order)}</p>
        {chip && (
          <span className={mergeClassNames('inline-flex items-center gap-1 rounded-full border px-2 py-0.5 text-xs font-medium', TONE_CHIP[chip.tone])} data-tone={chip.tone}>
            <Package className="size-3.5" aria-hidden />
            {chip.text}
          </span>
        )}
        {place && (
          <p className="flex items-center gap-1 text-xs text-muted-foreground">
            <MapPin className="size-3.5 shrink-0" aria-hidden />
            <span className="truncate">{place}</span>
          </p>
        )}
        {items && <p className="line-clamp-2 text-xs text-muted-foreground">{items}</p>}
        {courierNote && <p className="rounded-md border border-warning/30 bg-warning/10 px-2 py-1 text-xs">Note: {courierNote}</p>}
        {orderNote && <p className="rounded-md border border-warning/30 bg-warning/10 px-2 py-1 text-xs">Order note: {orderNote}</p>}
      </div>
    </SelectableButton>
  );
});
