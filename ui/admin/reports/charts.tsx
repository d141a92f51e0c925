// Charts of the back office reports: recharts drawn in the kit's colours. Values come in Birr.
import { formatMoney } from '../../data/money';
import { Bar, BarChart, CartesianGrid, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';

export interface SalesChartPoint { label: string; value: number }
export interface SalesChartProps { data: SalesChartPoint[]; height?: number; valueLabel?: string }
export interface CategoryBarPoint { label: string; value: number }
export interface CategoryBarChartProps { data: CategoryBarPoint[]; height?: number; valueLabel?: string }

const AXIS_TICK = { fill: 'var(--muted-foreground)', fontSize: 12 };
const GRID_STROKE = 'var(--border)';
const BAR_FILL = 'var(--primary)';
const COMPACT = new Intl.NumberFormat('en-US', { notation: 'compact', maximumFractionDigits: 1 });

function finitePoints<T extends { label: string; value: number }>(data: T[]): T[] {
  return (Array.isArray(data) ? data : []).map((p) => ({ ...p, label: String(p?.label ?? ''), value: Number.isFinite(p?.value) ? p.value : 0 }));
}

function tooltipStyle() {
  return {
    contentStyle: {
      background: 'var(--popover)',
      border: `1px solid ${GRID_STROKE}`,
      borderRadius: 8,
      color: 'var(--popover-foreground)',
    },
    cursor: { fill: 'var(--muted)', opacity: 0.5 },
  };
}

// Day labels "2026-12-07" shown as "12-07": the year is the range's.
function shortDay(label: string): string {
  return /^\d{4}-\d{2}-\d{2}$/.test(label) ? label.slice(5) : label;
}

export function SalesChart({ data, height = 260, valueLabel = 'Sales (Birr)' }: SalesChartProps) {
  const points = finitePoints(data);
  return (
    <div role="img" aria-label={valueLabel} data-chart="sales" style={{ width: '100%', height }}>
      <ResponsiveContainer width="100%" height="100%">
        <BarChart data={points} margin={{ top: 8, right: 8, bottom: 0, left: 0 }}>
          <CartesianGrid stroke={GRID_STROKE} strokeDasharray="3 3" vertical={false} />
          <XAxis dataKey="label" tick={AXIS_TICK} tickFormatter={shortDay} tickLine={false} axisLine={{ stroke: GRID_STROKE }} minTickGap={8} />
          <YAxis tick={AXIS_TICK} tickFormatter={(v: number) => COMPACT.format(v)} tickLine={false} axisLine={false} width={56} />
          <Tooltip {...tooltipStyle()} formatter={(v) => [formatMoney(Number(v)), valueLabel]} />
          <Bar dataKey="value" name={valueLabel} fill={BAR_FILL} radius={[4, 4, 0, 0]} isAnimationActive={false} maxBarSize={48} />
        </BarChart>
      </ResponsiveContainer>
    </div>
  );
}

// Horizontal bars, longest first: names of categories or items read better across.
export function CategoryBarChart({ data, height, valueLabel = 'Amount (Birr)' }: CategoryBarChartProps) {
  const points = finitePoints(data);
  const h = height ?? Math.max(160, points.length * 40 + 40);
  return (
    <div role="img" aria-label={valueLabel} data-chart="category" style={{ width: '100%', height: h }}>
      <ResponsiveContainer width="100%" height="100%">
        <BarChart data={points} layout="vertical" margin={{ top: 8, right: 16, bottom: 0, left: 8 }}>
          <CartesianGrid stroke={GRID_STROKE} strokeDasharray="3 3" horizontal={false} />
          <XAxis type="number" tick={AXIS_TICK} tickFormatter={(v: number) => COMPACT.format(v)} tickLine={false} axisLine={{ stroke: GRID_STROKE }} />
          <YAxis type="category" dataKey="label" tick={AXIS_TICK} tickLine={false} axisLine={false} width={120} />
          <Tooltip {...tooltipStyle()} formatter={(v) => [formatMoney(Number(v), { unit: '' }), valueLabel]} />
          <Bar dataKey="value" name={valueLabel} fill={BAR_FILL} radius={[0, 4, 4, 0]} isAnimationActive={false} maxBarSize={28} />
        </BarChart>
      </ResponsiveContainer>
    </div>
  );
}
