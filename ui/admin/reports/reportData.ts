// The reports' data: payments, delivery payments and orders of a range of business days. Online
// the services refresh from the cloud first (other tills, older days); offline the till's rows.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useRefreshOnSync } from '../../cashier/public';
import { isOnline } from '../../data/apiClient';
import { getDayStartHour } from '../../data/businessDay';
import { deliveryPaymentsOf } from '../../data/dayFigures';
import { logError } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import { memberListOfAnswer, ordersOfAnswer } from '../orders/orderListRules';
import { useLoadGate } from '../orders/latestLoad';
import { daysBetween, dayWindows, itemsFromGroups, salesFromSums, type ItemSold, type Row, type SalesFigures } from './figures';
import { lineGroupsIn, orderCountsByDay, paymentSumsByDay } from '../../services/reportFigures';

export interface ReportData {
  payments: Row[];
  orders: Row[];
  startHour: number;
  loading: boolean;
  // Figures on screen while the cloud's refresh is still coming.
  refreshing: boolean;
  error: string | null;
  reload: () => void;
}

export const REPORT_LOAD_FAILED = 'Could not load the figures. Check the connection and try again.';

// The day key `n` days after (or before, negative) `day`.
export function shiftDay(day: string, n: number): string {
  const [y, m, d] = day.split('-').map(Number);
  const date = new Date(y, (m || 1) - 1, (d || 1) + n);
  const pad = (v: number) => String(v).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export { deliveryPaymentsOf } from '../../data/dayFigures';

interface Loaded { payments: Row[]; orders: Row[] }

// A day either side: the cloud filters by calendar date, the figures by business day. The
// payment history pull is the slow part online: the till's own payments answer first
// (`onLocalPayments`), then the refreshed ones.
export async function loadReportRows(fromDay: string, toDay: string, onLocalPayments?: (rows: Loaded) => void): Promise<Loaded> {
  const params = { date_from: shiftDay(fromDay, -1), date_to: shiftDay(toDay, 1) };
  const refreshed = services.payments.getAll(params);
  // Awaited below; a failure of the other reads first must not leave it unhandled.
  refreshed.catch(() => undefined);
  const [localPayRes, ordRes, delRes] = await Promise.all([
    onLocalPayments ? services.payments.getAll(params, { localOnly: true }) : null,
    services.orders.getAll(params),
    services.orders.getDeliveries(params).catch((e: unknown) => {
      logError('Error fetching delivery payments for reports:', e);
      return null;
    }),
  ]);
  const deliveryOrders = delRes ? ordersOfAnswer(delRes) : [];
  // A delivery is paid through its delivery payments: the order's own status does not say so.
  const summaries = new Map(deliveryOrders.map((o) => [String(o.id), o.delivery_payment_summary]));
  const orders = ordersOfAnswer(ordRes).map((o) => (summaries.get(String(o.id)) ? { ...o, delivery_payment_summary: summaries.get(String(o.id)) } : o));
  const withPayments = (res: unknown): Loaded => ({ payments: [...memberListOfAnswer(res, 'payments'), ...deliveryPaymentsOf(deliveryOrders)], orders });
  if (onLocalPayments && localPayRes) onLocalPayments(withPayments(localPayRes));
  return withPayments(await refreshed);
}

// What a load of a range's figures holds: the latest-load gate, whether a load runs, the failure
// (it belongs to the range it was met on), a retry, and whether the range can be read at all.
function useRangeLoad(fromDay: string, toDay: string) {
  const gate = useLoadGate();
  const [fetching, setFetching] = useState(true);
  const key = `${fromDay}|${toDay}`;
  const [failed, setFailed] = useState<{ key: string; message: string } | null>(null);
  const [tick, setTick] = useState(0);
  const reload = useCallback(() => setTick((t) => t + 1), []);
  const valid = daysBetween(fromDay, toDay).length > 0;
  const error = failed && failed.key === key ? failed.message : null;
  return { gate, fetching, setFetching, key, setFailed, tick, reload, valid, error };
}

export function useReportData(fromDay: string, toDay: string): ReportData {
  const { gate, fetching, setFetching, key, setFailed, tick, reload, valid, error } = useRangeLoad(fromDay, toDay);
  const [loaded, setLoaded] = useState<Loaded & { key: string }>({ payments: [], orders: [], key: '' });

  useEffect(() => {
    if (!valid) {
      setFetching(false);
      return;
    }
    setFetching(true);
    const isLatest = gate.start();
    const apply = (v: Loaded) => {
      if (!isLatest()) return;
      setLoaded({ ...v, key: `${fromDay}|${toDay}` });
      setFailed(null);
    };
    loadReportRows(fromDay, toDay, isOnline() ? apply : undefined)
      .then(apply)
      .catch((e) => {
        if (!isLatest()) return;
        logError('Error fetching report figures:', e);
        setFailed({ key: `${fromDay}|${toDay}`, message: REPORT_LOAD_FAILED });
      })
      .finally(() => isLatest() && setFetching(false));
  }, [gate, fromDay, toDay, valid, tick, setFetching, setFailed]);

  useRefreshOnSync(reload);
  // A reload after a sync keeps the figures on screen; a new range shows the placeholders from
  // its first render on, before its load has even started: the rows held are another range's.
  const loading = valid && loaded.key !== key && error === null;
  return { payments: loaded.payments, orders: loaded.orders, startHour: getDayStartHour(), loading, refreshing: fetching && !loading, error, reload };
}

// ---- figures added up by the database --------------------------------------------------------

// The payment history in the cloud's largest pages: a month is a few answers, not dozens.
const HISTORY_PAGE_ROWS = 2000;

const cloudParams = (fromDay: string, toDay: string) => ({ date_from: shiftDay(fromDay, -1), date_to: shiftDay(toDay, 1) });

// The cloud's orders, payments and deliveries of a range merged into the till, for the figures to
// be read from the till's rows after. Every pull answers the local rows when it fails.
export async function refreshReportRange(fromDay: string, toDay: string): Promise<void> {
  const params = cloudParams(fromDay, toDay);
  await Promise.all([
    services.orders.refreshFromCloud(params),
    services.payments.refreshHistory({ ...params, limit: HISTORY_PAGE_ROWS }),
    services.orders.refreshDeliveries(params).catch((e: unknown) => logError('Error fetching delivery payments for reports:', e)),
  ]);
}

export async function readSalesFigures(fromDay: string, toDay: string, startHour: number): Promise<SalesFigures> {
  const windows = dayWindows(fromDay, toDay, startHour);
  const [sums, counts] = await Promise.all([paymentSumsByDay(windows), orderCountsByDay(windows)]);
  return salesFromSums(windows.map((w) => w.day), sums, counts);
}

export async function readItemsSold(fromDay: string, toDay: string, startHour: number): Promise<ItemSold[]> {
  const windows = dayWindows(fromDay, toDay, startHour);
  if (windows.length === 0) return [];
  return itemsFromGroups(await lineGroupsIn(windows[0].startMs, windows[windows.length - 1].endMs));
}

export interface ReportFigures<T> {
  figures: T;
  startHour: number;
  loading: boolean;
  // Figures on screen while the cloud's refresh is still coming.
  refreshing: boolean;
  error: string | null;
  reload: () => void;
}

// A range's figures: the till's rows first, then (online) again once the cloud's rows of the
// range are in. A sync or a local change reads the till's rows again; the cloud is asked once
// per range shown (and on a retry).
export function useReportFigures<T>(fromDay: string, toDay: string, read: (fromDay: string, toDay: string, startHour: number) => Promise<T>, empty: T): ReportFigures<T> {
  const { gate, fetching, setFetching, key, setFailed, tick, reload, valid, error } = useRangeLoad(fromDay, toDay);
  const [loaded, setLoaded] = useState<{ figures: T; key: string }>({ figures: empty, key: '' });
  const [localTick, setLocalTick] = useState(0);
  const rereadLocal = useCallback(() => setLocalTick((t) => t + 1), []);
  const readRef = useRef(read);
  readRef.current = read;
  const startHour = getDayStartHour();

  useEffect(() => {
    if (!valid) {
      setFetching(false);
      return;
    }
    setFetching(true);
    const isLatest = gate.start();
    const readNow = async () => {
      const figures = await readRef.current(fromDay, toDay, startHour);
      if (!isLatest()) return;
      setLoaded({ figures, key: `${fromDay}|${toDay}` });
      setFailed(null);
    };
    (async () => {
      // The till's pending cash settled, as a read of the payments does.
      await services.payments.refreshHistory(cloudParams(fromDay, toDay), { localOnly: true });
      await readNow();
      if (!isOnline()) return;
      await refreshReportRange(fromDay, toDay);
      if (isLatest()) await readNow();
    })()
      .catch((e) => {
        if (!isLatest()) return;
        logError('Error fetching report figures:', e);
        setFailed({ key: `${fromDay}|${toDay}`, message: REPORT_LOAD_FAILED });
      })
      .finally(() => isLatest() && setFetching(false));
  }, [gate, fromDay, toDay, valid, tick, startHour, setFetching, setFailed]);

  // A sync or a local change: the till's rows again, without asking the cloud once more. A read
  // already running (the cloud's refresh among it) reads the rows at its end anyway.
  const busy = useRef(false);
  busy.current = fetching;
  useEffect(() => {
    if (localTick === 0 || !valid || busy.current) return;
    const isLatest = gate.start();
    readRef
      .current(fromDay, toDay, startHour)
      .then((figures) => {
        if (!isLatest()) return;
        setLoaded({ figures, key: `${fromDay}|${toDay}` });
        setFailed(null);
      })
      .catch((e) => isLatest() && logError('Error reading report figures:', e));
    // Only a new local tick starts this read; the range's own changes start the effect above.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [localTick]);

  useRefreshOnSync(rereadLocal);
  const loading = valid && loaded.key !== key && error === null;
  return { figures: loading ? empty : loaded.figures, startHour, loading, refreshing: fetching && !loading, error, reload };
}
