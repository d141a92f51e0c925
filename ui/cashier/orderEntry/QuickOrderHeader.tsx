// The quick order's bar: the title, the offline badge, the waiter choice and the way home.
import type { WaiterRecord } from './cartRules';
import { EntryHeaderBar } from './EntryHeaderBar';
import { InlineWaiterPicker } from './InlineWaiterPicker';
import type { WaiterUser } from './waiterPicking';

export interface QuickOrderHeaderProps {
  waiter: WaiterRecord | null;
  deliveryMode: boolean;
  isOnline: boolean;
  onSelectWaiter: (user: WaiterUser) => void;
  onSelectDelivery: () => void;
  onNavigateToDashboard: () => void;
}

export function QuickOrderHeader({ waiter, deliveryMode, isOnline, onSelectWaiter, onSelectDelivery, onNavigateToDashboard }: QuickOrderHeaderProps) {
  return (
    <EntryHeaderBar
      title="Quick Order"
      isOnline={isOnline}
      onNavigateToDashboard={onNavigateToDashboard}
      wrap
      actions={<InlineWaiterPicker waiter={waiter} deliveryMode={deliveryMode} onSelectWaiter={onSelectWaiter} onSelectDelivery={onSelectDelivery} />}
    />
  );
}
