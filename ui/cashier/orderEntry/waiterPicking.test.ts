// The waiter list both pickers show and the stored choice: answer shapes, the role fallback,
// search, the order of equal names, and the two storage keys that exclude each other.
import { describe, expect, it } from 'vitest';
import { ORDER_DELIVERY_MODE_KEY, ORDER_WAITER_KEY } from './useOrderEntry';
import { pickableWaiters, storeDeliveryChoice, storeWaiterChoice, waiterRecordOf, waitersOf, type ChoiceStorage } from './waiterPicking';

const abebe = { id: 'w1', username: 'abebe', full_name: 'Abebe Kebede', role: 'cafe_waiter' };
const sara = { id: 'w2', username: 'sara', name: 'Sara Tadesse', role: 'waiter' };

describe('the waiters out of the answer', () => {
  it.each([
    ['the payload users', { data: { status: 'success', data: { users: [abebe] }, users: [sara] } }, ['w1']],
    ['users at the top of the body', { data: { status: 'success', users: [sara], waiters: [abebe] } }, ['w2']],
    ['waiters at the top of the body', { data: { waiters: [abebe, sara] } }, ['w1', 'w2']],
    ['a payload users that is no list falls through', { data: { data: { users: 'junk' }, waiters: [sara] } }, ['w2']],
    ['nothing usable', { data: { data: { users: { w1: abebe } }, users: 7 } }, []],
    ['no body', null, []],
    ['entries without id or not records are left out', { data: { users: [abebe, { full_name: 'Nobody' }, 'x', null, { id: 12, name: 'Numbered' }] } }, ['w1', '12']],
  ])('%s', (_name, answer, ids) => {
    expect(waitersOf(answer).map((u) => u.id)).toEqual(ids);
  });
});

describe('the list the pickers show', () => {
  const cashier = { id: 'c1', username: 'hana', full_name: 'Hana Bekele', role: 'cashier' };
  const admin = { id: 'a1', username: 'admin', full_name: 'Abel Admin', role: 'admin' };
  it.each([
    ['only the users whose role says waiter', [cashier, sara, abebe, admin], '', ['w1', 'w2']],
    ['everyone when no role says waiter', [cashier, admin], '', ['a1', 'c1']],
    ['a role in capitals still counts', [cashier, { ...sara, role: 'Head WAITER' }], '', ['w2']],
    ['search by display name, any case', [abebe, sara], '  TADESSE ', ['w2']],
    ['search by username', [abebe, sara], 'abe', ['w1']],
    ['a search that matches nobody', [abebe, sara], 'zzz', []],
    ['display name falls back to the username', [{ id: 'w3', username: 'yonas', role: 'waiter' }, abebe], 'yon', ['w3']],
  ])('%s', (_name, users, search, ids) => {
    expect(pickableWaiters(users, search).map((u) => u.id)).toEqual(ids);
  });

  it('orders equal names by id as text, whatever order they came in', () => {
    const twins = [
      { id: 'w20', full_name: 'Meron', role: 'waiter' },
      { id: 'w100', full_name: 'meron', role: 'waiter' },
      { id: 'w3', full_name: 'Meron', role: 'waiter' },
      { id: 'w1', full_name: 'Dawit', role: 'waiter' },
    ];
    const once = pickableWaiters(twins, '').map((u) => u.id);
    expect(once).toEqual(['w1', 'w100', 'w20', 'w3']);
    expect(pickableWaiters([...twins].reverse(), '').map((u) => u.id)).toEqual(once);
  });
});

describe('the stored waiter record', () => {
  it.each([
    ['full name first', { ...abebe, name: 'Abe', is_active: 1 }, { id: 'w1', username: 'abebe', full_name: 'Abebe Kebede', name: 'Abebe Kebede', role: 'cafe_waiter', is_active: true }],
    ['name, then username', { id: 'w9', username: 'tigist', role: 'waiter', is_active: false }, { id: 'w9', username: 'tigist', full_name: 'tigist', name: 'tigist', role: 'waiter', is_active: false }],
    ['a numeric id as text', { id: 4, name: 'Kidist' }, { id: '4', username: '', full_name: 'Kidist', name: 'Kidist', role: '', is_active: true }],
  ])('%s', (_name, user, record) => {
    expect(waiterRecordOf(user)).toEqual(record);
  });

  it('a user without id is no choice', () => {
    expect(waiterRecordOf({ full_name: 'Nobody' })).toBeNull();
    expect(waiterRecordOf(null)).toBeNull();
  });
});

function memoryStorage(): ChoiceStorage & { items: Map<string, string> } {
  const items = new Map<string, string>();
  return { items, setItem: (k, v) => void items.set(k, v), removeItem: (k) => void items.delete(k) };
}

describe('the two stored choices exclude each other', () => {
  const record = waiterRecordOf(abebe)!;
  it('picking a waiter after a delivery removes the delivery flag', () => {
    const s = memoryStorage();
    storeDeliveryChoice(s);
    expect([...s.items]).toEqual([[ORDER_DELIVERY_MODE_KEY, '1']]);
    storeWaiterChoice(record, s);
    expect([...s.items]).toEqual([[ORDER_WAITER_KEY, JSON.stringify(record)]]);
  });

  it('starting a delivery removes the stored waiter', () => {
    const s = memoryStorage();
    storeWaiterChoice(record, s);
    storeDeliveryChoice(s);
    expect([...s.items]).toEqual([[ORDER_DELIVERY_MODE_KEY, '1']]);
  });

  it('a storage that refuses writes is ignored, and the other write still happens', () => {
    const s = memoryStorage();
    s.items.set(ORDER_DELIVERY_MODE_KEY, '1');
    const full: ChoiceStorage = {
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
      removeItem: s.removeItem,
    };
    expect(() => storeWaiterChoice(record, full)).not.toThrow();
    expect(s.items.size).toBe(0);
  });
});
