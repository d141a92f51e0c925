// The organization orders board's data: every given organization's orders (cloud merged with the
// till's own), item names filled from the menu, reloaded after syncs and local changes.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useRefreshOnSync } from '../../cashier/public';
import { notify } from '../../data/notify';
import { logError } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import { useLoadGate } from './latestLoad';
import { annotateOrders, cafeMenuList, menuNameMap, newestFirst, orgIdOf, ordersOfAnswer } from './orgBoardRules';
import type { Row } from './orgRules';

export const ORG_ORDERS_LOAD_FAILED = 'Failed to load organization orders';
export const REFRESH_SOON_KEY = 'orgOrders:refreshSoon';
export const REFRESH_SOON_MS = 2_000;

export interface BoardTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
}

const realTimers: BoardTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
};
let timers: BoardTimers = realTimers;

// For tests: the wait before the reload that follows a new order.
export function setOrgBoardTimers(t: BoardTimers | null): void {
  timers = t ?? realTimers;
}

function isRecord(v: unknown): v is Row {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

// The flag left by the order entry; storage that fails counts as no flag.
function hasRefreshSoon(): boolean {
  try {
    return sessionStorage.getItem(REFRESH_SOON_KEY) !== null;
  } catch {
    return false;
  }
}

function clearRefreshSoon(): void {
  try {
    sessionStorage.removeItem(REFRESH_SOON_KEY);
  } catch {
    /* nothing to clear */
  }
}

async function menuNames(): Promise<Map<string, string>> {
  try {
    return menuNameMap(cafeMenuList(await services.menu.getCafeMenu()));
  } catch (e) {
    logError('[OrganizationOrders] local menu lookup failed', e);
    return new Map();
  }
}

// One organization's annotated orders; one that fails hides only its own orders.
async function ordersOf(org: Row, names: Map<string, string>): Promise<Row[]> {
  const id = orgIdOf(org);
  if (!id) return [];
  try {
    return annotateOrders(org, ordersOfAnswer(await services.organizations.getOrders(id)), names);
  } catch {
    return [];
  }
}

export interface OrgOrdersBoardData {
  orders: Row[];
  loading: boolean;
  load: (silent?: boolean) => Promise<void>;
}

export function useOrgOrdersBoard(organizations: Row[]): OrgOrdersBoardData {
  const [orders, setOrders] = useState<Row[]>([]);
  const [loading, setLoading] = useState(false);
  // The organizations the list on screen was loaded for: until it matches the given ones the board
  // counts as loading, so the entry choice waits for their orders.
  const [loadedKey, setLoadedKey] = useState<string | null>(null);
  const gate = useLoadGate();
  const orgs = useMemo(() => (Array.isArray(organizations) ? organizations.filter(isRecord) : []), [organizations]);
  const orgsRef = useRef(orgs);
  orgsRef.current = orgs;
  // The orders depend only on which organizations there are and their names.
  const orgKey = orgs.map((o) => `${orgIdOf(o)}\u0000${String(o.name ?? '')}`).join('\u0001');
  const orgKeyRef = useRef(orgKey);
  orgKeyRef.current = orgKey;

  // The latest-started load wins: a silent reload after a sync and a Refresh may overlap.
  const load = useCallback(
    async (silent = false) => {
      const isLatest = gate.start();
      const list = orgsRef.current;
      const key = orgKeyRef.current;
      if (list.length === 0) {
        setOrders([]);
        setLoading(false);
        setLoadedKey(key);
        return;
      }
      if (!silent) setLoading(true);
      try {
        const names = await menuNames();
        const all = await Promise.all(list.map((org) => ordersOf(org, names)));
        if (isLatest()) setOrders(newestFirst(all.flat()));
      } catch (e) {
        if (!isLatest()) return;
        logError('[OrganizationOrders] load failed', e);
        if (!silent) notify.error(ORG_ORDERS_LOAD_FAILED);
      } finally {
        if (isLatest()) {
          setLoading(false);
          setLoadedKey(key);
        }
      }
    },
    [gate],
  );

  useEffect(() => {
    void load();
  }, [load, orgKey]);

  useRefreshOnSync(() => void load(true));

  useEffect(() => {
    if (!hasRefreshSoon()) return;
    const handle = timers.setTimeout(() => {
      clearRefreshSoon();
      void load();
    }, REFRESH_SOON_MS);
    return () => timers.clearTimeout(handle);
  }, [load]);

  return { orders, loading: loading || loadedKey !== orgKey, load };
}
