// The stored receipt format: laid over the defaults member by member, never trusted blindly.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_RECEIPT_FORMAT, formNumber, mergeReceiptFormat, RECEIPT_FORMAT_KEY, readReceiptFormat, saveReceiptFormat } from './receiptFormat';

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('merging a stored format', () => {
  it.each([
    ['nothing stored', null, {}],
    ['missing serviceChargeRate gives 10', { taxRate: 7.5 }, { taxRate: 7.5, serviceChargeRate: 10 }],
    ['a stored 0 stays 0', { serviceChargeRate: 0, discountAmount: 0 }, { serviceChargeRate: 0 }],
    ['stored members win', { businessName: 'Abebe Café', showDate: false, currency: 'ETB' }, { businessName: 'Abebe Café', showDate: false, currency: 'ETB' }],
    ['wrong types take the default', { serviceChargeRate: '12', taxRate: null, showTax: 'yes', businessName: 7 }, {}],
    ['a non-finite number takes the default', { taxRate: Number.NaN }, {}],
    ['unknown members are dropped', { extra: 1 }, {}],
    ['an array counts as empty', [1, 2], {}],
    ['an empty refund policy stays empty', { showRefundPolicy: '' }, { showRefundPolicy: '' }],
    ['stored rates out of range are held to 0..100', { serviceChargeRate: -10, taxRate: 250, discountAmount: -5 }, { serviceChargeRate: 0, taxRate: 100 }],
  ])('%s', (_name, stored, over) => {
    expect(mergeReceiptFormat(stored)).toEqual({ ...DEFAULT_RECEIPT_FORMAT, ...over });
  });
});

describe('reading and writing', () => {
  it('unreadable JSON logs and gives the defaults; a saved format reads back', () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    localStorage.setItem(RECEIPT_FORMAT_KEY, '{not json');
    expect(readReceiptFormat()).toEqual(DEFAULT_RECEIPT_FORMAT);
    expect(err.mock.calls[0][0]).toBe('Failed to parse saved receipt format');

    saveReceiptFormat({ ...DEFAULT_RECEIPT_FORMAT, taxRate: 0 });
    expect(readReceiptFormat().taxRate).toBe(0);
    expect(Object.keys(JSON.parse(localStorage.getItem(RECEIPT_FORMAT_KEY)!)).sort()).toEqual(Object.keys(DEFAULT_RECEIPT_FORMAT).sort());
  });

  it.each([
    [null, 0, 100, 0],
    ['', 0, 100, 0],
    ['abc', 0, 100, 0],
    [12.5, 0, 100, 12.5],
    [150, 0, 100, 100],
    [-3, 0, undefined, 0],
  ])('a typed %j stores %j..%j as %j', (typed, min, max, stored) => {
    expect(formNumber(typed, min, max)).toBe(stored);
  });
});
