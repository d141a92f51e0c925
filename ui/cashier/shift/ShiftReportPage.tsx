// The shift report: one shift (the `?id=` one, else the cashier's current one) with its figures and
// hand-overs, where an open shift is closed. A shift opened on another till is fetched from the
// cloud first so that this till can close it.
import { usePaymentMethodNames } from '../../components/paymentMethodNames';
import { birrOf, formatMoney } from '../../data/money';
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { ClipboardList, WifiOff } from 'lucide-react';
import { useNavigate, useSearchParams } from 'react-router';
import { Button } from '../../components/ui/Button';
import { Card, CardContent, CardHeader, CardTitle } from '../../components/ui/Card';
import { ConfirmDialog } from '../../components/ui/ConfirmDialog';
import { EmptyState } from '../../components/ui/EmptyState';
import { Label } from '../../components/ui/Label';
import { LoadingScreen } from '../../components/ui/LoadingScreen';
import { PageHeader } from '../../components/ui/PageHeader';
import { StatCard } from '../../components/ui/StatCard';
import { Textarea } from '../../components/ui/Textarea';
import { useCashierHideAmounts } from '../../components/cashierPreferences';
import { useAuth } from '../../data/AuthProvider';
import { notify } from '../../data/notify';
import { logWarn } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import { ShiftOfflineError } from '../../services/shifts';
import { recordOf, textOf, type Rec } from '../values';
import { HandoverOrdersList } from './HandoverOrdersList';
import { isOpenShift, useCashierShift } from './shiftState';
import { formatShiftNumber, formatShiftTime } from './shiftFormat';
import { countOf, failureText, HIDDEN_ETB_MASK } from './shiftValues';

type View =
  | { kind: 'loading' }
  | { kind: 'shift'; shift: Rec }
  | { kind: 'none' }
  | { kind: 'missing' }
  | { kind: 'offline'; message: string }
  | { kind: 'failed'; message: string };

function Detail({ label, value }: { label: string; value: string }) {
  return (
    <div className="space-y-0.5">
      <dt className="text-xs font-medium uppercase tracking-wide text-muted-foreground">{label}</dt>
      <dd className="text-base font-semibold">{value}</dd>
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <Card>
      <CardHeader className="pb-3">
        <CardTitle>{title}</CardTitle>
      </CardHeader>
      <CardContent>{children}</CardContent>
    </Card>
  );
}

function Figures({ summary, hidden }: { summary: Rec; hidden: boolean }) {
  const nameOf = usePaymentMethodNames();
  const money = (v: unknown) => (hidden ? HIDDEN_ETB_MASK : formatMoney(v, { unit: 'ETB' }));
  const methods = Object.entries(recordOf(summary.by_method) ?? {})
    .map(([name, v]) => ({ name, count: countOf(recordOf(v)?.count), total: birrOf(recordOf(v)?.total) }))
    .sort((a, b) => b.total - a.total);
  const delivery = recordOf(summary.delivery);
  return (
    <div className="space-y-4">
      <div className="grid grid-cols-2 gap-3 lg:grid-cols-4">
        <StatCard data-testid="shift-sales" title="Sales" value={money(summary.sales_total)} />
        <StatCard data-testid="shift-payments" title="Payments" value={String(countOf(summary.payment_count))} />
        <StatCard data-testid="shift-cash-sales" title="Cash sales" value={money(summary.cash_sales)} />
        <StatCard data-testid="shift-net-cash" title="Net cash" value={money(summary.net_cash)} />
      </div>
      <dl aria-label="Shift figures" className="grid gap-x-6 gap-y-2 text-sm sm:grid-cols-2">
        {methods.map((m) => (
          <div key={m.name} className="flex justify-between gap-3 border-b py-1.5">
            <dt>{`${nameOf(m.name)} (${m.count})`}</dt>
            <dd data-method={m.name} className="font-medium tabular-nums">{money(m.total)}</dd>
          </div>
        ))}
        <div className="flex justify-between gap-3 border-b py-1.5">
          <dt>{`Delivery payments (${countOf(delivery?.count)})`}</dt>
          <dd data-testid="shift-delivery-total" className="font-medium tabular-nums">{money(delivery?.total)}</dd>
        </div>
        <div className="flex justify-between gap-3 border-b py-1.5">
          <dt>{`Expenses (${countOf(summary.expense_count)})`}</dt>
          <dd className="font-medium tabular-nums">{money(summary.expense_total)}</dd>
        </div>
        <div className="flex justify-between gap-3 border-b py-1.5">
          <dt>Cash expenses</dt>
          <dd className="font-medium tabular-nums">{money(summary.cash_expenses)}</dd>
        </div>
        <div className="flex justify-between gap-3 border-b py-1.5">
          <dt>Left unpaid</dt>
          <dd className="font-medium tabular-nums">{money(summary.handover_out)}</dd>
        </div>
      </dl>
    </div>
  );
}

export function ShiftReportPage() {
  const [params] = useSearchParams();
  const askedId = textOf(params.get('id'));
  const navigate = useNavigate();
  const { user } = useAuth();
  const { shift: current, previous, loading, refresh } = useCashierShift();
  const { cashierHideAmounts } = useCashierHideAmounts();
  const [view, setView] = useState<View>({ kind: 'loading' });
  const [localSummary, setLocalSummary] = useState<Rec | null>(null);
  const [note, setNote] = useState('');
  const [confirming, setConfirming] = useState(false);
  const [closing, setClosing] = useState(false);
  const [attempt, setAttempt] = useState(0);

  const currentId = textOf(current?.id);
  const useCurrent = !askedId || askedId === currentId;

  // The context reloads every 20 s; the report's figures should be those of now.
  useEffect(() => {
    void refresh();
  }, [refresh]);

  useEffect(() => {
    if (!useCurrent) return;
    if (loading && !current) setView({ kind: 'loading' });
    // A shift closed here stays on screen while the context moves on to none, and also against a
    // reload that was under way during the close and still reports it open.
    else
      setView((v) => {
        const closedHere = v.kind === 'shift' && v.shift.status === 'closed';
        if (closedHere && (!current || textOf(current.id) === textOf(v.shift.id))) return v;
        return current ? { kind: 'shift', shift: current } : { kind: 'none' };
      });
  }, [useCurrent, loading, current]);

  useEffect(() => {
    if (useCurrent || !askedId) return;
    let live = true;
    setView({ kind: 'loading' });
    services.shifts.getById(askedId).then(
      (shift) => live && setView(shift ? { kind: 'shift', shift } : { kind: 'missing' }),
      (e) => {
        if (!live) return;
        if (e instanceof ShiftOfflineError) setView({ kind: 'offline', message: e.message });
        else setView({ kind: 'failed', message: failureText(e, 'Could not load the shift.') });
      },
    );
    return () => {
      live = false;
    };
  }, [useCurrent, askedId, attempt]);

  const shown = view.kind === 'shift' ? view.shift : null;
  const shownId = textOf(shown?.id);
  const hasSummary = !!recordOf(shown?.summary);

  // An open shift without the cloud's figures (opened offline) gets this till's own.
  useEffect(() => {
    setLocalSummary(null);
    if (!shownId || hasSummary) return;
    let live = true;
    services.shifts.buildShiftSummary(shownId).then(
      (s) => live && setLocalSummary(s as unknown as Rec),
      (e) => logWarn('[shift] Could not count the shift here', e),
    );
    return () => {
      live = false;
    };
  }, [shownId, hasSummary]);

  const close = useCallback(async () => {
    if (!shownId) return;
    setClosing(true);
    try {
      const closed = await services.shifts.close(shownId, { close_note: note, closed_by: user?.id ?? null });
      setConfirming(false);
      setNote('');
      setView({ kind: 'shift', shift: closed });
      notify.success('Shift closed', { id: 'shift-close' });
      await refresh();
    } catch (e) {
      notify.error(`Could not close the shift: ${failureText(e, 'please try again.')}`, { id: 'shift-close' });
      setConfirming(false);
    } finally {
      setClosing(false);
    }
  }, [shownId, note, user, refresh]);

  const header = (description?: string) => <PageHeader title="Shift Report" description={description} />;

  if (view.kind === 'loading') return <LoadingScreen inline showLogo={false} />;
  if (view.kind !== 'shift') {
    const empty = {
      none: { icon: <ClipboardList />, title: 'No shift open', text: 'Accept a shift to see its report here.' },
      missing: { icon: <ClipboardList />, title: 'Shift not found', text: 'This till and the cloud do not know that shift.' },
      offline: { icon: <WifiOff />, title: 'Shift not on this till', text: view.kind === 'offline' ? view.message : '' },
      failed: { icon: <ClipboardList />, title: 'Could not load the shift', text: view.kind === 'failed' ? view.message : '' },
    }[view.kind];
    return (
      <div className="space-y-4">
        {header()}
        <Card>
          <EmptyState
            icon={empty.icon}
            title={empty.title}
            description={empty.text}
            action={
              <div className="flex flex-wrap justify-center gap-2">
                {(view.kind === 'offline' || view.kind === 'failed') && (
                  <Button size="lg" className="h-11" onClick={() => setAttempt((n) => n + 1)}>
                    Try again
                  </Button>
                )}
                <Button variant="outline" size="lg" className="h-11" onClick={() => navigate('/dashboard')}>
                  Back to the till
                </Button>
              </div>
            }
          />
        </Card>
      </div>
    );
  }

  const shift = view.shift;
  const open = isOpenShift(shift);
  const summary = recordOf(shift.summary) ?? localSummary;
  const takenOver = recordOf(recordOf(shift.previous)?.handover) ?? (textOf(shift.id) === currentId ? recordOf(previous?.handover) : null);
  const number = formatShiftNumber(shift);

  return (
    <div className="space-y-4">
      {header(`Shift ${number} · ${open ? 'open' : 'closed'}`)}
      <Section title="Shift">
        <dl className="grid grid-cols-2 gap-4 md:grid-cols-5">
          <Detail label="Number" value={number} />
          <Detail label="Cashier" value={textOf(shift.cashier_name) ?? '—'} />
          <Detail label="Device" value={textOf(shift.device_name) ?? '—'} />
          <Detail label="Opened" value={formatShiftTime(shift.opened_at)} />
          <Detail label="Closed" value={open ? '—' : formatShiftTime(shift.closed_at)} />
        </dl>
      </Section>
      <Section title="Figures">
        {summary ? <Figures summary={summary} hidden={cashierHideAmounts} /> : <p className="text-sm text-muted-foreground">Counting…</p>}
      </Section>
      <Section title="Taken over">
        <HandoverOrdersList handover={takenOver} empty="No orders were handed over to this shift." />
      </Section>
      {!open && (
        <Section title="Left for the next shift">
          <HandoverOrdersList handover={shift.handover} empty="No unpaid orders were left." />
        </Section>
      )}
      {open ? (
        <Section title="Close shift">
          <div className="space-y-4">
            <div className="space-y-2">
              <Label htmlFor="shift-close-note">
                Note <span className="font-normal text-muted-foreground">(optional)</span>
              </Label>
              <Textarea id="shift-close-note" rows={2} value={note} onChange={(e) => setNote(e.target.value)} placeholder="Anything the owner should know about this shift" />
            </div>
            <Button size="lg" className="h-12 w-full sm:w-auto sm:min-w-48" disabled={closing} onClick={() => setConfirming(true)}>
              Close shift
            </Button>
          </div>
        </Section>
      ) : (
        <div className="flex justify-end">
          <Button size="lg" className="h-12" onClick={() => navigate('/dashboard')}>
            Back to the till
          </Button>
        </div>
      )}
      <ConfirmDialog
        open={confirming}
        title={`Close shift ${number}?`}
        description="Payments are no longer recorded on it. Orders still unpaid are handed over to the next shift."
        confirmLabel={closing ? 'Closing…' : 'Close shift'}
        busy={closing}
        onConfirm={() => void close()}
        onCancel={() => setConfirming(false)}
      />
    </div>
  );
}
