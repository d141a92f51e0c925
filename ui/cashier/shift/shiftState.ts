// The shift context itself, apart from its provider and gate, so that the shift screens the gate
// shows can read it.
import { createContext, useContext } from 'react';

export type ShiftRecord = Record<string, any>;

export interface CashierShiftValue {
  enabled: boolean;
  shift: ShiftRecord | null;
  previous: ShiftRecord | null;
  loading: boolean;
  refresh: () => Promise<void>;
}

export const ShiftContext = createContext<CashierShiftValue | null>(null);

export function isOpenShift(shift: ShiftRecord | null | undefined): boolean {
  return !!shift && shift.status === 'open';
}

export function useCashierShift(): CashierShiftValue {
  const value = useContext(ShiftContext);
  if (!value) throw new Error('useCashierShift must be used within a CashierShiftProvider');
  return value;
}
