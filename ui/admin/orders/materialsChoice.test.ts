// The chosen quantities of delivery ware: tallies from odd lines, changed, summary and the
// picker's quantity rules.
import { describe, expect, it } from 'vitest';
import {
  addableItems,
  availableFor,
  chosenChanged,
  chosenFromLines,
  chosenItemIds,
  chosenSummary,
  locationName,
  setChosenQuantity,
  tallyLines,
  type ChoiceConfig,
} from './materialsChoice';
import { refusalText } from './materialsReturn';

const line = (inventory_item_id: unknown, item_name: string, qty_sent: unknown, qty_returned: unknown = 0, qty_lost: unknown = 0) => ({
  id: `${String(inventory_item_id)}-${item_name}-${String(qty_sent)}`,
  inventory_item_id,
  item_name,
  qty_sent,
  qty_returned,
  qty_lost,
});

const config: ChoiceConfig = {
  location: { name: 'Ware cupboard' },
  items: [
    { inventory_item_id: 'inv-plate', name: 'Plate', on_shelf: 40 },
    { inventory_item_id: 'inv-bowl', name: 'Bowl', on_shelf: 3 },
    { inventory_item_id: 'inv-tray', name: 'Tray', on_shelf: 0 },
  ],
};

describe('chosen from lines', () => {
  const cases: [string, unknown, Record<string, number>][] = [
    ['not a list', { a: 1 }, {}],
    ['null', null, {}],
    ['lines of one item add up', [line('inv-plate', 'Plate', 2), line('inv-plate', 'Plate', '3', 1)], { 'inv-plate': 5 }],
    ['lines without an item or sent 0 are skipped', [line('', 'X', 2), line(null, 'Y', 1), line('inv-bowl', 'Bowl', 0)], {}],
    ['odd counts read as whole pieces', [line('inv-bowl', 'Bowl', 2.4), line('inv-cup', 'Cup', 'abc'), 7, null], { 'inv-bowl': 2 }],
  ];
  for (const [name, lines, chosen] of cases) it(name, () => expect(chosenFromLines(lines)).toEqual(chosen));

  it('tallies what came back or was lost, named by the first line', () => {
    const tally = tallyLines([line('inv-bowl', 'Bowl', 4, 2, 1), line('inv-bowl', 'Big bowl', 1)]);
    expect([...tally]).toEqual([['inv-bowl', { name: 'Bowl', sent: 5, settled: 3 }]]);
  });
});

describe('changed', () => {
  const lines = [line('inv-plate', 'Plate', 2)];
  const cases: [string, Record<string, number>, boolean][] = [
    ['same as sent', { 'inv-plate': 2 }, false],
    ['one more', { 'inv-plate': 3 }, true],
    ['an item dropped from the choice counts 0', {}, true],
    ['a new item at 0 changes nothing', { 'inv-plate': 2, 'inv-bowl': 0 }, false],
    ['a new item', { 'inv-plate': 2, 'inv-bowl': 1 }, true],
  ];
  for (const [name, draft, changed] of cases) it(name, () => expect(chosenChanged(draft, lines)).toBe(changed));
});

describe('summary', () => {
  const cases: [string, Record<string, number>, ChoiceConfig | null, unknown, { text: string; count: number }][] = [
    ['nothing chosen', {}, config, [], { text: '', count: 0 }],
    ['names from the configuration, zeros left out', { 'inv-plate': 2, 'inv-bowl': 0, 'inv-tray': 1 }, config, [], { text: '2 Plate, 1 Tray', count: 3 }],
    ['else from the lines, else "item"', { 'inv-cup': 1, 'inv-x': 2 }, null, [line('inv-cup', 'Cup', 1)], { text: '1 Cup, 2 item', count: 3 }],
  ];
  for (const [name, draft, cfg, lines, summary] of cases) it(name, () => expect(chosenSummary(draft, cfg, lines)).toEqual(summary));
});

describe('the picker rules', () => {
  // An order that has 4 bowls out, of which 2 came back.
  const tally = tallyLines([line('inv-bowl', 'Bowl', 4, 2)]);
  const cases: [string, Record<string, number>, string, number, Record<string, number>][] = [
    ['a new item at 0 leaves the choice', { 'inv-bowl': 4, 'inv-plate': 1 }, 'inv-plate', 0, { 'inv-bowl': 4 }],
    ['a new item goes up', { 'inv-bowl': 4 }, 'inv-plate', 2, { 'inv-bowl': 4, 'inv-plate': 2 }],
    ['a sent item is lowered', { 'inv-bowl': 4 }, 'inv-bowl', 3, { 'inv-bowl': 3 }],
    ['not below what came back', { 'inv-bowl': 4 }, 'inv-bowl', 1, { 'inv-bowl': 2 }],
    ['a sent item set below 0 stays at what came back', { 'inv-bowl': 4 }, 'inv-bowl', -3, { 'inv-bowl': 2 }],
  ];
  for (const [name, draft, id, q, next] of cases) it(name, () => expect(setChosenQuantity(draft, id, q, tally)).toEqual(next));

  it('a sent item with nothing back can be set to 0 and stays listed for the service', () => {
    const fresh = tallyLines([line('inv-plate', 'Plate', 2)]);
    expect(setChosenQuantity({ 'inv-plate': 2 }, 'inv-plate', 0, fresh)).toEqual({ 'inv-plate': 0 });
    expect(chosenItemIds({ 'inv-plate': 0 }, fresh)).toEqual([]);
  });

  it('chips in the choice order; an item back in full stays as a chip', () => {
    const t = tallyLines([line('inv-tray', 'Tray', 1, 1), line('inv-plate', 'Plate', 2)]);
    expect(chosenItemIds({ 'inv-plate': 2, 'inv-tray': 1, 'inv-cup': 0 }, t)).toEqual(['inv-plate', 'inv-tray']);
  });

  it('addable: not chosen, on the shelf, matching the trimmed term', () => {
    const names = (draft: Record<string, number>, term?: string) => addableItems(config, draft, new Map(), term).map((i) => i.name);
    expect(names({})).toEqual(['Plate', 'Bowl']);
    expect(names({ 'inv-plate': 1 })).toEqual(['Bowl']);
    expect(names({}, '  BO ')).toEqual(['Bowl']);
    expect(names({}, 'tray')).toEqual([]);
  });

  it('available is the shelf plus what the order has; the location has a fallback name', () => {
    expect(availableFor('inv-bowl', config, tally)).toBe(7);
    expect(availableFor('inv-cup', config, tally)).toBe(0);
    expect([locationName(config), locationName(null), locationName({ location: { name: ' ' }, items: [] })]).toEqual([
      'Ware cupboard',
      'Delivery ware',
      'Delivery ware',
    ]);
  });
});

describe('refusal text', () => {
  const body = Object.assign(new Error('Request failed with status code 409'), { isAxiosError: true, response: { data: { message: 'Order not found locally' } } });
  const bare = Object.assign(new Error('Network Error'), { isAxiosError: true });
  const cases: [string, unknown, string][] = [
    ['the body text first', body, 'Order not found locally'],
    ["the service's own text", new Error(' Only 1 Bowl still out on this order '), 'Only 1 Bowl still out on this order'],
    ['a bare transport error', bare, 'Could not record the return'],
    ['not an error', 'boom', 'Could not record the return'],
    ['an empty message', new Error('  '), 'Could not record the return'],
  ];
  for (const [name, error, text] of cases) it(name, () => expect(refusalText(error, 'Could not record the return')).toBe(text));
});
