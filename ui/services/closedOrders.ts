// Whether an order still takes items: a paid, cancelled or confirmed organization order does not.
// The order service refuses at the write; the screens ask the same rule again before they send.
import { localFailure, type ApiFailure } from '../data/apiClient';
import { readRowById, type Entity } from '../data/rows';
import { isCancelledStatus } from '../data/statusWords';
import { isOrganizationOrder, lower, metaOf } from './orderCommon';

export const ORDER_CLOSED_ERROR = 'order_closed';

export const ORDER_PAID_TEXT = 'This order has already been paid, so no more items can be added. Start a new order instead.';
export const ORDER_CANCELLED_TEXT = 'This order was cancelled, so no more items can be added. Start a new order instead.';
export const ORG_ORDER_CONFIRMED_TEXT =
  'This organization order has been confirmed and charged to its account, so no more items can be added. Start a new order instead.';

const CLOSED_TEXTS = [ORDER_PAID_TEXT, ORDER_CANCELLED_TEXT, ORG_ORDER_CONFIRMED_TEXT];
const PAID_STATUSES = ['paid', 'completed'];

function isTrueFlag(v: unknown): boolean {
  return v === true || v === 1 || v === 'true' || v === '1';
}

// Why the order takes no more items, or null while it is open for them.
export function closedOrderText(order: Entity | null | undefined): string | null {
  if (!order) return null;
  if (isCancelledStatus(order.status) || isCancelledStatus(order.payment_status)) return ORDER_CANCELLED_TEXT;
  const paid = lower(order.payment_status) === 'paid' || PAID_STATUSES.includes(lower(order.status));
  if (isOrganizationOrder(order)) {
    // The cloud marks an organization order paid when the owner confirms it.
    const confirmed = isTrueFlag(order.organization_payment_confirmed) || isTrueFlag(metaOf(order).organization_payment_confirmed);
    if (confirmed || paid) return ORG_ORDER_CONFIRMED_TEXT;
    return null;
  }
  return paid ? ORDER_PAID_TEXT : null;
}

// The refusal of an addition to a closed order, shaped like a cloud refusal.
export function closedOrderFailure(text: string): ApiFailure {
  return localFailure(409, text, { error: ORDER_CLOSED_ERROR });
}

// A refusal another till sent back arrives as its text alone: the known texts are this refusal.
export function isClosedOrderText(text: unknown): text is string {
  return typeof text === 'string' && CLOSED_TEXTS.includes(text);
}

// The text of a refused addition to a closed order, or null for any other failure.
export function closedOrderRefusalText(error: unknown): string | null {
  const data = (error as { response?: { data?: { error?: unknown; message?: unknown } } } | null)?.response?.data;
  if (data?.error === ORDER_CLOSED_ERROR && typeof data.message === 'string' && data.message !== '') return data.message;
  const own = error instanceof Error ? error.message : null;
  return isClosedOrderText(own) ? own : null;
}

// The stored order's state at this moment (a screen's copy may be older), by the same rule.
export async function storedOrderClosedText(orderId: unknown): Promise<string | null> {
  const id = typeof orderId === 'string' ? orderId.trim() : typeof orderId === 'number' ? String(orderId) : '';
  if (!id) return null;
  return closedOrderText(await readRowById('orders', id));
}
