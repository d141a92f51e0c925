// "Quick Order": order entry on one screen, the waiter picked in the header; the page stays open
// for the next order.
import { TriangleAlert } from 'lucide-react';
import { useNavigate } from 'react-router';
import { OrderEntryWorkspace } from './OrderEntryWorkspace';
import { QuickOrderHeader } from './QuickOrderHeader';
import { useQuickOrderEntry } from './useQuickOrderEntry';

export const QUICK_ORDER_WARNING = 'Pick a waiter from the header, or tap Delivery in the cart, before placing this order — you can still build the cart now.';

export function QuickOrderPage() {
  const entry = useQuickOrderEntry();
  const navigate = useNavigate();
  const chosen = entry.waiter !== null || entry.deliveryMode;

  const header = (
    <QuickOrderHeader
      waiter={entry.waiter}
      deliveryMode={entry.deliveryMode}
      isOnline={entry.isOnline}
      onSelectWaiter={entry.selectWaiter}
      onSelectDelivery={entry.selectDelivery}
      onNavigateToDashboard={() => navigate('/dashboard')}
    />
  );
  const banner = chosen ? null : (
    <div role="alert" className="flex shrink-0 items-start gap-2 rounded-xl border border-warning/30 bg-warning/10 px-4 py-2 text-sm font-medium text-warning">
      <TriangleAlert className="mt-0.5 size-4 shrink-0" aria-hidden />
      <p>{QUICK_ORDER_WARNING}</p>
    </div>
  );

  return (
    <OrderEntryWorkspace
      entry={entry}
      header={header}
      banner={banner}
      deliveryOnly={entry.deliveryMode}
      // Without a waiter, "Make this a delivery" turns the order into a waiter-less delivery.
      onChooseDelivery={entry.waiter ? undefined : entry.selectDelivery}
    />
  );
}
