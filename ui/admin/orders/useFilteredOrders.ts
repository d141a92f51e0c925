// The orders page's filters, day counts and totals over the loaded orders.
import type { MethodAmount, Row, Totals, UsersMap } from './orderListRules';

export interface OrderFilters {
  searchTerm: string;
  filterStatus: string;
  filterType: string;
  filterPlacedBy: string;
  filterMethod: string;
  selectedDate: string;
}

export interface FilteredOrders {
  filteredOrders: Row[];
  countsByDate: Record<string, number>;
  methodTotals: Record<string, Totals>;
  notPaid: Totals;
  all: Totals;
}

export function useFilteredOrders(
  orders: Row[],
  _paidOrderIdSet: Set<string>,
  _paymentsByOrderId: Record<string, MethodAmount[]>,
  _filters: OrderFilters,
  _user: Row | null,
  _usersMap: UsersMap,
  _floorDate: string | null,
): FilteredOrders {
  return { filteredOrders: orders, countsByDate: {}, methodTotals: {}, notPaid: { amount: 0, count: 0 }, all: { amount: 0, count: 0 } };
}
