// The cashier home's data: the lists it shows (local first, then with the cloud), when they are
// reloaded, the order details the rows need, the manual sync, and the payment operations behind
// the payment dialogs. A change event that names its rows is taken as those rows; bursts of
// events are coalesced. The day's payments are read by the figures (useCashierStats), each time
// `paymentsVersion` moves.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { loadCashierOrderScope, LOCAL_DATA_CHANGED_EVENT, type CashierOrderScope } from '../../data/cashierOrderScope';
import { notify } from '../../data/notify';
import { services } from '../../data/serviceRegistry';
import { getSessionUser } from '../../data/session';
import { syncEngine, type SyncResult } from '../../data/syncEngine';
import { describeSyncResult, refusedLine } from '../../data/syncOutcome';
import { listRefused } from '../../data/syncRefusals';
import { REFRESH_EVENT } from '../../printing/public';
import { PaymentHoldError, PeerForwardError } from '../../services/crossTill';
import { realIntervalTimers, type IntervalTimers } from '../intervalTimers';
import type { PaymentOrder } from '../payments/ConfirmPaymentDialog';
import { alreadyPaidText } from '../payments/paidElsewhere';
import { isAlreadyExists, notifySettleOutcome, payOrder as payOrderOnce, settleInTurn } from '../payments/payOrder';
import type { ReferencePayload } from '../payments/referencePayload';
import type { SettleProgress } from '../payments/SettleBatchDialog';
import { orderItems } from '../payments/orderLines';
import { recordOf, recordsOf, textOf } from '../values';
import {
  answerList,
  answerMember,
  buildOrderIndex,
  cachedOrderOf,
  orderKeyOf,
  paymentOrderKeyOf,
  RECENT_PAYMENTS_LIMIT,
  sortOrdersForPayment,
} from './dashboardRules';
import { changedRowsOf, coalescer, type ChangedRows } from './changeEvents';
import { readOpenOrders } from './changedOrders';
import { ORDERS_FOR_PAYMENT_KEY, takePrefetched } from './homePrefetch';
import type { CashierDashboard, DashboardData, Row, SyncStatusView } from './dashboardTypes';

export const DASHBOARD_LOCAL_REFRESH_MS = 600_000;
export const DASHBOARD_FULL_REFRESH_MS = 3_600_000;
export const MANUAL_SYNC_TOAST_ID = 'manual-sync-progress';
export const MANUAL_SYNC_SUCCESS = 'Synchronization completed successfully!';
// Long enough to read which changes are still waiting.
export const SYNC_INCOMPLETE_TOAST_MS = 8000;
// A later run's outcome replaces the earlier one.
export const MANUAL_SYNC_RESULT_TOAST_ID = 'manual-sync-result';

export type DashboardTimers = IntervalTimers;

export interface DashboardSyncEngine {
  subscribe(listener: (status: Partial<SyncStatusView>) => void): () => void;
  syncReport(names?: string[] | null, options?: { silent?: boolean }): Promise<SyncResult>;
  notifyListeners(): unknown;
}

// What the hook reads and writes through; the services' own by default.
export interface DashboardServices {
  payments: {
    getPending(): Promise<unknown>;
    // The cloud's payments merged into the local ones (unless local only); the figures read them.
    refreshHistory(filter?: Record<string, unknown>, options?: { localOnly?: boolean }): Promise<unknown>;
    create(request: Record<string, unknown>): Promise<unknown>;
    confirm(id: unknown, change?: Record<string, unknown>): Promise<unknown>;
  };
  orders: {
    getOrdersForPayment(): Promise<unknown>;
    getById(id: unknown): Promise<unknown>;
  };
}

export interface CashierDashboardArgs {
  user: unknown;
  timers?: DashboardTimers;
  engine?: DashboardSyncEngine;
  services?: DashboardServices;
  loadScope?: (user: unknown) => Promise<CashierOrderScope>;
  // The orders of these ids that wait for payment now.
  readOrders?: (ids: readonly string[]) => Promise<Row[]>;
}

const EMPTY_DATA: DashboardData = { pendingPayments: [], recentPayments: [], ordersForPayment: [] };

const defaultServices: DashboardServices = {
  get payments() {
    return services.payments as unknown as DashboardServices['payments'];
  },
  get orders() {
    return services.orders as unknown as DashboardServices['orders'];
  },
};

const defaultLoadScope = (user: unknown) => loadCashierOrderScope(recordOf(user));

function syncStatusOf(status: unknown, previous: SyncStatusView): SyncStatusView {
  const s = recordOf(status);
  if (!s) return previous;
  const count = Number(s.unsyncedCount);
  return {
    online: typeof s.online === 'boolean' ? s.online : previous.online,
    syncing: s.syncing === true,
    unsyncedCount: Number.isFinite(count) && count >= 0 ? count : 0,
  };
}

function withoutOrder(list: Row[], orderId: string): Row[] {
  return list.filter((o) => textOf(o.id) !== orderId);
}

export function useCashierDashboard({
  user,
  timers = realIntervalTimers,
  engine = syncEngine as unknown as DashboardSyncEngine,
  services: svc = defaultServices,
  loadScope = defaultLoadScope,
  readOrders = readOpenOrders,
}: CashierDashboardArgs): CashierDashboard {
  const userId = textOf(recordOf(user)?.id);
  const [loading, setLoading] = useState(true);
  const [dashboardData, setDashboardData] = useState<DashboardData>(EMPTY_DATA);
  const [syncStatus, setSyncStatus] = useState<SyncStatusView>({ online: true, syncing: false, unsyncedCount: 0 });
  const [orderDetailsById, setOrderDetailsById] = useState<Record<string, Row>>({});
  const [expandedRecentPaymentIds, setExpanded] = useState<ReadonlySet<string>>(() => new Set());
  const [loadingRecentPaymentOrderIds, setLoadingRecent] = useState<ReadonlySet<string>>(() => new Set());
  const [paymentMethod, setPaymentMethod] = useState('cash');
  const [confirmProcessPaymentOrder, setConfirmOrder] = useState<PaymentOrder | null>(null);
  const [showConfirmProcessPaymentModal, setShowConfirmProcessPaymentModal] = useState(false);
  const [isBlockingPaymentUi, setIsBlockingPaymentUi] = useState(false);
  const [processingOrders, setProcessingOrders] = useState<ReadonlySet<string>>(() => new Set());
  const [settlingBatch, setSettlingBatch] = useState(false);
  const [batchProgress, setBatchProgress] = useState<SettleProgress | null>(null);
  const [showSettleTableModal, setShowSettleTableModal] = useState(false);
  // Moves whenever the stored payments may have changed.
  const [paymentsVersion, setPaymentsVersion] = useState(0);

  // Read by callbacks that must see the latest values without waiting for a render.
  const mounted = useRef(true);
  const dataRef = useRef<DashboardData>(EMPTY_DATA);
  const cacheRef = useRef<Record<string, Row>>({});
  const userRef = useRef<unknown>(user);
  userRef.current = user;
  const methodRef = useRef(paymentMethod);
  methodRef.current = paymentMethod;
  const syncStatusRef = useRef(syncStatus);
  const svcRef = useRef(svc);
  svcRef.current = svc;
  const engineRef = useRef(engine);
  engineRef.current = engine;
  const loadScopeRef = useRef(loadScope);
  loadScopeRef.current = loadScope;
  const readOrdersRef = useRef(readOrders);
  readOrdersRef.current = readOrders;
  // Orders read again by id, with the number of the last refresh started before: a refresh that
  // began earlier read them as they were (the row, or null when no longer waiting).
  const readById = useRef(new Map<string, { mark: number; row: Row | null }>());
  // Refreshes are numbered as they start; a list applies only when no later one has applied.
  const refreshStarted = useRef(0);
  const refreshApplied = useRef(0);
  // Orders paid here, with the number of the last refresh started before the payment: a refresh
  // that began earlier read them unpaid.
  const paidHere = useRef(new Map<string, number>());
  // Closes the gap between a click and the next render.
  const processingRef = useRef(new Set<string>());
  const blockingRef = useRef(false);
  const settlingRef = useRef(false);
  const manualSyncRef = useRef(false);
  // Each load of the lists starts a new round of detail fetches.
  const [listsLoad, setListsLoad] = useState(0);
  const fetchedInLoad = useRef({ load: -1, keys: new Set<string>() });
  const loadingDetailsRef = useRef(new Set<string>());

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const setData = useCallback((update: (d: DashboardData) => DashboardData) => {
    dataRef.current = update(dataRef.current);
    setDashboardData(dataRef.current);
  }, []);

  const mergeDetails = useCallback((orders: Row[]) => {
    if (orders.length === 0) return;
    const next = { ...cacheRef.current };
    for (const o of orders) {
      const key = orderKeyOf(o);
      if (key) next[key] = o;
    }
    cacheRef.current = next;
    setOrderDetailsById(next);
  }, []);

  const refreshDashboardData = useCallback(async (options: { localOnly?: boolean } = {}) => {
    const seq = ++refreshStarted.current;
    const localOnly = options?.localOnly === true;
    try {
      let scope: CashierOrderScope | null = null;
      try {
        scope = await loadScopeRef.current(getSessionUser());
      } catch {
        scope = null;
      }
      const s = svcRef.current;
      const [pending, , orders] = await Promise.allSettled([
        s.payments.getPending(),
        s.payments.refreshHistory({}, { localOnly }),
        // The sign-in path may have read them already.
        (localOnly ? takePrefetched<unknown>(ORDERS_FOR_PAYMENT_KEY) : null) ?? s.orders.getOrdersForPayment(),
      ]);
      if (!mounted.current || refreshApplied.current > seq) return;
      refreshApplied.current = seq;
      const prev = dataRef.current;
      // An answer that carries no list is an empty one; only a failed call keeps the last list.
      const listOf = (r: PromiseSettledResult<unknown>, key: string) => (r.status === 'fulfilled' ? (answerList(r.value, key) ?? []) : null);
      const filterPayments = (l: Row[]) => (scope ? scope.filterPayments(l) : l);
      const filterOrders = (l: Row[]) => (scope ? scope.filterOrders(l) : l);
      const pendingList = listOf(pending, 'payments');
      const orderList = listOf(orders, 'orders');
      const readBefore = (o: Row) => {
        const id = textOf(o.id);
        if (!id) return true;
        if (processingRef.current.has(id)) return false;
        const mark = paidHere.current.get(id);
        return mark === undefined || mark < seq;
      };
      for (const [id, mark] of paidHere.current) if (mark < seq) paidHere.current.delete(id);
      // Orders read again by id after this refresh began are newer than what it read.
      const newer = new Map<string, Row | null>();
      for (const [id, entry] of readById.current) {
        if (entry.mark < seq) readById.current.delete(id);
        else newer.set(id, entry.row);
      }
      let waiting = orderList ? filterOrders(orderList) : prev.ordersForPayment;
      if (newer.size > 0) waiting = [...waiting.filter((o) => !newer.has(textOf(o.id) ?? '')), ...[...newer.values()].filter((o): o is Row => o !== null)];
      setData(() => ({
        recentPayments: prev.recentPayments,
        pendingPayments: pendingList ? filterPayments(pendingList) : prev.pendingPayments,
        ordersForPayment: waiting.filter(readBefore),
      }));
      setPaymentsVersion((n) => n + 1);
      setListsLoad((n) => n + 1);
    } catch {
      // the lists stay as they were
    }
  }, [setData]);

  const refreshRef = useRef(refreshDashboardData);
  refreshRef.current = refreshDashboardData;

  // The rows an event named, read again: the orders' places on the list, and (when payments
  // changed) the pending payments and the figures.
  const applyChanges = useCallback(
    async (changes: ChangedRows[]) => {
      const orderIds = [...new Set(changes.flatMap((c) => c.orderIds))];
      const paymentIds = changes.flatMap((c) => c.paymentIds);
      const mark = refreshStarted.current;
      const [scope, open, pending] = await Promise.all([
        loadScopeRef.current(getSessionUser()).catch((): CashierOrderScope | null => null),
        orderIds.length > 0 ? readOrdersRef.current(orderIds) : Promise.resolve([] as Row[]),
        paymentIds.length > 0 ? svcRef.current.payments.getPending().catch(() => null) : Promise.resolve(null),
      ]);
      if (!mounted.current) return;
      const shown = scope ? scope.filterOrders(open) : open;
      const byId = new Map(shown.map((o) => [textOf(o.id) ?? '', o]));
      for (const id of orderIds) readById.current.set(id, { mark, row: byId.get(id) ?? null });
      const pendingList = pending ? answerList(pending, 'payments') : null;
      if (orderIds.length > 0 || pendingList) {
        const changed = new Set(orderIds);
        const settled = (o: Row) => {
          const id = textOf(o.id);
          return id !== null && (processingRef.current.has(id) || paidHere.current.has(id));
        };
        setData((d) => ({
          ...d,
          pendingPayments: pendingList ? (scope ? scope.filterPayments(pendingList) : pendingList) : d.pendingPayments,
          ordersForPayment: orderIds.length > 0 ? [...d.ordersForPayment.filter((o) => !changed.has(textOf(o.id) ?? '')), ...shown.filter((o) => !settled(o))] : d.ordersForPayment,
        }));
      }
      if (paymentIds.length > 0) setPaymentsVersion((n) => n + 1);
    },
    [setData],
  );
  const applyRef = useRef(applyChanges);
  applyRef.current = applyChanges;

  // Change events and the end of each sync cycle: the rows named, else everything read again.
  useEffect(() => {
    const changes = coalescer<ChangedRows>(async (named, everything) => {
      if (everything) await refreshRef.current({ localOnly: false });
      else await applyRef.current(named);
    });
    const onChange = (event: Event) => changes.add(changedRowsOf(event));
    let wasSyncing = false;
    const unsubscribe = engine.subscribe((status) => {
      const syncing = recordOf(status)?.syncing === true;
      if (wasSyncing && !syncing) changes.add(null);
      wasSyncing = syncing;
    });
    window.addEventListener(LOCAL_DATA_CHANGED_EVENT, onChange);
    window.addEventListener(REFRESH_EVENT, onChange);
    return () => {
      changes.dispose();
      unsubscribe();
      window.removeEventListener(LOCAL_DATA_CHANGED_EVENT, onChange);
      window.removeEventListener(REFRESH_EVENT, onChange);
    };
  }, [engine]);

  // Local rows first for a fast paint, then with the cloud.
  useEffect(() => {
    let live = true;
    setLoading(true);
    void refreshRef.current({ localOnly: true }).finally(() => {
      if (!live || !mounted.current) return;
      setLoading(false);
      void refreshRef.current({ localOnly: false });
    });
    return () => {
      live = false;
    };
  }, [userId]);

  useEffect(() => {
    const local = timers.setInterval(() => void refreshRef.current({ localOnly: true }), DASHBOARD_LOCAL_REFRESH_MS);
    const full = timers.setInterval(() => void refreshRef.current({ localOnly: false }), DASHBOARD_FULL_REFRESH_MS);
    return () => {
      timers.clearInterval(local);
      timers.clearInterval(full);
    };
  }, [timers]);

  useEffect(() => {
    const unsubscribe = engine.subscribe((status) => {
      if (!mounted.current) return;
      syncStatusRef.current = syncStatusOf(status, syncStatusRef.current);
      setSyncStatus(syncStatusRef.current);
    });
    return () => unsubscribe();
  }, [engine]);

  const handleManualSync = useCallback(async () => {
    if (manualSyncRef.current || syncStatusRef.current.syncing) return;
    if (!syncStatusRef.current.online) {
      notify.error('App is offline. Cannot sync. Please check internet connection.');
      return;
    }
    manualSyncRef.current = true;
    notify.loading('Synchronizing data...', { id: MANUAL_SYNC_TOAST_ID });
    let result: SyncResult | null = null;
    try {
      // Silent: this screen tells the outcome itself.
      result = await engineRef.current.syncReport(null, { silent: true });
    } catch {
      result = null;
    } finally {
      manualSyncRef.current = false;
      notify.dismiss(MANUAL_SYNC_TOAST_ID);
    }
    if (result?.state === 'complete') {
      notify.success(MANUAL_SYNC_SUCCESS);
      await refreshRef.current({ localOnly: false });
    } else if (result?.state === 'incomplete') {
      // What could not be sent, by kind, and which of it the cloud refused.
      const refused = await listRefused().catch(() => []);
      const text = [describeSyncResult(result, MANUAL_SYNC_SUCCESS).text, refusedLine(refused.length)].filter(Boolean).join(' ');
      notify.error(text, { id: MANUAL_SYNC_RESULT_TOAST_ID, duration: SYNC_INCOMPLETE_TOAST_MS });
      await refreshRef.current({ localOnly: false });
    } else {
      notify.error('Failed to sync. Please try again.');
    }
  }, []);

  const orderIndex = useMemo(() => buildOrderIndex(orderDetailsById), [orderDetailsById]);

  const fetchDetails = useCallback(async (key: string): Promise<Row | null> => {
    try {
      const answer = await svcRef.current.orders.getById(key);
      const status = Number(recordOf(answer)?.status);
      if (Number.isFinite(status) && status >= 400) return null;
      return recordOf(answerMember(answer, 'order'));
    } catch {
      return null;
    }
  }, []);

  // Details for rows whose lines are not known: each key once per load of the lists.
  useEffect(() => {
    if (fetchedInLoad.current.load !== listsLoad) fetchedInLoad.current = { load: listsLoad, keys: new Set() };
    const round = fetchedInLoad.current;
    const byKey = new Map<string, Row>();
    for (const o of dashboardData.ordersForPayment) {
      const key = orderKeyOf(o);
      if (key) byKey.set(key, o);
    }
    for (const p of dashboardData.recentPayments) {
      const key = paymentOrderKeyOf(p);
      if (key) byKey.set(key, p);
    }
    const wanted = [...byKey].filter(([key, row]) => {
      if (round.keys.has(key) || loadingDetailsRef.current.has(key)) return false;
      if (recordsOf(orderItems(row)).length > 0) return false;
      return recordsOf(orderItems(cachedOrderOf(key, orderDetailsById, orderIndex))).length === 0;
    });
    if (wanted.length === 0) return;
    for (const [key] of wanted) round.keys.add(key);
    void Promise.allSettled(wanted.map(([key]) => fetchDetails(key))).then((results) => {
      // A newer load of the lists asks again; what this one fetched is stale.
      if (!mounted.current || fetchedInLoad.current !== round) return;
      mergeDetails(results.flatMap((r) => (r.status === 'fulfilled' && r.value ? [r.value] : [])));
    });
  }, [dashboardData.ordersForPayment, dashboardData.recentPayments, orderDetailsById, orderIndex, listsLoad, fetchDetails, mergeDetails]);

  const toggleRecentPaymentDetails = useCallback(
    (payment: Row) => {
      const id = textOf(recordOf(payment)?.id);
      if (!id) return;
      setExpanded((prev) => {
        const next = new Set(prev);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      });
      const key = paymentOrderKeyOf(payment);
      if (!key || cachedOrderOf(key, cacheRef.current, buildOrderIndex(cacheRef.current)) || loadingDetailsRef.current.has(key)) return;
      loadingDetailsRef.current.add(key);
      setLoadingRecent(new Set(loadingDetailsRef.current));
      void fetchDetails(key).then((order) => {
        loadingDetailsRef.current.delete(key);
        if (!mounted.current) return;
        if (order) mergeDetails([order]);
        setLoadingRecent(new Set(loadingDetailsRef.current));
      });
    },
    [fetchDetails, mergeDetails],
  );

  const ordersForPaymentSorted = useMemo(() => sortOrdersForPayment(dashboardData.ordersForPayment), [dashboardData.ordersForPayment]);

  // ---- payments ----------------------------------------------------------------------------

  const markProcessing = useCallback((id: string, on: boolean) => {
    if (on) processingRef.current.add(id);
    else processingRef.current.delete(id);
    setProcessingOrders(new Set(processingRef.current));
  }, []);

  const afterPayments = useCallback(async () => {
    await refreshRef.current({ localOnly: false });
    try {
      void engineRef.current.notifyListeners();
    } catch {
      // the count updates on the next sync
    }
  }, []);

  const notePaid = useCallback((orderId: string) => {
    paidHere.current.set(orderId, refreshStarted.current);
  }, []);

  // Creates the payment and, once it has an id, confirms it. Success needs both.
  const payOrder = useCallback(
    (order: Row, method: string, status: 'paid' | 'pending', payload?: ReferencePayload) =>
      payOrderOnce(svcRef.current.payments, order, method, status, textOf(recordOf(userRef.current)?.id) ?? undefined, payload),
    [],
  );

  const openProcessPaymentConfirm = useCallback((order: Row) => {
    const o = recordOf(order);
    if (!o || blockingRef.current) return;
    const id = textOf(o.id);
    if (id && processingRef.current.has(id)) return;
    setConfirmOrder(o);
    setShowConfirmProcessPaymentModal(true);
  }, []);

  const handleConfirmProcessPaymentYes = useCallback(
    async (order: Row, method?: string, payload?: ReferencePayload) => {
      const o = recordOf(order);
      const id = textOf(o?.id);
      if (!o || !id || processingRef.current.has(id)) return;
      processingRef.current.add(id);
      blockingRef.current = true;
      flushSync(() => {
        setIsBlockingPaymentUi(true);
        setProcessingOrders(new Set(processingRef.current));
        setData((d) => ({ ...d, ordersForPayment: withoutOrder(d.ordersForPayment, id) }));
      });
      try {
        const outcome = await payOrder(o, textOf(method) ?? textOf(methodRef.current) ?? 'cash', 'paid', payload);
        if (outcome.kind === 'existing') {
          notePaid(id);
          notify.error(await alreadyPaidText(id));
        } else if (outcome.kind === 'no-payment') {
          notify.error('Failed to confirm payment');
        } else {
          notePaid(id);
          const paid = outcome.payment;
          if (paid && textOf(paid.id)) {
            const pid = textOf(paid.id);
            setData((d) => ({ ...d, recentPayments: [paid, ...d.recentPayments.filter((p) => textOf(p.id) !== pid)].slice(0, RECENT_PAYMENTS_LIMIT) }));
          }
          // The payment is stored: the figures read it now, before the refresh with the cloud.
          setPaymentsVersion((n) => n + 1);
          notify.success('Payment confirmed successfully!');
        }
      } catch (error) {
        if (isAlreadyExists(error)) {
          notePaid(id);
          notify.error(await alreadyPaidText(id));
        } else if (error instanceof PaymentHoldError || error instanceof PeerForwardError) notify.error(error.message);
        else notify.error('Failed to confirm payment');
      } finally {
        blockingRef.current = false;
        processingRef.current.delete(id);
        if (mounted.current) {
          setIsBlockingPaymentUi(false);
          setProcessingOrders(new Set(processingRef.current));
        }
      }
      if (mounted.current) await afterPayments();
    },
    [afterPayments, notePaid, payOrder, setData],
  );

  const confirmCashPayment = useCallback(
    (order: PaymentOrder, method: string, payload: ReferencePayload) => {
      const o = recordOf(order);
      const id = textOf(o?.id);
      // The same guard as the payment itself, so the screen is never left blocked.
      if (!o || !id || blockingRef.current || processingRef.current.has(id)) return;
      blockingRef.current = true;
      // Shown before any work starts, so the list cannot be used while the write is in flight.
      flushSync(() => {
        setIsBlockingPaymentUi(true);
        setShowConfirmProcessPaymentModal(false);
        setConfirmOrder(null);
      });
      void handleConfirmProcessPaymentYes(o, method, payload);
    },
    [handleConfirmProcessPaymentYes],
  );

  const handleSettleOrders = useCallback(
    async (orders: Row[], method: string, payload?: ReferencePayload) => {
      if (settlingRef.current) return;
      const todo = recordsOf(orders).filter((o) => {
        const id = textOf(o.id);
        return id !== null && !processingRef.current.has(id);
      });
      if (todo.length === 0) return;
      settlingRef.current = true;
      const total = todo.length;
      setSettlingBatch(true);
      setBatchProgress({ done: 0, total });
      const chosen = textOf(method) ?? textOf(methodRef.current) ?? 'cash';
      const status = chosen.toLowerCase() === 'cash' ? 'paid' : 'pending';
      let outcome = { settled: 0, failed: 0 };
      try {
        outcome = await settleInTurn(todo, {
          begin: (_order, id) => {
            markProcessing(id, true);
            setData((d) => ({ ...d, ordersForPayment: withoutOrder(d.ordersForPayment, id) }));
          },
          pay: (order) => payOrder(order, chosen, status, payload),
          end: (id, settled) => {
            if (settled) {
              notePaid(id);
              setPaymentsVersion((n) => n + 1);
            }
            markProcessing(id, false);
          },
          progress: (done) => {
            if (mounted.current) setBatchProgress({ done, total });
          },
        });
      } finally {
        settlingRef.current = false;
        if (mounted.current) {
          setSettlingBatch(false);
          setShowSettleTableModal(false);
          setBatchProgress(null);
        }
      }
      notifySettleOutcome(outcome.settled, outcome.failed);
      if (mounted.current) await afterPayments();
    },
    [afterPayments, markProcessing, notePaid, payOrder, setData],
  );

  // The recent payments the home shows: their orders' details are fetched with the lists'.
  const showRecentPayments = useCallback(
    (shown: Row[]) => {
      const ids = (l: Row[]) => l.map((p) => textOf(p.id) ?? '').join(',');
      if (ids(shown) !== ids(dataRef.current.recentPayments)) setData((d) => ({ ...d, recentPayments: shown.slice(0, RECENT_PAYMENTS_LIMIT) }));
    },
    [setData],
  );

  return {
    loading,
    dashboardData,
    paymentsVersion,
    showRecentPayments,
    syncStatus,
    orderDetailsById,
    orderIndex,
    expandedRecentPaymentIds,
    loadingRecentPaymentOrderIds,
    refreshDashboardData,
    handleManualSync,
    toggleRecentPaymentDetails,
    ordersForPaymentSorted,
    paymentMethod,
    setPaymentMethod,
    confirmProcessPaymentOrder,
    showConfirmProcessPaymentModal,
    setShowConfirmProcessPaymentModal,
    isBlockingPaymentUi,
    processingOrders,
    settlingBatch,
    batchProgress,
    showSettleTableModal,
    setShowSettleTableModal,
    openProcessPaymentConfirm,
    confirmCashPayment,
    handleConfirmProcessPaymentYes,
    handleSettleOrders,
  };
}
