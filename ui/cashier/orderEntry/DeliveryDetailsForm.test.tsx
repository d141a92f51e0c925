// The delivery form as a cashier uses it: opening it, choosing who delivers, a returning
// customer's suggestions (never over typed text), a new address, the summary card, and the cart
// or a table folding it away.
import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { pricedLines, type CartLine, type DeliveryMethod } from './cartRules';
import { DeliveryDetailsForm } from './DeliveryDetailsForm';
import type { Place, SavedAddress } from './useOrderEntry';

afterEach(() => cleanup());

const METHODS: DeliveryMethod[] = [
  { id: 'dm-own', display_name: 'Own courier', default_discount_percent: 0, item_discounts: {} },
  { id: 'dm-app', display_name: 'Delivery app', default_discount_percent: 10, item_discounts: {} },
];
const PLACES: Place[] = [
  { id: 'place-bole', name: 'Bole', address_hint: 'Near Edna Mall' },
  { id: 'place-piassa', name: 'Piassa', address_hint: null },
];
const HANNA: SavedAddress[] = [
  { address: 'Bole, blue gate', recipient_name: 'Hanna', place_id: 'place-bole', place_name: 'Bole' },
  { address: 'Office, 3rd floor', recipient_name: 'Hanna T.', place_id: null, place_name: null },
];
const MACCHIATO: CartLine = { menu_item_id: 'm', menu_item_name: 'Macchiato', price: 45, quantity: 2, main_category: 'Drinks', predefined_notes: [] };

interface Setup {
  methods?: DeliveryMethod[];
  table?: string;
  methodId?: string;
  cart?: CartLine[];
  deliveryOnly?: boolean;
  onChooseDelivery?: () => void;
  suggestions?: SavedAddress[];
}

// The order-entry hook's side, reduced to its state; tests change it from outside as the hook
// would (a lookup answering, the cart emptied, a table chosen elsewhere).
const outside: {
  setSuggestions: (s: SavedAddress[]) => void;
  setCart: (c: CartLine[]) => void;
  setTable: (t: string) => void;
  setAddress: (a: string) => void;
} = {} as never;
let seen: { table: string; methodId: string; placeId: string; address: string; name: string; phone: string };

function Host({ methods = METHODS, table: startTable = '', methodId: startMethod = '', cart: startCart = [MACCHIATO], deliveryOnly, onChooseDelivery, suggestions: startSuggestions = [] }: Setup) {
  const [table, setTable] = useState(startTable);
  const [methodId, setMethodId] = useState(startMethod);
  const [placeId, setPlaceId] = useState('');
  const [address, setAddress] = useState('');
  const [name, setName] = useState('');
  const [phone, setPhone] = useState('');
  const [suggestions, setSuggestions] = useState<SavedAddress[]>(startSuggestions);
  const [cart, setCart] = useState(startCart);
  Object.assign(outside, { setSuggestions, setCart, setTable, setAddress });
  seen = { table, methodId, placeId, address, name, phone };
  const method = methods.find((m) => m.id === methodId) ?? null;
  return (
    <DeliveryDetailsForm
      orderItems={pricedLines(cart, method)}
      selectedTable={table}
      onSelectTable={setTable}
      deliveryMethods={methods}
      selectedDeliveryMethodId={methodId}
      onSelectDeliveryMethod={(id) => {
        setMethodId(id);
        if (id) setTable('');
      }}
      places={PLACES}
      selectedPlaceId={placeId}
      onSelectPlace={setPlaceId}
      deliveryAddress={address}
      onDeliveryAddressChange={setAddress}
      recipientName={name}
      onRecipientNameChange={setName}
      recipientPhone={phone}
      onRecipientPhoneChange={setPhone}
      suggestedAddresses={suggestions}
      onApplySuggestedAddress={(s) => {
        setAddress(s.address);
        setPlaceId(s.place_id ?? '');
      }}
      deliveryOnly={deliveryOnly}
      onChooseDelivery={onChooseDelivery}
    />
  );
}

function mount(setup: Setup = {}) {
  const r = render(<Host {...setup} />);
  return { ...r, user: userEvent.setup() };
}

async function choose(user: ReturnType<typeof userEvent.setup>, select: string, option: string | RegExp) {
  await user.click(screen.getByRole('combobox', { name: select }));
  await user.click(within(await screen.findByRole('listbox')).getByRole('option', { name: option }));
}

const closing = () => screen.getByRole('button', { name: /Pick who delivers first|Done — back to the order/ }) as HTMLButtonElement;
const combo = (name: string) => screen.getByRole('combobox', { name }).textContent;
const field = (name: string) => screen.queryByRole('textbox', { name }) as HTMLInputElement | null;

describe('DeliveryDetailsForm', () => {
  it.each([
    ['on an ordinary order', false],
    ['in delivery mode', true],
  ])('draws nothing without delivery methods %s', (_name, deliveryOnly) => {
    const { container } = mount({ methods: [], deliveryOnly });
    expect(container.innerHTML).toBe('');
  });

  it('opens from its button, cannot close before a method, and closes into the summary card', async () => {
    const onChooseDelivery = vi.fn();
    const { user } = mount({ table: '4', onChooseDelivery });
    await user.click(screen.getByRole('button', { name: 'Make this a delivery' }));
    expect(onChooseDelivery).toHaveBeenCalledTimes(1);
    expect(seen.table).toBe('');
    for (const step of ['Who delivers?', 'Customer', 'Where to?']) expect(screen.getByRole('region', { name: step })).toBeTruthy();
    expect(closing().textContent).toBe('Pick who delivers first');
    expect(closing().disabled).toBe(true);

    // Each method with what it saves on this cart: 45 → 41 twice under 10 %.
    await user.click(screen.getByRole('combobox', { name: 'Delivery method' }));
    const options = within(await screen.findByRole('listbox')).getAllByRole('option').map((o) => o.textContent);
    expect(options).toEqual(['Own courier', 'Delivery app saves 8.00 Birr']);
    await user.click(screen.getByRole('option', { name: /Delivery app/ }));
    expect(seen.methodId).toBe('dm-app');
    expect(closing().textContent).toBe('Done — back to the order');

    await user.click(closing());
    const card = screen.getByLabelText('Delivery details');
    expect(card.textContent).toContain('No customer details');
    expect(card.textContent).toContain('Delivery app · saves 8');
    await user.click(within(card).getByRole('button', { name: 'Edit' }));
    expect(screen.getByRole('combobox', { name: 'Delivery method' })).toBeTruthy();

    // A method that saves nothing says nothing about saving.
    await choose(user, 'Delivery method', 'Own courier');
    await user.type(screen.getByRole('textbox', { name: 'Customer name' }), '  Sara ');
    await user.type(screen.getByRole('textbox', { name: 'Customer phone' }), '0911');
    await choose(user, 'Delivery place', 'Piassa');
    await user.type(screen.getByRole('textbox', { name: 'Delivery address' }), ' Near the post office ');
    await user.click(closing());
    const summary = screen.getByLabelText('Delivery details').textContent ?? '';
    expect(summary).toContain('Sara · 0911');
    expect(summary).toContain('Piassa — Near the post office');
    expect(summary).toContain('Own courier');
    expect(summary).not.toContain('saves');
  });

  it.each([
    ['letters', '0911 abc', 'Customer phone may only hold digits, spaces and + - ( )'],
    ['an emoji', '0911 📞', 'Customer phone may only hold digits, spaces and + - ( )'],
    ['signs only', '+()', 'Customer phone must contain digits'],
    ['a good number', '+251 911 22', null],
  ])('a customer phone with %s keeps what was typed and says what is allowed', async (_name, typed, sentence) => {
    const { user } = mount({ deliveryOnly: true });
    await user.type(screen.getByRole('textbox', { name: 'Customer phone' }), typed);
    const input = field('Customer phone')!;
    expect(input.value).toBe(typed);
    expect(input.getAttribute('aria-invalid')).toBe(sentence ? 'true' : null);
    expect(document.getElementById('delivery-phone-error')?.textContent ?? null).toBe(sentence);
  });

  it("a returning customer's latest delivery fills a blank name and address and is selected", async () => {
    const { user } = mount({ deliveryOnly: true });
    expect(field('Delivery address')).not.toBeNull();
    act(() => outside.setSuggestions(HANNA));
    expect(screen.getByText('Returning')).toBeTruthy();
    expect([seen.name, seen.address, seen.placeId]).toEqual(['Hanna', 'Bole, blue gate', 'place-bole']);
    expect(combo('Saved address')).toBe('Bole — Bole, blue gate');
    // A saved address needs no place or address fields.
    expect(field('Delivery address')).toBeNull();
    expect(screen.queryByRole('combobox', { name: 'Delivery place' })).toBeNull();

    await choose(user, 'Saved address', 'Office, 3rd floor');
    expect([seen.address, seen.placeId, seen.name]).toEqual(['Office, 3rd floor', '', 'Hanna']);
    expect(combo('Saved address')).toBe('Office, 3rd floor');

    // The address changed by hand is a new one: the fields for it come back.
    act(() => outside.setAddress('Office, 4th floor'));
    expect(combo('Saved address')).toBe('+ New address');
    expect(field('Delivery address')?.value).toBe('Office, 4th floor');
    expect(screen.getByRole('combobox', { name: 'Delivery place' })).toBeTruthy();

    await choose(user, 'Saved address', 'Bole — Bole, blue gate');
    expect(field('Delivery address')).toBeNull();
    // "+ New address" starts from nothing, also when typed back to a saved one.
    await choose(user, 'Saved address', '+ New address');
    expect([seen.address, seen.placeId]).toEqual(['', '']);
    await user.type(screen.getByRole('textbox', { name: 'Delivery address' }), 'Bole, blue gate');
    expect(combo('Saved address')).toBe('+ New address');
    expect(field('Delivery address')).not.toBeNull();
  });

  it('never overwrites typed text with a suggestion', async () => {
    const { user } = mount({ deliveryOnly: true });
    await user.type(screen.getByRole('textbox', { name: 'Customer name' }), 'Sara');
    await user.type(screen.getByRole('textbox', { name: 'Delivery address' }), 'Piassa, yellow door');
    act(() => outside.setSuggestions(HANNA));
    expect([seen.name, seen.address, seen.placeId]).toEqual(['Sara', 'Piassa, yellow door', '']);
    expect(combo('Saved address')).toBe('+ New address');
    expect(field('Delivery address')?.value).toBe('Piassa, yellow door');

    // A blank name alone is filled; the typed address stays.
    await user.clear(screen.getByRole('textbox', { name: 'Customer name' }));
    act(() => outside.setSuggestions([...HANNA]));
    expect([seen.name, seen.address]).toEqual(['Hanna', 'Piassa, yellow door']);
  });

  it('a copy drawn while suggestions are already there (the order sheet reopened) fills nothing until they change', () => {
    mount({ deliveryOnly: true, suggestions: HANNA });
    expect([seen.name, seen.address, seen.placeId]).toEqual(['', '', '']);
    expect(combo('Saved address')).toBe('Choose a saved address');
    act(() => outside.setSuggestions([...HANNA]));
    expect([seen.name, seen.address, seen.placeId]).toEqual(['Hanna', 'Bole, blue gate', 'place-bole']);
  });

  it('folds back when the cart is emptied or a table chosen, unless a method or delivery mode holds it', async () => {
    const { user } = mount();
    const open = () => user.click(screen.getByRole('button', { name: 'Make this a delivery' }));
    await open();
    act(() => outside.setCart([]));
    expect(screen.getByRole('button', { name: 'Make this a delivery' })).toBeTruthy();

    await open();
    act(() => outside.setTable('takeaway'));
    expect(screen.getByRole('button', { name: 'Make this a delivery' })).toBeTruthy();

    // Still opened: clearing the table again brings it back.
    act(() => outside.setTable(''));
    expect(screen.getByRole('combobox', { name: 'Delivery method' })).toBeTruthy();
    act(() => outside.setCart([MACCHIATO]));
    await choose(user, 'Delivery method', 'Own courier');
    act(() => outside.setCart([]));
    expect(screen.getByRole('combobox', { name: 'Delivery method' })).toBeTruthy();

    // "Not a delivery" turns it back into an ordinary order.
    await user.click(screen.getByRole('button', { name: 'Not a delivery' }));
    expect(seen.methodId).toBe('');
    expect(screen.getByRole('button', { name: 'Make this a delivery' })).toBeTruthy();
  });

  it('stays open in delivery mode, without "Not a delivery"', () => {
    mount({ deliveryOnly: true, table: '2', cart: [] });
    expect(screen.queryByRole('button', { name: 'Make this a delivery' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Not a delivery' })).toBeNull();
    expect(closing().disabled).toBe(true);
  });

  it('starts in the summary card when a method was chosen before it was drawn', () => {
    mount({ methodId: 'dm-app' });
    expect(screen.getByLabelText('Delivery details').textContent).toContain('Delivery app · saves 8');
    expect(screen.getByRole('button', { name: 'Edit' })).toBeTruthy();
  });
});
