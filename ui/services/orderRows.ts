// The one owner of order rows and of the rows that hang off an order (its payments, its item
// additions, its delivery rows). Every write of such a row runs under the order's lock and goes
// through the `OrderRowsTx` that the lock hands out, so each writer reads the row fresh inside
// the lock and applies its own change: no writer stores a whole row built from a read another
// writer has overtaken. Nothing inside a lock may wait on the network.
import { inArray } from 'drizzle-orm';
import {
  atomicUpsertRows,
  bulkUpsertRows,
  deleteRowsByIds,
  readRowById,
  readRowsByIds,
  readRowsWhere,
  upsertRowsIfPeerNewer,
  upsertRowsIfPushed,
  type Entity,
} from '../data/rows';
import { payments as paymentsTable } from '../data/schema';
import { lower, metaOf as metaObject, serialized } from './orderCommon';

export type OrderRowTable = 'orders' | 'payments' | 'itemAdditions' | 'deliveryOrderDetails' | 'deliveryPayments';

export interface OrderRowWrite {
  table: OrderRowTable;
  row: Entity;
}

// What a writer may do while it holds the lock of its orders.
export interface OrderRowsTx {
  readonly orderIds: ReadonlySet<string>;
  order(id: string): Promise<Entity | null>;
  orders(ids: string[]): Promise<Entity[]>;
  payment(id: string): Promise<Entity | null>;
  paymentsOf(orderIds: string[]): Promise<Entity[]>;
  row(table: OrderRowTable, id: unknown): Promise<Entity | null>;
  // All of them in one transaction, or none.
  write(writes: OrderRowWrite[]): Promise<string[]>;
  // Cloud rows: a stored row is replaced only while it is pushed (synced 1).
  writeOrdersIfPushed(rows: Entity[]): Promise<string[]>;
  // Peer rows: a stored row is replaced only while it is pushed and older.
  writeIfPeerNewer(table: 'orders' | 'payments', rows: Entity[]): Promise<string[]>;
  // Pulled rows that never erase a stored value with a missing one (no new version).
  writePulled(table: Exclude<OrderRowTable, 'orders'>, rows: Entity[]): Promise<string[]>;
  deleteRows(table: Exclude<OrderRowTable, 'orders'>, rows: Entity[]): Promise<void>;
}

// A writer wanted only until some moment (a phone request the hub stops waiting for): asked just
// before the first write, inside the lock, so a writer that waited in a queue past it writes nothing.
export interface WriteDeadline {
  passed(): boolean;
}

export class WriteDeadlinePassed extends Error {
  constructor() {
    super('The request was given up before anything was written.');
    this.name = 'WriteDeadlinePassed';
  }
}

export function refuseIfPassed(deadline: WriteDeadline | null | undefined): void {
  if (deadline?.passed()) throw new WriteDeadlinePassed();
}

export class OrderLockError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'OrderLockError';
  }
}

function idText(v: unknown): string {
  return v === undefined || v === null ? '' : String(v);
}

// The order a row of one of these tables belongs to.
function ownerOf(table: OrderRowTable, row: Entity): string {
  return table === 'orders' ? idText(row.id) : idText(row.order_id);
}

function entityOf(row: Entity): Entity {
  const { raw_json: _raw, ...rest } = row;
  return rest;
}

function makeTx(ids: Set<string>, held: () => boolean, deadline?: WriteDeadline | null): OrderRowsTx {
  let wrote = false;
  const check = (table: OrderRowTable, rows: Entity[]) => {
    if (!held()) throw new OrderLockError('An order row was written after its lock was released.');
    // Once something is written the writer finishes, whatever the clock says.
    if (!wrote) refuseIfPassed(deadline);
    for (const row of rows) {
      const owner = ownerOf(table, row);
      if (!ids.has(owner)) throw new OrderLockError(`A ${table} row of order "${owner}" was written without that order's lock.`);
    }
    wrote = true;
  };
  return {
    orderIds: ids,
    order: async (id) => {
      const row = await readRowById('orders', id);
      return row ? entityOf(row) : null;
    },
    orders: async (list) => (await readRowsByIds('orders', list)).map(entityOf),
    payment: async (id) => {
      const row = await readRowById('payments', id);
      return row ? entityOf(row) : null;
    },
    paymentsOf: async (orderIds) => {
      const out: Entity[] = [];
      for (let i = 0; i < orderIds.length; i += 500) {
        out.push(...(await readRowsWhere('payments', inArray(paymentsTable.order_id, orderIds.slice(i, i + 500)))));
      }
      return out.map(entityOf);
    },
    row: async (table, id) => {
      const row = await readRowById(table, id);
      return row ? entityOf(row) : null;
    },
    write: async (writes) => {
      for (const w of writes) check(w.table, [w.row]);
      return atomicUpsertRows(writes);
    },
    writeOrdersIfPushed: async (rows) => {
      check('orders', rows);
      return rows.length > 0 ? upsertRowsIfPushed('orders', rows) : [];
    },
    writeIfPeerNewer: async (table, rows) => {
      check(table, rows);
      return rows.length > 0 ? upsertRowsIfPeerNewer(table, rows) : [];
    },
    writePulled: async (table, rows) => {
      check(table, rows);
      return bulkUpsertRows(table, rows);
    },
    deleteRows: async (table, rows) => {
      check(table, rows);
      await deleteRowsByIds(table, rows.map((r) => r.id));
    },
  };
}

function lockKey(orderId: string): string {
  return `order:${orderId}`;
}

// Runs `work` once it holds the lock of every one of these orders. The locks are asked for in
// one go, so two writers of overlapping orders never each hold one the other waits for.
export function withOrderLocks<T>(
  orderIds: Iterable<unknown>,
  work: (tx: OrderRowsTx) => Promise<T>,
  deadline?: WriteDeadline | null,
): Promise<T> {
  const ids = new Set([...orderIds].map(idText).filter((id) => id !== ''));
  let release!: () => void;
  const done = new Promise<void>((r) => (release = r));
  const entered = [...ids].map(
    (id) =>
      new Promise<void>((enter) => {
        void serialized(lockKey(id), () => {
          enter();
          return done;
        });
      }),
  );
  let holding = false;
  return Promise.all(entered)
    .then(() => {
      holding = true;
      return work(makeTx(ids, () => holding, deadline));
    })
    .finally(() => {
      holding = false;
      release();
    });
}

export function withOrderLock<T>(orderId: unknown, work: (tx: OrderRowsTx) => Promise<T>, deadline?: WriteDeadline | null): Promise<T> {
  const id = idText(orderId);
  if (id === '') return Promise.reject(new OrderLockError('An order row needs its order id.'));
  return withOrderLocks([id], work, deadline);
}

// One order changed by a patch of its fresh copy: `patch` answers the row to store (null stores
// nothing). Answers the stored row, or the fresh one when nothing was stored; null when the
// order is not held.
export function changeOrder(orderId: unknown, patch: (current: Entity) => Entity | null | Promise<Entity | null>): Promise<Entity | null> {
  return withOrderLock(orderId, async (tx) => {
    const id = idText(orderId);
    const current = await tx.order(id);
    if (!current) return null;
    const next = await patch(current);
    if (!next) return current;
    await tx.write([{ table: 'orders', row: { ...next, id } }]);
    return tx.order(id);
  });
}

// A payment's order never changes, so it is read before the lock is taken; the payment itself
// is read again inside it.
export async function withPaymentLock<T>(paymentId: unknown, work: (tx: OrderRowsTx, payment: Entity | null) => Promise<T>): Promise<T> {
  const id = idText(paymentId);
  const before = id ? await readRowById('payments', id) : null;
  const orderId = idText(before?.order_id);
  if (!orderId) return work(makeTx(new Set(), () => true), before ? entityOf(before) : null);
  return withOrderLock(orderId, async (tx) => work(tx, await tx.payment(id)));
}

// ---- what a merge keeps and what a push compares ----------------------------------------------

function isOne(v: unknown): boolean {
  return v === 1 || v === true || v === '1';
}

export function isPrintedOrder(order: Entity | null | undefined): boolean {
  return !!order && (isOne(order.is_printed) || isOne(metaObject(order).is_printed));
}

function isLivePaidPayment(p: Entity): boolean {
  const scope = metaObject(p).scope ?? p.scope;
  return lower(p.status) === 'paid' && scope !== 'department';
}

// The order ids among `orderIds` that this till holds paid with a live paid payment.
export async function locallyPaidOrders(tx: OrderRowsTx, locals: Map<string, Entity>): Promise<Set<string>> {
  const paid = [...locals.values()].filter((o) => lower(o.payment_status) === 'paid').map((o) => idText(o.id));
  if (paid.length === 0) return new Set();
  return new Set((await tx.paymentsOf(paid)).filter(isLivePaidPayment).map((p) => idText(p.order_id)));
}

// A merged copy of an order (from the cloud or another till) never takes back what this till
// knows for sure: a printed order stays printed, and an order paid here, whose payment is still
// live, stays paid.
export function keepPrintedAndPaid(incoming: Entity, local: Entity | null, paidHere: boolean): Entity {
  if (!local) return incoming;
  const out: Entity = { ...incoming };
  if (isPrintedOrder(local)) {
    out.is_printed = 1;
    out.meta = { ...metaObject(incoming), is_printed: 1 };
  }
  if (paidHere && lower(incoming.payment_status) !== 'paid') {
    out.payment_status = local.payment_status;
    out.status = local.status;
  }
  return out;
}

// The till's own bookkeeping, which says nothing about what the order holds.
const BOOKKEEPING = new Set(['synced', 'raw_json', 'peer_v', 'peer_origin', 'peer_uploaded', '_peer_merge']);
const QUEUE_META = new Set(['pending_additions', 'pending_item_cancellations', 'sync_backoff']);

// A value in one canonical form: members sorted, empty members (null, absent, {}) left out.
export function canonicalOrder(value: unknown, top = false, skipQueues = false): unknown {
  if (Array.isArray(value)) return value.map((v) => canonicalOrder(v));
  if (!value || typeof value !== 'object') return value;
  const out: Entity = {};
  for (const k of Object.keys(value as Entity).sort()) {
    if (top && BOOKKEEPING.has(k)) continue;
    let v = (value as Entity)[k];
    if (top && k === 'meta' && skipQueues) {
      const m: Entity = {};
      for (const [mk, mv] of Object.entries(metaObject(value as Entity))) if (!QUEUE_META.has(mk)) m[mk] = mv;
      v = m;
    }
    v = canonicalOrder(v);
    if (v === null || v === undefined || (typeof v === 'object' && !Array.isArray(v) && Object.keys(v).length === 0)) continue;
    out[k] = v;
  }
  return out;
}

export function sameOrderAs(a: Entity, b: Entity): boolean {
  return JSON.stringify(canonicalOrder(a, true)) === JSON.stringify(canonicalOrder(b, true));
}

// What a push sent is still what the till holds: nothing but the push's own bookkeeping (its
// queues, the numbers the cloud assigns) changed since the push read the order.
export function unchangedSincePush(sent: Entity, fresh: Entity): boolean {
  const strip = (o: Entity) => {
    const { order_number: _n, org_order_number: _o, ...rest } = o;
    return JSON.stringify(canonicalOrder(rest, true, true));
  };
  return strip(sent) === strip(fresh);
}

// A row that hangs off an order (a payment, an item addition, a delivery row) changed by a patch
// of its fresh copy, under its order's lock. Answers the stored row; null when it is not held.
export async function changeOrderChild(
  table: Exclude<OrderRowTable, 'orders'>,
  id: unknown,
  patch: (current: Entity) => Entity | null | Promise<Entity | null>,
): Promise<Entity | null> {
  const before = await readRowById(table, id);
  if (!before) return null;
  return withOrderLock(before.order_id, async (tx) => {
    const current = await tx.row(table, id);
    if (!current) return null;
    const next = await patch(current);
    if (!next) return current;
    await tx.write([{ table, row: { ...next, id: current.id, order_id: current.order_id } }]);
    return tx.row(table, id);
  });
}
