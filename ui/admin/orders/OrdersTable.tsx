// One page of the orders list: number and lines, table and waiter, time, how it was paid (with
// the payments' references), status with the receipt check, and total. A row opens the order's
// details; the paid state is the derived one, the same the filters and tiles count.
import { formatDayMonth, formatTime } from '../../data/dateTime';
import { formatMoney } from '../../data/money';
import { Eye } from 'lucide-react';
import { useState } from 'react';
import { VerificationStatusChip } from '../../cashier/public';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { PINNED_CELL, PINNED_FIRST, Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '../../components/ui/Table';
import { orderDisplayNumber, orderSource, statusBadgeVariant } from '../../data/orderLabels';
import { isCancelledStatus } from '../../data/statusWords';
import { OrderDetailsDialog, formatOrderTime } from '../OrderDetailsDialog';
import { countOf, plural, textOf } from './addItemsRules';
import { PaymentCheckDialog } from './PaymentCheckDialog';
import { PaymentReferenceEditor } from './PaymentReferenceEditor';
import { PIN, tablePlace } from './tableColumns';
import type { ReferencePatch } from './referenceFix';
import {
  NO_STYLE_COLOR,
  derivedOrderStatus,
  methodKey,
  waiterName,
  type CheckSummary,
  type MethodAmount,
  type MethodStyles,
  type PaidPaymentEntry,
  type Row,
  placedByName,
  type UsersMap,
} from './orderListRules';

export interface OrdersTableProps {
  orders: Row[];
  paidOrderIdSet: Set<string>;
  paymentsByOrderId: Record<string, MethodAmount[]>;
  methodStyles: MethodStyles;
  usersMap: UsersMap;
  currentUserId: string | null | undefined;
  userRole: string | null | undefined;
  onAddItems: (order: Row) => void;
  checkByOrderId: Record<string, CheckSummary>;
  paidPaymentsByOrderId: Record<string, PaidPaymentEntry[]>;
  providers: Record<string, string | null>;
  onReferenceSaved: (orderId: string, paymentId: string, patch: ReferencePatch) => void;
}

export type ShownStatus = 'paid' | 'pending' | 'deleted';

export function shownStatus(order: Row, paidOrderIdSet: Set<string>): ShownStatus {
  const d = derivedOrderStatus(order, paidOrderIdSet);
  return d === 'voided' ? 'deleted' : d;
}

export interface OrderLineSummary {
  itemCount: number;
  cancelledCount: number;
  notes: string[];
}

// Quantities of the standing and cancelled lines, and the notes: the order's, then each standing line's.
export function orderLineSummary(order: Row): OrderLineSummary {
  const items: Row[] = Array.isArray(order.items) ? order.items.filter((i: unknown) => i && typeof i === 'object') : [];
  let itemCount = 0;
  let cancelledCount = 0;
  const notes: string[] = [];
  const own = textOf(order.notes).trim();
  if (own) notes.push(own);
  for (const item of items) {
    const q = countOf(item.quantity);
    if (isCancelledStatus(item.status)) {
      cancelledCount += q;
      continue;
    }
    itemCount += q;
    const note = textOf(item.notes ?? item.note).trim();
    if (note) notes.push(`${textOf(item.name) || textOf(item.menu_item_name) || 'Item'}: ${note}`);
  }
  return { itemCount, cancelledCount, notes };
}

// Shown when someone other than the waiter placed the order: by name, else by role.
function placedByLabel(order: Row, usersMap: UsersMap): string | null {
  const source = orderSource(order);
  if (source === 'waiter') return null;
  return placedByName(order, usersMap) ?? (source === 'cashier' ? 'Cashier' : 'Owner');
}

export function OrdersTable({
  orders,
  paidOrderIdSet,
  paymentsByOrderId,
  methodStyles,
  usersMap,
  currentUserId,
  userRole,
  onAddItems,
  checkByOrderId,
  paidPaymentsByOrderId,
  providers,
  onReferenceSaved,
}: OrdersTableProps) {
  const [viewing, setViewing] = useState<Row | null>(null);
  const [checking, setChecking] = useState<{ orderId: string; paymentId: string; paidAt: string | null } | null>(null);

  return (
    <>
      <Table className="min-w-[760px]" pinnedEnd>
        <TableHeader>
          <TableRow className="hover:bg-transparent">
            <TableHead>Order</TableHead>
            <TableHead>Table · Waiter</TableHead>
            <TableHead>Time</TableHead>
            <TableHead className="min-w-44">Paid with</TableHead>
            <TableHead className={`${PINNED_CELL} ${PINNED_FIRST} ${PIN.status}`}>Status</TableHead>
            <TableHead className={`${PINNED_CELL} ${PIN.total} text-right`}>Total</TableHead>
            <TableHead className={`${PINNED_CELL} ${PIN.view}`}>
              <span className="sr-only">View</span>
            </TableHead>
          </TableRow>
        </TableHeader>
        <TableBody>
          {orders.map((order) => {
            const id = textOf(order.id);
            const label = orderDisplayNumber(order);
            const status = shownStatus(order, paidOrderIdSet);
            const lines = orderLineSummary(order);
            const table = textOf(order.table_number);
            const placedBy = placedByLabel(order, usersMap);
            const entries = paymentsByOrderId[id] ?? [];
            const paid = (paidPaymentsByOrderId[id] ?? []).filter((p) => p.reference || providers[methodKey(p.payment_method)]);
            const check = checkByOrderId[id];
            const when = new Date(textOf(order.created_at));
            const valid = !Number.isNaN(when.getTime()) && textOf(order.created_at) !== '';
            return (
              <TableRow key={id || label} className="cursor-pointer" onClick={() => setViewing(order)}>
                <TableCell className="align-top whitespace-normal">
                  <div className="font-semibold">{label}</div>
                  <div className="flex flex-wrap items-center gap-1.5 text-xs text-muted-foreground">
                    <span>
                      {lines.itemCount} {plural(lines.itemCount, 'item', 'items')}
                    </span>
                    {lines.cancelledCount > 0 && <Badge variant="destructive">{lines.cancelledCount} cancelled</Badge>}
                  </div>
                  {lines.notes.length > 0 && (
                    <p className="max-w-[14rem] truncate text-xs text-muted-foreground italic" title={lines.notes.join('\n')}>
                      {lines.notes.join(' · ')}
                    </p>
                  )}
                </TableCell>
                <TableCell className="align-top whitespace-normal">
                  <div>
                    {tablePlace(table)} · {waiterName(order, usersMap) || 'N/A'}
                  </div>
                  {placedBy && <div className="text-xs text-muted-foreground">Placed by {placedBy}</div>}
                </TableCell>
                <TableCell className="align-top">
                  {valid ? (
                    <>
                      <div className="tabular-nums">{formatTime(when)}</div>
                      <div className="text-xs text-muted-foreground">{formatDayMonth(when)}</div>
                    </>
                  ) : (
                    formatOrderTime(order.created_at)
                  )}
                </TableCell>
                <TableCell className="align-top whitespace-normal">
                  {entries.length === 0 ? (
                    <span className={status === 'paid' ? 'text-muted-foreground' : 'text-destructive'}>{status === 'paid' ? '—' : 'Not paid'}</span>
                  ) : (
                    <ul className="space-y-0.5">
                      {entries.map((e) => {
                        const style = methodStyles[e.method];
                        return (
                          <li key={e.method} className="flex items-center gap-1.5 whitespace-nowrap">
                            <span aria-hidden className="size-2 shrink-0 rounded-full" style={{ backgroundColor: style?.color ?? NO_STYLE_COLOR }} />
                            <span>{style?.label ?? e.method}</span>
                            {entries.length > 1 && <span className="text-xs text-muted-foreground tabular-nums">{formatMoney(e.amount)}</span>}
                          </li>
                        );
                      })}
                    </ul>
                  )}
                  {paid.length > 0 && (
                    <div className="mt-1 flex flex-col items-start gap-0.5">
                      {paid.map((p) => (
                        <PaymentReferenceEditor
                          key={p.id}
                          payment={p as unknown as Record<string, unknown>}
                          provider={providers[methodKey(p.payment_method)] ?? null}
                          label={paid.length > 1 ? `${methodStyles[methodKey(p.payment_method)]?.label ?? p.payment_method}:` : undefined}
                          onSaved={(paymentId, patch) => onReferenceSaved(id, paymentId, patch)}
                        />
                      ))}
                    </div>
                  )}
                </TableCell>
                <TableCell className={`${PINNED_CELL} ${PINNED_FIRST} ${PIN.status} align-top`}>
                  <div className="flex flex-col items-start gap-1">
                    <Badge variant={statusBadgeVariant(status)} className="capitalize">
                      {status}
                    </Badge>
                    {check && (
                      <VerificationStatusChip
                        status={check.status}
                        reference={`${check.reference ?? ''}${check.count > 1 ? ` (+${check.count - 1} more checked)` : ''}`.trim()}
                        onClick={() => setChecking({ orderId: id, paymentId: check.paymentId, paidAt: check.paidAt })}
                      />
                    )}
                  </div>
                </TableCell>
                <TableCell className={`${PINNED_CELL} ${PIN.total} text-right align-top font-semibold tabular-nums`}>{formatMoney(order.total_amount)}</TableCell>
                <TableCell className={`${PINNED_CELL} ${PIN.view} align-top`}>
                  <Button
                    type="button"
                    variant="ghost"
                    size="icon"
                    className="size-10"
                    aria-label={`View order ${label}`}
                    onClick={(e) => {
                      e.stopPropagation();
                      setViewing(order);
                    }}
                  >
                    <Eye />
                  </Button>
                </TableCell>
              </TableRow>
            );
          })}
        </TableBody>
      </Table>
      <OrderDetailsDialog
        order={viewing}
        open={viewing !== null}
        onOpenChange={(open) => {
          if (!open) setViewing(null);
        }}
        usersMap={usersMap}
        enableAddItems
        currentUserId={currentUserId}
        currentUserRole={userRole}
        paidOrderIdSet={paidOrderIdSet}
        onAddItems={(order) => {
          setViewing(null);
          onAddItems(order);
        }}
      />
      <PaymentCheckDialog
        paymentId={checking?.paymentId}
        paidAt={checking?.paidAt}
        onClose={() => setChecking(null)}
        onChanged={(paymentId, patch) => {
          if (checking) onReferenceSaved(checking.orderId, paymentId, patch);
        }}
      />
    </>
  );
}

