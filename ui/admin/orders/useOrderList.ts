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
import { mergeFromCloud } from '../../services/orders';
import { refreshHistory } from '../../services/payments';
import { useHistoryLookback } from '../useHistoryLookbackDays';
import { runLatest, useLoadGate } from './latestLoad';
import { checkSummaries, floorDateKey, ordersOfAnswer, patchPaidPayments, type CheckSummary, type OrderFilters, type PaidPaymentEntry, type PaymentMethodOption, type Row, type UsersMap } from './orderListRules';
import { dayCountsOnce, listedSearchRows, scriptOrderView, sqlOrderView, type LoadFacts, type OrderListView } from './orderListView';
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
  // Whether the database answers for this till exactly as the script would.
  inDatabase: Promise<boolean>;
  facts: LoadFacts;
}

// Started once per generation; the view's statements go out beside these.
function startLoad(floorDate: string | null): Loaded {
  const floor = floorDate ? businessDayStart(floorDate).getTime() : null;
  const days = floorDate ? { date_from: floorDate } : {};
  const inDatabase = Promise.all([loadCashierOrderScope(getSessionUser()), unreadOrderTimes(), unreadPaymentTimes()]).then(
    ([scope, orderTimes, paymentTimes]) => !scope.separated && !orderTimes.some(scriptReadsTime) && !paymentTimes.some(scriptReadsTime),
  );
  const deliveryPayments = getDeliveries(days, { localOnly: true })
    .then((res) => deliveryPaymentsOf(ordersOfAnswer(res)))
    .catch((e: unknown) => (logError('Error fetching delivery payments for the orders page:', e), []));
  const organizationOrders = readOrganizationOrders().catch((e: unknown) => (logError('Error reading organization orders for the orders page:', e), []));
  let search: Promise<Row[]> | null = null;
  return {
    inDatabase,
    facts: {
      deliveryPayments,
      organizationOrders,
      paidMethods: paidPaymentMethods(),
      searchRows: () => (search ??= listedSearchRows(floor)),
      dayCounts: dayCountsOnce(floor),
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
  const [inDatabase, setInDatabase] = useState<boolean | null>(null);
  const [view, setView] = useState<OrderListView | null>(null);
  const [failed, setFailed] = useState(false);
  const [patches, setPatches] = useState<{ view: OrderListView; byOrder: Record<string, PaidPaymentEntry[]> } | null>(null);
  const viewGate = useLoadGate();
  const cloudGate = useLoadGate();

  const loaded = useMemo(
    () => (lookback.ready && userId ? startLoad(floorDate) : null),
    // A new generation (or user) reads again.
    [lookback.ready, userId, role, floorDate, generation],
  );

  // Once the local rows are shown: the cloud's orders, payments and couriers' payments merged into
  // the stored rows, then read again. (The script's loads ask the cloud themselves.)
  const shownOnce = view !== null;
  const askCloud = shownOnce && inDatabase === true;
  useEffect(() => {
    if (!lookback.ready || !userId || !askCloud) return;
    const days: Record<string, string> = floorDate ? { date_from: floorDate } : {};
    const params: Record<string, string> = { exclude_delivery: '1', exclude_organization: '1', ...days };
    runLatest(cloudGate, {
      load: () =>
        Promise.all([
          mergeFromCloud(params),
          floorDate ? refreshHistory(days) : refreshHistory(),
          getDeliveries(days).catch((e: unknown) => logError('Error fetching delivery payments for the orders page:', e)),
        ]),
      apply: () => setGeneration((n) => n + 1),
      fail: (e) => logError('Error refreshing orders from the cloud:', e),
    });
  }, [cloudGate, lookback.ready, userId, floorDate, refreshes, askCloud]);

  const script = useOrderData(user, { enabled: inDatabase === false, generation });
  // Read on every render, so "today" follows the business day's roll-over.
  const today = currentBusinessDayKey();
  const { searchTerm, filterStatus, filterType, filterPlacedBy, filterMethod, selectedDate } = filters;

  useEffect(() => {
    if (!loaded) return;
    const chosen = { searchTerm, filterStatus, filterType, filterPlacedBy, filterMethod, selectedDate };
    runLatest(viewGate, {
      load: async () => {
        const [exact, v] = await Promise.all([loaded.inDatabase, sqlOrderView({ filters: chosen, page, size: pageSize, usersMap, floorDate, today }, loaded.facts)]);
        return { exact, v };
      },
      apply: ({ exact, v }) => {
        setInDatabase(exact);
        if (exact) setView(v);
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
    if (inDatabase !== false || script.loading) return null;
    const chosen = { searchTerm, filterStatus, filterType, filterPlacedBy, filterMethod, selectedDate };
    return scriptOrderView(
      { orders: script.orders, paid: script, figureRows: script.figureRows },
      { filters: chosen, page, size: pageSize, usersMap, floorDate, today: today || businessDayKeyOf() },
    );
  }, [inDatabase, script, searchTerm, filterStatus, filterType, filterPlacedBy, filterMethod, selectedDate, page, pageSize, usersMap, floorDate, today]);

  const current = inDatabase === false ? scriptView : view;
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

  const settled = inDatabase === false ? !script.loading : view !== null || failed;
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
