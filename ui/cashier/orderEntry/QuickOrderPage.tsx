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
    <div role="alert" className="mx-3 mt-3 flex items-start gap-2 rounded-lg border border-amber-300 bg-amber-50 px-3 py-2 text-sm text-amber-900 sm:mx-4 dark:border-amber-700 dark:bg-amber-950/40 dark:text-amber-200">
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
