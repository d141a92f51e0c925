// The orders page's data for its filters and page: asked of the database as the filters change,
// the local rows first and the cloud's merged in behind them (the page asks again once they are
// stored). A till the database cannot answer for exactly (see orderListView) loads the whole lists
// through useOrderData and counts them in script.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { loadCashierOrderScope } from '../../cashier/public';
import { businessDayKeyOf, businessDayStart, currentBusinessDayKey } from '../../data/businessDay';
import { deliveryPaymentsOf } from '../../data/dayFigures';
import { notify } from '../../data/notify';
import { readOrganizationOrders } from '../../data/organizationOrderRows';
import { logError } from '../../data/safeLog';
import { getSessionUser } from '../../data/session';
import { getDeliveries } from '../../services/orderDelivery';
import { paidPaymentMethods, unreadOrderTimes, unreadPaymentTimes } from '../../services/orderList';
import { refreshFromCloud } from '../../services/orders';
import { refreshHistory } from '../../services/payments';
import { useHistoryLookback } from '../useHistoryLookbackDays';
import { runLatest, useLoadGate } from './latestLoad';
import { checkSummaries, floorDateKey, ordersOfAnswer, patchPaidPayments, type CheckSummary, type OrderFilters, type PaidPaymentEntry, type PaymentMethodOption, type Row, type UsersMap } from './orderListRules';
import { listedSearchRows, scriptOrderView, sqlOrderView, type LoadFacts, type OrderListView } from './orderListView';
import { useListLookups, useOrderData } from './useOrderData';

export interface OrderListData {
  loading: boolean;
  view: OrderListView | null;
  checkByOrderId: Record<string, CheckSummary>;
  patchOrderPayment: (orderId: string, paymentId: string, patch: Partial<PaidPaymentEntry>) => void;
  paymentMethods: PaymentMethodOption[];
  usersMap: UsersMap;
  lookbackDays: number | null;
  reload: () => void;
}

// A time the script reads but the database does not: such a till is counted in script.
function scriptReadsTime(v: unknown): boolean {
  if (typeof v === 'number') return Number.isFinite(v);
  return typeof v === 'string' && v.trim() !== '' && Number.isFinite(Date.parse(v));
}

interface Loaded {
  inDatabase: boolean;
  facts: LoadFacts;
}

async function loadFacts(floorDate: string | null, floor: number | null): Promise<Loaded> {
  const days = floorDate ? { date_from: floorDate } : {};
  const [scope, orderTimes, paymentTimes, paidMethods, delRes, orgOrders] = await Promise.all([
    loadCashierOrderScope(getSessionUser()),
    unreadOrderTimes(),
    unreadPaymentTimes(),
    paidPaymentMethods(),
    getDeliveries(days, { localOnly: true }).catch((e: unknown) => (logError('Error fetching delivery payments for the orders page:', e), null)),
    readOrganizationOrders().catch((e: unknown) => (logError('Error reading organization orders for the orders page:', e), null)),
  ]);
  const inDatabase = !scope.separated && !orderTimes.some(scriptReadsTime) && !paymentTimes.some(scriptReadsTime);
  let search: Promise<Row[]> | null = null;
  return {
    inDatabase,
    facts: {
      deliveryPayments: delRes ? deliveryPaymentsOf(ordersOfAnswer(delRes)) : [],
      organizationOrders: orgOrders ?? [],
      paidMethods,
      searchRows: () => (search ??= listedSearchRows(floor)),
    },
  };
}

export function useOrderList(user: Row | null, filters: OrderFilters, page: number, pageSize: number): OrderListData {
  const lookback = useHistoryLookback();
  const lookbackDays = lookback.days;
  const floorDate = floorDateKey(lookbackDays);
  const { paymentMethods, usersMap } = useListLookups('Error fetching users map in useOrderList:');
  const userId = user?.id === null || user?.id === undefined ? '' : String(user.id);
  const role = user?.role;
  // A generation is one reading of the stored rows: a reload, or the cloud's rows merged.
  const [generation, setGeneration] = useState(0);
  const [refreshes, setRefreshes] = useState(0);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [view, setView] = useState<OrderListView | null>(null);
  const [failed, setFailed] = useState(false);
  const [patches, setPatches] = useState<{ view: OrderListView; byOrder: Record<string, PaidPaymentEntry[]> } | null>(null);
  const factsGate = useLoadGate();
  const viewGate = useLoadGate();
  const cloudGate = useLoadGate();

  useEffect(() => {
    if (!lookback.ready || !userId) return;
    runLatest(factsGate, {
      load: () => loadFacts(floorDate, floorDate ? businessDayStart(floorDate).getTime() : null),
      apply: setLoaded,
      fail: (e) => {
        logError('Error fetching orders:', e);
        notify.error('Failed to load orders');
        setFailed(true);
      },
    });
  }, [factsGate, lookback.ready, userId, role, floorDate, generation]);

  // The cloud's orders, payments and couriers' payments merged into the stored rows, then read again.
  useEffect(() => {
    if (!lookback.ready || !userId) return;
    const days: Record<string, string> = floorDate ? { date_from: floorDate } : {};
    const params: Record<string, string> = { exclude_delivery: '1', exclude_organization: '1', ...days };
    runLatest(cloudGate, {
      load: () =>
        Promise.all([
          refreshFromCloud(params),
          floorDate ? refreshHistory(days) : refreshHistory(),
          getDeliveries(days).catch((e: unknown) => logError('Error fetching delivery payments for the orders page:', e)),
        ]),
      apply: () => setGeneration((n) => n + 1),
      fail: (e) => logError('Error refreshing orders from the cloud:', e),
    });
  }, [cloudGate, lookback.ready, userId, floorDate, refreshes]);

  const inDatabase = loaded?.inDatabase !== false;
  const script = useOrderData(user, { enabled: loaded !== null && !loaded.inDatabase, generation });
  // Read on every render, so "today" follows the business day's roll-over.
  const today = currentBusinessDayKey();
  const { searchTerm, filterStatus, filterType, filterPlacedBy, filterMethod, selectedDate } = filters;

  useEffect(() => {
    if (!loaded || !loaded.inDatabase) return;
    const chosen = { searchTerm, filterStatus, filterType, filterPlacedBy, filterMethod, selectedDate };
    runLatest(viewGate, {
      load: () => sqlOrderView({ filters: chosen, page, size: pageSize, usersMap, floorDate, today }, loaded.facts),
      apply: (v) => {
        setView(v);
        setFailed(false);
      },
      fail: (e) => {
        logError('Error fetching orders:', e);
        notify.error('Failed to load orders');
        setFailed(true);
      },
    });
  }, [viewGate, loaded, searchTerm, filterStatus, filterType, filterPlacedBy, filterMethod, selectedDate, page, pageSize, usersMap, floorDate, today]);

  const scriptView = useMemo(() => {
    if (inDatabase || script.loading) return null;
    const chosen = { searchTerm, filterStatus, filterType, filterPlacedBy, filterMethod, selectedDate };
    return scriptOrderView(
      { orders: script.orders, paid: script, figureRows: script.figureRows },
      { filters: chosen, page, size: pageSize, usersMap, floorDate, today: today || businessDayKeyOf() },
    );
  }, [inDatabase, script, searchTerm, filterStatus, filterType, filterPlacedBy, filterMethod, selectedDate, page, pageSize, usersMap, floorDate, today]);

  const current = inDatabase ? view : scriptView;
  const paidPayments = patches && patches.view === current ? patches.byOrder : current?.paid.paidPaymentsByOrderId;
  const checkByOrderId = useMemo(() => checkSummaries(paidPayments ?? {}), [paidPayments]);
  const shown = useMemo(
    () => (current && paidPayments && paidPayments !== current.paid.paidPaymentsByOrderId ? { ...current, paid: { ...current.paid, paidPaymentsByOrderId: paidPayments } } : current),
    [current, paidPayments],
  );
  const patchOrderPayment = useCallback(
    (orderId: string, paymentId: string, patch: Partial<PaidPaymentEntry>) => {
      if (!current) return;
      setPatches((p) => {
        const base = p && p.view === current ? p.byOrder : current.paid.paidPaymentsByOrderId;
        const next = patchPaidPayments(base, String(orderId), String(paymentId), patch);
        return next === base ? p : { view: current, byOrder: next };
      });
    },
    [current],
  );
  const reload = useCallback(() => {
    setGeneration((n) => n + 1);
    setRefreshes((n) => n + 1);
  }, []);

  const settled = inDatabase ? view !== null || failed : !script.loading;
  return {
    loading: !lookback.ready || (!!userId && !settled),
    view: shown,
    checkByOrderId,
    patchOrderPayment,
    paymentMethods,
    usersMap,
    lookbackDays,
    reload,
  };
}
