import type { ReactNode } from 'react';
import type { OrderEntryCore } from './useOrderEntry';

// The body both order-entry pages share: menu on the left, the cart (with the delivery form
// above it) on the right, or in a sheet on narrow screens.
export interface OrderEntryWorkspaceProps {
  entry: OrderEntryCore;
  // OrderEntryHeader or QuickOrderHeader.
  header: ReactNode;
  // Shown under the header (the add-mode banner, the quick order's warning).
  banner?: ReactNode;
  // Add mode: no table controls and no delivery form.
  addMode?: boolean;
  deliveryOnly?: boolean;
  onChooseDelivery?: () => void;
}

// Placeholder until the order-entry page lands.
export function OrderEntryWorkspace({ header, banner }: OrderEntryWorkspaceProps) {
  return (
    <div>
      {header}
      {banner}
    </div>
  );
}
