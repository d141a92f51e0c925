// Orders and their payments as the benchmarks seed them: made up the same way for every bench,
// and written straight into the till's local database as the till stores pulled rows (synced,
// printed), many per statement.
import { MENU, orderLine } from '../../e2e/lib/backOffice.mjs';
import { tillCall } from '../../e2e/lib/tillIpc.mjs';

export const LOCAL_DB = 'sqlite:cafe_local.db';
const WAITERS = ['user-sara', 'user-abebe'];
const METHODS = ['cash', 'cash', 'telebirr', 'cbe'];
const ITEMS = [MENU.macchiato, MENU.tibs, MENU.shiro, MENU.avocado];
const BATCH = 250;

/** The n-th order of a bench, made at `at`: 1 to 4 lines, a table and a waiter by turns. */
export function benchOrder(n, { id, at, number, status, paid, type = 'dine_in' }) {
  const waiter = WAITERS[n % WAITERS.length];
  const items = ITEMS.slice(0, 1 + (n % ITEMS.length)).map((item, i) => orderLine(item, 1 + (i % 2)));
  return {
    id,
    order_number: number,
    type,
    status,
    payment_status: paid ? 'paid' : 'pending',
    table_number: String(1 + (n % 24)),
    waiter_id: waiter,
    employee_id: waiter,
    created_by_id: waiter,
    items,
    total_amount: items.reduce((s, l) => s + l.subtotal, 0),
    is_printed: true,
    created_at: at,
    updated_at: at,
  };
}

/** The payment of the n-th order, 20 s after it, by `processedBy`; methods by turns, transfers checked. */
export function benchPayment(n, order, { id, processedBy }) {
  const method = METHODS[n % METHODS.length];
  const paidAt = new Date(Date.parse(order.created_at) + 20_000).toISOString();
  return {
    id,
    order_id: order.id,
    amount: order.total_amount,
    payment_method: method,
    status: 'paid',
    processed_by: processedBy,
    paid_at: paidAt,
    created_at: paidAt,
    updated_at: paidAt,
    ...(method === 'cash' ? {} : { reference: `CE${String(n).padStart(8, '0')}`, verification_status: 'verified' }),
  };
}

/** Writes the orders and payments into the local database; answers the tables' row counts. */
export async function storeLocally(till, orders, payments) {
  await tillCall(till, 'plugin:sql|load', { db: LOCAL_DB });
  for (let i = 0; i < orders.length; i += BATCH) {
    const rows = orders.slice(i, i + BATCH);
    await tillCall(till, 'plugin:sql|execute', {
      db: LOCAL_DB,
      query: `INSERT INTO orders (id, waiter_id, created_by_id, status, synced, created_at, is_printed, raw_json) VALUES ${rows.map(() => '(?, ?, ?, ?, 1, ?, 1, ?)').join(', ')}`,
      values: rows.flatMap((o) => [o.id, o.waiter_id, o.created_by_id, o.status, o.created_at, JSON.stringify(o)]),
    });
  }
  for (let i = 0; i < payments.length; i += BATCH) {
    const rows = payments.slice(i, i + BATCH);
    await tillCall(till, 'plugin:sql|execute', {
      db: LOCAL_DB,
      query: `INSERT INTO payments (id, order_id, status, synced, raw_json) VALUES ${rows.map(() => '(?, ?, ?, 1, ?)').join(', ')}`,
      values: rows.flatMap((p) => [p.id, p.order_id, p.status, JSON.stringify(p)]),
    });
  }
  const count = async (table) =>
    (await tillCall(till, 'plugin:sql|select', { db: LOCAL_DB, query: `SELECT count(*) AS n FROM ${table}`, values: [] }))[0].n;
  return { orders: await count('orders'), payments: await count('payments') };
}
