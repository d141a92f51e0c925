// The back office's reports: the Z-report, then the sales of a chosen range of business days per
// day and by payment method, with their chart and the export.
import { formatCents } from '../../data/money';
import { useMemo } from 'react';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../../components/ui/Card';
import { EmptyState } from '../../components/ui/EmptyState';
import { PageHeader } from '../../components/ui/PageHeader';
import { StatCard } from '../../components/ui/StatCard';
import { usePaintMark } from '../../components/paintMarks';
import { usePaymentMethodNames } from '../../components/paymentMethodNames';
import { ZReportPanel } from '../../cashier/public';
import { CategoryBarChart, SalesChart } from './charts';
import { salesTotals, type DaySales, type SalesFigures } from './figures';
import type { SheetTable } from './exportWorkbook';
import { ExportButton, FiguresFailed, FiguresLoading, FiguresTable, RangePicker, RetentionNote, rangeLabel, rangeProblem, useDayRange, type DayRange } from './reportParts';
import { readSalesFigures, useReportFigures } from './reportData';

const toBirr = (cents: number) => Math.round(cents) / 100;

const NO_SALES: SalesFigures = { days: [], methods: [], open: {} };

export function salesSheets(days: DaySales[], methods: SalesFigures['methods'], label: (key: string) => string = (k) => k): SheetTable[] {
  const methodKeys = methods.map((m) => m.method);
  return [
    {
      name: 'Sales by day',
      columns: ['Business day', 'Orders', 'Sales (Birr)', ...methodKeys.map((m) => `${label(m)} (Birr)`)],
      rows: days.map((d) => [d.day, d.orders, toBirr(d.totalCents), ...methodKeys.map((m) => toBirr(d.byMethod[m] ?? 0))]),
    },
    {
      name: 'By payment method',
      columns: ['Payment method', 'Payments', 'Amount (Birr)'],
      rows: methods.map((m) => [label(m.method), m.count, toBirr(m.cents)]),
    },
  ];
}

function SalesSection({ range, setRange }: { range: DayRange; setRange: (r: DayRange) => void }) {
  const problem = rangeProblem(range);
  const data = useReportFigures(range.from, range.to, readSalesFigures, NO_SALES);
  const label = usePaymentMethodNames();
  const days = problem ? NO_SALES.days : data.figures.days;
  const methods = problem ? NO_SALES.methods : data.figures.methods;
  const totals = useMemo(() => salesTotals(days), [days]);
  const ready = !data.loading && !problem;
  usePaintMark('reports', ready);

  return (
    <Card>
      <CardHeader className="gap-3">
        <div className="flex flex-wrap items-start justify-between gap-3">
          <div className="space-y-1">
            <CardTitle>Sales</CardTitle>
            <CardDescription>
              Paid payments and paid delivery payments, by business day · {rangeLabel(range)}
              {data.refreshing && ' · Updating from the cloud…'}
            </CardDescription>
          </div>
          <ExportButton fileBase="Sales" range={range} sheets={() => salesSheets(days, methods, label)} disabled={!ready || !!data.error} />
        </div>
        <RangePicker value={range} onChange={setRange} />
      </CardHeader>
      <CardContent className="space-y-6">
        <RetentionNote from={range.from} />
        {problem ? (
          <EmptyState title={problem} />
        ) : data.error ? (
          <FiguresFailed message={data.error} onRetry={data.reload} />
        ) : data.loading ? (
          <FiguresLoading label="Loading sales" />
        ) : (
          <>
            <div className="grid gap-3 sm:grid-cols-3" data-testid="sales-figures" aria-busy={data.refreshing}>
              <StatCard data-testid="reports-sales" title="Sales" value={formatCents(totals.totalCents)} variant="success" />
              <StatCard title="Orders" value={totals.orders.toLocaleString('en-US')} />
              <StatCard title="Average per order" value={formatCents(totals.averageCents)} />
            </div>
            <div className="grid gap-6 xl:grid-cols-[2fr_1fr]">
              <section className="space-y-2" aria-label="Sales per day">
                <h3 className="text-sm font-medium text-muted-foreground">Sales per day</h3>
                <SalesChart data={days.map((d) => ({ label: d.day, value: toBirr(d.totalCents) }))} />
              </section>
              <section className="space-y-2" aria-label="Sales by payment method">
                <h3 className="text-sm font-medium text-muted-foreground">By payment method</h3>
                {methods.length === 0 ? (
                  <EmptyState title="No payments in this range." />
                ) : (
                  <CategoryBarChart data={methods.map((m) => ({ label: label(m.method), value: toBirr(m.cents) }))} valueLabel="Birr" />
                )}
              </section>
            </div>
            <div className="grid gap-6 xl:grid-cols-[2fr_1fr]">
              <FiguresTable
                label="Sales by day"
                columns={['Business day', 'Orders', 'Sales']}
                rows={days.map((d) => ({ key: d.day, cells: [d.day, d.orders, formatCents(d.totalCents)] }))}
                footer={['Total', totals.orders, formatCents(totals.totalCents)]}
              />
              <FiguresTable
                label="Sales by payment method"
                columns={['Payment method', 'Payments', 'Amount']}
                rows={methods.map((m) => ({ key: m.method, cells: [label(m.method), m.count, formatCents(m.cents)] }))}
              />
            </div>
          </>
        )}
      </CardContent>
    </Card>
  );
}

export function ReportsPage() {
  const [range, setRange] = useDayRange(7);
  return (
    <div className="space-y-6">
      <PageHeader title="Reports" description="The day's Z-report and the sales of any range of business days." />
      <ZReportPanel />
      <SalesSection range={range} setRange={setRange} />
    </div>
  );
}
