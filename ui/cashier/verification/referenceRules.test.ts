// The reference formats, the check vocabulary and the FT date rule, as tables of cases.
import { describe, expect, it } from 'vitest';
import {
  REFERENCE_FORMATS,
  VERIFICATION_STATUS_STYLES,
  checkHeadline,
  checkNeedsFix,
  checkShortLabel,
  isRetryingCheck,
  maskAccount,
  normalizeReference,
  referenceDateError,
  referenceFormatError,
  verificationCheckOf,
  verificationProviderOf,
  verificationSeverity,
  verificationStatusStyle,
} from './referenceRules';

const method = (verification_provider: unknown) => ({ id: 'm', name: 'm', verification_provider });
const chars = (n: number, head = '') => head + 'A1B2C3D4E5F6G7H8J9K0L1M2N3P4Q5'.slice(0, n - head.length);

describe('reference formats', () => {
  it('accepts exactly each provider bounds', () => {
    const cases: [string, string, boolean][] = [
      ['telebirr', chars(9), false],
      ['telebirr', chars(10), true],
      ['telebirr', chars(11), false],
      ['cbe', chars(11, 'FT'), false],
      ['cbe', chars(12, 'FT'), true],
      ['cbe', chars(14), false],
      ['cbe', chars(15), true],
      ['cbe', chars(25), true],
      ['cbe', chars(26), false],
      ['dashen', chars(15), false],
      ['dashen', chars(16), true],
      ['dashen', chars(17), false],
      ['abyssinia', chars(7), false],
      ['abyssinia', chars(8), true],
      ['abyssinia', chars(20), true],
      ['abyssinia', chars(21), false],
      ['mpesa', chars(7), false],
      ['mpesa', chars(8), true],
      ['mpesa', chars(14), true],
      ['mpesa', chars(15), false],
    ];
    for (const [provider, ref, ok] of cases) {
      expect(ref.length).toBeGreaterThan(0);
      const error = referenceFormatError(method(provider), ref);
      expect(error === null, `${provider} ${ref} (${ref.length})`).toBe(ok);
      if (!ok) {
        const f = REFERENCE_FORMATS.find((x) => x.key === provider)!;
        expect(error).toBe(`Doesn't look like a ${f.label} reference. ${f.hint}.`);
      }
    }
  });

  it('normalises references typed in any case with blanks and dashes', () => {
    expect(normalizeReference('ft 25 295-zq8k1')).toBe('FT25295ZQ8K1');
    expect(normalizeReference(' ce12\tabc-3d4\n')).toBe('CE12ABC3D4');
    expect(normalizeReference(null)).toBe('');
    expect(referenceFormatError(method('cbe'), 'ft 25 295-zq8k1')).toBeNull();
    expect(referenceFormatError(method('cbe'), 'FT25295ZQ8K')).toBe(
      "Doesn't look like a CBE reference. FT + 10 characters, or the 15–25 character code on the receipt.",
    );
    expect(referenceFormatError(method('telebirr'), '  - ')).toBeNull();
  });

  it('checks no reference for a method without a known provider', () => {
    for (const p of ['cash', '', null, undefined, 42, 'toString', 'constructor', { key: 'cbe' }]) {
      expect(verificationProviderOf(method(p)), String(p)).toBeNull();
      expect(referenceFormatError(method(p), 'nonsense!'), String(p)).toBeNull();
    }
    expect(verificationProviderOf(null)).toBeNull();
    expect(referenceFormatError('telebirr' as never, 'x')).toBeNull();
    // Settings typed by hand: the provider key in another case or with blanks is the same provider.
    expect(verificationProviderOf(method(' Telebirr '))).toBe('telebirr');
  });
});

describe('the FT date rule', () => {
  // Local times, so the cases hold in any time zone. Day 295 of 2025 is 22 October.
  const at = (month: number, day: number, hour: number, year = 2025) => new Date(year, month - 1, day, hour).toISOString();

  it('warns when the reference date lies more than 36 hours from the payment', () => {
    expect(referenceDateError('FT25295ZQ8K1', at(10, 23, 10))).toBeNull(); // 34 h
    const late = referenceDateError('FT25295ZQ8K1', at(10, 23, 13)); // 37 h
    expect(late).toMatch(/^The date inside this reference is .*2025\. References from the payment day start FT25296\.$/);
    expect(late).toContain(new Date(2025, 9, 22).toLocaleDateString(undefined, { month: 'short' }));
    // Either direction: a reference dated two days after the payment.
    expect(referenceDateError('FT25297ZQ8K1', at(10, 22, 10))).toMatch(/start FT25295\.$/);
    expect(referenceDateError('ft 25 295-zq8k1', at(10, 22, 23))).toBeNull();
  });

  it('refuses day 0 and 367, runs day 366 of a common year into the next, and ignores other forms', () => {
    const notADay = 'The date part of this reference is not a real day.';
    expect(referenceDateError('FT25000ABCDE', at(1, 1, 10))).toBe(notADay);
    expect(referenceDateError('FT25367ABCDE', at(1, 1, 10))).toBe(notADay);
    // 2025 has 365 days: its day 366 is 1 January 2026.
    expect(referenceDateError('FT25366ABCDE', at(1, 1, 12, 2026))).toBeNull();
    expect(referenceDateError('FT25366ABCDE', at(12, 31, 9))).toBeNull();
    expect(referenceDateError('FT25366ABCDE', at(12, 30, 9))).toMatch(/2026\. References from the payment day start FT25364\.$/);
    // 2024 is a leap year: day 366 is its own 31 December.
    expect(referenceDateError('FT24366ABCDE', at(12, 31, 9, 2024))).toBeNull();
    for (const ref of ['CE12ABC3D4', 'FT2529ZQ8K1', 'XFT25295ZQ8K1', '', null]) expect(referenceDateError(ref, at(1, 1, 1)), String(ref)).toBeNull();
  });

  it('compares with now without a payment time and is off for an unreadable one', () => {
    const now = () => new Date(2025, 9, 23, 13);
    expect(referenceDateError('FT25295ZQ8K1', null, now)).toMatch(/start FT25296\.$/);
    expect(referenceDateError('FT25295ZQ8K1', undefined, () => new Date(2025, 9, 23, 10))).toBeNull();
    for (const bad of ['yesterday', 'not a time', {}, Number.NaN]) expect(referenceDateError('FT25295ZQ8K1', bad, now), String(bad)).toBeNull();
  });
});

describe('check statuses', () => {
  const STATUSES = Object.keys(VERIFICATION_STATUS_STYLES);
  const check = (status: unknown, extra: Record<string, unknown> = {}) => verificationCheckOf({ id: 'c', status, provider_label: 'Telebirr', ...extra })!;
  const retrying = check('pending', { attempts: 2, max_attempts: 5, reason: 'not found yet', editable: true });

  it('gives every status its severity, headline and short label', () => {
    const table: [string, number, string, string, string][] = [
      ['pending', 2, 'wait', 'Checking with the bank…', 'Checking with the bank…'],
      ['verified', 1, 'ok', 'Receipt matches the bill', 'Receipt matches the bill'],
      ['overpaid', 1, 'ok', 'Receipt is for more than the bill', 'Receipt is for more than the bill'],
      ['approved', 1, 'ok', 'Approved by the owner', 'Approved by the owner'],
      ['rejected', 3, 'bad', 'Rejected by the owner', 'Rejected by the owner'],
      ['amount_mismatch', 4, 'warn', 'Receipt is for less than the bill', 'Short'],
      ['not_found', 4, 'warn', 'Telebirr has no receipt for this reference', 'Not found'],
      ['invalid', 4, 'warn', "This reference couldn't be checked", 'Invalid'],
      ['wrong_receiver', 5, 'bad', 'The money went to a different account', 'Wrong account'],
      ['duplicate', 5, 'bad', 'This reference was already used', 'Duplicate'],
      ['old_receipt', 5, 'bad', 'The receipt is older than the order', 'Old receipt'],
      ['escalated', 1, 'wait', 'escalated', 'escalated'],
    ];
    expect(table.slice(0, -1).map((r) => r[0]).sort()).toEqual([...STATUSES].sort());
    for (const [status, severity, tone, title, short] of table) {
      expect(verificationSeverity(status), status).toBe(severity);
      expect(checkHeadline(check(status)), status).toEqual({ tone, title });
      expect(checkShortLabel(check(status)), status).toBe(short);
    }
    expect([null, undefined, '', 7].map(verificationSeverity)).toEqual([0, 0, 0, 0]);
    expect(checkHeadline(check('not_found', { provider_label: null })).title).toBe('The bank has no receipt for this reference');
    expect(checkHeadline(null)).toEqual({ tone: 'wait', title: '—' });
  });

  it('knows a retrying check: pending, tried, with a reason', () => {
    expect(isRetryingCheck(retrying)).toBe(true);
    expect(checkShortLabel(retrying)).toBe('Not found · retrying');
    expect(checkHeadline(retrying)).toEqual({ tone: 'warn', title: 'Telebirr has no receipt for this reference yet' });
    expect(checkHeadline({ ...retrying, provider_label: null }).title).toBe('The bank has no receipt for this reference yet');
    for (const other of [{ attempts: 0 }, { reason: null }, { reason: '  ' }, { status: 'not_found' }]) {
      expect(isRetryingCheck({ ...retrying, ...other }), JSON.stringify(other)).toBe(false);
    }
  });

  it('needs a fix when editable and wrong or retrying', () => {
    const fixable = ['not_found', 'invalid', 'wrong_receiver', 'duplicate', 'old_receipt', 'amount_mismatch'];
    for (const s of [...STATUSES, 'escalated']) {
      expect(checkNeedsFix(check(s, { editable: true })), s).toBe(fixable.includes(s));
      expect(checkNeedsFix(check(s, { editable: false })), s).toBe(false);
    }
    expect(checkNeedsFix(retrying)).toBe(true);
    expect(checkNeedsFix({ ...retrying, editable: false })).toBe(false);
    expect(checkNeedsFix(null)).toBe(false);
  });

  it('knows the chip styles of the known statuses only', () => {
    expect(verificationStatusStyle(' Verified ')).toEqual(VERIFICATION_STATUS_STYLES.verified);
    for (const s of ['escalated', '', null, 'constructor', '__proto__', 'toString']) expect(verificationStatusStyle(s), String(s)).toBeNull();
  });

  it('masks account numbers to their last four', () => {
    expect([maskAccount('123'), maskAccount('1000123456'), maskAccount('1234'), maskAccount(null), maskAccount(''), maskAccount(12345)]).toEqual([
      '123',
      '…3456',
      '1234',
      '',
      '',
      '…2345',
    ]);
  });
});

describe('a check from the cloud', () => {
  it('is normalised without throwing, whatever arrives', () => {
    for (const raw of [null, undefined, 'text', 5, [], true]) expect(verificationCheckOf(raw), String(raw)).toBeNull();
    expect(verificationCheckOf({})).toMatchObject({
      id: '',
      reference: '',
      status: '',
      attempts: 0,
      max_attempts: null,
      editable: false,
      provider_amount: null,
      duplicate_of_orders: [],
      payments: [],
    });
    const c = verificationCheckOf({
      id: 7,
      reference: 'ce12 abc-3d4',
      status: 'NOT_FOUND',
      attempts: '2',
      max_attempts: -1,
      editable: 'yes',
      provider_amount: '120.5',
      expected_amount: 'many',
      duplicate_of_orders: [12, '13', null, { n: 1 }, ' '],
      payments: [null, { id: 'p1', amount: 120, reference_history: [{ reference: 'OLD1', changed_by_name: 'Dawit' }, { reference: '' }, 'x'] }],
    })!;
    expect(c).toMatchObject({
      id: '7',
      reference: 'CE12ABC3D4',
      status: 'not_found',
      attempts: 2,
      max_attempts: null,
      editable: false,
      provider_amount: 120.5,
      expected_amount: null,
      duplicate_of_orders: ['12', '13'],
    });
    expect(c.payments).toEqual([
      { id: 'p1', order_number: null, till_code: null, till_order_number: null, amount: 120, paid_at: null, reference_history: [{ reference: 'OLD1', changed_by_name: 'Dawit' }] },
    ]);
  });
});
