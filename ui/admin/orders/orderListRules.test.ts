import { describe, expect, it } from 'vitest';
import { currentBusinessDate } from '../../data/businessDay';
import { orderSource } from '../../data/orderLabels';
import {
  buildUsersMap,
  checkSummaries,
  dayLabel,
  derivedOrderStatus,
  filterOrderList,
  filterPaymentRows,
  floorDateKey,
  memberListOfAnswer,
  methodKey,
  methodStyles,
  methodTiles,
  ordersOfAnswer,
  pageSlice,
  paidPaymentAggregates,
  patchPaidPayments,
  paymentDateWindow,
  paymentMethodOptions,
  shiftDateKey,
  visiblePaymentRows,
  placedByName,
  waiterName,
  type OrderFilters,
  type PaymentFilterInput,
  type Row,
} from './orderListRules';

const TODAY = '2026-03-10';
// Midday local times, so the business day (start hour 6) is the calendar day.
const at = (day: string, hour = 12) => new Date(`${day}T${String(hour).padStart(2, '0')}:00:00`).toISOString();

describe('derived order status', () => {
  const paid = new Set(['p1']);
  it.each<[Row, string]>([
    [{ id: 'x', status: ' Cancelled ' }, 'voided'],
    [{ id: 'p1', status: 'void' }, 'voided'],
    [{ id: 'x', status: 'deleted', payment_status: 'paid' }, 'voided'],
    [{ id: 'x', status: 'canceled' }, 'voided'],
    [{ id: 'x', status: 'VOIDED' }, 'voided'],
    [{ id: 'x', status: 'refunded' }, 'voided'],
    [{ id: 'p1', status: ' Refunded ', payment_status: 'paid' }, 'voided'],
    [{ id: 'p1', status: 'pending' }, 'paid'],
    [{ id: 'x', status: 'Done' }, 'paid'],
    [{ id: 'x', status: 'completed' }, 'paid'],
    [{ id: 'x', status: 'pending', payment_status: 'PAID' }, 'paid'],
    [{ id: 'x', status: 'pending', payment_status: 'pending' }, 'pending'],
    [{ id: 'x' }, 'pending'],
    [{ id: 42, status: null }, 'pending'],
  ])('%j is %s', (order, expected) => {
    expect(derivedOrderStatus(order, paid)).toBe(expected);
  });
});

describe('method keys, options and styles', () => {
  it.each<[unknown, string]>([
    ['  Mobile_Money ', 'mobile_money'],
    ['CASH', 'cash'],
    ['', 'unknown'],
    ['   ', 'unknown'],
    [null, 'unknown'],
    [undefined, 'unknown'],
  ])('method key of %j is %s', (name, key) => expect(methodKey(name)).toBe(key));

  it('builds options in the service order, skipping unnamed methods, and styles the met keys after them', () => {
    const options = paymentMethodOptions([
      { name: 'Cash', display_name: 'Cash in hand', is_active: 1 },
      { name: '' },
      { name: 'telebirr', is_active: 0, verification_provider: 'telebirr' },
      { name: 'cbe', is_active: false, verification_provider: null },
      'garbage',
      { name: 'card' },
    ]);
    expect(options).toEqual([
      { key: 'cash', label: 'Cash in hand', isActive: true, verificationProvider: null },
      { key: 'telebirr', label: 'Telebirr', isActive: false, verificationProvider: 'telebirr' },
      { key: 'cbe', label: 'Cbe', isActive: false, verificationProvider: null },
      { key: 'card', label: 'Card', isActive: true, verificationProvider: null },
    ]);
    expect(paymentMethodOptions({ not: 'a list' })).toEqual([]);
    const styles = methodStyles(options, ['cash', 'bank_transfer', 'unknown', 'a', 'b', 'c', 'd', 'e']);
    expect(Object.entries(styles).map(([k, s]) => [k, s.label, s.color])).toEqual([
      ['cash', 'Cash in hand', '#15803d'],
      ['telebirr', 'Telebirr', '#2563eb'],
      ['cbe', 'Cbe', '#7c3aed'],
      ['card', 'Card', '#c2410c'],
      ['bank_transfer', 'Bank transfer', '#0e7490'],
      ['unknown', 'Unknown', '#be185d'],
      ['a', 'A', '#4d7c0f'],
      ['b', 'B', '#a16207'],
      ['c', 'C', '#15803d'],
      ['d', 'D', '#2563eb'],
      ['e', 'E', '#7c3aed'],
    ]);
  });

  it('names a method without a display name by its key as words', () => {
    const options = paymentMethodOptions([{ name: 'mobile_money' }, { name: 'bank_transfer', display_name: '  ' }, { name: 'cbe', display_name: 'CBE Birr' }]);
    expect(options.map((o) => [o.key, o.label])).toEqual([
      ['mobile_money', 'Mobile money'],
      ['bank_transfer', 'Bank transfer'],
      ['cbe', 'CBE Birr'],
    ]);
  });

  it('shows a tile for active methods and for methods with a count, between "all" and the unpaid tile', () => {
    const options = paymentMethodOptions([{ name: 'cash' }, { name: 'cbe', is_active: 0 }, { name: 'telebirr', is_active: 0 }]);
    const totals = { telebirr: { amount: 50, count: 1 }, wire: { amount: 10, count: 1 } };
    const tiles = methodTiles({
      styles: methodStyles(options, Object.keys(totals)),
      options,
      totals,
      all: { label: 'All payments', amount: 60, count: 2, unit: 'payment', mine: { amount: 50, count: 1 } },
      unpaid: { key: '__awaiting__', label: 'Awaiting payment', amount: 30, count: 1, unit: 'order' },
      unit: 'payment',
      mine: { telebirr: { amount: 50, count: 1 } },
    });
    expect(tiles.map((t) => [t.key, t.label, t.color, t.amount, t.count, t.unit, t.mine])).toEqual([
      ['all', 'All payments', '#18181b', 60, 2, 'payment', { amount: 50, count: 1 }],
      ['cash', 'Cash', '#15803d', 0, 0, 'payment', { amount: 0, count: 0 }],
      ['telebirr', 'Telebirr', '#7c3aed', 50, 1, 'payment', { amount: 50, count: 1 }],
      ['wire', 'Wire', '#c2410c', 10, 1, 'payment', { amount: 0, count: 0 }],
      ['__awaiting__', 'Awaiting payment', '#b91c1c', 30, 1, 'order', undefined],
    ]);
  });
});

describe('users map and waiter names', () => {
  const map = buildUsersMap([
    { id: 'u1', first_name: 'Abebe', last_name: 'Kebede', full_name: 'ignored', role: 'waiter' },
    { id: 'u2', first_name: '  ', full_name: 'Sara Tesfaye' },
    { id: 'u3', name: 'Nati' },
    { id: 'u4', username: 'cashier1', role: 5 },
    { id: 'u5' },
    { id: 'u6', raw_json: '{"last_name":"Alemu","role":"cashier"}' },
    { id: 'u7', raw_json: '{broken' , username: 'still-here' },
    { first_name: 'No id' },
    null,
  ]);
  it('names each user by the first usable field', () => {
    expect(map).toEqual({
      u1: { name: 'Abebe Kebede', role: 'waiter' },
      u2: { name: 'Sara Tesfaye', role: '' },
      u3: { name: 'Nati', role: '' },
      u4: { name: 'cashier1', role: '' },
      u5: { name: 'Employee', role: '' },
      u6: { name: 'Alemu', role: 'cashier' },
      u7: { name: 'still-here', role: '' },
    });
    expect(buildUsersMap('not rows')).toEqual({});
  });
  it.each<[Row, string]>([
    [{ waiter_id: 'u1', employee_id: 'u3' }, 'Abebe Kebede'],
    [{ waiter_id: '', employee_id: 'u3', created_by_id: 'u1' }, 'Nati'],
    [{ created_by_id: 'u4' }, 'cashier1'],
    [{ waiter_id: 'gone', employee_name: 'From order', waiter_name: 'Other' }, 'From order'],
    [{ waiter_name: 'Only waiter name' }, 'Only waiter name'],
    [{}, ''],
    [{ waiter_id: 'gone', employee_name: 'Unknown', waiter_name: 'Unknown' }, ''],
  ])('waiter of %j is %j', (order, name) => expect(waiterName(order, map)).toBe(name));
  it.each<[string, Row, string | null]>([
    ["a cashier's delivery: the creator by id", { created_by_id: 'u6', cashier_id: 'u6', employee_name: 'Unknown', waiter_name: 'Unknown' }, 'Alemu'],
    ["a cashier's order for a waiter: the cashier, not the waiter", { waiter_id: 'u1', employee_id: 'u1', created_by_id: 'u6' }, 'Alemu'],
    ['a waiter who placed it', { waiter_id: 'u1', created_by_id: 'u1' }, 'Abebe Kebede'],
    ['only a cashier id', { cashier_id: 'u4' }, 'cashier1'],
    ['a creator unknown here, named on the record', { created_by_id: 'gone', placed_by_name: 'Selam Bekele', waiter_id: 'u1' }, 'Selam Bekele'],
    ['a creator unknown here: never the waiter instead', { created_by_id: 'gone', waiter_id: 'u1', employee_name: 'Abebe Kebede' }, null],
    ['no ids, a cashier name', { cashier_name: 'Sara Tesfaye', waiter_name: 'Nati' }, 'Sara Tesfaye'],
    ['no ids, only "Unknown"', { waiter_name: 'Unknown', employee_name: 'unknown' }, null],
    ['no ids, a waiter name', { waiter_name: 'Nati' }, 'Nati'],
  ])('placed by: %s', (_name, order, name) => expect(placedByName(order, map)).toBe(name));
  it.each<[string, Row, string | null, string]>([
    ["a cashier created it, a waiter's id as the cashier", { created_by_id: 'u6', cashier_id: 'u1', waiter_id: 'u1' }, 'Alemu', 'cashier'],
    ['the waiter created it, a cashier rang it up', { created_by_id: 'u1', cashier_id: 'u6', waiter_id: 'u1' }, 'Abebe Kebede', 'waiter'],
  ])('the creator and the cashier differ: %s', (_name, order, name, source) => {
    expect(placedByName(order, map)).toBe(name);
    expect(orderSource(order)).toBe(source);
  });
});

describe('paid-payment aggregates and check summaries', () => {
  const payments = [
    { id: 'a', order_id: 'o1', status: 'paid', payment_method: 'Cash', amount: '100.50' },
    { id: 'b', order_id: 'o1', status: ' PAID ', method: 'telebirr', amount: 40, reference: 'T1', verification_status: 'rejected', paid_at: 't-b' },
    { id: 'c', order_id: 'o1', status: 'paid', payment_method: 'cash', amount: 'abc' },
    { id: 'd', order_id: 'o1', status: 'paid', payment_method: 'cbe', amount: 10, verification_status: 'wrong_receiver', created_at: 't-d' },
    { id: 'e', order_id: 'o2', status: 'pending', payment_method: 'cash', amount: 5 },
    { id: 'f', status: 'paid', amount: 5 },
    { order_id: 7, status: 'paid', payment_method: 'cash', amount: 3 },
  ];
  const agg = paidPaymentAggregates(payments);

  it('keeps paid payments with an order, summing amounts per method in the order first met', () => {
    expect([...agg.paidOrderIdSet]).toEqual(['o1', '7']);
    expect(agg.paymentsByOrderId).toEqual({
      o1: [
        { method: 'cash', amount: 100.5 },
        { method: 'telebirr', amount: 40 },
        { method: 'cbe', amount: 10 },
      ],
      '7': [{ method: 'cash', amount: 3 }],
    });
    expect(agg.paidPaymentsByOrderId.o1.map((p) => [p.id, p.payment_method, p.paid_at])).toEqual([
      ['a', 'Cash', null],
      ['b', 'telebirr', 't-b'],
      ['c', 'cash', null],
      ['d', 'cbe', 't-d'],
    ]);
    expect(agg.paidPaymentsByOrderId['7']).toBeUndefined();
    expect(paidPaymentAggregates({ payments: 'no' }).paidOrderIdSet.size).toBe(0);
  });

  it('summarises the most severe check (a wrong receiver beats a rejected one) with the count', () => {
    expect(checkSummaries(agg.paidPaymentsByOrderId)).toEqual({
      o1: { paymentId: 'd', status: 'wrong_receiver', reference: null, paidAt: 't-d', count: 2 },
    });
    const patched = patchPaidPayments(agg.paidPaymentsByOrderId, 'o1', 'd', { verification_status: 'verified', reference: 'R9' });
    expect(checkSummaries(patched).o1).toMatchObject({ paymentId: 'b', status: 'rejected', count: 2 });
    expect(patchPaidPayments(agg.paidPaymentsByOrderId, 'o1', 'missing', { reference: 'x' })).toBe(agg.paidPaymentsByOrderId);
  });

  it('lets the first of equally severe checks win', () => {
    const tie = paidPaymentAggregates([
      { id: 'x', order_id: 'o', status: 'paid', verification_status: 'duplicate' },
      { id: 'y', order_id: 'o', status: 'paid', verification_status: 'old_receipt' },
    ]);
    expect(checkSummaries(tie.paidPaymentsByOrderId).o.paymentId).toBe('x');
  });
});

describe('days and paging', () => {
  it('moves the floor back whole calendar days from the current business date; none without a limit', () => {
    const base = currentBusinessDate();
    expect(floorDateKey(0)).toBe(shiftDateKey(base, 0));
    expect(floorDateKey(2)).toBe(shiftDateKey(base, 2));
    expect(floorDateKey(null)).toBeNull();
    expect(floorDateKey(-1)).toBeNull();
    expect(floorDateKey(Number.NaN)).toBeNull();
    expect(shiftDateKey(new Date(2026, 2, 1), 1)).toBe('2026-02-28');
  });
  it.each([
    ['today', 'Today'],
    ['all', 'All visible days'],
    ['2026-01-05', 'Mon 05 Jan'],
  ])('day label of %s', (key, label) => expect(dayLabel(key)).toBe(label));

  it.each([
    [25, 1, [1, 10], 1, 3],
    [25, 3, [21, 25], 3, 3],
    [25, 9, [21, 25], 3, 3],
    [0, 2, [], 1, 1],
    [10, 0, [1, 10], 1, 1],
    [10, Number.NaN, [1, 10], 1, 1],
  ])('%i rows, page %d', (n, page, range, expectedPage, totalPages) => {
    const rows = Array.from({ length: n }, (_, i) => i + 1);
    const slice = pageSlice(rows, page, 10);
    expect(slice.page).toBe(expectedPage);
    expect(slice.totalPages).toBe(totalPages);
    expect(slice.rows.length ? [slice.rows[0], slice.rows[slice.rows.length - 1]] : []).toEqual(range);
  });
});

const ALL_FILTERS: OrderFilters = {
  searchTerm: '',
  filterStatus: 'all',
  filterType: 'all',
  filterPlacedBy: 'all',
  filterMethod: 'all',
  selectedDate: 'all',
};

describe('the orders pipeline', () => {
  const orders: Row[] = [
    { id: 'o1', order_number: 12, table_number: 'A4', type: 'cafe', status: 'pending', total_amount: '150', created_at: at(TODAY, 12), waiter_id: 'u1' },
    { id: 'o2', order_number: 13, type: 'bakery', status: 'cancelled', total_amount: 80, created_at: at(TODAY, 13), order_source: 'cashier' },
    { id: 'o3', order_number: 120, type: 'restaurant', status: 'pending', total_amount: 'x', created_at: at(TODAY, 14) },
    { id: 'o4', order_number: 14, type: 'cafe', status: 'pending', total_amount: 60, created_at: at('2026-03-09') },
    { id: 'o5', order_number: 15, type: 'cafe', status: 'pending', total_amount: 70, created_at: at('2026-03-07') },
    { id: 'o6', order_number: 16, type: 'cafe', status: 'pending', total_amount: 10, created_at: 'not a time' },
    { id: 'o7', order_number: 17, type: 'Barista', status: 'pending', total_amount: 20, created_at: at(TODAY, 15) },
  ];
  const paid = paidPaymentAggregates([
    { id: 'p1', order_id: 'o1', status: 'paid', payment_method: 'cash', amount: 100 },
    { id: 'p2', order_id: 'o1', status: 'paid', payment_method: 'telebirr', amount: 50 },
    { id: 'p3', order_id: 'o4', status: 'paid', payment_method: 'cash', amount: 60 },
  ]);
  const users = buildUsersMap([{ id: 'u1', full_name: 'Hana Girma' }]);
  const run = (f: Partial<OrderFilters>, floor: string | null = '2026-03-08') =>
    filterOrderList(orders, paid.paidOrderIdSet, paid.paymentsByOrderId, { ...ALL_FILTERS, ...f }, users, floor, TODAY);

  it('drops rows before the floor and rows without a time, and counts days before any filter', () => {
    const r = run({ selectedDate: 'today', filterStatus: 'paid', searchTerm: 'zzz' });
    expect(r.countsByDate).toEqual({ [TODAY]: 4, '2026-03-09': 1 });
    expect(r.filteredOrders).toEqual([]);
    const unlimited = run({}, null);
    expect(unlimited.filteredOrders.map((o) => o.id)).toEqual(['o7', 'o3', 'o2', 'o1', 'o4', 'o5', 'o6']);
    expect(unlimited.countsByDate['2026-03-07']).toBe(1);
  });

  it('splits a payment under both method tiles and takes totals before the method filter', () => {
    const r = run({ selectedDate: 'today', filterMethod: 'telebirr' });
    expect(r.filteredOrders.map((o) => o.id)).toEqual(['o1']);
    expect(r.methodTotals).toEqual({ cash: { amount: 100, count: 1 }, telebirr: { amount: 50, count: 1 } });
    // The voided o2 counts in "all" but not in its amount; o3's unreadable total counts 0.
    expect(r.all).toEqual({ amount: 170, count: 4 });
    expect(r.notPaid).toEqual({ amount: 20, count: 2 });
    expect(run({ selectedDate: 'today', filterMethod: '__not_paid__' }).filteredOrders.map((o) => o.id)).toEqual(['o7', 'o3']);
  });

  it.each<[Partial<OrderFilters>, string[]]>([
    [{ searchTerm: '#12' }, ['o3', 'o1']],
    [{ searchTerm: ' a4 ' }, ['o1']],
    [{ searchTerm: 'HANA' }, ['o1']],
    [{ searchTerm: '(.*' }, []],
    [{ filterStatus: 'voided' }, ['o2']],
    [{ filterStatus: 'paid' }, ['o1', 'o4']],
    [{ filterType: 'cafe' }, ['o2', 'o1', 'o4']],
    [{ filterType: 'barista' }, ['o7']],
    [{ filterPlacedBy: 'cashier' }, ['o2']],
    [{ selectedDate: '2026-03-09' }, ['o4']],
    [{ selectedDate: 'today' }, ['o7', 'o3', 'o2', 'o1']],
  ])('filters %j', (f, ids) => {
    expect(run(f).filteredOrders.map((o) => o.id)).toEqual(ids);
  });
});

const PAY_FILTERS: PaymentFilterInput = { searchTerm: '', filterStatus: 'all', filterMethod: 'all', selectedDate: 'all', customFrom: '', customTo: '' };

describe('payment rows', () => {
  const order = {
    id: 'o1',
    order_number: 12,
    table_number: 'T3',
    waiter_id: 'u1',
    created_at: at(TODAY, 12),
    items: [
      { quantity: 2, status: 'active' },
      { quantity: '1', status: 'cancelled' },
      { quantity: 'x' },
    ],
  };
  const unpaid = { id: 'o2', order_number: 13, total_amount: '45', created_at: at(TODAY, 12), status: 'pending' };
  const payments = [
    { id: 'p1', order_id: 'o1', status: 'completed', payment_method: 'Cash', amount: '100', processed_by: 'me', cancelled_item_count: 3 },
    { id: 'p2', order_id: 'o1', status: 'pending', payment_method: 'telebirr', amount: 20, processed_by: 'me' },
    { id: 'p3', order_id: 'gone', order_number: 77, status: 'refunded', payment_method: '', amount: null, table_number: 9, paid_at: at('2026-03-09') },
    { id: 'p4', order_id: 'gone2', status: 'paid', payment_method: 'cbe', amount: 30, processed_by: 'other', paid_at: at('2026-03-05') },
    { id: 'p5', order_id: 'gone3', status: 'paid', payment_method: 'cbe', amount: 30, created_at: 'garbage' },
    { id: 'p6', status: 'paid', amount: 999 },
  ];
  const users = buildUsersMap([{ id: 'u1', full_name: 'Hana Girma' }]);
  const visible = visiblePaymentRows(payments, [order], [unpaid, { id: '' }], users, '2026-03-08');

  it('joins payments to orders, adds an awaiting row per unpaid order and keeps payment rows first on equal times', () => {
    expect(visible.map((r) => r.key)).toEqual(['p1', 'p2', 'ORDER-o2', 'p3']);
    const [p1, , awaiting, p3] = visible;
    expect(p1).toMatchObject({
      orderLabel: '#12',
      table: 'T3',
      waiter: 'Hana Girma',
      itemCount: 2,
      cancelledItemCount: 3,
      method: 'cash',
      state: 'paid',
      amount: 100,
      dateKey: TODAY,
    });
    expect(awaiting).toMatchObject({ awaiting: true, method: null, state: 'pending', amount: 45, itemCount: 0, orderLabel: '#13' });
    expect(awaiting.payment).toMatchObject({ id: 'ORDER-o2', order_id: 'o2', status: 'pending' });
    expect(p3).toMatchObject({ order: null, orderLabel: '#77', table: '9', itemCount: null, method: 'unknown', state: 'deleted', amount: 0 });
    // Without a floor the row without a valid time stays, with no day.
    const all = visiblePaymentRows(payments, [order], [unpaid], users, null);
    expect(all.map((r) => r.key)).toEqual(['p1', 'p2', 'ORDER-o2', 'p3', 'p4', 'p5']);
    expect(all[5].dateKey).toBe('');
  });

  it('counts and totals before the method and status filters, and the cashier\'s own share', () => {
    const me = { id: 'me', role: 'cashier' };
    const r = filterPaymentRows(visible, { ...PAY_FILTERS, filterMethod: 'cash', filterStatus: 'pending' }, me, TODAY);
    expect(r.countsByDate).toEqual({ [TODAY]: 3, '2026-03-09': 1 });
    expect(r.totalVisible).toBe(4);
    expect(r.collected).toBe(100);
    expect(r.methodTotals).toEqual({ cash: { amount: 100, count: 1 } });
    expect(r.myCollected).toBe(100);
    expect(r.myMethodTotals).toEqual({ cash: { amount: 100, count: 1 } });
    expect(r.awaiting).toEqual({ amount: 45, count: 1 });
    expect(r.paymentCount).toBe(3);
    expect(r.statusCounts).toEqual({ all: 1, paid: 1, pending: 0, deleted: 0 });
    expect(r.filteredRows).toEqual([]);
    const admin = filterPaymentRows(visible, { ...PAY_FILTERS, filterMethod: '__awaiting__' }, { id: 'me', role: 'admin' }, TODAY);
    expect(admin.myCollected).toBeNull();
    expect(admin.myMethodTotals).toBeNull();
    expect(admin.filteredRows.map((x) => x.key)).toEqual(['ORDER-o2']);
  });

  it.each<[Partial<PaymentFilterInput>, string[]]>([
    [{ selectedDate: 'today' }, ['p1', 'p2', 'ORDER-o2']],
    [{ selectedDate: '2026-03-09' }, ['p3']],
    [{ selectedDate: 'custom', customFrom: '2026-03-09', customTo: '2026-03-09' }, ['p3']],
    [{ selectedDate: 'custom', customFrom: TODAY }, ['p1', 'p2', 'ORDER-o2']],
    [{ selectedDate: 'custom' }, ['p1', 'p2', 'ORDER-o2', 'p3']],
    [{ searchTerm: 'hana' }, ['p1', 'p2']],
    [{ searchTerm: '#77' }, ['p3']],
    [{ filterStatus: 'deleted' }, ['p3']],
  ])('filters %j', (f, keys) => {
    expect(filterPaymentRows(visible, { ...PAY_FILTERS, ...f }, null, TODAY).filteredRows.map((r) => r.key)).toEqual(keys);
  });

  it.each<[string, string, string, string | null, object]>([
    ['today', '', '', '2026-03-08', { date_from: '2026-03-08' }],
    ['today', '', '', null, {}],
    ['custom', '2026-03-01', '2026-03-09', '2026-03-08', { date_from: '2026-03-08', date_to: '2026-03-09' }],
    ['custom', '2026-03-09', '', '2026-03-08', { date_from: '2026-03-09' }],
    ['custom', '2026-03-01', '', null, { date_from: '2026-03-01' }],
    ['all', '2026-03-09', '2026-03-09', null, {}],
  ])('date window of %s %s..%s with floor %s', (day, from, to, floor, expected) => {
    expect(paymentDateWindow(day, from, to, floor)).toEqual(expected);
  });
});

describe('service answers', () => {
  it.each<[unknown, number]>([
    [{ data: { status: 'success', data: [{ id: 1 }], orders: [{ id: 1 }] } }, 1],
    [{ data: { data: { orders: [{ id: 1 }, { id: 2 }] } } }, 2],
    [{ data: [{ id: 1 }] }, 1],
    [{ data: { orders: 'nope' } }, 0],
    [{ data: { data: 'nope' } }, 0],
    [null, 0],
  ])('orders of %j', (res, n) => expect(ordersOfAnswer(res)).toHaveLength(n));
  it('reads a named list inside data, else at the top', () => {
    expect(memberListOfAnswer({ data: { data: { payments: [{ id: 1 }] } } }, 'payments')).toHaveLength(1);
    expect(memberListOfAnswer({ data: { payments: [{ id: 1 }, { id: 2 }] } }, 'payments')).toHaveLength(2);
    expect(memberListOfAnswer({ data: { payments: 5 } }, 'payments')).toEqual([]);
  });
});
