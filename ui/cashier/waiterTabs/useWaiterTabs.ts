// The waiter tabs' data: the waiters, what each owes, the selected waiter's open orders and
// orders of the range, the periodic reloads, and settling one order or all shown at once.
import { formatMoney } from '../../data/money';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { businessDateRange } from '../../data/businessDay';
import { loadCashierOrderScope, useRefreshOnSync, type CashierOrderScope } from '../../data/cashierOrderScope';
import { notify } from '../../data/notify';
import { services } from '../../data/serviceRegistry';
import { getSessionUser } from '../../data/session';
import { syncEngine } from '../../data/syncEngine';
import { answerMember } from '../home/dashboardRules';
import { realIntervalTimers, type IntervalTimers } from '../intervalTimers';
import type { PaymentOrder } from '../payments/ConfirmPaymentDialog';
import { orderItems } from '../payments/orderLines';
import { alreadyPaidText } from '../payments/paidElsewhere';
import { isAlreadyExists, notifySettleOutcome, payOrder, settleInTurn, type PaymentWriter } from '../payments/payOrder';
import type { ReferencePayload } from '../payments/referencePayload';
import type { SettleProgress } from '../payments/SettleBatchDialog';
import { recordOf, textOf, type Rec } from '../values';
import {
  activityRows,
  employeeStatsOf,
  formatOrderItemsPreview,
  itemsForRow,
  normalizeStatus,
  ordersForPaymentSorted as sortedOpenOrders,
  ordersOfAnswer,
  owedByEmployee as owedOf,
  sumTotals,
  tableSummariesOf,
  waitersOfAnswer,
  type EmployeeStats,
  type OwedByEmployee,
  type TableSummary,
  type Waiter,
  type WaiterTabsRange,
} from './waiterTabsRules';

export const WAITER_TABS_OPEN_REFRESH_MS = 5_000;
export const WAITER_TABS_FULL_REFRESH_MS = 120_000;

export interface WaiterTabsServices {
  users: { getWaiters(): Promise<unknown> };
  orders: {
    getOrdersForPayment(filter?: Record<string, unknown>): Promise<unknown>;
    getAll(filter?: Record<string, unknown>): Promise<unknown>;
    getById(id: unknown): Promise<unknown>;
  };
  payments: PaymentWriter;
}

interface SyncStatusSource {
  subscribe: (listener: (status: { syncing?: boolean }) => void) => () => void;
}

export interface WaiterTabsArgs {
  // The signed-in user; the session's when not given.
  user?: unknown;
  timers?: IntervalTimers;
  engine?: SyncStatusSource;
  services?: WaiterTabsServices;
  loadScope?: (user: unknown) => Promise<CashierOrderScope>;
  now?: () => number;
}

const defaultServices: WaiterTabsServices = {
  get users() {
    return services.users as unknown as WaiterTabsServices['users'];
  },
  get orders() {
    return services.orders as unknown as WaiterTabsServices['orders'];
  },
  get payments() {
    return services.payments as unknown as WaiterTabsServices['payments'];
  },
};

const defaultLoadScope = (user: unknown) => loadCashierOrderScope(recordOf(user));
const EMPTY_STATS: EmployeeStats = { ordersCreated: 0, settled: 0, grossSettled: 0 };

function without(list: Rec[], id: string): Rec[] {
  return list.filter((o) => textOf(o.id) !== id);
}

export function useWaiterTabs(args: WaiterTabsArgs = {}) {
  const {
    user,
    timers = realIntervalTimers,
    engine = syncEngine as unknown as SyncStatusSource,
    services: svc = defaultServices,
    loadScope = defaultLoadScope,
    now = Date.now,
  } = args;

  const [loading, setLoading] = useState(true);
  const [employees, setEmployees] = useState<Waiter[]>([]);
  const [selectedEmployeeId, setSelectedEmployeeIdState] = useState('');
  const [selectedTable, setSelectedTable] = useState('');
  const [statsRange, setStatsRange] = useState<WaiterTabsRange>('today');
  const [employeeOrders, setEmployeeOrders] = useState<Rec[]>([]);
  const [employeeOpenOrders, setEmployeeOpenOrders] = useState<Rec[]>([]);
  const [allOpenOrders, setAllOpenOrders] = useState<Rec[]>([]);
  const [orderDetailsById, setOrderDetailsById] = useState<Record<string, Rec>>({});
  const [loadingOrderIds, setLoadingOrderIds] = useState<ReadonlySet<string>>(() => new Set());
  const [processingOrders, setProcessingOrders] = useState<ReadonlySet<string>>(() => new Set());
  const [showProcessPaymentConfirmModal, setShowConfirm] = useState(false);
  const [confirmProcessPaymentOrder, setConfirmOrder] = useState<PaymentOrder | null>(null);
  const [paymentMethod, setPaymentMethod] = useState('cash');
  const [showSettleAllModal, setShowSettleAllModal] = useState(false);
  const [settlingAll, setSettlingAll] = useState(false);
  const [settleAllProgress, setSettleAllProgress] = useState<SettleProgress | null>(null);

  // Timers and callbacks read the current values here, not those of their render.
  const mounted = useRef(true);
  const latest = useRef({ svc, loadScope, user, now, range: statsRange, selected: selectedEmployeeId, method: paymentMethod });
  latest.current = { svc, loadScope, user, now, range: statsRange, selected: selectedEmployeeId, method: paymentMethod };
  const processingRef = useRef(new Set<string>());
  const settlingAllRef = useRef(false);
  const fetchedRef = useRef(new Set<string>());
  const loadingIdsRef = useRef(new Set<string>());
  const detailsRef = useRef<Record<string, Rec>>({});
  // Bumped whenever a settlement starts or ends: a load begun on the other side of it read the
  // orders before their payment and must not bring them back.
  const settleEpoch = useRef(0);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const busySettling = () => settlingAllRef.current || processingRef.current.size > 0;

  const scoped = useCallback(async (orders: Rec[]): Promise<Rec[]> => {
    let scope: CashierOrderScope | null = null;
    try {
      scope = await latest.current.loadScope(latest.current.user ?? getSessionUser());
    } catch {
      scope = null;
    }
    const kept = scope ? scope.filterOrders(orders) : orders;
    return kept.filter((o) => !processingRef.current.has(textOf(o.id) ?? ''));
  }, []);

  const fetchOpen = useCallback(
    async (employeeId?: string) => {
      const filter = employeeId ? { employee_id: employeeId } : undefined;
      const answer = await (filter ? latest.current.svc.orders.getOrdersForPayment(filter) : latest.current.svc.orders.getOrdersForPayment());
      return scoped(ordersOfAnswer(answer));
    },
    [scoped],
  );

  const reloadAllOpen = useCallback(async () => {
    const epoch = settleEpoch.current;
    const list = await fetchOpen();
    if (mounted.current && epoch === settleEpoch.current) setAllOpenOrders(list);
  }, [fetchOpen]);

  const reloadWaiterOpen = useCallback(
    async (employeeId: string) => {
      const epoch = settleEpoch.current;
      const list = await fetchOpen(employeeId);
      if (mounted.current && epoch === settleEpoch.current && latest.current.selected === employeeId) setEmployeeOpenOrders(list);
    },
    [fetchOpen],
  );

  // The selected waiter's open orders, orders of the range and everyone's open orders together.
  const fullLoad = useCallback(
    async (employeeId: string) => {
      const epoch = settleEpoch.current;
      const bounds = businessDateRange(latest.current.range, new Date(latest.current.now()));
      const filter: Record<string, unknown> = { type: 'cafe', employee_id: employeeId, exclude_organization: '1' };
      if (bounds) {
        filter.date_from = bounds.from.toISOString();
        filter.date_to = bounds.to.toISOString();
      }
      const [open, inRange, all] = await Promise.allSettled([
        fetchOpen(employeeId),
        latest.current.svc.orders.getAll(filter).then((a) => scoped(ordersOfAnswer(a))),
        fetchOpen(),
      ]);
      if (!mounted.current || latest.current.selected !== employeeId) return;
      const fresh = epoch === settleEpoch.current;
      if (fresh) setEmployeeOpenOrders(open.status === 'fulfilled' ? open.value : []);
      setEmployeeOrders(inRange.status === 'fulfilled' ? inRange.value : []);
      if (fresh && all.status === 'fulfilled') setAllOpenOrders(all.value);
      if (open.status === 'rejected' && inRange.status === 'rejected') throw open.reason;
    },
    [fetchOpen, scoped],
  );

  // On opening: the waiters and everyone's open orders.
  useEffect(() => {
    let live = true;
    setLoading(true);
    void (async () => {
      try {
        const [waiters, open] = await Promise.all([latest.current.svc.users.getWaiters(), fetchOpen()]);
        if (!live || !mounted.current) return;
        setEmployees(waitersOfAnswer(waiters));
        setAllOpenOrders(open);
      } catch (error) {
        console.error('Cashier employees load error:', error);
        notify.error('Failed to load employees');
      } finally {
        if (live && mounted.current) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [fetchOpen]);

  // Another waiter: that waiter's data.
  useEffect(() => {
    if (!selectedEmployeeId) {
      setEmployeeOpenOrders([]);
      setEmployeeOrders([]);
      return;
    }
    setLoading(true);
    void fullLoad(selectedEmployeeId)
      .catch((error) => {
        console.error('Cashier employee data error:', error);
        notify.error('Failed to load employee payments');
      })
      .finally(() => {
        if (mounted.current) setLoading(false);
      });
  }, [selectedEmployeeId, fullLoad]);

  // Another range: the orders of the range again.
  const firstRange = useRef(true);
  useEffect(() => {
    if (firstRange.current) {
      firstRange.current = false;
      return;
    }
    const id = latest.current.selected;
    if (id) void fullLoad(id).catch((error) => console.error('Range refetch error:', error));
  }, [statsRange, fullLoad]);

  const refreshOpen = useCallback(
    (label: string) => {
      if (busySettling()) return;
      const id = latest.current.selected;
      void Promise.all([reloadAllOpen(), id ? reloadWaiterOpen(id) : null]).catch((error) => console.error(label, error));
    },
    [reloadAllOpen, reloadWaiterOpen],
  );

  useRefreshOnSync(() => refreshOpen('Sync-triggered refresh error:'), engine);

  useEffect(() => {
    const open = timers.setInterval(() => refreshOpen('Auto-refresh error:'), WAITER_TABS_OPEN_REFRESH_MS);
    const full = selectedEmployeeId
      ? timers.setInterval(() => {
          if (busySettling()) return;
          void fullLoad(selectedEmployeeId).catch((error) => console.error('Auto-refresh (full) error:', error));
        }, WAITER_TABS_FULL_REFRESH_MS)
      : null;
    return () => {
      timers.clearInterval(open);
      if (full !== null) timers.clearInterval(full);
    };
  }, [timers, selectedEmployeeId, refreshOpen, fullLoad]);

  const setSelectedEmployeeId = useCallback((id: string) => {
    setSelectedEmployeeIdState(textOf(id) ?? '');
  }, []);

  // ---- derived lists -------------------------------------------------------------------------

  const owedByEmployee: OwedByEmployee = useMemo(() => owedOf(allOpenOrders), [allOpenOrders]);
  const tableSummaries: TableSummary[] = useMemo(() => tableSummariesOf(employeeOpenOrders), [employeeOpenOrders]);
  const ordersForPaymentSorted = useMemo(() => sortedOpenOrders(employeeOpenOrders, selectedTable), [employeeOpenOrders, selectedTable]);
  const pendingSettleTotal = useMemo(() => sumTotals(ordersForPaymentSorted), [ordersForPaymentSorted]);
  const selectedEmployee = useMemo(() => employees.find((w) => w.id === selectedEmployeeId) ?? null, [employees, selectedEmployeeId]);
  const rangeBounds = useMemo(() => businessDateRange(statsRange, new Date(latest.current.now())), [statsRange, employeeOrders]);
  const employeeStats = useMemo(() => (selectedEmployeeId ? employeeStatsOf(employeeOrders, rangeBounds) : EMPTY_STATS), [employeeOrders, rangeBounds, selectedEmployeeId]);
  const employeeOrdersInRange = useMemo(() => activityRows(employeeOrders, rangeBounds), [employeeOrders, rangeBounds]);

  // A table whose last order was settled no longer filters.
  useEffect(() => {
    if (selectedTable && !tableSummaries.some((t) => t.table_number === selectedTable)) setSelectedTable('');
  }, [selectedTable, tableSummaries]);

  // Details for open orders without lines, each once.
  useEffect(() => {
    const wanted = employeeOpenOrders.filter((o) => {
      const id = textOf(o.id);
      if (!id || fetchedRef.current.has(id) || loadingIdsRef.current.has(id)) return false;
      return orderItems(o).length === 0 && orderItems(detailsRef.current[id]).length === 0;
    });
    if (wanted.length === 0) return;
    for (const o of wanted) {
      const id = textOf(o.id)!;
      fetchedRef.current.add(id);
      loadingIdsRef.current.add(id);
    }
    setLoadingOrderIds(new Set(loadingIdsRef.current));
    for (const o of wanted) {
      const id = textOf(o.id)!;
      void (async () => {
        let found: Rec | null = null;
        try {
          const answer = await latest.current.svc.orders.getById(id);
          const status = Number(recordOf(answer)?.status);
          found = Number.isFinite(status) && status >= 400 ? null : recordOf(answerMember(answer, 'order'));
        } catch {
          found = null;
        }
        loadingIdsRef.current.delete(id);
        if (!mounted.current) return;
        if (found) {
          detailsRef.current = { ...detailsRef.current, [id]: found };
          setOrderDetailsById(detailsRef.current);
        }
        setLoadingOrderIds(new Set(loadingIdsRef.current));
      })();
    }
  }, [employeeOpenOrders]);

  const getOrderItemsForRow = useCallback((order: unknown) => itemsForRow(order, orderDetailsById), [orderDetailsById]);

  // ---- payments ------------------------------------------------------------------------------

  const markProcessing = useCallback((id: string, on: boolean) => {
    if (on) processingRef.current.add(id);
    else processingRef.current.delete(id);
    settleEpoch.current++;
    setProcessingOrders(new Set(processingRef.current));
  }, []);

  const processedBy = () => textOf(recordOf(latest.current.user ?? getSessionUser())?.id) ?? undefined;
  const statusFor = (method: string): 'paid' | 'pending' => (method.trim().toLowerCase() === 'cash' ? 'paid' : 'pending');

  const reloadSelected = useCallback(async () => {
    const id = latest.current.selected;
    if (!id || !mounted.current) return;
    try {
      await fullLoad(id);
    } catch {
      // the next reload tries again
    }
  }, [fullLoad]);

  const openProcessPaymentConfirm = useCallback((order: unknown) => {
    const o = recordOf(order);
    const id = textOf(o?.id);
    if (!o || (id && processingRef.current.has(id))) return;
    setConfirmOrder(o);
    setShowConfirm(true);
  }, []);

  const handleProcessPaymentNo = useCallback(() => {
    setShowConfirm(false);
    setConfirmOrder(null);
  }, []);

  const handleProcessPayment = useCallback(
    async (order: unknown, method?: string, extra?: ReferencePayload) => {
      const o = recordOf(order);
      const id = textOf(o?.id);
      if (!o || !id || processingRef.current.has(id)) return;
      const chosen = textOf(method) ?? textOf(latest.current.method) ?? 'cash';
      markProcessing(id, true);
      setEmployeeOpenOrders((list) => without(list, id));
      setAllOpenOrders((list) => without(list, id));
      try {
        const outcome = await payOrder(latest.current.svc.payments, o, chosen, statusFor(chosen), processedBy(), extra);
        if (outcome.kind === 'paid') notify.success('Payment confirmed');
        else if (outcome.kind === 'existing') notify.error(await alreadyPaidText(id));
        else notify.error('Failed to create payment record');
      } catch (error) {
        if (isAlreadyExists(error)) notify.error(await alreadyPaidText(id));
        else {
          console.error('Create payment error:', error);
          notify.error('Failed to create payment record');
        }
      } finally {
        markProcessing(id, false);
      }
      await reloadSelected();
    },
    [markProcessing, reloadSelected],
  );

  const handleProcessPaymentYes = useCallback(
    (extra?: ReferencePayload) => {
      const order = confirmProcessPaymentOrder;
      setShowConfirm(false);
      setConfirmOrder(null);
      if (order) void handleProcessPayment(order, latest.current.method, extra);
    },
    [confirmProcessPaymentOrder, handleProcessPayment],
  );

  const openSettleAllConfirm = useCallback(() => {
    if (ordersForPaymentSorted.length > 0 && !settlingAllRef.current) setShowSettleAllModal(true);
  }, [ordersForPaymentSorted]);

  const handleSettleAllNo = useCallback(() => {
    if (!settlingAllRef.current) setShowSettleAllModal(false);
  }, []);

  const shownRef = useRef(ordersForPaymentSorted);
  shownRef.current = ordersForPaymentSorted;

  const handleSettleAll = useCallback(
    async (extra?: ReferencePayload) => {
      if (settlingAllRef.current) return;
      const batch = shownRef.current.filter((o) => {
        const id = textOf(o.id);
        return id !== null && !processingRef.current.has(id);
      });
      if (batch.length === 0) return;
      const chosen = textOf(latest.current.method) ?? 'cash';
      const total = batch.length;
      settlingAllRef.current = true;
      settleEpoch.current++;
      setSettlingAll(true);
      setSettleAllProgress({ done: 0, total });
      let outcome = { settled: 0, failed: 0 };
      try {
        outcome = await settleInTurn(batch, {
          begin: (_order, id) => {
            markProcessing(id, true);
            setEmployeeOpenOrders((list) => without(list, id));
            setAllOpenOrders((list) => without(list, id));
          },
          pay: (order) => payOrder(latest.current.svc.payments, order, chosen, statusFor(chosen), processedBy(), extra),
          end: (id) => markProcessing(id, false),
          progress: (done) => {
            if (mounted.current) setSettleAllProgress({ done, total });
          },
          failed: (error) => console.error('Settle-all error:', error),
        });
      } finally {
        settlingAllRef.current = false;
        settleEpoch.current++;
        if (mounted.current) {
          setSettlingAll(false);
          setShowSettleAllModal(false);
          setSettleAllProgress(null);
        }
      }
      notifySettleOutcome(outcome.settled, outcome.failed);
      await reloadSelected();
    },
    [markProcessing, reloadSelected],
  );

  return {
    // The clock the tabs count by, for the elapsed times and the activity range on screen.
    now,
    loading,
    employees,
    selectedEmployeeId,
    setSelectedEmployeeId,
    selectedTable,
    setSelectedTable,
    tableSummaries,
    owedByEmployee,
    allOpenOrders,
    statsRange,
    setStatsRange,
    employeeOrders: employeeOrdersInRange,
    employeeStats,
    ordersForPaymentSorted,
    employeeOpenOrders,
    orderDetailsById,
    loadingOrderIds,
    processingOrders,
    showProcessPaymentConfirmModal,
    confirmProcessPaymentOrder,
    selectedEmployee,
    paymentMethod,
    setPaymentMethod,
    normalizeStatus,
    getOrderItemsForRow,
    openProcessPaymentConfirm,
    handleProcessPaymentNo,
    handleProcessPaymentYes,
    handleProcessPayment,
    pendingSettleTotal,
    showSettleAllModal,
    settlingAll,
    settleAllProgress,
    openSettleAllConfirm,
    handleSettleAllNo,
    handleSettleAll,
    formatOrderItemsPreview,
    formatCurrency: (value: unknown) => formatMoney(value),
  };
}

export type WaiterTabs = ReturnType<typeof useWaiterTabs>;
