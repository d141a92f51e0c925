// @vitest-environment-options {"url": "http://127.0.0.1:47813/"}
// The deliveries board over real SQLite and a devcloud: delivery orders taken offline at this
// till, partitioned into Needs you and Finished, the money figures, the filters, the panel of the
// chosen card, paging of the finished rows and the service's own refusal text.
import { act, cleanup, render, renderHook, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { devcloudPerFile } from '../../data/testing/devcloudPerFile';
import { manualTimers } from '../../data/testing/manualTimers';
import { opsLayerPerTest } from '../../services/testing/opsLayer';

// Each card draws its status line once per render: the count tells which cards were redrawn.
const drawn = vi.hoisted(() => ({ cards: [] as string[] }));
vi.mock('./deliveryRules', async (original) => {
  const rules = await original<typeof import('./deliveryRules')>();
  return { ...rules, statusLine: (order: Record<string, unknown>) => (drawn.cards.push(String(order?.id)), rules.statusLine(order)) };
});

const cloud = devcloudPerFile();
const t = opsLayerPerTest(cloud, 'admin');
let toasts: string[];

beforeEach(async () => {
  await t.registry.initServices();
  toasts = [];
  vi.spyOn(t.notify.notify, 'error').mockImplementation((m) => void toasts.push(`error: ${m}`));
  // The cloud's couriers, places and ware configuration are cached; the orders stay on this till.
  await t.registry.services.settings.getCouriers();
  await t.registry.services.settings.getPlaces();
  await t.materials.deliveryMaterialsService.getConfig();
  t.setOnline(false);
});
afterEach(() => cleanup());

const orders = () => t.registry.services.orders;
const DAY_MS = 86_400_000;

async function delivery(name: string, opts: { total?: number; daysAgo?: number; courier?: string; status?: string; paidCents?: number; plates?: number } = {}) {
  const total = opts.total ?? 100;
  const res = await orders().create({
    created_by_id: 'user-admin',
    type: 'delivery',
    items: [{ menu_item_id: 'item-tibs', menu_item_name: 'Tibs', quantity: 1, unit_price: total, subtotal: total }],
    total_amount: total,
    delivery_method_id: 'dm-1',
    order_type_label: 'Bike',
    delivery_place_id: 'place-bole',
    delivery_address: 'Near Edna Mall',
    recipient_name: name,
    recipient_phone: '0911',
  });
  const id = String((res.data.data as Record<string, unknown>).id);
  if (opts.daysAgo) {
    const at = new Date(Date.now() - opts.daysAgo * DAY_MS).toISOString();
    t.bridge.connection().prepare("UPDATE orders SET created_at = ?, raw_json = json_set(raw_json, '$.created_at', ?) WHERE id = ?").run(at, at, id);
  }
  if (opts.plates) await t.materials.deliveryMaterialsService.setOrderMaterials(id, [{ inventory_item_id: 'inv-plate', name: 'Plate', quantity: opts.plates }]);
  if (opts.courier) await orders().updateDeliveryDetails(id, { courier_name: opts.courier });
  if (opts.paidCents) await orders().addDeliveryPayment(id, { amount_cents: opts.paidCents, method: 'Cash', status: 'paid' });
  if (opts.status) await orders().updateDeliveryDetails(id, { status: opts.status });
  return id;
}

async function showBoard() {
  const { AuthProvider } = await import('../../data/AuthProvider');
  const { DeliveriesPage } = await import('./DeliveriesPage');
  const session = t.authSession.createAuthSession(() => ({}) as never);
  render(
    <MemoryRouter>
      <AuthProvider session={session}>
        <DeliveriesPage />
      </AuthProvider>
    </MemoryRouter>,
  );
  await screen.findByRole('heading', { name: 'Deliveries' });
}

const cardNames = (list: string) => {
  const ul = screen.queryByRole('list', { name: list });
  return ul ? within(ul).getAllByRole('button').map((b) => b.getAttribute('aria-label') ?? b.textContent) : [];
};
const figure = (label: string) => screen.getByText(label).nextElementSibling?.textContent;

async function choose(user: ReturnType<typeof userEvent.setup>, select: string, option: string) {
  await user.click(screen.getByRole('combobox', { name: select }));
  await user.click(within(await screen.findByRole('listbox')).getByRole('option', { name: option }));
}

describe('the deliveries board', () => {
  it('partitions the orders, sums the money and filters them', async () => {
    const user = userEvent.setup();
    await delivery('Old open', { daysAgo: 7 });
    await delivery('Hana', { courier: 'Yonas Alemu' });
    await delivery('Plates', { status: 'delivered', paidCents: 10000, plates: 2 });
    await delivery('Gone', { total: 80, status: 'cancelled', paidCents: 3000 });
    await delivery('Collect', { total: 150.5, status: 'delivered', paidCents: 10000, courier: 'Yonas Alemu' });
    await delivery('Old done', { daysAgo: 7, status: 'delivered', paidCents: 10000 });
    await showBoard();

    const needs = cardNames('Needs you');
    expect(needs).toHaveLength(4);
    expect(needs[0]).toMatch(/· Old open$/);
    expect(needs.slice(1).map((n) => n?.split(' · ')[1]).sort()).toEqual(['Collect', 'Hana', 'Plates']);
    expect(screen.getByText('NEEDS YOU · 4')).toBeTruthy();
    expect(screen.getByText('4 need you')).toBeTruthy();
    expect(screen.getByText('Delivered & paid · bring back 2 items')).toBeTruthy();
    expect(screen.getByText('Delivered · collect 50.50 Birr from Yonas Alemu')).toBeTruthy();
    expect(screen.getByText('FINISHED · 1')).toBeTruthy();
    expect(within(screen.getByRole('list', { name: 'Finished' })).getByRole('button').textContent).toMatch(/· Gone · Cancelled80\.00$/);
    // Today: paid 100 + 30 + 100; still owed 100 (Hana) + 50.5 (Collect), nothing for the cancelled one.
    expect(figure('To collect')).toBe('150.50 Birr');
    expect(figure('Collected')).toBe('230.00 Birr');
    // The first of Needs you is shown in the panel.
    expect(screen.getAllByRole('heading', { level: 2 })[0].textContent).toBe(needs[0]?.split(' · ')[0]);

    await choose(user, 'Filter by date placed', 'All dates');
    expect(screen.getByText('FINISHED · 2')).toBeTruthy();
    expect(figure('Collected')).toBe('330.00 Birr');

    await user.click(screen.getByRole('button', { name: 'Materials out · 1' }));
    expect(cardNames('Needs you').map((n) => n?.split(' · ')[1])).toEqual(['Plates']);
    expect(screen.getByText('FINISHED · 0')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Materials out · 1' }));

    await choose(user, 'Filter by courier', 'Yonas Alemu');
    expect(cardNames('Needs you').map((n) => n?.split(' · ')[1])).toEqual(['Hana', 'Collect']);
    await choose(user, 'Filter by courier', 'All couriers');

    await user.type(screen.getByRole('textbox', { name: 'Search deliveries' }), '  HANA');
    expect(cardNames('Needs you').map((n) => n?.split(' · ')[1])).toEqual(['Hana']);
    await user.click(screen.getByRole('button', { name: /· Hana$/ }));
    expect(screen.getByRole('button', { name: /· Hana$/ }).getAttribute('aria-current')).toBe('true');
    expect(screen.queryByRole('combobox', { name: 'Filter by method' })).toBeNull();

    await user.clear(screen.getByRole('textbox', { name: 'Search deliveries' }));
    await user.type(screen.getByRole('textbox', { name: 'Search deliveries' }), 'nobody');
    expect(screen.getByText('Nothing waiting. Nice.')).toBeTruthy();
    // The chosen order stays in the panel while filtered out.
    expect(screen.getAllByRole('heading', { level: 2 })[0].textContent).toBe(needs.find((n) => n?.endsWith('Hana'))?.split(' · ')[0]);
  });

  it.each([
    ['the creator known on this till', true, /by Dawit Haile$/],
    ['a creator this till does not know', false, /^Placed [^]*\S$/],
  ])('names who placed a delivery: %s, never "Unknown"', async (_name, known, line) => {
    if (known) await t.rows.upsertRow('users', { id: 'user-cashier', username: 'cashier', full_name: 'Dawit Haile', role: 'cashier' });
    const res = await orders().create({
      created_by_id: 'user-cashier',
      cashier_id: 'user-cashier',
      type: 'delivery',
      items: [{ menu_item_id: 'item-tibs', menu_item_name: 'Tibs', quantity: 1, unit_price: 100, subtotal: 100 }],
      total_amount: 100,
      delivery_method_id: 'dm-1',
      order_type_label: 'Bike',
      recipient_name: 'Liya',
      recipient_phone: '0911',
    });
    expect(res.data.data).toBeTruthy();
    await showBoard();
    await userEvent.setup().click(screen.getByRole('button', { name: /· Liya$/ }));
    const placed = await screen.findByText(/^Placed/);
    expect(placed.textContent).toMatch(line);
    expect(placed.textContent).not.toMatch(/Unknown/);
  });

  it('keeps the shown order after a save in its panel, though it moved to Finished', async () => {
    const user = userEvent.setup();
    const old = await delivery('Old collect', { daysAgo: 1, status: 'delivered', courier: 'Yonas Alemu' });
    await delivery('Hana');
    await showBoard();
    const oldCard = () => screen.getByRole('button', { name: /· Old collect$/ });
    expect(oldCard().getAttribute('aria-current')).toBe('true');
    const label = oldCard().getAttribute('aria-label')!.split(' · ')[0];
    expect(within(oldCard()).getByText('Delivered · collect 100.00 Birr from Yonas Alemu')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'I received 100.00 Birr' }));
    await waitFor(() => expect(cardNames('Needs you').map((n) => n?.split(' · ')[1])).toEqual(['Hana']));
    expect(t.local('deliveryPayments', 'order_id = ?', old).map((p) => p.amount_cents)).toEqual([10000]);
    // Yesterday's finished order is off Today's list, yet stays in the panel.
    expect(screen.getByText('FINISHED · 0')).toBeTruthy();
    expect(screen.getAllByRole('heading', { level: 2 })[0].textContent).toBe(label);
    expect(screen.getByRole('button', { name: /· Hana$/ }).getAttribute('aria-current')).toBeNull();
  });

  it('redraws only the cards a keystroke or a choice changes', async () => {
    const user = userEvent.setup();
    const hana = await delivery('Hana');
    const abel = await delivery('Abel');
    await delivery('Sara');
    await showBoard();
    const search = screen.getByRole('textbox', { name: 'Search deliveries' });
    drawn.cards = [];
    // Every order's address holds "near": the list stays as it was.
    await user.type(search, 'near');
    expect(cardNames('Needs you')).toHaveLength(3);
    expect(drawn.cards).toEqual([]);
    await user.clear(search);
    drawn.cards = [];
    await user.click(screen.getByRole('button', { name: /· Abel$/ }));
    expect(screen.getByRole('button', { name: /· Abel$/ }).getAttribute('aria-current')).toBe('true');
    // The card chosen before (the first, the oldest) and the one chosen now.
    expect(drawn.cards.sort()).toEqual([abel, hana].sort());
  });

  it('shows finished orders 20 at a time, and the empty board', async () => {
    const user = userEvent.setup();
    for (let i = 0; i < 23; i += 1) await delivery(`Done ${i}`, { status: 'cancelled' });
    await showBoard();
    expect(screen.getByText('FINISHED · 23')).toBeTruthy();
    expect(cardNames('Finished')).toHaveLength(20);
    await user.click(screen.getByRole('button', { name: 'Show more (3 left)' }));
    expect(cardNames('Finished')).toHaveLength(23);
    expect(screen.queryByRole('button', { name: /Show more/ })).toBeNull();
    await choose(user, 'Filter by date placed', 'Yesterday');
    expect(screen.getByText('FINISHED · 0')).toBeTruthy();
    expect(screen.getByText('No delivery orders found')).toBeTruthy();
    expect(screen.getByText('Try a different search or filter.')).toBeTruthy();
  });

  it.each<[string, boolean, string]>([
    ["the service's own refusal", true, 'Order not found locally'],
    ['a failure without a text', false, 'Failed to load deliveries'],
  ])('toasts %s and shows the empty board', async (_, own, toast) => {
    const { localFailure } = await import('../../data/apiClient');
    vi.spyOn(orders(), 'getDeliveries').mockRejectedValue(own ? localFailure(500, toast) : new Error('SQLITE_BUSY: database is locked'));
    await showBoard();
    await waitFor(() => expect(toasts).toEqual([`error: ${toast}`]));
    expect(screen.getByText('No delivery orders found')).toBeTruthy();
    expect(screen.getByText('Delivery orders will show up here.')).toBeTruthy();
  });
});

describe("the board's business day", () => {
  it('rolls over at the day-start hour and stops checking when the board goes', async () => {
    const { getDayStartHour } = await import('../../data/businessDay');
    const { useBusinessDayKey } = await import('./useBusinessDayKey');
    const timers = manualTimers(new Date(2026, 2, 10, getDayStartHour(), 0, 0).getTime() - 30_000);
    const { result, unmount } = renderHook(() => useBusinessDayKey(timers));
    expect(result.current).toBe('2026-03-09');
    act(() => timers.advance(60_000));
    expect(result.current).toBe('2026-03-10');
    unmount();
    expect(timers.pending()).toEqual([]);
  });
});

describe('a delivery order card', () => {
  it('shows who, where, what and the notes, and the overdue ware chip', async () => {
    const { DeliveryOrderCard } = await import('./DeliveryOrderCard');
    const now = Date.parse('2026-03-10T12:00:00Z');
    const order = {
      id: 'o1',
      order_number: 12,
      total_amount: 1250,
      notes: 'No onions',
      items: [{ quantity: 2, name: 'Tibs' }],
      delivery: { status: 'pending', recipient_name: 'Hana', recipient_phone: '0911', place_name: 'Bole', address: 'Near Edna Mall', notes: 'Call at the gate' },
      delivery_materials: [{ qty_sent: 5, qty_out: 3, sent_at: new Date(now - 50 * 3_600_000).toISOString() }],
    };
    render(<DeliveryOrderCard order={order} selected onSelect={() => undefined} overdueHours={24} now={now} />);
    const card = screen.getByRole('button');
    expect(card.getAttribute('aria-current')).toBe('true');
    for (const line of ['· 0911', 'Needs a courier · Unpaid', 'Bole · Near Edna Mall', '2× Tibs', 'Note: Call at the gate', 'Order note: No onions', '1,250.00']) {
      expect(within(card).getByText(line)).toBeTruthy();
    }
    expect(within(card).getByText('3 of 5 items out · 2 days').getAttribute('data-tone')).toBe('bad');
  });
});
