import { formatCents } from '../../data/money';
import { describe, expect, it } from 'vitest';
import {
  ageText,
  baseList,
  courierOptions,
  dateRange,
  deliveryState,
  displayName,
  finished,
  itemsLine,
  itemsOut,
  materialsConfigOf,
  materialsLabel,
  methodOptions,
  moneyFigures,
  needsYou,
  overdueHours,
  owedCents,
  placeLine,
  shownOrder,
  statusLine,
  type BoardFilter,
  type Row,
} from './deliveryRules';

const NOW = Date.parse('2026-03-10T12:00:00Z');
const hoursAgo = (h: number) => new Date(NOW - h * 3_600_000).toISOString();
const TODAY = new Date(2026, 2, 10);
const localNoon = (day: number) => new Date(2026, 2, day, 12).toISOString();

function order(extra: Row = {}, delivery: Row = {}, paid = 0, isPaid = false): Row {
  return {
    id: extra.id ?? 'o1',
    order_number: 7,
    created_at: localNoon(10),
    total_amount: 150.5,
    items: [],
    ...extra,
    delivery: { status: 'pending', method_id: 'm1', method_name: 'Bike', ...delivery },
    delivery_payment_summary: { paid_cents: paid, is_paid: isPaid },
  };
}
const plates = (qty_sent: number, qty_out: number, sent_at: string) => ({ delivery_materials: [{ id: 'l1', qty_sent, qty_out, sent_at }] });

describe('delivery state, money and names', () => {
  it.each<[string, Row, string]>([
    ['pending', order(), 'deliver'],
    ['odd status', order({}, { status: 42 }), 'deliver'],
    ['delivered, unpaid', order({}, { status: 'delivered' }), 'collect'],
    ['delivered, paid', order({}, { status: ' Delivered ' }, 15050, true), 'done'],
    ['cancelled, paid', order({}, { status: 'cancelled' }, 15050, true), 'cancelled'],
    ['canceled, the other spelling', order({}, { status: 'Canceled' }), 'cancelled'],
    ['no delivery record', { id: 'x', delivery: 'junk' }, 'deliver'],
  ])('%s is %s', (_, o, state) => {
    expect(deliveryState(o)).toBe(state);
  });

  it('owes the total less what was paid, never below 0, and formats cents as Birr', () => {
    expect(owedCents(order({}, {}, 10000))).toBe(5050);
    expect(formatCents(5050)).toBe('50.50 Birr');
    expect(owedCents(order({ total_amount: 0.29 }))).toBe(29);
    expect(owedCents(order({}, { fee_cents: 2500 }, 20000))).toBe(0);
    expect(owedCents(order({ total_amount: 'junk' }))).toBe(0);
    expect(formatCents(NaN)).toBe('0.00 Birr');
  });

  it.each<[Row, string, string, string]>([
    [{ recipient_name: 'Hana', recipient_phone: '0911', place_name: 'Bole', address: 'near the bank' }, 'Hana', 'Bole · near the bank', ''],
    [{ recipient_name: '  ', recipient_phone: '0911', address: 'Piassa' }, '0911', 'Piassa', ''],
    [{ method_name: 'Bike' }, 'Bike', '', ''],
    [{ method_name: null }, 'Delivery', '', ''],
  ])('names %j', (delivery, name, place) => {
    const o = order({}, { method_name: undefined, ...delivery });
    expect(displayName(o)).toBe(name);
    expect(placeLine(o)).toBe(place);
  });

  it('writes the items line from names, menu names or "Item"', () => {
    const o = order({ items: [{ quantity: 2, name: 'Tibs' }, { quantity: 1, menu_item_name: 'Shiro' }, { quantity: 3 }, 'junk'] });
    expect(itemsLine(o)).toBe('2× Tibs, 1× Shiro, 3× Item');
    expect(itemsLine(order({ items: 'not a list' }))).toBe('');
  });
});

describe('age, overdue hours and the materials chip', () => {
  it.each<[number, string]>([
    [0.5, '0 h'],
    [30, '30 h'],
    [47.9, '47 h'],
    [48, '2 days'],
    [50, '2 days'],
    [80, '3 days'],
    [NaN, ''],
  ])('%s hours read %s', (h, t) => expect(ageText(h)).toBe(t));

  it('takes overdue hours from the configuration, 24 without one', () => {
    expect(overdueHours(null)).toBe(24);
    expect(overdueHours(materialsConfigOf({ config: { location: { name: 'Kitchen' }, settings: { overdue_hours: 12 } } }))).toBe(12);
    expect(overdueHours(materialsConfigOf({ location: { name: 'K' }, settings: { overdue_hours: 'x' } }))).toBe(24);
  });

  it('keeps a configuration only with a location and normalises its items', () => {
    expect(materialsConfigOf({ config: null, offline: true })).toBeNull();
    expect(materialsConfigOf({ config: { items: [] } })).toBeNull();
    expect(materialsConfigOf({ config: { location: { name: 'Store' }, items: [{ inventory_item_id: 5, name: 'Plate', on_shelf: '-3' }, 7] } })).toEqual({
      location: { name: 'Store' },
      items: [{ inventory_item_id: '5', name: 'Plate', on_shelf: 0 }],
      settings: {},
    });
  });

  it.each<[string, Row, { text: string; tone: string } | null]>([
    ['nothing out', plates(2, 0, hoursAgo(100)), null],
    ['no lines', { delivery_materials: 'junk' }, null],
    ['3 of 5 at 30 h', plates(5, 3, hoursAgo(30)), { text: '3 of 5 items out · 30 h', tone: 'warn' }],
    ['3 of 5 at 50 h', plates(5, 3, hoursAgo(50)), { text: '3 of 5 items out · 2 days', tone: 'bad' }],
    ['all out, fresh', plates(2, 2, hoursAgo(3)), { text: '2 items out', tone: 'muted' }],
    ['one of one', plates(1, 1, hoursAgo(3)), { text: '1 item out', tone: 'muted' }],
    ['1 of 2, fresh', plates(2, 1, hoursAgo(3)), { text: '1 of 2 items out', tone: 'warn' }],
    ['all out, overdue', plates(2, 2, hoursAgo(25)), { text: '2 items out · 25 h', tone: 'warn' }],
    ['unreadable sent time', plates(2, 2, 'yesterday'), { text: '2 items out', tone: 'muted' }],
  ])('%s', (_, o, label) => {
    expect(materialsLabel(o, 24, NOW)).toEqual(label);
  });

  it('takes the oldest line that still has items out', () => {
    const o = {
      delivery_materials: [
        { qty_sent: 2, qty_out: 0, sent_at: hoursAgo(200) },
        { qty_sent: 2, qty_out: 2, sent_at: hoursAgo(26) },
        { qty_sent: 1, qty_out: 1, sent_at: hoursAgo(2) },
      ],
    };
    expect(materialsLabel(o, 24, NOW)).toEqual({ text: '3 of 5 items out · 26 h', tone: 'warn' });
    expect(itemsOut(o)).toBe(3);
  });
});

describe('status lines', () => {
  const withCourier = { courier_name: 'Abel' };
  it.each<[string, Row, string]>([
    ['no courier', order(), 'Needs a courier · Unpaid'],
    ['on the way, paid', order({}, withCourier, 15050, true), 'On the way with Abel · Paid'],
    ['collect from courier', order({}, { ...withCourier, status: 'delivered' }, 10000), 'Delivered · collect 50.50 Birr from Abel'],
    ['collect', order({}, { status: 'delivered' }), 'Delivered · collect 150.50 Birr'],
    ['done', order({}, { status: 'delivered' }, 15050, true), 'Delivered & paid'],
    ['done, 2 plates out', order(plates(2, 2, hoursAgo(1)), { ...withCourier, status: 'delivered' }, 15050, true), 'Delivered & paid · bring back 2 items from Abel'],
    ['done, 1 plate out', order(plates(2, 1, hoursAgo(1)), { status: 'delivered' }, 15050, true), 'Delivered & paid · bring back 1 item'],
    ['cancelled', order({}, { status: 'cancelled' }), 'Cancelled'],
  ])('%s', (_, o, line) => expect(statusLine(o)).toBe(line));
});

describe('the board lists', () => {
  const all: BoardFilter = { search: '', methodId: '', courier: '', materialsOnly: false };
  const today = dateRange('today', TODAY);
  const lastWeekOpen = order({ id: 'open-old', created_at: localNoon(3) });
  const paidPlatesOut = order({ id: 'plates', ...plates(2, 2, localNoon(10)) }, { status: 'delivered' }, 15050, true);
  const cancelled = order({ id: 'cancelled', total_amount: 80 }, { status: 'cancelled' }, 3000);
  const doneOld = order({ id: 'done-old', created_at: localNoon(3) }, { status: 'delivered' }, 15050, true);
  const collect = order({ id: 'collect', total_amount: 100 }, { status: 'delivered', courier_name: 'Abel' }, 4000);
  const rows = [collect, cancelled, paidPlatesOut, doneOld, lastWeekOpen];

  it('keeps undelivered and ware-out orders under Needs you whatever the date, finished ones by the date', () => {
    const base = baseList(rows, all);
    expect(needsYou(base).map((o) => o.id)).toEqual(['open-old', 'collect', 'plates']);
    expect(finished(base, today).map((o) => o.id)).toEqual(['cancelled']);
    expect(finished(base, null).map((o) => o.id)).toEqual(['cancelled', 'done-old']);
    expect(statusLine(paidPlatesOut)).toBe('Delivered & paid · bring back 2 items');
  });

  it('counts a cancelled order in Collected but not in To collect', () => {
    expect(moneyFigures(baseList(rows, all), today)).toEqual({ collected: 4000 + 3000 + 15050, toCollect: 6000 });
    expect(moneyFigures([cancelled], null)).toEqual({ collected: 3000, toCollect: 0 });
  });

  it('sorts Needs you by parsed time across offsets, unreadable times last', () => {
    const mixed = [
      order({ id: 'bad', created_at: 'not a time' }),
      order({ id: 'utc-10', created_at: '2026-03-10T10:00:00.000Z' }),
      order({ id: 'addis-9', created_at: '2026-03-10T12:00:00+03:00' }),
      order({ id: 'missing', created_at: null }),
      order({ id: 'utc-9.30', created_at: '2026-03-10T09:30:00Z' }),
    ];
    expect(needsYou(mixed).map((o) => o.id)).toEqual(['addis-9', 'utc-9.30', 'utc-10', 'bad', 'missing']);
  });

  it.each<[string, Partial<BoardFilter>, string[]]>([
    ['search by name', { search: '  HANA ' }, ['a']],
    ['search by order number', { search: '#12' }, ['b']],
    ['search by courier', { search: 'abel' }, ['a']],
    ['method', { methodId: 'm2' }, ['b']],
    ['courier', { courier: 'Abel' }, ['a']],
    ['materials out only', { materialsOnly: true }, ['b']],
  ])('filters: %s', (_, f, ids) => {
    const list = [
      order({ id: 'a', order_number: 5 }, { recipient_name: 'Hana', courier_name: 'Abel', address: 'Bole' }),
      order({ id: 'b', order_number: 12, ...plates(1, 1, localNoon(10)) }, { method_id: 'm2', method_name: 'Car' }),
    ];
    expect(baseList(list, { ...all, ...f }).map((o) => o.id)).toEqual(ids);
  });

  it.each<[string, string, string, [number, number] | null]>([
    ['today', '', '', [10, 11]],
    ['yesterday', '', '', [9, 10]],
    ['week', '', '', [4, 11]],
    ['custom', '2026-03-02', '2026-03-05', [2, 6]],
    ['all', '', '', null],
    ['custom', '', '', null],
  ])('date choice %s %s..%s', (choice, from, to, days) => {
    const r = dateRange(choice as never, TODAY, from, to);
    expect(r).toEqual(days ? { start: new Date(2026, 2, days[0], 6).getTime(), end: new Date(2026, 2, days[1], 6).getTime() } : null);
  });

  it('keeps an open custom bound open and drops unreadable times from any range', () => {
    const r = dateRange('custom', TODAY, '', '2026-03-05')!;
    expect(r.start).toBe(-Infinity);
    expect(finished([order({ created_at: 'junk' }, { status: 'cancelled' })], { start: -Infinity, end: Infinity })).toEqual([]);
  });

  it('lists methods and couriers as met and shows the selected order even when filtered out', () => {
    const list = [order({ id: 'a' }, { courier_name: 'Abel' }), order({ id: 'b' }, { method_id: 'm2', method_name: null }), order({ id: 'c' }, { courier_name: 'Abel' })];
    expect(methodOptions(list)).toEqual([{ value: 'm1', label: 'Bike' }, { value: 'm2', label: '—' }]);
    expect(courierOptions(list)).toEqual(['Abel']);
    expect(shownOrder(list, 'c', [list[0]], [])?.id).toBe('c');
    expect(shownOrder(list, 'gone', [], [list[1]])?.id).toBe('b');
    expect(shownOrder(list, null, [], [])).toBeNull();
  });
});
