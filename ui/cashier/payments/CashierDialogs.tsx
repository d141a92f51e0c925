// The cashier home's dialogs, mounted with the dashboard's payment state.
import { formatMoney } from '../../data/money';
import { ConfirmPaymentDialog, type PaymentOrder } from './ConfirmPaymentDialog';
import type { ReferencePayload } from './referencePayload';

// The dashboard's payment state, as the cashier home holds it.
export interface CashierPaymentState {
  showConfirmProcessPaymentModal: boolean;
  setShowConfirmProcessPaymentModal: (open: boolean) => void;
  confirmProcessPaymentOrder: PaymentOrder | null;
  paymentMethod: string;
  setPaymentMethod: (method: string) => void;
  isBlockingPaymentUi: boolean;
  // Ids of the orders whose payments are being written.
  processingOrders: ReadonlySet<string>;
  confirmCashPayment: (order: PaymentOrder, method: string, payload: ReferencePayload) => void;
}

export interface CashierDialogsProps {
  payment: CashierPaymentState;
}

// The home's own money format may hide amounts; a cashier confirming a payment must see them.
const formatCurrency = (amount: number) => formatMoney(amount);

export function CashierDialogs({ payment }: CashierDialogsProps) {
  const order = payment.confirmProcessPaymentOrder;
  const orderId = order?.id === null || order?.id === undefined ? null : String(order.id);
  return (
    <ConfirmPaymentDialog
      open={payment.showConfirmProcessPaymentModal}
      onOpenChange={payment.setShowConfirmProcessPaymentModal}
      confirmProcessPaymentOrder={order}
      isBlockingPaymentUi={payment.isBlockingPaymentUi}
      isProcessing={orderId !== null && payment.processingOrders.has(orderId)}
      paymentMethod={payment.paymentMethod}
      setPaymentMethod={payment.setPaymentMethod}
      onConfirm={(payload) => order && payment.confirmCashPayment(order, payment.paymentMethod, payload)}
      formatCurrency={formatCurrency}
    />
  );
}
