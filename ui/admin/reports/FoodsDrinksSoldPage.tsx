// Foods and drinks sold in a range of business days, under each line's main category: quantity
// and amount per item (paid and not yet paid apart), totals, the top items as a chart, export.
import { formatCents } from '../../data/money';
import { useMemo } from 'react';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../../components/ui/Card';
import { EmptyState } from '../../components/ui/EmptyState';
import { PageHeader } from '../../components/ui/PageHeader';
import { StatCard } from '../../components/ui/StatCard';
import { usePaintMark } from '../../components/paintMarks';
import { CategoryBarChart } from './charts';
import { itemsByCategory, type ItemSold } from './figures';
import type { SheetTable } from './exportWorkbook';
import { ExportButton, FiguresFailed, FiguresLoading, FiguresTable, RangePicker, RetentionNote, rangeLabel, rangeProblem, useDayRange } from './reportParts';
import { readItemsSold, useReportFigures } from './reportData';

export const TOP_ITEMS = 10;
const NO_ITEMS: ItemSold[] = [];
const toBirr = (cents: number) => Math.round(cents) / 100;
const qty = (n: number) => n.toLocaleString('en-US', { maximumFractionDigits: 3 });

export function itemsSheets(items: ItemSold[]): SheetTable[] {
  return [
    {
      name: 'Items sold',
      columns: ['Main category', 'Item', 'Quantity', 'Paid quantity', 'Not yet paid quantity', 'Amount (Birr)'],
      rows: items.map((i) => [i.mainCategory, i.name, i.quantity, i.paidQuantity, i.unpaidQuantity, toBirr(i.cents)]),
    },
    {
      name: 'By main category',
      columns: ['Main category', 'Quantity', 'Amount (Birr)'],
      rows: itemsByCategory(items).map((c) => [c.category, c.quantity, toBirr(c.cents)]),
    },
  ];
}

function groupByCategory(items: ItemSold[]): { category: string; items: ItemSold[]; quantity: number; cents: number }[] {
  return itemsByCategory(items).map((c) => ({ ...c, items: items.filter((i) => i.mainCategory === c.category) }));
}

export function FoodsDrinksSoldPage() {
  const [range, setRange] = useDayRange(1);
  const problem = rangeProblem(range);
  const data = useReportFigures(range.from, range.to, readItemsSold, NO_ITEMS);
  const items = problem ? NO_ITEMS : data.figures;
  const groups = useMemo(() => groupByCategory(items), [items]);
  const totalQty = items.reduce((s, i) => s + i.quantity, 0);
  const totalCents = items.reduce((s, i) => s + i.cents, 0);
  const unpaidQty = items.reduce((s, i) => s + i.unpaidQuantity, 0);
  const top = [...items].sort((a, b) => b.cents - a.cents || a.name.localeCompare(b.name)).slice(0, TOP_ITEMS);
  const ready = !data.loading && !problem;
  usePaintMark('foods-drinks-sold', ready);

  return (
    <div className="space-y-6">
      <PageHeader
        title="Foods and drinks sold"
        description={`Items of orders that were not cancelled, by main category · ${rangeLabel(range)}${data.refreshing ? ' · Updating from the cloud…' : ''}`}
        actions={<ExportButton fileBase="Foods and drinks sold" range={range} sheets={() => itemsSheets(items)} disabled={!ready || !!data.error} />}
      />
      <Card>
        <CardContent className="space-y-4 p-4">
          <RangePicker value={range} onChange={setRange} />
          <RetentionNote from={range.from} />
        </CardContent>
      </Card>
      {problem ? (
        <EmptyState title={problem} />
      ) : data.error ? (
        <FiguresFailed message={data.error} onRetry={data.reload} />
      ) : data.loading ? (
        <FiguresLoading label="Loading items sold" />
      ) : items.length === 0 ? (
        <EmptyState title="Nothing sold in this range." description="Items show here once orders are taken." />
      ) : (
        <>
          <div className="grid gap-3 sm:grid-cols-3" data-testid="items-figures" aria-busy={data.refreshing}>
            <StatCard title="Items sold" value={qty(totalQty)} />
            <StatCard title="Amount" value={formatCents(totalCents)} variant="success" />
            <StatCard title="Not yet paid" value={`${qty(unpaidQty)} ${unpaidQty === 1 ? 'item' : 'items'}`} variant={unpaidQty > 0 ? 'warning' : 'default'} />
          </div>
          <div className="grid gap-6 xl:grid-cols-[2fr_1fr]">
            <Card>
              <CardHeader>
                <CardTitle>Top items</CardTitle>
                <CardDescription>By amount, the {Math.min(TOP_ITEMS, top.length)} largest</CardDescription>
              </CardHeader>
              <CardContent>
                <CategoryBarChart data={top.map((i) => ({ label: i.name, value: toBirr(i.cents) }))} valueLabel="Birr" />
              </CardContent>
            </Card>
            <Card>
              <CardHeader>
                <CardTitle>By main category</CardTitle>
                <CardDescription>Amount of each main category</CardDescription>
              </CardHeader>
              <CardContent>
                <CategoryBarChart data={groups.map((g) => ({ label: g.category, value: toBirr(g.cents) }))} valueLabel="Birr" />
              </CardContent>
            </Card>
          </div>
          {groups.map((g) => (
            <Card key={g.category}>
              <CardHeader>
                <CardTitle>{g.category}</CardTitle>
                <CardDescription>
                  {qty(g.quantity)} items · {formatCents(g.cents)}
                </CardDescription>
              </CardHeader>
              <CardContent>
                <FiguresTable
                  label={`${g.category} sold`}
                  columns={['Item', 'Quantity', 'Paid', 'Not yet paid', 'Amount']}
                  firstClassName="font-medium"
                  rows={g.items.map((i) => ({ key: i.key, cells: [i.name, qty(i.quantity), qty(i.paidQuantity), qty(i.unpaidQuantity), formatCents(i.cents)] }))}
                  footer={['Total', qty(g.quantity), '', '', formatCents(g.cents)]}
                />
              </CardContent>
            </Card>
          ))}
        </>
      )}
    </div>
  );
}
