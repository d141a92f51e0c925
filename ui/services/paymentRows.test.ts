// The one test of what counts as an order's live payment: the payment service's one-per-order
// rule, a till's answer to another till's hold, and peer sync's check for payments taken twice.
import { describe, expect, it } from 'vitest';
import { isLivePayment } from './paymentRows';

describe('isLivePayment', () => {
  it.each([
    ['paid', { status: 'paid' }, true],
    ['pending', { status: 'pending' }, true],
    ['no status', {}, true],
    ['cancelled', { status: 'cancelled' }, false],
    ['cancelled in other case and padded', { status: ' Cancelled ' }, false],
    ['a department part-payment', { status: 'paid', meta: { scope: 'department' } }, false],
    ['a department part-payment with meta as text', { status: 'paid', meta: '{"scope":"department"}' }, false],
    ['another scope', { status: 'paid', meta: { scope: 'order' } }, true],
    ['unreadable meta', { status: 'paid', meta: '{not json' }, true],
    ['meta that is a list', { status: 'paid', meta: ['department'] }, true],
    ['a department part-payment scoped on the row', { status: 'paid', scope: 'department' }, false],
    ['meta\'s scope before the row\'s', { status: 'paid', scope: 'department', meta: { scope: 'order' } }, true],
  ])('%s', (_name, payment, live) => {
    expect(isLivePayment(payment)).toBe(live);
  });
});
