import { memo } from 'react';
import { Plus } from 'lucide-react';
import { mergeClassNames } from '../../data/classNames';
import { priceOf, type MenuItem } from './cartRules';
import { tilePrice } from './entryRules';

export interface MenuItemCardProps {
  item: MenuItem;
  onAddToCart: (item: MenuItem) => void;
  inCartQty?: number;
  // The item's price under the chosen delivery method.
  deliveryPrice?: number;
}

function MenuItemTile({ item, onAddToCart, inCartQty = 0, deliveryPrice }: MenuItemCardProps) {
  const price = priceOf(item.price);
  const discounted = deliveryPrice !== undefined && deliveryPrice < price;
  const inCart = inCartQty > 0;
  return (
    <button
      type="button"
      data-item-id={item.id}
      onClick={() => onAddToCart(item)}
      className={mergeClassNames(
        'relative flex min-h-24 w-full flex-col justify-between gap-2 rounded-xl border bg-card p-2.5 text-left shadow-sm transition-colors outline-none hover:border-primary/50 hover:bg-accent/40 focus-visible:ring-2 focus-visible:ring-ring/60 active:scale-[0.98]',
        inCart && 'border-primary bg-primary/5 ring-1 ring-primary/40',
      )}
    >
      <span className="line-clamp-2 pr-4 text-sm leading-5 font-medium break-words">{item.name}</span>
      <span className="flex min-w-0 flex-col pr-8 text-sm leading-5 tabular-nums">
        {discounted ? (
          <>
            <span className="font-semibold text-success">{tilePrice(deliveryPrice)}</span>
            <s className="text-xs text-muted-foreground">{tilePrice(price)}</s>
          </>
        ) : (
          <span className="font-semibold">{tilePrice(price)}</span>
        )}
      </span>
      <span aria-hidden className="absolute right-2.5 bottom-2.5 flex size-7 items-center justify-center rounded-full bg-primary text-primary-foreground">
        <Plus className="size-4" />
      </span>
      {inCart && (
        <span
          data-testid="in-cart-qty"
          className="absolute -top-2 -right-2 flex size-7 items-center justify-center rounded-full bg-primary text-xs font-bold text-primary-foreground shadow tabular-nums"
        >
          {inCartQty}
          <span className="sr-only"> in cart</span>
        </span>
      )}
    </button>
  );
}

// Redrawn only when its own props change: a tap on one tile leaves the others alone.
export const MenuItemCard = memo(MenuItemTile);
