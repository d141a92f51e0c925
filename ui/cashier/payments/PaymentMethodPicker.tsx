// The method chooser of the payment dialogs, with the transaction reference for methods whose
// receipts the cloud checks.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { services } from '../../data/serviceRegistry';
import { notify } from '../../data/notify';
import { Input } from '../../components/ui/Input';
import { Label } from '../../components/ui/Label';
import { RadioGroup, RadioGroupItem } from '../../components/ui/RadioGroup';
import { Skeleton } from '../../components/ui/Skeleton';
import { normalizeReference, referenceFormatError, referenceFormatOf, verificationProviderOf } from '../verification/referenceRules';
import { activePaymentMethods, methodNamed, payToOf, type PaymentMethodOption } from './paymentMethods';

export const PAYMENT_REFERENCE_INPUT_ID = 'payment-reference';
const TOAST_ID = 'payment-methods';

export interface PaymentMethodPickerProps {
  open: boolean;
  paymentMethod: string;
  setPaymentMethod: (method: string) => void;
  reference: string;
  setReference: (reference: string) => void;
  disabled?: boolean;
  onMethodsLoaded?: (methods: PaymentMethodOption[]) => void;
}

export function PaymentMethodPicker({
  open,
  paymentMethod,
  setPaymentMethod,
  reference,
  setReference,
  disabled = false,
  onMethodsLoaded,
}: PaymentMethodPickerProps) {
  const [methods, setMethods] = useState<PaymentMethodOption[]>([]);
  const [loading, setLoading] = useState(false);
  const inputRef = useRef<HTMLInputElement>(null);
  const latest = useRef({ paymentMethod, setPaymentMethod, setReference, onMethodsLoaded });
  latest.current = { paymentMethod, setPaymentMethod, setReference, onMethodsLoaded };

  // Loaded again on every opening: an administrator may have changed them since.
  useEffect(() => {
    if (!open) return;
    let live = true;
    setLoading(true);
    (async () => {
      try {
        const list = activePaymentMethods(await services.settings.getPaymentMethods());
        if (!live) return;
        setMethods(list);
        const now = latest.current;
        now.onMethodsLoaded?.(list);
        if (list.length === 0) {
          notify.error('No active payment methods. Please contact an administrator.', { id: TOAST_ID });
        } else if (!methodNamed(list, now.paymentMethod)) {
          now.setReference('');
          now.setPaymentMethod(list[0].name);
        }
      } catch {
        if (live) notify.error('Failed to load payment methods', { id: TOAST_ID });
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [open]);

  const chosen = methodNamed(methods, paymentMethod);
  const provider = verificationProviderOf(chosen);

  useEffect(() => {
    if (!provider) return;
    const t = setTimeout(() => inputRef.current?.focus(), 0);
    return () => clearTimeout(t);
  }, [chosen?.name, provider]);

  if (methods.length === 0) {
    if (loading) {
      return (
        <div className="grid gap-2" aria-busy="true" aria-label="Loading payment methods">
          {[0, 1, 2].map((i) => (
            <Skeleton key={i} data-testid="payment-method-placeholder" className="h-12 w-full" />
          ))}
        </div>
      );
    }
    return <p className="rounded-lg border border-dashed p-4 text-sm text-muted-foreground">No payment methods are configured.</p>;
  }

  const choose = (name: string) => {
    if (disabled) return;
    if (name !== paymentMethod) setReference('');
    setPaymentMethod(name);
  };

  return (
    <RadioGroup aria-label="Payment method" value={chosen?.name ?? ''} onValueChange={choose} disabled={disabled} className="gap-1">
      {methods.map((m, i) => {
        const checked = m.name === chosen?.name;
        const takesReference = verificationProviderOf(m) !== null;
        return (
          <div key={m.name} className="grid gap-1">
            <RadioGroupItem value={m.name} variant="card" aria-label={m.display_name} className="min-h-10 py-1">
              <span className="flex min-w-0 flex-1 flex-col">
                <span className="truncate font-medium">{m.display_name}</span>
                <span className="truncate text-xs text-muted-foreground">
                  {takesReference ? 'Reference checked against the receipt' : 'No reference needed'}
                </span>
              </span>
              {i < 9 && (
                <kbd aria-hidden className="rounded border bg-muted px-1.5 py-0.5 font-mono text-xs text-muted-foreground">
                  {i + 1}
                </kbd>
              )}
            </RadioGroupItem>
            {checked && takesReference && (
              <ReferenceField method={m} reference={reference} setReference={setReference} disabled={disabled} inputRef={inputRef} />
            )}
          </div>
        );
      })}
    </RadioGroup>
  );
}

function ReferenceField({
  method,
  reference,
  setReference,
  disabled,
  inputRef,
}: {
  method: PaymentMethodOption;
  reference: string;
  setReference: (reference: string) => void;
  disabled: boolean;
  inputRef: RefObject<HTMLInputElement | null>;
}) {
  const format = referenceFormatOf(verificationProviderOf(method));
  const error = referenceFormatError(method, reference);
  const payTo = payToOf(method);
  const note = error ?? (normalizeReference(reference) !== '' ? 'Looks right. It will be checked against the receipt when online.' : `${format?.hint}. Leave blank to skip the check.`);
  return (
    <div className="grid gap-1.5 rounded-lg bg-muted/40 px-3 py-2">
      <div className="flex flex-wrap items-baseline justify-between gap-x-3 gap-y-1">
        <Label htmlFor={PAYMENT_REFERENCE_INPUT_ID}>Transaction reference (optional)</Label>
        {payTo && <span className="text-xs text-muted-foreground">Pays to {payTo}</span>}
      </div>
      <Input
        ref={inputRef}
        id={PAYMENT_REFERENCE_INPUT_ID}
        value={reference}
        onChange={(e) => setReference(e.target.value.toUpperCase())}
        placeholder={format?.placeholder}
        aria-invalid={error ? true : undefined}
        aria-describedby={`${PAYMENT_REFERENCE_INPUT_ID}-note`}
        autoComplete="off"
        spellCheck={false}
        disabled={disabled}
        className="h-10 font-mono"
      />
      <p id={`${PAYMENT_REFERENCE_INPUT_ID}-note`} className={error ? 'text-xs text-destructive' : 'text-xs text-muted-foreground'}>
        {note}
      </p>
    </div>
  );
}
