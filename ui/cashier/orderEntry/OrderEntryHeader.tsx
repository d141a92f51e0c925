import { ArrowLeft, Home } from 'lucide-react';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Logo } from '../../components/ui/Logo';
import { mergeClassNames } from '../../data/classNames';
import { DELIVERY_TEXT, DELIVERY_TINT } from './deliveryTone';

export interface OrderEntryHeaderProps {
  waiterName: string;
  deliveryMode?: boolean;
  isOnline: boolean;
  onNavigateToWaiters: () => void;
  onNavigateToDashboard: () => void;
}

export function OrderEntryHeader({ waiterName, deliveryMode = false, isOnline, onNavigateToWaiters, onNavigateToDashboard }: OrderEntryHeaderProps) {
  const change = deliveryMode ? 'Change' : 'Change Waiter';
  return (
    <header className="sticky top-0 z-20 flex shrink-0 items-center gap-3 rounded-xl border bg-card/95 px-3 py-2 shadow-sm backdrop-blur">
      <Logo className="size-8" />
      <h1 className="text-lg font-bold tracking-tight whitespace-nowrap">Create Order</h1>
      {!isOnline && (
        <Badge variant="warning" className="animate-pulse">
          OFFLINE MODE
        </Badge>
      )}
      <span
        className={mergeClassNames(
          'hidden min-w-0 items-center gap-1.5 truncate rounded-full px-3 py-1 text-sm sm:inline-flex',
          deliveryMode ? mergeClassNames(DELIVERY_TINT, DELIVERY_TEXT) : 'bg-muted text-foreground',
        )}
      >
        <span className="text-muted-foreground">{deliveryMode ? 'Order type:' : 'Waiter:'}</span>
        <span className="truncate font-semibold">{waiterName}</span>
      </span>
      <div className="ml-auto flex shrink-0 items-center gap-2">
        <Button variant="outline" className="h-11" aria-label={change} onClick={onNavigateToWaiters}>
          <ArrowLeft aria-hidden />
          <span className="hidden sm:inline">{change}</span>
        </Button>
        <Button variant="secondary" className="h-11" onClick={onNavigateToDashboard}>
          <Home aria-hidden />
          Dashboard
        </Button>
      </div>
    </header>
  );
}
