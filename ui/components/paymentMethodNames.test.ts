import { describe, expect, it } from 'vitest';
import { methodName, methodNamesOfAnswer } from './paymentMethodNames';

const answer = {
  data: {
    data: {
      payment_methods: [
        { name: 'cbe', display_name: 'CBE Birr', is_active: true },
        { name: 'telebirr', display_name: 'telebirr', is_active: true },
        { name: 'old_card', display_name: 'Card (old)', is_active: false },
        { id: 7, display_name: 'Awash Bank' },
        { name: 'bare' },
      ],
    },
  },
};

describe('payment method names', () => {
  const names = methodNamesOfAnswer(answer);
  it.each([
    ['the display name, not the key', 'cbe', 'CBE Birr'],
    ['a key in other letter case', 'CBE', 'CBE Birr'],
    ['the display name as the branch wrote it', 'telebirr', 'telebirr'],
    ['an inactive method keeps its name', 'old_card', 'Card (old)'],
    ['a method known by its id', 7, 'Awash Bank'],
    ['a key without a display name reads as words', 'bare', 'Bare'],
    ['an unknown key reads as words', 'mobile_money', 'Mobile money'],
    ['no key', '', 'Unknown'],
    ['not a key', null, 'Unknown'],
  ])('%s', (_, key, want) => expect(methodName(key, names)).toBe(want));

  it('reads an answer that is no list as no names', () => {
    expect(methodNamesOfAnswer(null).size).toBe(0);
    expect(methodNamesOfAnswer({ data: 'junk' }).size).toBe(0);
  });
});
