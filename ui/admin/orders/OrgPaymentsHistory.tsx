// "Payment List": one organization's top-ups, what is left of each and the transactions it paid for.
import { formatMoney } from '../../data/money';
import { ChevronDown, ChevronUp, TrendingUp } from 'lucide-react';
import { useState } from 'react';
import { Badge } from '../../components/ui/Badge';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../../components/ui/Card';
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '../../components/ui/Table';
import { OrgPicker } from './OrgTopUpDialog';
import { orgPaymentRemaining, type Row } from './orgRules';
import { localDateText, txnCountText } from './useOrgTransactionForm';

export interface OrgPaymentsHistoryProps {
  orgs: Row[];
  selectedOrgId: string;
  setSelectedOrgId: (id: string) => void;
  payments: Row[];
  transactions: Row[];
  loading: boolean;
}

function hasNotes(notes: unknown): notes is string {
  return typeof notes === 'string' && notes !== '';
}

function withNotes(date: unknown, notes: unknown): string {
  const d = localDateText(date);
  return hasNotes(notes) ? `${d} · ${notes}` : d;
}

function PaymentItem({ payment, transactions, open, onToggle }: { payment: Row; transactions: Row[]; open: boolean; onToggle: () => void }) {
  const { linked, remaining, fullyUsed } = orgPaymentRemaining(payment, transactions);
  const Chevron = open ? ChevronUp : ChevronDown;
  return (
    <li className="rounded-lg border">
      <button type="button" aria-expanded={open} className="flex min-h-11 w-full items-center gap-3 px-3 py-2 text-left" onClick={onToggle}>
        <span className="min-w-0 flex-1 space-y-1">
          <span className="flex flex-wrap items-center gap-2">
            <span className="font-semibold text-success tabular-nums">{formatMoney(payment.amount)}</span>
            {!fullyUsed ? <Badge>{`${formatMoney(remaining)} remaining`}</Badge> : <Badge variant="secondary">Fully used</Badge>}
          </span>
          <span className="block truncate text-xs text-muted-foreground">{withNotes(payment.payment_date, payment.notes)}</span>
        </span>
        {linked.length > 0 && <Badge variant="outline">{txnCountText(linked.length)}</Badge>}
        <Chevron className="size-4 text-muted-foreground" aria-hidden />
      </button>
      {open && (
        <div className="border-t px-3 py-2">
          {linked.length === 0 ? (
            <p className="text-sm text-muted-foreground">No transactions linked to this payment.</p>
          ) : (
            <Table>
              <TableHeader>
                <TableRow>
                  <TableHead>Date</TableHead>
                  <TableHead>Services</TableHead>
                  <TableHead className="text-right">Amount</TableHead>
                </TableRow>
              </TableHeader>
              <TableBody>
                {linked.map((t, i) => (
                  <TableRow key={String(t.id ?? i)}>
                    <TableCell className="whitespace-nowrap">
                      {localDateText(t.transaction_date)}
                      {hasNotes(t.notes) && <span className="ml-1 text-muted-foreground">{`· ${t.notes}`}</span>}
                    </TableCell>
                    <TableCell>
                      {(Array.isArray(t.services) ? t.services : []).map((s: Row, j: number) => (
                        <div key={j}>{String(s?.description ?? '')}</div>
                      ))}
                    </TableCell>
                    <TableCell className="text-right font-medium text-destructive tabular-nums">{`-${formatMoney(t.total_amount)}`}</TableCell>
                  </TableRow>
                ))}
              </TableBody>
            </Table>
          )}
        </div>
      )}
    </li>
  );
}

export function OrgPaymentsHistory(p: OrgPaymentsHistoryProps) {
  const [openId, setOpenId] = useState<string | null>(null);
  return (
    <Card>
      <CardHeader>
        <CardTitle className="flex items-center gap-2">
          <TrendingUp className="size-5" aria-hidden />
          Payment List
        </CardTitle>
        <CardDescription>View all payments and their linked transactions.</CardDescription>
      </CardHeader>
      <CardContent className="space-y-4">
        <div className="max-w-md">
          <OrgPicker id="payment-list-org" orgs={p.orgs} value={p.selectedOrgId} onChange={p.setSelectedOrgId} />
        </div>
        {p.selectedOrgId &&
          (p.loading ? (
            <p className="text-sm text-muted-foreground">Loading...</p>
          ) : p.payments.length === 0 ? (
            <p className="text-sm text-muted-foreground">No payments found for this organization.</p>
          ) : (
            <ul className="space-y-2" aria-label="Payments">
              {p.payments.map((pay, i) => {
                const id = String(pay.id ?? `row-${i}`);
                const open = openId === id;
                return <PaymentItem key={id} payment={pay} transactions={p.transactions} open={open} onToggle={() => setOpenId(open ? null : id)} />;
              })}
            </ul>
          ))}
      </CardContent>
    </Card>
  );
}
