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
    <header className="sticky top-0 z-30 flex min-h-16 flex-wrap items-center gap-3 border-b bg-background/95 px-3 py-2 backdrop-blur supports-[backdrop-filter]:bg-background/80 sm:px-4">
      <Logo className="size-9" />
      <h1 className="text-xl font-bold tracking-tight whitespace-nowrap">Quick Order</h1>
      {!isOnline && (
        <Badge variant="destructive" className="animate-pulse">
          OFFLINE MODE
        </Badge>
      )}
      <div className="ml-auto flex min-w-0 items-center gap-2">
        <InlineWaiterPicker waiter={waiter} deliveryMode={deliveryMode} onSelectWaiter={onSelectWaiter} onSelectDelivery={onSelectDelivery} />
        <Button variant="outline" className="h-11 px-3" onClick={onNavigateToDashboard}>
          <Home aria-hidden />
          <span className="hidden sm:inline">Dashboard</span>
          <span className="sr-only sm:hidden">Dashboard</span>
        </Button>
      </div>
    </header>
  );
}
