// The home's first local reads, started while the sign-in path still checks the cashier's shift
// with the cloud, so that the home, once it mounts, finds them read or under way instead of
// starting them only then. What is taken is at most a few seconds old; the home's full refresh
// follows at once either way.
import { readOrganizationOrders } from '../../data/organizationOrderRows';
import { services } from '../../data/serviceRegistry';
import { statsRangeBounds } from './dashboardRules';
import { readStoredPayments, storedPaymentsKey } from './storedPayments';

export const PREFETCH_FRESH_MS = 5_000;

interface Prefetched {
  at: number;
  value: Promise<unknown>;
}

const started = new Map<string, Prefetched>();

// Starts `read` under `key` unless a fresh one is under way.
export function prefetch(key: string, read: () => Promise<unknown>, now = Date.now()): void {
  const p = started.get(key);
  if (p && now - p.at < PREFETCH_FRESH_MS) return;
  const value = read();
  value.catch(() => undefined);
  started.set(key, { at: now, value });
}

// The prefetched read under `key`, taken once, when fresh; else null.
export function takePrefetched<T>(key: string, now = Date.now()): Promise<T> | null {
  const p = started.get(key);
  started.delete(key);
  return p && now - p.at < PREFETCH_FRESH_MS ? (p.value as Promise<T>) : null;
}

export const ORDERS_FOR_PAYMENT_KEY = 'orders-for-payment';

// The home's first reads for the signed-in cashier: the orders waiting and today's payments.
export function prefetchCashierHome(userId: unknown): void {
  prefetch(ORDERS_FOR_PAYMENT_KEY, () => services.orders.getOrdersForPayment());
  const bounds = statsRangeBounds('today');
  void readOrganizationOrders()
    .then((organizationOrders) => prefetch(storedPaymentsKey(bounds, organizationOrders, userId), () => readStoredPayments(bounds, organizationOrders, userId)))
    .catch(() => undefined);
}
