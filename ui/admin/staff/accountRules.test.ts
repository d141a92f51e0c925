// The staff pages' own checks, before anything is sent.
import { describe, expect, it } from 'vitest';
import {
  LAST_ADMIN_REFUSED,
  OWN_DELETE_REFUSED,
  OWN_ROLE_REFUSED,
  OWN_STATE_REFUSED,
  accountChangeRefusal,
  checkAccount,
  checkPasswordChange,
  checkProfile,
  type AccountDraft,
} from './accountRules';
import { USERNAME_REFUSED } from '../../services/textRules';

const ROLES = ['admin', 'cashier', 'waiter'];
const admin = { id: 'u-admin', username: 'admin', role: 'admin', is_active: 1 };
const second = { id: 'u-second', username: 'second', role: 'admin', is_active: 0 };
const cashier = { id: 'u-cashier', username: 'Cashier', role: 'cashier', is_active: 1 };
const ACCOUNTS = [admin, second, cashier];
const GOOD: AccountDraft = { username: '  meron ', full_name: ' Meron  Tesfaye ', phone: ' +251 911-22 ', role: 'cashier', password: '', pin: '5678' };

describe('checkAccount', () => {
  const CASES: [string, Partial<AccountDraft>, 'create' | 'edit', string, string][] = [
    ['no username', { username: '   ' }, 'create', 'username', 'Username is required'],
    ['a taken username, other case and blanks', { username: ' CASHIER ' }, 'create', 'username', 'Username is already taken'],
    ['a line break in the username', { username: 'mer\non' }, 'create', 'username', 'Username must not contain control characters'],
    ['a long username', { username: 'x'.repeat(61) }, 'create', 'username', 'Username is too long (at most 60 characters)'],
    ['a blank inside the username', { username: 'meron t' }, 'create', 'username', USERNAME_REFUSED],
    ['an emoji in the username', { username: 'meron😀' }, 'create', 'username', USERNAME_REFUSED],
    ['a slash in the username', { username: 'meron/2' }, 'create', 'username', USERNAME_REFUSED],
    ['no full name', { full_name: '' }, 'create', 'full_name', 'Full name is required'],
    ['a tab in the full name', { full_name: 'Meron\tT' }, 'edit', 'full_name', 'Full name must not contain control characters'],
    ['a long full name', { full_name: 'x'.repeat(121) }, 'create', 'full_name', 'Full name is too long (at most 120 characters)'],
    ['letters in the phone', { phone: '0911 abc' }, 'create', 'phone', 'Phone may only hold digits, spaces and + - ( )'],
    ['an emoji in the phone', { phone: '0911 📞' }, 'create', 'phone', 'Phone may only hold digits, spaces and + - ( )'],
    ['a phone of signs only', { phone: '+-()' }, 'create', 'phone', 'Phone must contain digits'],
    ['a long phone', { phone: '1'.repeat(41) }, 'create', 'phone', 'Phone is too long (at most 40 characters)'],
    ['no role', { role: '' }, 'create', 'role', 'Choose a role'],
    ['a PIN of three digits', { pin: '123' }, 'create', 'pin', 'PIN must be 4 digits'],
    ['a PIN with a letter', { pin: '12a4' }, 'edit', 'pin', 'PIN must be 4 digits'],
    ['a short password', { password: 'abc' }, 'create', 'password', 'Password must have at least 4 characters'],
    ['no secret at all', { pin: '', password: '' }, 'create', 'password', 'A password or a PIN is required'],
    ['own role', { username: 'admin', role: 'cashier' }, 'edit', 'role', OWN_ROLE_REFUSED],
  ];

  it.each(CASES)('refuses %s, naming the field', (_name, change, mode, field, message) => {
    const target = mode === 'edit' ? (change.username === 'admin' ? admin : cashier) : null;
    const draft = { ...GOOD, ...(mode === 'edit' && !change.username ? { username: String(target!.username) } : {}), ...change };
    const { errors, payload } = checkAccount(draft, { target, me: admin, accounts: ACCOUNTS, roles: ROLES });
    expect(payload).toBeNull();
    expect(errors).toEqual({ [field]: message });
  });

  it('sends trimmed texts, and on an edit leaves empty secrets out', () => {
    const created = checkAccount(GOOD, { target: null, me: admin, accounts: ACCOUNTS, roles: ROLES });
    expect(created.payload).toEqual({ username: 'meron', full_name: 'Meron  Tesfaye', phone: '+251 911-22', role: 'cashier', pin: '5678' });
    const edited = checkAccount({ ...GOOD, username: 'cashier', pin: '' }, { target: cashier, me: admin, accounts: ACCOUNTS, roles: ROLES });
    expect(edited.payload).toEqual({ username: 'cashier', full_name: 'Meron  Tesfaye', phone: '+251 911-22', role: 'cashier' });
  });
});

describe('accountChangeRefusal', () => {
  const soleAdmin = [admin, cashier];
  const owner = { id: 'u-owner', role: 'owner' };
  // [case, who acts, target, change, accounts, refusal]
  const CASES: [string, { id: string }, typeof admin, Parameters<typeof accountChangeRefusal>[2], typeof ACCOUNTS, string | null][] = [
    ['own delete', admin, admin, { deleting: true }, ACCOUNTS, OWN_DELETE_REFUSED],
    ['own role', admin, admin, { role: 'cashier' }, ACCOUNTS, OWN_ROLE_REFUSED],
    ['own role unchanged', admin, admin, { role: 'admin' }, ACCOUNTS, null],
    ['own state', admin, admin, { active: false }, ACCOUNTS, OWN_STATE_REFUSED],
    ['another account turned off', admin, cashier, { active: false }, ACCOUNTS, null],
    ['an inactive administrator deleted', admin, second, { deleting: true }, ACCOUNTS, null],
    ['the last active administrator demoted', owner, admin, { role: 'waiter' }, soleAdmin, LAST_ADMIN_REFUSED],
    ['the last active administrator deleted', owner, admin, { deleting: true }, soleAdmin, LAST_ADMIN_REFUSED],
    ['the last active administrator turned off', owner, admin, { active: false }, soleAdmin, LAST_ADMIN_REFUSED],
    ['an administrator deleted while another is active', owner, admin, { deleting: true }, [...soleAdmin, { ...second, is_active: 1 }], null],
  ];

  it.each(CASES)('%s', (_name, me, target, change, accounts, expected) => {
    expect(accountChangeRefusal(me, target, change, accounts)).toBe(expected);
  });
});

describe('profile and password', () => {
  it('checks the names', () => {
    expect(checkProfile({ full_name: ' Dawit  H ', username: ' dawit ' })).toEqual({ errors: {}, value: { full_name: 'Dawit  H', username: 'dawit' } });
    expect(checkProfile({ full_name: 'Dawit', username: 'ዳዊት.h_2-b' }).errors).toEqual({});
    expect(checkProfile({ full_name: 'Dawit', username: 'dawit h' }).errors).toEqual({ username: USERNAME_REFUSED });
    // A name an older rule let in may be kept, not newly chosen.
    expect(checkProfile({ full_name: 'Dawit', username: 'dawit h' }, 'dawit h').errors).toEqual({});
    expect(checkProfile({ full_name: '', username: 'a\u0007' }).errors).toEqual({
      full_name: 'Full name is required',
      username: 'Username must not contain control characters',
    });
  });

  const CASES: [string, { current: string; next: string; repeat: string }, Record<string, string>][] = [
    ['no current password', { current: '', next: 'newpass', repeat: 'newpass' }, { current: 'Current password is required' }],
    ['a short new password', { current: 'old1', next: 'abc', repeat: 'abc' }, { next: 'New password must have at least 4 characters' }],
    ['the same password again', { current: 'old1', next: 'old1', repeat: 'old1' }, { next: 'New password must differ from the current one' }],
    ['two different new passwords', { current: 'old1', next: 'newpass', repeat: 'newpas' }, { repeat: 'The new passwords do not match' }],
    ['a good change', { current: 'old1', next: 'newpass', repeat: 'newpass' }, {}],
  ];
  it.each(CASES)('password change: %s', (_name, draft, errors) => {
    expect(checkPasswordChange(draft)).toEqual(errors);
  });
});
