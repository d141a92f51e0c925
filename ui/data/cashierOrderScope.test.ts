// Which orders and payments a cashier sees, over real `systemSettings` and `users` rows, and the
// reload after each sync cycle.
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshDataLayer, type FreshDataLayer } from './testing/dataLayer';

let layer: FreshDataLayer;
let scopeModule: typeof import('./cashierOrderScope');

beforeEach(async () => {
  layer = await freshDataLayer();
  await layer.db.getDb();
  scopeModule = await import('./cashierOrderScope');
  for (const u of [
    { id: 'cash-a', username: 'a', role: 'cashier' },
    { id: 'cash-b', username: 'b', role: 'Cashier' },
    { id: 'admin-1', username: 'boss', role: 'admin' },
    { id: 'owner-1', username: 'owner', role: 'owner' },
    { id: 'waiter-1', username: 'w', role: 'waiter' },
  ]) {
    await layer.rows.upsertRow('users', u);
  }
});
afterEach(() => layer?.dispose());

function setShared(value: string | null) {
  const db = layer.bridge.connection();
  db.prepare("DELETE FROM systemSettings WHERE key = 'cashier_orders_shared'").run();
  if (value !== null) db.prepare("INSERT INTO systemSettings (key, value) VALUES ('cashier_orders_shared', ?)").run(value);
}

const ORDERS = {
  own: { id: 'o-own', cashier_id: 'cash-a' },
  otherCashier: { id: 'o-b', cashier_id: 'cash-b' },
  otherByRoleOnRow: { id: 'o-b-role', cashier_id: 'unknown-9', cashier_role: 'CASHIER' },
  createdByOtherForWaiter: { id: 'o-b-waiter', created_by_id: 'cash-b', waiter_id: 'waiter-1' },
  createdByWaiterItself: { id: 'o-waiter', created_by_id: 'waiter-1', waiter_id: 'waiter-1' },
  createdByOtherNoWaiter: { id: 'o-b-nowaiter', created_by_id: 'cash-b' },
  admins: { id: 'o-admin', cashier_id: 'admin-1' },
  owners: { id: 'o-owner', created_by_id: 'owner-1', waiter_id: 'waiter-1' },
  nobody: { id: 'o-none' },
  numericCashier: { id: 'o-num', cashier_id: 77, cashier_role: 'cashier' },
};
const PAYMENTS = [
  { id: 'p-own', processed_by: 'cash-a' },
  { id: 'p-b', processed_by: 'cash-b' },
  { id: 'p-role', processed_by: 'x-1', processed_by_role: 'cashier' },
  { id: 'p-admin', processed_by: 'admin-1' },
  { id: 'p-none' },
];

const ALL_ORDER_IDS = Object.values(ORDERS).map((o) => o.id);
const ALL_PAYMENT_IDS = PAYMENTS.map((p) => p.id);
const ids = (list: { id: string }[]) => list.map((o) => o.id);

describe('loadCashierOrderScope', () => {
  it.each([
    ['setting missing', null, { id: 'cash-a', role: 'cashier' }, false],
    ['setting "true"', 'true', { id: 'cash-a', role: 'cashier' }, false],
    ['setting "FALSE" (not exactly "false")', 'FALSE', { id: 'cash-a', role: 'cashier' }, false],
    ['setting "false", an admin looking', 'false', { id: 'admin-1', role: 'admin' }, false],
    ['setting "false", a user without id', 'false', { role: 'cashier' }, false],
    ['setting "false", a cashier (role in capitals)', 'false', { id: 'cash-a', role: 'CASHIER' }, true],
  ])('%s', async (_name, setting, user, separated) => {
    setShared(setting);
    const scope = await scopeModule.loadCashierOrderScope(user);
    expect(scope.separated).toBe(separated);
    if (!separated) {
      expect(ids(scope.filterOrders(Object.values(ORDERS)))).toEqual(ALL_ORDER_IDS);
      expect(ids(scope.filterPayments(PAYMENTS))).toEqual(ALL_PAYMENT_IDS);
    }
  });

  it('with separation, hides only what belongs to another cashier', async () => {
    setShared('false');
    const scope = await scopeModule.loadCashierOrderScope({ id: 'cash-a', role: 'cashier' });
    const hidden = ['o-b', 'o-b-role', 'o-b-waiter', 'o-b-nowaiter', 'o-num'];
    expect(ids(scope.filterOrders(Object.values(ORDERS)))).toEqual(ALL_ORDER_IDS.filter((id) => !hidden.includes(id)));
    expect(ids(scope.filterPayments(PAYMENTS))).toEqual(['p-own', 'p-admin', 'p-none']);
  });

  it('keeps rows that are no records and lists that are none, without throwing', async () => {
    setShared('false');
    const scope = await scopeModule.loadCashierOrderScope({ id: 'cash-a', role: 'cashier' });
    expect(scope.filterOrders([null, 'junk', 7, ORDERS.otherCashier] as unknown[])).toEqual([null, 'junk', 7]);
    expect(scope.filterPayments('nope' as unknown as unknown[])).toEqual([]);
  });

  it('gives the shared scope when the rows cannot be read', async () => {
    setShared('false');
    const scope = await scopeModule.loadCashierOrderScope(
      { id: 'cash-a', role: 'cashier' },
      { readRows: async () => Promise.reject(new Error('disk gone')) },
    );
    expect(scope.separated).toBe(false);
  });
});

describe('useRefreshOnSync', () => {
  function fakeEngine() {
    const listeners = new Set<(s: { syncing?: boolean }) => void>();
    return {
      subscribe: vi.fn((l: (s: { syncing?: boolean }) => void) => {
        listeners.add(l);
        return () => listeners.delete(l);
      }),
      emit(status: { syncing?: boolean }) {
        for (const l of listeners) l(status);
      },
      listeners,
    };
  }

  it('calls the latest callback when a cycle ends and on local-data-changed, subscribed once', () => {
    const engine = fakeEngine();
    const first = vi.fn();
    const second = vi.fn();
    const { rerender, unmount } = renderHook(({ cb }) => scopeModule.useRefreshOnSync(cb, engine), { initialProps: { cb: first } });
    act(() => {
      engine.emit({ syncing: false });
      engine.emit({ syncing: true });
      engine.emit({ syncing: true });
    });
    expect(first).not.toHaveBeenCalled();
    act(() => engine.emit({ syncing: false }));
    expect(first).toHaveBeenCalledTimes(1);
    act(() => engine.emit({ syncing: false }));
    expect(first).toHaveBeenCalledTimes(1);

    rerender({ cb: second });
    act(() => {
      engine.emit({ syncing: true });
      engine.emit({ syncing: false });
      window.dispatchEvent(new CustomEvent(scopeModule.LOCAL_DATA_CHANGED_EVENT, { detail: { type: 'order' } }));
    });
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(2);
    expect(engine.subscribe).toHaveBeenCalledTimes(1);

    unmount();
    expect(engine.listeners.size).toBe(0);
    window.dispatchEvent(new CustomEvent('local-data-changed'));
    expect(second).toHaveBeenCalledTimes(2);
  });
});
