// The cart panel, the tiles and the menu filters as the cashier sees them: the table rule, the note
// chips, list prices under a delivery method, the two money forms (tile and cart), and the filter
// panel's start state and badge; the header's texts and the narrow-screen order sheet.
import { cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { MenuItem, PricedLine } from './cartRules';
import { existingOrderDestination, formatEntryCurrency } from './entryRules';
import { MenuBrowser, type MenuBrowserProps } from './MenuBrowser';
import { MenuItemCard } from './MenuItemCard';
import { OrderEntryHeader } from './OrderEntryHeader';
import { OrderSummaryPanel, type OrderSummaryPanelProps } from './OrderSummaryPanel';
import { OrderSummarySheet } from './OrderSummarySheet';

afterEach(() => cleanup());

const line = (over: Partial<PricedLine> = {}): PricedLine => ({
  menu_item_id: 'item-tea',
  menu_item_name: 'Spiced Tea',
  price: 25,
  quantity: 1,
  main_category: 'Drinks',
  predefined_notes: [],
  ...over,
});

const panelProps = (over: Partial<OrderSummaryPanelProps> = {}): OrderSummaryPanelProps => ({
  orderItems: [line()],
  selectedTable: '',
  selectedDeliveryMethodName: null,
  creatingOrder: false,
  onUpdateQuantity: vi.fn(),
  onRemoveFromOrder: vi.fn(),
  onUpdateItemNote: vi.fn(),
  onSubmitOrder: vi.fn(),
  calculateTotal: () => '25.00',
  formatCurrency: formatEntryCurrency,
  onNotesChange: vi.fn(),
  ...over,
});

function panel(over: Partial<OrderSummaryPanelProps> = {}) {
  const props = panelProps(over);
  render(<OrderSummaryPanel {...props} />);
  return props;
}

const submit = () => screen.getByRole('button', { name: /Place Order|Send delivery/ }) as HTMLButtonElement;
const warning = 'Select a table or choose Take Away to place this order.';

describe('the table rule', () => {
  it.each([
    ['nothing chosen', '', null, 'No table', true],
    ['take-away', 'takeaway', null, 'Take Away', false],
    ['a table', '7', null, 'Table #7', false],
    ['a delivery method', '', 'Delivery app', 'Delivery app', false],
  ])('with the rule on, %s', async (_name, selectedTable, methodName, pill, blocked) => {
    const props = panel({ forceTableSelection: true, selectedTable, selectedDeliveryMethodName: methodName });
    expect(screen.getByTestId('destination').textContent).toBe(pill);
    expect(screen.queryByText(warning) !== null).toBe(blocked);
    expect(submit().disabled).toBe(blocked);
    await userEvent.click(submit());
    expect(props.onSubmitOrder).toHaveBeenCalledTimes(blocked ? 0 : 1);
  });

  it.each([
    ['a table order', { id: 'o-1', order_number: 12, table_number: '4' }, 'Table #4'],
    ['a take-away order', { id: 'o-2', order_number: 13, is_takeaway: 1 }, 'Take Away'],
    ['a take-away marked in meta', { id: 'o-3', order_number: 14, meta: { is_takeaway: true } }, 'Take Away'],
    ['a delivery', { id: 'o-4', order_number: 15, delivery_method_id: 'dm-app', order_type_label: 'Delivery app' }, 'Delivery app'],
    ['an order with no place', { id: 'o-5', order_number: 16 }, 'Order #16'],
  ])('items added to %s: the pill names where it goes, never "No table"', (_name, order, pill) => {
    panel({ forceTableSelection: false, destinationLabel: existingOrderDestination(order) });
    expect(screen.getByTestId('destination').textContent).toBe(pill);
  });

  it('a delivery without its method yet says so, not "No table"', () => {
    panel({ missingDestinationLabel: 'No delivery method' });
    expect(screen.getByTestId('destination').textContent).toBe('No delivery method');
  });

  it('with the rule off nothing chosen still places the order, under a "No table" pill', () => {
    panel();
    expect(screen.getByTestId('destination').textContent).toBe('No table');
    expect(screen.queryByText(warning)).toBeNull();
    expect(submit().disabled).toBe(false);
  });

  it('while creating the button waits and reads "Placing order…"', () => {
    panel({ creatingOrder: true });
    const b = screen.getByRole('button', { name: 'Placing order…' }) as HTMLButtonElement;
    expect(b.disabled).toBe(true);
  });
});

// The panel over a line whose note lives in this harness, as the hook keeps it.
function NoteHarness({ start }: { start: string }) {
  const [note, setNote] = useState(start);
  return (
    <OrderSummaryPanel
      {...panelProps({ orderItems: [line({ note, predefined_notes: ['No sugar', 'Extra hot'] })], selectedTable: 'takeaway', onUpdateItemNote: (_id, n) => setNote(n) })}
    />
  );
}

describe('note chips', () => {
  it.each([
    ['an empty note takes the chip', '', 'No sugar', 'No sugar'],
    ['the chip in another case beside a typed part goes, the typed part stays', 'no SUGAR, less ice', 'No sugar', 'less ice'],
    ['an off chip is appended after a comma and a blank', 'less ice', 'No sugar', 'less ice, No sugar'],
    ['every copy of an on chip goes, blanks and empty parts too', ' , no sugar ,NO SUGAR, extra hot', 'No sugar', 'extra hot'],
    ['a part that only contains the chip text does not turn it on', 'no sugar please', 'No sugar', 'no sugar please, No sugar'],
  ])('%s', async (_name, start, chip, after) => {
    render(<NoteHarness start={start} />);
    await userEvent.click(screen.getByRole('button', { name: new RegExp(`^(✓ )?${chip}$`) }));
    expect((screen.getByLabelText('Note for Spiced Tea') as HTMLInputElement).value).toBe(after);
  });

  it('a note the menu repeats (in any case) or leaves blank gives one chip or none', () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    panel({ orderItems: [line({ note: 'NO SUGAR', predefined_notes: ['No sugar', ' no sugar ', '  ', 'Extra hot', 'No sugar'] })] });
    const chips = within(screen.getByRole('group', { name: 'Quick notes' })).getAllByRole('button');
    expect(chips.map((c) => c.textContent)).toEqual(['✓ No sugar', 'Extra hot']);
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });

  it('an on chip shows a check and is pressed; pressing it twice gives the typed note back with the chip after it', async () => {
    render(<NoteHarness start="less ice, extra HOT" />);
    const hot = () => within(screen.getByRole('group', { name: 'Quick notes' })).getByRole('button', { name: /Extra hot$/ });
    expect(hot().textContent).toBe('✓ Extra hot');
    expect(hot().getAttribute('aria-pressed')).toBe('true');
    await userEvent.click(hot());
    expect(hot().textContent).toBe('Extra hot');
    await userEvent.click(hot());
    expect((screen.getByLabelText('Note for Spiced Tea') as HTMLInputElement).value).toBe('less ice, Extra hot');
  });
});

describe('prices', () => {
  it('a line priced by a delivery method strikes its list price through; the discount rows add up', () => {
    panel({
      orderItems: [line({ menu_item_id: 'item-macchiato', menu_item_name: 'Macchiato', price: 41, list_price: 45, quantity: 2 }), line({ list_price: 25 })],
      selectedDeliveryMethodName: 'Delivery app',
      calculateTotal: () => '107.00',
      submitLabel: 'Send delivery for Hanna',
    });
    const [macchiato, tea] = screen.getAllByTestId('line-price');
    expect(macchiato.querySelector('s')?.textContent).toBe('45.00 Birr');
    expect(macchiato.textContent).toBe('41.00 Birr45.00 Birr × 2');
    // Same price as listed: nothing struck.
    expect(tea.querySelector('s')).toBeNull();
    expect(screen.getByText('Menu price').nextElementSibling?.textContent).toBe('115.00 Birr');
    expect(screen.getByText('Delivery app discount').nextElementSibling?.textContent).toBe('- 8.00 Birr');
    expect(screen.getByTestId('order-total').textContent).toBe('Total107.00 Birr');
    expect(submit().textContent).toBe('Send delivery for Hanna');
  });

  it('a line without a list price shows its price alone and no discount rows', () => {
    panel();
    expect(screen.getByTestId('line-price').textContent).toBe('25.00 Birr × 1');
    expect(screen.queryByText('Menu price')).toBeNull();
  });

  const item = (price: number): MenuItem => ({
    id: 'item-feast',
    name: 'Feast platter',
    price,
    category: 'Mains',
    sub_category: 'Mains',
    main_category: 'Food',
    is_available: true,
    sku: '',
    barcode: '',
    categories: [],
    predefined_notes: [],
  });

  it('a tile writes 1,250.00 Birr, the cart 1,250.00 Birr', () => {
    render(<MenuItemCard item={item(1250)} onAddToCart={() => undefined} />);
    expect(screen.getByRole('button', { name: /Feast platter/ }).textContent).toContain('1,250.00 Birr');
    cleanup();
    panel({ orderItems: [line({ menu_item_name: 'Feast platter', price: 1250 })], calculateTotal: () => '1250.00' });
    expect(screen.getByTestId('line-total').textContent).toBe('1,250.00 Birr');
    expect(screen.getByTestId('order-total').textContent).toBe('Total1,250.00 Birr');
  });

  it.each([
    ['a lower delivery price in green over the struck menu price', 1125, '1,125.00 Birr', '1,250.00 Birr'],
    ['a delivery price that is not lower: the menu price alone', 1250, '1,250.00 Birr', null],
    ['no delivery price', undefined, '1,250.00 Birr', null],
  ])('a tile with %s', async (_name, deliveryPrice, shown, struck) => {
    const onAdd = vi.fn();
    const it = item(1250);
    render(<MenuItemCard item={it} onAddToCart={onAdd} deliveryPrice={deliveryPrice} inCartQty={3} />);
    const tile = screen.getByRole('button', { name: /Feast platter/ });
    expect(tile.querySelector('.text-success, .font-semibold')?.textContent).toBe(shown);
    expect(tile.querySelector('s')?.textContent ?? null).toBe(struck);
    expect(screen.getByTestId('in-cart-qty').textContent).toBe('3 in cart');
    // The whole tile is the button.
    await userEvent.click(tile.querySelector('s') ?? tile);
    expect(onAdd).toHaveBeenCalledWith(it);
  });
});

describe('the menu filters', () => {
  function browser(over: Partial<MenuBrowserProps> = {}) {
    const props: MenuBrowserProps = {
      searchQuery: '',
      onSearchChange: vi.fn(),
      allTables: [{ id: 't1', number: '1', capacity: 4, status: '' }],
      selectedTable: '',
      onSelectTable: vi.fn(),
      selectedMainCategory: 'all',
      onSelectMainCategory: vi.fn(),
      mainCategories: [{ id: 'Drinks', label: 'Drinks', count: 3 }],
      totalItemsCount: 3,
      selectedSubCategory: 'all',
      onSelectSubCategory: vi.fn(),
      subCategories: [],
      totalSubItemsCount: 3,
      showSubCategories: true,
      ...over,
    };
    render(<MenuBrowser {...props} />);
    return props;
  }
  const filters = () => screen.getByRole('button', { name: 'Filters' });

  it.each([
    ['a till screen with room', true, 'true'],
    ['a short or narrow screen', false, 'false'],
  ])('start open on %s', (_name, matches, expanded) => {
    const media = vi.spyOn(window, 'matchMedia').mockImplementation((q) => ({ matches, media: q }) as MediaQueryList);
    browser();
    expect(media).toHaveBeenCalledWith('(min-height: 620px) and (min-width: 768px)');
    expect(filters().getAttribute('aria-expanded')).toBe(expanded);
    expect(screen.queryByRole('button', { name: 'Reset' }) !== null).toBe(matches);
    media.mockRestore();
  });

  it.each([
    ['nothing chosen', {}, null],
    ['take-away', { selectedTable: 'takeaway' }, '1'],
    ['a table and a main category', { selectedTable: '1', selectedMainCategory: 'Drinks' }, '2'],
    ['a table hidden in add mode, a sub-category', { selectedTable: '1', hideTableControls: true, selectedSubCategory: 'Hot' }, '1'],
    ['a sub-category while sub-categories are hidden', { selectedSubCategory: 'Hot', showSubCategories: false }, null],
    ['all three', { selectedTable: '1', selectedMainCategory: 'Drinks', selectedSubCategory: 'Hot' }, '3'],
  ])('the badge counts %s', (_name, over, badge) => {
    browser(over);
    expect(screen.queryByTestId('filters-badge')?.textContent ?? null).toBe(badge);
  });

  it.each([
    ['nothing chosen', '', 'Select table'],
    ['a table', '1', 'Table #1'],
  ])('with the panel closed the table controls stay in reach: %s', async (_name, selectedTable, trigger) => {
    const media = vi.spyOn(window, 'matchMedia').mockImplementation((q) => ({ matches: false, media: q }) as MediaQueryList);
    const props = browser({ selectedTable });
    expect(filters().getAttribute('aria-expanded')).toBe('false');
    const table = screen.getByRole('group', { name: 'Table' });
    expect(within(table).getByRole('button', { name: 'Take Away' })).toBeTruthy();
    await userEvent.click(within(table).getByRole('button', { name: new RegExp(trigger) }));
    await userEvent.click(await screen.findByRole('button', { name: '1' }));
    expect(props.onSelectTable).toHaveBeenLastCalledWith('1');
    expect(within(table).queryByRole('button', { name: 'Clear' }) !== null).toBe(selectedTable !== '');
    media.mockRestore();
  });

  it('take-away toggles, "Reset" sets both categories back to all', async () => {
    const props = browser({ selectedTable: 'takeaway', selectedMainCategory: 'Drinks', selectedSubCategory: 'Hot' });
    if (filters().getAttribute('aria-expanded') !== 'true') await userEvent.click(filters());
    await userEvent.click(screen.getByRole('button', { name: 'Take Away' }));
    expect(props.onSelectTable).toHaveBeenLastCalledWith('');
    await userEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(props.onSelectMainCategory).toHaveBeenLastCalledWith('all');
    expect(props.onSelectSubCategory).toHaveBeenLastCalledWith('all');
  });
});

describe('the header', () => {
  it.each([
    ['a waiter, online', false, true, 'Waiter:', 'Change Waiter', false, undefined, 'Create Order'],
    ['a delivery, offline', true, false, 'Order type:', 'Change', true, undefined, 'Create Order'],
    ['items added to an order', false, true, 'Waiter:', 'Change Waiter', false, 'Add to Order #12', 'Add to Order #12'],
  ])('for %s', async (_name, deliveryMode, isOnline, tag, change, offline, title, heading) => {
    const toWaiters = vi.fn();
    const toDashboard = vi.fn();
    render(
      <OrderEntryHeader
        title={title}
        waiterName={deliveryMode ? 'Delivery' : 'Abebe Kebede'}
        deliveryMode={deliveryMode}
        isOnline={isOnline}
        onNavigateToWaiters={toWaiters}
        onNavigateToDashboard={toDashboard}
      />,
    );
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(heading);
    expect(screen.getByText(tag).nextSibling?.textContent).toBe(deliveryMode ? 'Delivery' : 'Abebe Kebede');
    expect(screen.queryByText('OFFLINE MODE') !== null).toBe(offline);
    await userEvent.click(screen.getByRole('button', { name: change }));
    await userEvent.click(screen.getByRole('button', { name: 'Dashboard' }));
    expect([toWaiters.mock.calls.length, toDashboard.mock.calls.length]).toEqual([1, 1]);
  });
});

describe('the order sheet', () => {
  function Sheet({ lines }: { lines: PricedLine[] }) {
    const [open, setOpen] = useState(false);
    return (
      <OrderSummarySheet
        open={open}
        onOpenChange={setOpen}
        {...panelProps({ orderItems: lines, selectedTable: 'takeaway', calculateTotal: () => (lines.length ? '1325.00' : '0.00') })}
      />
    );
  }

  it.each([
    ['an empty cart: no badge', [], 'View Order0.00 Birr'],
    ['two lines: the badge counts the items', [line({ quantity: 3 }), line({ menu_item_id: 'item-feast', menu_item_name: 'Feast platter', price: 1250 })], '4View Order1,325.00 Birr'],
  ])('%s', async (_name, lines, text) => {
    render(<Sheet lines={lines} />);
    const button = screen.getByRole('button', { name: /View Order/ });
    expect(button.textContent).toBe(text);
    await userEvent.click(button);
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByRole('region', { name: 'Order Summary' })).toBeTruthy();
    expect(within(dialog).getByText(lines.length ? '4 items in cart' : '0 items in cart')).toBeTruthy();
  });
});
