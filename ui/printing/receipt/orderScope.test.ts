// Which orders and payments a cashier sees on the receipt page.
import { describe, expect, it } from 'vitest';
import { loadCashierOrderScope } from './orderScope';

const mine = { cashier_id: 'c-1' };
const theirs = { cashier_id: 'c-2' };
const nobody = {};
const paidByThem = { processed_by: 'c-2' };
const answer = (v: string | null) => async (): Promise<string | null> => v;

describe('the cashier order scope', () => {
  it.each([
    ['not shared: another cashier’s hidden', { id: 'c-1', role: 'cashier' }, answer('false'), [true, false, true, false]],
    ['shared', { id: 'c-1', role: 'cashier' }, answer('true'), [true, true, true, true]],
    ['no setting', { id: 'c-1', role: 'cashier' }, answer(null), [true, true, true, true]],
    ['an administrator sees everything', { id: 'a-1', role: 'admin' }, answer('false'), [true, true, true, true]],
    ['no user', null, answer('false'), [true, true, true, true]],
    ['an unreadable setting keeps everything', { id: 'c-1', role: 'cashier' }, async (): Promise<string | null> => Promise.reject(new Error('locked')), [true, true, true, true]],
  ])('%s', async (_name, user, read, [keepMine, keepTheirs, keepNobody, keepTheirPayment]) => {
    const scope = await loadCashierOrderScope(user, read);
    expect([scope.keepOrder(mine), scope.keepOrder(theirs), scope.keepOrder(nobody), scope.keepPayment(paidByThem)]).toEqual([
      keepMine,
      keepTheirs,
      keepNobody,
      keepTheirPayment,
    ]);
  });
});
