// The bar both order-entry pages open with: the logo and title, the offline badge, what the page
// adds (who the order is for), and the way back to the dashboard.
import { Home } from 'lucide-react';
import type { ReactNode } from 'react';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Logo } from '../../components/ui/Logo';
import { mergeClassNames } from '../../data/classNames';

export interface EntryHeaderBarProps {
  title: string;
  isOnline: boolean;
  onNavigateToDashboard: () => void;
  // Between the badge and the buttons; it gives way first on a narrow bar.
  info?: ReactNode;
  // Before the dashboard button.
  actions: ReactNode;
  // Let the buttons drop to a second row rather than squeeze (the quick order's wide picker).
  wrap?: boolean;
}

export function EntryHeaderBar({ title, isOnline, onNavigateToDashboard, info, actions, wrap = false }: EntryHeaderBarProps) {
  return (
    <header
      className={mergeClassNames('sticky top-0 z-20 flex shrink-0 items-center gap-3 rounded-xl border bg-card/95 px-3 py-2 shadow-sm backdrop-blur', wrap && 'flex-wrap')}
    >
      <Logo className="size-8" />
      <h1 className="text-lg font-bold tracking-tight whitespace-nowrap">{title}</h1>
      {!isOnline && (
        <Badge variant="warning" className="animate-pulse">
          OFFLINE MODE
        </Badge>
      )}
      {info}
      <div className={mergeClassNames('ml-auto flex items-center gap-2', wrap ? 'min-w-0' : 'shrink-0')}>
        {actions}
        <Button variant="secondary" className="h-11" onClick={onNavigateToDashboard}>
          <Home aria-hidden />
          Dashboard
        </Button>
      </div>
    </header>
  );
}
