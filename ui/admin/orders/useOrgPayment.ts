// Confirming an organization order: the dialog's order, the cloud call and its outcome texts.
import { useCallback, useRef, useState } from 'react';
import { failureMessage, failureStatus } from '../../data/apiClient';
import { useAuth } from '../../data/AuthProvider';
import { notify } from '../../data/notify';
import { logError } from '../../data/safeLog';
import { services } from '../../data/serviceRegistry';
import { syncEngine } from '../../data/syncEngine';
import { ORG_CONFIRM_UNSYNCED_MESSAGE } from '../../services/orders';
import { orgOrderId, type Row } from './orgRules';

export const ORG_CONFIRMED_TEXT = 'Payment confirmed';
export const ORG_NOT_SAVED_TEXT = 'This order has not been saved yet. Sync first, then retry.';
export const ORG_OWNER_ONLY_TEXT = "Only the owner can confirm this order's payment.";
export const ORG_ALREADY_CONFIRMED_TEXT = 'Payment already confirmed for this order';
export const ORG_CONFIRM_FAILED_TEXT = 'Failed to confirm payment';

// The toast for a failed confirmation.
export function confirmFailureText(error: unknown): string {
  const status = failureStatus(error);
  const message = failureMessage(error) ?? (error instanceof Error ? error.message : '');
  if (status === 403) return ORG_OWNER_ONLY_TEXT;
  if (status === 400 && message.toLowerCase().includes('already confirmed')) return ORG_ALREADY_CONFIRMED_TEXT;
  // Changes of this order that have not reached the cloud would be left out of the charge.
  if (message === ORG_CONFIRM_UNSYNCED_MESSAGE) return ORG_CONFIRM_UNSYNCED_MESSAGE;
  return ORG_CONFIRM_FAILED_TEXT;
}

export interface OrgPayment {
  confirmOrder: Row | null;
  showConfirmModal: boolean;
  closeModal: (open: boolean) => void;
  processingOrderId: string | null;
  openConfirmPayment: (order: Row | null | undefined) => void;
  handleConfirmPayment: () => Promise<void>;
}

export function useOrgPayment(refresh: () => unknown): OrgPayment {
  const { user } = useAuth();
  const [confirmOrder, setConfirmOrder] = useState<Row | null>(null);
  const [showConfirmModal, setShowConfirmModal] = useState(false);
  const [processingOrderId, setProcessingOrderId] = useState<string | null>(null);
  const running = useRef(false);
  const refreshRef = useRef(refresh);
  refreshRef.current = refresh;

  const openConfirmPayment = useCallback((order: Row | null | undefined) => {
    if (!order) return;
    setConfirmOrder(order);
    setShowConfirmModal(true);
  }, []);

  const closeModal = useCallback((open: boolean) => {
    setShowConfirmModal(open);
    if (!open) setConfirmOrder(null);
  }, []);

  const userId = user?.id;
  const handleConfirmPayment = useCallback(async () => {
    if (!confirmOrder || running.current) return;
    const id = orgOrderId(confirmOrder);
    if (!id) {
      notify.error(ORG_NOT_SAVED_TEXT);
      return;
    }
    running.current = true;
    setProcessingOrderId(id);
    try {
      await services.orders.confirmOrganizationPayment(id, userId ?? null);
      notify.success(ORG_CONFIRMED_TEXT);
      setShowConfirmModal(false);
      setConfirmOrder(null);
      void syncEngine.notifyListeners();
    } catch (e) {
      logError('[useOrgPayment] confirm failed', e);
      notify.error(confirmFailureText(e));
    }
    // After a refusal too: the list shows the order's real state.
    try {
      await refreshRef.current();
    } catch (e) {
      logError('[useOrgPayment] refresh failed', e);
    } finally {
      running.current = false;
      setProcessingOrderId(null);
    }
  }, [confirmOrder, userId]);

  return { confirmOrder, showConfirmModal, closeModal, processingOrderId, openConfirmPayment, handleConfirmPayment };
}
