// The payments page's data: payments and unpaid orders of the visible days, filtered and paged.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { loadCashierOrderScope } from '../../cashier/public';
import { useAuth } from '../../data/AuthProvider';
import { currentBusinessDayKey } from '../../data/businessDay';
import { deliveryPaymentsOf } from '../../data/dayFigures';
import { readOrganizationOrders } from '../../data/organizationOrderRows';
import { logError } from '../../data/safeLog';
import { notify } from '../../data/notify';
import { services } from '../../data/serviceRegistry';
import { getSessionUser } from '../../data/session';
import { useHistoryLookback } from '../useHistoryLookbackDays';
import { runLatest, useLoadGate } from './latestLoad';
import { useBusinessDayKey, type DayClock } from './useBusinessDayKey';
import {
  filterPaymentRows,
  floorDateKey,
  memberListOfAnswer,
  memberRecordOfAnswer,
  ordersOfAnswer,
  pageSlice,
  paymentDateWindow,
  paymentPageFigures,
  visiblePaymentRows,
  type FigureRowsLoaded,
  type PaymentListRow,
  type PaymentMethodOption,
  type PaymentPipelineResult,
  type Row,
} from './orderListRules';
import { NO_FIGURE_ROWS, useListLookups } from './useOrderData';

export const PAYMENTS_PAGE_SIZE = 10;

export interface PaymentData extends PaymentPipelineResult {
  searchTerm: string;
  setSearchTerm: (v: string) => void;
  filterStatus: string;
  setFilterStatus: (v: string) => void;
  filterMethod: string;
  setFilterMethod: (v: string) => void;
  selectedDate: string;
  setSelectedDate: (v: string) => void;
  customFrom: string;
  setCustomFrom: (v: string) => void;
  customTo: string;
  setCustomTo: (v: string) => void;
  lookbackDays: number | null;
  floorDate: string | null;
  paymentMethods: PaymentMethodOption[];
  pageRows: PaymentListRow[];
  page: number;
  setPage: (page: number) => void;
  pageSize: number;
  totalCount: number;
  totalPages: number;
  viewOpen: boolean;
  setViewOpen: (open: boolean) => void;
  viewLoading: boolean;
  viewPayment: Row | null;
  viewOrder: Row | null;
  openView: (row: PaymentListRow) => void;
  patchPayment: (id: string, patch: Row) => void;
  loading: boolean;
}

interface Loaded {
  payments: Row[];
  orders: Row[];
  unpaid: Row[];
  // What the day's figures are counted over: the listed payments, the couriers' and the
  // organization orders (their payments are credit).
  figures: FigureRowsLoaded;
}

const settledValue = <T,>(r: PromiseSettledResult<T>): T | null => (r.status === 'fulfilled' ? r.value : null);

export function usePaymentData(clock?: DayClock): PaymentData {
  const { user } = useAuth();
  const lookback = useHistoryLookback();
  const lookbackDays = lookback.days;
  const floorDate = floorDateKey(lookbackDays);
  const { paymentMethods, usersMap } = useListLookups('Error fetching users map in usePaymentData:');

  const [searchTerm, setSearchTerm] = useState('');
  const [filterStatus, setFilterStatus] = useState('all');
  const [filterMethod, setFilterMethod] = useState('all');
  const [selectedDate, setSelectedDate] = useState('today');
  const [customFrom, setCustomFrom] = useState(() => currentBusinessDayKey());
  const [customTo, setCustomTo] = useState(() => currentBusinessDayKey());
  const [page, setPage] = useState(1);

  const [loaded, setLoaded] = useState<Loaded>({ payments: [], orders: [], unpaid: [], figures: NO_FIGURE_ROWS });
  const [loading, setLoading] = useState(true);
  const listGate = useLoadGate();

  // The day as state: a page left open over the roll-over reads the new day's payments.
  const today = useBusinessDayKey(clock);
  const dateWindow = paymentDateWindow(selectedDate, customFrom, customTo, floorDate);
  const windowKey = JSON.stringify(dateWindow);

  useEffect(() => {
    if (!lookback.ready) return;
    const params = JSON.parse(windowKey) as Record<string, string>;
    const hasWindow = Object.keys(params).length > 0;
    setLoading(true);
    runLatest(listGate, {
      load: async (): Promise<Loaded> => {
        // Either figures read failing leaves its rows out of the figures, not the list off the page.
        const [payRes, ordRes, unpaidRes, delRes, orgOrders] = await Promise.all([
          hasWindow ? services.payments.getAll(params) : services.payments.getAll(),
          services.orders.getAll(params),
          services.orders.getOrdersForPayment(),
          services.orders.getDeliveries(params).catch((e: unknown) => (logError('Error fetching delivery payments for the payments page:', e), null)),
          readOrganizationOrders().catch((e: unknown) => (logError('Error reading organization orders for the payments page:', e), null)),
        ]);
        const scope = await loadCashierOrderScope(getSessionUser());
        const payments = scope.filterPayments(memberListOfAnswer(payRes, 'payments'));
        const orders = scope.filterOrders(ordersOfAnswer(ordRes));
        return {
          payments,
          orders,
          unpaid: scope.filterOrders(memberListOfAnswer(unpaidRes, 'orders')),
          figures: {
            payments,
            deliveryPayments: delRes ? scope.filterPayments(deliveryPaymentsOf(ordersOfAnswer(delRes))) : [],
            orders: [...(orgOrders ?? []), ...orders],
          },
        };
      },
      apply: setLoaded,
      fail: (e) => {
        logError('Error fetching payments:', e);
        notify.error('Failed to load payments');
      },
      settle: () => setLoading(false),
    });
    // today: read again at the roll-over.
  }, [listGate, lookback.ready, windowKey, today]);

  // Back to the first page whenever the question changes; a reload keeps the page (clamped below).
  useEffect(() => setPage(1), [searchTerm, filterStatus, filterMethod, selectedDate, customFrom, customTo]);

  const visible = useMemo(
    () => visiblePaymentRows(loaded.payments, loaded.orders, loaded.unpaid, usersMap, floorDate),
    [loaded, usersMap, floorDate],
  );
  const userId = user?.id;
  const userRole = user?.role;
  const figureRows = loaded.figures;
  const result = useMemo(() => {
    const filters = { searchTerm, filterStatus, filterMethod, selectedDate, customFrom, customTo };
    const me = { id: userId, role: userRole };
    // The list's rows and counts; the amounts are the day's figures, the couriers' included.
    return { ...filterPaymentRows(visible, filters, me, today), ...paymentPageFigures(figureRows, visible, filters, me, floorDate, today) };
  }, [visible, figureRows, searchTerm, filterStatus, filterMethod, selectedDate, customFrom, customTo, userId, userRole, today, floorDate]);
  const slice = pageSlice(result.filteredRows, page, PAYMENTS_PAGE_SIZE);

  const [viewOpen, setViewOpen] = useState(false);
  const [viewLoading, setViewLoading] = useState(false);
  const [viewPayment, setViewPayment] = useState<Row | null>(null);
  const [viewOrder, setViewOrder] = useState<Row | null>(null);
  const viewGate = useLoadGate();

  const openView = useCallback(
    (row: PaymentListRow) => {
      setViewOpen(true);
      setViewLoading(true);
      setViewPayment(null);
      setViewOrder(null);
      const paymentId = row.awaiting ? '' : String(row.payment?.id ?? '');
      const orderId = row.payment?.order_id;
      runLatest(viewGate, {
        load: () =>
          Promise.allSettled([
            paymentId ? services.payments.getById(paymentId) : Promise.resolve(null),
            orderId !== null && orderId !== undefined && orderId !== '' ? services.orders.getById(orderId) : Promise.resolve(null),
          ]),
        apply: ([payRes, ordRes]) => {
          const fetched = row.awaiting ? null : memberRecordOfAnswer(settledValue(payRes), 'payment');
          setViewPayment(row.awaiting ? row.payment : (fetched ?? row.payment));
          setViewOrder(memberRecordOfAnswer(settledValue(ordRes), 'order') ?? row.order ?? null);
        },
        fail: (e) => {
          logError('Error loading payment details:', e);
          notify.error('Failed to load details');
        },
        settle: () => setViewLoading(false),
      });
    },
    [viewGate],
  );

  const patchPayment = useCallback((id: string, patch: Row) => {
    const key = String(id);
    setLoaded((l) => {
      if (!l.payments.some((p) => String(p.id) === key)) return l;
      return { ...l, payments: l.payments.map((p) => (String(p.id) === key ? { ...p, ...patch } : p)) };
    });
    setViewPayment((p) => (p && String(p.id) === key ? { ...p, ...patch } : p));
  }, []);

  return {
    searchTerm,
    setSearchTerm,
    filterStatus,
    setFilterStatus,
    filterMethod,
    setFilterMethod,
    selectedDate,
    setSelectedDate,
    customFrom,
    setCustomFrom,
    customTo,
    setCustomTo,
    lookbackDays,
    floorDate,
    paymentMethods,
    ...result,
    pageRows: slice.rows,
    page: slice.page,
    setPage,
    pageSize: PAYMENTS_PAGE_SIZE,
    totalCount: result.filteredRows.length,
    totalPages: slice.totalPages,
    viewOpen,
    setViewOpen,
    viewLoading,
    viewPayment,
    viewOrder,
    openView,
    patchPayment,
    loading: loading || !lookback.ready,
  };
}
