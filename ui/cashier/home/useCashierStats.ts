// The cashier home's figures for today or yesterday (business days), and the money helpers its
// panels share.
import { formatMoney } from '../../data/money';
import { useCallback, useMemo, useState } from 'react';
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
} from './dashboardRules';
import type { CashierStats, OrderIndex, Row, StatsRange } from './dashboardTypes';

export interface CashierStatsArgs {
  paymentsAll: Row[];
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

export function useCashierStats({ paymentsAll, deliveryPayments = NO_ROWS, organizationOrders = NO_ROWS, ordersForPayment, user, orderDetailsById, orderIndex, now = systemNow }: CashierStatsArgs): CashierStats {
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

  const stats = useMemo(() => todayStats(paymentsAll, userId, bounds, deliveryPayments, organizationOrders), [paymentsAll, deliveryPayments, organizationOrders, userId, bounds]);
  const recent = useMemo(() => filteredRecentPayments(paymentsAll, userId, bounds, orderDetailsById, ownIndex), [paymentsAll, userId, bounds, orderDetailsById, ownIndex]);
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
  };
}
