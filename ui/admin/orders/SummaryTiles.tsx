// Totals per payment method; each tile also filters the list by its method.
import { formatMoney } from '../../data/money';
import { mergeClassNames } from '../../data/classNames';
import type { SummaryTile } from './orderListRules';

export interface SummaryTilesProps {
  tiles: SummaryTile[];
  allTotal: number;
  selected: string;
  onSelect: (key: string) => void;
}

export function tileBarPercent(tile: SummaryTile, allTotal: number): number {
  if (tile.key === 'all') return 100;
  if (!(allTotal > 0) || !Number.isFinite(tile.amount)) return 0;
  return Math.min(100, Math.max(0, Math.round((tile.amount / allTotal) * 100)));
}

const countText = (count: number, unit: string) => `${count} ${unit}${count === 1 ? '' : 's'}`;

export function SummaryTiles({ tiles, allTotal, selected, onSelect }: SummaryTilesProps) {
  return (
    <div className="grid grid-cols-[repeat(auto-fill,minmax(170px,1fr))] gap-3">
      {tiles.map((tile) => {
        const pressed = tile.key === selected;
        const dot = pressed && tile.key === 'all' ? 'currentColor' : tile.color;
        return (
          <button
            key={tile.key}
            type="button"
            data-tile={tile.key}
            aria-pressed={pressed}
            onClick={() => onSelect(pressed ? 'all' : tile.key)}
            className={mergeClassNames(
              'flex min-h-11 flex-col gap-2 rounded-lg border bg-card p-3 text-left text-card-foreground shadow-sm transition-colors hover:bg-accent focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring/60',
              pressed && 'border-primary ring-2 ring-primary/40',
            )}
          >
            <span className="flex items-center gap-2 text-sm font-medium">
              <span aria-hidden className="size-2.5 shrink-0 rounded-full" style={{ backgroundColor: dot }} />
              <span className="truncate">{tile.label}</span>
            </span>
            <span className="text-xs text-muted-foreground">{countText(tile.count, tile.unit ?? 'order')}</span>
            <span data-figure-value className="text-lg font-semibold tabular-nums">{formatMoney(tile.amount)}</span>
            {tile.mine && (
              <span className="text-xs text-muted-foreground">{`You: ${formatMoney(tile.mine.amount)} · ${tile.mine.count}`}</span>
            )}
            <span aria-hidden className="h-1.5 w-full overflow-hidden rounded-full bg-muted">
              <span
                data-testid="tile-bar"
                className="block h-full rounded-full"
                style={{ width: `${tileBarPercent(tile, allTotal)}%`, backgroundColor: tile.color }}
              />
            </span>
          </button>
        );
      })}
    </div>
  );
}
