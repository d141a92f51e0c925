// The cashier's screen preferences: hide mode (only the order buttons are reachable) and hidden
// amounts. Stored as "1"/"0" in localStorage; a write announces itself with a window event so that
// every mounted screen follows at once (the browser's `storage` event covers other windows).
import { useCallback, useEffect, useState } from 'react';

export const CASHIER_HIDE_MODE_KEY = 'cashier_hide_mode_v1';
export const CASHIER_HIDE_AMOUNTS_KEY = 'cashier_hide_amounts_v1';
export const CASHIER_HIDE_MODE_EVENT = 'cashier-hide-mode-change';
export const CASHIER_HIDE_AMOUNTS_EVENT = 'cashier-hide-amounts-change';
export const HIDDEN_AMOUNT_MASK = '••••• Birr';
// The two order screens that hide mode leaves reachable.
export const CASHIER_SELECT_WAITER_PATH = '/dashboard/cashier/select-waiter';
export const CASHIER_QUICK_ORDER_PATH = '/dashboard/cashier/quick-order';
// Where a pick on the first of them leads.
export const CASHIER_CREATE_ORDER_PATH = '/dashboard/cashier/create-order';

function readFlag(key: string): boolean {
  try {
    return localStorage.getItem(key) === '1';
  } catch {
    return false;
  }
}

function writeFlag(key: string, event: string, on: boolean): void {
  try {
    localStorage.setItem(key, on ? '1' : '0');
  } catch {
    /* storage full or refused: the screens still follow the event for this run */
  }
  window.dispatchEvent(new Event(event));
}

export const readCashierHideMode = () => readFlag(CASHIER_HIDE_MODE_KEY);
export const readCashierHideAmounts = () => readFlag(CASHIER_HIDE_AMOUNTS_KEY);

function useFlag(key: string, event: string): [boolean, (on: boolean) => void] {
  const [on, setOn] = useState(() => readFlag(key));
  useEffect(() => {
    const update = () => setOn(readFlag(key));
    const onStorage = (e: StorageEvent) => {
      if (e.key === null || e.key === key) update();
    };
    window.addEventListener(event, update);
    window.addEventListener('storage', onStorage);
    update();
    return () => {
      window.removeEventListener(event, update);
      window.removeEventListener('storage', onStorage);
    };
  }, [key, event]);
  const set = useCallback((next: boolean) => writeFlag(key, event, next), [key, event]);
  return [on, set];
}

export function useCashierHideMode() {
  const [cashierHideMode, setCashierHideMode] = useFlag(CASHIER_HIDE_MODE_KEY, CASHIER_HIDE_MODE_EVENT);
  return { cashierHideMode, setCashierHideMode };
}

export function useCashierHideAmounts() {
  const [cashierHideAmounts, setCashierHideAmounts] = useFlag(CASHIER_HIDE_AMOUNTS_KEY, CASHIER_HIDE_AMOUNTS_EVENT);
  return { cashierHideAmounts, setCashierHideAmounts };
}
