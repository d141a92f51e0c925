import { formatCents } from '../../data/money';
import { describe, expect, it } from 'vitest';
import {
  dayKeyAt,
  daysBetween,
  expensesByCategory,
  itemsByCategory,
  itemsSold,
  retentionNote,
  salesByDay,
  salesByMethod,
  salesTotals,
  type Row,
} from './figures';

// Local wall-clock times, so the cases hold in any time zone.
const at = (day: string, hour: number, minute = 0) => {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(y, m - 1, d, hour, minute).toISOString();
};

describe('business day of a moment', () => {
  it.each([
    ['just before the start hour counts for the day before', at('2026-12-10', 5, 59), 6, '2026-12-09'],
    ['the start hour opens the day', at('2026-12-10', 6, 0), 6, '2026-12-10'],
    ['late evening stays on its day', at('2026-12-10', 23, 30), 6, '2026-12-10'],
    ['start hour 0 is midnight', at('2026-12-10', 0, 10), 0, '2026-12-10'],
    ['a month edge', at('2026-12-01', 3, 0), 6, '2026-11-30'],
    ['a bad hour counts as midnight', at('2026-12-10', 2, 0), 99, '2026-12-10'],
  ])('%s', (_name, when, hour, day) => {
    expect(dayKeyAt(when, hour)).toBe(day);
  });

  it.each([[null], [''], ['not a date'], [{}], [Number.NaN]])('unreadable time %j gives no day', (v) => {
    expect(dayKeyAt(v, 6)).toBeNull();
  });

  it('lists every day of a range, none for a reversed or bad one', () => {
    expect(daysBetween('2026-11-29', '2026-12-02')).toEqual(['2026-11-29', '2026-11-30', '2026-12-01', '2026-12-02']);
    expect(daysBetween('2026-12-02', '2026-12-01')).toEqual([]);
    expect(daysBetween('2026-02-30', '2026-03-01')).toEqual([]);
    expect(daysBetween('x', '2026-03-01')).toEqual([]);
  });
});

describe('sales', () => {
  const payments: Row[] = [
    // a split payment of one order: both halves count
    { id: 'p1', order_id: 'o1', amount: 100.1, payment_method: 'cash', status: 'paid', paid_at: at('2026-12-10', 12) },
    { id: 'p2', order_id: 'o1', amount: '50.05', payment_method: 'telebirr', status: 'paid', paid_at: at('2026-12-10', 12, 5) },
    // after midnight, before the start hour: still the 10th
    { id: 'p3', order_id: 'o2', amount: 0.1, payment_method: 'cash', status: 'paid', paid_at: at('2026-12-11', 5, 30) },
    { id: 'p4', order_id: 'o3', amount: 0.2, payment_method: 'cash', status: 'paid', created_at: at('2026-12-11', 6, 0) },
    // pending and cancelled payments do not count
    { id: 'p5', order_id: 'o4', amount: 999, payment_method: 'cash', status: 'pending', paid_at: at('2026-12-10', 13) },
    { id: 'p6', order_id: 'o4', amount: 999, payment_method: 'cash', status: 'cancelled', paid_at: at('2026-12-10', 13) },
    // a delivery payment in cents with its own method member
    { id: 'd1', order_id: 'o5', amount_cents: 12345, method: 'Cash', status: 'paid', paid_at: at('2026-12-10', 20) },
    { id: 'd2', order_id: 'o5', amount_cents: 500, method: 'cash', status: 'pending', paid_at: at('2026-12-10', 20) },
    // odd rows are skipped, never thrown on
    null as unknown as Row,
    { id: 'p7', amount: 'abc', status: 'paid', paid_at: at('2026-12-10', 9) },
    { id: 'p8', amount: 5, status: 'paid', paid_at: 'yesterday' },
  ];
  const orders: Row[] = [
    { id: 'o1', status: 'done', created_at: at('2026-12-10', 11) },
    { id: 'o2', status: 'pending', created_at: at('2026-12-11', 5) },
    { id: 'o3', status: 'done', created_at: at('2026-12-11', 6) },
    { id: 'o4', status: 'cancelled', created_at: at('2026-12-10', 13) },
    { id: 'o5', status: 'pending', type: 'delivery', created_at: at('2026-12-10', 19) },
  ];

  it('sums paid payments and paid delivery payments per business day in cents', () => {
    const days = salesByDay(payments, orders, '2026-12-09', '2026-12-11', 6);
    expect(days).toEqual([
      { day: '2026-12-09', totalCents: 0, byMethod: {}, orders: 0 },
      { day: '2026-12-10', totalCents: 10010 + 5005 + 10 + 12345, byMethod: { cash: 10010 + 10 + 12345, telebirr: 5005, unknown: 0 }, orders: 3 },
      { day: '2026-12-11', totalCents: 20, byMethod: { cash: 20 }, orders: 1 },
    ]);
    expect(salesTotals(days)).toEqual({ totalCents: 27390, orders: 4, averageCents: 6848 });
  });

  it('moves the day edge with the start hour', () => {
    const days = salesByDay(payments, orders, '2026-12-10', '2026-12-11', 0);
    expect(days.map((d) => [d.day, d.totalCents])).toEqual([
      ['2026-12-10', 10010 + 5005 + 12345],
      ['2026-12-11', 30],
    ]);
  });

  it('groups by method within the range, largest first', () => {
    expect(salesByMethod(payments, '2026-12-10', '2026-12-10', 6)).toEqual([
      { method: 'cash', cents: 22365, count: 3 },
      { method: 'telebirr', cents: 5005, count: 1 },
      { method: 'unknown', cents: 0, count: 1 },
    ]);
  });

  it('keeps cents exact where float sums drift', () => {
    const many = Array.from({ length: 10 }, (_, i) => ({ amount: 0.1, payment_method: 'cash', status: 'paid', paid_at: at('2026-12-10', 10, i) }));
    expect(salesByDay(many, [], '2026-12-10', '2026-12-10', 6)[0].totalCents).toBe(100);
    expect(formatCents(salesByDay(many, [], '2026-12-10', '2026-12-10', 6)[0].totalCents)).toBe('1.00 Birr');
  });
});

describe('items sold', () => {
  const orders: Row[] = [
    {
      id: 'o1',
      status: 'done',
      payment_status: 'paid',
      created_at: at('2026-12-10', 12),
      items: [
        { menu_item_id: 'm1', menu_item_name: 'Macchiato', quantity: 2, unit_price: 45, subtotal: 90, main_category: 'Drinks', status: 'served' },
        { menu_item_id: 'm2', menu_item_name: 'Tibs', quantity: 1, unit_price: 320.5, meta: { main_category: 'Foods' } },
        { menu_item_id: 'm3', menu_item_name: 'Juice', quantity: 3, unit_price: 60, main_category: 'Drinks', status: 'cancelled' },
      ],
    },
    {
      id: 'o2',
      status: 'pending',
      created_at: at('2026-12-11', 2),
      items: [
        { menu_item_id: 'm1', name: 'Macchiato', quantity: '1', unit_price: '45', main_category: 'Drinks' },
        { name: 'Water', quantity: 2, total_price: 40 },
        { name: 'Broken', quantity: -1, unit_price: 10 },
        'junk',
      ],
    },
    // a cancelled order sells nothing, whatever its lines say
    { id: 'o3', status: 'cancelled', created_at: at('2026-12-10', 12), items: [{ menu_item_id: 'm1', quantity: 5, unit_price: 45 }] },
    // a delivery paid in full through its delivery payments
    {
      id: 'o4',
      status: 'pending',
      type: 'delivery',
      delivery_payment_summary: { paid_cents: 4500, is_paid: true },
      created_at: at('2026-12-10', 19),
      items: [{ menu_item_id: 'm1', menu_item_name: 'Macchiato', quantity: 1, unit_price: 45, main_category: 'Drinks' }],
    },
    // outside the range
    { id: 'o5', status: 'done', created_at: at('2026-12-11', 7), items: [{ menu_item_id: 'm1', quantity: 9, unit_price: 45 }] },
  ];

  it('counts lines of live orders under their main category, paid and unpaid apart', () => {
    expect(itemsSold(orders, '2026-12-10', '2026-12-10', 6)).toEqual([
      { key: 'm1', name: 'Macchiato', mainCategory: 'Drinks', quantity: 4, cents: 18000, paidQuantity: 3, unpaidQuantity: 1 },
      { key: 'name:water', name: 'Water', mainCategory: 'Other', quantity: 2, cents: 4000, paidQuantity: 0, unpaidQuantity: 2 },
      { key: 'm2', name: 'Tibs', mainCategory: 'Foods', quantity: 1, cents: 32050, paidQuantity: 1, unpaidQuantity: 0 },
    ]);
  });

  it('totals by main category', () => {
    expect(itemsByCategory(itemsSold(orders, '2026-12-10', '2026-12-10', 6))).toEqual([
      { category: 'Foods', quantity: 1, cents: 32050 },
      { category: 'Drinks', quantity: 4, cents: 18000 },
      { category: 'Other', quantity: 2, cents: 4000 },
    ]);
  });

  it('takes nothing from a range without orders or from odd input', () => {
    expect(itemsSold(orders, '2026-12-01', '2026-12-02', 6)).toEqual([]);
    expect(itemsSold(null as unknown as Row[], '2026-12-01', '2026-12-02', 6)).toEqual([]);
  });
});

describe('expenses, money text and the offline note', () => {
  it('sums expenses by category in cents, "Other" without one', () => {
    expect(
      expensesByCategory([
        { category: 'supplies', total: 10.1 },
        { category: 'supplies', amount: '0.2' },
        { category: 'utilities', total: 300 },
        { total: 5 },
      ]),
    ).toEqual([
      { category: 'utilities', cents: 30000 },
      { category: 'supplies', cents: 1030 },
      { category: 'Other', cents: 500 },
    ]);
  });

  it.each([
    [123450, '1,234.50 Birr'],
    [0, '0.00 Birr'],
    [-5, '-0.05 Birr'],
    [Number.NaN, '0.00 Birr'],
  ])('the money text of %s cents is %s', (cents, text) => {
    expect(formatCents(cents)).toBe(text);
  });

  it.each([
    ['online never', '2026-11-01', true, null],
    ['offline within the kept days', '2026-12-04', false, null],
    ['offline from the day pruning has cut into', '2026-12-03', false, 'Offline: these figures cover only what this till still holds (about the last 7 days).'],
    ['offline reaching past them', '2026-11-20', false, 'Offline: these figures cover only what this till still holds (about the last 7 days).'],
  ])('%s', (_name, from, online, note) => {
    expect(retentionNote(from, online, 7, '2026-12-10')).toBe(note);
  });
});
