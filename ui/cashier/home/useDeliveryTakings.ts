// The delivery payments of the cashier home's days: couriers' takings are the day's takings too.
// And the organization orders the till holds: a payment on one is credit, not the day's takings.
import { useCallback, useEffect, useRef, useState } from 'react';
import { formatDateKey, parseDateKey } from '../../data/businessDay';
import { loadCashierOrderScope } from '../../data/cashierOrderScope';
import { deliveryPaymentsOf } from '../../data/dayFigures';
import { readOrganizationOrders } from '../../data/organizationOrderRows';
import { logWarn } from '../../data/safeLog';
import { getSessionUser } from '../../data/session';
import { services } from '../../data/serviceRegistry';
import { isDeliveryOrder, isOrganizationOrder } from '../../services/orderCommon';
import { bodyMember } from '../../services/serviceKit';
import { useCoalescedReload } from './changeEvents';
import { readNamedOrders } from './changedOrders';
import type { Row } from './dashboardTypes';

// Whether any of the named orders, as stored now or as last read, is one `is` picks.
async function anyOf(orderIds: string[], is: (order: Row) => boolean, known: readonly Row[], key: (row: Row) => unknown): Promise<boolean> {
  const ids = new Set(orderIds);
  if (known.some((r) => ids.has(String(key(r) ?? '')))) return true;
  return (await readNamedOrders(orderIds)).some(is);
}

function shiftDayKey(day: string, n: number): string {
  const d = parseDateKey(day);
  d.setDate(d.getDate() + n);
  return formatDateKey(d);
}

export function useDeliveryTakings(dayKey: string): Row[] {
  const [rows, setRows] = useState<Row[]>([]);
  const latest = useRef(0);
  const load = useCallback(async () => {
    const run = ++latest.current;
    try {
      // Yesterday and today, with a calendar day either side for the business day's edges.
      const res = await services.orders.getDeliveries({ date_from: shiftDayKey(dayKey, -2), date_to: shiftDayKey(dayKey, 1) });
      const orders = bodyMember(res?.data, 'orders');
      const scope = await loadCashierOrderScope(getSessionUser());
      if (run === latest.current) setRows(scope.filterPayments(deliveryPaymentsOf(Array.isArray(orders) ? orders : [])));
    } catch (e) {
      logWarn('[cashier] Could not read the delivery payments', e);
    }
  }, [dayKey]);
  useEffect(() => {
    void load();
  }, [load]);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  useCoalescedReload(load, (ids) => anyOf(ids, isDeliveryOrder, rowsRef.current, (p) => p.order_id));
  return rows;
}

export function useOrganizationOrders(): Row[] {
  const [rows, setRows] = useState<Row[]>([]);
  const latest = useRef(0);
  const load = useCallback(async () => {
    const run = ++latest.current;
    try {
      const orders = await readOrganizationOrders();
      if (run === latest.current) setRows(orders);
    } catch (e) {
      logWarn('[cashier] Could not read the organization orders', e);
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  useCoalescedReload(load, (ids) => anyOf(ids, isOrganizationOrder, rowsRef.current, (o) => o.id));
  return rows;
}
