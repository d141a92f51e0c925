// The admin's dashboard: today's sales, orders, this till's expenses, records waiting to sync and
// the last seven business days; the Z-report under its own tab.
import { formatCents } from '../../data/money';
import { useEffect, useMemo, useState } from 'react';
import { Link } from 'react-router';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../../components/ui/Card';
import { OfflineNotice } from '../../components/ui/OfflineNotice';
import { PageHeader } from '../../components/ui/PageHeader';
import { StatCard } from '../../components/ui/StatCard';
import { Tabs, TabsContent, TabsList, TabsTrigger } from '../../components/ui/Tabs';
import { usePaintMark } from '../../components/paintMarks';
import { ZReportPanel, useRefreshOnSync } from '../../cashier/public';
import { ShopNetworkNotice } from '../../lan/public';
import { currentBusinessDayKey } from '../../data/businessDay';
import { expenseCentsOf } from '../../data/dayFigures';
import { logError } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import { syncEngine } from '../../data/syncEngine';
import { memberListOfAnswer } from '../orders/orderListRules';
import { SalesChart } from '../reports/charts';
import { dayKeyAt, isCancelledOrder, isPaidOrder, salesByDay, type Row, type SalesFigures } from '../reports/figures';
import { readSalesFigures, shiftDay, useReportFigures } from '../reports/reportData';
import { FiguresFailed, FiguresLoading } from '../reports/reportParts';

export const HOME_DAYS = 7;
// In place of a figure that could not be read: a zero would read as a quiet day.
const NOT_READ = '—';

export interface TodayFigures { salesCents: number; orders: number; openOrders: number; expenseCents: number; expenseCount: number }

export function todayFigures(payments: Row[], orders: Row[], expenses: Row[], today: string, startHour: number): TodayFigures {
  const [day] = salesByDay(payments, orders, today, today, startHour);
  const live = orders.filter((o) => o && !isCancelledOrder(o) && dayKeyAt(o.created_at, startHour) === today);
  return {
    salesCents: day?.totalCents ?? 0,
    orders: live.length,
    openOrders: live.filter((o) => !isPaidOrder(o)).length,
    ...todayExpenses(expenses, today, startHour),
  };
}

function todayExpenses(expenses: Row[], today: string, startHour: number): Pick<TodayFigures, 'expenseCents' | 'expenseCount'> {
  const spent = expenses.filter((e) => e && dayKeyAt(e.created_at ?? e.date, startHour) === today);
  return { expenseCents: spent.reduce((sum, e) => sum + expenseCentsOf(e), 0), expenseCount: spent.length };
}

// Today's figures out of the week's sums the database added up.
export function todayOfWeek(week: SalesFigures, expenses: Row[], today: string, startHour: number): TodayFigures {
  const day = week.days.find((d) => d.day === today);
  return { salesCents: day?.totalCents ?? 0, orders: day?.orders ?? 0, openOrders: week.open[today] ?? 0, ...todayExpenses(expenses, today, startHour) };
}

const NO_WEEK: SalesFigures = { days: [], methods: [], open: {} };

function useTillExpenses(): Row[] {
  const [rows, setRows] = useState<Row[]>([]);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    let live = true;
    services.expenses
      .getAll()
      .then((res) => live && setRows(memberListOfAnswer(res, 'expenses')))
      .catch((e) => logError('Error fetching expenses for the admin home:', e));
    return () => {
      live = false;
    };
  }, [tick]);
  useRefreshOnSync(() => setTick((t) => t + 1));
  return rows;
}

function useWaitingRecords(): number | null {
  const [count, setCount] = useState<number | null>(null);
  useEffect(() => syncEngine.subscribe((s) => setCount(Number.isFinite(s?.unsyncedCount) ? s.unsyncedCount : 0)), []);
  return count;
}

function Overview() {
  const today = currentBusinessDayKey();
  const from = shiftDay(today, -(HOME_DAYS - 1));
  const data = useReportFigures(from, today, readSalesFigures, NO_WEEK);
  const expenses = useTillExpenses();
  const waiting = useWaitingRecords();
  const figures = useMemo(() => todayOfWeek(data.figures, expenses, today, data.startHour), [data.figures, expenses, today, data.startHour]);
  const week = data.figures.days;
  usePaintMark('admin-home', !data.loading);

  if (data.loading)
    return (
      <FiguresLoading label="Loading today's figures" tiles={4} />
    );

  return (
    <div className="space-y-4">
      {data.error && <FiguresFailed message={data.error} onRetry={data.reload} />}
      <div className="grid gap-3 sm:grid-cols-2 xl:grid-cols-4" data-testid="home-figures" aria-busy={data.refreshing}>
        <StatCard data-testid="admin-today-sales" title="Today's sales" value={data.error ? NOT_READ : formatCents(figures.salesCents)} variant="success" />
        <StatCard
          title="Orders today"
          value={
            data.error ? (
              NOT_READ
            ) : (
              <span>
                {figures.orders}{' '}
                <span className="ml-2 text-base font-medium text-muted-foreground">{figures.openOrders} open</span>
              </span>
            )
          }
        />
        <StatCard
          data-testid="admin-today-expenses"
          title="This till's expenses today"
          value={
            <span>
              {formatCents(figures.expenseCents)}{' '}
              <span className="ml-2 text-base font-medium text-muted-foreground">
                {figures.expenseCount} {figures.expenseCount === 1 ? 'entry' : 'entries'}
              </span>
            </span>
          }
        />
        <StatCard
          title="Records waiting to sync"
          value={waiting === null ? '…' : waiting.toLocaleString('en-US')}
          variant={waiting !== null && waiting > 0 ? 'warning' : 'default'}
        />
      </div>
      <Card>
        <CardHeader>
          <CardTitle>Last {HOME_DAYS} days</CardTitle>
          <CardDescription>
            Sales per business day ·{' '}
            <Link className="font-medium text-primary underline-offset-4 hover:underline" to="/dashboard/reports">
              Open reports
            </Link>
          </CardDescription>
        </CardHeader>
        <CardContent>
          <SalesChart data={week.map((d) => ({ label: d.day, value: Math.round(d.totalCents) / 100 }))} />
        </CardContent>
      </Card>
    </div>
  );
}

export function AdminHome() {
  return (
    <div className="space-y-4">
      <PageHeader title="Admin Dashboard" description={`Business day ${currentBusinessDayKey()}`} />
      <OfflineNotice message="Showing what this till holds, with the sales of this branch's other tills that it can reach on the local network. Sales taken on a till it can't reach show once it is back online." />
      <ShopNetworkNotice />
      <Tabs defaultValue="overview" className="space-y-4">
        <TabsList className="h-11">
          <TabsTrigger value="overview" className="px-6">
            Overview
          </TabsTrigger>
          <TabsTrigger value="reports" className="px-6">
            Reports
          </TabsTrigger>
        </TabsList>
        <TabsContent value="overview">
          <Overview />
        </TabsContent>
        <TabsContent value="reports">
          <ZReportPanel />
        </TabsContent>
      </Tabs>
    </div>
  );
}
