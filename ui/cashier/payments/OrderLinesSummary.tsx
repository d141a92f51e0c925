// The left-hand column of the payment dialogs: what is being paid. On narrow screens it folds
// into one line that opens the list.
import { useState, type ReactNode } from 'react';
import { ChevronDown } from 'lucide-react';
import { mergeClassNames } from '../../data/classNames';
import type { OrderSummaryLine } from './orderLines';

export interface OrderLinesSummaryProps {
  title: string;
  meta?: ReactNode;
  lines: readonly OrderSummaryLine[];
  total: number;
  summary: string;
  formatCurrency: (amount: number) => string;
  emptyNote?: string;
  className?: string;
}

export function OrderLinesSummary({
  title,
  meta,
  lines,
  total,
  summary,
  formatCurrency,
  emptyNote = 'Item details are not loaded on this device.',
  className,
}: OrderLinesSummaryProps) {
  const [expanded, setExpanded] = useState(false);
  return (
    <section aria-label={title} className={mergeClassNames('flex min-h-0 flex-col gap-3', className)}>
      <button
        type="button"
        className="flex items-center justify-between gap-3 rounded-lg border px-3 py-2 text-left md:hidden"
        aria-expanded={expanded}
        onClick={() => setExpanded((e) => !e)}
      >
        <span className="min-w-0">
          <span className="block truncate font-semibold">{title}</span>
          <span className="flex items-center gap-1 text-xs text-muted-foreground">
            {summary} · {expanded ? 'Hide' : 'Show'}
            <ChevronDown className={mergeClassNames('size-3 transition-transform', expanded && 'rotate-180')} />
          </span>
        </span>
        <span className="shrink-0 text-xl font-bold tabular-nums">{formatCurrency(total)}</span>
      </button>

      <div className={mergeClassNames('min-h-0 flex-col gap-3 md:flex', expanded ? 'flex' : 'hidden')}>
        <div className="hidden md:block">
          <h3 className="text-lg font-semibold leading-tight">{title}</h3>
          {meta ? <p className="mt-1 text-sm text-muted-foreground">{meta}</p> : null}
        </div>
        {lines.length === 0 ? (
          <p className="text-sm text-muted-foreground">{emptyNote}</p>
        ) : (
          <ul className="max-h-[320px] divide-y overflow-y-auto rounded-lg border text-sm" aria-label="Items">
            {lines.map((line) => (
              <li key={line.key} className={mergeClassNames('flex items-baseline gap-2 px-3 py-1.5', line.cancelled && 'text-muted-foreground line-through')}>
                {line.prefix ? <span className="shrink-0 tabular-nums text-muted-foreground">{line.prefix}</span> : null}
                <span className="min-w-0 flex-1 break-words">{line.label}</span>
                <span className="shrink-0 tabular-nums">{formatCurrency(line.amount)}</span>
              </li>
            ))}
          </ul>
        )}
        <div className="hidden items-end justify-between gap-3 border-t pt-3 md:flex">
          <span className="text-sm text-muted-foreground">{summary}</span>
          <span className="text-right">
            <span className="block text-xs text-muted-foreground">Total</span>
            <span className="text-2xl font-bold tabular-nums">{formatCurrency(total)}</span>
          </span>
        </div>
      </div>
    </section>
  );
}
