// Which rows a window over a list of cards draws.
import { describe, expect, it } from 'vitest';
import { windowOf } from './windowedRows';

describe('windowOf', () => {
  const rows = [100, 200, 100, 300, 100];
  const cases: [string, number, number, { start: number; end: number; padTop: number; padBottom: number }][] = [
    ['the top of the list', 0, 250, { start: 0, end: 2, padTop: 0, padBottom: 500 }],
    ['inside the second row', 150, 160, { start: 1, end: 2, padTop: 100, padBottom: 500 }],
    ['an edge between rows', 300, 400, { start: 2, end: 3, padTop: 300, padBottom: 400 }],
    ['the end of the list', 650, 2000, { start: 3, end: 5, padTop: 400, padBottom: 0 }],
    ['past the end', 5000, 6000, { start: 5, end: 5, padTop: 800, padBottom: 0 }],
  ];
  for (const [name, top, bottom, want] of cases) it(name, () => expect(windowOf(rows, top, bottom)).toEqual(want));
  it('an empty list', () => expect(windowOf([], 0, 100)).toEqual({ start: 0, end: 0, padTop: 0, padBottom: 0 }));
});
