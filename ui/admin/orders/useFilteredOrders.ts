// The orders page's filters, day counts and totals over the loaded orders.
import { useMemo } from 'react';
import { currentBusinessDayKey } from '../../data/businessDay';
import { filterOrderList, type MethodAmount, type OrderFilters, type OrderPipelineResult, type Row, type UsersMap } from './orderListRules';

export type { OrderFilters } from './orderListRules';
export type FilteredOrders = OrderPipelineResult;

export function useFilteredOrders(
  orders: Row[],
  paidOrderIdSet: Set<string>,
  paymentsByOrderId: Record<string, MethodAmount[]>,
  filters: OrderFilters,
  _user: Row | null,
  usersMap: UsersMap,
  floorDate: string | null,
): FilteredOrders {
  const { searchTerm, filterStatus, filterType, filterPlacedBy, filterMethod, selectedDate } = filters;
  // Read on every render, so "today" follows the business day's roll-over.
  const today = currentBusinessDayKey();
  return useMemo(
    () =>
      filterOrderList(
        orders,
        paidOrderIdSet,
        paymentsByOrderId,
        { searchTerm, filterStatus, filterType, filterPlacedBy, filterMethod, selectedDate },
        usersMap,
        floorDate,
        today,
      ),
    [orders, paidOrderIdSet, paymentsByOrderId, searchTerm, filterStatus, filterType, filterPlacedBy, filterMethod, selectedDate, usersMap, floorDate, today],
  );
}
