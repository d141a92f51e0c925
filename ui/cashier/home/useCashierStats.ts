// The cashier home's figures for today or yesterday (business days), and the money helpers its
// panels share. Given `paymentsVersion` the figures and the recent payments are read from the
// stored payments (added up by SQLite) each time it moves; given `paymentsAll`, from those rows.
import { formatMoney } from '../../data/money';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { logWarn } from '../../data/safeLog';
import { businessDayKeyOf } from '../../data/businessDay';
import { itemSubtotal } from '../payments/orderLines';
import { recordOf } from '../values';
import {
  buildOrderIndex,
  filteredRecentPayments,
  orderSubtotal,
  orderUnitBreakdown,
  paymentAmount,
  pendingOrdersTotalBirr,
  statsRangeBounds,
  statsRangeLabel,
  todayStats,
  todayStatsOfTakings,
} from './dashboardRules';
import { takePrefetched } from './homePrefetch';
import { readStoredPayments, storedPaymentsKey, type StoredPayments } from './storedPayments';
import type { CashierStats, OrderIndex, Row, StatsRange } from './dashboardTypes';

export interface CashierStatsArgs {
  paymentsAll?: Row[];
  // Read from the stored payments instead, again each time this moves.
  paymentsVersion?: number;
  // The couriers' payments of the same days (delivery payments), counted with the till's.
  deliveryPayments?: Row[];
  // Organization orders: payments on them are credit, never the day's takings.
  organizationOrders?: Row[];
  ordersForPayment: Row[];
  user: unknown;
  orderDetailsById: Record<string, Row>;
  // The index the dashboard built over the same cache; built here when not given.
  orderIndex?: OrderIndex;
  now?: () => Date | number;
}

const systemNow = () => Date.now();
const NO_ROWS: Row[] = [];

// Reads again whenever an input moves; one read at a time, the latest inputs winning.
function useStoredPayments(on: boolean, bounds: { from: Date; to: Date }, organizationOrders: Row[], userId: unknown, version: number | undefined): StoredPayments | null {
  const [stored, setStored] = useState<StoredPayments | null>(null);
  const latest = useRef(0);
  const running = useRef<Promise<void> | null>(null);
  useEffect(() => {
    if (!on) return;
    const run = ++latest.current;
    const read = async () => {
      // A read in flight finishes first; only the newest asked for runs after it.
      while (running.current) await running.current.catch(() => undefined);
      if (run !== latest.current) return;
      const p = (takePrefetched<StoredPayments>(storedPaymentsKey(bounds, organizationOrders, userId)) ?? readStoredPayments(bounds, organizationOrders, userId)).then(
        (r) => {
          if (run === latest.current) setStored(r);
        },
        (e) => logWarn('[cashier] Could not read the day\'s payments', e),
      );
      running.current = p.finally(() => {
        running.current = null;
      });
      await p;
    };
    void read();
  }, [on, bounds, organizationOrders, userId, version]);
  return stored;
}

export function useCashierStats({ paymentsAll = NO_ROWS, paymentsVersion, deliveryPayments = NO_ROWS, organizationOrders = NO_ROWS, ordersForPayment, user, orderDetailsById, orderIndex, now = systemNow }: CashierStatsArgs): CashierStats {
  const [statsRange, setStatsRange] = useState<StatsRange>('today');
  const [tableNumberFilter, setTableNumberFilter] = useState('');
  const userId = recordOf(user)?.id;
  // The figures move to the next day when the business day turns, not on every render.
  const dayKey = businessDayKeyOf(now());
  const bounds = useMemo(() => statsRangeBounds(statsRange, now()), [statsRange, dayKey]); // eslint-disable-line react-hooks/exhaustive-deps
  const ownIndex = useMemo(() => orderIndex ?? buildOrderIndex(orderDetailsById), [orderIndex, orderDetailsById]);

  const getDateBoundsForStatsRange = useCallback(() => ({ from: new Date(bounds.from), to: new Date(bounds.to) }), [bounds]);
  const getOrderUnitBreakdown = useCallback((order: Row | null | undefined) => orderUnitBreakdown(order, orderDetailsById, ownIndex), [orderDetailsById, ownIndex]);
  const getOrderSubtotalForUnitAndMenuItem = useCallback((order: Row | null | undefined) => orderSubtotal(order, orderDetailsById, ownIndex), [orderDetailsById, ownIndex]);

  const fromStore = paymentsVersion !== undefined;
  const stored = useStoredPayments(fromStore, bounds, organizationOrders, userId, paymentsVersion);
  const stats = useMemo(
    () =>
      fromStore
        ? stored
          ? todayStatsOfTakings(stored.takings, userId, stored.bounds, deliveryPayments, organizationOrders, stored.keep)
          : todayStats(NO_ROWS, userId, bounds, deliveryPayments, organizationOrders)
        : todayStats(paymentsAll, userId, bounds, deliveryPayments, organizationOrders),
    [fromStore, stored, paymentsAll, deliveryPayments, organizationOrders, userId, bounds],
  );
  const listedFrom = fromStore ? (stored?.recent ?? NO_ROWS) : paymentsAll;
  // The range the rows were read for, until those of a newly chosen one are in.
  const listedBounds = fromStore && stored ? stored.bounds : bounds;
  const recent = useMemo(() => filteredRecentPayments(listedFrom, userId, listedBounds, orderDetailsById, ownIndex), [listedFrom, userId, listedBounds, orderDetailsById, ownIndex]);
  const pendingTotal = useMemo(() => pendingOrdersTotalBirr(ordersForPayment, orderDetailsById, ownIndex), [ordersForPayment, orderDetailsById, ownIndex]);

  return {
    statsRange,
    setStatsRange,
    statsRangeLabel: statsRangeLabel(statsRange),
    tableNumberFilter,
    setTableNumberFilter,
    formatCurrency: (value: unknown) => formatMoney(value),
    getItemSubtotalBirr: itemSubtotal,
    getOrderUnitBreakdown,
    getOrderSubtotalForUnitAndMenuItem,
    getPaymentAmountForSelection: paymentAmount,
    getDateBoundsForStatsRange,
    filteredRecentPayments: recent,
    pendingOrdersTotalBirr: pendingTotal,
    todayStats: stats,
    paymentsRead: !fromStore || stored !== null,
  };
}
