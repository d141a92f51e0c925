// The orders a change event names, read again by id: those now waiting for payment, as the
// payment list's own rule picks them, with their staff's names.
import { readRowsByIds, type Entity } from '../../data/rows';
import { isOpenForPayment, userNames, withStaffNames } from '../../services/orderCommon';
import type { Row } from './dashboardTypes';

// Every panel of the home hears the same event at once: the orders it names are read once for
// all of them (a read a moment old is not shared, it may predate the change).
const SHARED_READ_MS = 20;
let lastRead: { key: string; at: number; rows: Promise<Entity[]> } | null = null;

export function readNamedOrders(ids: readonly string[], now = Date.now()): Promise<Entity[]> {
  const key = JSON.stringify([...ids].sort());
  if (lastRead && lastRead.key === key && now - lastRead.at < SHARED_READ_MS) return lastRead.rows;
  const rows = readRowsByIds('orders', [...ids]);
  lastRead = { key, at: now, rows };
  rows.catch(() => {
    if (lastRead?.rows === rows) lastRead = null;
  });
  return rows;
}

// The orders of `ids` that wait for payment now; an id left out is no longer waiting (or gone).
export async function readOpenOrders(ids: readonly string[]): Promise<Row[]> {
  if (ids.length === 0) return [];
  const [rows, names] = await Promise.all([readNamedOrders(ids), userNames()]);
  const open = rows.map(({ raw_json: _raw, ...order }) => order as Entity).filter(isOpenForPayment);
  return open.map((o) => withStaffNames(o, names) as Row);
}
