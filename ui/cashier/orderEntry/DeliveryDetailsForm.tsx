// Turns the order being built into a delivery: who delivers, the customer, and where to. Every
// value lives in the order-entry hook; the form keeps only whether it is open or being edited.
import { Bike, Check, MapPin, Pencil, X } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type ComponentPropsWithoutRef, type ReactNode } from 'react';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Input } from '../../components/ui/Input';
import { fromSelectValue, Select, SelectContent, SelectItem, SelectTrigger, SelectValue, SELECT_NONE_VALUE } from '../../components/ui/Select';
import { Textarea } from '../../components/ui/Textarea';
import { mergeClassNames } from '../../data/classNames';
import { PHONE_MAX } from '../../services/textRules';
import { customerPhoneProblem, type DeliveryMethod, type PricedLine } from './cartRules';
import {
  customerLine,
  formatSavings,
  formShown,
  isReturning,
  manualFieldsShown,
  NEW_ADDRESS_VALUE,
  placeLine,
  placeNameOf,
  savedAddressLabel,
  savedAddressSelectValue,
  savesSuffix,
  savingsByMethod,
  suggestionIndexOf,
  suggestionValue,
} from './deliveryFormRules';
import { DELIVERY_PANEL, DELIVERY_SOLID, DELIVERY_START, DELIVERY_TEXT, DELIVERY_TINT } from './deliveryTone';
import type { Place, SavedAddress } from './useOrderEntry';

export interface DeliveryDetailsFormProps {
  orderItems: PricedLine[];
  selectedTable: string;
  onSelectTable: (table: string) => void;
  deliveryMethods: DeliveryMethod[];
  selectedDeliveryMethodId: string;
  onSelectDeliveryMethod: (id: string) => void;
  places: Place[];
  selectedPlaceId: string;
  onSelectPlace: (id: string) => void;
  deliveryAddress: string;
  onDeliveryAddressChange: (address: string) => void;
  recipientName: string;
  onRecipientNameChange: (name: string) => void;
  recipientPhone: string;
  onRecipientPhoneChange: (phone: string) => void;
  suggestedAddresses: SavedAddress[];
  onApplySuggestedAddress: (suggestion: SavedAddress) => void;
  // The order is a delivery from the start: the form stays open.
  deliveryOnly?: boolean;
  onChooseDelivery?: () => void;
}

// The cloud keeps no more than these.
const NAME_MAX = 200;
const ADDRESS_MAX = 300;

// Touch-sized fields and selector triggers.
const FIELD = 'h-11 text-base md:text-base bg-background';

function Option({ className, ...props }: ComponentPropsWithoutRef<typeof SelectItem>) {
  return <SelectItem className={mergeClassNames('min-h-11 text-base', className)} {...props} />;
}

function Step({ number, title, children }: { number: number; title: string; children: ReactNode }) {
  return (
    <section className="space-y-2" aria-label={title}>
      <h4 className="flex items-center gap-2 text-sm font-semibold">
        <span aria-hidden className={mergeClassNames('flex size-6 shrink-0 items-center justify-center rounded-full text-xs font-bold', DELIVERY_SOLID)}>
          {number}
        </span>
        {title}
      </h4>
      {children}
    </section>
  );
}

export function DeliveryDetailsForm(props: DeliveryDetailsFormProps) {
  const {
    orderItems,
    selectedTable,
    onSelectTable,
    deliveryMethods,
    selectedDeliveryMethodId,
    onSelectDeliveryMethod,
    places,
    selectedPlaceId,
    onSelectPlace,
    deliveryAddress,
    onDeliveryAddressChange,
    recipientName,
    onRecipientNameChange,
    recipientPhone,
    onRecipientPhoneChange,
    suggestedAddresses,
    onApplySuggestedAddress,
    deliveryOnly = false,
    onChooseDelivery,
  } = props;

  const [opened, setOpened] = useState(false);
  const [editing, setEditing] = useState(() => selectedDeliveryMethodId === '');
  const [newAddressMode, setNewAddressMode] = useState(false);

  // A form opened without a method folds back once the cart is emptied.
  const previousCount = useRef(orderItems.length);
  useEffect(() => {
    if (previousCount.current > 0 && orderItems.length === 0) setOpened(false);
    previousCount.current = orderItems.length;
  }, [orderItems.length]);

  // A returning customer's latest delivery fills what is still blank; typed text stays. Only a
  // change counts: the order sheet draws a new copy each time it opens, and that copy must not
  // put back an address the cashier cleared with "+ New address".
  const latest = useRef({ recipientName, deliveryAddress, onRecipientNameChange, onApplySuggestedAddress });
  latest.current = { recipientName, deliveryAddress, onRecipientNameChange, onApplySuggestedAddress };
  const examined = useRef(suggestedAddresses);
  useEffect(() => {
    if (examined.current === suggestedAddresses) return;
    examined.current = suggestedAddresses;
    const first = suggestedAddresses[0];
    if (!first) return;
    const now = latest.current;
    if (now.recipientName.trim() === '' && first.recipient_name) now.onRecipientNameChange(first.recipient_name);
    if (now.deliveryAddress.trim() === '' && first.address) now.onApplySuggestedAddress(first);
  }, [suggestedAddresses]);

  const savings = useMemo(() => savingsByMethod(orderItems, deliveryMethods), [orderItems, deliveryMethods]);

  if (deliveryMethods.length === 0) return null;

  const shown = formShown({ deliveryOnly, selectedDeliveryMethodId, opened, selectedTable });
  if (!shown) {
    return (
      <button
        type="button"
        onClick={() => {
          onChooseDelivery?.();
          if (selectedTable) onSelectTable('');
          setOpened(true);
          setEditing(true);
        }}
        className={mergeClassNames('flex min-h-12 w-full items-center justify-center gap-2 rounded-lg px-4 py-3 text-base font-semibold transition-colors outline-none focus-visible:ring-2 focus-visible:ring-ring/60', DELIVERY_START, DELIVERY_TEXT)}
      >
        <Bike className="size-5" aria-hidden />
        Make this a delivery
      </button>
    );
  }

  const method = deliveryMethods.find((m) => m.id === selectedDeliveryMethodId) ?? null;

  if (!editing && method) {
    const where = placeLine(placeNameOf(selectedPlaceId, places, suggestedAddresses), deliveryAddress);
    return (
      <div className={mergeClassNames('space-y-2', DELIVERY_PANEL)} role="group" aria-label="Delivery details">
        <div className="flex items-start gap-2">
          <Check className={mergeClassNames('mt-0.5 size-5 shrink-0', DELIVERY_TEXT)} aria-hidden />
          <p className="min-w-0 flex-1 font-medium break-words">{customerLine(recipientName, recipientPhone)}</p>
          <Button type="button" variant="outline" className={mergeClassNames('h-10 shrink-0', DELIVERY_TINT, DELIVERY_TEXT)} onClick={() => setEditing(true)}>
            <Pencil aria-hidden />
            Edit
          </Button>
        </div>
        {where && (
          <p className="flex items-start gap-2 text-sm text-muted-foreground">
            <MapPin className="mt-0.5 size-4 shrink-0" aria-hidden />
            <span className="min-w-0 break-words">{where}</span>
          </p>
        )}
        <span className="inline-flex max-w-full items-center rounded-full bg-foreground px-3 py-1 text-sm font-semibold text-background">
          <span className="truncate">
            {method.display_name}
            {savesSuffix(savings.get(method.id) ?? 0)}
          </span>
        </span>
      </div>
    );
  }

  const returning = isReturning(suggestedAddresses);
  const phoneProblem = customerPhoneProblem(recipientPhone);
  const manual = manualFieldsShown(suggestedAddresses, deliveryAddress, newAddressMode);

  const chooseSaved = (value: string) => {
    if (value === NEW_ADDRESS_VALUE) {
      setNewAddressMode(true);
      onDeliveryAddressChange('');
      onSelectPlace('');
      return;
    }
    const s = suggestedAddresses[suggestionIndexOf(value)];
    if (!s) return;
    setNewAddressMode(false);
    onApplySuggestedAddress(s);
  };

  return (
    <div className={mergeClassNames('space-y-3', DELIVERY_PANEL)} role="group" aria-label="Delivery details">
      <div className="flex items-center justify-between gap-2">
        <h3 className={mergeClassNames('flex items-center gap-2 text-base font-semibold', DELIVERY_TEXT)}>
          <Bike className="size-5" aria-hidden />
          Delivery
        </h3>
        {!deliveryOnly && (
          <Button
            type="button"
            variant="ghost"
            className="h-10 text-muted-foreground"
            onClick={() => {
              onSelectDeliveryMethod('');
              setOpened(false);
              setNewAddressMode(false);
            }}
          >
            <X aria-hidden />
            Not a delivery
          </Button>
        )}
      </div>

      <Step number={1} title="Who delivers?">
        <Select value={selectedDeliveryMethodId} onValueChange={(id) => onSelectDeliveryMethod(id)}>
          <SelectTrigger aria-label="Delivery method" className={FIELD}>
            <SelectValue placeholder="Choose who delivers" />
          </SelectTrigger>
          <SelectContent>
            {deliveryMethods.map((m) => {
              const saves = savings.get(m.id) ?? 0;
              return (
                <Option key={m.id} value={m.id}>
                  {m.display_name}
                  {/* A real space: the option is read as one text. */}
                  {saves > 0 && (
                    <>
                      {' '}
                      <span className="ml-1 text-sm font-medium text-success">saves {formatSavings(saves)}</span>
                    </>
                  )}
                </Option>
              );
            })}
          </SelectContent>
        </Select>
      </Step>

      <Step number={2} title="Customer">
        <div className="relative">
          <Input
            type="tel"
            inputMode="tel"
            autoComplete="off"
            aria-label="Customer phone"
            placeholder="Phone number"
            maxLength={PHONE_MAX}
            value={recipientPhone}
            onChange={(e) => onRecipientPhoneChange(e.target.value)}
            aria-invalid={phoneProblem ? true : undefined}
            aria-describedby={phoneProblem ? 'delivery-phone-error' : undefined}
            className={mergeClassNames(FIELD, returning && 'pr-24')}
          />
          {returning && (
            <Badge variant="outline" className={mergeClassNames('absolute top-1/2 right-2 -translate-y-1/2', DELIVERY_TINT, DELIVERY_TEXT)}>
              Returning
            </Badge>
          )}
        </div>
        {phoneProblem && (
          <p id="delivery-phone-error" className="text-sm text-destructive">
            {phoneProblem}
          </p>
        )}
        <Input
          autoComplete="off"
          aria-label="Customer name"
          placeholder="Name (optional)"
          maxLength={NAME_MAX}
          value={recipientName}
          onChange={(e) => onRecipientNameChange(e.target.value)}
          className={FIELD}
        />
      </Step>

      <Step number={3} title="Where to?">
        {returning && (
          <Select value={savedAddressSelectValue(suggestedAddresses, deliveryAddress, newAddressMode)} onValueChange={chooseSaved}>
            <SelectTrigger aria-label="Saved address" className={FIELD}>
              <SelectValue placeholder="Choose a saved address" />
            </SelectTrigger>
            <SelectContent>
              {suggestedAddresses.map((s, i) => (
                <Option key={suggestionValue(i)} value={suggestionValue(i)}>
                  {savedAddressLabel(s)}
                </Option>
              ))}
              <Option value={NEW_ADDRESS_VALUE} className={mergeClassNames('font-medium', DELIVERY_TEXT)}>
                + New address
              </Option>
            </SelectContent>
          </Select>
        )}
        {manual && places.length > 0 && (
          <Select value={selectedPlaceId} onValueChange={(v) => onSelectPlace(fromSelectValue(v))}>
            <SelectTrigger aria-label="Delivery place" className={FIELD}>
              <div className="flex min-w-0 flex-1 items-center gap-2 truncate">
                <MapPin className={mergeClassNames('size-4 shrink-0', DELIVERY_TEXT)} aria-hidden />
                <SelectValue placeholder="Area / place" />
              </div>
            </SelectTrigger>
            <SelectContent>
              <Option value={SELECT_NONE_VALUE}>
                No area
              </Option>
              {places.map((p) => (
                <Option key={p.id} value={p.id}>
                  {p.name}
                </Option>
              ))}
            </SelectContent>
          </Select>
        )}
        {manual && (
          <Textarea
            rows={2}
            aria-label="Delivery address"
            placeholder="Address, landmark, floor…"
            maxLength={ADDRESS_MAX}
            value={deliveryAddress}
            onChange={(e) => onDeliveryAddressChange(e.target.value)}
            className="min-h-16 bg-background text-base md:text-base"
          />
        )}
      </Step>

      <Button
        type="button"
        disabled={!method}
        className={mergeClassNames('h-12 w-full text-base font-semibold', DELIVERY_SOLID)}
        onClick={() => {
          setEditing(false);
          setNewAddressMode(false);
        }}
      >
        {method ? 'Done — back to the order' : 'Pick who delivers first'}
      </Button>
    </div>
  );
}
