// The board's own rules: summaries and their order, the date range, the base list (search ignores
// dates), paging, the business-day labels and the add-items path.
import { afterEach, describe, expect, it } from 'vitest';
import { setDayStartHour } from '../../data/businessDay';
import {
  ALL_ORGS,
  addItemsPath,
  annotateOrders,
  boardBaseList,
  boardDateRange,
  chipCounts,
  dayLabel,
  lineNotes,
  menuNameMap,
  orgSummaries,
  pageOf,
  placeLabel,
  settleSelection,
  shownList,
} from './orgBoardRules';

afterEach(() => setDayStartHour(6));

const at = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h).toISOString();
const order = (id: string, orgId: string, over: Record<string, unknown> = {}) => ({ id, __orgId: orgId, __orgName: orgId, total_amount: 100, created_at: at(2026, 3, 5), ...over });

describe('orgSummaries', () => {
  const orgs = [
    { id: 'b', name: 'Beta', credit_balance: '1000' },
    { id: 'a', name: 'alpha', credit_balance: 'x' },
    { id: ' c ', name: 'Gamma', is_active: 0 },
    { id: 'd', name: 'Delta', is_active: 'false' },
    { remote_id: 'e', name: '' },
    { id: '  ', name: 'No id' },
  ];
  const orders = [
    order('1', 'b', { total_amount: 250 }),
    order('2', 'b', { status: 'paid' }),
    order('3', 'c', { status: 'cancelled' }),
    order('4', 'e', { total_amount: '40' }),
  ];

  it('lists waiting ones first, then by name; an inactive one only with orders, none without an id', () => {
    const s = orgSummaries(orgs, orders);
    expect(s.map((x) => [x.id, x.name, x.inactive, x.balance, x.waitingCount, x.waitingTotal, x.orderCount])).toEqual([
      ['b', 'Beta', false, 1000, 1, 250, 2],
      ['e', 'Organization', false, 0, 1, 40, 1],
      ['a', 'alpha', false, 0, 0, 0, 0],
      ['c', 'Gamma', true, 0, 0, 0, 1],
    ]);
  });

  it('a selection that is gone falls back to the first summary, else to all', () => {
    const s = orgSummaries(orgs, orders);
    expect(settleSelection('', s)).toBe('b');
    expect(settleSelection('a', s)).toBe('a');
    expect(settleSelection(ALL_ORGS, s)).toBe(ALL_ORGS);
    expect(settleSelection('zzz', [])).toBe(ALL_ORGS);
  });
});

describe('boardDateRange', () => {
  const now = new Date(2026, 2, 5, 2, 0);
  it.each([
    ['all', '', '', null],
    ['today', '', '', { from: '2026-03-04', to: '2026-03-04' }],
    ['yesterday', '', '', { from: '2026-03-03', to: '2026-03-03' }],
    ['custom', '2026-03-09', '2026-03-01', { from: '2026-03-01', to: '2026-03-09' }],
    ['custom', '', '2026-03-02', { from: '2026-03-02', to: '2026-03-02' }],
    ['custom', '', '', null],
  ] as const)('%s %s..%s at 02:00', (preset, from, to, range) => {
    expect(boardDateRange(preset, from, to, now)).toEqual(range);
  });
});

describe('boardBaseList', () => {
  const orders = [
    order('1', 'a', { created_at: at(2026, 3, 5, 2), org_order_number: 7 }),
    order('2', 'a', { created_at: at(2026, 3, 5, 9) }),
    order('3', 'b', { created_at: null, org_order_number: 8 }),
    order('4', 'a', { created_at: 'garbage' }),
  ];
  const ids = (list: Record<string, unknown>[]) => list.map((o) => o.id);

  it('an order at 02:00 belongs to the business day before', () => {
    expect(ids(boardBaseList(orders, { selection: 'a', tokens: [], range: { from: '2026-03-04', to: '2026-03-04' } }))).toEqual(['1']);
    expect(ids(boardBaseList(orders, { selection: 'a', tokens: [], range: { from: '2026-03-05', to: '2026-03-05' } }))).toEqual(['2']);
    expect(dayLabel(orders[0], new Date(2026, 2, 5, 10))).toBe('Yesterday');
    expect(dayLabel(orders[1], new Date(2026, 2, 5, 10))).toBe('Today');
    expect(dayLabel(orders[0], new Date(2026, 2, 9, 10))).toBe('04 Mar');
    expect(dayLabel(orders[2])).toBe('—');
    expect(dayLabel(orders[3])).toBe('—');
  });

  it('follows the configured start of the business day', () => {
    setDayStartHour(0);
    expect(ids(boardBaseList(orders, { selection: 'a', tokens: [], range: { from: '2026-03-05', to: '2026-03-05' } }))).toEqual(['1', '2']);
  });

  it('searching looks through every date and every organization when all are shown', () => {
    expect(ids(boardBaseList(orders, { selection: ALL_ORGS, tokens: ['org-8'], range: { from: '2030-01-01', to: '2030-01-01' } }))).toEqual(['3']);
    expect(ids(boardBaseList(orders, { selection: 'a', tokens: ['org-8'], range: null }))).toEqual([]);
    expect(ids(boardBaseList(orders, { selection: ALL_ORGS, tokens: [], range: null }))).toEqual(['1', '2', '3', '4']);
  });

  it('counts chips over the base list and ranks exact number hits first', () => {
    const list = [
      order('x', 'a', { org_order_number: 12, meta: { org_customer_notes: 'seven' } }),
      order('y', 'a', { org_order_number: 7, status: 'cancelled' }),
      order('z', 'a', { org_order_number: 3, payment_status: 'paid' }),
    ];
    expect(chipCounts(list)).toEqual({ all: 3, await: 1, paid: 1, cancel: 1 });
    expect(ids(shownList(list, 'cancel', []))).toEqual(['y']);
    const tokens = ['7'];
    expect(ids(shownList([order('p', 'a', { org_order_number: 17 }), order('q', 'a', { org_order_number: 7 })], 'all', tokens))).toEqual(['q', 'p']);
  });
});

describe('pageOf', () => {
  const eleven = Array.from({ length: 11 }, (_, i) => ({ id: String(i + 1) }));
  it.each([
    [1, 10, 1, 10, 2],
    [2, 1, 11, 11, 2],
    [9, 1, 11, 11, 2],
  ])('page %i of eleven holds %i order(s), positions %i to %i of %i pages', (p, n, first, last, pages) => {
    const page = pageOf(eleven, p);
    expect([page.rows.length, page.first, page.last, page.pageCount, page.total]).toEqual([n, first, last, pages, 11]);
  });
  it('an empty list is one page', () => {
    expect(pageOf([], 3)).toMatchObject({ page: 1, pageCount: 1, rows: [] });
  });
});

describe('row labels and annotation', () => {
  it.each([
    [{ table_number: 4, type: 'cafe' }, 'Table 4'],
    [{ type: 'Takeaway' }, 'Takeaway'],
    [{ type: 'delivery' }, 'Delivery'],
    [{ type: 'cafe' }, ''],
  ])('place of %o is %s', (o, label) => expect(placeLabel(o)).toBe(label));

  it('fills missing item names from the menu under every id and annotates the organization', () => {
    const names = menuNameMap([{ id: 'm1', remote_id: 'r1', name: ' Tibs ' }, { id: 'm2', name: '  ' }, null]);
    const [o] = annotateOrders({ remote_id: ' org-9 ', name: 'Nine' }, [{ id: 'o', items: [{ menu_item_id: 'r1' }, { menu_item_id: 'm2' }, { name: 'Own' }] }], names);
    expect(o.__orgId).toBe('org-9');
    expect(o.__orgName).toBe('Nine');
    expect(o.items.map((i: Record<string, unknown>) => i.menu_item_name ?? i.name ?? null)).toEqual(['Tibs', null, 'Own']);
  });

  it('notes stay beside their lines when the list holds entries that are not items', () => {
    expect(lineNotes({ items: [null, { name: 'Tibs' }, 'x', { name: 'Shiro', note: ' no onion ' }] })).toEqual(['', 'no onion']);
    expect(lineNotes({ items: 'none' })).toEqual([]);
  });

  it('the add-items path needs both ids', () => {
    expect(addItemsPath({ __orgId: 'org 1', id: 'o1' })).toBe('/dashboard/organizations/org%201/orders/o1/add-items');
    expect(addItemsPath({ organization_id: 'o', id: '' })).toBeNull();
    expect(addItemsPath({ id: 'o1' })).toBeNull();
  });
});
