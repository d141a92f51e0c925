// The order details dialog: what it shows of an order, and who is offered "Add Items" when.
import { formatDateTime } from '../data/dateTime';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { canAddItems, OrderDetailsDialog } from './OrderDetailsDialog';

afterEach(cleanup);

const OPEN = { id: 'o-1', status: 'pending', payment_status: 'pending', created_by_id: 'u-abebe', waiter_id: 'u-sara' };

describe('who may add items', () => {
  it.each([
    ['a cashier, any open order', OPEN, 'u-x', 'cashier', true],
    ['an administrator', OPEN, 'u-x', 'admin', true],
    ['an owner role', OPEN, 'u-x', 'business_admin', true],
    ['the role in another case', OPEN, 'u-x', 'Cashier', true],
    ['a waiter who created it', OPEN, 'u-abebe', 'waiter', true],
    ['a waiter who only serves it (the creator comes first)', OPEN, 'u-sara', 'waiter', false],
    ['the waiter when nobody is named creator', { ...OPEN, created_by_id: null }, 'u-sara', 'waiter', true],
    ['someone else', OPEN, 'u-x', 'waiter', false],
    ['a done order', { ...OPEN, status: 'done' }, 'u-x', 'cashier', true],
    ['a paid order', { ...OPEN, payment_status: 'paid' }, 'u-x', 'cashier', false],
    ['a cancelled order', { ...OPEN, status: 'cancelled' }, 'u-x', 'cashier', false],
  ])('%s', (_name, order, userId, role, expected) => {
    expect(canAddItems(order, { enableAddItems: true, currentUserId: userId, currentUserRole: role })).toBe(expected);
  });

  it('is off without enableAddItems, and for an order its payments paid', () => {
    expect(canAddItems(OPEN, { enableAddItems: false, currentUserRole: 'cashier' })).toBe(false);
    expect(canAddItems(OPEN, { enableAddItems: true, currentUserRole: 'cashier', paidOrderIdSet: new Set(['o-1']) })).toBe(false);
    expect(canAddItems(null, { enableAddItems: true, currentUserRole: 'cashier' })).toBe(false);
  });
});

describe('the dialog', () => {
  const order = {
    ...OPEN,
    order_number: 12,
    table_number: '4',
    waiter_id: 'u-sara',
    created_by_id: 'u-sara',
    created_at: '2026-01-05T09:07:00.000Z',
    notes: '  No sugar at all  ',
    total_amount: 125,
    items: [
      { id: 'i1', name: 'Macchiato', quantity: 2, unit_price: 45, subtotal: 90, notes: 'extra hot' },
      { id: 'i2', menu_item_name: 'Tea', quantity: 1, unit_price: 35, status: 'cancelled' },
      { id: 'i3', quantity: 1, unit_price: 35, subtotal: 35 },
      'not an item',
    ],
  };

  function show(props: Partial<Parameters<typeof OrderDetailsDialog>[0]> = {}) {
    const onAddItems = vi.fn();
    const onOpenChange = vi.fn();
    render(
      <OrderDetailsDialog
        order={order}
        open
        onOpenChange={onOpenChange}
        usersMap={{ 'u-sara': { name: 'Sara Tadesse', role: 'waiter' } }}
        enableAddItems
        currentUserId="u-cashier"
        currentUserRole="cashier"
        onAddItems={onAddItems}
        {...props}
      />,
    );
    return { dialog: screen.getByRole('dialog'), onAddItems, onOpenChange };
  }

  it('shows label, table, waiter, time, lines, notes, status and total', () => {
    const { dialog } = show();
    const d = within(dialog);
    expect(d.getByRole('heading', { name: /Order #12/ })).toBeTruthy();
    expect(d.getByText('Pending')).toBeTruthy();
    // Under the "Table" label the bare number; a "#4" would read as another order.
    expect(d.getByText('4')).toBeTruthy();
    expect(d.queryByText('#4')).toBeNull();
    // She took it and placed it.
    const field = (label: string) => d.getByText(label, { selector: 'dt' }).nextElementSibling?.textContent;
    expect([field('Waiter'), field('Placed by')]).toEqual(['Sara Tadesse', 'Sara Tadesse']);
    expect(d.getByText(formatDateTime(order.created_at))).toBeTruthy();
    const lines = within(d.getByRole('list', { name: 'Order items' })).getAllByRole('listitem');
    expect(lines.map((l) => l.textContent)).toEqual([
      '2× MacchiatoNote: extra hot90.00 Birr',
      '1× TeaCancelled35.00 Birr',
      '1× Item35.00 Birr',
    ]);
    expect(d.getByText('No sugar at all')).toBeTruthy();
    expect(d.getByText('125.00 Birr')).toBeTruthy();
  });

  it('"Add Items" closes the dialog and hands the order on', () => {
    const { dialog, onAddItems, onOpenChange } = show();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Add Items' }));
    expect(onOpenChange).toHaveBeenCalledWith(false);
    expect(onAddItems).toHaveBeenCalledWith(order);
  });

  it('an order paid by its payments reads Paid and offers no addition; a cancelled one reads Deleted', () => {
    const { dialog } = show({ paidOrderIdSet: new Set(['o-1']) });
    expect(within(dialog).getByText('Paid')).toBeTruthy();
    expect(within(dialog).queryByRole('button', { name: 'Add Items' })).toBeNull();
    cleanup();
    const again = show({ order: { ...order, status: 'cancelled', table_number: null, waiter_id: null, created_by_id: null } });
    expect(within(again.dialog).getByText('Deleted')).toBeTruthy();
    expect(within(again.dialog).getByText('No table')).toBeTruthy();
    // Neither a waiter nor who placed it is known.
    expect(within(again.dialog).getAllByText('N/A')).toHaveLength(2);
  });
});
