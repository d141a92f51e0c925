// What a cashier meets before the cashier screens while shifts are in use and none is open: who
// takes the shift on which device, what the previous cashier left unpaid, and the accept.
import { formatMoney } from '../../data/money';
import { useState } from 'react';
import { LogOut } from 'lucide-react';
import { useNavigate } from 'react-router';
import { Button } from '../../components/ui/Button';
import { Card, CardContent } from '../../components/ui/Card';
import { Label } from '../../components/ui/Label';
import { ScrollArea } from '../../components/ui/ScrollArea';
import { Textarea } from '../../components/ui/Textarea';
import { useAuth } from '../../data/AuthProvider';
import { getEnrollment } from '../../data/deviceEnrollment';
import { services } from '../../data/serviceRegistry';
import { ShiftAlreadyOpenError, ShiftCloseNotTakenError } from '../../services/shifts';
import { recordOf, textOf, type Rec } from '../values';
import { HandoverOrdersList } from './HandoverOrdersList';
import { useCashierShift } from './shiftState';
import { cashierDisplayName, formatShiftNumber, formatShiftTime } from './shiftFormat';
import { countOf, failureText } from './shiftValues';

export function shiftReportPath(shiftId: unknown): string {
  return `/dashboard/cashier/shift?id=${encodeURIComponent(textOf(shiftId) ?? '')}`;
}

function Tile({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-lg border bg-muted/40 p-3">
      <p className="text-xs font-medium uppercase tracking-wide text-muted-foreground">{label}</p>
      <p className="truncate text-base font-semibold">{value}</p>
    </div>
  );
}

function AlreadyOpen({ shift, onBack }: { shift: Rec; onBack: () => void }) {
  const navigate = useNavigate();
  const device = textOf(shift.device_name) ?? 'another device';
  return (
    <div role="alert" className="space-y-4 rounded-lg border border-amber-300 bg-amber-50 p-4 text-amber-950 dark:border-amber-700 dark:bg-amber-950/50 dark:text-amber-100">
      <p className="font-bold">You already have a shift open</p>
      <p className="text-sm">
        {`Shift ${formatShiftNumber(shift)} is open on ${device} since ${formatShiftTime(shift.opened_at)}. Close it before starting a new one.`}
      </p>
      <div className="flex flex-wrap justify-end gap-2">
        <Button variant="outline" size="lg" className="h-11" onClick={onBack}>
          Back
        </Button>
        <Button size="lg" className="h-11" onClick={() => navigate(shiftReportPath(shift.id))}>
          Close that shift
        </Button>
      </div>
    </div>
  );
}

function TakingOver({ previous }: { previous: Rec }) {
  const handover = recordOf(previous.handover);
  const pending = countOf(handover?.pending_count);
  return (
    <div className="space-y-3 rounded-lg border p-4">
      <p className="text-sm">
        {`Taking over from ${textOf(previous.cashier_name) ?? '—'} (shift ${formatShiftNumber(previous)}, closed ${formatShiftTime(previous.closed_at)}). `}
        {pending > 0 ? (
          <>
            <strong>{`${pending} pending order${pending === 1 ? '' : 's'} · ${formatMoney(handover?.pending_outstanding, { unit: 'ETB' })}`}</strong>
            {' unpaid — you collect them on your shift.'}
          </>
        ) : (
          'No unpaid orders were left.'
        )}
      </p>
      {pending > 0 && (
        <ScrollArea className="h-56 rounded-md border px-3">
          <HandoverOrdersList handover={handover} onlyPending />
        </ScrollArea>
      )}
    </div>
  );
}

export function ShiftStartScreen() {
  const { previous, refresh } = useCashierShift();
  const { user, logout } = useAuth();
  const [note, setNote] = useState('');
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [alreadyOpen, setAlreadyOpen] = useState<Rec | null>(null);

  const pending = countOf(recordOf(previous?.handover)?.pending_count);
  const deviceName = textOf(getEnrollment()?.deviceName) ?? 'This device';

  const accept = async () => {
    if (!user) return;
    setStarting(true);
    setError(null);
    try {
      await services.shifts.open({ cashier_id: String(user.id), cashier_name: cashierDisplayName(user), open_note: note });
      await refresh();
    } catch (e) {
      if (e instanceof ShiftAlreadyOpenError) setAlreadyOpen(e.shift);
      else if (e instanceof ShiftCloseNotTakenError) {
        setError(`Shift ${formatShiftNumber(e.shift)} was closed on this till, but the cloud has not taken the close yet. Try again in a moment.`);
      }
      // A refusal of the cloud (ShiftRefusedError) and a failed local write say why in their message.
      else setError(failureText(e, 'Could not start the shift.'));
    } finally {
      setStarting(false);
    }
  };

  return (
    <div className="flex min-h-[80vh] items-center justify-center p-4">
      <Card className="w-full max-w-xl">
        <CardContent className="space-y-5 p-6">
          <div className="space-y-2">
            <h1 className="text-2xl font-bold tracking-tight">Accept your shift</h1>
            <p className="text-sm text-muted-foreground">
              Every payment from now on is recorded on this shift. Your shift report is built from those records — there is no cash count.
            </p>
          </div>
          {alreadyOpen ? (
            <AlreadyOpen shift={alreadyOpen} onBack={() => setAlreadyOpen(null)} />
          ) : (
            <>
              <div className="grid grid-cols-2 gap-3">
                <Tile label="Cashier" value={cashierDisplayName(user)} />
                <Tile label="Device" value={deviceName} />
              </div>
              {previous && <TakingOver previous={previous} />}
              <div className="space-y-2">
                <Label htmlFor="shift-open-note">
                  Note <span className="font-normal text-muted-foreground">(optional)</span>
                </Label>
                <Textarea
                  id="shift-open-note"
                  rows={2}
                  value={note}
                  onChange={(e) => setNote(e.target.value)}
                  placeholder="Anything the owner should know about the handover"
                />
              </div>
              {error && (
                <p role="alert" className="text-sm text-destructive">
                  {error}
                </p>
              )}
              <div className="flex flex-wrap justify-between gap-2">
                <Button variant="outline" size="lg" className="h-12" onClick={() => void logout()}>
                  <LogOut aria-hidden /> Log out
                </Button>
                <Button size="lg" className="h-12 min-w-48" disabled={starting} onClick={() => void accept()}>
                  {starting ? 'Starting…' : pending > 0 ? 'Accept shift & pending orders' : 'Accept shift'}
                </Button>
              </div>
            </>
          )}
        </CardContent>
      </Card>
    </div>
  );
}
