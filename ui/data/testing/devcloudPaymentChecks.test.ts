// devcloud's admin route that decides a payment's receipt check, as a real process: each outcome
// reaches the tills' check route, the payment's verification status follows, bad input is refused.
import Database from 'better-sqlite3';
import { beforeEach, describe, expect, it } from 'vitest';
import { httpJson } from '../../../devcloud/testing/devcloud.mjs';
import { devcloudPerFile } from './devcloudPerFile';

const cloud = devcloudPerFile();
let till: { token: string };

beforeEach(async () => {
  till = await cloud.enroll();
});

async function pushPayment(id: string, extra: Record<string, unknown> = {}) {
  const r = await cloud.api('POST', '/payments', {
    token: till.token,
    body: { id, order_id: `order-${id}`, amount: 120, payment_method: 'telebirr', status: 'pending', reference: 'ce12 abc-3d4', ...extra },
  });
  expect(r.status).toBe(201);
}

const decide = (id: string, body: unknown) => httpJson(`${cloud.origin}/__dev/payment-checks/${id}`, { method: 'POST', body });
const checkOf = async (id: string) => (await cloud.api('GET', `/payment-verifications/payments/${id}`, { token: till.token })).body.verification;
const paymentOf = async (id: string) => (await cloud.api('GET', `/payments/${id}`, { token: till.token })).body.payment;

describe('deciding a check', () => {
  it('sets each outcome with its provider fields, and the payment follows', async () => {
    const outcomes: Record<string, unknown>[] = [
      { status: 'not_found', attempts: 2, max_attempts: 5, next_attempt_at: '2026-03-14T10:00:00.000Z', reason: 'No such transaction yet' },
      { status: 'duplicate', duplicate_of_orders: [41, '42'] },
      { status: 'amount_mismatch', provider_amount: 100, expected_amount: 120, payer_name: 'Hana', payer_account: '0911223344' },
      { status: 'wrong_receiver', receiver_name: 'Other Shop', receiver_account: '1000123456', expected_receiver_name: 'Kavrel Café', expected_receiver_account: '1000987654' },
      { status: 'overpaid', provider_amount: 150, provider_date: '2026-03-14T09:10:00.000Z' },
      { status: 'invalid', editable: false },
    ];
    for (const [i, outcome] of outcomes.entries()) {
      const id = `pay-${i}`;
      await pushPayment(id);
      const answer = await cloud.decideCheck(id, outcome);
      const want = { reference: 'CE12ABC3D4', ...outcome, duplicate_of_orders: outcome.duplicate_of_orders ? ['41', '42'] : [] };
      expect(answer, outcome.status as string).toMatchObject(want);
      expect(await checkOf(id)).toMatchObject({ ...want, payments: [{ id, amount: 120 }] });
      expect((await paymentOf(id)).verification_status).toBe(outcome.status);
    }
    // Editable unless locked or told otherwise.
    expect((await checkOf('pay-0')).editable).toBe(true);
    expect((await checkOf('pay-4')).editable).toBe(false);
    expect((await checkOf('pay-5')).editable).toBe(false);
  });

  it('locks a verified reference against fixes, and keeps fields it is not given', async () => {
    await pushPayment('p-ok');
    await cloud.decideCheck('p-ok', { status: 'not_found', attempts: 1, reason: 'Not there' });
    await cloud.decideCheck('p-ok', { status: 'verified', receiver_name: 'Kavrel Café' });
    expect(await checkOf('p-ok')).toMatchObject({ status: 'verified', editable: false, attempts: 1, reason: 'Not there', receiver_name: 'Kavrel Café' });
    const fix = await cloud.api('POST', '/payment-verifications/payments/p-ok/reference', { token: till.token, body: { reference: 'CE99XYZ123' } });
    expect(fix.status).toBe(409);
  });

  it('keeps a check decided as not editable from fixes, by the cashier or by a push', async () => {
    await pushPayment('p-locked');
    await cloud.decideCheck('p-locked', { status: 'not_found', editable: false });
    const fix = await cloud.api('POST', '/payment-verifications/payments/p-locked/reference', { token: till.token, body: { reference: 'CE99XYZ123' } });
    expect(fix.status).toBe(409);
    await cloud.api('POST', '/payments', { token: till.token, body: { id: 'p-locked', order_id: 'order-p-locked', reference: 'CE99XYZ123' } });
    expect(await checkOf('p-locked')).toMatchObject({ reference: 'CE12ABC3D4', status: 'not_found', editable: false });
  });

  it('starts a fixed check over without the answer the provider gave for the earlier reference', async () => {
    await pushPayment('p-fix');
    const answered = {
      provider_amount: 120,
      receiver_name: 'Other Shop',
      receiver_account: '1000123456',
      payer_name: 'Hana',
      payer_account: '0911223344',
      provider_date: '2026-03-14T09:10:00.000Z',
    };
    await cloud.decideCheck('p-fix', { status: 'duplicate', expected_amount: 120, expected_receiver_name: 'Kavrel Café', duplicate_of_orders: [41], ...answered });
    const fix = await cloud.api('POST', '/payment-verifications/payments/p-fix/reference', {
      token: till.token,
      body: { reference: 'ce99 xyz-123', cashier_name: 'Dawit' },
    });
    expect(fix.status).toBe(200);
    const want = {
      ...Object.fromEntries(Object.keys(answered).map((k) => [k, null])),
      reference: 'CE99XYZ123',
      status: 'pending',
      editable: true,
      expected_amount: 120,
      expected_receiver_name: 'Kavrel Café',
      duplicate_of_orders: [],
      payments: [{ id: 'p-fix', reference_history: [{ reference: 'CE12ABC3D4', changed_by_name: 'Dawit' }] }],
    };
    expect(fix.body.verification).toMatchObject(want);
    expect(await checkOf('p-fix')).toMatchObject(want);
  });

  it('opens the check from the payment reference when it has none yet', async () => {
    await pushPayment('p-new');
    const db = new Database(cloud.dbFile);
    db.prepare('DELETE FROM payment_checks WHERE payment_id = ?').run('p-new');
    db.close();
    expect(await checkOf('p-new')).toBeNull();
    expect(await cloud.decideCheck('p-new', { status: 'verified' })).toMatchObject({ reference: 'CE12ABC3D4', status: 'verified', max_attempts: 5 });
    expect(await checkOf('p-new')).toMatchObject({ status: 'verified' });
  });

  it('checks a reference pushed with the order sync as one pushed alone, once however often it comes', async () => {
    const payment = (id: string, extra: Record<string, unknown>) => ({ id, order_id: `order-${id}`, amount: 90, status: 'paid', ...extra });
    const push = () =>
      cloud.api('POST', '/orders/sync', {
        token: till.token,
        body: { payments: [payment('s-mobile', { payment_method: 'telebirr', reference: 'ce12 abc-3d5' }), payment('s-cash', { payment_method: 'cash' })] },
      });
    for (let i = 0; i < 2; i++) expect((await push()).body.data.payments_persisted_ids).toEqual(['s-mobile', 's-cash']);
    expect(await checkOf('s-mobile')).toMatchObject({ reference: 'CE12ABC3D5', status: 'pending', attempts: 0 });
    expect(await paymentOf('s-mobile')).toMatchObject({ reference: 'CE12ABC3D5', verification_status: 'pending' });
    expect(await checkOf('s-cash')).toBeNull();
    const recent = (await cloud.api('GET', '/payment-verifications/recent', { token: till.token })).body.verifications as { payments: { id: string }[] }[];
    expect(recent.filter((c) => c.payments.some((p) => p.id === 's-mobile'))).toHaveLength(1);
  });

  it('shares one check among the payments of one reference batch: listed once, decided and fixed for all', async () => {
    await pushPayment('b-1', { reference_batch: 'batch-1', order_number: 11 });
    await pushPayment('b-2', { reference_batch: 'batch-1', order_number: 12, amount: 80 });
    await pushPayment('b-3', { reference_batch: 'batch-2' });
    const one = await checkOf('b-1');
    expect(await checkOf('b-2')).toMatchObject({ id: one.id, expected_amount: 200, payments: [{ id: 'b-1' }, { id: 'b-2', amount: 80 }] });
    expect((await checkOf('b-3')).id).not.toBe(one.id);
    const recent = (await cloud.api('GET', '/payment-verifications/recent', { token: till.token })).body.verifications as { id: string }[];
    expect(recent.filter((c) => c.id === one.id)).toHaveLength(1);

    await cloud.decideCheck('b-2', { status: 'not_found' });
    expect((await paymentOf('b-1')).verification_status).toBe('not_found');
    const fix = await cloud.api('POST', '/payment-verifications/payments/b-1/reference', { token: till.token, body: { reference: 'CE99XYZ123' } });
    expect(fix.body.verification).toMatchObject({ id: one.id, reference: 'CE99XYZ123', status: 'pending', payments: [{ id: 'b-1' }, { id: 'b-2' }] });
    expect(await paymentOf('b-2')).toMatchObject({ reference: 'CE99XYZ123', verification_status: 'pending' });
  });

  it('refuses bad outcomes with a clear message and changes nothing', async () => {
    await pushPayment('p-bad');
    await pushPayment('p-cash', { payment_method: 'cash', reference: undefined });
    const cases: [string, unknown, number, RegExp][] = [
      ['p-bad', { status: 'maybe' }, 400, /^status must be one of pending, verified, overpaid, approved, amount_mismatch/],
      ['p-bad', {}, 400, /^status must be one of/],
      ['p-bad', 'verified', 400, /^A check outcome object is required$/],
      ['p-bad', { status: 'verified', colour: 'green' }, 400, /^Unknown check fields: colour\./],
      ['p-bad', { status: 'not_found', attempts: -1 }, 400, /^attempts must be a whole number/],
      ['p-bad', { status: 'not_found', max_attempts: 2.5 }, 400, /^max_attempts must be a whole number/],
      ['p-bad', { status: 'amount_mismatch', provider_amount: '100' }, 400, /^provider_amount must be a number/],
      ['p-bad', { status: 'verified', editable: 'no' }, 400, /^editable must be true or false$/],
      ['p-bad', { status: 'duplicate', duplicate_of_orders: '41' }, 400, /^duplicate_of_orders must be a list/],
      ['p-bad', { status: 'duplicate', duplicate_of_orders: [41, null] }, 400, /^duplicate_of_orders must be a list/],
      ['p-bad', { status: 'not_found', next_attempt_at: 'soon' }, 400, /^next_attempt_at must be a time$/],
      ['p-bad', { status: 'verified', receiver_name: 7 }, 400, /^receiver_name must be text$/],
      ['nobody', { status: 'verified' }, 404, /^Payment not found$/],
      ['p-cash', { status: 'verified' }, 409, /no reference/],
    ];
    for (const [id, body, status, message] of cases) {
      const r = await decide(id, body);
      expect(r.status, JSON.stringify(body)).toBe(status);
      expect(r.body.message, JSON.stringify(body)).toMatch(message);
    }
    expect(await checkOf('p-bad')).toMatchObject({ status: 'pending', attempts: 0 });
    expect((await paymentOf('p-bad')).verification_status).toBe('pending');
    expect(await checkOf('p-cash')).toBeNull();
  });
});
