import { describe, expect, it } from 'vitest';
import { newReferenceBatchId, referencePayload } from './referencePayload';
import { itemSubtotal, orderSummaryLines, orderTitle } from './orderLines';
import { activePaymentMethods } from './paymentMethods';
import { keyHint } from './paymentForm';

const telebirr = { name: 'telebirr', verification_provider: 'telebirr' };
const cbe = { name: 'cbe', verification_provider: 'cbe' };

describe('referencePayload', () => {
  it.each([
    { case: 'normalised for a provider', method: cbe, ref: ' ft 25 295-zq8k1 ', batch: 'b-1', out: { reference: 'FT25295ZQ8K1', reference_batch: 'b-1' } },
    { case: 'without a batch id', method: telebirr, ref: 'ce12abc3d4', batch: undefined, out: { reference: 'CE12ABC3D4' } },
    { case: 'blank reference', method: telebirr, ref: ' - ', batch: 'b-1', out: {} },
    { case: 'cash takes none', method: { name: 'cash', verification_provider: 'cash' }, ref: 'CE12ABC3D4', batch: 'b-1', out: {} },
    { case: 'unknown provider takes none', method: { name: 'x', verification_provider: 'paypal' }, ref: 'ABC12345', batch: 'b-1', out: {} },
    { case: 'no method', method: null, ref: 'ABC12345', batch: 'b-1', out: {} },
    { case: 'not a text', method: telebirr, ref: 1234567890, batch: null, out: { reference: '1234567890' } },
  ])('$case', ({ method, ref, batch, out }) => {
    expect(referencePayload(method, ref, batch)).toEqual(out);
  });
});

describe('newReferenceBatchId', () => {
  it("takes the platform's UUID, else milliseconds and eight base-36 characters", () => {
    expect(newReferenceBatchId({ randomUUID: () => 'uuid-1', now: () => 1, random: () => 0 })).toBe('uuid-1');
    const rolls = [0, 0.5, 0.999, 0.1, 0.2, 0.3, 0.4, 1];
    expect(newReferenceBatchId({ randomUUID: null, now: () => 1767225600000, random: () => rolls.shift()! })).toBe('1767225600000-0iz37aez');
    expect(newReferenceBatchId()).not.toBe(newReferenceBatchId());
  });
});

describe('order lines', () => {
  it.each([
    { item: { subtotal: 90, unit_price: 10, quantity: 2 }, amount: 90 },
    { item: { subtotal: '45.50' }, amount: 45.5 },
    { item: { unit_price: 30, quantity: 2.7 }, amount: 60 },
    { item: { unit_price: 30, quantity: 0 }, amount: 0 },
    { item: { price: 25 }, amount: 25 },
    { item: { price: 'abc', quantity: 3 }, amount: 0 },
    { item: null, amount: 0 },
  ])('subtotal of $item is $amount', ({ item, amount }) => {
    expect(itemSubtotal(item)).toBe(amount);
  });

  it('lists each item with quantity, name and amount; cancelled items are marked; odd items do not break it', () => {
    const order = {
      order_number: 42,
      items: JSON.stringify([
        { id: 'i1', quantity: 2, menu_item_name: 'Macchiato', subtotal: 60 },
        { name: 'Tibs', unit_price: 180, status: 'cancelled' },
        'junk',
        {},
      ]),
    };
    expect(orderSummaryLines(order)).toEqual([
      { key: 'i1', prefix: '2×', label: 'Macchiato', amount: 60, cancelled: false },
      { key: '1', prefix: '1×', label: 'Tibs', amount: 180, cancelled: true },
      { key: '3', prefix: '1×', label: 'Item', amount: 0, cancelled: false },
    ]);
    expect(orderSummaryLines({ items: '{oops' })).toEqual([]);
    expect(orderTitle(order)).toBe('Order #42');
    expect(orderTitle({ till_code: 'T2', till_order_number: 7 })).toBe('Order T2-7');
  });
});

describe('payment methods of a settings answer', () => {
  it('keeps active ones, cash first, and reads data.data before data', () => {
    const list = [
      { id: 'pm-t', name: 'telebirr', is_active: true },
      { id: 'pm-old', name: 'cheque', is_active: false },
      { id: 'pm-c', name: ' Cash ', is_active: 1, display_name: 'Cash' },
      { id: 'pm-x', is_active: true },
      'junk',
    ];
    expect(activePaymentMethods({ data: { data: { payment_methods: list } } }).map((m) => [m.name, m.display_name])).toEqual([
      [' Cash ', 'Cash'],
      ['telebirr', 'telebirr'],
      ['pm-x', 'pm-x'],
    ]);
    expect(activePaymentMethods({ data: { payment_methods: list.slice(0, 1) } }).map((m) => m.id)).toEqual(['pm-t']);
    expect(activePaymentMethods({ data: null })).toEqual([]);
  });

  it.each([
    [0, 'Press 1–1 to pick a method · Enter to confirm · Esc to cancel'],
    [3, 'Press 1–3 to pick a method · Enter to confirm · Esc to cancel'],
    [12, 'Press 1–9 to pick a method · Enter to confirm · Esc to cancel'],
  ])('key hint for %i methods', (n, hint) => {
    expect(keyHint(n)).toBe(hint);
  });
});
