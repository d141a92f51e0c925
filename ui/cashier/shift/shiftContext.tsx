// The signed-in cashier's shift, shared by every dashboard screen, and the gate that puts the
// shift-start screen in front of the cashier screens while shifts are in use and none is open.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useLocation } from 'react-router';
import { LoadingScreen } from '../../components/ui/LoadingScreen';
import { useAuth } from '../../data/AuthProvider';
import { logWarn } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import { realIntervalTimers, type IntervalTimers } from '../intervalTimers';
import { recordOf } from '../values';
import { ShiftStartScreen } from './ShiftStartScreen';
import { prefetchCashierHome } from '../home/homePrefetch';
import { isOpenShift, ShiftContext, useCashierShift, type CashierShiftValue, type ShiftRecord } from './shiftState';

export { isOpenShift, useCashierShift, type CashierShiftValue, type ShiftRecord };

export const SHIFT_GATE_EXEMPT_PATHS = ['/dashboard/cashier/shift', '/dashboard/profile', '/dashboard/cashier/printer-settings'];
export const CASHIER_SHIFT_REFRESH_MS = 20_000;

export interface ShiftSource {
  current: (cashierId: string) => Promise<{ enabled?: unknown; shift?: unknown; previous?: unknown }>;
  setActiveShiftId: (id: string | null) => void;
  // Told when the open shift's figures moved (a payment reached the cloud).
  onShiftSalesChanged?: (listener: () => void) => () => void;
}

export type ShiftTimers = IntervalTimers;

function shiftsOfRegistry(): ShiftSource {
  return services.shifts as unknown as ShiftSource;
}

export interface CashierShiftProviderProps {
  children?: ReactNode;
  source?: ShiftSource;
  timers?: ShiftTimers;
}

export function CashierShiftProvider({ children, source, timers = realIntervalTimers }: CashierShiftProviderProps) {
  const { user } = useAuth();
  const cashierId = user && user.role === 'cashier' && user.id !== null && user.id !== undefined ? String(user.id) : null;
  const [state, setState] = useState({ enabled: false, shift: null as ShiftRecord | null, previous: null as ShiftRecord | null, loading: true });
  const sourceRef = useRef(source);
  sourceRef.current = source;
  const cashierRef = useRef(cashierId);
  cashierRef.current = cashierId;
  // Loads overlap (the 20 s reload and a refresh after an accept or a close): an answer is kept
  // only when no load started later has been kept already, so an older one never undoes a newer.
  const started = useRef(0);
  const applied = useRef(0);

  const load = useCallback(async (): Promise<void> => {
    const id = cashierRef.current;
    const seq = ++started.current;
    if (!id) {
      setState((s) => ({ ...s, shift: null, loading: false }));
      return;
    }
    try {
      const answer = await (sourceRef.current ?? shiftsOfRegistry()).current(id);
      // A sign-out or another cashier while the call ran: the answer is not theirs.
      if (cashierRef.current !== id) return;
      if (seq < applied.current) {
        setState((s) => ({ ...s, loading: false }));
        return;
      }
      applied.current = seq;
      setState({ enabled: answer?.enabled === true, shift: recordOf(answer?.shift), previous: recordOf(answer?.previous), loading: false });
    } catch (error) {
      logWarn('[shift] Failed to load current shift', error);
      if (cashierRef.current === id) setState((s) => ({ ...s, loading: false }));
    }
  }, []);

  useEffect(() => {
    setState((s) => ({ ...s, loading: true }));
    // The home's local reads run while the shift is asked of the cloud.
    if (cashierId) prefetchCashierHome(cashierId);
    void load();
    const handle = timers.setInterval(() => void load(), CASHIER_SHIFT_REFRESH_MS);
    const stopSales = cashierId ? (sourceRef.current ?? shiftsOfRegistry()).onShiftSalesChanged?.(() => void load()) : undefined;
    return () => {
      timers.clearInterval(handle);
      stopSales?.();
    };
  }, [cashierId, load, timers]);

  const activeId = state.enabled && isOpenShift(state.shift) ? String(state.shift!.id) : null;
  useEffect(() => {
    (sourceRef.current ?? shiftsOfRegistry()).setActiveShiftId(activeId);
  }, [activeId]);

  const value = useMemo<CashierShiftValue>(() => ({ ...state, refresh: load }), [state, load]);
  return <ShiftContext.Provider value={value}>{children}</ShiftContext.Provider>;
}

export function CashierShiftGate({ children }: { children?: ReactNode }) {
  const { user } = useAuth();
  const { pathname } = useLocation();
  const { enabled, shift, loading } = useCashierShift();
  if (user?.role !== 'cashier' || SHIFT_GATE_EXEMPT_PATHS.some((p) => pathname.startsWith(p))) return <>{children}</>;
  if (loading) return <LoadingScreen />;
  if (enabled && !isOpenShift(shift)) return <ShiftStartScreen />;
  return <>{children}</>;
}
