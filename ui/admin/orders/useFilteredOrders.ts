// The orders page's filters, day counts and totals over the loaded orders, and the day's figures
// of its tiles.
import { useMemo } from 'react';
import { currentBusinessDayKey } from '../../data/businessDay';
import {
  filterOrderList,
  orderPageFigures,
  type FigureRowsLoaded,
  type MethodAmount,
  type OrderFilters,
  type OrderPageFigures,
  type OrderPipelineResult,
  type Row,
  type UsersMap,
} from './orderListRules';

export type { OrderFilters } from './orderListRules';
export type FilteredOrders = OrderPipelineResult & { figures: OrderPageFigures };

const NO_ROWS: FigureRowsLoaded = { payments: [], deliveryPayments: [], orders: [] };

export function useFilteredOrders(
  orders: Row[],
  paidOrderIdSet: Set<string>,
  paymentsByOrderId: Record<string, MethodAmount[]>,
  filters: OrderFilters,
  _user: Row | null,
  usersMap: UsersMap,
  floorDate: string | null,
  figureRows: FigureRowsLoaded = NO_ROWS,
): FilteredOrders {
  const { searchTerm, filterStatus, filterType, filterPlacedBy, filterMethod, selectedDate } = filters;
  // Read on every render, so "today" follows the business day's roll-over.
  const today = currentBusinessDayKey();
  const chosen = useMemo(
    () => ({ searchTerm, filterStatus, filterType, filterPlacedBy, filterMethod, selectedDate }),
    [searchTerm, filterStatus, filterType, filterPlacedBy, filterMethod, selectedDate],
  );
  const list = useMemo(
    () => filterOrderList(orders, paidOrderIdSet, paymentsByOrderId, chosen, usersMap, floorDate, today),
    [orders, paidOrderIdSet, paymentsByOrderId, chosen, usersMap, floorDate, today],
  );
  const figures = useMemo(
    () => orderPageFigures(figureRows, orders, paidOrderIdSet, chosen, usersMap, floorDate, today),
    [figureRows, orders, paidOrderIdSet, chosen, usersMap, floorDate, today],
  );
  return useMemo(() => ({ ...list, figures }), [list, figures]);
}
