// The orders page's data: orders of the visible days, their paid payments and the lookups.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { loadCashierOrderScope } from '../../cashier/public';
import { readRows } from '../../data/rows';
import { logError } from '../../data/safeLog';
import { notify } from '../../data/notify';
import { services } from '../../data/serviceRegistry';
import { deliveryPaymentsOf } from '../../data/dayFigures';
import { readOrganizationOrders } from '../../data/organizationOrderRows';
import { getSessionUser } from '../../data/session';
import { useHistoryLookback } from '../useHistoryLookbackDays';
import { runLatest, useLoadGate } from './latestLoad';
import {
  buildUsersMap,
  checkSummaries,
  floorDateKey,
  memberListOfAnswer,
  ordersOfAnswer,
  paidPaymentAggregates,
  patchPaidPayments,
  paymentMethodOptions,
  sortNewestFirst,
  type CheckSummary,
  type FigureRowsLoaded,
  type MethodAmount,
  type PaidAggregates,
  type PaidPaymentEntry,
  type PaymentMethodOption,
  type Row,
  type UsersMap,
} from './orderListRules';

export interface OrderData {
  loading: boolean;
  orders: Row[];
  paidOrderIdSet: Set<string>;
  paymentsByOrderId: Record<string, MethodAmount[]>;
  paidPaymentsByOrderId: Record<string, PaidPaymentEntry[]>;
  checkByOrderId: Record<string, CheckSummary>;
  patchOrderPayment: (orderId: string, paymentId: string, patch: Partial<PaidPaymentEntry>) => void;
  paymentMethods: PaymentMethodOption[];
  usersMap: UsersMap;
  lookbackDays: number | null;
  floorDate: string | null;
  // The rows the day's figures are counted from (tiles), apart from the listed orders.
  figureRows: FigureRowsLoaded;
  reload: () => void;
}

export const NO_FIGURE_ROWS: FigureRowsLoaded = { payments: [], deliveryPayments: [], orders: [] };

const NO_PAYMENTS: PaidAggregates = { paidOrderIdSet: new Set(), paymentsByOrderId: {}, paidPaymentsByOrderId: {} };

// The staff by id, read once per mount (a failure leaves it empty).
export function useUsersMap(log: string): UsersMap {
  const [usersMap, setUsersMap] = useState<UsersMap>({});
  useEffect(() => {
    let live = true;
    readRows('users')
      .then((rows) => live && setUsersMap(buildUsersMap(rows)))
      .catch((e) => logError(log, e));
    return () => {
      live = false;
    };
  }, [log]);
  return usersMap;
}

// Payment methods and the users map, read once per mount (failures leave them empty).
export function useListLookups(usersMapLog: string): { paymentMethods: PaymentMethodOption[]; usersMap: UsersMap } {
  const [paymentMethods, setPaymentMethods] = useState<PaymentMethodOption[]>([]);
  const usersMap = useUsersMap(usersMapLog);
  useEffect(() => {
    let live = true;
    services.settings
      .getPaymentMethods()
      .then((res) => live && setPaymentMethods(paymentMethodOptions(memberListOfAnswer(res, 'payment_methods'))))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  return { paymentMethods, usersMap };
}

export async function scopedOrders(list: Row[]): Promise<Row[]> {
  const scope = await loadCashierOrderScope(getSessionUser());
  return scope.filterOrders(list);
}

// `enabled` false: nothing is read (the page asks the database instead); a new `generation`
// reads everything again.
export function useOrderData(user: Row | null, { enabled = true, generation = 0 }: { enabled?: boolean; generation?: number } = {}): OrderData {
  const lookback = useHistoryLookback();
  const lookbackDays = lookback.days;
  const floorDate = floorDateKey(lookbackDays);
  const { paymentMethods, usersMap } = useListLookups('Error fetching users map in useOrderData:');
  const [orders, setOrders] = useState<Row[]>([]);
  const [loading, setLoading] = useState(true);
  const [paid, setPaid] = useState<PaidAggregates>(NO_PAYMENTS);
  const [figureRows, setFigureRows] = useState<FigureRowsLoaded>(NO_FIGURE_ROWS);
  const [tick, setTick] = useState(0);
  const ordersGate = useLoadGate();
  const paymentsGate = useLoadGate();
  const userId = user?.id === null || user?.id === undefined ? '' : String(user.id);
  const role = user?.role;

  useEffect(() => {
    if (!lookback.ready || !enabled) return;
    if (!userId) {
      setLoading(false);
      return;
    }
    setLoading(true);
    const params: Record<string, string> = { exclude_delivery: '1', exclude_organization: '1' };
    if (floorDate) params.date_from = floorDate;
    runLatest(ordersGate, {
      load: async () => scopedOrders(sortNewestFirst(ordersOfAnswer(await services.orders.getAll(params)), (o) => o.created_at)),
      apply: setOrders,
      fail: (e) => {
        logError('Error fetching orders:', e);
        notify.error('Failed to load orders');
      },
      settle: () => setLoading(false),
    });
  }, [ordersGate, lookback.ready, enabled, userId, role, floorDate, tick, generation]);

  useEffect(() => {
    if (!lookback.ready || !enabled) return;
    // A failure keeps the previous aggregates; the page then shows orders without their methods.
    // The figures also need the couriers' payments and the organization orders, which the list
    // leaves out; either read failing leaves them out too.
    const days = floorDate ? { date_from: floorDate } : {};
    runLatest(paymentsGate, {
      load: async () => {
        const [payRes, delRes, orgOrders] = await Promise.all([
          floorDate ? services.payments.getAll(days) : services.payments.getAll(),
          services.orders.getDeliveries(days).catch((e: unknown) => (logError('Error fetching delivery payments for the orders page:', e), null)),
          readOrganizationOrders().catch((e: unknown) => (logError('Error reading organization orders for the orders page:', e), null)),
        ]);
        const scope = await loadCashierOrderScope(getSessionUser());
        const payments = memberListOfAnswer(payRes, 'payments');
        const figures: FigureRowsLoaded = {
          payments: scope.filterPayments(payments),
          deliveryPayments: delRes ? scope.filterPayments(deliveryPaymentsOf(ordersOfAnswer(delRes))) : [],
          orders: orgOrders ?? [],
        };
        return { payments, figures };
      },
      apply: ({ payments, figures }) => {
        setPaid(paidPaymentAggregates(payments));
        setFigureRows(figures);
      },
    });
  }, [paymentsGate, lookback.ready, enabled, floorDate, generation]);

  const checkByOrderId = useMemo(() => checkSummaries(paid.paidPaymentsByOrderId), [paid.paidPaymentsByOrderId]);
  const patchOrderPayment = useCallback((orderId: string, paymentId: string, patch: Partial<PaidPaymentEntry>) => {
    setPaid((p) => {
      const next = patchPaidPayments(p.paidPaymentsByOrderId, String(orderId), String(paymentId), patch);
      return next === p.paidPaymentsByOrderId ? p : { ...p, paidPaymentsByOrderId: next };
    });
  }, []);
  const reload = useCallback(() => setTick((n) => n + 1), []);

  return {
    loading: loading || !lookback.ready,
    orders,
    paidOrderIdSet: paid.paidOrderIdSet,
    paymentsByOrderId: paid.paymentsByOrderId,
    paidPaymentsByOrderId: paid.paidPaymentsByOrderId,
    checkByOrderId,
    patchOrderPayment,
    paymentMethods,
    usersMap,
    lookbackDays,
    floorDate,
    figureRows,
    reload,
  };
}
