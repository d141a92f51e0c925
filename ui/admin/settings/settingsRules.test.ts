// The role look-back map as the roles page reads and writes it, and the payment method form's
// own refusals.
import { describe, expect, it } from 'vitest';
import { lookbackLabel, parseLookbackMap, roleLookbackDays, withRoleLookback } from './lookbackRules';
import { checkPaymentMethod, draftOf } from './PaymentMethodsPage';

describe('role look-back', () => {
  it.each([
    ['no setting: each account its own', null, 'cashier', 'account'],
    ['no setting, even for admins', null, 'admin', 'account'],
    ['unreadable text', 'not json', 'waiter', 'account'],
    ['a list instead of a map', '[3]', 'cashier', 'account'],
    ['empty map', '{}', 'cashier', 1],
    ['a fraction counts whole days', '{"cashier":2.7}', 'cashier', 2],
    ['a negative fraction is no limit', '{"cashier":-0.5}', 'cashier', null],
    ['a number of days', '{"cashier":3}', 'cashier', 3],
    ['a text number', '{"cashier":"2"}', 'cashier', 2],
    ['negative is no limit', '{"waiter":-1}', 'waiter', null],
    ['admins always unlimited', '{"admin":2}', 'admin', null],
    ['owners always unlimited', '{"owner":0}', 'owner', null],
    ['zero is today only', '{"cafe_waiter":0}', 'cafe_waiter', 0],
  ])('%s', (_label, text, role, days) => {
    expect(roleLookbackDays(parseLookbackMap(text), role)).toBe(days);
  });

  it('writes no limit as -1 and whole days, keeping the other roles', () => {
    expect(withRoleLookback({ cashier: 1 }, 'waiter', null)).toEqual({ cashier: 1, waiter: -1 });
    expect(withRoleLookback({ cashier: 1 }, 'cashier', 4.7)).toEqual({ cashier: 4 });
    expect(withRoleLookback({}, 'cashier', -3)).toEqual({ cashier: 0 });
    expect(withRoleLookback(null, 'cashier', 2)).toEqual({ cashier: 2 });
    expect(['account' as const, null, 0, 1, 5].map(lookbackLabel)).toEqual(["Each account's own", 'No limit', 'Today only', '1 previous business day', '5 previous business days']);
  });
});

describe('payment method form', () => {
  const draft = { name: 'awash', display_name: 'Awash', description: '', is_active: true, verification_provider: null, pay_to: '', account_number: '' };
  const others = [{ id: 'pm-cash', name: 'cash' }];
  it.each([
    ['a good new method', draft, true, {}],
    ['a taken key name', { ...draft, name: 'cash' }, true, { name: 'A payment method named cash already exists' }],
    ['an upper-case key', { ...draft, name: 'Awash' }, true, { name: expect.stringMatching(/lower case/) }],
    ['no display name', { ...draft, display_name: '  ' }, true, { display_name: 'Display name is required' }],
    ['an edit never checks the fixed key', { ...draft, name: 'cash' }, false, {}],
  ])('%s', (_label, d, creating, errors) => {
    expect(checkPaymentMethod(d, others, creating)).toEqual(errors);
  });
});

describe('payment method form opened on a stored method', () => {
  it.each([
    ['a provider typed by hand', { verification_provider: ' Telebirr', verification_config: { pay_to: 'Café', account_number: '0911' } }, 'telebirr', 'Café', '0911'],
    ['the config as JSON text', { verification_provider: 'cbe', verification_config: '{"pay_to":"Café","account_number":"1000"}' }, 'cbe', 'Café', '1000'],
    ['unreadable config text', { verification_provider: 'cbe', verification_config: '{pay_to' }, 'cbe', '', ''],
    ['a provider no screen checks', { verification_provider: 'paypal', verification_config: null }, null, '', ''],
  ])('%s', (_label, fields, provider, payTo, account) => {
    expect(draftOf({ id: 'pm-1', name: 'm', display_name: 'M', ...fields })).toMatchObject({ verification_provider: provider, pay_to: payTo, account_number: account });
  });
});
