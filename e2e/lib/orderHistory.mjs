// Orders and payments of several business days for the back-office flows: some stored in the
// flow's devcloud as other tills of the branch would have pushed them (the till pulls them when
// a list loads), some written into the till's own database as the till's services write what it
// takes (unsynced, pushed by the till itself).
import { randomUUID } from 'node:crypto';
import { orderLine } from './backOffice.mjs';
import { LOCAL_DB, tillCall } from './tillIpc.mjs';

// The shop's business day starts at this hour (the till's default).
const DAY_START_HOUR = 6;

// The start of the business day `daysBack` days before the current one (local time).
function businessDayStart(daysBack) {
  const business = new Date(Date.now() - DAY_START_HOUR * 3_600_000);
  return new Date(business.getFullYear(), business.getMonth(), business.getDate() - daysBack, DAY_START_HOUR);
}

/**
 * A time inside the business day `daysBack` days before the current one: a few minutes ago for
 * today (never before the day began, so a run just after the roll-over still has today's orders
 * today), else six hours into that day; `minutes` moves it later in that day.
 */
export function businessTime(daysBack, minutes = 0) {
  const start = businessDayStart(daysBack);
  if (daysBack === 0) {
    const now = Date.now();
    const m = Math.min(minutes, 29);
    // Half an hour ago and on, or, just after the roll-over, spread over what the day has had.
    const at = now - 30 * 60_000 > start.getTime() ? now - (30 - m) * 60_000 : start.getTime() + ((now - start.getTime()) * (m + 1)) / 32;
    return new Date(at).toISOString();
  }
  return new Date(start.getTime() + (6 * 60 + minutes) * 60_000).toISOString();
}

/** The business-day key (year-month-day) of `daysBack` days before the current one. */
export function businessDayKey(daysBack) {
  const d = businessDayStart(daysBack);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

/**
 * One order of the history: `lines` as [menu item, quantity, {notes}] (see backOffice's MENU),
 * `pay` {method, reference, split: [[method, amount], ...]} for a paid one, `status` for a
 * cancelled one.
 */
export function historyOrder({ daysBack = 0, minutes = 0, table = 1, waiter = 'user-sara', lines, status = 'pending', notes, pay, createdBy }) {
  const created = businessTime(daysBack, minutes);
  const items = lines.map(([item, quantity, extra]) => orderLine(item, quantity, extra));
  const total = items.reduce((s, i) => s + i.subtotal, 0);
  const order = {
    id: randomUUID(),
    status: pay ? 'done' : status,
    payment_status: pay ? 'paid' : 'pending',
    type: 'cafe',
    table_number: String(table),
    waiter_id: waiter,
    employee_id: waiter,
    created_by_id: createdBy ?? waiter,
    items,
    total_amount: total,
    created_at: created,
    updated_at: created,
    ...(notes ? { notes } : {}),
  };
  const parts = pay ? (pay.split ?? [[pay.method ?? 'cash', total]]) : [];
  const paidAt = new Date(Math.min(Date.parse(created) + 10 * 60_000, Date.now())).toISOString();
  const payments = parts.map(([method, amount], i) => ({
    id: randomUUID(),
    order_id: order.id,
    amount,
    payment_method: method,
    status: 'paid',
    processed_by: 'user-cashier',
    paid_at: paidAt,
    created_at: paidAt,
    ...(i === 0 && pay.reference ? { reference: pay.reference } : {}),
  }));
  return { order, payments };
}

/**
 * Stores the history in the devcloud: the orders quietly (no realtime event), the payments as a
 * till's sync pushes them (split payments too); answers the orders as stored, numbered.
 */
export async function seedCloudHistory(cloud, token, history) {
  const stored = [];
  for (const { order } of history) stored.push((await cloud.placeOrder({ ...order, quiet: true })).order);
  const payments = history.flatMap((h) => h.payments);
  const r = await cloud.api('POST', '/orders/sync', { token, body: { orders: [], payments } });
  if (r.status >= 300 || r.body?.data?.payments_persisted_ids?.length !== payments.length) {
    throw new Error(`payments of the history: ${r.status} ${JSON.stringify(r.body)}`);
  }
  return stored;
}

// A row as the till's services store it: its columns beside the whole record in raw_json.
function localRow(entity, columns) {
  const values = { id: entity.id, synced: 0, raw_json: JSON.stringify(entity) };
  for (const c of columns) if (entity[c] !== undefined) values[c] = entity[c];
  return values;
}

/** Writes the history into the till's database, unsynced, as if the till had taken it. */
export async function seedTillHistory(till, history) {
  const writes = [];
  for (const { order, payments } of history) {
    writes.push({ table: 'orders', values: localRow({ ...order, is_printed: 1 }, ['waiter_id', 'created_by_id', 'status', 'created_at', 'is_printed']) });
    for (const p of payments) writes.push({ table: 'payments', values: localRow(p, ['order_id', 'status']) });
  }
  await tillCall(till, 'plugin:sql|load', { db: LOCAL_DB });
  await tillCall(till, 'atomic_upsert_rows', { db: LOCAL_DB, writes });
}
