// The till code and the till's own order series, over the page's storage.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setPageForTests } from '../platform/page';
import { getTillCode, nextTillOrderNumber, resetTillSequenceMemory, setTillCode, tillOrderLabel, TILL_CODE_KEY } from './crossTill';

function brokenStorage(): Storage {
  const fail = () => {
    throw new Error('storage is full');
  };
  return { getItem: fail, setItem: fail, removeItem: fail, clear: fail, key: fail, length: 0 };
}

beforeEach(() => {
  localStorage.clear();
  resetTillSequenceMemory();
});
afterEach(() => setPageForTests(null));

describe('the till code', () => {
  it('keeps only 1 to 3 capital letters, trimmed and upper-cased', () => {
    const cases: [unknown, string | null][] = [
      ['ab ', 'AB'],
      [' xyz', 'XYZ'],
      ['ABCD', 'XYZ'],
      ['A1', 'XYZ'],
      ['', 'XYZ'],
      [7, 'XYZ'],
      [null, 'XYZ'],
      ['q', 'Q'],
    ];
    for (const [value, code] of cases) {
      setTillCode(value);
      expect(getTillCode(), String(value)).toBe(code);
    }
  });

  it('reads a stored value that is no code, or storage that fails, as none', () => {
    localStorage.setItem(TILL_CODE_KEY, 'ab');
    expect(getTillCode()).toBeNull();
    setPageForTests({ storage: brokenStorage(), globals: {} });
    expect(getTillCode()).toBeNull();
    expect(() => setTillCode('AB')).not.toThrow();
  });
});

describe('the till order series', () => {
  it('starts after the stored number and the numbers used here, and a new reset marker starts afresh', async () => {
    const cases: { stored: string | null; local: () => number | Promise<number>; first: number }[] = [
      { stored: null, local: () => 0, first: 1 },
      { stored: '4', local: () => 2, first: 5 },
      { stored: '4', local: async () => 9, first: 10 },
      { stored: 'x', local: () => 3, first: 4 },
      { stored: '-2', local: () => -7, first: 1 },
      {
        stored: '6',
        local: () => {
          throw new Error('no database');
        },
        first: 7,
      },
    ];
    for (const { stored, local, first } of cases) {
      localStorage.clear();
      resetTillSequenceMemory();
      if (stored !== null) localStorage.setItem('pos_till_seq:AB:-', stored);
      expect(await nextTillOrderNumber('AB', local, null), `stored ${stored}`).toBe(first);
      // Counted once a page life: the series moves on from there.
      expect(await nextTillOrderNumber('AB', () => 100, null)).toBe(first + 1);
      expect(localStorage.getItem('pos_till_seq:AB:-')).toBe(String(first + 1));
    }
    const marker = '2026-12-20T06:00:00.000Z';
    expect(await nextTillOrderNumber('AB', () => 3, marker)).toBe(4);
    expect(localStorage.getItem(`pos_till_seq:AB:${marker}`)).toBe('4');
  });

  it('gives orders taken at once, while the local numbers are still being counted, numbers of their own', async () => {
    let count!: (n: number) => void;
    const counted = new Promise<number>((resolve) => (count = resolve));
    const numbers = Promise.all([1, 2, 3].map(() => nextTillOrderNumber('AB', () => counted, null)));
    count(5);
    expect(await numbers).toEqual([6, 7, 8]);
  });

  it('keeps counting in memory when storage fails', async () => {
    setPageForTests({ storage: brokenStorage(), globals: {} });
    expect(await nextTillOrderNumber('C', () => 2, null)).toBe(3);
    expect(await nextTillOrderNumber('C', () => 2, null)).toBe(4);
  });
});

describe('the till order label', () => {
  it('is the code, a hyphen and a positive number, else none', () => {
    const cases: [Record<string, unknown> | null, string | null][] = [
      [{ till_code: 'AB', till_order_number: 12 }, 'AB-12'],
      [{ till_code: 'AB', till_order_number: '3' }, 'AB-3'],
      [{ meta: { till_code: 'C', till_order_number: 1 } }, 'C-1'],
      [{ meta: JSON.stringify({ till_code: 'C', till_order_number: 2 }) }, 'C-2'],
      [{ till_code: 'AB', till_order_number: 0 }, null],
      [{ till_code: 'AB', till_order_number: 1.5 }, null],
      [{ till_order_number: 4 }, null],
      [null, null],
    ];
    for (const [order, label] of cases) expect(tillOrderLabel(order), JSON.stringify(order)).toBe(label);
  });
});
