// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The order-entry page over real SQLite and a devcloud: add mode, searching, a double tap on
// "Place Order", the delivery form's wiring, and which tiles a tap or a sync redraws.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Profiler, type ComponentType, type ReactNode } from 'react';
import { MemoryRouter, useLocation } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { opsLayerPerTest } from '../../services/testing/opsLayer';
import type { DeliveryDetailsFormProps } from './DeliveryDetailsForm';
import type { MenuItemCardProps } from './MenuItemCard';
import { orderEntryPerTest, type OrderEntryTestKit } from './testing/orderEntryPerTest';
import type { OrderEntrySyncEngine } from './useOrderEntry';

// Renders of each tile by item id, counted inside the real memo boundary.
const tileRenders = new Map<string, number>();
vi.mock('./MenuItemCard', async (importOriginal) => {
  const real = await importOriginal<typeof import('./MenuItemCard')>();
  const memoType = real.MenuItemCard as unknown as { type: ComponentType<MenuItemCardProps> };
  const Body = memoType.type;
  const count = (id: string) => tileRenders.set(id, (tileRenders.get(id) ?? 0) + 1);
  const Profiled = (p: MenuItemCardProps) => (
    <Profiler id={p.item.id} onRender={count}>
      <Body {...p} />
    </Profiler>
  );
  return { ...real, MenuItemCard: { ...(real.MenuItemCard as object), type: Profiled } };
});

// The delivery form as a marker with its props, so the page's wiring shows.
let formProps: DeliveryDetailsFormProps | null = null;
vi.mock('./DeliveryDetailsForm', () => ({
  DeliveryDetailsForm: (p: DeliveryDetailsFormProps) => {
    formProps = p;
    return <div data-testid="delivery-form" />;
  },
}));

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'cashier');

const ABEBE = { id: 'user-abebe', username: 'abebe', full_name: 'Abebe Kebede', name: 'Abebe Kebede', role: 'cafe_waiter', is_active: true };

const kit = orderEntryPerTest(cloud);

let services: OrderEntryTestKit['services'];
let toasts: string[];
let where: string;
let pageCommits: number;

beforeEach(() => {
  ({ services, toasts } = kit);
  where = '';
  formProps = null;
  pageCommits = 0;
  tileRenders.clear();
});

function Where() {
  where = useLocation().pathname;
  return null;
}

// A sync engine the test drives: `cycle()` is one sync that starts and ends.
function testEngine() {
  const listeners = new Set<(s: { online?: boolean; syncing?: boolean }) => void>();
  const engine: OrderEntrySyncEngine = {
    subscribe(l) {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
  const emit = (s: { online?: boolean; syncing?: boolean }) => act(() => listeners.forEach((l) => l(s)));
  return { engine, emit, cycle: () => (emit({ online: true, syncing: true }), emit({ online: true, syncing: false })) };
}

async function openPage(state: Record<string, unknown>, engine?: OrderEntrySyncEngine) {
  const { AuthProvider } = await import('../../data/AuthProvider');
  const { createAuthSession } = await import('../../data/authSession');
  const { CreateOrderPage } = await import('./CreateOrderPage');
  const auth = createAuthSession(() => ({ logout: async () => ({}) }) as never);
  const wrap = (children: ReactNode) => (
    <MemoryRouter initialEntries={[{ pathname: '/dashboard/cashier/create-order', state }]}>
      <AuthProvider session={auth}>
        <Profiler id="page" onRender={() => void (pageCommits += 1)}>
          {children}
        </Profiler>
        <Where />
      </AuthProvider>
    </MemoryRouter>
  );
  render(wrap(<CreateOrderPage seams={engine ? { engine } : undefined} />));
  await screen.findByRole('list', { name: 'Menu items' });
}

const grid = () => screen.getByRole('list', { name: 'Menu items' });
const tile = (name: string) => within(grid()).getByRole('button', { name: new RegExp(`^${name}`) });
const menuCard = () => screen.getByRole('region', { name: 'Menu items' });
// The panel starts open on a window with room for it; open it where it did not.
async function openFilters() {
  const b = screen.getByRole('button', { name: 'Filters' });
  if (b.getAttribute('aria-expanded') !== 'true') await userEvent.click(b);
}

describe('the page', () => {
  it('in add mode hides the table controls and the delivery form and names the order', async () => {
    await openPage({ waiter: { id: 'user-abebe', full_name: 'Abebe Kebede' }, existingOrder: { id: 'o-1', order_number: 12, table_number: '4' } });
    expect(screen.getByRole('status').textContent).toBe('Adding items to Order #12 • Table 4');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Add to Order #12');
    expect(screen.getByTestId('destination').textContent).toBe('Table #4');
    await openFilters();
    expect(screen.getByRole('button', { name: /^Main/ })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Take Away' })).toBeNull();
    expect(screen.queryByRole('button', { name: /Select table/ })).toBeNull();
    await userEvent.click(tile('Spiced Tea'));
    expect(screen.queryByTestId('delivery-form')).toBeNull();
    expect(formProps).toBeNull();
    // Added items carry no order note, so there is no field to type one into.
    expect(screen.queryByLabelText(/Order note/)).toBeNull();
  });

  it("in add mode on a delivery the tiles show the prices the order's own method gives the cart", async () => {
    await openPage({ deliveryMode: true, existingOrder: { id: 'o-2', order_number: 14, type: 'delivery', delivery_method_id: 'dm-app' } });
    await waitFor(() => expect(within(tile('Beef Tibs')).queryByText('260.00 Birr')).toBeTruthy());
    expect(tile('Beef Tibs').querySelector('s')?.textContent).toBe('280.00 Birr');
    await userEvent.click(tile('Beef Tibs'));
    expect(within(screen.getByRole('listitem', { name: 'Beef Tibs' })).getByTestId('line-total').textContent).toBe('260.00 Birr');
  });

  it('a delivery order offers no take-away and no table', async () => {
    await openPage({ deliveryMode: true });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Create Order');
    await openFilters();
    expect(screen.getByRole('button', { name: /^Main/ })).toBeTruthy();
    expect(screen.queryByRole('group', { name: 'Table' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Take Away' })).toBeNull();
    expect(screen.queryByRole('button', { name: /Select table/ })).toBeNull();
    expect(screen.getByTestId('destination').textContent).toBe('No delivery method');
  });

  it('a new order shows the table controls and the delivery form, wired to the delivery state', async () => {
    await openPage({ waiter: ABEBE });
    expect(screen.queryByRole('status')).toBeNull();
    expect(screen.getByText('Waiter:').nextSibling?.textContent).toBe('Abebe Kebede');
    await openFilters();
    await userEvent.click(screen.getByRole('button', { name: 'Take Away' }));
    expect(screen.getByTestId('chosen-table').textContent).toBe('Take Away');
    expect(screen.getByTestId('filters-badge').textContent).toBe('1');
    await userEvent.click(tile('Beef Tibs'));
    expect(screen.getByLabelText(/Order note/)).toBeTruthy();
    expect(screen.getByTestId('delivery-form')).toBeTruthy();
    expect(formProps?.deliveryMethods.map((m) => m.id).sort()).toEqual(['dm-app', 'dm-own']);
    // Choosing a method through the form prices tiles and cart, clears the table, renames the button.
    act(() => formProps!.onSelectDeliveryMethod('dm-app'));
    act(() => formProps!.onRecipientNameChange('  Hanna '));
    expect(within(tile('Beef Tibs')).getByText('260.00 Birr')).toBeTruthy();
    expect(tile('Beef Tibs').querySelector('s')?.textContent).toBe('280.00 Birr');
    expect(screen.getByTestId('destination').textContent).toBe('Delivery app');
    expect(screen.queryByTestId('chosen-table')).toBeNull();
    expect(screen.getByRole('button', { name: 'Send delivery for Hanna' })).toBeTruthy();
    expect(screen.getByText('Delivery app discount').nextElementSibling?.textContent).toBe('- 20.00 Birr');
  });

  it('a search that matches nothing says so; "Clear search" brings the grid back', async () => {
    await openPage({ waiter: ABEBE });
    const all = within(grid()).getAllByRole('button').length;
    expect(all).toBe(8);
    expect(within(menuCard()).getByText('8 items')).toBeTruthy();
    await userEvent.type(screen.getByRole('textbox', { name: 'Search menu' }), 'pizza');
    expect(screen.getByText('No matching items found')).toBeTruthy();
    expect(screen.getByTestId('empty-grid-icon').classList.contains('lucide-utensils-crossed')).toBe(true);
    expect(screen.getByText('Try a different keyword or clear the search to see all available items.')).toBeTruthy();
    expect(within(menuCard()).getByText('Showing matches for “pizza”.')).toBeTruthy();
    expect(within(menuCard()).getByText('0 items')).toBeTruthy();
    await userEvent.click(within(menuCard()).getByRole('button', { name: 'Clear search' }));
    expect(within(grid()).getAllByRole('button')).toHaveLength(all);
    expect((screen.getByRole('textbox', { name: 'Search menu' }) as HTMLInputElement).value).toBe('');
    expect(within(menuCard()).getByText('Tap Add on any row to include the item in this order.')).toBeTruthy();
    // The field's own clear button does the same.
    await userEvent.type(screen.getByRole('textbox', { name: 'Search menu' }), 'tea');
    expect(within(grid()).getAllByRole('button').map((b) => b.dataset.itemId)).toEqual(['item-tea']);
    await userEvent.click(within(screen.getByRole('region', { name: 'Menu filters' })).getByRole('button', { name: 'Clear search' }));
    expect(within(grid()).getAllByRole('button')).toHaveLength(all);
  });

  it('a double tap on "Place Order" places one order', async () => {
    const createCafe = vi.spyOn(services.orders, 'createCafe');
    await openPage({ waiter: ABEBE });
    await openFilters();
    await userEvent.click(screen.getByRole('button', { name: /Select table/ }));
    await userEvent.click(screen.getByRole('button', { name: '3' }));
    await userEvent.click(tile('Macchiato'));
    await userEvent.click(tile('Macchiato'));
    await userEvent.click(tile('Espresso'));
    expect(within(tile('Macchiato')).getByTestId('in-cart-qty').textContent).toBe('2 in cart');
    const place = screen.getByRole('button', { name: 'Place Order' });
    await act(async () => {
      fireEvent.click(place);
      fireEvent.click(place);
    });
    await waitFor(() => expect(where).toBe('/dashboard'));
    expect(createCafe).toHaveBeenCalledTimes(1);
    const rows = t.local('orders');
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ table_number: '3', waiter_id: 'user-abebe', total_amount: 125 });
    expect((rows[0].items as Record<string, unknown>[]).map((i) => [i.menu_item_id, i.quantity])).toEqual([
      ['item-macchiato', 2],
      ['item-espresso', 1],
    ]);
    expect(toasts.filter((m) => m === 'ok: Order created successfully!')).toHaveLength(1);
  });
});

describe('redrawing', () => {
  it('a tap redraws only its tile, and a sync with an unchanged menu redraws none', async () => {
    const sync = testEngine();
    await openPage({ waiter: ABEBE }, sync.engine);
    expect(tileRenders.size).toBe(8);
    tileRenders.clear();

    await userEvent.click(tile('Macchiato'));
    await userEvent.click(tile('Spiced Tea'));
    await userEvent.click(tile('Macchiato'));
    expect(Object.fromEntries(tileRenders)).toEqual({ 'item-macchiato': 2, 'item-tea': 1 });
    // The cart followed every tap.
    expect(within(screen.getByRole('list', { name: 'Cart' })).getAllByRole('listitem')).toHaveLength(2);
    // A note typed in the cart redraws no tile.
    await userEvent.type(screen.getByLabelText('Note for Macchiato'), 'hot');
    expect(Object.fromEntries(tileRenders)).toEqual({ 'item-macchiato': 2, 'item-tea': 1 });

    tileRenders.clear();
    const getCafeMenu = vi.spyOn(services.menu, 'getCafeMenu');
    const getPlaces = vi.spyOn(services.settings, 'getPlaces');
    const commits = pageCommits;
    sync.cycle();
    await waitFor(() => expect(getCafeMenu).toHaveBeenCalledTimes(1));
    await act(() => getPlaces.mock.results[0].value);
    // The reload landed (new tables redraw the page) and no tile moved.
    await waitFor(() => expect(pageCommits).toBeGreaterThan(commits));
    expect(tileRenders.size).toBe(0);

    // A changed price is a new menu: now the tiles redraw.
    const row = t.local('menuItems', 'id = ?', 'item-tea')[0];
    await t.rows.upsertRow('menuItems', { ...row, price: 26 });
    t.cache.clearCache();
    sync.cycle();
    await waitFor(() => expect(within(tile('Spiced Tea')).getByText('26.00 Birr')).toBeTruthy());
    expect(tileRenders.get('item-espresso')).toBeGreaterThan(0);
  });
});
