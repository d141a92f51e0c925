// A payment's receipt check in a dialog: read from the cloud, explained on the cashier's check card,
// and corrected from there.
import { formatMoney } from '../../data/money';
import { useCallback, useEffect, useRef, useState } from 'react';
import { Loader2 } from 'lucide-react';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from '../../components/ui/Dialog';
import { failureStatus } from '../../data/apiClient';
import { useAuth } from '../../data/AuthProvider';
import { notify } from '../../data/notify';
import { paymentsAdapter } from '../../services/payments';
import { PaymentCheckCard, verificationCheckOf, type VerificationCheck } from '../../cashier/public';
import { fixFailureText, fixPatchOf, fixReferenceToSend, fixToastOf, fixUserOf, type ReferencePatch } from './referenceFix';

export type CheckPhase = 'loading' | 'ready' | 'none' | 'error' | 'offline';

export const CHECK_PHASE_TEXTS: Readonly<Record<'none' | 'error' | 'offline', string>> = {
  offline: 'Check details show when the till is online.',
  error: "Couldn't load the check from the server. It may need updating.",
  none: 'No check found for this payment.',
};


export interface PaymentCheckLoaderProps {
  paymentId: string;
  paidAt?: string | null;
  onChanged?: (paymentId: string, patch: ReferencePatch) => void;
}

export function PaymentCheckLoader({ paymentId, paidAt, onChanged }: PaymentCheckLoaderProps) {
  const { user } = useAuth();
  const [phase, setPhase] = useState<CheckPhase>('loading');
  const [check, setCheck] = useState<VerificationCheck | null>(null);
  // A reload after a fix may overlap the first read: the latest one started wins.
  const started = useRef(0);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    const run = ++started.current;
    const settle = (next: CheckPhase, c: VerificationCheck | null) => {
      if (!alive.current || run !== started.current) return;
      setCheck(c);
      setPhase(next);
    };
    try {
      const c = verificationCheckOf(await paymentsAdapter.checkForPayment(paymentId));
      settle(c ? 'ready' : 'none', c);
    } catch (error) {
      // The service refuses without asking while offline; a refusal of the cloud carries a status.
      settle(failureStatus(error) !== undefined ? 'error' : 'offline', null);
    }
  }, [paymentId]);

  useEffect(() => {
    void load();
  }, [load]);

  const fix = async (typed: string) => {
    const reference = fixReferenceToSend(typed);
    let answer: unknown;
    try {
      answer = await paymentsAdapter.fixReference(paymentId, reference, fixUserOf(user));
    } catch (error) {
      notify.error(fixFailureText(error));
      return;
    }
    notify.success(fixToastOf(answer));
    onChanged?.(paymentId, fixPatchOf(answer, reference));
    await load();
  };

  if (phase === 'loading') {
    return (
      <div className="flex items-center justify-center py-8 text-muted-foreground" role="status">
        <Loader2 aria-hidden className="size-6 animate-spin" />
        <span className="sr-only">Loading the check</span>
      </div>
    );
  }
  if (phase === 'ready' && check) return <PaymentCheckCard check={check} paidAt={paidAt} formatCurrency={formatMoney} onFix={fix} />;
  return <p className="py-4 text-sm text-muted-foreground">{CHECK_PHASE_TEXTS[phase === 'ready' ? 'none' : phase]}</p>;
}

export interface PaymentCheckDialogProps {
  paymentId: string | null | undefined;
  paidAt?: string | null;
  onClose: () => void;
  onChanged?: (paymentId: string, patch: ReferencePatch) => void;
}

export function PaymentCheckDialog({ paymentId, paidAt, onClose, onChanged }: PaymentCheckDialogProps) {
  const open = !!paymentId;
  return (
    <Dialog
      open={open}
      onOpenChange={(next) => {
        if (!next) onClose();
      }}
    >
      <DialogContent className="max-w-lg">
        <DialogHeader>
          <DialogTitle>Payment check</DialogTitle>
          <DialogDescription>The transaction reference compared with the bank's receipt.</DialogDescription>
        </DialogHeader>
        {open && <PaymentCheckLoader key={paymentId} paymentId={paymentId} paidAt={paidAt} onChanged={onChanged} />}
      </DialogContent>
    </Dialog>
  );
}
