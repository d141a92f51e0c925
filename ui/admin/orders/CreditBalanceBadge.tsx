// An organization's balance as a pill: green credit, or red when the organization is overdrawn.
import { TrendingDown, TrendingUp } from 'lucide-react';
import { mergeClassNames } from '../../data/classNames';
import { creditBadgeText } from './orgRules';

export function CreditBalanceBadge({ balance, className }: { balance: number; className?: string }) {
  const { text, overdrawn } = creditBadgeText(balance);
  const Icon = overdrawn ? TrendingDown : TrendingUp;
  return (
    <span
      className={mergeClassNames(
        'inline-flex items-center gap-1 rounded-full px-2.5 py-0.5 text-xs font-semibold whitespace-nowrap tabular-nums',
        overdrawn ? 'bg-destructive/15 text-destructive' : 'bg-success/15 text-success',
        className,
      )}
    >
      <Icon className="size-3.5" aria-hidden />
      {text}
    </span>
  );
}
