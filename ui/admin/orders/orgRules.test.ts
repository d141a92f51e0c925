// The organization screens' rules, case by case: amounts and the balance pill, what is left of a top-up,
// order state, search keys and ranking, who may confirm, place and add, quantities, the override and the bar.
import { formatMoney } from '../../data/money';
import { describe, expect, it } from 'vitest';
import {
  NEGATIVE_OVERRIDE_MESSAGE,
  canConfirmOrgPayment,
  clampOrgQuantity,
  creditBadgeText,
  creditBar,
  digitsOnly,
  isAwaitingConfirmation,
  isOrgInactive,
  isPickerOrg,
  matchesOrgOrderSearch,
  mayAddItemsTo,
  mayPlaceOrgOrders,
  orgMenuItems,
  orgOrderId,
  orgOrderLines,
  orgOrderNumberKeys,
  orgOrderSearchRank,
  orgOrderSearchText,
  orgOrderSearchTokens,
  orgOrderState,
  creditAfterConfirming,
  orgOrderTotal,
  orgPaymentRemaining,
  parseOverride,
  searchOrgOrders,
} from './orgRules';

describe('amounts and the balance pill', () => {
  it.each([
    [12500, '12,500.00 Birr'],
    ['12500', '12,500.00 Birr'],
    [12.5, '12.50 Birr'],
    [1.23456, '1.23 Birr'],
    [-250, '-250.00 Birr'],
    [null, '0.00 Birr'],
    [undefined, '0.00 Birr'],
    ['abc', '0.00 Birr'],
    [Infinity, '0.00 Birr'],
  ])('%j reads %j', (v, text) => expect(formatMoney(v)).toBe(text));

  it.each([
    [-250, '250.00 Birr overdrawn', true],
    [0, '0.00 Birr credit', false],
    [undefined, '0.00 Birr credit', false],
    [1500, '1,500.00 Birr credit', false],
  ])('balance %j shows %j', (balance, text, overdrawn) => {
    expect(creditBadgeText(balance)).toEqual({ text, overdrawn });
  });

  it.each([
    [[400, 600], 0, true],
    [[400], 600, false],
    [[], 1000, false],
    [[0.1, 0.2, 999.7], 0, true],
    [[1200], -200, true],
  ])('a 1,000.00 Birr top-up with linked %j leaves %j', (amounts, remaining, fullyUsed) => {
    const txs = [...amounts.map((a, i) => ({ id: `t${i}`, payment_id: 'p1', total_amount: a })), { id: 'x', payment_id: 'p2', total_amount: 50 }];
    const r = orgPaymentRemaining({ id: 'p1', amount: 1000 }, txs);
    expect(r.remaining).toBe(remaining);
    expect(r.fullyUsed).toBe(fullyUsed);
    expect(r.linked).toHaveLength(amounts.length);
  });
});

describe('organizations and orders', () => {
  it.each([
    [false, true, false],
    [0, true, false],
    ['0', true, true],
    ['false', true, true],
    [undefined, false, true],
    [true, false, true],
    [1, false, true],
  ])('is_active %j: inactive %j, offered in pickers %j', (flag, inactive, picker) => {
    expect(isOrgInactive({ is_active: flag })).toBe(inactive);
    expect(isPickerOrg({ is_active: flag })).toBe(picker);
  });

  it.each([
    [{ id: ' o1 ', localId: 'l1' }, 'o1'],
    [{ id: '', localId: ' l1' }, 'l1'],
    [{ id: '   ', localId: 'l1' }, 'l1'],
    [{ id: 42 }, '42'],
    [{}, ''],
  ])('order id of %j is %j', (order, id) => expect(orgOrderId(order)).toBe(id));

  it.each([
    ['pending', 'pending', true, 'await'],
    [undefined, undefined, true, 'await'],
    ['PENDING', 'unpaid', true, 'await'],
    ['done', 'pending', false, 'paid'],
    ['Paid', '', false, 'paid'],
    ['pending', 'PAID', false, 'paid'],
    ['cancelled', 'pending', false, 'cancel'],
    ['pending', 'cancelled', true, 'cancel'],
    ['canceled', 'pending', false, 'cancel'],
    [' Refunded ', 'paid', false, 'cancel'],
    ['pending', 'canceled', true, 'cancel'],
  ])('status %j, payment %j: awaiting %j, state %j', (status, payment_status, awaiting, state) => {
    const order = { status, payment_status };
    expect(isAwaitingConfirmation(order)).toBe(awaiting);
    expect(orgOrderState(order)).toBe(state);
  });

  it('reads lines and totals from odd fields', () => {
    const order = {
      total_amount: '1800',
      items: [
        { menu_item_name: 'Latte', quantity: 2, unit_price: 150, subtotal: 300 },
        { name: 'Cake', quantity: '1.5', unit_price: '200', subtotal: null },
        { quantity: 'x', unit_price: 'y', status: 'CANCELLED' },
        'junk',
        { menu_item_name: 'Tea', quantity: 3, unit_price: 10, subtotal: 'NaN' },
      ],
    };
    expect(orgOrderLines(order)).toEqual([
      { name: 'Latte', quantity: 2, unitPrice: 150, lineTotal: 300, cancelled: false },
      { name: 'Cake', quantity: 1.5, unitPrice: 200, lineTotal: 300, cancelled: false },
      { name: 'Item', quantity: 0, unitPrice: 0, lineTotal: 0, cancelled: true },
      { name: 'Tea', quantity: 3, unitPrice: 10, lineTotal: 30, cancelled: false },
    ]);
    expect(orgOrderTotal(order)).toBe(1800);
    expect(orgOrderTotal({ total_amount: 'n/a' })).toBe(0);
    expect(orgOrderLines({ items: 'nope' })).toEqual([]);
  });

  const org = { organization_id: 'org-1', total_amount: 555 };
  it.each<[string, Record<string, unknown>, number]>([
    ['waiting: its total', { ...org, status: 'pending', payment_status: 'pending' }, 555],
    ['confirmed: the charge the cloud posted', { ...org, payment_status: 'paid', organization_payment_confirmed: true, organization_charge: 540.25 }, 540.25],
    ['confirmed without a posted charge: its total', { ...org, status: 'done', payment_status: 'paid' }, 555],
    ['cancelled: its total, charging nothing', { ...org, status: 'cancelled', organization_charge: 540.25 }, 555],
  ])('an organization order %s', (_name, order, total) => {
    expect(orgOrderTotal(order)).toBe(total);
  });

  it.each([
    [1000, 250, 750],
    [0.3, 0.1, 0.2],
    [100, 120.5, -20.5],
    ['junk', 10, -10],
  ])('credit %j after confirming %j waiting is %j', (balance, waiting, after) => {
    expect(creditAfterConfirming(balance, waiting)).toBe(after);
  });
});

describe('search', () => {
  it.each([
    ['  ORG-12  Abebe ', ['org-12', 'abebe']],
    ['#57', ['57']],
    ['## #  ', []],
    ['a#b', ['a', 'b']],
  ])('query %j gives tokens %j', (q, tokens) => expect(orgOrderSearchTokens(q)).toEqual(tokens));

  it.each([
    [{ org_order_number: 12 }, ['org-12', 'org-12', '12', 'org12']],
    [{ order_number: 57 }, ['#57', '57', '57', '57']],
  ])('number keys of %j', (order, keys) => expect(orgOrderNumberKeys(order)).toEqual(keys));

  const phoneOrder = {
    id: 'a',
    org_order_number: 3,
    __orgName: 'Acme  Corp',
    meta: { org_customer_name: 'Abebe', org_customer_phone: '091 123 4567', org_customer_notes: 'Finance #2' },
    placed_by_name: 'Sara',
    total_amount: '120.50',
    items: [{ menu_item_name: 'Macchiato' }, { name: 'Croissant' }],
  };

  it('builds the search text from number, organization, customer, staff, total and items', () => {
    expect(orgOrderSearchText(phoneOrder)).toBe(
      'org-3 | org-3 | 3 | org3 | acme corp | abebe | 091 123 4567 | 0911234567 | finance 2 | sara | 120.5 | macchiato | croissant',
    );
  });

  it.each([
    ['0911234567', true],
    ['abebe macch', true],
    ['ACME finance', true],
    ['org3', true],
    ['120.5', true],
    ['abebe tea', false],
    ['', true],
  ])('query %j matches: %j', (q, hit) => expect(matchesOrgOrderSearch(phoneOrder, orgOrderSearchTokens(q))).toBe(hit));

  it('reads customer fields kept at the top of a local order', () => {
    expect(matchesOrgOrderSearch({ org_customer_phone: '0911 22' }, ['091122'])).toBe(true);
  });

  const orders = [
    { id: 'phone', org_order_number: 5, meta: { org_customer_phone: '0912 12' } },
    { id: 'total', org_order_number: 7, total_amount: 112 },
    { id: 'org12', org_order_number: 12 },
    { id: 'other', org_order_number: 9 },
  ];

  it.each([
    ['org-12', ['org12']],
    ['org12', ['org12']],
    ['12', ['org12', 'phone', 'total']],
    ['ORG 12', ['org12', 'phone', 'total']],
  ])('%j puts ORG-12 first, ahead of orders merely containing 12', (q, ids) => {
    expect(searchOrgOrders(orders, orgOrderSearchTokens(q)).map((o) => o.id)).toEqual(ids);
  });

  it('keeps the order of equal ranks and the whole list without tokens', () => {
    expect(searchOrgOrders(orders, []).map((o) => o.id)).toEqual(['phone', 'total', 'org12', 'other']);
    expect(searchOrgOrders(orders, ['org']).map((o) => o.id)).toEqual(['phone', 'total', 'org12', 'other']);
    expect(orgOrderSearchRank(orders[0], ['org'])).toBe(1);
  });
});

describe('permissions', () => {
  it.each([
    ['admin', true],
    ['owner', true],
    ['business_admin', true],
    ['super_admin', true],
    ['cashier', false],
    ['cafe_waiter', false],
    ['Owner', false],
    [' admin', false],
    [undefined, false],
    [['owner'], false],
  ])('role %j may confirm: %j', (role, ok) => expect(canConfirmOrgPayment(role)).toBe(ok));

  const allow = ['u7', ' u8 '];
  it.each([
    [{ id: 'a1', role: 'admin' }, [], true],
    [{ id: 'u7', role: 'cashier' }, allow, true],
    [{ id: 'u8', role: 'cashier' }, allow, true],
    [{ id: 7, role: 'cashier' }, [7, 8], true],
    [{ id: 'u7', role: 'cashier' }, { user_ids: ['u7'] }, true],
    [{ id: 'u9', role: 'cashier' }, allow, false],
    [{ id: '', role: 'cashier' }, ['', 'u7'], false],
    [{ id: 'u7', role: 'cashier' }, 'u7', false],
    [null, allow, false],
  ])('user %j with allow-list %j may place: %j', (user, list, ok) => expect(mayPlaceOrgOrders(user, list)).toBe(ok));

  const mine = { created_by_id: 'w1' };
  const viaWaiter = { waiter_id: 'w1', employee_id: 'w2' };
  const someoneElse = { created_by_id: 'w2', waiter_id: 'w1' };
  it.each([
    ['cashier', 'c1', someoneElse, true, true],
    ['CASHIER', 'c1', someoneElse, true, true],
    ['admin', 'a1', someoneElse, true, true],
    ['owner', 'o1', someoneElse, true, true],
    ['cafe_waiter', 'w1', mine, true, true],
    ['cafe_waiter', 'w1', viaWaiter, true, true],
    ['cafe_waiter', 'w1', someoneElse, true, false],
    ['cafe_waiter', 'w1', {}, true, false],
    ['cafe_waiter', 'w1', mine, false, false],
    ['cashier', 'c1', mine, false, false],
  ])('%s %s on %j with adding %j may add: %j', (role, id, order, adding, ok) => {
    expect(mayAddItemsTo({ id, role }, order, adding)).toBe(ok);
  });
  it('refuses without a user', () => expect(mayAddItemsTo(null, mine, true)).toBe(false));
});

describe('order entry', () => {
  it.each([
    [digitsOnly('12a3'), 123],
    [digitsOnly('100000'), 9999],
    [digitsOnly(''), 0],
    [2.9, 2],
    [-3, 0],
    [NaN, 0],
    [null, 0],
    ['abc', 0],
    [9999, 9999],
  ])('quantity %j becomes %j', (v, q) => expect(clampOrgQuantity(v)).toBe(q));

  it.each([
    ['1500', 1500, null],
    ['12.5', 12.5, null],
    ['12,50', 12.5, null],
    ['1,250', 1250, null],
    ['0', 0, null],
    ['-0', 0, null],
    ['   ', null, null],
    ['', null, null],
    ['-5', null, NEGATIVE_OVERRIDE_MESSAGE],
    [' -0.01', null, NEGATIVE_OVERRIDE_MESSAGE],
  ])('override %j reads %j', (text, value, error) => expect(parseOverride(text)).toEqual({ value, error }));

  it.each(['  1500abc', 'abc', '1.250,50'])('override %j is refused with the expected form', (text) => {
    expect(parseOverride(text)).toEqual({ value: null, error: expect.stringContaining('1,250.50') });
  });

  it('takes the first menu list found and drops unavailable items', () => {
    const items = [
      { id: 'm1', name: 'Latte', price: '60', category: { name: ' Hot ' }, meta: { main_category: 'barista' } },
      { id: 'm2', name: 'Cake', price: 'x', sub_category: 'Sweets', main_category: 'kitchen' },
      { id: 'm3', name: 'Gone', is_available: 'false' },
      { id: 'm4', name: 'Gone too', available: 0 },
      { id: 'm5', name: 'Plain' },
    ];
    const response = { status: 200, data: { status: 'success', data: { menuItems: items } } };
    const list = orgMenuItems(response);
    expect(list.map((i) => [i.id, i.price, i.category, i.main_category])).toEqual([
      ['m1', 60, 'Hot', 'barista'],
      ['m2', 0, 'Sweets', 'kitchen'],
      ['m5', 0, 'Other', 'barista'],
    ]);
    expect(orgMenuItems({ status: 'success', items: [{ id: 'a' }] }).map((i) => i.id)).toEqual(['a']);
    expect(orgMenuItems({ data: [{ id: 'b' }] }).map((i) => i.id)).toEqual(['b']);
    expect(orgMenuItems({ data: { menuItems: [] }, items: [{ id: 'c' }] })).toEqual([]);
    expect(orgMenuItems('garbage')).toEqual([]);
  });
});

describe('credit bar', () => {
  it.each([
    [1000, 250, 25, 'warn'],
    [1000, 1200, 100, 'bad'],
    [0, 50, 100, 'bad'],
    [-100, 50, 100, 'bad'],
    [1000, 10, 4, 'warn'],
    [1000, 1000, 100, 'warn'],
    [1000, 0, 0, 'ok'],
    [NaN, 10, 100, 'bad'],
  ])('balance %j with %j waiting: %j%% %s', (balance, waiting, percent, tone) => {
    expect(creditBar(balance, waiting)).toEqual({ percent, tone });
  });
});
