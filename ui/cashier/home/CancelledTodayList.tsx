// What was cancelled during the business day, under the orders waiting for payment.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ChevronDown, ChevronRight } from 'lucide-react';
import { Badge } from '../../components/ui/Badge';
import { loadCashierOrderScope } from '../../data/cashierOrderScope';
import { orderDisplayNumber } from '../../data/orderLabels';
import { services } from '../../data/serviceRegistry';
import { getSessionUser } from '../../data/session';
import { REFRESH_EVENT } from '../../printing/public';
import { realIntervalTimers, type IntervalTimers } from '../intervalTimers';
import { recordOf } from '../values';
import { useCoalescedReload } from './changeEvents';
import { readNamedOrders } from './changedOrders';
import { isCancelledStatus } from '../../data/statusWords';
import { itemsOf } from '../../services/orderCommon';
import { cancelledTodayEntries, cancelledTodaySummary, clockTime, tableOf } from './tableFilter';

export const CANCELLED_TODAY_REFRESH_MS = 20_000;
export const CANCELLED_TODAY_OPEN_KEY = 'cashier_cancelled_today_open_v1';

export type { IntervalTimers };

function listOf(answer: unknown): unknown[] {
  if (Array.isArray(answer)) return answer;
  const a = recordOf(answer);
  const data = recordOf(a?.data);
  const found = [data?.data, data?.orders, a?.orders].find(Array.isArray);
  return (found as unknown[] | undefined) ?? [];
}

// The session cashier's cancelled orders and orders with cancelled lines of the business day.
export async function loadCancelledToday(read: () => Promise<unknown> = () => services.orders.getCancelledToday()): Promise<unknown[]> {
  const scope = await loadCashierOrderScope(getSessionUser());
  return scope.filterOrders(listOf(await read()));
}

function readOpen(): boolean {
  try {
    return localStorage.getItem(CANCELLED_TODAY_OPEN_KEY) === '1';
  } catch {
    return false;
  }
}

function storeOpen(open: boolean): void {
  try {
    localStorage.setItem(CANCELLED_TODAY_OPEN_KEY, open ? '1' : '0');
  } catch {
    // the list still opens for this run
  }
}

export interface CancelledTodayListProps {
  formatCurrency: (value: unknown) => string;
  getItemSubtotalBirr: (item: unknown) => number;
  load?: () => Promise<unknown[]>;
  timers?: IntervalTimers;
}

export function CancelledTodayList({ formatCurrency, getItemSubtotalBirr, load = () => loadCancelledToday(), timers = realIntervalTimers }: CancelledTodayListProps) {
  const [orders, setOrders] = useState<unknown[]>([]);
  const [open, setOpen] = useState(readOpen);
  const loadRef = useRef(load);
  loadRef.current = load;

  const reload = useCallback(async (isLive: () => boolean) => {
    try {
      const list = await loadRef.current();
      if (isLive()) setOrders(Array.isArray(list) ? list : []);
    } catch {
      // the last entries stay
    }
  }, []);

  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    const isLive = () => live.current;
    void reload(isLive);
    const handle = timers.setInterval(() => void reload(isLive), CANCELLED_TODAY_REFRESH_MS);
    return () => {
      live.current = false;
      timers.clearInterval(handle);
    };
  }, [reload, timers]);
  const ordersRef = useRef(orders);
  ordersRef.current = orders;
  // A new order from a phone cancels nothing: the list is read again only for an order that is
  // cancelled, has cancelled lines, or is listed.
  useCoalescedReload(
    () => reload(() => live.current),
    async (ids) => {
      const named = new Set(ids);
      if (ordersRef.current.some((o) => named.has(String(recordOf(o)?.id ?? '')))) return true;
      return (await readNamedOrders(ids)).some((o) => isCancelledStatus(o.status) || itemsOf(o).some((i) => isCancelledStatus(i.status)));
    },
    { events: [REFRESH_EVENT], engine: null },
  );

  const entries = useMemo(() => cancelledTodayEntries(orders, getItemSubtotalBirr), [orders, getItemSubtotalBirr]);
  if (entries.length === 0) return null;
  const sum = entries.reduce((s, e) => s + e.amount, 0);
  const toggle = () => {
    const next = !open;
    setOpen(next);
    storeOpen(next);
  };
  const Arrow = open ? ChevronDown : ChevronRight;
  return (
    <section aria-label="Cancelled today" className="rounded-lg border border-destructive/40">
      <button
        type="button"
        aria-expanded={open}
        onClick={toggle}
        className="flex min-h-11 w-full items-center gap-2 px-3 py-2 text-left text-sm font-medium text-destructive"
      >
        <Arrow className="size-4 shrink-0" aria-hidden />
        {`Cancelled today · ${cancelledTodaySummary(entries)} · ${formatCurrency(sum)}`}
      </button>
      {open && (
        <ul className="divide-y border-t border-destructive/20">
          {entries.map((e) => {
            const table = tableOf(e.order);
            return (
              <li key={e.key} className="flex flex-wrap items-center gap-x-2 gap-y-1 px-3 py-2 text-sm">
                <span className="w-12 shrink-0 tabular-nums text-muted-foreground">{clockTime(e.at)}</span>
                <span className="font-medium">
                  {orderDisplayNumber(e.order)}
                  {table && ` · Table ${table}`}
                </span>
                <Badge variant={e.kind === 'order' ? 'destructive' : 'warning'}>{e.kind === 'order' ? 'Order' : 'Item'}</Badge>
                <span className="min-w-0 flex-1 break-words">{e.what}</span>
                <span className="tabular-nums text-muted-foreground line-through">{formatCurrency(e.amount)}</span>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
