// The quick order's state: the order-entry core with the waiter (or a delivery) chosen on the
// page itself, and forgotten after each order so the next one needs a fresh choice.
import { useCallback, useState } from 'react';
import { useAuth } from '../../data/AuthProvider';
import { recordOf, textOf } from '../values';
import type { WaiterRecord } from './cartRules';
import { useOrderEntryCore, type OrderEntryCore, type OrderEntrySeams } from './useOrderEntry';
import { waiterRecordOf, type WaiterUser } from './waiterPicking';

export const QUICK_NO_CHOICE_TEXT = 'Select a waiter (or Delivery) before placing the order';
export const QUICK_CREATED_TEXT = 'Order placed! Select a waiter to start the next one.';

export interface QuickOrderEntry extends OrderEntryCore {
  selectWaiter: (user: WaiterUser) => void;
  selectDelivery: () => void;
}

const nothing = () => undefined;

export function useQuickOrderEntry(seams: OrderEntrySeams = {}): QuickOrderEntry {
  const { user } = useAuth();
  const [waiter, setWaiter] = useState<WaiterRecord | null>(null);
  const [deliveryMode, setDeliveryMode] = useState(false);

  const selectWaiter = useCallback((u: WaiterUser) => {
    const record = waiterRecordOf(u);
    if (!record) return;
    setWaiter(record);
    setDeliveryMode(false);
  }, []);
  const selectDelivery = useCallback(() => {
    setWaiter(null);
    setDeliveryMode(true);
  }, []);
  // The core has already emptied the cart and the destination.
  const forgetChoice = useCallback(() => {
    setWaiter(null);
    setDeliveryMode(false);
  }, []);

  const core = useOrderEntryCore({
    ...seams,
    waiter,
    deliveryMode,
    existingOrder: null,
    userId: textOf(recordOf(user)?.id),
    noWaiterText: QUICK_NO_CHOICE_TEXT,
    createdText: QUICK_CREATED_TEXT,
    onCreated: forgetChoice,
    onAdded: nothing,
  });
  return { ...core, selectWaiter, selectDelivery };
}
