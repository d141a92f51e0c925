// Collects a delivery order's money: the amount is what is still owed, the user only says how it
// came in.
import { formatCents } from '../../data/money';
import { useEffect, useRef, useState } from 'react';
import { Loader2 } from 'lucide-react';
import { Button } from '../../components/ui/Button';
import { Input } from '../../components/ui/Input';
import { Label } from '../../components/ui/Label';
import { failureStatus } from '../../data/apiClient';
import { mergeClassNames } from '../../data/classNames';
import { notify } from '../../data/notify';
import { services } from '../../data/serviceRegistry';
import { owedCents, type Row } from './deliveryRules';
import { currentCourier, refusalText, textOf } from './deliveryPanelParts';

export const DELIVERY_PAYMENT_METHODS = ['Cash', 'Telebirr', 'Bank transfer', 'Other'] as const;
type Method = (typeof DELIVERY_PAYMENT_METHODS)[number];

export const OTHER_METHOD_MISSING = 'Say where the money came from before recording it.';

export interface DeliveryPaymentFormProps {
  order: Row;
  onSaved: () => Promise<unknown> | void;
}

export function DeliveryPaymentForm({ order, onSaved }: DeliveryPaymentFormProps) {
  const [method, setMethod] = useState<Method>('Cash');
  const [other, setOther] = useState('');
  const [note, setNote] = useState('');
  const [saving, setSaving] = useState(false);
  const otherRef = useRef<HTMLInputElement>(null);
  const owed = owedCents(order);
  const courier = currentCourier(order).name;
  const owedText = formatCents(owed);

  useEffect(() => {
    if (method === 'Other') otherRef.current?.focus();
  }, [method]);

  const label = (m: Method) => (m === 'Cash' && courier ? `Cash from ${courier}` : m === 'Other' ? 'Other…' : m);

  const receive = async () => {
    if (saving || owed <= 0) return;
    // An empty "Other…" says nothing about where the money is: it is not booked as cash.
    if (method === 'Other' && !other.trim()) {
      notify.error(OTHER_METHOD_MISSING);
      otherRef.current?.focus();
      return;
    }
    // The method is stored as its key and the courier beside it, so courier cash counts as cash.
    const methodText = method === 'Other' ? other.trim() : method === 'Cash' ? 'cash' : method;
    setSaving(true);
    try {
      await services.orders.addDeliveryPayment(textOf(order.id), {
        amount_cents: owed,
        method: methodText,
        courier_name: method === 'Cash' && courier ? courier : null,
        notes: note.trim() || null,
        status: 'paid',
      });
      notify.success('Payment recorded');
      await onSaved();
    } catch (error) {
      const text = refusalText(error, 'Failed to record payment');
      notify.error(text);
      // Someone else already collected it: the board shows it as it now stands.
      if (failureStatus(error) === 400 && /fully paid/i.test(text)) await Promise.resolve(onSaved()).catch(() => undefined);
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="space-y-4">
      <div>
        <p className="text-3xl font-bold tabular-nums">{owedText}</p>
        <p className="text-sm text-muted-foreground">Amount comes from the order — nothing to type.</p>
      </div>
      <div className="space-y-2">
        <p className="text-sm font-medium">How did it come in?</p>
        <div className="grid grid-cols-2 gap-2" role="group" aria-label="How did it come in?">
          {DELIVERY_PAYMENT_METHODS.map((m) => (
            <Button
              key={m}
              type="button"
              variant={method === m ? 'default' : 'outline'}
              aria-pressed={method === m}
              className={mergeClassNames('h-11 truncate', method === m && 'ring-2 ring-primary/30')}
              disabled={saving}
              onClick={() => setMethod(m)}
            >
              {label(m)}
            </Button>
          ))}
        </div>
        {method === 'Other' && (
          <Input
            ref={otherRef}
            aria-label="Where did the money come from?"
            placeholder="Where did the money come from?"
            value={other}
            disabled={saving}
            onChange={(e) => setOther(e.target.value)}
            className="h-11"
          />
        )}
      </div>
      <div className="space-y-2">
        <Label htmlFor="delivery-payment-note">
          Note <span className="font-normal text-muted-foreground">(optional)</span>
        </Label>
        <Input
          id="delivery-payment-note"
          placeholder="e.g. paid with 2 × 500 notes"
          value={note}
          disabled={saving}
          onChange={(e) => setNote(e.target.value)}
          className="h-11"
        />
      </div>
      <Button type="button" className="h-12 w-full text-base" disabled={saving || owed <= 0} onClick={() => void receive()}>
        {saving && <Loader2 className="animate-spin" aria-hidden />}
        I received {owedText}
      </Button>
    </div>
  );
}
