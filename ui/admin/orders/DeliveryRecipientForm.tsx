// Edits who a delivery is for and where it goes: name, phone, place, address, fee and the note for
// the courier.
import { parseMoney } from '../../data/money';
import { useState, type ComponentProps } from 'react';
import { Loader2 } from 'lucide-react';
import { Button } from '../../components/ui/Button';
import { Input } from '../../components/ui/Input';
import { Label } from '../../components/ui/Label';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue, SELECT_NONE_VALUE } from '../../components/ui/Select';
import { Textarea } from '../../components/ui/Textarea';
import { notify } from '../../data/notify';
import { services } from '../../data/serviceRegistry';
import { checkPhone } from '../../services/textRules';
import type { Place, Row } from './deliveryRules';
import { deliveryOf, listOf, refusalText, textOf } from './deliveryPanelParts';

export interface DeliveryRecipientFormProps {
  order: Row;
  places: Place[];
  onDone: () => void;
  onSaved: () => Promise<unknown> | void;
}

// The fee in cents, or why it cannot be saved. An empty field is no fee.
export function feeCentsOf(text: string): { cents: number } | { error: string } {
  const t = text.trim();
  if (t === '') return { cents: 0 };
  const negative = t.startsWith('-');
  const r = parseMoney(negative ? t.slice(1) : t, { allowZero: true });
  if (!r.ok) return { error: r.error };
  if (negative && r.cents > 0) return { error: 'The delivery fee cannot be negative.' };
  return { cents: r.cents };
}

function feeText(cents: unknown): string {
  const n = Number(cents);
  return Number.isFinite(n) && n > 0 ? String(n / 100) : '';
}

// A field whose refusal stands under it until the field is edited again.
function CheckedInput({ id, error, onEdit, onClearError, ...props }: Omit<ComponentProps<typeof Input>, 'onChange'> & { id: string; value: string; error: string | null; onEdit: (v: string) => void; onClearError: () => void }) {
  return (
    <>
      <Input
        id={id}
        className="h-11"
        {...props}
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? `${id}-error` : undefined}
        onChange={(e) => {
          onEdit(e.target.value);
          onClearError();
        }}
      />
      {error && (
        <p id={`${id}-error`} role="alert" className="text-sm text-destructive">
          {error}
        </p>
      )}
    </>
  );
}

export function DeliveryRecipientForm({ order, places, onDone, onSaved }: DeliveryRecipientFormProps) {
  const d = deliveryOf(order);
  const [name, setName] = useState(textOf(d.recipient_name));
  const [phone, setPhone] = useState(textOf(d.recipient_phone));
  const [address, setAddress] = useState(textOf(d.address));
  const [placeId, setPlaceId] = useState(textOf(d.place_id));
  const [fee, setFee] = useState(feeText(d.fee_cents));
  const [note, setNote] = useState(textOf(d.notes));
  const [feeError, setFeeError] = useState<string | null>(null);
  const [phoneError, setPhoneError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const placeList = listOf(places).filter((p) => textOf(p.id) !== '');

  const choosePlace = (value: string) => {
    const id = value === SELECT_NONE_VALUE ? '' : value;
    setPlaceId(id);
    const hint = textOf(placeList.find((p) => textOf(p.id) === id)?.address_hint);
    if (hint && address.trim() === '') setAddress(hint);
  };

  const save = async () => {
    if (saving) return;
    const badPhone = checkPhone(phone, 'Customer phone').error ?? null;
    setPhoneError(badPhone);
    if (badPhone) {
      notify.error(badPhone);
      return;
    }
    const parsed = feeCentsOf(fee);
    if ('error' in parsed) {
      setFeeError(parsed.error);
      notify.error(parsed.error);
      return;
    }
    setFeeError(null);
    setSaving(true);
    try {
      await services.orders.updateDeliveryDetails(textOf(order.id), {
        address,
        place_id: placeId || null,
        recipient_name: name,
        recipient_phone: phone,
        fee_cents: parsed.cents,
        notes: note,
      });
      notify.success('Delivery details saved');
      await onSaved();
      onDone();
    } catch (error) {
      notify.error(refusalText(error, 'Failed to save'));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="space-y-4">
      <div className="grid gap-4 sm:grid-cols-2">
        <div className="space-y-2">
          <Label htmlFor="recipient-name">Customer name</Label>
          <Input id="recipient-name" className="h-11" placeholder="Who it's for" value={name} onChange={(e) => setName(e.target.value)} />
        </div>
        <div className="space-y-2">
          <Label htmlFor="recipient-phone">Customer phone</Label>
          <CheckedInput id="recipient-phone" type="tel" inputMode="tel" placeholder="Optional" value={phone} error={phoneError} onEdit={setPhone} onClearError={() => setPhoneError(null)} />
        </div>
      </div>
      {placeList.length > 0 && (
        <div className="space-y-2">
          <Label htmlFor="recipient-place">Place</Label>
          <Select value={placeId || SELECT_NONE_VALUE} onValueChange={choosePlace}>
            <SelectTrigger id="recipient-place" className="h-11" aria-label="Place">
              <SelectValue placeholder="Choose a place…" />
            </SelectTrigger>
            <SelectContent>
              <SelectItem value={SELECT_NONE_VALUE}>No place</SelectItem>
              {placeList.map((p) => (
                <SelectItem key={textOf(p.id)} value={textOf(p.id)}>
                  {textOf(p.name) || textOf(p.id)}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
        </div>
      )}
      <div className="space-y-2">
        <Label htmlFor="recipient-address">Address</Label>
        <Textarea id="recipient-address" rows={2} value={address} onChange={(e) => setAddress(e.target.value)} />
      </div>
      <div className="grid gap-4 sm:grid-cols-2">
        <div className="space-y-2">
          <Label htmlFor="recipient-fee">Delivery fee (ETB)</Label>
          {/* A number-typed field hands over "" for what it cannot parse, which would clear the fee. */}
          <CheckedInput id="recipient-fee" type="text" inputMode="decimal" autoComplete="off" value={fee} error={feeError} onEdit={setFee} onClearError={() => setFeeError(null)} />
        </div>
        <div className="space-y-2">
          <Label htmlFor="recipient-note">Note for the courier</Label>
          <Input id="recipient-note" className="h-11" value={note} onChange={(e) => setNote(e.target.value)} />
        </div>
      </div>
      <div className="flex justify-end gap-2">
        <Button type="button" variant="outline" className="h-11" disabled={saving} onClick={onDone}>
          Cancel
        </Button>
        <Button type="button" className="h-11" disabled={saving} onClick={() => void save()}>
          {saving && <Loader2 className="animate-spin" aria-hidden />}
          Save
        </Button>
      </div>
    </div>
  );
}
