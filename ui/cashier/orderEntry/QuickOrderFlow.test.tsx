// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The quick order as a cashier works it, with the real page body over real SQLite and a
// devcloud: refused without a waiter, placed for the waiter picked in the header, then ready
// for the next order with nothing chosen.
import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { QUICK_ORDER_WARNING } from './QuickOrderPage';
import { quickOrderPerTest, renderQuickOrderPage } from './testing/quickOrderPage';

const { layer: t, kit } = quickOrderPerTest();

const trigger = () => screen.getByRole('button', { name: /^(Waiter|Order)/ });
const cartNames = () => within(screen.getByRole('list', { name: 'Cart' })).getAllByRole('listitem').map((li) => li.getAttribute('aria-label'));

describe('a quick order at the till', () => {
  it('is refused without a choice, placed for the picked waiter, and leaves the page ready for the next', async () => {
    await renderQuickOrderPage();
    const user = userEvent.setup();
    await screen.findByRole('heading', { name: 'Menu items' });
    expect(trigger().textContent).toBe('WaiterSelect waiter');
    expect(screen.getByRole('alert').textContent).toBe(QUICK_ORDER_WARNING);

    // The cart can be built before anyone is chosen; placing it is refused and loses nothing.
    await user.click(screen.getByRole('button', { name: /Macchiato/ }));
    await user.click(screen.getByRole('button', { name: /Spiced Tea/ }));
    await user.click(screen.getByRole('button', { name: /Place Order/ }));
    expect(kit.toasts).toContain('error: Select a waiter (or Delivery) before placing the order');
    expect(cartNames()).toEqual(['Macchiato', 'Spiced Tea']);
    expect(t.local('orders')).toHaveLength(0);

    await user.click(trigger());
    await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: /Abebe Kebede/ }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(trigger().textContent).toBe('WaiterAbebe Kebede');
    expect(screen.queryByRole('alert')).toBeNull();
    // Reopened, the pop-up marks who is chosen.
    await user.click(trigger());
    const popup = within(screen.getByRole('dialog'));
    expect(popup.getByRole('button', { name: /Abebe Kebede/ }).getAttribute('aria-pressed')).toBe('true');
    expect(popup.getByRole('button', { name: /Sara Tadesse/ }).getAttribute('aria-pressed')).toBe('false');
    await user.keyboard('{Escape}');

    await user.click(screen.getAllByRole('button', { name: /^Take Away$/ })[0]);
    await user.click(screen.getByRole('button', { name: /Place Order/ }));
    await waitFor(() => expect(kit.toasts).toContain('ok: Order placed! Select a waiter to start the next one.'));
    const rows = t.local('orders');
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ waiter_id: 'user-abebe', employee_id: 'user-abebe', created_by_id: 'user-cashier', is_takeaway: true, total_amount: 70 });
    expect(rows[0].items.map((i: { menu_item_id: string }) => i.menu_item_id)).toEqual(['item-macchiato', 'item-tea']);

    // Still on the page, with nothing chosen and an empty cart.
    await waitFor(() => expect(trigger().textContent).toBe('WaiterSelect waiter'));
    expect(screen.getByRole('alert').textContent).toBe(QUICK_ORDER_WARNING);
    expect(screen.getByText('Your cart is empty')).toBeTruthy();
    expect(screen.getByText('No table')).toBeTruthy();
  });
});
