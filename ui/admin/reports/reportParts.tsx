// Pieces the report pages share: the range of business days, the export button, the offline note.
import { Download, Info } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { Button } from '../../components/ui/Button';
import { EmptyState } from '../../components/ui/EmptyState';
import { Input } from '../../components/ui/Input';
import { Label } from '../../components/ui/Label';
import { Skeleton } from '../../components/ui/Skeleton';
import { Table, TableBody, TableCell, TableFooter, TableHead, TableHeader, TableRow } from '../../components/ui/Table';
import { useOnlineStatus } from '../../components/ui/useOnlineStatus';
import { currentBusinessDayKey } from '../../data/businessDay';
import { logError } from '../../data/safeLog';
import { notify } from '../../data/notify';
import { daysBetween, MAX_REPORT_DAYS, retentionNote } from './figures';
import { downloadWorkbook, type SheetTable } from './exportWorkbook';
import { shiftDay } from './reportData';

export interface DayRange { from: string; to: string }

const PRESETS: { key: string; label: string; days: number }[] = [
  { key: 'today', label: 'Today', days: 1 },
  { key: 'week', label: 'Last 7 days', days: 7 },
  { key: 'month', label: 'Last 30 days', days: 30 },
];

export function presetRange(days: number, today = currentBusinessDayKey()): DayRange {
  return { from: shiftDay(today, -(days - 1)), to: today };
}

// A link may name the range (`?from=2026-11-20&to=2026-12-20`); else the last `initialDays`.
export function rangeFromSearch(search: string, initialDays: number): DayRange {
  const params = new URLSearchParams(search);
  const asked = { from: params.get('from') ?? '', to: params.get('to') ?? '' };
  return rangeProblem(asked) === null ? asked : presetRange(initialDays);
}

export function useDayRange(initialDays = 7): [DayRange, (r: DayRange) => void] {
  return useState<DayRange>(() => rangeFromSearch(typeof location === 'undefined' ? '' : location.search, initialDays));
}

export function rangeProblem(range: DayRange): string | null {
  if (!range.from || !range.to) return 'Choose both days of the range.';
  if (range.from > range.to) return 'The first day comes after the last day.';
  if (daysBetween(range.from, range.to).length === 0) return 'Choose valid days.';
  if (daysBetween(range.from, range.to).length >= MAX_REPORT_DAYS) return `Choose a range of at most ${MAX_REPORT_DAYS - 1} days.`;
  return null;
}

export function RangePicker({ value, onChange }: { value: DayRange; onChange: (r: DayRange) => void }) {
  const today = currentBusinessDayKey();
  return (
    <div className="flex flex-wrap items-end gap-3">
      <div className="flex flex-wrap gap-2" role="group" aria-label="Quick ranges">
        {PRESETS.map((p) => {
          const r = presetRange(p.days, today);
          const active = r.from === value.from && r.to === value.to;
          return (
            <Button key={p.key} type="button" size="lg" variant={active ? 'default' : 'outline'} aria-pressed={active} onClick={() => onChange(r)}>
              {p.label}
            </Button>
          );
        })}
      </div>
      {/* From and To go to a new line together, never one without the other. */}
      <div className="flex flex-wrap items-end gap-3">
        <div className="space-y-1">
          <Label htmlFor="report-from">From</Label>
          <Input id="report-from" type="date" className="h-10 w-44" value={value.from} max={today} onChange={(e) => onChange({ ...value, from: e.target.value })} />
        </div>
        <div className="space-y-1">
          <Label htmlFor="report-to">To</Label>
          <Input id="report-to" type="date" className="h-10 w-44" value={value.to} max={today} onChange={(e) => onChange({ ...value, to: e.target.value })} />
        </div>
      </div>
    </div>
  );
}

export function ExportButton({ fileBase, range, sheets, disabled }: { fileBase: string; range: DayRange; sheets: () => SheetTable[]; disabled?: boolean }) {
  const [busy, setBusy] = useState(false);
  const run = async () => {
    setBusy(true);
    try {
      await downloadWorkbook(fileBase, range.from, range.to, sheets());
    } catch (e) {
      logError('Report export failed:', e);
      notify.error('Could not export the report', { id: 'report-download' });
    } finally {
      setBusy(false);
    }
  };
  return (
    <Button type="button" size="lg" variant="outline" onClick={() => void run()} disabled={disabled || busy}>
      <Download />
      {busy ? 'Exporting…' : 'Export to Excel'}
    </Button>
  );
}

export function RetentionNote({ from }: { from: string }) {
  const online = useOnlineStatus();
  const note = retentionNote(from, online);
  if (!note) return null;
  return (
    <div role="status" className="flex items-start gap-3 rounded-lg border border-amber-300 bg-amber-50 p-3 text-sm text-amber-900 dark:border-amber-700 dark:bg-amber-950/50 dark:text-amber-100">
      <Info className="mt-0.5 size-4 shrink-0" aria-hidden />
      <p>{note}</p>
    </div>
  );
}

// A failed load says so and offers the retry; no figure stands in for the ones not read.
export function FiguresFailed({ message, onRetry }: { message: string; onRetry: () => void }) {
  return (
    <EmptyState
      title={message}
      action={
        <Button type="button" size="lg" variant="outline" onClick={onRetry}>
          Try again
        </Button>
      }
    />
  );
}

export function rangeLabel(range: DayRange): string {
  return range.from === range.to ? range.from : `${range.from} to ${range.to}`;
}

export function FiguresLoading({ label, tiles = 3 }: { label: string; tiles?: number }) {
  return (
    <div className="space-y-4" aria-busy aria-label={label}>
      <div className={tiles === 4 ? 'grid gap-3 sm:grid-cols-2 xl:grid-cols-4' : 'grid gap-3 sm:grid-cols-3'}>
        {Array.from({ length: tiles }, (_, i) => (
          <Skeleton key={i} className="h-24" />
        ))}
      </div>
      <Skeleton className="h-64" />
    </div>
  );
}

// A table of figures: the first column a name, the others right-aligned numbers.
export interface FiguresTableProps {
  label: string;
  columns: string[];
  rows: { key: string; cells: ReactNode[] }[];
  footer?: ReactNode[];
  firstClassName?: string;
}

export function FiguresTable({ label, columns, rows, footer, firstClassName }: FiguresTableProps) {
  const align = (i: number) => (i === 0 ? firstClassName : 'text-right tabular-nums');
  return (
    <Table aria-label={label}>
      <TableHeader>
        <TableRow>
          {columns.map((c, i) => (
            <TableHead key={c} className={i === 0 ? undefined : 'text-right'}>
              {c}
            </TableHead>
          ))}
        </TableRow>
      </TableHeader>
      <TableBody>
        {rows.map((r) => (
          <TableRow key={r.key}>
            {r.cells.map((cell, i) => (
              <TableCell key={i} className={align(i)}>
                {cell}
              </TableCell>
            ))}
          </TableRow>
        ))}
      </TableBody>
      {footer && (
        <TableFooter>
          <TableRow>
            {footer.map((cell, i) => (
              <TableCell key={i} className={i === 0 ? undefined : 'text-right tabular-nums'}>
                {cell}
              </TableCell>
            ))}
          </TableRow>
        </TableFooter>
      )}
    </Table>
  );
}
