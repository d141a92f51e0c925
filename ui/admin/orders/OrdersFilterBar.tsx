// The orders page's side panel: day, status, type and who placed the order.
export interface OrdersFilterBarProps {
  selectedDate: string;
  onDateChange: (key: string) => void;
  lookbackDays: number | null;
  countsByDate: Record<string, number>;
  totalVisible: number;
  filterStatus: string;
  onStatusChange: (value: string) => void;
  filterType: string;
  onTypeChange: (value: string) => void;
  filterPlacedBy: string;
  onPlacedByChange: (value: string) => void;
}

export function OrdersFilterBar(_props: OrdersFilterBarProps) {
  return <aside />;
}
