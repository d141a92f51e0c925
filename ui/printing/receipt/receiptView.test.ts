// The receipt's figures: the amounts rule, the fallbacks to the order's total, the preview lines.
import { describe, expect, it } from 'vitest';
import { DEFAULT_RECEIPT_FORMAT, mergeReceiptFormat, type ReceiptFormat } from './receiptFormat';
import { receiptAmounts, receiptFigures, receiptPreviewModel } from './receiptView';

const fmt = (over: Partial<ReceiptFormat> = {}): ReceiptFormat => ({ ...DEFAULT_RECEIPT_FORMAT, ...over });
const NOW = new Date(2026, 2, 5, 9, 7);

describe('receipt amounts', () => {
  it.each([
    ['the worked example', 100, { serviceChargeRate: 10, showDiscount: true, discountAmount: 5, taxRate: 15 }, [100, 10, 5, 15.75, 120.75]],
    ['service charge off: tax without it', 100, { showServiceCharge: false, taxRate: 15 }, [100, 0, 0, 15, 115]],
    ['discount kept but not shown', 100, { showDiscount: false, discountAmount: 5 }, [100, 10, 0, 16.5, 126.5]],
    ['tax off', 80, { showTax: false }, [80, 8, 0, 0, 88]],
    ['a stored 0 rate', 100, { serviceChargeRate: 0 }, [100, 0, 0, 15, 115]],
    ['a discount above the bill stops at zero', 4, { serviceChargeRate: 0, showDiscount: true, discountAmount: 9 }, [4, 0, 4, 0, 0]],
    ['cents that float badly', 33.33, { serviceChargeRate: 10, taxRate: 15 }, [33.33, 3.33, 0, 5.5, 42.16]],
  ])('%s', (_name, subtotal, over, [sub, service, discount, tax, total]) => {
    expect(receiptAmounts(subtotal, fmt(over))).toEqual({ subtotal: sub, serviceCharge: service, discount, tax, total });
  });
});

describe('receipt figures of an order', () => {
  it('sums item subtotals, reads numbers written as text, skips cancelled lines and prices a line without a subtotal', () => {
    const order = {
      total_amount: '999',
      items: [
        { menu_item_name: 'Shiro', quantity: 2, unit_price: 45, subtotal: '90.00' },
        { menu_item_name: 'Tea', quantity: 1, unit_price: 10, subtotal: 10, status: 'cancelled' },
        { menu_item_name: '', quantity: '3', unit_price: '5' },
        'not an item',
      ],
    };
    const f = receiptFigures(order, fmt({ showServiceCharge: false, showTax: false }));
    expect(f.items).toEqual([
      { name: 'Shiro', quantity: 2, unitPrice: 45, subtotal: 90 },
      { name: 'Item', quantity: 3, unitPrice: 5, subtotal: 15 },
    ]);
    expect([f.subtotal, f.total]).toEqual([105, 105]);
  });

  it.each(['cancelled', 'canceled', ' Canceled ', 'CANCELLED'])('a line written %j is left off the receipt', (status) => {
    const order = { items: [{ menu_item_name: 'Shiro', quantity: 2, subtotal: 90 }, { menu_item_name: 'Tea', quantity: 1, subtotal: 10, status }] };
    const f = receiptFigures(order, fmt({ showServiceCharge: false, showTax: false }));
    expect([f.items.map((i) => i.name), f.total]).toEqual([['Shiro'], 90]);
  });

  it.each([
    ['no items: the order total, no charges', { total_amount: 250, items: [] }, [250, 0, 0, 250]],
    ['items summing to 0: the order total', { total_amount: 60, items: [{ quantity: 1, subtotal: 0 }] }, [60, 0, 0, 60]],
    ['no items and an unreadable total', { total_amount: 'n/a' }, [0, 0, 0, 0]],
  ])('%s', (_name, order, [subtotal, service, tax, total]) => {
    const f = receiptFigures(order, fmt({ showDiscount: true, discountAmount: 5 }));
    expect([f.subtotal, f.serviceCharge, f.tax, f.total]).toEqual([subtotal, service, tax, total]);
  });
});

describe('receipt preview', () => {
  it('shows the amount lines that apply, with rates and currency', () => {
    const m = receiptPreviewModel(
      { items: [{ menu_item_name: 'Tibs', quantity: 1, unit_price: 100, subtotal: 100 }], updated_at: '2026-03-05T08:00:00Z' },
      fmt({ showDiscount: true, discountAmount: 5 }),
      NOW,
    );
    expect(m.lines.map((l) => `${l.label} ${l.value}`)).toEqual([
      'Subtotal: 100.00 Birr',
      'Service Charge (10%): 10.00 Birr',
      'Discount: -5.00 Birr',
      'Tax (15%): 15.75 Birr',
      'TOTAL: 120.75 Birr',
    ]);
    expect([m.date, m.time, m.amount]).toEqual(['05/03/2026', '09:07', null]);
    expect(m.paidAt).not.toBeNull();
  });

  it('an order without items shows "Amount:" with its total and no subtotal; hidden date and time stay out', () => {
    const m = receiptPreviewModel({ total_amount: 42.5, items: [] }, mergeReceiptFormat({ showDate: false, showTime: false, currency: 'ETB' }), NOW);
    expect(m.amount).toBe('42.50 ETB');
    expect(m.lines).toEqual([{ label: 'TOTAL:', value: '42.50 ETB', total: true }]);
    expect([m.date, m.time, m.paidAt]).toEqual([null, null, null]);
  });
});
