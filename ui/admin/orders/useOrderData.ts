// The orders page's data: orders of the visible days, their paid payments and the lookups.
import type { CheckSummary, MethodAmount, PaidPaymentEntry, PaymentMethodOption, Row, UsersMap } from './orderListRules';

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
  reload: () => void;
}

export function useOrderData(_user: Row | null): OrderData {
  return {
    loading: false,
    orders: [],
    paidOrderIdSet: new Set(),
    paymentsByOrderId: {},
    paidPaymentsByOrderId: {},
    checkByOrderId: {},
    patchOrderPayment: () => {},
    paymentMethods: [],
    usersMap: {},
    lookbackDays: null,
    floorDate: null,
    reload: () => {},
  };
}
