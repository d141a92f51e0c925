// The order rows' owner over a real SQLite file: a payment racing a print mark, a cloud pull
// merge, an item addition and a push confirmation. The first writer is held between its read and
// its write while the second one runs as far as it can; whatever the order, the order ends paid,
// printed, with the other writer's change, and unsynced (its paid state has not reached the cloud).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../data/testing/deferred';
import { freshDataLayer, type FreshDataLayer } from '../data/testing/dataLayer';

let layer: FreshDataLayer;
let orders: typeof import('./orders');
let orderSync: typeof import('./orderSync');
let payments: typeof import('./payments');
let orderRows: typeof import('./orderRows');

type Row = Record<string, unknown>;
type Other = 'print' | 'pull' | 'addition' | 'confirm';

const CREATED = '2026-03-14T08:00:00.000Z';
const ADDED = { menu_item_id: 'm2', menu_item_name: 'Tea', quantity: 1, unit_price: 30, subtotal: 30 };

// What stands on the till before the race, and, for a push confirmation, what the push read.
const SEED: Record<Other, Row> = {
  print: { is_printed: 0, synced: 1 },
  pull: { is_printed: 1, meta: { is_printed: 1 }, synced: 1 },
  addition: { is_printed: 1, meta: { is_printed: 1 }, synced: 1 },
  confirm: { is_printed: 1, meta: { is_printed: 1 }, synced: 0 },
};

let calls = 0;
let hold: { reached: ReturnType<typeof deferred<void>>; gate: ReturnType<typeof deferred<void>> } | null = null;

function isWrite(cmd: string, args: Row): boolean {
  if (cmd === 'atomic_upsert_rows') return true;
  return cmd.startsWith('plugin:sql|') && /^\s*(insert|update|delete)\b/i.test(String(args?.query ?? ''));
}

// Until the bridge has been idle for a while: everything the running writers could do without
// the held one has been done.
async function quiet(): Promise<void> {
  let seen = -1;
  while (seen !== calls) {
    seen = calls;
    for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
  }
}

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  layer = await freshDataLayer();
  await layer.db.getDb();
  (window as { isSyncOnline?: boolean }).isSyncOnline = false;
  orders = await import('./orders');
  orderSync = await import('./orderSync');
  payments = await import('./payments');
  orderRows = await import('./orderRows');
  calls = 0;
  hold = null;
  layer.native.setTransportForTests({
    call: async (cmd, args) => {
      calls++;
      const h = hold;
      if (h && isWrite(cmd, args as Row)) {
        hold = null;
        h.reached.resolve();
        await h.gate.promise;
      }
      return layer.bridge.call(cmd, args as never);
    },
  });
});
afterEach(() => {
  delete (window as { isSyncOnline?: boolean }).isSyncOnline;
  vi.restoreAllMocks();
  layer?.dispose();
});

function stored(table: string, id: string): Row | undefined {
  const r = layer.bridge.connection().prepare(`SELECT * FROM "${table}" WHERE id = ?`).get(id) as Row | undefined;
  return r ? { ...JSON.parse(String(r.raw_json)), is_printed_column: r.is_printed, synced: r.synced } : undefined;
}

describe('a payment against another writer of its order', () => {
  const cases: { other: Other; first: 'payment' | Other }[] = (['print', 'pull', 'addition', 'confirm'] as Other[]).flatMap((other) => [
    { other, first: 'payment' as const },
    { other, first: other },
  ]);

  it.each(cases)('$other, with $first held between its read and its write', async ({ other, first }) => {
    await layer.rows.upsertRow('orders', {
      id: 'o1',
      status: 'pending',
      payment_status: 'pending',
      total_amount: 120,
      items: [{ id: 'l1', menu_item_id: 'm1', quantity: 2, unit_price: 60, subtotal: 120, status: 'pending' }],
      created_at: CREATED,
      updated_at: CREATED,
      ...SEED[other],
    });
    const readByPush = (await layer.rows.readRowById('orders', 'o1'))!;

    const writers: Record<'payment' | Other, () => Promise<unknown>> = {
      payment: () => payments.paymentsAdapter.create({ order_id: 'o1', amount: 120, payment_method: 'cash', status: 'paid' }),
      print: () => orders.markPrinted('o1'),
      pull: () =>
        orderSync.persistServerOrders([
          { id: 'o1', status: 'pending', payment_status: 'pending', total_amount: 120, is_printed: 0, notes: 'from the cloud', items: readByPush.items, created_at: CREATED },
        ]),
      addition: () => orders.addItems('o1', { items: [ADDED], addition_id: 'add-1', updated_by: 'u1' }),
      confirm: () => orderSync.confirmPushed(readByPush, [], 42, undefined),
    };
    const second = first === 'payment' ? other : 'payment';

    hold = { reached: deferred<void>(), gate: deferred<void>() };
    const { reached, gate } = hold;
    const firstRun = writers[first]().then(
      (v) => ({ ok: true as const, v }),
      (e: unknown) => ({ ok: false as const, e }),
    );
    await reached.promise;
    const secondRun = writers[second]().then(
      (v) => ({ ok: true as const, v }),
      (e: unknown) => ({ ok: false as const, e }),
    );
    await quiet();
    gate.resolve();
    const outcome = { [first]: await firstRun, [second]: await secondRun } as Record<string, { ok: boolean; e?: unknown }>;
    expect(outcome.payment).toMatchObject({ ok: true });

    const order = stored('orders', 'o1')!;
    // Paid, printed, and not marked synced: the cloud has not seen the payment's change.
    expect(order).toMatchObject({ status: 'done', payment_status: 'paid', synced: 0 });
    expect(order.is_printed_column).toBe(1);
    const live = layer.bridge.connection().prepare(`SELECT id FROM payments WHERE order_id = 'o1' AND status = 'paid'`).all();
    expect(live).toHaveLength(1);

    // The other writer's own change is there too: each applied its change to the fresh row.
    if (other === 'pull' && first === 'pull') expect(order.notes).toBe('from the cloud');
    if (other === 'confirm') expect(Number(order.order_number)).toBe(42);
    if (other === 'addition') {
      const lines = (order.items as Row[]).map((i) => i.menu_item_id);
      // An addition refused because the order was paid leaves nothing behind; one taken is whole.
      if (outcome.addition.ok) {
        expect(lines).toContain('m2');
        expect(stored('itemAdditions', 'add-1')).toMatchObject({ order_id: 'o1' });
      } else {
        expect(lines).not.toContain('m2');
        expect(stored('itemAdditions', 'add-1')).toBeUndefined();
      }
    } else expect(outcome[other]).toMatchObject({ ok: true });
  });
});

describe('the lock', () => {
  it('refuses a write of an order the writer does not hold, and a write after the lock is released', async () => {
    await layer.rows.upsertRow('orders', { id: 'o1', status: 'pending', synced: 1 });
    await expect(orderRows.withOrderLock('o1', (tx) => tx.write([{ table: 'orders', row: { id: 'o2', status: 'pending' } }]))).rejects.toThrow(
      'A orders row of order "o2" was written without that order\'s lock.',
    );
    await expect(orderRows.withOrderLock('o1', (tx) => tx.write([{ table: 'payments', row: { id: 'p1', order_id: 'o2' } }]))).rejects.toThrow(
      'without that order\'s lock',
    );
    let kept: import('./orderRows').OrderRowsTx | null = null;
    await orderRows.withOrderLock('o1', async (tx) => {
      kept = tx;
    });
    await expect(kept!.write([{ table: 'orders', row: { id: 'o1', status: 'done' } }])).rejects.toThrow('after its lock was released');
    expect(stored('orders', 'o2')).toBeUndefined();
    expect(stored('orders', 'o1')).toMatchObject({ status: 'pending' });
  });

  it('grants two writers of overlapping orders one after the other, whatever order they name them in', async () => {
    const log: string[] = [];
    const gate = deferred<void>();
    const a = orderRows.withOrderLocks(['o1', 'o2'], async () => {
      log.push('a in');
      await gate.promise;
      log.push('a out');
    });
    const b = orderRows.withOrderLocks(['o2', 'o1'], async () => {
      log.push('b');
    });
    const c = orderRows.withOrderLock('o3', async () => {
      log.push('c');
    });
    await c;
    gate.resolve();
    await Promise.all([a, b]);
    expect(log).toEqual(['a in', 'c', 'a out', 'b']);
  });
});

describe('a writer with a deadline', () => {
  it('writes nothing once the deadline passed before its first write, and finishes once it has written', async () => {
    await layer.rows.upsertRow('orders', { id: 'o1', status: 'pending', synced: 1 });
    // When the deadline passes: before the writer holds the lock, between its two writes, never.
    const cases: [string, 'waiting' | 'between' | 'never', string | null][] = [
      ['passed while it waited for the lock', 'waiting', null],
      ['passed after its first write', 'between', 'done'],
      ['never passed', 'never', 'done'],
    ];
    for (const [what, when, status] of cases) {
      await layer.rows.upsertRow('orders', { id: 'o1', status: 'pending', synced: 1 });
      let passed = false;
      const deadline = { passed: () => passed };
      const gate = deferred<void>();
      const holder = orderRows.withOrderLock('o1', () => gate.promise);
      const writer = orderRows.withOrderLock(
        'o1',
        async (tx) => {
          await tx.write([{ table: 'payments', row: { id: `p-${when}`, order_id: 'o1', status: 'pending' } }]);
          if (when === 'between') passed = true;
          await tx.write([{ table: 'orders', row: { id: 'o1', status: 'done' } }]);
        },
        deadline,
      );
      if (when === 'waiting') passed = true;
      gate.resolve();
      await holder;
      if (status === null) {
        await expect(writer, what).rejects.toBeInstanceOf(orderRows.WriteDeadlinePassed);
        expect(stored('payments', `p-${when}`), what).toBeUndefined();
        expect(stored('orders', 'o1'), what).toMatchObject({ status: 'pending' });
      } else {
        await writer;
        expect(stored('payments', `p-${when}`), what).toMatchObject({ order_id: 'o1' });
        expect(stored('orders', 'o1'), what).toMatchObject({ status });
      }
    }
  });
});

describe('a cloud merge', () => {
  it.each([
    { payment: 'paid', kept: { status: 'done', payment_status: 'paid' } },
    { payment: 'cancelled', kept: { status: 'pending', payment_status: 'pending' } },
    { payment: null, kept: { status: 'pending', payment_status: 'pending' } },
  ])('of a stale copy keeps the print mark, and the paid state while a payment is $payment', async ({ payment, kept }) => {
    await layer.rows.upsertRow('orders', { id: 'o1', status: 'done', payment_status: 'paid', is_printed: 1, meta: { is_printed: 1 }, created_at: CREATED, synced: 1 });
    if (payment) await layer.rows.upsertRow('payments', { id: 'p1', order_id: 'o1', status: payment, amount: 120, synced: 1 });
    expect(await orderSync.persistServerOrders([{ id: 'o1', status: 'pending', payment_status: 'pending', is_printed: 0, notes: 'from the cloud', created_at: CREATED }])).toBe(1);
    const order = stored('orders', 'o1')!;
    expect(order).toMatchObject({ ...kept, notes: 'from the cloud', synced: 1 });
    expect(order.is_printed_column).toBe(1);
  });
});
