// Orders whose tickets failed three times or more. Till and phone orders carry UUID ids, so each
// line names the order by its display number, read from the local rows.
import { useEffect, useMemo, useState } from 'react';
import { AlertTriangle, RotateCcw } from 'lucide-react';
import { Button } from '../../components/ui/Button';
import { orderDisplayNumber } from '../../data/orderLabels';
import { readRowById } from '../../data/rows';
import { numberOf, textOf, type Rec } from '../values';
import { plural } from './tableFilter';

export interface StuckOrder {
  id: unknown;
  table_number?: unknown;
  attempts?: unknown;
  error?: unknown;
  // An addition's or a cancellation's tickets rather than the order's own, and which.
  kind?: unknown;
  key?: unknown;
}

const KIND_LABEL: Record<string, string> = {
  addition: 'Added items',
  cancel: 'Cancellation',
  'item-cancel': 'Item cancellation',
};

export type StoredOrderLookup = (id: string) => Promise<Rec | null>;

const localOrder: StoredOrderLookup = (id) => readRowById('orders', id) as Promise<Rec | null>;

export interface StuckPrintsAlertProps {
  stuckOrders: readonly StuckOrder[] | null | undefined;
  onRetry: (orderId: unknown) => void;
  lookupOrder?: StoredOrderLookup;
}

function idText(id: unknown): string {
  if (typeof id === 'bigint') return String(id);
  return textOf(id) ?? '';
}

// Without a stored order the line names the order by its id.
function fallbackLabel(id: string): string {
  return `#${id}`;
}

// Found labels are kept; an order not stored yet is looked up again when the list changes.
function useStoredLabels(list: readonly StuckOrder[], lookup: StoredOrderLookup): Record<string, string> {
  const [labels, setLabels] = useState<Record<string, string>>({});
  const wanted = list.map((s) => `${idText(s.id)}\t${String(s.attempts)}`).join('\n');
  useEffect(() => {
    let live = true;
    const missing = [...new Set(wanted.split('\n').map((line) => line.split('\t')[0]))].filter((id) => id && labels[id] === undefined);
    if (missing.length === 0) return undefined;
    void Promise.all(
      missing.map(async (id) => {
        try {
          const order = await lookup(id);
          return order ? ([[id, orderDisplayNumber(order)]] as const) : [];
        } catch {
          return [];
        }
      }),
    ).then((found) => {
      if (live && found.flat().length) setLabels((prev) => ({ ...prev, ...Object.fromEntries(found.flat()) }));
    });
    return () => {
      live = false;
    };
    // labels is read only to skip ids already named
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [wanted, lookup]);
  return labels;
}

export function StuckPrintsAlert({ stuckOrders, onRetry, lookupOrder = localOrder }: StuckPrintsAlertProps) {
  const list = useMemo(() => (Array.isArray(stuckOrders) ? stuckOrders.filter((s) => s && idText(s.id)) : []), [stuckOrders]);
  const labels = useStoredLabels(list, lookupOrder);
  if (list.length === 0) return null;
  return (
    <section role="alert" aria-label="Failed prints" className="space-y-3 rounded-lg border border-destructive/40 bg-destructive/10 p-4 text-destructive">
      <div className="flex flex-wrap items-baseline gap-x-3 gap-y-1">
        <p className="flex items-center gap-2 font-semibold">
          <AlertTriangle className="size-5" aria-hidden />
          {`${plural(list.length, 'order')} failed to print`}
        </p>
        <p className="text-sm">Auto-retrying in the background — check the printer (paper, power, connection).</p>
      </div>
      <ul className="space-y-2">
        {list.map((s) => {
          const id = idText(s.id);
          const key = idText(s.key) || id;
          const kind = KIND_LABEL[idText(s.kind)];
          const table = textOf(s.table_number);
          const attempts = Math.trunc(numberOf(s.attempts) ?? 0);
          const error = textOf(s.error);
          return (
            <li key={key} className="flex flex-wrap items-center gap-x-2 gap-y-1 text-sm">
              <span className="font-medium text-foreground">
                {`${kind ? `${kind} · ` : ''}Order ${labels[id] ?? fallbackLabel(id)}`}
                {table && ` · Table ${table}`}
              </span>
              <span>{`${attempts} attempts`}</span>
              {error && <span className="hidden lg:inline">{`— ${error}`}</span>}
              <Button size="sm" variant="outline" className="ml-auto h-10 border-destructive/40 px-4" onClick={() => onRetry(idText(s.key) ? s.key : s.id)}>
                <RotateCcw aria-hidden />
                Retry now
              </Button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
