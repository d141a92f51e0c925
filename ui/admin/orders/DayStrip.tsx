// Picks the business day the lists show.
export interface DayStripProps {
  id: string;
  selectedDate: string;
  onDateChange: (key: string) => void;
  lookbackDays: number | null;
  countsByDate: Record<string, number>;
  totalVisible: number;
}

export function DayStrip({ id }: DayStripProps) {
  return <div aria-labelledby={id} />;
}
