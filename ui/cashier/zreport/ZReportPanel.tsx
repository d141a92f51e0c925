import { usePaymentMethodNames, type MethodNameOf } from '../../components/paymentMethodNames';
import { centsOf, formatMoney } from '../../data/money';
import { AlertCircle, FileBarChart, Printer } from 'lucide-react';
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { Button } from '../../components/ui/Button';
import { Card, CardContent, CardHeader, CardTitle } from '../../components/ui/Card';
import { DatePicker } from '../../components/ui/DatePicker';
import { Label } from '../../components/ui/Label';
import { PageHeader } from '../../components/ui/PageHeader';
import { StatCard } from '../../components/ui/StatCard';
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '../../components/ui/Table';
import { notify } from '../../data/notify';
import { logError } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import { businessDateOf, businessDayEnd, businessDayStart } from '../../data/businessDay';
import { printZReport, type ReportPrintResult } from '../../printing/public';
import { capitalise, localDateTime, zReportFailureText, zReportOfAnswer, Z_REPORT_FAILED_MESSAGE, type ZReport } from './zReportRecord';

export interface ZReportPanelProps {
  // The clock that gives the panel its first day.
  now?: () => Date;
}

// What the cashier is told after "Print Report": a report that left without a word may not have printed.
export function zReportPrintNotice(result: ReportPrintResult): { ok: boolean; text: string } {
  const on = (printer: string | null) => (printer ? ` on ${printer}` : '');
  if (result.kind === 'printer') return { ok: true, text: `Z-report printed${on(result.printer)}.` };
  if (result.kind === 'failed') return { ok: false, text: `The Z-report was not printed${on(result.printer)}: ${result.reason}.` };
  if (result.printerFailure) {
    return { ok: false, text: `The Z-report did not print${on(result.printer)} (${result.printerFailure}); it went to the print dialog instead.` };
  }
  return { ok: true, text: 'Z-report sent to the print dialog.' };
}

// A picked day is a business day: from its start hour to just before the next day's.
const startParam = (d: Date) => businessDayStart(d).toISOString();
const endParam = (d: Date) => businessDayEnd(d).toISOString();

export function ZReportPanel({ now = () => new Date() }: ZReportPanelProps) {
  // The day open now is the business day: after midnight, until the day's start hour, it is still
  // the day before.
  const [startDate, setStartDate] = useState<Date | undefined>(() => businessDateOf(now()));
  const [endDate, setEndDate] = useState<Date | undefined>(() => businessDateOf(now()));
  const nameOf = usePaymentMethodNames();
  const [loading, setLoading] = useState(false);
  const [printing, setPrinting] = useState(false);
  const [report, setReport] = useState<ZReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const generate = async () => {
    setLoading(true);
    setError(null);
    const params: { start_date?: string; end_date?: string } = {};
    if (startDate) params.start_date = startParam(startDate);
    if (endDate) params.end_date = endParam(endDate);
    try {
      const answer = await services.orders.getZReport(params);
      const next = zReportOfAnswer(answer);
      if (!mounted.current) return;
      if (next) setReport(next);
      else setError(Z_REPORT_FAILED_MESSAGE);
    } catch (e) {
      if (mounted.current) setError(zReportFailureText(e));
    } finally {
      if (mounted.current) setLoading(false);
    }
  };

  const print = async () => {
    if (!report) return;
    setPrinting(true);
    try {
      const notice = zReportPrintNotice(await printZReport(report, nameOf));
      if (notice.ok) notify.success(notice.text, { id: 'z-report-print' });
      else notify.error(notice.text, { id: 'z-report-print' });
    } catch (e) {
      logError('Z-report print failed:', e);
      notify.error(`The Z-report was not printed: ${e instanceof Error && e.message ? e.message : String(e)}.`, { id: 'z-report-print' });
    } finally {
      if (mounted.current) setPrinting(false);
    }
  };

  return (
    <div className="space-y-4">
      <PageHeader title="Z-Report" className="pb-0" />

      <Card>
        <CardHeader className="pb-4">
          <CardTitle>Date Range</CardTitle>
        </CardHeader>
        <CardContent>
          <div className="flex flex-wrap items-end gap-4">
            <DateField label="Start Date" date={startDate} onSelect={setStartDate} placeholder="Pick start date" />
            <DateField label="End Date" date={endDate} onSelect={setEndDate} placeholder="Pick end date" />
            <Button className="h-11 px-6" onClick={() => void generate()} disabled={loading}>
              <FileBarChart />
              {loading ? 'Generating...' : 'Generate Report'}
            </Button>
          </div>
        </CardContent>
      </Card>

      {error && (
        <Card role="alert" className="border-destructive/50 bg-destructive/5">
          <CardContent className="flex items-center gap-3 p-4 text-destructive">
            <AlertCircle className="size-5 shrink-0" />
            <p className="font-medium">{error}</p>
          </CardContent>
        </Card>
      )}

      {report && <ReportView report={report} printing={printing} onPrint={() => void print()} nameOf={nameOf} />}
    </div>
  );
}

function DateField({ label, ...picker }: { label: string; date?: Date; onSelect: (d: Date | undefined) => void; placeholder: string }) {
  const id = useId();
  return (
    <div role="group" aria-labelledby={id} className="flex flex-col gap-2">
      <Label id={id}>{label}</Label>
      <DatePicker {...picker} className="h-11" />
    </div>
  );
}

function ReportView({ report, printing, onPrint, nameOf }: { report: ZReport; printing: boolean; onPrint: () => void; nameOf: MethodNameOf }) {
  const s = report.summary;
  return (
    <div className="space-y-4">
      <div className="flex justify-end">
        <Button variant="outline" className="h-11 px-6" onClick={onPrint} disabled={printing}>
          <Printer />
          {printing ? 'Printing...' : 'Print Report'}
        </Button>
      </div>

      <Card>
        <CardHeader className="pb-4">
          <CardTitle>Summary</CardTitle>
        </CardHeader>
        <CardContent className="space-y-3">
          <div className="grid grid-cols-2 gap-3 xl:grid-cols-4">
            <StatCard data-testid="zreport-total-orders" title="Total Orders" value={String(s.total_orders)} />
            <StatCard data-testid="zreport-gross-sales" title="Gross Sales" value={formatMoney(s.gross_sales)} />
            <StatCard data-testid="zreport-refunds" title="Refunds" value={formatMoney(s.refunds)} variant={centsOf(s.refunds) !== 0 ? 'destructive' : 'default'} />
            <StatCard data-testid="zreport-net-sales" title="Net Sales" value={formatMoney(s.net_sales)} variant="success" />
          </div>
          <div className="text-sm text-muted-foreground">
            <p>{`Period: ${localDateTime(report.period_start)} - ${localDateTime(report.period_end)}`}</p>
            <p>{`Generated: ${localDateTime(report.report_date)}`}</p>
          </div>
        </CardContent>
      </Card>

      <ReportTable
        title="Payment Breakdown"
        heads={['Method', 'Count', 'Amount', '%']}
        rows={report.payment_breakdown.map((p) => [nameOf(p.method), String(p.count), formatMoney(p.amount), `${p.percentage.toFixed(1)}%`])}
      />
      <ReportTable
        title="Employee Activity"
        heads={['Employee', 'Orders', 'Sales']}
        rows={report.employee_activity.map((e) => [e.employee_name, String(e.orders_count), formatMoney(e.total_sales)])}
      />
      <ReportTable
        title="Category Breakdown"
        heads={['Category', 'Count', 'Amount']}
        rows={report.category_breakdown.map((c) => [capitalise(c.category), String(c.count), formatMoney(c.amount)])}
      />
      {report.voided_transactions.length > 0 && (
        <ReportTable
          title="Voided Transactions"
          heads={['Order ID', 'Employee', 'Amount', 'Time']}
          textColumns={2}
          redColumn={2}
          rows={report.voided_transactions.map((v) => [`#${v.order_id}`, v.employee_name, formatMoney(v.amount), localDateTime(v.created_at)])}
        />
      )}
    </div>
  );
}

// A titled card with one table: text columns first, then figures on the right.
function ReportTable({ title, heads, rows, textColumns = 1, redColumn }: { title: string; heads: string[]; rows: ReactNode[][]; textColumns?: number; redColumn?: number }) {
  const align = (i: number) => (i < textColumns ? '' : 'text-right tabular-nums');
  return (
    <Card>
      <CardHeader className="pb-2">
        <CardTitle>{title}</CardTitle>
      </CardHeader>
      <CardContent>
        <Table aria-label={title}>
          <TableHeader>
            <TableRow>
              {heads.map((h, i) => (
                <TableHead key={h} className={align(i)}>
                  {h}
                </TableHead>
              ))}
            </TableRow>
          </TableHeader>
          <TableBody>
            {rows.length === 0 ? (
              <TableRow>
                <TableCell colSpan={heads.length} className="py-4 text-center text-muted-foreground">
                  Nothing in this period
                </TableCell>
              </TableRow>
            ) : (
              rows.map((cells, r) => (
                <TableRow key={r}>
                  {cells.map((c, i) => (
                    <TableCell key={i} className={[align(i), i === redColumn ? 'text-destructive' : ''].join(' ')}>
                      {c}
                    </TableCell>
                  ))}
                </TableRow>
              ))
            )}
          </TableBody>
        </Table>
      </CardContent>
    </Card>
  );
}
