// The payments page's side panel: day, status with counts and a custom date range.
export interface PaymentsFilterBarProps {
  selectedDate: string;
  onDateChange: (key: string) => void;
  lookbackDays: number | null;
  countsByDate: Record<string, number>;
  totalVisible: number;
  filterStatus: string;
  onStatusChange: (value: string) => void;
  statusCounts: Record<string, number>;
  customFrom: string;
  onCustomFromChange: (value: string) => void;
  customTo: string;
  onCustomToChange: (value: string) => void;
  floorDate: string | null;
}

export function PaymentsFilterBar(_props: PaymentsFilterBarProps) {
  return <aside />;
}
