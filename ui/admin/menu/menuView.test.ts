// The menu page's list: search, category and availability filters, pages of 50, and what a failed
// change tells the admin.
import { describe, expect, it } from 'vitest';
import { localFailure } from '../../data/apiClient';
import { toMenuItem } from '../../services/menu';
import { changeFailure, filterMenuItems, pageCount, pageOf, type ItemFilter } from './menuView';

const categories = [
  { id: 'cat-hot', name: 'Hot Drinks' },
  { id: 'cat-food', name: 'Food' },
];
const items = [
  toMenuItem({ id: 'a', name: 'Spiced  Tea', category_id: 'cat-hot', sku: 'TEA-1', is_available: true }),
  toMenuItem({ id: 'b', name: 'Macchiato', category: 'hot drinks', barcode: '4000', is_available: 0 }),
  toMenuItem({ id: 'c', name: 'Firfir', category_id: 'cat-food', is_available: 1 }),
];

describe('the item list', () => {
  const cases: [Partial<ItemFilter>, string[]][] = [
    [{}, ['a', 'b', 'c']],
    [{ search: ' spiced tea ' }, ['a']],
    [{ search: 'tea-1' }, ['a']],
    [{ search: '400' }, ['b']],
    [{ search: 'tea fir' }, []],
    [{ categoryId: 'cat-hot' }, ['a', 'b']],
    [{ availability: 'available' }, ['a', 'c']],
    [{ availability: 'unavailable', categoryId: 'cat-hot' }, ['b']],
  ];
  it.each(cases)('filter %j', (filter, ids) => {
    const full: ItemFilter = { search: '', categoryId: 'all', availability: 'all', ...filter };
    expect(filterMenuItems(items, categories, full).map((i) => i.id)).toEqual(ids);
  });

  it('pages hold 50', () => {
    const list = Array.from({ length: 101 }, (_, i) => i);
    expect([pageCount(0), pageCount(50), pageCount(101)]).toEqual([1, 1, 3]);
    expect(pageOf(list, 3)).toEqual([100]);
  });

  it('a refusal keeps its field and ends the change; no answer keeps it for another try', () => {
    expect(changeFailure(localFailure(409, 'A menu item named "Tea" already exists', { field: 'name' }))).toEqual({
      message: 'A menu item named "Tea" already exists',
      field: 'name',
      definite: true,
    });
    expect(changeFailure(Object.assign(new Error('socket hang up'), { code: 'ECONNRESET' }))).toMatchObject({ field: null, definite: false });
    expect(changeFailure(localFailure(503, 'The menu can only be changed while online.'))).toMatchObject({ definite: false });
  });
});
