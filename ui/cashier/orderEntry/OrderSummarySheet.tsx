import { ShoppingCart } from 'lucide-react';
import { useRef } from 'react';
import { useToastClearance } from '../../components/toastClearance';
import { Dialog, DialogContent, DialogTitle } from '../../components/ui/Dialog';
import { cartItemCount } from './entryRules';
import { OrderSummaryPanel, type OrderSummaryPanelProps } from './OrderSummaryPanel';

export interface OrderSummarySheetProps extends OrderSummaryPanelProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

// Below large widths the cart lives behind a floating button.
export function OrderSummarySheet({ open, onOpenChange, ...panel }: OrderSummarySheetProps) {
  const count = cartItemCount(panel.orderItems);
  const button = useRef<HTMLButtonElement>(null);
  useToastClearance(button);
  return (
    <>
      <button
        ref={button}
        type="button"
        onClick={() => onOpenChange(true)}
        className="fixed right-4 bottom-4 z-30 flex h-14 items-center gap-3 rounded-full bg-primary pr-5 pl-4 text-primary-foreground shadow-lg outline-none focus-visible:ring-2 focus-visible:ring-ring/60"
      >
        <span className="relative">
          <ShoppingCart className="size-6" aria-hidden />
          {panel.orderItems.length > 0 && (
            <span className="absolute -top-2 -right-2 flex size-5 items-center justify-center rounded-full bg-background text-[11px] font-bold text-foreground tabular-nums">
              {count}
            </span>
          )}
        </span>
        <span className="font-semibold">View Order</span>
        <span className="font-semibold tabular-nums">{panel.formatCurrency(panel.calculateTotal())}</span>
      </button>
      <Dialog open={open} onOpenChange={onOpenChange}>
        <DialogContent aria-describedby={undefined} className="flex max-h-[90vh] w-[92vw] max-w-[92vw] flex-col gap-0 overflow-hidden p-0 sm:max-w-[92vw]">
          <DialogTitle className="sr-only">View Order</DialogTitle>
          <OrderSummaryPanel {...panel} className="min-h-0 flex-1 rounded-none border-0 shadow-none [&>div:first-child]:pr-12" />
        </DialogContent>
      </Dialog>
    </>
  );
}
