import { PlusCircle } from 'lucide-react';
import { useNavigate } from 'react-router';
import { orderDisplayNumber } from '../../data/orderLabels';
import { textOf } from '../values';
import { existingOrderDestination } from './entryRules';
import { OrderEntryHeader } from './OrderEntryHeader';
import { OrderEntryWorkspace } from './OrderEntryWorkspace';
import { SELECT_WAITER_PATH, useOrderEntry, type OrderEntrySeams } from './useOrderEntry';

// "Adding items to Order #12 • Table 4".
export function addModeBannerText(order: Record<string, unknown>): string {
  const table = textOf(order.table_number);
  return `Adding items to Order ${orderDisplayNumber(order)}${table ? ` • Table ${table}` : ''}`;
}

// "Add to Order #12": the page's title while it extends an order.
export function addModeTitle(order: Record<string, unknown>): string {
  return `Add to Order ${orderDisplayNumber(order)}`;
}

// The cashier's order entry for one waiter or delivery, or items added to an existing order.
export function CreateOrderPage({ seams }: { seams?: OrderEntrySeams } = {}) {
  const entry = useOrderEntry(seams);
  const navigate = useNavigate();
  const adding = entry.isAddMode && entry.existingOrder ? entry.existingOrder : null;
  const header = (
    <OrderEntryHeader
      title={adding ? addModeTitle(adding) : undefined}
      waiterName={entry.waiterName}
      deliveryMode={entry.deliveryMode}
      isOnline={entry.isOnline}
      onNavigateToWaiters={() => navigate(SELECT_WAITER_PATH)}
      onNavigateToDashboard={() => navigate('/dashboard')}
    />
  );
  const banner = adding ? (
    <div role="status" className="flex shrink-0 items-center gap-2 rounded-xl border border-info/30 bg-info/10 px-4 py-2 text-sm font-semibold text-info">
      <PlusCircle className="size-4 shrink-0" aria-hidden />
      {addModeBannerText(adding)}
    </div>
  ) : undefined;
  return (
    <OrderEntryWorkspace
      entry={entry}
      header={header}
      banner={banner}
      addMode={entry.isAddMode}
      deliveryOnly={entry.deliveryMode}
      destinationLabel={adding ? existingOrderDestination(adding) : undefined}
    />
  );
}
