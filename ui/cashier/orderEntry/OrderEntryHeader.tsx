import { ArrowLeft } from 'lucide-react';
import { Button } from '../../components/ui/Button';
import { mergeClassNames } from '../../data/classNames';
import { DELIVERY_TEXT, DELIVERY_TINT } from './deliveryTone';
import { EntryHeaderBar } from './EntryHeaderBar';

export interface OrderEntryHeaderProps {
  // "Create Order" unless the page extends an existing order.
  title?: string;
  waiterName: string;
  deliveryMode?: boolean;
  isOnline: boolean;
  onNavigateToWaiters: () => void;
  onNavigateToDashboard: () => void;
}

export function OrderEntryHeader({ title = 'Create Order', waiterName, deliveryMode = false, isOnline, onNavigateToWaiters, onNavigateToDashboard }: OrderEntryHeaderProps) {
  const change = deliveryMode ? 'Change' : 'Change Waiter';
  return (
    <EntryHeaderBar
      title={title}
      isOnline={isOnline}
      onNavigateToDashboard={onNavigateToDashboard}
      info={
        <span
          className={mergeClassNames(
            'hidden min-w-0 items-center gap-1.5 truncate rounded-full px-3 py-1 text-sm sm:inline-flex',
            deliveryMode ? mergeClassNames(DELIVERY_TINT, DELIVERY_TEXT) : 'bg-muted text-foreground',
          )}
        >
          <span className="text-muted-foreground">{deliveryMode ? 'Order type:' : 'Waiter:'}</span>
          <span className="truncate font-semibold">{waiterName}</span>
        </span>
      }
      actions={
        <Button variant="outline" className="h-11" aria-label={change} onClick={onNavigateToWaiters}>
          <ArrowLeft aria-hidden />
          <span className="hidden sm:inline">{change}</span>
        </Button>
      }
    />
  );
}
