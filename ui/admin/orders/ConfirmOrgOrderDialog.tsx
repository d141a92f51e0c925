// Asks before an organization order is charged to the organization's credit.
import { formatMoney } from '../../data/money';
import { Button } from '../../components/ui/Button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../../components/ui/Dialog';
import { orderDisplayNumber } from '../../data/orderLabels';
import { type Row } from './orgRules';

export interface ConfirmOrgOrderDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  order: Row | null;
  isProcessing: boolean;
  onConfirm: () => void;
}

function text(v: unknown): string {
  return typeof v === 'string' ? v.trim() : typeof v === 'number' ? String(v) : '';
}

export function ConfirmOrgOrderDialog({ open, onOpenChange, order, isProcessing, onConfirm }: ConfirmOrgOrderDialogProps) {
  const o = order ?? {};
  const meta = typeof o.meta === 'object' && o.meta !== null ? o.meta : {};
  const orgName = text(o.__orgName);
  const name = text(meta.org_customer_name);
  const phone = text(meta.org_customer_phone);
  const notes = text(meta.org_customer_notes);
  const kind = `${text(o.type).toLowerCase() === 'cafe' ? 'Café' : 'Bakery'} Order`;
  return (
    <Dialog open={open} onOpenChange={(next) => !isProcessing && onOpenChange(next)}>
      <DialogContent className="max-w-md">
        <DialogHeader>
          <DialogTitle>Confirm Organization Order</DialogTitle>
          <DialogDescription>
            Posts this order as a charge against the organization's credit balance. It's never collected as cash and doesn't affect today's revenue.
          </DialogDescription>
        </DialogHeader>
        {order && (
          <div className="space-y-1 rounded-lg border bg-muted/40 p-4 text-sm" aria-label="Order summary">
            {/* The number the organization's staff know the order by (ORG-12), not its record id. */}
            <p className="font-semibold break-all">Order {orderDisplayNumber(o)}</p>
            <p className="text-muted-foreground">
              {orgName && `${orgName} • `}
              {kind}
            </p>
            {name && <p>For: {name}</p>}
            {phone && <p>Phone: {phone}</p>}
            {notes && <p className="text-muted-foreground italic">{notes}</p>}
            <p className="pt-2 text-2xl font-bold tabular-nums">{formatMoney(o.total_amount ?? 0)}</p>
          </div>
        )}
        <DialogFooter>
          <Button type="button" variant="outline" className="h-11" disabled={isProcessing} onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button type="button" className="h-11" disabled={isProcessing} onClick={onConfirm}>
            {isProcessing ? 'Confirming...' : 'Confirm'}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
