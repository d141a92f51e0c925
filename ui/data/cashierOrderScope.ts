// Which orders and payments a cashier may see, and the reload of cashier lists after each sync
// cycle. With the system setting `cashier_orders_shared` "false" the orders and payments of other
// cashiers are hidden from a cashier; orders of waiters, administrators and owners stay visible.
import { useEffect, useRef } from 'react';
import { readRows, type Entity } from './rows';
import { syncEngine } from './syncEngine';

type Row = Record<string, unknown>;

export interface CashierOrderScope {
  separated: boolean;
  filterOrders: <T>(orders: T[]) => T[];
  filterPayments: <T>(payments: T[]) => T[];
}

const SHARED_SCOPE: CashierOrderScope = {
  separated: false,
  filterOrders: (orders) => (Array.isArray(orders) ? orders : []),
  filterPayments: (payments) => (Array.isArray(payments) ? payments : []),
};

export interface ScopeSources {
  readRows: (table: string) => Promise<Entity[]>;
}

const defaultSources: ScopeSources = { readRows: (table) => readRows(table) };

function idText(value: unknown): string {
  if (value === null || value === undefined) return '';
  return String(value).trim();
}

function isRecord(value: unknown): value is Row {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export async function loadCashierOrderScope(
  user: { id?: unknown; role?: unknown } | null | undefined,
  sources: ScopeSources = defaultSources,
): Promise<CashierOrderScope> {
  try {
    const me = idText(user?.id);
    if (!me || String(user?.role ?? '').toLowerCase() !== 'cashier') return SHARED_SCOPE;
    const settings = await sources.readRows('systemSettings');
    const shared = settings.find((s) => s.key === 'cashier_orders_shared');
    if (!shared || shared.value !== 'false') return SHARED_SCOPE;
    const roles = new Map<string, string>();
    for (const u of await sources.readRows('users')) roles.set(idText(u.id), String(u.role ?? ''));

    const isOtherCashier = (id: string, givenRole: unknown): boolean => {
      if (!id || id === me) return false;
      const role = idText(givenRole) || roles.get(id) || '';
      return role.toLowerCase() === 'cashier';
    };
    const orderOwner = (o: Row): [string, unknown] | null => {
      const cashier = idText(o.cashier_id);
      if (cashier) return [cashier, o.cashier_role];
      const creator = idText(o.created_by_id);
      if (creator && creator !== idText(o.waiter_id)) return [creator, undefined];
      return null;
    };
    const keepOrder = (o: unknown): boolean => {
      if (!isRecord(o)) return true;
      const owner = orderOwner(o);
      return !owner || !isOtherCashier(owner[0], owner[1]);
    };
    const keepPayment = (p: unknown): boolean => !isRecord(p) || !isOtherCashier(idText(p.processed_by), p.processed_by_role);
    return {
      separated: true,
      filterOrders: (orders) => (Array.isArray(orders) ? orders.filter(keepOrder) : []),
      filterPayments: (payments) => (Array.isArray(payments) ? payments.filter(keepPayment) : []),
    };
  } catch {
    return SHARED_SCOPE;
  }
}

export const LOCAL_DATA_CHANGED_EVENT = 'local-data-changed';

interface SyncStatusSource {
  subscribe: (listener: (status: { syncing?: boolean }) => void) => () => void;
}

// Calls the latest callback when a sync cycle ends and on every `local-data-changed` event.
export function useRefreshOnSync(callback: () => void, engine: SyncStatusSource = syncEngine): void {
  const latest = useRef(callback);
  latest.current = callback;
  useEffect(() => {
    let wasSyncing = false;
    const unsubscribe = engine.subscribe((status) => {
      const syncing = status?.syncing === true;
      if (wasSyncing && !syncing) latest.current();
      wasSyncing = syncing;
    });
    const onLocalChange = () => latest.current();
    window.addEventListener(LOCAL_DATA_CHANGED_EVENT, onLocalChange);
    return () => {
      unsubscribe();
      window.removeEventListener(LOCAL_DATA_CHANGED_EVENT, onLocalChange);
    };
    // Subscribed once per mount; the callback is read through the ref.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
