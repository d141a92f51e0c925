import { afterEach, describe, expect, it } from 'vitest';
import {
  allItemsPrintedAtTill,
  creatorId,
  displayStatus,
  hashOrderId,
  isPrintingStation,
  matchesOrderNumber,
  orderCashierLabel,
  orderDisplayNumber,
  orderSource,
  orderTakerLabel,
  printedAtTill,
  setPrinterChoiceProbe,
  statusBadgeVariant,
} from './orderLabels';
import { setSessionUser } from './session';
import { buildOfflineTicket } from './offlineTicket';
import { mergeClassNames } from './classNames';

afterEach(() => {
  setSessionUser(null);
  setPrinterChoiceProbe(() => false);
});

describe('order labels', () => {
  it('numbers orders by the first rule that applies', () => {
    const cases: [Record<string, unknown>, string][] = [
      [{ org_order_number: 12, order_number: 40, till_code: 'A' }, 'ORG-12'],
      [{ till_code: 'B', till_order_number: 7, order_number: 40 }, 'B-7'],
      [{ meta: { till_code: 'C', till_order_number: 3 }, order_number: 40 }, 'C-3'],
      [{ till_code: 'B', till_order_number: 2.5, order_number: 40 }, '#40'],
      [{ till_code: '', till_order_number: 2, order_number: 40 }, '#40'],
      [{ order_number: 0, id: 'abc' }, `#${hashOrderId('abc')}`],
      [{ id: 'abc' }, '#96354'],
    ];
    for (const [order, shown] of cases) expect(orderDisplayNumber(order), JSON.stringify(order)).toBe(shown);
  });

  it('hashes ids like a 32-bit string hash', () => {
    expect(hashOrderId('')).toBe(0);
    expect(hashOrderId(undefined)).toBe(0);
    expect(hashOrderId('abc')).toBe(96354);
    // Wraps at 32 bits and takes the absolute value.
    let h = 0;
    for (const ch of 'a-long-order-id-0001') h = (h * 31 + ch.charCodeAt(0)) | 0;
    expect(hashOrderId('a-long-order-id-0001')).toBe(Math.abs(h));
  });

  it('matches searches against the shown number and the order number', () => {
    const order = { order_number: 142 };
    expect(matchesOrderNumber(order, ' # 4 2')).toBe(true);
    expect(matchesOrderNumber(order, '')).toBe(true);
    expect(matchesOrderNumber(order, '43')).toBe(false);
    expect(matchesOrderNumber({ till_code: 'Bar', till_order_number: 9 }, 'bar-9')).toBe(true);
    expect(matchesOrderNumber({ org_order_number: 5, order_number: 77 }, '77')).toBe(true);
  });

  it('maps statuses onto badges', () => {
    for (const s of [' Refunded ', 'void', 'canceled', 'Cancelled', 'voided', 'deleted']) expect(displayStatus(s), s).toBe('deleted');
    expect(displayStatus('served')).toBe('pending');
    expect(displayStatus('DONE')).toBe('paid');
    expect(displayStatus(undefined)).toBe('pending');
    expect(['paid', 'voided', 'open'].map(statusBadgeVariant)).toEqual(['success', 'destructive', 'warning']);
  });

  it.each([
    [{ created_by_id: 'u1', cashier_id: 'u2' }, 'u1'],
    [{ created_by_id: '  ', cashier_id: ' u2 ' }, 'u2'],
    [{ cashier_id: 7 }, '7'],
    [{ waiter_id: 'w' }, ''],
    [null, ''],
  ])('the creator of %j is %j', (order, id) => expect(creatorId(order as never)).toBe(id));

  it('tells who took and who rang up an order', () => {
    expect(orderSource({ cashier_id: 'u1', waiter_id: 'u1' })).toBe('waiter');
    expect(orderSource({ cashier_id: 'u1', waiter_id: 'u2' })).toBe('cashier');
    expect(orderSource({ created_by_id: 'u1' })).toBe('cashier');
    expect(orderSource({ order_source: 'owner', cashier_id: 'u1' })).toBe('owner');
    expect(orderSource({ order_source: 'robot', waiter_id: 'w' })).toBe('waiter');
    // The creator and the cashier differ: the creator tells.
    expect(orderSource({ created_by_id: 'u2', cashier_id: 'u1', waiter_id: 'u1' })).toBe('cashier');
    expect(orderSource({ created_by_id: 'u1', cashier_id: 'u2', waiter_id: 'u1' })).toBe('waiter');
    expect(orderTakerLabel({ employee_role: 'business_admin' })).toBe('Owner');
    expect(orderTakerLabel({ employee_role: 'waiter' })).toBe('Waiter');
    expect(orderCashierLabel({ cashier_name: 'Sara', cashier_role: 'owner' })).toEqual({ label: 'Owner', name: 'Sara' });
    expect(orderCashierLabel({ cashier_name: 'Sara' })).toEqual({ label: 'Cashier', name: 'Sara' });
    expect(orderCashierLabel({})).toBeNull();
  });

  it('knows what was printed at this till', () => {
    expect(printedAtTill({ is_printed: 1 })).toBe(true);
    expect(printedAtTill({ printed: 1 })).toBe(true);
    expect(printedAtTill({ is_printed: 0 })).toBe(false);
    setSessionUser({ id: 'c', role: 'cashier' });
    expect(isPrintingStation()).toBe(false);
    setPrinterChoiceProbe(() => true);
    expect(isPrintingStation()).toBe(true);
    expect(printedAtTill({})).toBe(true);
    setPrinterChoiceProbe(() => {
      throw new Error('storage off');
    });
    expect(isPrintingStation()).toBe(false);
    expect(allItemsPrintedAtTill({ meta: { printed_at_till: true } })).toBe(true);
    expect(allItemsPrintedAtTill({ items: [] })).toBe(false);
    expect(allItemsPrintedAtTill({ items: [{ printed_at_till: true }, { printed_at_till: true }] })).toBe(true);
    expect(allItemsPrintedAtTill({ items: [{ printed_at_till: true }, {}] })).toBe(false);
  });

  it('merges class names, the later conflicting class winning', () => {
    expect(mergeClassNames('p-2 text-sm', { hidden: false, block: true }, ['p-4', 0, null])).toBe('text-sm block p-4');
  });
});

describe('offline ticket', () => {
  const decode = (b64: string) => new TextDecoder().decode(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)));

  it('lays out the order for the kitchen printer', () => {
    const ticket = decode(
      buildOfflineTicket(
        {
          table_number: 0,
          is_takeaway: false,
          created_at: '2026-03-05T08:30:00.000Z',
          total_amount: 250,
          items: [
            { menu_item_name: 'Special Kitfo Platter', quantity: 2, unit_price: 99.6, subtotal: 199.2 },
            { menu_item_name: '', quantity: 1, unit_price: 50.4, subtotal: 50.4 },
          ],
        },
        'Abebe',
      ),
    );
    const rule = '-'.repeat(32) + '\n';
    expect(ticket.startsWith('\x1b@\x1ba\x01\x1bE\x01\x1b!\x38LOMIRA\n\x1b!\x00\x1bE\x00OFFLINE CASHIER TICKET\n' + rule)).toBe(true);
    expect(ticket).toContain('\x1ba\x00\x1bE\x01Table: ________\n\x1bE\x00Waiter: Abebe\nDate: ');
    expect(ticket).toContain('\x1bE\x01Item         Qty   Price   Sub\n\x1bE\x00' + rule);
    expect(ticket).toContain('Special Kitf   2   100    199\n');
    expect(ticket).toContain('Item           1    50     50\n');
    expect(ticket).toContain(rule + '\x1ba\x02\x1bE\x01\x1b!\x38TOTAL: 250.00 Birr\n\x1b!\x00\x1bE\x00');
    expect(ticket.endsWith('\x1ba\x01\nThank You!\n\n\n\n\x1bm')).toBe(true);
  });

  it('names the table or a take-away', () => {
    const text = (o: Record<string, unknown>) => decode(buildOfflineTicket(o, 'W'));
    expect(text({ table_number: 7 })).toContain('Table: #7\n');
    expect(text({ meta: { is_takeaway: true } })).toContain('Type: Take Away\n');
    expect(text({ table_number: 3, is_takeaway: true, items: [{ menu_item_name: 'ጥብስ', quantity: 1, unit_price: 1, subtotal: 1 }] })).toContain(
      'Table: #3\n',
    );
  });
});
