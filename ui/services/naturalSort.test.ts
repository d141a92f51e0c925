import { describe, expect, it } from 'vitest';
import { compareNatural } from './naturalSort';

describe('compareNatural', () => {
  const cases: [unknown, unknown, -1 | 0 | 1][] = [
    ['T2', 'T10', -1],
    ['10', '9', 1],
    ['2', 2, 0],
    ['table 3', 'Table 3', 0],
    ['café', 'cafe', 0],
    ['Abebe', 'abebe', 0],
    ['A1b2', 'A1b10', -1],
    ['', 'a', -1],
    [null, '', 0],
    [undefined, 'x', -1],
    ['Sara', 'Dawit', 1],
  ];
  it.each(cases)('%j against %j gives %i', (a, b, sign) => {
    expect(Math.sign(compareNatural(a, b))).toBe(sign);
  });

  it('sorts table numbers as people read them', () => {
    expect(['10', '2', 'T1', '1', 'b', 'A'].sort(compareNatural)).toEqual(['1', '2', '10', 'A', 'b', 'T1']);
  });
});
