// The right-hand pane of the deliveries board: one delivery order and the one next step it needs
// (send it out, confirm it arrived, collect the money, get the ware back), plus cancelling,
// restoring and the recipient's details.
import { centsOf, formatCents, formatMoney } from '../../data/money';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Loader2, MapPin } from 'lucide-react';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Input } from '../../components/ui/Input';
import { Label } from '../../components/ui/Label';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../../components/ui/Select';
import { useAuth } from '../../data/AuthProvider';
import { mergeClassNames } from '../../data/classNames';
import { notify } from '../../data/notify';
import { orderDisplayNumber } from '../../data/orderLabels';
import { services } from '../../data/serviceRegistry';
import { listPriceDiscountTotal } from '../../cashier/public';
import { DeliveryPaymentForm } from './DeliveryPaymentForm';
import { DeliveryRecipientForm } from './DeliveryRecipientForm';
import { MaterialsPicker } from './MaterialsPicker';
import { MaterialsReturnForm } from './MaterialsReturnForm';
import { chosenChanged, chosenFromLines, chosenSummary, saveChosen } from './materialsChoice';
import { placedByName, type UsersMap } from './orderListRules';
import { deliveryState, itemsOut, owedCents, placeLine, type Courier, type MaterialsConfig, type Place, type Row } from './deliveryRules';
import {
  currentCourier,
  deliveryOf,
  deliveryPaymentLabel,
  listOf,
  numberText,
  refusalText,
  relativeTime,
  shortDateTime,
  textOf,
  type CourierChoice,
} from './deliveryPanelParts';

export interface DeliveryDispatchPanelProps {
  order: Row;
  couriers: Courier[];
  places: Place[];
  materialsConfig: MaterialsConfig | null;
  overdueHours: number;
  onSaved: () => Promise<unknown> | void;
  // Staff by id, for who placed the order.
  usersMap?: UsersMap;
}

const SOMEONE_ELSE = '__someone_else__';
const NO_USERS: UsersMap = {};
const SHOWN_COURIER = '__shown_courier__';

// Every order gets a fresh panel: nothing typed for one order carries over to the next.
export function DeliveryDispatchPanel(props: DeliveryDispatchPanelProps) {
  return <PanelBody key={textOf(props.order?.id)} {...props} />;
}

function count(v: unknown): number {
  const n = Number(v);
  return Number.isFinite(n) ? Math.max(0, Math.round(n)) : 0;
}

function sentList(lines: Row[]): string {
  return lines
    .filter((l) => count(l.qty_sent) > 0)
    .map((l) => `${count(l.qty_sent)} ${textOf(l.item_name) || 'Item'}`)
    .join(' · ');
}

// The return form starts again whenever what is out changes.
function linesKey(lines: Row[]): string {
  return lines.map((l) => `${textOf(l.id)}:${count(l.qty_out)}`).join('|');
}

function itemAmount(item: Row): number {
  const subtotal = Number(item.subtotal);
  if (item.subtotal !== null && item.subtotal !== undefined && item.subtotal !== '' && Number.isFinite(subtotal)) return subtotal;
  const v = Number(item.unit_price) * Number(item.quantity);
  return Number.isFinite(v) ? v : 0;
}

function Step({ tone, children, label }: { tone: 'amber' | 'green'; children: ReactNode; label: string }) {
  return (
    <section
      aria-label={label}
      className={mergeClassNames(
        'space-y-3 rounded-lg border p-4',
        tone === 'amber' ? 'border-amber-300 bg-amber-50 dark:border-amber-800 dark:bg-amber-950/30' : 'border-2 border-green-500 bg-background',
      )}
    >
      {children}
    </section>
  );
}

function PanelBody({ order, couriers, places, materialsConfig, overdueHours, onSaved, usersMap = NO_USERS }: DeliveryDispatchPanelProps) {
  const { hasRole } = useAuth();
  const orderId = textOf(order.id);
  const delivery = deliveryOf(order);
  const lines = listOf(order.delivery_materials);
  const current = currentCourier(order);
  const tracking = !!materialsConfig?.location;
  const state = deliveryState(order);
  const paid = order.delivery_payment_summary?.is_paid === true;
  const out = itemsOut(order);
  const label = orderDisplayNumber(order);

  const [saving, setSaving] = useState(false);
  const [editing, setEditing] = useState(false);
  const [otherOpen, setOtherOpen] = useState(false);
  const [otherName, setOtherName] = useState('');
  const [otherPhone, setOtherPhone] = useState('');
  const [collectFirst, setCollectFirst] = useState(false);
  const [dispatchOpen, setDispatchOpen] = useState(current.name === '');
  const [chosen, setChosen] = useState<CourierChoice>(current);
  const [draft, setDraft] = useState<Record<string, number>>(() => chosenFromLines(lines));
  // The courier saved but the ware did not: who is stored, so the next try sends only the ware.
  const [wareFailedFor, setWareFailedFor] = useState<string | null>(null);
  const otherNameRef = useRef<HTMLInputElement>(null);
  // The select gives focus back to itself as it closes; the typed courier's name takes it instead.
  const focusNameNext = useRef(false);

  useEffect(() => {
    if (otherOpen) otherNameRef.current?.focus();
  }, [otherOpen]);

  const courierList = listOf(couriers).filter((c) => textOf(c.id) !== '' && textOf(c.name) !== '');
  const shown = tracking && dispatchOpen ? chosen : current;
  const listedId = courierList.find((c) => textOf(c.name) === shown.name && textOf(c.phone) === shown.phone)?.id;
  const selectValue = otherOpen ? SOMEONE_ELSE : listedId ? textOf(listedId) : shown.name ? SHOWN_COURIER : '';

  // The board reports its own loading failures.
  const reload = () => Promise.resolve(onSaved()).catch(() => undefined);

  const updateWith = async (patch: Row, message: string): Promise<boolean> => {
    setSaving(true);
    try {
      await services.orders.updateDeliveryDetails(orderId, patch);
      notify.success(message);
      await reload();
      return true;
    } catch (error) {
      notify.error(refusalText(error, 'Failed to update'));
      return false;
    } finally {
      setSaving(false);
    }
  };

  const saveCourier = async (c: CourierChoice): Promise<boolean> => {
    const ok = await updateWith({ courier_name: c.name, courier_phone: c.phone }, `${c.name} is taking it`);
    if (ok) setDispatchOpen(false);
    return ok;
  };

  const chooseCourier = (c: CourierChoice) => {
    if (tracking) setChosen(c);
    else void saveCourier(c);
  };

  const onCourierPicked = (value: string) => {
    if (value === SOMEONE_ELSE) {
      focusNameNext.current = true;
      setOtherOpen(true);
      return;
    }
    setOtherOpen(false);
    if (value === SHOWN_COURIER || value === textOf(listedId)) return;
    const c = courierList.find((x) => textOf(x.id) === value);
    if (c) chooseCourier({ name: textOf(c.name), phone: textOf(c.phone) });
  };

  const useOther = async () => {
    const name = otherName.trim();
    if (!name || saving) return;
    const c = { name, phone: otherPhone.trim() };
    if (tracking) {
      setChosen(c);
      setOtherOpen(false);
    } else if (await saveCourier(c)) setOtherOpen(false);
  };

  const sendOut = async () => {
    const name = chosen.name.trim();
    if (!name || saving) return;
    setSaving(true);
    // How far the send-out got: past the courier, a failure leaves the courier stored without the ware.
    let stage: 'courier' | 'ware' = 'courier';
    try {
      const phone = chosen.phone.trim();
      if (name !== current.name || phone !== current.phone) {
        await services.orders.updateDeliveryDetails(orderId, { courier_name: name, courier_phone: phone });
      }
      stage = 'ware';
      if (chosenChanged(draft, lines)) await saveChosen(orderId, draft, materialsConfig, lines);
      setWareFailedFor(null);
      notify.success(`Sent out with ${name}`);
      setDispatchOpen(false);
      await reload();
    } catch (error) {
      notify.error(refusalText(error, 'Could not send it out'));
      // The step stays open with the chosen ware; the order is read again so it shows its courier.
      if (stage === 'ware') {
        setWareFailedFor(name);
        await reload();
      }
    } finally {
      setSaving(false);
    }
  };

  const changeCourier = () => {
    setChosen(current);
    setDraft(chosenFromLines(lines));
    setOtherOpen(false);
    setDispatchOpen(true);
  };

  const cancelDelivery = () => {
    if (!window.confirm(`Cancel delivery ${label}?`)) return;
    void updateWith({ status: 'cancelled' }, 'Delivery cancelled');
  };

  const canCancel = !hasRole('cashier') && state !== 'cancelled';
  const showDeliver = state === 'deliver' && !(collectFirst && !paid);
  const showCollect = state === 'collect' || (state === 'deliver' && collectFirst && !paid);
  const inDispatch = dispatchOpen || current.name === '';
  const summary = chosenSummary(draft, materialsConfig, lines);
  const sent = sentList(lines);
  const placedBy = placedByName(order, usersMap);
  const placedAt = relativeTime(order.created_at);

  const courierSelect = (
    <div className="space-y-2">
      <Label htmlFor={`courier-${orderId}`}>{tracking ? '1 · Courier' : 'Courier'}</Label>
      <Select value={selectValue} onValueChange={onCourierPicked} disabled={saving}>
        <SelectTrigger id={`courier-${orderId}`} aria-label="Courier" className="h-11 bg-background">
          <SelectValue placeholder="Choose a courier…" />
        </SelectTrigger>
        <SelectContent
          onCloseAutoFocus={(e) => {
            if (!focusNameNext.current) return;
            focusNameNext.current = false;
            e.preventDefault();
            otherNameRef.current?.focus();
          }}
        >
          {courierList.map((c) => (
            <SelectItem key={textOf(c.id)} value={textOf(c.id)}>
              {textOf(c.name)}
              {textOf(c.phone) ? ` · ${textOf(c.phone)}` : ''}
            </SelectItem>
          ))}
          {shown.name && !listedId && <SelectItem value={SHOWN_COURIER}>{shown.name}</SelectItem>}
          <SelectItem value={SOMEONE_ELSE}>+ Someone else…</SelectItem>
        </SelectContent>
      </Select>
      {otherOpen && (
        <div className="grid gap-2 rounded-md border bg-background p-3 sm:grid-cols-[1fr_1fr_auto] sm:items-end">
          <div className="space-y-1">
            <Label htmlFor={`courier-name-${orderId}`}>Courier name</Label>
            <Input id={`courier-name-${orderId}`} ref={otherNameRef} className="h-11" value={otherName} onChange={(e) => setOtherName(e.target.value)} />
          </div>
          <div className="space-y-1">
            <Label htmlFor={`courier-phone-${orderId}`}>Phone (optional)</Label>
            <Input
              id={`courier-phone-${orderId}`}
              className="h-11"
              inputMode="tel"
              value={otherPhone}
              onChange={(e) => setOtherPhone(e.target.value)}
            />
          </div>
          <Button type="button" className="h-11" disabled={saving || otherName.trim() === ''} onClick={() => void useOther()}>
            {tracking ? 'Use this courier' : 'Save courier'}
          </Button>
        </div>
      )}
    </div>
  );

  const recordFirst = !paid && (
    <Button type="button" variant="outline" className="h-auto min-h-11 max-w-full whitespace-normal text-left" disabled={saving} onClick={() => setCollectFirst(true)}>
      Already paid? Record payment
    </Button>
  );

  return (
    <div className="space-y-5">
      <header className="flex flex-wrap items-start justify-between gap-3">
        <div className="min-w-0 space-y-1">
          <div className="flex flex-wrap items-center gap-2">
            <h2 className="text-2xl font-bold">{label}</h2>
            <Badge variant="secondary">{textOf(delivery.method_name) || 'Delivery'}</Badge>
          </div>
          {(placedAt || placedBy) && (
            <p className="text-sm text-muted-foreground">
              Placed{placedAt ? ` ${placedAt}` : ''}
              {placedBy ? ` by ${placedBy}` : ''}
            </p>
          )}
        </div>
        {canCancel && (
          <Button type="button" variant="outline" className="h-11 text-destructive" disabled={saving} onClick={cancelDelivery}>
            Cancel delivery
          </Button>
        )}
      </header>

      {showDeliver && inDispatch && (
        <Step tone="amber" label="Next step · send it out">
          <div>
            <p className="text-xs font-semibold uppercase tracking-wide text-amber-800 dark:text-amber-300">Next step · send it out</p>
            <p className="text-lg font-semibold">{tracking ? 'Who is taking it, and what goes with it?' : 'Pick who is taking this order'}</p>
          </div>
          {courierSelect}
          {tracking && materialsConfig && (
            <MaterialsPicker config={materialsConfig} materials={lines} draft={draft} onChange={setDraft} disabled={saving} />
          )}
          {wareFailedFor && (
            <p role="alert" className="rounded-md border border-red-300 bg-red-50 p-3 text-sm text-red-900 dark:border-red-800 dark:bg-red-950/40 dark:text-red-200">
              {`${wareFailedFor} is saved as the courier, but the plates and bowls were not recorded. Check them and send out again.`}
            </p>
          )}
          {tracking ? (
            <div className="flex flex-wrap items-center justify-between gap-3 border-t pt-3">
              <p className="text-sm">
                {chosen.name.trim() ? (
                  <>
                    {chosen.name.trim()} takes <strong>{summary.count > 0 ? summary.text : 'no plates or bowls'}</strong>
                  </>
                ) : (
                  'Pick a courier first'
                )}
              </p>
              <div className="flex flex-wrap gap-2">
                {current.name && (
                  <Button type="button" variant="ghost" className="h-11" disabled={saving} onClick={() => setDispatchOpen(false)}>
                    Cancel
                  </Button>
                )}
                {!current.name && recordFirst}
                <Button type="button" className="h-11" disabled={saving || chosen.name.trim() === ''} onClick={() => void sendOut()}>
                  {saving && <Loader2 className="animate-spin" aria-hidden />}
                  {chosen.name.trim() ? `Send out with ${chosen.name.trim()}` : 'Send out'}
                </Button>
              </div>
            </div>
          ) : (
            current.name && (
              // Without ware the select saves at once; this leaves the courier as it is.
              <div className="flex justify-end">
                <Button type="button" variant="ghost" className="h-11" disabled={saving} onClick={() => setDispatchOpen(false)}>
                  Cancel
                </Button>
              </div>
            )
          )}
        </Step>
      )}

      {showDeliver && !inDispatch && (
        <Step tone="amber" label="Next step">
          <p className="text-xs font-semibold uppercase tracking-wide text-amber-800 dark:text-amber-300">Next step</p>
          <p className="text-lg font-semibold">Out with {current.name} — has it arrived?</p>
          {(tracking || sent) && (
            <p className="text-sm">
              {sent ? (
                <>
                  {current.name} took <strong>{sent}</strong>
                </>
              ) : (
                'No plates or bowls went with it.'
              )}
            </p>
          )}
          <div className="flex flex-wrap items-center gap-2">
            <Button type="button" className="h-11" disabled={saving} onClick={() => void updateWith({ status: 'delivered' }, 'Marked delivered')}>
              {saving && <Loader2 className="animate-spin" aria-hidden />}
              Mark delivered
            </Button>
            {recordFirst}
            <Button type="button" variant="link" className="h-11" disabled={saving} onClick={changeCourier}>
              {tracking ? 'Change courier or materials' : 'Change courier'}
            </Button>
          </div>
        </Step>
      )}

      {showCollect && (
        <Step tone="green" label="Next step · collect the money">
          <div className="flex items-center justify-between gap-2">
            <p className="text-xs font-semibold uppercase tracking-wide text-green-700 dark:text-green-400">Next step · collect the money</p>
            {state === 'deliver' && (
              <Button type="button" variant="link" className="h-11" onClick={() => setCollectFirst(false)}>
                Back
              </Button>
            )}
          </div>
          <DeliveryPaymentForm order={order} onSaved={reload} />
        </Step>
      )}

      {state === 'done' && (
        <section aria-label="Done" className="space-y-1 rounded-lg border border-green-300 bg-green-50 p-4 dark:border-green-800 dark:bg-green-950/30">
          <p className="text-lg font-semibold">{out > 0 ? 'Paid · materials still out' : 'All done'}</p>
          <p className="text-sm text-muted-foreground">
            Delivered{shortDateTime(delivery.delivered_at) ? ` ${shortDateTime(delivery.delivered_at)}` : ''} and fully paid.
            {out > 0 ? ` Waiting for ${out} items to come back.` : ''}
          </p>
        </section>
      )}

      {state === 'cancelled' && (
        <section aria-label="Cancelled" className="flex flex-wrap items-center justify-between gap-3 rounded-lg border border-red-300 bg-red-50 p-4 dark:border-red-800 dark:bg-red-950/30">
          <p className="text-lg font-semibold">This delivery was cancelled</p>
          <Button type="button" className="h-11" disabled={saving} onClick={() => void updateWith({ status: 'pending' }, 'Delivery restored')}>
            Restore delivery
          </Button>
        </section>
      )}

      {state !== 'deliver' && out > 0 && <MaterialsReturnForm key={linesKey(lines)} order={order} overdueHours={overdueHours} onSaved={reload} />}

      <DeliverTo order={order} places={places} editing={editing} setEditing={setEditing} onSaved={reload} />
      <ItemsList order={order} paid={paid} />
      <PaymentsList order={order} />
    </div>
  );
}

function DeliverTo({ order, places, editing, setEditing, onSaved }: { order: Row; places: Place[]; editing: boolean; setEditing: (v: boolean) => void; onSaved: () => Promise<unknown> }) {
  const d = deliveryOf(order);
  const name = textOf(d.recipient_name);
  const phone = textOf(d.recipient_phone);
  const place = placeLine(order);
  const notes = textOf(d.notes);
  const fee = count(d.fee_cents);
  const courier = currentCourier(order);
  return (
    <section aria-label="Deliver to" className="space-y-2 rounded-lg border p-4">
      <div className="flex items-center justify-between gap-2">
        <h3 className="font-semibold">Deliver to</h3>
        {!editing && (
          <Button type="button" variant="outline" size="sm" className="h-9" onClick={() => setEditing(true)}>
            Edit
          </Button>
        )}
      </div>
      {editing ? (
        <DeliveryRecipientForm order={order} places={places} onDone={() => setEditing(false)} onSaved={onSaved} />
      ) : (
        <div className="space-y-1 text-sm">
          <p className="font-medium">
            {name || 'No name'}
            {phone ? ` · ${phone}` : ''}
          </p>
          {place ? (
            <p className="flex items-center gap-1">
              <MapPin className="size-4 text-muted-foreground" aria-hidden />
              {place}
            </p>
          ) : (
            <p className="text-muted-foreground">No address recorded.</p>
          )}
          {notes && <p className="rounded-md bg-amber-50 p-2 text-amber-900 dark:bg-amber-950/30 dark:text-amber-200">{notes}</p>}
          {fee > 0 && <p>Delivery fee: {formatCents(fee)}</p>}
          {courier.name && (
            <p>
              Courier: {courier.name}
              {courier.phone ? ` · ${courier.phone}` : ''}
            </p>
          )}
        </div>
      )}
    </section>
  );
}

function ItemsList({ order, paid }: { order: Row; paid: boolean }) {
  const items = listOf(order.items);
  const discount = listPriceDiscountTotal(items);
  const totalCents = centsOf(order.total_amount);
  const paidCents = count(order.delivery_payment_summary?.paid_cents);
  const methodName = textOf(deliveryOf(order).method_name) || 'Delivery';
  const orderNote = textOf(order.notes);
  return (
    <section aria-label="Items" className="space-y-2 rounded-lg border p-4">
      <h3 className="font-semibold">Items · {items.length}</h3>
      {items.length === 0 ? (
        <p className="text-sm text-muted-foreground">No items recorded for this order.</p>
      ) : (
        <ul className="divide-y text-sm">
          {items.map((item, i) => (
            <li key={textOf(item.id) || i} className="flex items-start justify-between gap-3 py-2">
              <div className="min-w-0">
                <p>
                  <span className="font-medium tabular-nums">{numberText(Number(item.quantity) || 0)}×</span>{' '}
                  {textOf(item.name) || textOf(item.menu_item_name) || 'Item'}
                </p>
                {textOf(item.note) && <p className="text-xs text-muted-foreground">Note: {textOf(item.note)}</p>}
              </div>
              <span className="tabular-nums">{formatMoney(itemAmount(item), { unit: '' })}</span>
            </li>
          ))}
        </ul>
      )}
      {discount > 0 && (
        <p className="flex justify-between text-sm text-muted-foreground">
          <span>{methodName} discount</span>
          <span className="tabular-nums">− {formatMoney(discount, { unit: '' })}</span>
        </p>
      )}
      <p className="flex justify-between border-t pt-2 font-semibold">
        <span>Total</span>
        <span className="tabular-nums">{formatCents(totalCents)}</span>
      </p>
      {!paid && paidCents > 0 && (
        <p className="flex justify-between text-sm">
          <span>Still owed</span>
          <span className="tabular-nums">{formatCents(owedCents(order))}</span>
        </p>
      )}
      <Badge variant={paid ? 'success' : 'warning'}>{paid ? 'PAID' : 'NOT PAID YET'}</Badge>
      {orderNote && <p className="text-sm">Order note: {orderNote}</p>}
    </section>
  );
}

function PaymentsList({ order }: { order: Row }) {
  const payments = listOf(order.delivery_payments);
  if (payments.length === 0) return null;
  return (
    <section aria-label="Payments" className="space-y-2 rounded-lg border p-4">
      <h3 className="font-semibold">Payments</h3>
      <ul className="divide-y text-sm">
        {payments.map((p, i) => {
          const who = [deliveryPaymentLabel(p), textOf(p.processed_by_name)].filter(Boolean).join(' · ') || '—';
          const status = textOf(p.status);
          return (
            <li key={textOf(p.id) || i} className="flex items-start justify-between gap-3 py-2">
              <div className="min-w-0">
                <p className="font-medium tabular-nums">{formatCents(count(p.amount_cents))}</p>
                <p className="text-xs text-muted-foreground">{who}</p>
              </div>
              <span className="text-xs text-muted-foreground">
                {status.toLowerCase() !== 'paid' && status ? `${status} · ` : ''}
                {shortDateTime(p.paid_at)}
              </span>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
