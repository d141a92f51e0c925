// The strip across the cashier screens while a shift is open: its number, since when, what it
// has taken, and what it took over.
import { formatMoney } from '../../data/money';
import { useNavigate } from 'react-router';
import { Button } from '../../components/ui/Button';
import { useCashierHideAmounts } from '../../components/cashierPreferences';
import { recordOf } from '../values';
import { isOpenShift, useCashierShift } from './shiftState';
import { formatShiftNumber, formatShiftTime } from './shiftFormat';
import { countOf, HIDDEN_ETB_MASK } from './shiftValues';

function timeOfDay(v: unknown): number {
  if (v instanceof Date) return v.getTime();
  if (typeof v === 'number') return v;
  return typeof v === 'string' && v.trim() !== '' ? Date.parse(v) : Number.NaN;
}

// Whole minutes since the opening, as "2h 5m" or "59m"; a clock behind the opening gives "0m".
export function shiftElapsed(openedAt: unknown, now: Date | number = Date.now()): string {
  const from = timeOfDay(openedAt);
  const to = timeOfDay(now);
  if (!Number.isFinite(from) || !Number.isFinite(to)) return '—';
  const minutes = Math.max(0, Math.floor((to - from) / 60_000));
  const hours = Math.floor(minutes / 60);
  return hours >= 1 ? `${hours}h ${minutes % 60}m` : `${minutes}m`;
}

function Fact({ label, value, testId }: { label: string; value: string; testId?: string }) {
  return (
    <span className="whitespace-nowrap" data-testid={testId}>
      <span className="text-slate-400">{label}</span> <span className="font-medium text-white">{value}</span>
    </span>
  );
}

export function ShiftStatusBanner() {
  const { enabled, shift, previous } = useCashierShift();
  const { cashierHideAmounts } = useCashierHideAmounts();
  const navigate = useNavigate();
  if (!enabled || !shift || !isOpenShift(shift)) return null;

  const handover = recordOf(recordOf(shift.previous)?.handover) ?? recordOf(previous?.handover);
  const summary = recordOf(shift.summary);
  const taken = countOf(handover?.order_count);
  const pending = countOf(handover?.pending_count);
  const synced = Number(shift.synced) === 1 || shift.synced === true;

  return (
    <div role="region" aria-label="Shift" className="flex flex-wrap items-center gap-x-6 gap-y-2 rounded-lg bg-slate-900 px-4 py-3 text-sm text-slate-100">
      <span className="flex items-center gap-2">
        <span aria-hidden className="size-2.5 rounded-full bg-green-500" />
        <span className="font-bold text-white">Shift {formatShiftNumber(shift)} open</span>
        {!synced && <span className="text-amber-300">(not synced yet)</span>}
      </span>
      <Fact label="Started" value={`${formatShiftTime(shift.opened_at)} · ${shiftElapsed(shift.opened_at)}`} />
      {summary && <Fact testId="shift-bar-sales" label="Sales" value={cashierHideAmounts ? HIDDEN_ETB_MASK : formatMoney(summary.sales_total, { unit: 'ETB' })} />}
      {taken > 0 && <Fact label="Taken over" value={pending > 0 ? `${pending} of ${taken} still pending` : `${taken} · all settled`} />}
      <Button variant="secondary" size="lg" className="ml-auto h-11" onClick={() => navigate('/dashboard/cashier/shift')}>
        End shift
      </Button>
    </div>
  );
}
