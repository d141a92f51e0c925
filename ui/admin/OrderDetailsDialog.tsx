// One order at a glance from the back-office lists: who, where, when, its lines (cancelled ones
// struck through), notes, status and total, and the way into adding items while it is open.
import { formatDateTime } from '../data/dateTime';
import { birrOf, formatMoney } from '../data/money';
import { Plus } from 'lucide-react';
import type { ReactNode } from 'react';
import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../components/ui/Dialog';
import { orderDisplayNumber } from '../data/orderLabels';
import { isCancelledStatus } from '../data/statusWords';
import { countOf, textOf as text } from './orders/addItemsRules';
import { derivedOrderStatus, placedByName, waiterName, type Row, type UsersMap } from './orders/orderListRules';

// Roles that may add to anyone's order; `admin` stays with them although the list names it not.
export const ADD_ITEMS_ROLES = ['admin', 'cashier', 'owner', 'business_admin', 'super_admin'];

function lower(v: unknown): string {
  return text(v).trim().toLowerCase();
}

export function orderCreatorId(order: Row): string {
  return text(order.created_by_id) || text(order.waiter_id) || text(order.employee_id);
}

// Whether "Add Items" is offered: an open, unpaid order, to the staff roles or to whoever created it.
export function canAddItems(
  order: Row | null | undefined,
  args: { enableAddItems: boolean; currentUserId?: unknown; currentUserRole?: unknown; paidOrderIdSet?: Set<string> },
): boolean {
  if (!order || !args.enableAddItems) return false;
  if (lower(order.payment_status) === 'paid') return false;
  if (args.paidOrderIdSet?.has(text(order.id))) return false;
  if (!['pending', 'done'].includes(lower(order.status))) return false;
  if (ADD_ITEMS_ROLES.includes(lower(args.currentUserRole))) return true;
  const me = text(args.currentUserId);
  return me !== '' && me === orderCreatorId(order);
}

export function formatOrderTime(value: unknown): string {
  const d = new Date(text(value));
  if (!text(value) || Number.isNaN(d.getTime())) return '—';
  return formatDateTime(d);
}

const STATUS_VARIANT = { paid: 'success', voided: 'destructive', pending: 'warning' } as const;
const STATUS_LABEL = { paid: 'Paid', voided: 'Deleted', pending: 'Pending' } as const;

export interface OrderDetailsDialogProps {
  order: Row | null;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  usersMap: UsersMap;
  enableAddItems?: boolean;
  currentUserId?: string | null;
  currentUserRole?: string | null;
  onAddItems?: (order: Row) => void;
  // Orders paid by their payments although the order row does not say so yet.
  paidOrderIdSet?: Set<string>;
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="min-w-0">
      <dt className="text-xs font-medium text-muted-foreground">{label}</dt>
      <dd className="truncate text-sm font-medium">{children}</dd>
    </div>
  );
}

export function OrderDetailsDialog({
  order,
  open,
  onOpenChange,
  usersMap,
  enableAddItems = false,
  currentUserId,
  currentUserRole,
  onAddItems,
  paidOrderIdSet,
}: OrderDetailsDialogProps) {
  const items: Row[] = Array.isArray(order?.items) ? order!.items.filter((i: unknown) => i && typeof i === 'object') : [];
  const status = order ? derivedOrderStatus(order, paidOrderIdSet ?? new Set()) : 'pending';
  const notes = text(order?.notes).trim();
  const showAdd = canAddItems(order, { enableAddItems, currentUserId, currentUserRole, paidOrderIdSet });
  const table = text(order?.table_number);
  return (
    <Dialog open={open && !!order} onOpenChange={onOpenChange}>
      <DialogContent className="max-w-xl">
        {order && (
          <>
            <DialogHeader>
              <DialogTitle className="flex items-center gap-3">
                Order {orderDisplayNumber(order)}
                <Badge variant={STATUS_VARIANT[status]}>{STATUS_LABEL[status]}</Badge>
              </DialogTitle>
              <DialogDescription>Items, notes and status of this order.</DialogDescription>
            </DialogHeader>
            <dl className="grid grid-cols-2 gap-4 rounded-lg border bg-muted/30 p-4 sm:grid-cols-4">
              <Field label="Table">{table || 'No table'}</Field>
              <Field label="Waiter">{waiterName(order, usersMap) || 'N/A'}</Field>
              <Field label="Placed by">{placedByName(order, usersMap) ?? 'N/A'}</Field>
              <Field label="Time">{formatOrderTime(order.created_at)}</Field>
            </dl>
            <div>
              <h3 className="mb-2 text-sm font-semibold">Items</h3>
              {items.length === 0 ? (
                <p className="text-sm text-muted-foreground">No items on this order.</p>
              ) : (
                <ul className="divide-y rounded-lg border" aria-label="Order items">
                  {items.map((item, i) => {
                    const cancelled = isCancelledStatus(item.status);
                    const quantity = countOf(item.quantity);
                    const lineTotal = item.subtotal !== undefined && item.subtotal !== null ? birrOf(item.subtotal) : birrOf(birrOf(item.unit_price) * quantity);
                    const note = text(item.notes ?? item.note).trim();
                    return (
                      <li key={text(item.id) || i} className="flex items-start justify-between gap-3 px-3 py-2">
                        <div className="min-w-0">
                          <p className={cancelled ? 'text-sm text-muted-foreground line-through' : 'text-sm font-medium'}>
                            {quantity}× {text(item.name) || text(item.menu_item_name) || 'Item'}
                          </p>
                          {note && <p className="text-xs text-muted-foreground">Note: {note}</p>}
                        </div>
                        <div className="flex shrink-0 items-center gap-2">
                          {cancelled && <Badge variant="destructive">Cancelled</Badge>}
                          <span className={cancelled ? 'text-sm text-muted-foreground line-through tabular-nums' : 'text-sm tabular-nums'}>
                            {formatMoney(lineTotal)}
                          </span>
                        </div>
                      </li>
                    );
                  })}
                </ul>
              )}
            </div>
            {notes && (
              <div>
                <h3 className="mb-1 text-sm font-semibold">Notes</h3>
                <p className="whitespace-pre-line rounded-lg border bg-muted/30 px-3 py-2 text-sm">{notes}</p>
              </div>
            )}
            <div className="flex items-center justify-between border-t pt-3">
              <span className="text-sm text-muted-foreground">Total</span>
              <span className="text-lg font-bold tabular-nums">{formatMoney(order.total_amount)}</span>
            </div>
            {showAdd && (
              <DialogFooter>
                <Button
                  size="lg"
                  onClick={() => {
                    onOpenChange(false);
                    onAddItems?.(order);
                  }}
                >
                  <Plus />
                  Add Items
                </Button>
              </DialogFooter>
            )}
          </>
        )}
      </DialogContent>
    </Dialog>
  );
}
