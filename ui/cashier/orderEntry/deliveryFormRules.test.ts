// What each delivery method saves on a cart, which saved address the typed one is, when the
// place and address fields show, and the summary card's texts.
import { describe, expect, it } from 'vitest';
import { pricedLines, type CartLine, type DeliveryMethod } from './cartRules';
import {
  customerLine,
  formShown,
  manualFieldsShown,
  matchedSuggestionIndex,
  methodSavings,
  NEW_ADDRESS_VALUE,
  placeLine,
  placeNameOf,
  savedAddressLabel,
  savedAddressSelectValue,
  savesSuffix,
  savingsByMethod,
} from './deliveryFormRules';
import type { SavedAddress } from './useOrderEntry';

const line = (id: string, price: number, quantity: number): CartLine => ({
  menu_item_id: id,
  menu_item_name: id,
  price,
  quantity,
  main_category: 'Food',
  predefined_notes: [],
});

const OWN: DeliveryMethod = { id: 'dm-own', display_name: 'Own courier', default_discount_percent: 0, item_discounts: {} };
const APP: DeliveryMethod = { id: 'dm-app', display_name: 'Delivery app', default_discount_percent: 10, item_discounts: { tibs: { type: 'fixed', value: 20 } } };
const TIBS_ONLY: DeliveryMethod = { id: 'dm-tibs', display_name: 'Tibs deal', item_discounts: { tibs: { type: 'percent', value: 50 } } };
const NONE_ONLY: DeliveryMethod = { id: 'dm-none', display_name: 'Marked none', default_discount_percent: 0, item_discounts: { tibs: { type: 'none', value: 30 } } };
const BIG: DeliveryMethod = { id: 'dm-big', display_name: 'Partner', default_discount_percent: 1000 };

describe('savings of a method over the cart', () => {
  // Macchiato 45 × 2, tibs 250 × 1, juice 45.50 × 1.
  const cart = [line('macchiato', 45, 2), line('tibs', 250, 1), line('juice', 45.5, 1)];
  it.each([
    ['a method without terms', OWN, 0],
    // 45 → 41 twice, tibs fixed 20, 45.50 → 41.
    ['10 % with a fixed item entry', APP, 8 + 20 + 4.5],
    // Only tibs has terms: the others keep their price (45.50 is never raised).
    ["another item's terms only", TIBS_ONLY, 125],
    ['entries marked none', NONE_ONLY, 0],
    ['a percent above 100 acts as 100', BIG, 90 + 250 + 45.5],
    ['no method', null, 0],
  ])('%s', (_name, method, expected) => {
    expect(methodSavings(cart, method)).toBe(expected);
    // A cart already priced by another method is measured from its list prices.
    expect(methodSavings(pricedLines(cart, APP), method)).toBe(expected);
  });

  it('counts junk quantities and prices as nothing', () => {
    const odd = [
      { menu_item_id: 'macchiato', price: 'abc', quantity: 3 },
      { menu_item_id: 'macchiato', price: '45', quantity: 'two' },
      { menu_item_id: 'macchiato', price: 45, quantity: '1' },
      null,
    ] as never;
    expect(methodSavings(odd, APP)).toBe(4);
    expect(methodSavings('not a list' as never, APP)).toBe(0);
  });

  it('per method, and written with the grouping only when there is something saved', () => {
    const big = [line('tibs', 25_000, 1)];
    const byMethod = savingsByMethod(big, [OWN, APP]);
    expect([...byMethod]).toEqual([
      ['dm-own', 0],
      ['dm-app', 20],
    ]);
    expect(savesSuffix(0)).toBe('');
    expect(savesSuffix(methodSavings([line('macchiato', 12_500, 1)], APP))).toBe(" · saves 1,250.00 Birr");
  });

  it.each([
    [15, ' · saves 15.00 Birr'],
    [0.5, ' · saves 0.50 Birr'],
    [1234.5, ' · saves 1,234.50 Birr'],
    [0, ''],
    [-3, ''],
  ])('savings of %s say their unit: %j', (amount, want) => {
    expect(savesSuffix(amount)).toBe(want);
  });
});

describe('saved addresses', () => {
  const saved: SavedAddress[] = [
    { address: 'Bole, blue gate', recipient_name: 'Hanna', place_id: 'place-bole', place_name: 'Bole' },
    { address: 'Office, 3rd floor', recipient_name: null, place_id: null, place_name: null },
    { address: 'Bole, blue gate', recipient_name: 'Hanna', place_id: null, place_name: null },
  ];
  it.each([
    // suggestions, address, new-address mode → matched index, manual fields, selector value
    ['no suggestions', [], '', false, -1, true, NEW_ADDRESS_VALUE],
    ['a blank address among suggestions', saved, '', false, -1, false, ''],
    ['the first of two equal addresses', saved, 'Bole, blue gate', false, 0, false, 'saved-0'],
    ['a second suggestion', saved, 'Office, 3rd floor', false, 1, false, 'saved-1'],
    ['an address changed by hand', saved, 'Bole, blue gate 2', false, -1, true, NEW_ADDRESS_VALUE],
    ['a different letter case is no match', saved, 'bole, blue gate', false, -1, true, NEW_ADDRESS_VALUE],
    ['new-address mode matches nothing', saved, 'Bole, blue gate', true, -1, true, NEW_ADDRESS_VALUE],
    ['new-address mode with a blank address', saved, '', true, -1, true, NEW_ADDRESS_VALUE],
  ])('%s', (_name, suggestions, address, newMode, matched, manual, value) => {
    expect(matchedSuggestionIndex(suggestions, address, newMode)).toBe(matched);
    expect(manualFieldsShown(suggestions, address, newMode)).toBe(manual);
    expect(savedAddressSelectValue(suggestions, address, newMode)).toBe(value);
  });

  it.each([
    [saved[0], 'Bole — Bole, blue gate'],
    [saved[1], 'Office, 3rd floor'],
    [{ ...saved[1], place_name: '  ' }, 'Office, 3rd floor'],
  ])('labels %o', (s, label) => expect(savedAddressLabel(s)).toBe(label));
});

describe('form and summary texts', () => {
  it.each([
    [{ deliveryOnly: true, selectedDeliveryMethodId: '', opened: false, selectedTable: '4' }, true],
    [{ deliveryOnly: false, selectedDeliveryMethodId: 'dm-own', opened: false, selectedTable: '' }, true],
    [{ deliveryOnly: false, selectedDeliveryMethodId: '', opened: true, selectedTable: '' }, true],
    [{ deliveryOnly: false, selectedDeliveryMethodId: '', opened: true, selectedTable: 'takeaway' }, false],
    [{ deliveryOnly: false, selectedDeliveryMethodId: '', opened: false, selectedTable: '' }, false],
  ])('shown for %o: %s', (input, shown) => expect(formShown(input)).toBe(shown));

  it.each([
    ['  Hanna ', ' 0911223344 ', 'Hanna · 0911223344'],
    ['', '0911223344', '0911223344'],
    ['Hanna', '   ', 'Hanna'],
    [' ', '', 'No customer details'],
  ])('customer %j %j', (name, phone, text) => expect(customerLine(name, phone)).toBe(text));

  it.each([
    ['Bole', ' blue gate ', 'Bole — blue gate'],
    ['Bole', '', 'Bole'],
    [null, 'blue gate', 'blue gate'],
    [null, '  ', null],
  ])('place %j %j', (place, address, text) => expect(placeLine(place, address)).toBe(text));

  it.each([
    ['place-bole', [{ id: 'place-bole', name: 'Bole', address_hint: null }], 'Bole'],
    // A place the till no longer lists still shows by the saved address's name for it.
    ['place-gone', [], 'Gone Place'],
    ['place-unknown', [], null],
    ['', [{ id: '', name: 'Blank', address_hint: null }], null],
  ])('place name of %j', (id, places, name) =>
    expect(placeNameOf(id, places, [{ address: 'x', recipient_name: null, place_id: 'place-gone', place_name: 'Gone Place' }])).toBe(name),
  );
});
