// The quick order's bar: the title, the offline badge, the waiter choice and the way home.
import { Home } from 'lucide-react';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Logo } from '../../components/ui/Logo';
import type { WaiterRecord } from './cartRules';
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
    <header className="sticky top-0 z-20 flex shrink-0 flex-wrap items-center gap-3 rounded-xl border bg-card/95 px-3 py-2 shadow-sm backdrop-blur">
      <Logo className="size-8" />
      <h1 className="text-lg font-bold tracking-tight whitespace-nowrap">Quick Order</h1>
      {!isOnline && (
        <Badge variant="warning" className="animate-pulse">
          OFFLINE MODE
        </Badge>
      )}
      <div className="ml-auto flex min-w-0 items-center gap-2">
        <InlineWaiterPicker waiter={waiter} deliveryMode={deliveryMode} onSelectWaiter={onSelectWaiter} onSelectDelivery={onSelectDelivery} />
        <Button variant="secondary" className="h-11" onClick={onNavigateToDashboard}>
          <Home aria-hidden />
          Dashboard
        </Button>
      </div>
    </header>
  );
}
