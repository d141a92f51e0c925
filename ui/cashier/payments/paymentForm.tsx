// What both payment dialogs share: the reference being typed, the loaded methods, picking by key
// and the two-column frame.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { Dialog, DialogContent } from '../../components/ui/Dialog';
import { referenceFormatError } from '../verification/referenceRules';
import { methodNamed, type PaymentMethodOption } from './paymentMethods';
import { newReferenceBatchId, referencePayload, type ReferencePayload } from './referencePayload';
import { usePaymentMethodShortcuts } from './usePaymentMethodShortcuts';

export interface PaymentFormOptions {
  open: boolean;
  paymentMethod: string;
  setPaymentMethod: (method: string) => void;
  busy: boolean;
  // Whether the screen's side lets a confirmation through (an order is set, orders to settle).
  ready: boolean;
  onConfirm: (payload: ReferencePayload) => void;
}

export function usePaymentForm({ open, paymentMethod, setPaymentMethod, busy, ready, onConfirm }: PaymentFormOptions) {
  const [reference, setReference] = useState('');
  const [methods, setMethods] = useState<PaymentMethodOption[]>([]);
  // The picker loads them again on the next opening; until then (or when that fails) none count.
  useEffect(() => {
    if (!open) setMethods([]);
  }, [open]);
  const chosen = methodNamed(methods, paymentMethod);
  const formatError = referenceFormatError(chosen, reference);
  const canConfirm = open && ready && !busy && formatError === null && methods.length > 0 && chosen !== null;

  const pick = useCallback(
    (method: PaymentMethodOption) => {
      if (busy) return;
      if (method.name !== paymentMethod) setReference('');
      setPaymentMethod(method.name);
    },
    [busy, paymentMethod, setPaymentMethod],
  );

  const confirm = () => {
    if (!canConfirm) return;
    onConfirm(referencePayload(chosen, reference, newReferenceBatchId()));
  };

  usePaymentMethodShortcuts({ open, methods, onPick: pick, onConfirm: confirm, canConfirm });

  const pickerProps = { open, paymentMethod, setPaymentMethod, reference, setReference, onMethodsLoaded: setMethods, disabled: busy };
  return { reference, setReference, methods, chosen, canConfirm, confirm, pickerProps };
}

export function keyHint(methodCount: number): string {
  const last = Math.min(Math.max(methodCount, 1), 9);
  return `Press 1–${last} to pick a method · Enter to confirm · Esc to cancel`;
}

export function KeyHint({ methodCount }: { methodCount: number }) {
  return <p className="hidden text-center text-xs text-muted-foreground md:block">{keyHint(methodCount)}</p>;
}

// Closing asks the screen, except while the payment is being written.
export function PaymentDialogFrame({
  open,
  onOpenChange,
  busy,
  summary,
  children,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  busy: boolean;
  summary: ReactNode;
  children: ReactNode;
}) {
  const content = useRef<HTMLDivElement>(null);
  return (
    <Dialog open={open} onOpenChange={(next) => (next || !busy) && onOpenChange(next)}>
      <DialogContent
        ref={content}
        className="max-w-3xl gap-0 p-0 md:grid-cols-[300px_minmax(0,1fr)] focus:outline-none"
        // The dialog itself takes the first focus: on the close button (the first one while the
        // methods load) or the summary's toggle, Enter would close or toggle instead of confirming.
        onOpenAutoFocus={(e) => {
          e.preventDefault();
          content.current?.focus();
        }}
        onInteractOutside={(e) => busy && e.preventDefault()}
        onEscapeKeyDown={(e) => busy && e.preventDefault()}
      >
        <div className="min-h-0 border-b bg-muted/30 p-4 pr-12 md:border-r md:border-b-0 md:p-5">{summary}</div>
        <div className="flex min-w-0 flex-col gap-2.5 p-4 md:p-5">{children}</div>
      </DialogContent>
    </Dialog>
  );
}
