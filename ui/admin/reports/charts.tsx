// Chart wrappers for the back office reports.
export interface SalesChartPoint { label: string; value: number }
export interface SalesChartProps { data: SalesChartPoint[]; height?: number; valueLabel?: string }
export function SalesChart(_props: SalesChartProps) {
  return null;
}

export interface CategoryBarPoint { label: string; value: number }
export interface CategoryBarChartProps { data: CategoryBarPoint[]; height?: number; valueLabel?: string }
export function CategoryBarChart(_props: CategoryBarChartProps) {
  return null;
}
